// Fullscreen across monitors, on a test server with two monitors that share their origin,
// 640 x 480 and 800 x 600: the monitors that the rectangle overlaps (touching is not
// overlapping) are named in the message to the window manager, ties going to the first.
#include <gtest/gtest.h>  // before the X headers, whose None macro it would meet

#include <GL/glx.h>
#include <X11/Xlib.h>

#include <vector>

#include "desktop/desktop.h"
#include "tests/desktop/xvfb_env.h"

namespace {

Window win;
void OnInit(ZET_WND*) {
  win = glXGetCurrentDrawable();
}

TEST(Monitors, FullscreenNamesTheOverlappedMonitors) {
  PlatformInterface cb = {};
  cb.init = OnInit;
  GraphicsDesc d = {};
  d.wnd_mode = WND_WINDOWED;
  ZET_WND* w = zetOpen(&cb, &d, nullptr);
  ASSERT_NE(w, nullptr);
  zetSetVisible(w, true);
  Display* td = TestDisplay();
  XSelectInput(td, DefaultRootWindow(td), SubstructureNotifyMask);
  XSync(td, False);
  Atom monitors = XInternAtom(td, "_NET_WM_FULLSCREEN_MONITORS", False);
  struct Case {
    const char* what;
    int rect[4];
    std::vector<long> want;  // top, bottom, left, right, source
  } cases[] = {
      {"on both: ties go to the first, extremes to the larger",
       {10, 10, 700, 500},
       {0, 1, 0, 1, 1}},
      {"touches the smaller along its edge", {640, 10, 50, 50}, {1, 1, 1, 1, 1}},
      {"beyond both", {800, 0, 10, 10}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(zetSetRect(w, nullptr, WND_WINDOWED));
    EXPECT_EQ(zetSetRect(w, c.rect, WND_FULLSCREEN), !c.want.empty());
    EXPECT_EQ(zetGetRect(w, nullptr, nullptr), c.want.empty() ? WND_WINDOWED : WND_FULLSCREEN);
    XSync(td, False);
    std::vector<long> got;
    XEvent ev;
    while (XCheckTypedEvent(td, ClientMessage, &ev))
      if (ev.xclient.message_type == monitors) got.assign(ev.xclient.data.l, ev.xclient.data.l + 5);
    EXPECT_EQ(got, c.want);
  }
  zetClose(w);
}

}  // namespace
