// The tray menu's numbering: what a host reading the menu sees after each change, and which changes
// need it to read the whole layout again.

#include "agent/desktop/tray_menu_model.h"

#include <gtest/gtest.h>

namespace halvo::desktop {
namespace {

using Change = TrayMenuModel::Change;

// Copies out number and label in menu order, so a whole menu can be compared in one expectation.
std::vector<std::pair<int, std::string>> shown(const TrayMenuModel& model) {
  std::vector<std::pair<int, std::string>> out;
  for (const auto* entry : model.shown()) out.emplace_back(entry->id, entry->label);
  return out;
}

TrayMenuModel menu() { return TrayMenuModel(MenuTexts{"Open Halvo", "Accessibility permission", "Quit"}); }

TEST(TrayMenuModel, StartsWithTheThreeEntriesAndNoUpdate) {
  const auto model = menu();
  EXPECT_EQ(shown(model), (std::vector<std::pair<int, std::string>>{{1, "Open Halvo"},
                                                                    {2, "Accessibility permission"},
                                                                    {3, "Quit"}}));
  EXPECT_EQ(model.find(3)->name, "quit");
  EXPECT_EQ(model.find(0), nullptr);
  // find() covers only what is shown, so number 4 stays unknown until show_update.
  EXPECT_EQ(model.find(4), nullptr) << "the hidden update entry cannot be clicked";
}

TEST(TrayMenuModel, TheUpdateEntryComesFirstAndOnlyItsComingAndGoingChangeTheLayout) {
  auto model = menu();
  // Later revisions are compared with this one: coming adds 1, the rename and the repeated text
  // add 0, and going adds 1, which makes first + 2.
  const unsigned first = model.revision();
  EXPECT_EQ(model.show_update("Update to 2.0"), Change::Layout);
  EXPECT_EQ(model.revision(), first + 1);
  ASSERT_EQ(model.shown().size(), 4u);
  EXPECT_EQ(model.shown().front()->label, "Update to 2.0");
  // The update entry is first in the menu but has number 4, so the other entries keep 1 to 3 when
  // it comes or goes.
  EXPECT_EQ(model.find(4)->name, "update");

  // A rename is a new label on the same entry; the same text is no change at all.
  EXPECT_EQ(model.show_update("Install 2.0"), Change::Label);
  EXPECT_EQ(model.show_update("Install 2.0"), Change::None);
  EXPECT_EQ(model.revision(), first + 1);
  EXPECT_EQ(model.find(4)->label, "Install 2.0");

  EXPECT_EQ(model.remove_update(), Change::Layout);
  EXPECT_EQ(model.remove_update(), Change::None);
  EXPECT_EQ(model.revision(), first + 2);
  EXPECT_EQ(model.shown().size(), 3u);
  EXPECT_EQ(model.find(4), nullptr);
}

// Only a new text on a shown entry counts as a change. The same text, the hidden update entry and
// an unknown name all give None, and the revision stays at 1 throughout, since labels are not part
// of the layout.
TEST(TrayMenuModel, TextChanges) {
  struct Case {
    const char* name;
    const char* text;
    Change change;
  };
  for (const Case& c : {Case{"open", "Halvo'u aç", Change::Label}, Case{"quit", "Quit", Change::None},
                        Case{"update", "Update", Change::None}, Case{"nothing", "x", Change::None}}) {
    SCOPED_TRACE(c.name);
    // A fresh model for each case, so no case sees another's text.
    auto model = menu();
    EXPECT_EQ(model.set_text(c.name, c.text), c.change);
    EXPECT_EQ(model.revision(), 1u);
  }
  auto model = menu();
  model.set_text("open", "Halvo'u aç");
  EXPECT_EQ(model.find(1)->label, "Halvo'u aç");
}

}  // namespace
}  // namespace halvo::desktop
