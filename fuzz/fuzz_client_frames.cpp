// What a phone sends after the upgrade, as the frame scanner follows it. However the bytes are split
// across reads, the result is the same, and the only bytes changed are text opcodes turned binary, one
// per text mark.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "agent/server/client_frames.h"
#include "fuzz_check.h"

namespace {

struct Outcome {
  std::string bytes;
  std::vector<bool> texts;
  bool ok = true;
};

Outcome scan(std::string bytes, std::size_t cut) {
  halvo::server::ClientFrameScanner scanner;
  auto* data = reinterpret_cast<unsigned char*>(bytes.data());
  Outcome out;
  out.ok = scanner.scan({data, cut}) && scanner.scan({data + cut, bytes.size() - cut});
  while (scanner.pending() > 0) out.texts.push_back(scanner.take_was_text());
  out.bytes = std::move(bytes);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte chooses where the stream is split; the rest is the stream.
  const std::string stream(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::size_t cut = stream.size() * data[0] / 256;
  const Outcome whole = scan(stream, 0);
  const Outcome split = scan(stream, cut);
  FUZZ_CHECK(whole.ok == split.ok);
  if (!whole.ok) return 0;
  FUZZ_CHECK(whole.bytes == split.bytes);
  FUZZ_CHECK(whole.texts == split.texts);
  std::size_t changed = 0;
  for (std::size_t i = 0; i < stream.size(); ++i) {
    const auto before = static_cast<unsigned char>(stream[i]);
    const auto after = static_cast<unsigned char>(whole.bytes[i]);
    if (before == after) continue;
    FUZZ_CHECK((before & 0x0F) == 0x1 && after == ((before & 0xF0) | 0x2));
    ++changed;
  }
  std::size_t texts = 0;
  for (bool text : whole.texts) texts += text ? 1 : 0;
  FUZZ_CHECK(changed == texts);
  return 0;
}
