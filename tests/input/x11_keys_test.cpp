/*
 * Checks how the X11 input layer turns table keys, event flags, media keys and text into keysyms,
 * which desktop a step leads to, and how the sink behaves with no X server. The keysym, text and
 * desktop tests call free functions on fixed values, so they need no display. The last test opens
 * a real sink on a display that cannot be reached and drives it through an EventBackend, as the
 * program's commands would be.
 */
#include "input/linux/x11_keys.h"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "input/event_backend.h"
#include "input/key_table.h"
#include "input/linux/x11_desktops.h"
#include "input/linux/x11_event_sink.h"

namespace halvo::input {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(X11KeysTest, EveryKeyOfTheTableHasAKeysym) {
  // Walks the enumerators by number from 0 to KeypadMinus, so a key placed after KeypadMinus would
  // not be covered until this bound moves.
  for (int k = 0; k <= static_cast<int>(KeyCode::KeypadMinus); ++k) {
    SCOPED_TRACE(k);
    EXPECT_TRUE(x11::keysym_for_virtual_key(key_spec(static_cast<KeyCode>(k)).virtual_key).has_value());
  }
  EXPECT_EQ(x11::keysym_for_virtual_key(virtual_key::kCommand), x11::Keysym{XK_Super_L});
  EXPECT_EQ(x11::keysym_for_virtual_key(virtual_key::kOption), x11::Keysym{XK_Alt_L});
  EXPECT_EQ(x11::keysym_for_virtual_key(virtual_key::kForwardDelete), x11::Keysym{XK_Delete});
  EXPECT_EQ(x11::keysym_for_virtual_key(virtual_key::kTypedCharacter), std::nullopt);
}

TEST(X11KeysTest, FlagsBecomeModifierKeys) {
  // ElementsAre also fixes the order: Shift comes out before Super although the flags name Command
  // first. The secondary function flag adds no key of its own.
  EXPECT_THAT(x11::modifier_keysyms(event_flag::kCommand | event_flag::kShift | event_flag::kSecondaryFunction),
              ElementsAre(x11::Keysym{XK_Shift_L}, x11::Keysym{XK_Super_L}));
  EXPECT_THAT(x11::modifier_keysyms(event_flag::kNumericPad), IsEmpty());
  EXPECT_THAT(x11::modifier_keysyms(event_flag::kControl | event_flag::kOption),
              ElementsAre(x11::Keysym{XK_Control_L}, x11::Keysym{XK_Alt_L}));
}

TEST(X11KeysTest, MediaKeysAreAudioKeysyms) {
  EXPECT_EQ(x11::media_keysym(media_key_type::kPlay), x11::Keysym{XF86XK_AudioPlay});
  EXPECT_EQ(x11::media_keysym(media_key_type::kVolumeDown), x11::Keysym{XF86XK_AudioLowerVolume});
  EXPECT_EQ(x11::media_keysym(99), std::nullopt);
}

TEST(X11KeysTest, CharactersBecomeKeysyms) {
  EXPECT_EQ(x11::keysym_for_code_point(U'a'), x11::Keysym{XK_a});
  EXPECT_EQ(x11::keysym_for_code_point(U'\u00FC'), x11::Keysym{XK_udiaeresis});
  // Latin-1 characters keep their own value, as U+00FC above does. Beyond Latin-1 this one becomes
  // 0x01000000 plus the code point: 0x015F gives 0x0100015F.
  EXPECT_EQ(x11::keysym_for_code_point(U'\u015F'), x11::Keysym{0x0100015F});
  EXPECT_EQ(x11::keysym_for_code_point(U'\U0001F600'), x11::Keysym{0x0101F600});
}

TEST(X11KeysTest, DecodesUtf16) {
  // The pair joins as 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
  EXPECT_THAT(x11::code_points(u"a\xD83D\xDE00"), ElementsAre(U'a', U'\U0001F600'));
  // A low half with nothing before it and a high half at the end each become one U+FFFD, and the x
  // between them survives. The x is no hex digit, so it also ends the escape.
  EXPECT_THAT(x11::code_points(u"\xDE00x\xD83D"), ElementsAre(U'\uFFFD', U'x', U'\uFFFD'));
}

TEST(X11DesktopsTest, TheNextAndPreviousDesktopWrapAround) {
  struct Case {
    long current;
    long count;
    int step;
    std::optional<long> target;
  } cases[] = {
      {0, 4, 1, 1},
      {2, 4, 1, 3},
      {3, 4, 1, 0},  // past the last: the first
      {1, 4, -1, 0},
      {0, 4, -1, 3},  // before the first: the last
      {0, 1, 1, 0},
      {0, 1, -1, 0},            // one desktop: stays
      {0, 0, 1, std::nullopt},  // none
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.current << " of " << c.count << " by " << c.step);
    // The expected targets agree with (current + step + count) % count: from 0 by -1 of 4 gives 3.
    // A count of 0 has no such remainder and must give nullopt.
    EXPECT_EQ(x11::desktop_after(c.current, c.count, c.step), c.target);
  }
}

TEST(X11EventSinkTest, WithoutADisplayEverythingIsDropped) {
  // A display number no server listens on.
  const auto sink = X11EventSink::open(X11Options{.display_name = ":64999"});
  EXPECT_FALSE(sink->accessibility_trusted());
  EXPECT_FALSE(sink->prompt_accessibility());
  EXPECT_EQ(sink->create_event_source(), std::nullopt);
  EventBackend backend(sink);
  EXPECT_FALSE(backend.accessibility_granted());
  EXPECT_THAT(backend.warnings(), ElementsAre(std::string(accessibility_warning())));
  // These calls have no expectation of their own: the test passes when they return without
  // crashing on the missing connection.
  backend.apply(command::MoveRelative{10, 10});
  backend.apply(command::Text{"x"});
  backend.apply(command::SwitchDesktop{1});
  backend.release_all();
}

}  // namespace
}  // namespace halvo::input
