// paired.json as a damaged disk may leave it. A list that loads must save and load back unchanged, and
// the store's queries must work on whatever it holds.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "agent/trust/pair_store.h"
#include "fuzz_check.h"
#include "fuzz_temp_dir.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  halvo::fuzz::put_file("paired.json", std::string_view(reinterpret_cast<const char*>(data), size));
  auto store = halvo::trust::PairStore::load(halvo::fuzz::temp_dir());
  if (!store) return 0;
  for (const auto& client : store->clients()) {
    (void)store->verify(client.client_id, "token");
    (void)store->name_of(client.client_id);
  }
  (void)store->entries();
  FUZZ_CHECK(store->save().has_value());
  auto again = halvo::trust::PairStore::load(halvo::fuzz::temp_dir());
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(again->clients() == store->clients());
  return 0;
}
