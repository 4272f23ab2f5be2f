// A phone's whole conversation with one session: each input is a script of envelopes (decoded from the
// fuzzed bytes, as the connection does), approval answers, expiries of the pairing window and clock
// steps, against a paired-device store without a file that already knows one phone.
//
// Whatever the phone sends, the session must number its messages 1, 2, 3, ..., only send envelopes
// that the phone's decoder accepts, point Input steps into the envelope it was handed, and end with a
// Close once it has ended.

#include <fuzzer/FuzzedDataProvider.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "agent/session/session_machine.h"
#include "agent/trust/pair_store.h"
#include "fuzz_check.h"
#include "protocol/envelope.h"

namespace {

namespace se = halvo::session;
using Clock = se::SessionMachine::Clock;

// The paired phone of every run; seeds present this token so that the fuzzer starts from an
// authenticated session as often as from a stranger's.
constexpr std::string_view kPairedId = "phone-1";
constexpr std::string_view kPairedToken = "fuzz-token-0123456789abcdefghijklmnopqrstuvw";
constexpr std::string_view kFingerprint = "ab12ab12ab12ab12ab12ab12ab12ab12ab12ab12ab12ab12ab12ab12ab12ab12";

enum Op : std::uint8_t { kEnvelope, kApprove, kRefuse, kExpire, kWait, kOpCount };

struct Run {
  se::SessionMachine session;
  halvo::trust::PairStore store;
  Clock::time_point now = Clock::time_point(std::chrono::hours(1));
  std::uint64_t last_seq = 0;

  void check(const se::Steps& steps, const halvo::v1::Envelope* handed) {
    bool closed = false;
    for (const se::Step& step : steps) {
      FUZZ_CHECK(!closed);  // nothing may follow a Close
      if (const auto* send = std::get_if<se::Send>(&step)) {
        FUZZ_CHECK(send->envelope.seq() == ++last_seq);
        auto decoded = halvo::protocol::decode(halvo::protocol::encode(send->envelope));
        FUZZ_CHECK(decoded.has_value());
      } else if (const auto* input = std::get_if<se::Input>(&step)) {
        FUZZ_CHECK(handed != nullptr && input->frame == &handed->input_frame());
      } else if (std::holds_alternative<se::Close>(step)) {
        closed = true;
      }
    }
    FUZZ_CHECK(last_seq == session.seq());
    if (closed) FUZZ_CHECK(session.state() == se::State::Ended);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  Run run;
  if (!run.store.remember(kPairedId, "Telefon", kPairedToken)) std::abort();
  halvo::v1::Envelope envelope;
  se::Steps steps;
  while (input.remaining_bytes() > 0) {
    const auto op = input.ConsumeIntegralInRange<std::uint8_t>(0, kOpCount - 1);
    switch (op) {
      case kEnvelope: {
        const std::string bytes = input.ConsumeRandomLengthString(4096);
        if (!halvo::protocol::decode_into(bytes, envelope)) break;
        run.session.on_envelope(envelope, run.store, run.now, kFingerprint, steps);
        run.check(steps, &envelope);
        break;
      }
      case kApprove:
      case kRefuse: {
        run.check(run.session.on_approval(op == kApprove, run.store, run.now, "0b6f4a52-8c1e-4d7a-9a35-2f1d7c9e0a11",
                                          "Masa"),
                  nullptr);
        break;
      }
      case kExpire: run.check(run.session.expire_pairing(), nullptr); break;
      case kWait: run.now += std::chrono::milliseconds(input.ConsumeIntegral<std::uint32_t>()); break;
      default: break;
    }
  }
  return 0;
}
