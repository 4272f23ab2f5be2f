// What the agent produces besides injected input: its own envelopes, the DNS-SD TXT record and the
// verification of an update manifest.

#include <benchmark/benchmark.h>

#include <array>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "agent/announce/properties.h"
#include "agent/server/outgoing_queue.h"
#include "agent/session/session_machine.h"
#include "micro/alloc_counter.h"
#include "micro/signed_manifest.h"
#include "protocol/envelope.h"
#include "update/verify.h"

namespace halvo::bench {
namespace {

// The counter is divided by the iterations: 3,000 allocations over 1,000 iterations show as 3.
// Take `before` after the setup, or the setup is averaged in as well.
void count_allocations(benchmark::State& state, std::uint64_t before) {
  state.counters["allocs"] =
      benchmark::Counter(static_cast<double>(allocations() - before), benchmark::Counter::kAvgIterations);
}

void encode_each(benchmark::State& state, const v1::Envelope& envelope) {
  const std::uint64_t before = allocations();
  for (auto _ : state) {
    // The string is built and destroyed in each iteration, so its buffer is part of the measured
    // cost.
    std::string bytes = protocol::encode(envelope);
    benchmark::DoNotOptimize(bytes);
  }
  count_allocations(state, before);
  // This extra encode comes after count_allocations, which keeps it out of the result.
  state.counters["bytes"] = static_cast<double>(protocol::encode(envelope).size());
}

void BM_EncodeHeartbeat(benchmark::State& state) { encode_each(state, server::heartbeat_envelope(1'760'000'000'000)); }

// As a session sends it on claiming the computer, with one warning from the injector.
void BM_EncodeCapabilities(benchmark::State& state) {
  session::SessionMachine session;
  const std::vector<std::string> warnings{"Erişilebilirlik izni gerekli."};
  // The envelope is built once, before encode_each starts its loop, so only its encoding is timed.
  encode_each(state, session.capabilities(true, warnings, true));
}

// The record of an agent that accepts phones and has two locked-out phones.
void BM_EncodeTxt(benchmark::State& state) {
  // In a TXT record each entry is a length byte followed by key=value, so fp takes 1 + 2 + 1 + 64
  // = 68 bytes. The value of locks agrees with the two lock- entries; change them together.
  const announce::Properties properties{
      {"accepting", "1"},
      {"fp", std::string(64, 'c')},
      {"id", "0b6f4a52-8c1e-4d7a-9a35-2f1d7c9e0a11"},
      {"lock-3f2a9c", "12"},
      {"lock-77d01e", "3"},
      {"locks", "2"},
      {"name", "Masa"},
      {"ver", "1"},
  };
  const std::uint64_t before = allocations();
  for (auto _ : state) {
    auto record = announce::encode_txt(properties);
    if (!record) throw std::runtime_error("TXT record refused");
    benchmark::DoNotOptimize(record);
  }
  count_allocations(state, before);
}

void BM_VerifyManifest(benchmark::State& state) {
  const SignedManifest manifest = signed_manifest();
  // The array holds views into manifest.public_key, so the manifest has to outlive it.
  const std::array<std::string_view, 1> keys{manifest.public_key};
  // Checked once before timing, so that a refused manifest stops the run instead of being timed as
  // a quick failure. The fixed manifest.now keeps the outcome independent of the clock.
  if (!update::verify(manifest.envelope, keys, manifest.now, true)) throw std::runtime_error("manifest refused");
  // Read after key generation, signing and the first verification, which leaves their allocations
  // out. Memory taken directly from malloc is not counted.
  const std::uint64_t before = allocations();
  for (auto _ : state) {
    auto verified = update::verify(manifest.envelope, keys, manifest.now, true);
    benchmark::DoNotOptimize(verified);
  }
  count_allocations(state, before);
  state.counters["bytes"] = static_cast<double>(manifest.envelope.size());
}

BENCHMARK(BM_EncodeHeartbeat);
BENCHMARK(BM_EncodeCapabilities);
BENCHMARK(BM_EncodeTxt);
BENCHMARK(BM_VerifyManifest);

}  // namespace
}  // namespace halvo::bench
