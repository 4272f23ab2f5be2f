/*
 * Checks accelerator_keysyms() against a table: modifiers come first as their left-hand keysyms,
 * then the key, and text that doesn't parse in full gives an empty list.
 */
#include "input/linux/wayland/mutter/workspace_keys.h"

#include <xkbcommon/xkbcommon.h>

#include <gtest/gtest.h>

namespace halvo::input::wayland::mutter {
namespace {

// Modifier names match in either case, and <Primary> counts as Control. A modifier with no key is
// refused too.
TEST(AcceleratorKeysyms, ModifiersFirstThenTheKey) {
  struct Case {
    const char* accelerator;
    std::vector<std::uint32_t> keysyms;
  } cases[] = {
      {"<Super>Page_Down", {XKB_KEY_Super_L, XKB_KEY_Page_Down}},
      {"<Control><Alt>Up", {XKB_KEY_Control_L, XKB_KEY_Alt_L, XKB_KEY_Up}},
      {"<Primary><Shift>Left", {XKB_KEY_Control_L, XKB_KEY_Shift_L, XKB_KEY_Left}},
      {"<super><ALT>Right", {XKB_KEY_Super_L, XKB_KEY_Alt_L, XKB_KEY_Right}},
      {"<Super>", {}},
      {"<Nonsense>Up", {}},
      {"<Super>NoSuchKey", {}},
      {"<Super", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.accelerator);
    EXPECT_EQ(accelerator_keysyms(c.accelerator), c.keysyms);
  }
}

}  // namespace
}  // namespace halvo::input::wayland::mutter
