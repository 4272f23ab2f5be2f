/*
 * Tests decoding and encoding of protocol envelopes against hand-built wire bytes. Small helpers
 * write varints, tags and length-delimited fields, so a case can hold input that a regular encoder
 * would not produce. Most tests are tables: each row is decoded or encoded in turn and then
 * checked by its own function or against expected bytes. The global allocation operators are
 * replaced to count allocations, which lets one test show that decoding again into the same
 * envelope allocates nothing.
 */
#include "protocol/envelope.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>

#include <gtest/gtest.h>

// Counts every allocation of the test binary, so that a test can tell whether decoding allocated.
namespace {
// Only ever goes up, so a test compares two readings; atomic because allocations can come from
// more than one thread.
std::atomic<std::size_t> allocation_count{0};
std::size_t allocations() { return allocation_count.load(); }
void* counted_malloc(std::size_t size) {
  ++allocation_count;
  // malloc(0) may return null, which operator new would take for a lack of memory, so a size of
  // zero asks for one byte.
  return std::malloc(size == 0 ? 1 : size);
}
}  // namespace

// Replaces the operator for the whole program. Since this memory comes from malloc, the matching
// delete forms below have to be replaced as well and use free.
void* operator new(std::size_t size) {
  if (void* p = counted_malloc(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return counted_malloc(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return counted_malloc(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace halvo::protocol {
namespace {

// A minimal writer of protobuf wire format, so that tests can send what a real encoder never would.
enum Wire { kVarint = 0, kFixed64 = 1, kLen = 2, kStartGroup = 3, kEndGroup = 4, kFixed32 = 5 };

// Writes seven bits per byte, lowest first, with the top bit set on each byte except the last. For
// 300 the low seven bits are 0x2c, written as 0xac, and the remaining 2 ends the loop, giving ac
// 02.
std::string varint(std::uint64_t v) {
  std::string out;
  while (v >= 0x80) {
    out += static_cast<char>((v & 0x7f) | 0x80);
    v >>= 7;
  }
  out += static_cast<char>(v);
  return out;
}

// The field number sits above three bits of wire type. Field 17 with kLen is 17 * 8 + 2 = 138,
// which as a varint takes two bytes, 8a 01.
std::string tag(int field, Wire wire) { return varint((static_cast<std::uint64_t>(field) << 3) | wire); }
std::string vi(int field, std::uint64_t v) { return tag(field, kVarint) + varint(v); }
// The payload can be a string, a nested message or a packed list, since all three share this wire
// type. ld(1, "a") gives 0a 01 61.
std::string ld(int field, const std::string& payload) { return tag(field, kLen) + varint(payload.size()) + payload; }
std::string f32(int field, float v) {
  char raw[4];
  std::memcpy(raw, &v, sizeof raw);  // little-endian host, as the wire
  return tag(field, kFixed32) + std::string(raw, sizeof raw);
}
// Built byte by byte because a literal converted to std::string would end at its first zero byte.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

// `depth` groups nested inside each other under an unknown field number.
std::string nested_groups(int depth) {
  // The openings come first and the endings after, so the groups nest rather than follow one
  // another; a depth of 2 gives start, start, end, end.
  std::string out;
  for (int i = 0; i < depth; ++i) out += tag(99, kStartGroup);
  for (int i = 0; i < depth; ++i) out += tag(99, kEndGroup);
  return out;
}

// Envelope body fields.
constexpr int kHello = 10, kInputFrame = 16, kHeartbeat = 17, kSessionEnd = 18;

TEST(Envelope, DecodesWhatTheFormatAllows) {
  // Each row has its own check, because the rows look at different parts of the envelope.
  struct Case {
    const char* name;
    std::string wire;
    std::function<void(const v1::Envelope&)> check;
  } cases[] = {
      {"empty input is an empty envelope", "",
       [](const v1::Envelope& e) {
         EXPECT_EQ(e.protocol_version(), 0u);
         // No bytes at all is valid protobuf: each field has its default and no body is chosen.
         EXPECT_EQ(e.body_case(), v1::Envelope::BODY_NOT_SET);
       }},
      {"missing protocol_version reads as 0", vi(2, 7) + ld(kHeartbeat, vi(1, 5)),
       [](const v1::Envelope& e) {
         EXPECT_EQ(e.protocol_version(), 0u);
         EXPECT_EQ(e.seq(), 7u);
         EXPECT_EQ(e.heartbeat().unix_ms(), 5u);
       }},
      {"fields in any order", ld(kSessionEnd, ld(1, "bye")) + vi(2, 3) + vi(1, 1),
       [](const v1::Envelope& e) {
         EXPECT_EQ(e.protocol_version(), 1u);
         EXPECT_EQ(e.seq(), 3u);
         EXPECT_EQ(e.session_end().reason(), "bye");
       }},
      {"unknown top-level fields skipped, reserved numbers included",
       vi(1, 1) + vi(99, 4) + ld(3, "x") + tag(50, kFixed64) + std::string(8, '\0') + f32(7, 1.0f) + nested_groups(3) +
           ld(kHeartbeat, ""),
       [](const v1::Envelope& e) {
         EXPECT_EQ(e.protocol_version(), 1u);
         // The heartbeat has an empty payload and comes after the unknown fields, so it is found
         // only if each of them was skipped by its exact length; being present is enough to select
         // the body.
         EXPECT_TRUE(e.has_heartbeat());
       }},
      {"unknown nested fields skipped", vi(1, 1) + ld(kHello, ld(1, "phone") + ld(9, "extra") + vi(5, 1)),
       [](const v1::Envelope& e) {
         EXPECT_EQ(e.hello().client_id(), "phone");
         // This is the protocol_version inside Hello, field 5, which follows the unknown field 9
         // and so shows that reading went on past it.
         EXPECT_EQ(e.hello().protocol_version(), 1u);
       }},
      {"unknown fields inside repeated members skipped",
       ld(kInputFrame, ld(1, f32(1, 2.5f) + vi(3, 9)) + ld(1, f32(2, -1.0f) + ld(4, "z"))),
       [](const v1::Envelope& e) {
         ASSERT_EQ(e.input_frame().pointer_size(), 2);
         EXPECT_EQ(e.input_frame().pointer(0).dx(), 2.5f);
         EXPECT_EQ(e.input_frame().pointer(1).dy(), -1.0f);
       }},
      {"unknown oneof number 21 leaves the body empty", vi(1, 1) + ld(21, vi(1, 1)),
       [](const v1::Envelope& e) { EXPECT_EQ(e.body_case(), v1::Envelope::BODY_NOT_SET); }},
      {"unknown oneof number 25 leaves the body empty", vi(1, 1) + ld(25, ld(1, "x")),
       [](const v1::Envelope& e) { EXPECT_EQ(e.body_case(), v1::Envelope::BODY_NOT_SET); }},
      {"modifiers unpacked", ld(kInputFrame, ld(4, vi(1, 2) + vi(3, 1) + vi(3, 3))),
       [](const v1::Envelope& e) {
         const auto& key = e.input_frame().keys(0);
         // Here each modifier has a tag of its own; the next row puts the same two values into one
         // length-delimited field, and a decoder has to take both forms.
         ASSERT_EQ(key.modifiers_size(), 2);
         EXPECT_EQ(key.modifiers(0), 1);
         EXPECT_EQ(key.modifiers(1), 3);
       }},
      {"modifiers packed", ld(kInputFrame, ld(4, vi(1, 2) + ld(3, varint(1) + varint(3)))),
       [](const v1::Envelope& e) {
         const auto& key = e.input_frame().keys(0);
         ASSERT_EQ(key.modifiers_size(), 2);
         EXPECT_EQ(key.modifiers(1), 3);
       }},
      {"optional bool told apart from absence", ld(kInputFrame, ld(2, vi(1, 1) + vi(2, 0)) + ld(2, vi(1, 1))),
       [](const v1::Envelope& e) {
         const auto& frame = e.input_frame();
         // The first button sends down as 0 and the second leaves it out. Both read as false, so
         // only has_down tells them apart.
         EXPECT_TRUE(frame.buttons(0).has_down());
         EXPECT_FALSE(frame.buttons(0).down());
         EXPECT_FALSE(frame.buttons(1).has_down());
       }},
      {"nesting at the limit", nested_groups(kRecursionLimit),
       [](const v1::Envelope& e) { EXPECT_EQ(e.body_case(), v1::Envelope::BODY_NOT_SET); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = decode(c.wire);
    // Stops at a failed row, since the next line would otherwise dereference a result that holds
    // no envelope.
    ASSERT_TRUE(decoded) << decoded.error().full_text();
    c.check(*decoded);
  }
}

TEST(Envelope, RefusesMalformedBytes) {
  // The first pointer is correct and the second sends dx as a varint, so a type check that looked
  // only at the first element would let the frame through.
  std::string frame_with_mistyped_dx = ld(kInputFrame, ld(1, f32(1, 1.0f)) + ld(1, vi(1, 3)));
  // Several rows put valid fields around the bad one, so neither stopping early nor skipping the
  // bad part may count as success. Some inputs sit just past a rule: a 64-bit varint has at most
  // ten bytes and the row sends eleven, "\xed\xa0\x80" is the surrogate U+D800, which UTF-8
  // forbids, and the nesting rows go one level past the limit that the test above accepts.
  struct Case {
    const char* name;
    std::string wire;
  } cases[] = {
      {"truncated varint", bytes({0x08, 0x80})},
      {"overlong varint", tag(2, kVarint) + std::string(11, '\xff')},
      {"length beyond the end", tag(kHello, kLen) + varint(5) + "ab"},
      {"truncated inside a nested message", ld(kHello, tag(1, kLen) + varint(9) + "abc")},
      {"truncated fixed32", ld(kInputFrame, ld(1, tag(1, kFixed32) + "ab"))},
      {"invalid UTF-8 at the first level", ld(kHello, ld(1, "\xff\xfe"))},
      {"invalid UTF-8 in a repeated member", ld(kInputFrame, ld(5, ld(1, "ok")) + ld(5, ld(1, "a\xc3")))},
      {"invalid UTF-8 in a repeated string", ld(kHello, ld(4, "x") + ld(4, "\xed\xa0\x80"))},
      {"top level: protocol_version as bytes", ld(1, "\x01")},
      {"top level: oneof member as varint", vi(1, 1) + vi(kInputFrame, 1)},
      {"nested: Hello.client_id as varint", ld(kHello, vi(1, 7))},
      {"nested: InputFrame.pointer as varint", ld(kInputFrame, vi(1, 7))},
      {"repeated nested: PointerDelta.dx as varint", frame_with_mistyped_dx},
      {"repeated nested: modifiers as fixed32", ld(kInputFrame, ld(4, f32(3, 1.0f)))},
      {"message field: PointerPosition.x as varint", ld(kInputFrame, ld(7, vi(1, 1)))},
      {"nesting too deep", nested_groups(kRecursionLimit + 1)},
      {"nesting too deep below a message", ld(kHello, nested_groups(kRecursionLimit + 1))},
      {"unterminated group", tag(99, kStartGroup) + vi(1, 1)},
      {"stray end-group tag", vi(1, 1) + tag(1, kEndGroup) + vi(2, 2)},
      {"field number 0", vi(1, 1) + bytes({0x00}) + vi(2, 2)},
      {"field number 0 inside a message", ld(kHello, bytes({0x00}))},
      {"wire type 7", vi(1, 1) + tag(3, static_cast<Wire>(7))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Capturing surrounds the decode alone and has to be ended in each round, because GoogleTest
    // allows only one capture of stderr at a time.
    testing::internal::CaptureStderr();
    auto decoded = decode(c.wire);
    // A peer must not be able to write into our standard error.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(decoded);
    // The error exists only on failure; testing for it with an if, not an ASSERT, lets the
    // remaining rows run.
    if (!decoded) {
      EXPECT_TRUE(decoded.error().is(core::ErrorKind::Decode));
    }
  }
}

TEST(Envelope, NamesTheMistypedField) {
  // Field 2 of a pointer is a float, sent here as a varint. The expected text names the innermost
  // message, not the envelope or the frame around it.
  auto decoded = decode(ld(kInputFrame, ld(1, vi(2, 3))));
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error().text(), "field 2 of halvo.v1.PointerDelta has the wrong wire type");
}

TEST(Envelope, DecodeIntoShowsOnlyTheLatestMessage) {
  // Fills as much as the checks below look for: a seq, two pointers, a position, a cursor flag, a
  // text and an unknown field on both levels. Anything left over from it would show after the
  // second decode.
  std::string big_frame = vi(1, 1) + vi(2, 5) + ld(99, "x") +
                          ld(kInputFrame, ld(1, f32(1, 1.0f)) + ld(1, f32(1, 2.0f)) + ld(7, f32(1, 0.5f)) + vi(8, 1) +
                                              ld(5, ld(1, "hi")) + ld(42, "y"));
  // The last row sends a heartbeat and then a frame in one message; both belong to the same oneof,
  // so the later one wins.
  struct Case {
    const char* name;
    std::string wire;
    std::function<void(const v1::Envelope&)> check;
  } cases[] = {
      {"a smaller frame", vi(1, 1) + ld(kInputFrame, ld(1, f32(2, 3.0f))),
       [](const v1::Envelope& e) {
         ASSERT_EQ(e.input_frame().pointer_size(), 1);
         // The earlier frame had dx 1.0 in this place and the new one sends only dy, so a reused
         // element has to be reset before it is filled.
         EXPECT_EQ(e.input_frame().pointer(0).dx(), 0.0f);
         EXPECT_EQ(e.input_frame().pointer(0).dy(), 3.0f);
         EXPECT_FALSE(e.input_frame().has_pointer_position());
         EXPECT_FALSE(e.input_frame().has_cursor_visible());
         EXPECT_EQ(e.input_frame().texts_size(), 0);
         EXPECT_EQ(e.seq(), 0u);
         EXPECT_TRUE(e.GetReflection()->GetUnknownFields(e.input_frame()).empty());
         // Unknown fields are kept by protobuf messages, so 42 in the frame and 99 in the envelope
         // have to be cleared along with the known ones.
         EXPECT_TRUE(e.GetReflection()->GetUnknownFields(e).empty());
       }},
      {"an empty frame", ld(kInputFrame, ""),
       [](const v1::Envelope& e) {
         ASSERT_TRUE(e.has_input_frame());
         EXPECT_EQ(e.input_frame().pointer_size(), 0);
         EXPECT_EQ(e.protocol_version(), 0u);
       }},
      {"no body", vi(1, 1) + vi(2, 6),
       [](const v1::Envelope& e) {
         EXPECT_EQ(e.body_case(), v1::Envelope::BODY_NOT_SET);
         EXPECT_EQ(e.seq(), 6u);
       }},
      {"an unknown body", ld(21, ""),
       [](const v1::Envelope& e) { EXPECT_EQ(e.body_case(), v1::Envelope::BODY_NOT_SET); }},
      {"another body", ld(kHeartbeat, ""),
       [](const v1::Envelope& e) { EXPECT_EQ(e.body_case(), v1::Envelope::kHeartbeat); }},
      {"another body, then a frame", ld(kHeartbeat, "") + ld(kInputFrame, ld(6, vi(1, 2))),
       [](const v1::Envelope& e) { EXPECT_EQ(e.input_frame().media(0).action(), 2); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new envelope for each row, so that only the big frame comes before the row's own message.
    v1::Envelope envelope;
    ASSERT_TRUE(decode_into(big_frame, envelope));
    ASSERT_TRUE(decode_into(c.wire, envelope));
    c.check(envelope);
  }
  v1::Envelope envelope;
  ASSERT_TRUE(decode_into(ld(kHello, ld(1, "a")), envelope));
  // This message has no body at all, so nothing in it replaces the hello; the decode has to remove
  // it.
  ASSERT_TRUE(decode_into(vi(2, 1), envelope));
  EXPECT_FALSE(envelope.has_hello());
}

TEST(Envelope, DecodeIntoReusesFrameStorage) {
  std::string frame = vi(1, 1) + vi(2, 9) +
                      ld(kInputFrame, ld(1, f32(1, 1.0f)) + ld(1, f32(2, 1.0f)) + ld(2, vi(1, 1) + vi(2, 1)) +
                                          ld(4, vi(1, 2) + ld(3, bytes({1, 3}))) + ld(7, f32(1, 0.5f)));
  v1::Envelope envelope;
  ASSERT_TRUE(decode_into(frame, envelope));
  // Read after the first decode, which may allocate while the envelope grows to the shape of this
  // frame. The three repeats that follow have to manage with that storage.
  std::size_t before = allocations();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(decode_into(frame, envelope));
  EXPECT_EQ(allocations() - before, 0u);
  // Four decodes of two pointers each still leave two, so elements are replaced and not appended.
  EXPECT_EQ(envelope.input_frame().pointer_size(), 2);
}

TEST(Envelope, EncodesExactBytes) {
  auto heartbeat = [](std::uint32_t version, std::uint64_t seq) {
    v1::Envelope e;
    e.set_protocol_version(version);
    e.set_seq(seq);
    // Asking for the mutable member is enough to select it; it is written as its tag and a length
    // of 0.
    e.mutable_heartbeat();
    return e;
  };
  v1::Envelope pair_failed;
  pair_failed.set_protocol_version(1);
  pair_failed.set_seq(4);
  // Setting false still marks the field as present, so it is written as 08 00 where an implicit
  // field would be left out.
  pair_failed.mutable_pair_result()->set_success(false);

  v1::Envelope pointer_off;
  pointer_off.mutable_capabilities()->set_pointer(false);
  pointer_off.mutable_capabilities()->set_os("macos");

  v1::Envelope key;
  auto* k = key.mutable_input_frame()->add_keys();
  k->set_code(2);
  k->set_down(true);
  k->add_modifiers(1);
  k->add_modifiers(3);

  v1::Envelope volume_query;
  // Creates the level message without a level in it, which encodes to a length of 0; the zero
  // level below takes five bytes instead.
  volume_query.mutable_volume_level();
  v1::Envelope volume_zero;
  volume_zero.mutable_volume_level()->set_level(0.0f);

  // The bytes can be read with the helpers above. In the second row 08 01 is version 1, 10 ac 02
  // is seq 300 and 8a 01 00 is an empty field 17. In the modifiers row 1a 02 01 03 is field 3 with
  // a length of 2, holding 1 and 3.
  struct Case {
    const char* name;
    v1::Envelope envelope;
    std::string wire;
  } cases[] = {
      {"zero version and seq left out", heartbeat(0, 0), bytes({0x8a, 0x01, 0x00})},
      {"version and seq first", heartbeat(1, 300), bytes({0x08, 0x01, 0x10, 0xac, 0x02, 0x8a, 0x01, 0x00})},
      {"optional false written", pair_failed, bytes({0x08, 0x01, 0x10, 0x04, 0x72, 0x02, 0x08, 0x00})},
      {"optional false among implicit fields", pointer_off,
       bytes({0x7a, 0x09, 0x08, 0x00, 0x32, 0x05, 'm', 'a', 'c', 'o', 's'})},
      {"modifiers packed", key, bytes({0x82, 0x01, 0x0a, 0x22, 0x08, 0x08, 0x02, 0x10, 0x01, 0x1a, 0x02, 0x01, 0x03})},
      {"absent optional float left out", volume_query, bytes({0xa2, 0x01, 0x00})},
      {"optional float 0 written", volume_zero, bytes({0xa2, 0x01, 0x05, 0x0d, 0x00, 0x00, 0x00, 0x00})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(encode(c.envelope), c.wire);
  }
}

TEST(Envelope, UnpackedModifiersAreWrittenBackPacked) {
  // The values are sent as 4 and then 2, so the result also shows that their order is kept and not
  // sorted.
  auto decoded = decode(ld(kInputFrame, ld(4, vi(3, 4) + vi(3, 2))));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(encode(*decoded), ld(kInputFrame, ld(4, ld(3, bytes({0x04, 0x02})))));
}

}  // namespace
}  // namespace halvo::protocol
