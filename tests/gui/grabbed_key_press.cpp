// Presses the hot key (Control+Alt+Shift+space) once on the X display, as a keyboard would, and
// says whether a client's key grab took the press: while a passive grab holds the pressed keys,
// the keyboard is grabbed and a grab of our own is refused. Prints "grabbed" or "free".
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cstdio>

int main() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return 1;
  const KeySym keys[] = {XK_Control_L, XK_Alt_L, XK_Shift_L, XK_space};
  for (const KeySym key : keys)
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, key), True, CurrentTime);
  XSync(display, False);
  const int grab = XGrabKeyboard(display, DefaultRootWindow(display), False, GrabModeAsync,
                                 GrabModeAsync, CurrentTime);
  if (grab == GrabSuccess) XUngrabKeyboard(display, CurrentTime);
  for (int i = 3; i >= 0; --i)
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, keys[i]), False, CurrentTime);
  XSync(display, False);
  std::puts(grab == AlreadyGrabbed ? "grabbed" : "free");
  XCloseDisplay(display);
  return 0;
}
