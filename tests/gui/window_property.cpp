// Prints a property of a window: window_property WINDOW_ID class|icon
//   class  its WM_CLASS as "instance class"
//   icon   the sizes of the images in its _NET_WM_ICON ("32x32 64x64"), or "none"
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string icon_sizes(Display* display, Window window) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  const Atom icon = XInternAtom(display, "_NET_WM_ICON", False);
  if (XGetWindowProperty(display, window, icon, 0, 1L << 24, False, XA_CARDINAL, &type, &format,
                         &count, &after, &data) != Success ||
      !data || format != 32) {
    if (data) XFree(data);
    return "none";
  }
  // Width, height, then width * height pixels, image after image; 32-bit items come as longs.
  const auto* items = reinterpret_cast<const unsigned long*>(data);
  std::string sizes;
  for (unsigned long at = 0; at + 2 <= count;) {
    const unsigned long width = items[at];
    const unsigned long height = items[at + 1];
    sizes += (sizes.empty() ? "" : " ") + std::to_string(width) + "x" + std::to_string(height);
    at += 2 + width * height;
  }
  XFree(data);
  return sizes.empty() ? "none" : sizes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || (std::strcmp(argv[2], "class") != 0 && std::strcmp(argv[2], "icon") != 0)) {
    std::fprintf(stderr, "usage: window_property WINDOW_ID class|icon\n");
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) return 1;
  const Window window = static_cast<Window>(std::strtoul(argv[1], nullptr, 0));
  if (std::strcmp(argv[2], "icon") == 0) {
    std::printf("%s\n", icon_sizes(display, window).c_str());
  } else {
    XClassHint hint{};
    if (!XGetClassHint(display, window, &hint)) return 1;
    std::printf("%s %s\n", hint.res_name, hint.res_class);
    XFree(hint.res_name);
    XFree(hint.res_class);
  }
  XCloseDisplay(display);
  return 0;
}
