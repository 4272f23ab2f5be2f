/*
 * Turns a GetCurrentState reply into rectangles for the logical monitors and finds the one under a
 * point. Parsing first indexes the current mode of the physical monitors by connector, then joins
 * each logical monitor to it through its first member, because a logical entry carries position
 * and scale but no size. Nothing is kept between calls, and the reply stays the caller's.
 */
#include "input/linux/wayland/mutter/display_layout.h"

#include <algorithm>
#include <map>
#include <optional>
#include <utility>

namespace halvo::input::wayland::mutter {
namespace {

// Checked once against the whole reply, which lets the format strings below unpack without checks
// of their own; they have to change together with it.
constexpr const char* kStateType = "(ua((ssss)a(siiddada{sv})a{sv})a(iiduba(ssss)a{sv})a{sv})";
// meta-monitor-manager's layout modes: in the logical one a monitor's size is its mode divided by
// its scale; in the physical one (the default without fractional scaling) it is the mode itself.
constexpr guint32 kLayoutLogical = 1;

struct Mode {
  int width = 0;
  int height = 0;
};

// The current mode of each physical monitor, by connector.
std::map<std::string, Mode> current_modes(GVariant* monitors) {
  std::map<std::string, Mode> modes;
  GVariantIter it;
  g_variant_iter_init(&it, monitors);
  const char* connector = nullptr;
  GVariantIter* mode_list = nullptr;
  // The & borrows the connector from the reply, while each round allocates a fresh mode iterator
  // that has to be freed by hand.
  while (g_variant_iter_next(&it, "((&ssss)a(siiddada{sv})@a{sv})", &connector, nullptr, nullptr, nullptr, &mode_list,
                             nullptr)) {
    const char* id = nullptr;
    gint32 width = 0;
    gint32 height = 0;
    GVariant* props = nullptr;
    while (
        g_variant_iter_next(mode_list, "(&siidd@ad@a{sv})", &id, &width, &height, nullptr, nullptr, nullptr, &props)) {
      gboolean current = FALSE;
      // A mode without this property leaves `current` FALSE. A monitor with no current mode gets
      // no map entry, so parse_current_state later leaves out the logical monitor it leads.
      g_variant_lookup(props, "is-current", "b", &current);
      g_variant_unref(props);
      if (current) modes[connector] = Mode{width, height};
    }
    g_variant_iter_free(mode_list);
  }
  return modes;
}

guint32 layout_mode(GVariant* properties) {
  guint32 mode = 0;
  // A missing property leaves 0, which the caller treats as the physical layout.
  g_variant_lookup(properties, "layout-mode", "u", &mode);
  return mode;
}

// One logical monitor (x, y, scale, transform, primary, members, properties); empty when its
// first member has no current mode.
std::optional<Monitor> logical_monitor(GVariant* entry, const std::map<std::string, Mode>& modes, bool scaled) {
  gint32 x = 0;
  gint32 y = 0;
  double scale = 1.0;
  guint32 transform = 0;
  gboolean primary = FALSE;
  g_variant_get(entry, "(iidub@a(ssss)@a{sv})", &x, &y, &scale, &transform, &primary, nullptr, nullptr);
  GVariant* list = g_variant_get_child_value(entry, 5);
  std::optional<Monitor> out;
  const char* connector = nullptr;
  if (g_variant_n_children(list) > 0) {
    g_variant_get_child(list, 0, "(&ssss)", &connector, nullptr, nullptr, nullptr);
  }
  const auto mode = connector != nullptr ? modes.find(connector) : modes.end();
  // The scale test also guards the divisions below.
  if (mode != modes.end() && scale > 0.0) {
    // Transforms 1, 3, 5 and 7 turn the monitor by a quarter: its width is the mode's height.
    const bool turned = (transform % 2) == 1;
    // With a 3840x2160 mode, transform 1 and scale 1.5, the turn gives 2160x3840; a logical layout
    // then makes it 1440x2560 with a stream scale of 1.5, a physical one keeps 2160x3840 and 1.
    double width = turned ? mode->second.height : mode->second.width;
    double height = turned ? mode->second.width : mode->second.height;
    if (scaled) {
      width /= scale;
      height /= scale;
    }
    out = Monitor{connector, Rect{Point{double(x), double(y)}, width, height}, scaled ? scale : 1.0, primary != FALSE};
  }
  g_variant_unref(list);
  return out;
}

}  // namespace

std::vector<Monitor> parse_current_state(GVariant* state) {
  std::vector<Monitor> out;
  if (state == nullptr || !g_variant_is_of_type(state, G_VARIANT_TYPE(kStateType))) return out;
  GVariant* monitors = g_variant_get_child_value(state, 1);
  GVariant* logical = g_variant_get_child_value(state, 2);
  GVariant* properties = g_variant_get_child_value(state, 3);
  const std::map<std::string, Mode> modes = current_modes(monitors);
  const bool scaled = layout_mode(properties) == kLayoutLogical;

  GVariantIter it;
  g_variant_iter_init(&it, logical);
  GVariant* entry = nullptr;
  while ((entry = g_variant_iter_next_value(&it)) != nullptr) {
    if (auto monitor = logical_monitor(entry, modes, scaled)) {
      // Others keep the reply's order behind the primary. MutterInput::place relies on the front
      // entry when it has no stream to position with.
      out.insert(monitor->primary ? out.begin() : out.end(), std::move(*monitor));
    }
    g_variant_unref(entry);
  }
  g_variant_unref(properties);
  g_variant_unref(logical);
  g_variant_unref(monitors);
  return out;
}

const Monitor* monitor_at(const std::vector<Monitor>& monitors, Point point) {
  for (const Monitor& monitor : monitors) {
    const Rect& r = monitor.rect;
    // The right and bottom edges are exclusive, so neighbours do not overlap: with 1920-wide
    // monitors at 0 and 1920, x = 1920 belongs to the second.
    if (point.x >= r.origin.x && point.x < r.origin.x + r.width && point.y >= r.origin.y &&
        point.y < r.origin.y + r.height) {
      return &monitor;
    }
  }
  return nullptr;
}

}  // namespace halvo::input::wayland::mutter
