#pragma once
// What an interface test needs of its X server beyond xdotool: the pixels of a screen area (to find
// a button by its colour and to keep a screenshot) and the text of the PRIMARY selection (to read
// what a page shows).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace halvo::testing {

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;  // rows of width * 3 bytes
};

std::optional<Image> grab(const std::string& display, const Rect& area);
// The centre of the pixels within `tolerance` of the colour, in image coordinates; nothing when
// fewer than `minimum` match.
std::optional<std::pair<int, int>> find_colour(const Image& image, std::uint32_t rgb, int tolerance = 24,
                                               int minimum = 50);
// How many different colours the image holds (a blank window has one).
std::size_t distinct_colours(const Image& image);
bool save_png(const Image& image, const std::filesystem::path& path);
std::string primary_selection(const std::string& display);

// A visible top-level window whose name matches the regular expression, through xdotool.
std::optional<Rect> find_window(const std::string& display, const std::string& name_pattern);
// Asks the first visible window whose name matches to close, as a window manager's close button does
// (WM_DELETE_WINDOW); whether the request was sent.
bool request_close(const std::string& display, const std::string& name_pattern);
// What a window manager reads to show a window's icon and to match it with its desktop entry.
struct WindowIdentity {
  std::vector<std::pair<int, int>> icon_sizes;  // the pictures of _NET_WM_ICON, width by height
  std::string res_name;                         // WM_CLASS
  std::string res_class;
};
// Those of the first visible window whose name matches.
std::optional<WindowIdentity> window_identity(const std::string& display, const std::string& name_pattern);
// Runs xdotool with these arguments against the display; whether it succeeded.
bool xdotool(const std::string& display, const std::vector<std::string>& args);

}  // namespace halvo::testing
