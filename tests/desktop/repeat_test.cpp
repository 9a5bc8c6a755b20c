// zetLoop without detectable auto-repeat (Xlib told to work without the keyboard extension):
// a held key arrives as release-press pairs with equal time stamps, which the loop folds into
// presses, and the last release, with nothing queued after it, is reported without waiting.
#include <gtest/gtest.h>  // before the X headers, whose None macro it would meet

#include <GL/glx.h>
#include <X11/Xlib.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "desktop/desktop.h"
#include "tests/desktop/xvfb_env.h"

namespace {

std::vector<std::string> events;
Window win;
int frames;

void OnInit(ZET_WND* w) {
  win = glXGetCurrentDrawable();
  zetSetVisible(w, true);
}

void Send(int type, unsigned keycode, Time time) {
  XEvent ev = {};
  ev.xkey.type = type;
  ev.xkey.window = win;
  ev.xkey.root = DefaultRootWindow(TestDisplay());
  ev.xkey.keycode = keycode;
  ev.xkey.time = time;
  ev.xkey.same_screen = True;
  XSendEvent(TestDisplay(), win, False, 0, &ev);
}

void OnRender(ZET_WND*) {
  Display* td = TestDisplay();
  if (++frames == 1) {
    Send(KeyPress, 38, 100);
    Send(KeyRelease, 38, 200);  // repeat
    Send(KeyPress, 38, 200);
    Send(KeyRelease, 38, 300);  // repeat
    Send(KeyPress, 38, 300);
    Send(KeyRelease, 39, 400);  // another key's press follows: a real release
    Send(KeyPress, 38, 400);
    Send(KeyRelease, 38, 500);  // the key is let go; nothing queued after it
    XFlush(td);
  } else if (frames == 400 || events.size() >= 7) {
    SendCloseRequest(td, win);
    XFlush(td);
    frames = 401;
  }
}

void OnKey(ZET_WND*, KeyInfo k, bool down) {
  char buf[32];
  snprintf(buf, sizeof buf, "%d %s", k, down ? "down" : "up");
  events.push_back(buf);
}

TEST(Repeat, HeldKeyGivesPressesAndOneRelease) {
  PlatformInterface cb = {};
  cb.init = OnInit;
  cb.render = OnRender;
  cb.keyb_key = OnKey;
  GraphicsDesc d = {};
  d.wnd_mode = WND_WINDOWED;
  ASSERT_NE(zetOpen(&cb, &d, nullptr), nullptr);
  zetLoop();
  EXPECT_EQ(events, (std::vector<std::string>{"28 down", "28 down", "28 down", "46 up", "28 down",
                                              "28 up"}));
}

}  // namespace
