#include "agent/server/client_frames.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace halvo::server {
namespace {

// A frame from the phone: `first` is the FIN/opcode byte; masked unless said otherwise. The payload
// bytes are whatever they are (the scanner never reads them).
std::string frame(unsigned char first, std::size_t payload, bool masked = true) {
  std::string out(1, static_cast<char>(first));
  const unsigned char mask = masked ? 0x80 : 0x00;
  if (payload < 126) {
    out.push_back(static_cast<char>(mask | payload));
  } else if (payload <= 0xFFFF) {
    out.push_back(static_cast<char>(mask | 126));
    for (int shift = 8; shift >= 0; shift -= 8) out.push_back(static_cast<char>((payload >> shift) & 0xFF));
  } else {
    out.push_back(static_cast<char>(mask | 127));
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((payload >> shift) & 0xFF));
  }
  if (masked) out += std::string("\x81\x01\x82\x02", 4);  // a mask whose bytes look like frame starts
  // Payload bytes that would each be a text frame's first byte if they were read as a header.
  out += std::string(payload, '\x81');
  return out;
}

struct Scanned {
  std::string bytes;
  std::vector<bool> texts;   // as taken, in order
  std::size_t controls = 0;  // control frames counted
};

// Scans `stream` in pieces that end at every offset in `cuts` and takes every mark.
Scanned scan_in_pieces(std::string stream, const std::vector<std::size_t>& cuts) {
  ClientFrameScanner scanner;
  std::size_t from = 0;
  std::vector<std::size_t> ends = cuts;
  ends.push_back(stream.size());
  for (std::size_t end : ends) {
    auto* data = reinterpret_cast<unsigned char*>(stream.data());
    EXPECT_TRUE(scanner.scan({data + from, end - from}));
    from = end;
  }
  Scanned out{stream, {}, scanner.controls_ahead()};
  while (scanner.pending() > 0) out.texts.push_back(scanner.take_was_text());
  return out;
}

// Where a binary opcode is expected in place of the text one: the byte with its low four bits 2.
std::string as_binary(std::string frame) {
  frame[0] = static_cast<char>((static_cast<unsigned char>(frame[0]) & 0xF0) | 0x2);
  return frame;
}

struct Case {
  const char* name;
  std::string in;
  std::string out;
  std::vector<bool> texts;
  std::size_t controls = 0;
};

std::vector<Case> cases() {
  const std::string big16 = frame(0x81, 300);
  const std::string big64 = frame(0x81, 70'000);
  return {
      {"text frame", frame(0x81, 5), as_binary(frame(0x81, 5)), {true}},
      {"binary frame", frame(0x82, 5), frame(0x82, 5), {false}},
      {"empty text frame", frame(0x81, 0), as_binary(frame(0x81, 0)), {true}},
      {"reserved bits kept", frame(0xC1, 3), as_binary(frame(0xC1, 3)), {true}},
      {"125 bytes, 7-bit length", frame(0x81, 125), as_binary(frame(0x81, 125)), {true}},
      {"16-bit length", big16, as_binary(big16), {true}},
      {"64-bit length", big64, as_binary(big64), {true}},
      {"unmasked frame (refused above) still followed",
       frame(0x81, 3, false) + frame(0x82, 1),
       as_binary(frame(0x81, 3, false)) + frame(0x82, 1),
       {true, false}},
      {"fragmented text with a ping between",
       frame(0x01, 4) + frame(0x89, 2) + frame(0x00, 3) + frame(0x80, 1) + frame(0x82, 2),
       as_binary(frame(0x01, 4)) + frame(0x89, 2) + frame(0x00, 3) + frame(0x80, 1) + frame(0x82, 2),
       {true, false},
       1},
      {"control frames and continuations are no messages",
       frame(0x8A, 0) + frame(0x88, 2) + frame(0x80, 1),
       frame(0x8A, 0) + frame(0x88, 2) + frame(0x80, 1),
       {},
       2},
      {"reserved opcodes pass", frame(0x83, 1) + frame(0x8B, 1), frame(0x83, 1) + frame(0x8B, 1), {}},
      {"binary, text, binary",
       frame(0x82, 1) + frame(0x81, 130) + frame(0x82, 0),
       frame(0x82, 1) + as_binary(frame(0x81, 130)) + frame(0x82, 0),
       {false, true, false}},
  };
}

TEST(ClientFrameScanner, TurnsTextIntoBinaryAndMarksEachMessageInOrder) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const Scanned whole = scan_in_pieces(c.in, {});
    EXPECT_EQ(whole.bytes, c.out);
    EXPECT_EQ(whole.texts, c.texts);
    EXPECT_EQ(whole.controls, c.controls);
  }
}

TEST(ClientFrameScanner, GivesTheSameResultHoweverTheBytesAreSplit) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    // Every single cut in the first 40 bytes and around the end, then byte by byte.
    for (std::size_t cut = 1; cut < c.in.size(); ++cut) {
      if (cut > 40 && cut + 40 < c.in.size()) continue;
      const Scanned split = scan_in_pieces(c.in, {cut});
      ASSERT_EQ(split.bytes, c.out) << "cut at " << cut;
      ASSERT_EQ(split.texts, c.texts) << "cut at " << cut;
      ASSERT_EQ(split.controls, c.controls) << "cut at " << cut;
    }
    if (c.in.size() > 2'000) continue;
    std::vector<std::size_t> every;
    for (std::size_t at = 1; at < c.in.size(); ++at) every.push_back(at);
    const Scanned bytewise = scan_in_pieces(c.in, every);
    EXPECT_EQ(bytewise.bytes, c.out);
    EXPECT_EQ(bytewise.texts, c.texts);
    EXPECT_EQ(bytewise.controls, c.controls);
  }
}

TEST(ClientFrameScanner, MarksAreTakenAsMessagesAreReadAndNothingLeftIsBinary) {
  ClientFrameScanner scanner;
  std::string stream = frame(0x81, 1) + frame(0x82, 1);
  ASSERT_TRUE(scanner.scan({reinterpret_cast<unsigned char*>(stream.data()), stream.size()}));
  EXPECT_TRUE(scanner.take_was_text());
  std::string more = frame(0x81, 1);
  ASSERT_TRUE(scanner.scan({reinterpret_cast<unsigned char*>(more.data()), more.size()}));
  EXPECT_FALSE(scanner.take_was_text());
  EXPECT_TRUE(scanner.take_was_text());
  EXPECT_FALSE(scanner.take_was_text());
  EXPECT_EQ(scanner.pending(), 0u);
}

TEST(ClientFrameScanner, ControlFramesCountUntilHandledAndNeverBelowNone) {
  ClientFrameScanner scanner;
  std::string stream = frame(0x89, 1) + frame(0x82, 1) + frame(0x8A, 0);
  ASSERT_TRUE(scanner.scan({reinterpret_cast<unsigned char*>(stream.data()), stream.size()}));
  EXPECT_EQ(scanner.controls_ahead(), 2u);
  scanner.control_handled();
  EXPECT_EQ(scanner.controls_ahead(), 1u);
  scanner.control_handled();
  scanner.control_handled();  // one the scanner never saw: the count stays at none
  EXPECT_EQ(scanner.controls_ahead(), 0u);
  EXPECT_EQ(scanner.pending(), 1u) << "the data message between them is still there";
}

TEST(ClientFrameScanner, FailsOnceMoreMessagesWaitThanItCanMark) {
  ClientFrameScanner scanner;
  std::string many;
  for (std::size_t i = 0; i < ClientFrameScanner::kMaxPending; ++i) many += frame(i % 2 ? 0x81 : 0x82, 0);
  ASSERT_TRUE(scanner.scan({reinterpret_cast<unsigned char*>(many.data()), many.size()}));
  std::string one = frame(0x82, 0);
  EXPECT_FALSE(scanner.scan({reinterpret_cast<unsigned char*>(one.data()), one.size()}));
  // It stays failed, even once marks are taken.
  EXPECT_FALSE(scanner.take_was_text());
  EXPECT_FALSE(scanner.scan({reinterpret_cast<unsigned char*>(one.data()), one.size()}));
}

}  // namespace
}  // namespace halvo::server
