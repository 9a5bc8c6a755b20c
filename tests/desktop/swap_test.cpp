// Buffer swaps of zetLoop with several visible windows. This program stands in for three GLX
// calls (it defines them, so the platform layer's calls land here first): the swap-interval
// lookup hands out a recorder, the extension string offers swap control or not, and every
// swap is recorded before it goes on to the driver.
#include <gtest/gtest.h>  // before the X headers, whose None macro it would meet

#include <GL/glx.h>
#include <X11/Xlib.h>
#include <dlfcn.h>
#include <string.h>

#include <string>
#include <vector>

#include "desktop/desktop.h"
#include "tests/desktop/xvfb_env.h"

namespace {

bool offer_swap_control;           // whether the extension string names GLX_EXT_swap_control
std::vector<std::string> events;   // render, interval and swap calls in order
std::vector<GLXDrawable> windows;  // X window of each test window, by index
int frames;

int IndexOf(GLXDrawable d) {
  for (size_t i = 0; i < windows.size(); i++)
    if (windows[i] == d) return static_cast<int>(i);
  return -1;
}

void RecordInterval(Display*, GLXDrawable d, int interval) {
  events.push_back("interval " + std::to_string(IndexOf(d)) + " " + std::to_string(interval));
}

}  // namespace

extern "C" {

void (*glXGetProcAddress(const GLubyte* name))(void) {
  typedef void (*(*Lookup)(const GLubyte*))(void);
  static Lookup real = reinterpret_cast<Lookup>(dlsym(RTLD_NEXT, "glXGetProcAddress"));
  if (strcmp(reinterpret_cast<const char*>(name), "glXSwapIntervalEXT") == 0)
    return reinterpret_cast<void (*)(void)>(RecordInterval);
  return real(name);
}

const char* glXQueryExtensionsString(Display* d, int screen) {
  typedef const char* (*Query)(Display*, int);
  static Query real = reinterpret_cast<Query>(dlsym(RTLD_NEXT, "glXQueryExtensionsString"));
  static std::string text;
  // The driver's own names, less swap control, then swap control when this test offers it
  // (a longer name that merely begins the same must not count).
  text.clear();
  std::string all = real(d, screen) ? real(d, screen) : "";
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find(' ', start);
    if (end == std::string::npos) end = all.size();
    std::string name = all.substr(start, end - start);
    if (!name.empty() && name != "GLX_EXT_swap_control") text += name + " ";
    start = end + 1;
  }
  text += offer_swap_control ? "GLX_EXT_swap_control_tear GLX_EXT_swap_control"
                             : "GLX_EXT_swap_control_tear";
  return text.c_str();
}

void glXSwapBuffers(Display* d, GLXDrawable drawable) {
  typedef void (*Swap)(Display*, GLXDrawable);
  static Swap real = reinterpret_cast<Swap>(dlsym(RTLD_NEXT, "glXSwapBuffers"));
  events.push_back("swap " + std::to_string(IndexOf(drawable)));
  real(d, drawable);
}

}  // extern "C"

namespace {

void OnInit(ZET_WND*) {
  windows.push_back(glXGetCurrentDrawable());
}

void CloseAll() {
  Display* td = TestDisplay();
  for (GLXDrawable w : windows) SendCloseRequest(td, w);
  XFlush(td);
}

void OnRender(ZET_WND*) {
  int i = IndexOf(glXGetCurrentDrawable());
  events.push_back("render " + std::to_string(i));
  if (i == 0 && ++frames == 2) CloseAll();
}

TEST(Swap, OnlyTheLastWindowOfAPassWaitsForTheRetrace) {
  struct Case {
    bool swap_control;
    std::vector<std::string> pass;  // one pass over two visible windows
  } cases[] = {
      {true, {"render 0", "interval 0 0", "swap 0", "render 1", "interval 1 1", "swap 1"}},
      {false, {"render 0", "swap 0", "render 1", "swap 1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.swap_control ? "with swap control" : "without swap control");
    offer_swap_control = c.swap_control;
    events.clear();
    windows.clear();
    frames = 0;
    PlatformInterface cb = {};
    cb.init = OnInit;
    cb.render = OnRender;
    GraphicsDesc d = {};
    d.wnd_mode = WND_WINDOWED;
    ZET_WND* a = zetOpen(&cb, &d, nullptr);
    ASSERT_NE(a, nullptr);
    ZET_WND* hidden = zetOpen(&cb, &d, a);  // never rendered, never swapped
    ASSERT_NE(hidden, nullptr);
    ZET_WND* b = zetOpen(&cb, &d, a);
    ASSERT_NE(b, nullptr);
    zetSetVisible(a, true);
    zetSetVisible(b, true);
    std::swap(windows[1], windows[2]);  // index 1 is the second visible window
    zetLoop();

    // The first two passes are whole (the close requests go out during the second).
    std::vector<std::string> want = c.pass;
    want.insert(want.end(), c.pass.begin(), c.pass.end());
    ASSERT_GE(events.size(), want.size());
    EXPECT_EQ(std::vector<std::string>(events.begin(), events.begin() + want.size()), want);
    for (const std::string& e : events) {
      EXPECT_EQ(e.find(" 2"), std::string::npos) << e << ": the hidden window";
      if (!c.swap_control) {
        EXPECT_NE(e.compare(0, 8, "interval"), 0) << e;
      }
    }
  }
}

}  // namespace
