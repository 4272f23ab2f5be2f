/*
 * Reads pixels, selections and window properties from an X display named by the caller, and finds
 * or closes windows on it. Windows are looked up by running xdotool and taking the first number it
 * prints as the window id; pixels, properties and the close message go through Xlib. Nothing is
 * shared between calls: a function that needs Xlib opens its own connection and closes it before
 * returning. Images from `grab` are tightly packed RGB rows, the layout the colour functions and
 * `save_png` index into.
 */
#include "desktop/x_screen.h"

// Before Xlib, whose macros (None, Status) would rewrite its names.
#include "core/process.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <thread>

namespace halvo::testing {
namespace {

// DISPLAY is set through `env`, for the child alone, so the test process keeps its own
// environment. Each argument stays a separate argv entry, which lets a name pattern hold spaces
// without quoting.
core::RunResult run_xdotool(const std::string& display, std::vector<std::string> args) {
  std::vector<std::string> argv{"env", "DISPLAY=" + display, "xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  core::RunOptions options;
  options.limit = std::chrono::seconds(10);
  return core::run_program(argv, options);
}

// Scales one colour channel to 0..255 whatever its width. With a 5-bit mask of 0xf800 the shift is
// 11 and the maximum 31, so a field of 16 gives 16 * 255 / 31 = 131. The zero check comes first
// because the loop below looks for a set bit and would find none.
int channel(unsigned long pixel, unsigned long mask) {
  if (mask == 0) return 0;
  int shift = 0;
  while (((mask >> shift) & 1) == 0) ++shift;
  return static_cast<int>(((pixel & mask) >> shift) * 255 / (mask >> shift));
}

}  // namespace

std::optional<Image> grab(const std::string& display_name, const Rect& area) {
  Display* display = XOpenDisplay(display_name.c_str());
  if (display == nullptr) return std::nullopt;
  // Reading the root window gives what is on the screen there, including windows that cover one
  // another. The area must lie within the screen: otherwise the server answers with an X error,
  // which Xlib's default handler turns into an exit of the process.
  XImage* ximage = XGetImage(display, DefaultRootWindow(display), area.x, area.y, static_cast<unsigned>(area.width),
                             static_cast<unsigned>(area.height), AllPlanes, ZPixmap);
  std::optional<Image> image;
  if (ximage != nullptr) {
    image.emplace(Image{area.width, area.height, {}});
    image->rgb.reserve(static_cast<std::size_t>(area.width * area.height * 3));
    for (int y = 0; y < area.height; ++y) {
      for (int x = 0; x < area.width; ++x) {
        const unsigned long pixel = XGetPixel(ximage, x, y);
        image->rgb.push_back(static_cast<std::uint8_t>(channel(pixel, ximage->red_mask)));
        image->rgb.push_back(static_cast<std::uint8_t>(channel(pixel, ximage->green_mask)));
        image->rgb.push_back(static_cast<std::uint8_t>(channel(pixel, ximage->blue_mask)));
      }
    }
    XDestroyImage(ximage);
  }
  XCloseDisplay(display);
  return image;
}

std::optional<std::pair<int, int>> find_colour(const Image& image, std::uint32_t rgb, int tolerance, int minimum) {
  const int r = static_cast<int>((rgb >> 16) & 0xff);
  const int g = static_cast<int>((rgb >> 8) & 0xff);
  const int b = static_cast<int>(rgb & 0xff);
  // Coordinate sums outgrow an int on large images: if all of 2560x1440 matches, the x values add
  // up to about 4.7 billion.
  long sum_x = 0;
  long sum_y = 0;
  int count = 0;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const auto* p = &image.rgb[static_cast<std::size_t>((y * image.width + x) * 3)];
      if (std::abs(p[0] - r) <= tolerance && std::abs(p[1] - g) <= tolerance && std::abs(p[2] - b) <= tolerance) {
        sum_x += x;
        sum_y += y;
        ++count;
      }
    }
  }
  // A minimum of at least 1 also keeps the divisions below from a zero count. The result is a
  // mean, so two separate patches of the colour give a point between them.
  if (count < minimum) return std::nullopt;
  return std::pair<int, int>{static_cast<int>(sum_x / count), static_cast<int>(sum_y / count)};
}

std::size_t distinct_colours(const Image& image) {
  std::set<std::uint32_t> colours;
  // Written as `i + 2 < size` because `size - 2` would wrap around for an empty image.
  for (std::size_t i = 0; i + 2 < image.rgb.size(); i += 3) {
    colours.insert(static_cast<std::uint32_t>(image.rgb[i] << 16 | image.rgb[i + 1] << 8 | image.rgb[i + 2]));
  }
  return colours.size();
}

bool save_png(const Image& image, const std::filesystem::path& path) {
  // The pixbuf borrows the image's bytes and has no destroy function, so the image must outlive it
  // and the unref leaves the bytes alone. The row stride is width * 3, without padding.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(image.rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8, image.width,
                                               image.height, image.width * 3, nullptr, nullptr);
  const bool saved = gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr) != FALSE;
  g_object_unref(pixbuf);
  return saved;
}

std::string primary_selection(const std::string& display_name) {
  Display* display = XOpenDisplay(display_name.c_str());
  if (display == nullptr) return {};
  // The selection's owner delivers its text by writing a property on the requester's window, so
  // one is needed even though it is never mapped.
  const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  const Atom property = XInternAtom(display, "HALVO_TEST_SELECTION", False);
  XConvertSelection(display, XA_PRIMARY, utf8, property, window, CurrentTime);
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Polls instead of blocking on the next event, so an owner that never answers costs five seconds
  // and yields an empty string.
  while (std::chrono::steady_clock::now() < deadline) {
    XEvent event;
    if (XCheckTypedWindowEvent(display, window, SelectionNotify, &event) == False) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    // No property in the reply means the conversion was refused or nobody owns the selection; the
    // text stays empty.
    if (event.xselection.property == None) break;
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // The length is counted in 32-bit units, so 1 << 20 allows up to 4 MiB. `True` deletes the
    // property once it has been read to the end.
    if (XGetWindowProperty(display, window, property, 0, 1 << 20, True, AnyPropertyType, &type, &format, &items, &after,
                           &data) == Success &&
        data != nullptr) {
      text.assign(reinterpret_cast<const char*>(data), items);
      XFree(data);
    }
    break;
  }
  XDestroyWindow(display, window);
  XCloseDisplay(display);
  return text;
}

std::optional<Rect> find_window(const std::string& display, const std::string& name_pattern) {
  const auto found = run_xdotool(display, {"search", "--onlyvisible", "--name", name_pattern});
  if (!found.succeeded()) return std::nullopt;
  std::smatch first;
  if (!std::regex_search(found.output, first, std::regex("(\\d+)"))) return std::nullopt;
  const auto geometry = run_xdotool(display, {"getwindowgeometry", "--shell", first[1].str()});
  std::smatch m;
  // Positions may be negative, for a window partly off the screen. A window that goes away after
  // the search leaves no geometry to match, and the result is empty.
  if (!std::regex_search(geometry.output, m, std::regex("X=(-?\\d+)\\s+Y=(-?\\d+)\\s+WIDTH=(\\d+)\\s+HEIGHT=(\\d+)"))) {
    return std::nullopt;
  }
  return Rect{std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4])};
}

std::optional<WindowIdentity> window_identity(const std::string& display_name, const std::string& name_pattern) {
  const auto found = run_xdotool(display_name, {"search", "--onlyvisible", "--name", name_pattern});
  std::smatch first;
  if (!found.succeeded() || !std::regex_search(found.output, first, std::regex("(\\d+)"))) return std::nullopt;
  Display* display = XOpenDisplay(display_name.c_str());
  if (display == nullptr) return std::nullopt;
  const auto window = static_cast<Window>(std::stoul(first[1].str()));
  WindowIdentity identity;
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  // Cardinals come as longs: width, height, then width * height pixels, picture after picture.
  if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_ICON", False), 0, 1L << 24, False, XA_CARDINAL,
                         &type, &format, &count, &after, &data) == Success &&
      data != nullptr) {
    const auto* values = reinterpret_cast<const unsigned long*>(data);
    // Each picture's header gives the distance to the next one: a 16x16 icon at 0 puts the next
    // header at 2 + 256 = 258, and a 32x32 icon there ends at 1284. A window without the property
    // leaves the list empty but still gets an identity.
    for (unsigned long at = 0; at + 2 <= count;) {
      const unsigned long width = values[at];
      const unsigned long height = values[at + 1];
      identity.icon_sizes.emplace_back(static_cast<int>(width), static_cast<int>(height));
      at += 2 + width * height;
    }
    XFree(data);
  }
  XClassHint hint{};
  // Xlib allocates both strings, so they are copied and then released with XFree.
  if (XGetClassHint(display, window, &hint) != 0) {
    identity.res_name = hint.res_name != nullptr ? hint.res_name : "";
    identity.res_class = hint.res_class != nullptr ? hint.res_class : "";
    XFree(hint.res_name);
    XFree(hint.res_class);
  }
  XCloseDisplay(display);
  return identity;
}

bool request_close(const std::string& display_name, const std::string& name_pattern) {
  const auto found = run_xdotool(display_name, {"search", "--onlyvisible", "--name", name_pattern});
  std::smatch first;
  if (!found.succeeded() || !std::regex_search(found.output, first, std::regex("(\\d+)"))) return false;
  Display* display = XOpenDisplay(display_name.c_str());
  if (display == nullptr) return false;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = static_cast<Window>(std::stoul(first[1].str()));
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // The message goes straight to the client that created the window, so no window manager has to
  // be running. Success means only that it was sent; a caller that needs the window gone has to
  // wait for that.
  const bool sent = XSendEvent(display, event.xclient.window, False, NoEventMask, &event) != 0;
  XSync(display, False);
  XCloseDisplay(display);
  return sent;
}

bool xdotool(const std::string& display, const std::vector<std::string>& args) {
  return run_xdotool(display, args).succeeded();
}

}  // namespace halvo::testing
