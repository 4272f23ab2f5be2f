/*
 * Checks the messages the phone side builds and the names it parses. Most of the tests build
 * messages through a Messages object, whose counter numbers them, and read the protobuf fields
 * back; the last one turns text into modifiers, keys and buttons.
 */
#include "halvo-phone/messages.h"

#include <gtest/gtest.h>

namespace halvo::phone {
namespace {

TEST(Messages, NumbersEnvelopesButNotHeartbeats) {
  Messages messages;
  EXPECT_EQ(messages.hello("id", "name", "").seq(), 1u);
  EXPECT_EQ(messages.move(1, 2).seq(), 2u);
  // Called without an object, so there is no counter to draw from: seq stays 0, and the volume
  // message below gets 3, not 4.
  const auto heartbeat = Messages::heartbeat(5);
  EXPECT_EQ(heartbeat.seq(), 0u);
  EXPECT_EQ(heartbeat.protocol_version(), 1u);
  EXPECT_EQ(messages.volume(std::nullopt).seq(), 3u);
}

TEST(Messages, KeyPressAndReleaseBothCarryTheModifiers) {
  Messages messages;
  const Modifier held[] = {Modifier::command, Modifier::shift};
  const auto frame = messages.key(Key::tab, held).input_frame();
  ASSERT_EQ(frame.keys_size(), 2);
  EXPECT_TRUE(frame.keys(0).down());
  // An explicit false and an absent field both read as false, so presence is checked as well.
  EXPECT_TRUE(frame.keys(1).has_down());
  EXPECT_FALSE(frame.keys(1).down());
  for (const auto& key : frame.keys()) {
    EXPECT_EQ(key.code(), 3);
    ASSERT_EQ(key.modifiers_size(), 2);
    EXPECT_EQ(key.modifiers(0), 1);
    EXPECT_EQ(key.modifiers(1), 3);
  }
}

TEST(Messages, VolumeQueryLeavesTheLevelAbsent) {
  Messages messages;
  EXPECT_FALSE(messages.volume(std::nullopt).volume_level().has_level());
  EXPECT_FLOAT_EQ(messages.volume(0.0f).volume_level().level(), 0.0f);
  // An absent level also reads as 0.0, so only has_level tells a level of zero from a query.
  EXPECT_TRUE(messages.volume(0.0f).volume_level().has_level());
}

TEST(Names, ModifierLists) {
  struct Case {
    const char* text;
    std::optional<std::vector<Modifier>> expected;
  };
  // Empty text is a valid empty list, while one unknown or empty name, as after the comma in
  // "cmd,", voids the whole list.
  const Case cases[] = {
      {"", std::vector<Modifier>{}},
      {"cmd,shift", std::vector<Modifier>{Modifier::command, Modifier::shift}},
      {"ctrl,alt", std::vector<Modifier>{Modifier::control, Modifier::option}},
      {"cmd,", std::nullopt},
      {"hyper", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_modifiers(c.text), c.expected);
  }
  EXPECT_EQ(parse_key("return"), Key::enter);
  EXPECT_EQ(parse_key("delete"), Key::forward_delete);
  EXPECT_EQ(parse_button("middle"), Button::middle);
  EXPECT_FALSE(parse_button("fourth"));
}

}  // namespace
}  // namespace halvo::phone
