// zetLoop under a private Xvfb: events that the test sends from its own connection reach the
// window callbacks in order and translated, close requests end the loop, and only visible
// windows render.
#include <gtest/gtest.h>  // before the X headers, whose None macro it would meet

#include <GL/glx.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "desktop/desktop.h"
#include "tests/desktop/xvfb_env.h"

namespace {

std::vector<std::string> events;
std::vector<Window> windows;  // X window of each ZET_WND opened by OpenLogged, in order
std::vector<ZET_WND*> wnds;
int frames;
void (*script)(int frame);

void Log(const char* fmt, long a, long b = 0, long c = 0) {
  char buf[128];
  snprintf(buf, sizeof buf, fmt, a, b, c);
  events.push_back(buf);
}

int Index(ZET_WND* w) {
  for (size_t i = 0; i < wnds.size(); i++)
    if (wnds[i] == w) return static_cast<int>(i);
  return -1;
}

void OnInit(ZET_WND* w) {
  windows.push_back(glXGetCurrentDrawable());
  wnds.push_back(w);
}
void OnRender(ZET_WND* w) {
  EXPECT_EQ(glXGetCurrentDrawable(), windows[Index(w)]) << "render with its own context";
  if (Index(w) == 0)
    script(++frames);
  else
    Log("render %ld", Index(w));
}
void OnResize(ZET_WND*, int width, int height) {
  Log("resize %ld %ld", width, height);
}
void OnKey(ZET_WND* w, KeyInfo k, bool down) {
  EXPECT_EQ(glXGetCurrentDrawable(), windows[Index(w)]);
  Log(down && zetGetKeyb(w, k) ? "key %ld %ld held" : "key %ld %ld", k, down);
}
void OnChar(ZET_WND*, wchar_t ch) {
  Log("char %lx", ch);
}
void OnFocus(ZET_WND*, bool focused) {
  Log("focus %ld", focused);
}
void OnMouse(ZET_WND*, int x, int y, MouseInfo info) {
  Log("mouse %ld %ld %lx", x, y, info);
}
void OnClose(ZET_WND* w) {
  Log("close %ld", Index(w));
  wnds[Index(w)] = nullptr;
  zetClose(w);
}

ZET_WND* OpenLogged(bool with_close, bool show) {
  PlatformInterface cb = {};
  cb.init = OnInit;
  cb.render = OnRender;
  cb.resize = OnResize;
  cb.close = with_close ? OnClose : nullptr;
  cb.keyb_key = OnKey;
  cb.keyb_char = OnChar;
  cb.keyb_focus = OnFocus;
  cb.mouse = OnMouse;
  GraphicsDesc d = {};
  d.wnd_mode = WND_WINDOWED;
  ZET_WND* w = zetOpen(&cb, &d, nullptr);
  if (w && show) zetSetVisible(w, true);
  return w;
}

void Reset() {
  events.clear();
  windows.clear();
  wnds.clear();
  frames = 0;
  Display* td = TestDisplay();
  // Keep the pointer out of the windows, so the server itself sends no crossing events.
  XWarpPointer(td, None, DefaultRootWindow(td), 0, 0, 0, 0, 1270, 710);
  XSync(td, False);
}

void Send(Window w, XEvent& ev) {
  ev.xany.window = w;
  XSendEvent(TestDisplay(), w, False, 0, &ev);
}

void Key(Window w, int type, unsigned keycode) {
  XEvent ev = {};
  ev.xkey.type = type;
  ev.xkey.display = TestDisplay();
  ev.xkey.root = DefaultRootWindow(TestDisplay());
  ev.xkey.keycode = keycode;
  ev.xkey.time = 1000 + keycode;
  ev.xkey.same_screen = True;
  Send(w, ev);
}

void Button(Window w, int type, unsigned button, unsigned state, int x, int y) {
  XEvent ev = {};
  ev.xbutton.type = type;
  ev.xbutton.button = button;
  ev.xbutton.state = state;
  ev.xbutton.x = x;
  ev.xbutton.y = y;
  ev.xbutton.same_screen = True;
  Send(w, ev);
}

// Binds keycodes above 127 to characters of two, three and four UTF-8 bytes.
void BindWideKeys() {
  Display* td = TestDisplay();
  int per = 0;
  KeySym* old = XGetKeyboardMapping(td, 200, 1, &per);
  XFree(old);
  std::vector<KeySym> syms(static_cast<size_t>(per) * 3, NoSymbol);
  syms[0] = 0x00e9;                                // eacute
  syms[static_cast<size_t>(per)] = 0x20ac;         // EuroSign
  syms[static_cast<size_t>(per) * 2] = 0x101D11E;  // U+1D11E as a Unicode keysym
  XChangeKeyboardMapping(td, 200, per, syms.data(), 3);
}

void EventScript(int frame) {
  static uint64_t sent_at;
  Display* td = TestDisplay();
  Window w = windows[0];
  if (frame == 1) {
    sent_at = zetGetTime();
    BindWideKeys();
    Key(w, KeyPress, 38);  // a
    Key(w, KeyRelease, 38);
    Key(w, KeyPress, 107);  // Print: a key without a KeyInfo value
    Key(w, KeyPress, 200);
    Key(w, KeyPress, 201);
    Key(w, KeyPress, 202);
    Button(w, ButtonPress, 1, 0, 10, 20);
    Button(w, ButtonRelease, 1, Button1Mask, 11, 21);
    Button(w, ButtonRelease, 3, Button3Mask | Button2Mask, 12, 22);
    Button(w, ButtonPress, 4, Button2Mask, 13, 23);
    Button(w, ButtonRelease, 4, Button2Mask, 14, 24);
    Button(w, ButtonPress, 8, 0, 15, 25);
    Button(w, ButtonPress, 2, Button1Mask, 16, 26);
    Button(w, ButtonPress, 3, 0, 17, 27);
    Button(w, ButtonPress, 5, Button3Mask, 18, 28);
    Button(w, ButtonRelease, 2, Button2Mask | Button3Mask, 19, 29);
    Button(w, ButtonRelease, 5, Button3Mask, 20, 30);
    XEvent ev = {};
    ev.xmotion.type = MotionNotify;
    ev.xmotion.state = Button1Mask;
    ev.xmotion.x = 5, ev.xmotion.y = 6;
    Send(w, ev);
    ev = {};
    ev.xcrossing.type = EnterNotify;
    ev.xcrossing.x = 1, ev.xcrossing.y = 2;
    Send(w, ev);
    ev.xcrossing.type = LeaveNotify;
    Send(w, ev);
    ev = {};
    ev.xfocus.type = FocusIn;
    Send(w, ev);
    ev.xfocus.type = FocusOut;
    Send(w, ev);
    XMoveWindow(td, w, 30, 30);  // a move alone reports no size
    XResizeWindow(td, w, 640, 480);
    SendCloseRequest(td, w);
    XFlush(td);
  } else if (zetGetTime() - sent_at > 60000000) {  // a generous deadline, not a speed test
    ADD_FAILURE() << "the close request never arrived";
    sent_at = zetGetTime();
    SendCloseRequest(td, w);
    XFlush(td);
  }
}

TEST(Loop, EventsReachTheCallbacksTranslated) {
  Reset();
  script = EventScript;
  ASSERT_NE(OpenLogged(false, true), nullptr);
  zetLoop();
  std::vector<std::string> want = {
      "resize 800 600",  // from zetOpen
      "key 28 1 held",   // ZET_A, down while its press callback runs
      "char 61",         //
      "key 28 0",        //
      "key 0 1",         // Print has no KeyInfo value
      "char e9",         // keycodes above 127: text only
      "char 20ac",       //
      "char 1d11e",      //
      "mouse 10 20 12",  // MOUSE_LEFT_DN | MOUSE_LEFT
      "mouse 11 21 3",   // MOUSE_LEFT_UP
      "mouse 12 22 45",  // MOUSE_RIGHT_UP | MOUSE_MIDDLE
      "mouse 13 23 48",  // MOUSE_WHEEL_UP | MOUSE_MIDDLE
      "mouse 14 24 0",   // a wheel release has no kind
      "mouse 15 25 0",   // nor has another button
      "mouse 16 26 56",  // MOUSE_MIDDLE_DN | MOUSE_LEFT | MOUSE_MIDDLE
      "mouse 17 27 24",  // MOUSE_RIGHT_DN | MOUSE_RIGHT
      "mouse 18 28 29",  // MOUSE_WHEEL_DN | MOUSE_RIGHT
      "mouse 19 29 27",  // MOUSE_MIDDLE_UP | MOUSE_RIGHT
      "mouse 20 30 0",   // a wheel release has no kind
      "mouse 5 6 11",    // MOUSE_MOVE | MOUSE_LEFT
      "mouse 1 2 a",     // MOUSE_ENTER
      "mouse 1 2 b",     // MOUSE_LEAVE
      "focus 1",         //
      "focus 0",         //
      "resize 640 480",  //
  };
  EXPECT_EQ(events, want);
  EXPECT_GE(frames, 1);
}

void TwoWindowScript(int frame) {
  if (frame == 3) {
    SendCloseRequest(TestDisplay(), windows[1]);  // the hidden one, closed by its callback
    XFlush(TestDisplay());
  } else if (frame == 6) {
    SendCloseRequest(TestDisplay(), windows[0]);
    XFlush(TestDisplay());
  }
}

TEST(Loop, OnlyVisibleWindowsRenderAndTheLastCloseEndsTheLoop) {
  Reset();
  script = TwoWindowScript;
  ASSERT_NE(OpenLogged(false, true), nullptr);
  ASSERT_NE(OpenLogged(true, false), nullptr);
  zetLoop();
  EXPECT_EQ(events, (std::vector<std::string>{"resize 800 600", "resize 800 600", "close 1"}));
  EXPECT_GE(frames, 6);

  // The display was closed with the last window; a new window opens a new connection.
  Reset();
  script = TwoWindowScript;
  ZET_WND* a = OpenLogged(false, true);
  ASSERT_NE(a, nullptr);
  ZET_WND* b = OpenLogged(true, true);
  ASSERT_NE(b, nullptr);
  zetLoop();
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.back(), "close 1");
  EXPECT_NE(std::find(events.begin(), events.end(), "render 1"), events.end());
}

}  // namespace
