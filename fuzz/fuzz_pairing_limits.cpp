// pairing-limits.json from bytes. Gates that parse must survive a write and a read unchanged, and the
// lockout rules must accept every loaded gate, whatever the clocks say.

#include <fuzzer/FuzzedDataProvider.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "agent/state/pair_gate.h"
#include "fuzz_check.h"

namespace st = halvo::state;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const auto now = st::TimePoint(std::chrono::milliseconds(input.ConsumeIntegral<std::uint32_t>()));
  const auto now_ms = input.ConsumeIntegral<std::uint64_t>();
  const std::string text = input.ConsumeRemainingBytesAsString();

  auto gates = st::parse_stored_gates(text);
  if (!gates) return 0;
  auto again = st::parse_stored_gates(st::stored_gates_json(*gates));
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == *gates);

  for (const auto& [client_id, stored] : *gates) {
    st::PairGate gate = st::from_stored(stored, now, now_ms);
    (void)st::wait_minutes(gate, now);
    (void)st::record_denial(gate, now, now_ms);
    (void)st::to_stored(gate, now, now_ms);
    FUZZ_CHECK(st::advertised_lock_key(client_id).size() == 5 + 16);
  }
  return 0;
}
