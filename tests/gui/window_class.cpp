// Prints a window's WM_CLASS as "instance class": window_class WINDOW_ID
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: window_class WINDOW_ID\n");
    // Exit status 2 means wrong usage; 1 means no display or no WM_CLASS.
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) return 1;
  XClassHint hint{};
  // Base 0 lets strtoul read decimal, 0x hexadecimal or 0-prefixed octal window ids; text it
  // cannot parse gives 0.
  const Window window = static_cast<Window>(std::strtoul(argv[1], nullptr, 0));
  if (!XGetClassHint(display, window, &hint)) return 1;
  std::printf("%s %s\n", hint.res_name, hint.res_class);
  XFree(hint.res_name);
  XFree(hint.res_class);
  XCloseDisplay(display);
  return 0;
}
