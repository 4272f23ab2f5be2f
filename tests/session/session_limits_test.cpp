// The limits a phone's identity, input frames and volume requests must keep, each at its boundary.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "agent/l10n/l10n.h"
#include "agent/session/client_validity.h"
#include "agent/session/session_machine.h"
#include "session/session_helpers.h"

namespace halvo::session {
namespace {

using namespace halvo::session::testing;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Gives each test a session that is already authenticated. A refused message ends the session, so
// the tests that walk a table replace it and authenticate again for each row; otherwise one
// refusal would decide the rows after it. The store is kept across rows, and each call registers
// the same id with a new random token.
class SessionLimitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The refusals are compared with their Turkish texts, so the language must be set before a
    // session produces one.
    l10n::set_language("tr");
    authenticate(session, store);
  }

  // Whether the frame is passed on; otherwise it must end the session with code 1.
  bool accepted(const std::function<void(v1::InputFrame&)>& fill) {
    v1::Envelope envelope = from_phone();
    // The mutable accessor creates the frame even if `fill` adds nothing, so a frame with no
    // entries is still sent as an input frame.
    fill(*envelope.mutable_input_frame());
    Steps steps = feed(session, store, envelope);
    if (steps.size() == 1 && std::holds_alternative<Input>(steps[0])) return true;
    // Anything other than one error, or an error and a close, is reported as a failure by this
    // helper itself, so a row that expects a refusal cannot pass on some other result.
    Refusal r = refusal(steps);
    EXPECT_EQ(r.code, 1U);
    EXPECT_EQ(r.message, "Kontrol verisi geçersiz.");
    EXPECT_TRUE(r.closes);
    EXPECT_EQ(session.state(), State::Ended);
    return false;
  }

  trust::PairStore store;
  SessionMachine session;
};

// Spreads `count` entries over all seven lists of a frame.
void add_entries(v1::InputFrame& frame, int count) {
  // With 256 entries the first four lists get 37 each and the other three 36, since 256 = 7 * 36 +
  // 4. No list comes near the limit alone, so only a count over all of them can refuse the 257th.
  // If modifiers counted, the 37 keys would raise 256 to 293 and the accepted row would fail.
  for (int i = 0; i < count; ++i) {
    switch (i % 7) {
      case 0: frame.add_pointer(); break;
      case 1: frame.add_buttons(); break;
      case 2: frame.add_wheels(); break;
      case 3: frame.add_keys()->add_modifiers(1); break;  // modifiers are not entries of their own
      case 4: frame.add_texts(); break;
      case 5: frame.add_media(); break;
      default: frame.add_gestures(); break;
    }
  }
}

TEST_F(SessionLimitsTest, EntryCount) {
  struct Case {
    int entries;
    bool ok;
  } cases[] = {{0, true}, {256, true}, {257, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entries);
    session = SessionMachine();
    authenticate(session, store);
    EXPECT_EQ(accepted([&](v1::InputFrame& frame) { add_entries(frame, c.entries); }), c.ok);
  }
}

struct DeltaCase {
  float dx;
  float dy;
  bool ok;
};

// Both ends of the range are inclusive on each axis, and 10000.5 is exact in a float, so it really
// lies outside. A bad value is always paired with a good one, which shows that both axes are
// checked. NaN has rows of its own because it compares false with either bound: a check that
// merely asks whether a value is too small or too large would let it through.
constexpr DeltaCase kDeltaCases[] = {
    {10000.0F, -10000.0F, true}, {-10000.0F, 10000.0F, true}, {0.0F, -0.0F, true},
    {10000.5F, 0.0F, false},     {0.0F, -10000.5F, false},    {kNaN, 0.0F, false},
    {0.0F, kNaN, false},         {kInf, 0.0F, false},         {0.0F, -kInf, false},
};

TEST_F(SessionLimitsTest, PointerAndWheelDeltas) {
  for (bool wheel : {false, true}) {
    for (const DeltaCase& c : kDeltaCases) {
      SCOPED_TRACE(::testing::Message() << (wheel ? "wheel " : "pointer ") << c.dx << ", " << c.dy);
      session = SessionMachine();
      authenticate(session, store);
      EXPECT_EQ(accepted([&](v1::InputFrame& frame) {
                  frame.add_pointer()->set_dx(1.0F);  // a valid entry first: every entry is checked
                  if (wheel) {
                    v1::WheelDelta& delta = *frame.add_wheels();
                    delta.set_dx(c.dx);
                    delta.set_dy(c.dy);
                  } else {
                    v1::PointerDelta& delta = *frame.add_pointer();
                    delta.set_dx(c.dx);
                    delta.set_dy(c.dy);
                  }
                }),
                c.ok);
    }
  }
}

TEST_F(SessionLimitsTest, PointerPosition) {
  // The smallest float above 1, about 1.00000012, so the upper bound is tested without any
  // tolerance.
  const float above_one = std::nextafter(1.0F, 2.0F);
  struct Case {
    float x;
    float y;
    bool ok;
  } cases[] = {
      {0.0F, 0.0F, true},  {1.0F, 1.0F, true},  {0.5F, -0.0F, true}, {-0.001F, 0.5F, false}, {0.5F, above_one, false},
      {kNaN, 0.5F, false}, {0.5F, kNaN, false}, {kInf, 0.5F, false}, {0.5F, -kInf, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.x << ", " << c.y);
    session = SessionMachine();
    authenticate(session, store);
    // The position is a single message and not a list, so it is filled in place. Negative zero
    // equals zero and counts as inside the range.
    EXPECT_EQ(accepted([&](v1::InputFrame& frame) {
                frame.mutable_pointer_position()->set_x(c.x);
                frame.mutable_pointer_position()->set_y(c.y);
              }),
              c.ok);
  }
}

// The limit holds for the sum over a frame's texts: 4096 + 4096 = 8192 passes and 4096 + 4097 =
// 8193 does not, though each text is far below it. In the last row 8191 + 2 = 8193 bytes are
// refused, although they are just 8192 characters.
TEST_F(SessionLimitsTest, TextBytesTogether) {
  // "ş" is two bytes, so the limit is counted in bytes, not characters.
  struct Case {
    std::string first;
    std::string second;
    bool ok;
  } cases[] = {
      {std::string(4096, 'a'), std::string(4096, 'b'), true},
      {std::string(4096, 'a'), std::string(4097, 'b'), false},
      {std::string(8190, 'a'), "ş", true},
      {std::string(8191, 'a'), "ş", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first.size() + c.second.size());
    session = SessionMachine();
    authenticate(session, store);
    EXPECT_EQ(accepted([&](v1::InputFrame& frame) {
                frame.add_texts()->set_text(c.first);
                frame.add_texts()->set_text(c.second);
              }),
              c.ok);
  }
}

v1::Envelope volume(std::optional<float> level) {
  v1::Envelope envelope = from_phone();
  v1::VolumeLevel& body = *envelope.mutable_volume_level();
  // Without a level the field stays unset and the message is a pure query, which differs from a
  // level of 0.
  if (level) body.set_level(*level);
  body.set_query(true);
  return envelope;
}

TEST_F(SessionLimitsTest, VolumeLevel) {
  struct Case {
    std::optional<float> level;
    bool ok;
  } cases[] = {
      {std::nullopt, true}, {0.0F, true}, {1.0F, true}, {1.01F, false}, {-0.01F, false}, {kNaN, false}, {kInf, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level ? std::to_string(*c.level) : "query");
    session = SessionMachine();
    authenticate(session, store);
    Steps steps = feed(session, store, volume(c.level));
    if (c.ok) {
      ASSERT_EQ(steps.size(), 1U);
      ASSERT_TRUE(std::holds_alternative<Volume>(steps[0]));
      // Compares optionals, so a query must arrive without a level and not as 0.
      EXPECT_EQ(std::get<Volume>(steps[0]).level, c.level);
    } else {
      Refusal r = refusal(steps);
      EXPECT_EQ(r.code, 1U);
      EXPECT_EQ(r.message, "Ses seviyesi geçersiz.");
      EXPECT_TRUE(r.closes);
    }

    // Before authentication the request is ignored whether its level is valid or not: no error, no
    // close and no change of state.
    SessionMachine unauthenticated;
    EXPECT_TRUE(feed(unauthenticated, store, volume(c.level)).empty());
    EXPECT_EQ(unauthenticated.state(), State::Initial);
  }
}

// Runs each identity through both messages that carry one, since both must apply the same limits:
// an id of 1 to 128 bytes and a name of 0 to 256, neither with control characters.
TEST(SessionClientValidity, IdAndNameThroughHelloAndPairRequest) {
  l10n::set_language("tr");
  struct Case {
    // A std::string, not a character pointer, because one id contains a NUL. Its explicit length
    // of 6 covers "nul", the NUL and "id"; without it the text would stop at "nul" and be valid.
    std::string id;
    std::string name;
    bool ok;
  } cases[] = {
      {"a", "", true},
      {std::string(128, 'i'), std::string(256, 'n'), true},
      {"", "Pixel", false},
      {std::string(129, 'i'), "Pixel", false},
      {"phone", std::string(257, 'n'), false},
      {"phone", "Ayşe’nin telefonu\xc2\xa0", true},  // no-break space U+00A0 is printable
      {"phone", "tab\there", false},
      {std::string("nul\0id", 6), "Pixel", false},
      {"phone\x1f", "Pixel", false},
      {"phone", "del\x7f", false},
      {"phone", "c1 \xc2\x80", false},
      {"c1-\xc2\x9f", "Pixel", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.id.size() << " / " << c.name);
    trust::PairStore store;
    SessionMachine by_hello;
    Steps steps = feed(by_hello, store, hello(c.id, c.name, ""));
    SessionMachine by_request;
    Steps request_steps = feed(by_request, store, pair_request(c.id, c.name));
    if (c.ok) {
      // The empty token does not authenticate, yet it is no error either: an acceptable hello
      // yields no steps, and the stored id shows that it was taken in.
      EXPECT_TRUE(steps.empty());
      EXPECT_EQ(by_hello.client_id(), c.id);
      EXPECT_EQ(request_steps.size(), 2U);
      EXPECT_EQ(by_request.state(), State::Pairing);
    } else {
      for (const Steps* refused : {&steps, &request_steps}) {
        Refusal r = refusal(*refused);
        EXPECT_EQ(r.code, 1U);
        EXPECT_EQ(r.message, "Telefon kimliği eksik.");
        EXPECT_TRUE(r.closes);
      }
    }
  }
}

TEST(SessionClientValidity, ControlCharactersAcrossTheC0AndC1Ranges) {
  for (int code = 0; code <= 0x9F; ++code) {
    SCOPED_TRACE(code);
    std::string text = "x";
    // Up to 0x7F a code point is one byte in UTF-8. From 0x80 to 0x9F it is 0xC2 followed by a
    // byte equal to the code point, so U+0085 becomes C2 85.
    if (code < 0x80) {
      text += static_cast<char>(code);
    } else {
      text += static_cast<char>(0xC2);
      text += static_cast<char>(code);
    }
    // Leaves 0x20 to 0x7E as the printable part; 0x7F joins directly onto the C1 range, so one
    // comparison covers both.
    const bool control = code < 0x20 || code >= 0x7F;
    EXPECT_EQ(has_control_character(text), control);
  }
  // U+00A0 is the first code point past the C1 range. U+00C0 is C3 80, whose second byte would be
  // a control character only after 0xC2.
  EXPECT_FALSE(has_control_character("\xc2\xa0\xc3\x80"));  // U+00A0, U+00C0
  EXPECT_FALSE(has_control_character("\xe2\x80\x8f"));      // U+200F: its continuation bytes look like C1
}

}  // namespace
}  // namespace halvo::session
