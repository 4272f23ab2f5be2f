// The desktop's light or dark preference: the decisions on what the portal and GNOME's keys say, and
// the watch following GNOME's keys on GLib's default context (GSettings' in-memory store, changed by
// another GSettings object of the process, stands in for the desktop's).

#include "agent/desktop/linux/appearance_watch.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "agent/settings/settings.h"

namespace halvo::desktop {
namespace {

TEST(PortalPrefersDark, OnlyTheTwoPreferencesDecide) {
  struct Case {
    std::optional<unsigned> scheme;
    std::optional<bool> dark;
  };
  const Case cases[] = {{1u, true}, {2u, false}, {0u, std::nullopt}, {7u, std::nullopt}, {std::nullopt, std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scheme.value_or(99));
    EXPECT_EQ(portal_prefers_dark(c.scheme), c.dark);
  }
}

TEST(GnomePrefersDark, TheColorSchemeFirstThenTheThemeName) {
  struct Case {
    const char* scheme;
    const char* theme;
    bool dark;
  };
  const Case cases[] = {
      {"prefer-dark", "Adwaita", true},
      {"prefer-light", "Adwaita-dark", false},
      {"default", "Adwaita-dark", true},
      {"default", "Yaru-Dark", true},
      {"default", "Adwaita", false},
      {"", "dark", false},
      {"", "", false},
      {"default", "Darkness", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.scheme) + " / " + c.theme);
    EXPECT_EQ(gnome_prefers_dark(c.scheme, c.theme), c.dark);
  }
}

void run_ready() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

TEST(AppearanceWatch, FollowsGnomesKeysAndReportsOnlyRealChanges) {
  // Before any GSettings object exists in the process: the in-memory store, no daemon.
  ::setenv("GSETTINGS_BACKEND", "memory", 1);
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");  // no portal either
  GSettingsSchema* schema =
      g_settings_schema_source_lookup(g_settings_schema_source_get_default(), "org.gnome.desktop.interface", TRUE);
  if (schema == nullptr) GTEST_SKIP() << "GNOME's interface schema is not installed";
  g_settings_schema_unref(schema);
  GSettings* desktop = g_settings_new("org.gnome.desktop.interface");
  g_settings_set_string(desktop, "color-scheme", "default");
  g_settings_set_string(desktop, "gtk-theme", "Adwaita");

  int changes = 0;
  settings::set_system_prefers_dark(true);
  AppearanceWatch watch([&changes] { ++changes; });
  EXPECT_FALSE(settings::system_prefers_dark());  // read at once
  EXPECT_EQ(settings::resolved(settings::Theme::System), settings::Theme::Light);

  g_settings_set_string(desktop, "color-scheme", "prefer-dark");
  run_ready();
  EXPECT_TRUE(settings::system_prefers_dark());
  EXPECT_EQ(settings::resolved(settings::Theme::System), settings::Theme::Dark);
  EXPECT_EQ(changes, 1);

  // Another key that keeps the result as it is: no report.
  g_settings_set_string(desktop, "gtk-theme", "Adwaita-dark");
  g_settings_set_string(desktop, "color-scheme", "default");
  run_ready();
  EXPECT_TRUE(settings::system_prefers_dark());
  EXPECT_EQ(changes, 1);

  g_settings_set_string(desktop, "gtk-theme", "Adwaita");
  run_ready();
  EXPECT_FALSE(settings::system_prefers_dark());
  EXPECT_EQ(changes, 2);
  g_object_unref(desktop);
}

}  // namespace
}  // namespace halvo::desktop
