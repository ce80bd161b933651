#include "screen.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>

namespace korv::image {

namespace {

struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

struct ImageCloser {
  void operator()(XImage* i) const { XDestroyImage(i); }
};

// Errors of a single request are ours to report, not a reason to exit.
int IgnoreError(Display*, XErrorEvent*) { return 0; }

int Shift(unsigned long mask) {
  int s = 0;
  if (mask == 0) return 0;
  while ((mask & 1) == 0) {
    mask >>= 1;
    ++s;
  }
  return s;
}

uint8_t Channel(unsigned long pixel, unsigned long mask) {
  if (mask == 0) return 0;
  const unsigned long v = (pixel & mask) >> Shift(mask);
  const unsigned long max = mask >> Shift(mask);
  return static_cast<uint8_t>(max == 255 ? v : v * 255 / max);
}

}  // namespace

bool ScreenSize(int& width, int& height) {
  DisplayPtr d(XOpenDisplay(nullptr));
  if (!d) return false;
  const int screen = DefaultScreen(d.get());
  width = DisplayWidth(d.get(), screen);
  height = DisplayHeight(d.get(), screen);
  return width > 0 && height > 0;
}

bool CaptureScreen(Picture& out) {
  DisplayPtr d(XOpenDisplay(nullptr));
  if (!d) return false;
  XErrorHandler old = XSetErrorHandler(IgnoreError);
  const int screen = DefaultScreen(d.get());
  const int w = DisplayWidth(d.get(), screen);
  const int h = DisplayHeight(d.get(), screen);
  std::unique_ptr<XImage, ImageCloser> img(
      XGetImage(d.get(), RootWindow(d.get(), screen), 0, 0, static_cast<unsigned>(w),
                static_cast<unsigned>(h), AllPlanes, ZPixmap));
  XSetErrorHandler(old);
  if (!img) return false;
  out.width = w;
  out.height = h;
  out.rgb.assign(size_t(w) * h * 3, 0);
  const bool fast = img->bits_per_pixel == 32 && img->red_mask == 0xFF0000 &&
                    img->green_mask == 0xFF00 && img->blue_mask == 0xFF &&
                    img->byte_order == LSBFirst;
  for (int y = 0; y < h; ++y) {
    uint8_t* dst = out.rgb.data() + size_t(y) * w * 3;
    if (fast) {
      const auto* src = reinterpret_cast<const uint8_t*>(img->data) + size_t(y) * img->bytes_per_line;
      for (int x = 0; x < w; ++x) {
        dst[x * 3] = src[x * 4 + 2];
        dst[x * 3 + 1] = src[x * 4 + 1];
        dst[x * 3 + 2] = src[x * 4];
      }
      continue;
    }
    for (int x = 0; x < w; ++x) {
      const unsigned long p = XGetPixel(img.get(), x, y);
      dst[x * 3] = Channel(p, img->red_mask);
      dst[x * 3 + 1] = Channel(p, img->green_mask);
      dst[x * 3 + 2] = Channel(p, img->blue_mask);
    }
  }
  return true;
}

}  // namespace korv::image
