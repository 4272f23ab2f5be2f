// The tray pictures for hosts that take pixels only, decoded and laid on a panel of each colour: the
// picture chosen for a panel must stand out from it by WCAG's contrast, as text would.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "agent/desktop/desktop_files.h"

namespace halvo::desktop {
namespace {

struct Rgb {
  double r, g, b;
};

double channel(double value) { return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4); }
double luminance(Rgb c) { return 0.2126 * channel(c.r) + 0.7152 * channel(c.g) + 0.0722 * channel(c.b); }
double contrast(Rgb a, Rgb b) {
  const double la = luminance(a);
  const double lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}
Rgb hex(unsigned rgb) { return {(rgb >> 16) / 255.0, ((rgb >> 8) & 0xff) / 255.0, (rgb & 0xff) / 255.0}; }

GdkPixbuf* decode(std::span<const unsigned char> png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr);
  gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
  if (pixbuf != nullptr) g_object_ref(pixbuf);
  g_object_unref(loader);
  return pixbuf;
}

// The contrast with the panel of every pixel the picture mostly covers, laid over the panel; the
// median stands for the picture (a few pixels of its edge blend into the panel whatever its colours).
double median_contrast(GdkPixbuf* picture, Rgb panel) {
  const int stride = gdk_pixbuf_get_rowstride(picture);
  const guchar* pixels = gdk_pixbuf_read_pixels(picture);
  std::vector<double> ratios;
  for (int y = 0; y < gdk_pixbuf_get_height(picture); ++y) {
    for (int x = 0; x < gdk_pixbuf_get_width(picture); ++x) {
      const guchar* p = pixels + y * stride + x * 4;
      const double alpha = p[3] / 255.0;
      if (alpha < 0.5) continue;
      const Rgb laid{p[0] / 255.0 * alpha + panel.r * (1 - alpha), p[1] / 255.0 * alpha + panel.g * (1 - alpha),
                     p[2] / 255.0 * alpha + panel.b * (1 - alpha)};
      ratios.push_back(contrast(laid, panel));
    }
  }
  if (ratios.empty()) return 0;
  std::nth_element(ratios.begin(), ratios.begin() + ratios.size() / 2, ratios.end());
  return ratios[ratios.size() / 2];
}

struct PanelCase {
  const char* name;
  unsigned panel;
  bool dark;
};
// GNOME's and Adwaita's panel colours.
const PanelCase kPanels[] = {{"dark #1e1e1e", 0x1e1e1e, true}, {"light #f6f5f4", 0xf6f5f4, false}};

TEST(TrayPicture, TheVariantForAPanelStandsOutFromItByAtLeastFourAndAHalf) {
  for (const PanelCase& c : kPanels) {
    SCOPED_TRACE(c.name);
    GdkPixbuf* picture = decode(tray_png(c.dark));
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(gdk_pixbuf_get_width(picture), kTrayPixels);
    EXPECT_EQ(gdk_pixbuf_get_height(picture), kTrayPixels);
    ASSERT_TRUE(gdk_pixbuf_get_has_alpha(picture));
    EXPECT_GE(median_contrast(picture, hex(c.panel)), 4.5);
    g_object_unref(picture);
  }
}

TEST(TrayPicture, OneVariantDoesNotServeBothPanels) {
  // Why there are two: the dark panel's picture on the light panel falls short.
  GdkPixbuf* picture = decode(tray_png(true));
  ASSERT_NE(picture, nullptr);
  EXPECT_LT(median_contrast(picture, hex(0xf6f5f4)), 4.5);
  g_object_unref(picture);
}

TEST(TrayPicture, ThePixmapHoldsThePicturesPixelsAsArgb) {
  for (const PanelCase& c : kPanels) {
    SCOPED_TRACE(c.name);
    GdkPixbuf* picture = decode(tray_png(c.dark));
    ASSERT_NE(picture, nullptr);
    const auto argb = tray_argb(c.dark);
    ASSERT_EQ(argb.size(), std::size_t{kTrayPixels} * kTrayPixels * 4);
    const int stride = gdk_pixbuf_get_rowstride(picture);
    const guchar* pixels = gdk_pixbuf_read_pixels(picture);
    int differing = 0;
    for (int y = 0; y < kTrayPixels; ++y) {
      for (int x = 0; x < kTrayPixels; ++x) {
        const guchar* p = pixels + y * stride + x * 4;
        const unsigned char* q = argb.data() + (y * kTrayPixels + x) * 4;
        if (q[0] != p[3] || q[1] != p[0] || q[2] != p[1] || q[3] != p[2]) ++differing;
      }
    }
    EXPECT_EQ(differing, 0);
    g_object_unref(picture);
  }
}

}  // namespace
}  // namespace halvo::desktop
