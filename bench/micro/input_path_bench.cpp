// The agent's work for one input frame from a paired phone, whole and stage by stage, for a typical
// trackpad frame and the heaviest frame the session admits.

#include <benchmark/benchmark.h>

#include <stdexcept>
#include <string>

#include "micro/alloc_counter.h"
#include "micro/input_path.h"

namespace halvo::bench {
namespace {

enum class Frame { typical, heavy };

std::string message_for(Frame frame) {
  return frame_message(frame == Frame::typical ? typical_frame() : heavy_frame());
}

// Allocations per iteration since `before`, reported beside the time.
void count_allocations(benchmark::State& state, std::uint64_t before) {
  state.counters["allocs"] =
      benchmark::Counter(static_cast<double>(allocations() - before), benchmark::Counter::kAvgIterations);
}

// A path whose first frame has already been through it: the envelope and command buffers have the
// capacity a stream of such frames keeps, as on a connection that has been streaming for a while.
InputPath& warmed(InputPath& path, const std::string& message) {
  if (!path.handle(message)) throw std::runtime_error("the agent refused the benchmark frame");
  return path;
}

void BM_InputPath(benchmark::State& state, Frame frame) {
  InputPath path;
  const std::string message = message_for(frame);
  warmed(path, message);
  const std::uint64_t before = allocations();
  for (auto _ : state) {
    bool ok = path.handle(message);
    benchmark::DoNotOptimize(ok);
  }
  count_allocations(state, before);
  state.counters["commands"] =
      benchmark::Counter(static_cast<double>(path.applied()), benchmark::Counter::kAvgIterations);
}

void BM_Decode(benchmark::State& state, Frame frame) {
  InputPath path;
  const std::string message = message_for(frame);
  warmed(path, message);
  const std::uint64_t before = allocations();
  for (auto _ : state) {
    bool ok = path.decode(message);
    benchmark::DoNotOptimize(ok);
  }
  count_allocations(state, before);
}

void BM_OnEnvelope(benchmark::State& state, Frame frame) {
  InputPath path;
  warmed(path, message_for(frame));
  const std::uint64_t before = allocations();
  for (auto _ : state) {
    bool ok = path.step();
    benchmark::DoNotOptimize(ok);
  }
  count_allocations(state, before);
}

void BM_MapFrame(benchmark::State& state, Frame frame) {
  InputPath path;
  warmed(path, message_for(frame));
  const v1::InputFrame& decoded = path.envelope().input_frame();
  const std::uint64_t before = allocations();
  for (auto _ : state) {
    path.map(decoded);
    benchmark::ClobberMemory();
  }
  count_allocations(state, before);
}

// authorize_input, the settings read, map_frame and apply_input of every command.
void BM_Inject(benchmark::State& state, Frame frame) {
  InputPath path;
  warmed(path, message_for(frame));
  const v1::InputFrame& decoded = path.envelope().input_frame();
  const std::uint64_t before = allocations();
  for (auto _ : state) {
    bool ok = path.inject(decoded);
    benchmark::DoNotOptimize(ok);
  }
  count_allocations(state, before);
}

BENCHMARK_CAPTURE(BM_InputPath, typical, Frame::typical);
BENCHMARK_CAPTURE(BM_InputPath, heavy, Frame::heavy);
BENCHMARK_CAPTURE(BM_Decode, typical, Frame::typical);
BENCHMARK_CAPTURE(BM_Decode, heavy, Frame::heavy);
BENCHMARK_CAPTURE(BM_OnEnvelope, typical, Frame::typical);
BENCHMARK_CAPTURE(BM_OnEnvelope, heavy, Frame::heavy);
BENCHMARK_CAPTURE(BM_MapFrame, typical, Frame::typical);
BENCHMARK_CAPTURE(BM_MapFrame, heavy, Frame::heavy);
BENCHMARK_CAPTURE(BM_Inject, typical, Frame::typical);
BENCHMARK_CAPTURE(BM_Inject, heavy, Frame::heavy);

}  // namespace
}  // namespace halvo::bench
