/*
 * Drives the tray menu against a recording status item, checking that an optional label adds,
 * renames or removes the update entry and that the tooltip follows.
 */
#include "agent/desktop/tray.h"

#include <gtest/gtest.h>

#include "fakes/recording_panel.h"

namespace halvo::tray {
namespace {

TEST(TrayMenu, UpdateEntryComesRenamesAndGoesWithTheLabel) {
  auto record = std::make_shared<fakes::MenuRecord>();
  Menu menu(std::make_unique<fakes::RecordingStatusItem>(record));
  menu.sync_update_item(std::nullopt);
  EXPECT_FALSE(record->update);
  EXPECT_EQ(record->tooltip, "Halvo");

  menu.sync_update_item("Update to 1.2");
  EXPECT_EQ(record->update, "Update to 1.2");
  EXPECT_EQ(record->tooltip, "Halvo — Update to 1.2");
  menu.sync_update_item("Downloading 40%");
  EXPECT_EQ(record->update, "Downloading 40%");
  // Still one insert after two labels: the second renamed the entry in place.
  EXPECT_EQ(record->update_inserts, 1);
  EXPECT_EQ(record->tooltip, "Halvo — Downloading 40%");

  menu.sync_update_item(std::nullopt);
  EXPECT_FALSE(record->update);
  EXPECT_EQ(record->tooltip, "Halvo");
}

}  // namespace
}  // namespace halvo::tray
