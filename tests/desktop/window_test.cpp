// Platform windows under a private Xvfb: creation, context handling, properties, the stored
// rectangle and window modes, and events delivered by zetLoop to the callbacks.
#include <gtest/gtest.h>  // before the X headers, whose None macro it would meet

#include <GL/gl.h>
#include <GL/glx.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "desktop/desktop.h"
#include "tests/desktop/xvfb_env.h"

namespace {

// Value-initialised, so each callback pointer is null: the tests that pass it also show that a
// window opens and closes with no handler set.
const PlatformInterface no_callbacks = {};

// Closes a window when a test ends, also when an assertion ends it early: a window left
// open would keep a later zetLoop running.
struct Closer {
  ZET_WND* w;
  // A test that closes its window itself must set w to null right after, or the same window is
  // closed a second time here. A null result from zetOpen may be stored as it is.
  ~Closer() {
    if (w) zetClose(w);
  }
};

// Fields not named here stay zero. The xywh pointer is stored, not the four numbers, so the
// caller's array has to live until zetOpen has used it.
GraphicsDesc Desc(const int* xywh = nullptr, int mode = WND_WINDOWED) {
  GraphicsDesc d = {};
  d.wnd_xywh = xywh;
  d.wnd_mode = mode;
  return d;
}

// The X window of a ZET_WND: its context is current on it while init runs.
Window last_init_window;
// Runs inside zetOpen. GLX gives back the X id, which is valid on the whole server, so a test can
// use it through TestDisplay. There is one global, so a later window opened with this callback
// replaces the id.
void RememberWindow(ZET_WND*) {
  last_init_window = glXGetCurrentDrawable();
}

std::vector<long> ReadLongs(Window w, const char* prop, Atom* type_out = nullptr) {
  Display* d = TestDisplay();
  // Waits for this connection's requests only. Requests still queued on another connection are not
  // seen until something flushes them there.
  XSync(d, False);
  Atom type;
  int format;
  unsigned long items, remain;
  unsigned char* data = nullptr;
  std::vector<long> out;
  // The length counts 32-bit units, so up to 4 MiB is read. Any type is accepted and the property
  // is kept. An absent property also returns Success, but with type None and no items, which ends
  // as an empty vector.
  if (XGetWindowProperty(d, w, XInternAtom(d, prop, False), 0, 1 << 20, False, AnyPropertyType,
                         &type, &format, &items, &remain, &data) == Success &&
      data) {
    // Xlib hands out format-32 items as C longs, 8 bytes each on 64-bit Linux, so the cast holds
    // only for format-32 properties. The format is not checked, so the caller must know it.
    const long* l = reinterpret_cast<const long*>(data);
    out.assign(l, l + items);
    XFree(data);
  }
  if (type_out) *type_out = type;
  return out;
}

TEST(Window, NullArgumentsGiveNullAndKeepTheContext) {
  GraphicsDesc d = Desc();
  EXPECT_EQ(zetOpen(nullptr, &d, nullptr), nullptr);
  EXPECT_EQ(zetOpen(&no_callbacks, nullptr, nullptr), nullptr);
  EXPECT_EQ(glXGetCurrentContext(), nullptr);
}

// With no window left, zetLoop only closes the display: the next window is a display's first.
void CloseDisplay() {
  zetLoop();
}

TEST(Window, OpensA45CoreContextNamedAndClassedAsGiven) {
  // Only the first window of a display leaves its context current after zetOpen. Without this call
  // a display left open by an earlier test would make the context check and glGetString below
  // fail.
  CloseDisplay();
  PlatformInterface cb = {};
  cb.init = RememberWindow;
  GraphicsDesc d = Desc();
  ZET_WND* w = zetOpen(&cb, &d, nullptr);
  Closer closer_w{w};
  ASSERT_NE(w, nullptr);
  ASSERT_NE(glXGetCurrentContext(), nullptr);
  const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
  ASSERT_NE(version, nullptr);
  // Compares the major digit and the digit after the dot: "4.6" passes because '6' >= '5', "3.3"
  // fails on the first digit.
  EXPECT_TRUE(version[0] > '4' || (version[0] == '4' && version[2] >= '5')) << version;
  GLint profile = 0;
  glGetIntegerv(0x9126 /* GL_CONTEXT_PROFILE_MASK */, &profile);
  EXPECT_EQ(profile & 1, 1) << "core profile";

  Display* td = TestDisplay();
  char* name = nullptr;
  // XFetchName reads the older WM_NAME, which is set at creation. zetGetTitle reads _NET_WM_NAME,
  // which does not exist until a title is set.
  ASSERT_TRUE(XFetchName(td, last_init_window, &name));
  EXPECT_STREQ(name, "quarn");
  XFree(name);
  XClassHint hint;
  ASSERT_TRUE(XGetClassHint(td, last_init_window, &hint));
  EXPECT_STREQ(hint.res_name, "quarn");
  EXPECT_STREQ(hint.res_class, "ZET");
  // XGetClassHint allocates the two strings separately, so each is freed; the struct itself is on
  // the stack.
  XFree(hint.res_name);
  XFree(hint.res_class);
  EXPECT_FALSE(zetGetVisible(w));
}

TEST(Window, FirstContextStaysCurrentWhenASecondWindowOpens) {
  CloseDisplay();
  GraphicsDesc d = Desc();
  ZET_WND* a = zetOpen(&no_callbacks, &d, nullptr);
  Closer closer_a{a};
  ASSERT_NE(a, nullptr);
  GLXContext first = glXGetCurrentContext();
  ASSERT_NE(first, nullptr);
  ZET_WND* b = zetOpen(&no_callbacks, &d, a);
  Closer closer_b{b};
  ASSERT_NE(b, nullptr);
  // Opening b must put back the context that was current before the call, even though b gets a
  // context of its own.
  EXPECT_EQ(glXGetCurrentContext(), first);
  zetClose(b);
  closer_b.w = nullptr;
  EXPECT_EQ(glXGetCurrentContext(), first);
  zetClose(a);
  closer_a.w = nullptr;
  // Closing b left the current context alone because it belonged to a; closing its owner releases
  // it.
  EXPECT_EQ(glXGetCurrentContext(), nullptr);

  // With the display open and no context current, a new window leaves none current.
  ZET_WND* c = zetOpen(&no_callbacks, &d, nullptr);
  Closer closer_c{c};
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(glXGetCurrentContext(), nullptr);
}

TEST(Window, PointerAndFocusQueries) {
  PlatformInterface cb = {};
  cb.init = RememberWindow;
  GraphicsDesc d = Desc();
  ZET_WND* w = zetOpen(&cb, &d, nullptr);
  Closer closer_w{w};
  ASSERT_NE(w, nullptr);
  // X refuses the input focus to a window that is not viewable, so the window is shown before the
  // focus checks below.
  zetSetVisible(w, true);
  // Borderless, so the client area starts exactly at 40, 30. The pointer goes to 140, 80 on the
  // root, which is 100, 50 inside the window.
  const int at[4] = {40, 30, 400, 300};
  ASSERT_TRUE(zetSetRect(w, at, WND_BORDERLESS));
  Display* td = TestDisplay();
  XWarpPointer(td, None, DefaultRootWindow(td), 0, 0, 0, 0, 140, 80);
  // The warp must be finished on the server before zetGetMouse asks for the position.
  XSync(td, False);
  int x = -1, y = -1;
  EXPECT_EQ(zetGetMouse(w, &x, &y), MOUSE_MOVE) << "no button held";
  EXPECT_EQ(x, 100);
  EXPECT_EQ(y, 50);
  EXPECT_EQ(zetGetMouse(w, nullptr, nullptr), MOUSE_MOVE);

  zetSetFocus(w);
  EXPECT_TRUE(zetGetFocus(w));
  // PointerRoot takes the focus away from the window without needing a second window to receive
  // it.
  XSetInputFocus(td, PointerRoot, RevertToNone, CurrentTime);
  XSync(td, False);
  EXPECT_FALSE(zetGetFocus(w));
  zetCharSync(w);  // drops nothing, must not fail
  EXPECT_FALSE(zetIsMaximized(w));
}

TEST(Window, CreatedCentredOnTheWantedRectangleWhichShowingApplies) {
  // The centre is 100 + 1000/2 = 600 and 50 + 700/2 = 400. The 800 x 600 window is created around
  // it, at 600 - 400 = 200 and 400 - 300 = 100. The wanted rectangle itself is applied on showing.
  const int want[4] = {100, 50, 1000, 700};
  GraphicsDesc d = Desc(want, 0);
  ZET_WND* w = zetOpen(&no_callbacks, &d, nullptr);
  Closer closer_w{w};
  ASSERT_NE(w, nullptr);
  int r[4], wh[2];
  EXPECT_EQ(zetGetRect(w, r, wh), WND_WINDOWED) << "mode 0 counts as windowed";
  EXPECT_EQ(std::vector<int>(r, r + 4), (std::vector<int>{200, 100, 800, 600}));
  EXPECT_EQ(wh[0], 800);
  EXPECT_EQ(wh[1], 600);
  zetSetVisible(w, true);
  EXPECT_TRUE(zetGetVisible(w));
  zetGetRect(w, r, nullptr);
  EXPECT_EQ(std::vector<int>(r, r + 4), (std::vector<int>{100, 50, 1000, 700}));
}

TEST(Window, HiddenSetRectIsStoredAndAppliedOnEveryShowing) {
  GraphicsDesc d = Desc();
  ZET_WND* w = zetOpen(&no_callbacks, &d, nullptr);
  Closer closer_w{w};
  ASSERT_NE(w, nullptr);
  const int stored[4] = {30, 40, 300, 200};
  // On a hidden window the call succeeds but only stores the rectangle, so zetGetRect still
  // reports the creation size. WND_KEEP leaves the mode as it was.
  EXPECT_TRUE(zetSetRect(w, stored, WND_KEEP));
  int r[4];
  EXPECT_EQ(zetGetRect(w, r, nullptr), WND_WINDOWED);
  EXPECT_EQ(std::vector<int>(r, r + 4), (std::vector<int>{0, 0, 800, 600})) << "unchanged";
  zetSetVisible(w, true);
  zetGetRect(w, r, nullptr);
  EXPECT_EQ(std::vector<int>(r, r + 4), (std::vector<int>(stored, stored + 4)));
  // On a visible window the rectangle is applied at once and does not replace the stored one, so
  // hiding and showing again brings back 30, 40, 300, 200.
  const int moved[4] = {500, 400, 100, 100};
  EXPECT_TRUE(zetSetRect(w, moved, WND_KEEP));
  zetGetRect(w, r, nullptr);
  EXPECT_EQ(std::vector<int>(r, r + 4), (std::vector<int>(moved, moved + 4)));
  zetSetVisible(w, false);
  zetSetVisible(w, true);
  zetGetRect(w, r, nullptr);
  EXPECT_EQ(std::vector<int>(r, r + 4), (std::vector<int>(stored, stored + 4)));
}

TEST(Window, OuterRectangleCountsFrameExtentsOnlyWhenDecorated) {
  PlatformInterface cb = {};
  cb.init = RememberWindow;
  GraphicsDesc d = Desc();
  ZET_WND* w = zetOpen(&cb, &d, nullptr);
  Closer closer_w{w};
  ASSERT_NE(w, nullptr);
  zetSetVisible(w, true);
  Display* td = TestDisplay();
  // The order is left, right, top, bottom. The test sets the property itself, in place of a window
  // manager. Format 32 needs an array of long, whatever the size of long.
  long ext[4] = {4, 4, 24, 4};
  XChangeProperty(td, last_init_window, XInternAtom(td, "_NET_FRAME_EXTENTS", False), XA_CARDINAL,
                  32, PropModeReplace, reinterpret_cast<unsigned char*>(ext), 4);
  XMoveResizeWindow(td, last_init_window, 104, 124, 800, 600);
  XSync(td, False);
  int r[4];
  zetGetRect(w, r, nullptr);
  // From the client 104, 124, 800, 600: x is 104 - 4, y is 124 - 24, the width 800 + 4 + 4 and the
  // height 600 + 24 + 4.
  EXPECT_EQ(std::vector<int>(r, r + 4), (std::vector<int>{100, 100, 808, 628}));

  // Applying an outer rectangle in windowed mode asks for the client size without the frame
  // (with no window manager on the test server the client lands at the position itself).
  const int outer[4] = {100, 100, 808, 628};
  // The reverse sum: 808 - 8 = 800 and 628 - 28 = 600.
  EXPECT_TRUE(zetSetRect(w, outer, WND_WINDOWED));
  XWindowAttributes wa;
  ASSERT_TRUE(XGetWindowAttributes(td, last_init_window, &wa));
  EXPECT_EQ(wa.x, 100);
  EXPECT_EQ(wa.y, 100);
  EXPECT_EQ(wa.width, 800);
  EXPECT_EQ(wa.height, 600);
  std::vector<long> hints = ReadLongs(last_init_window, "_MOTIF_WM_HINTS");
  // The first value, 2, says that the decorations field counts; the third is that field, 1 for a
  // frame and 0 for none.
  EXPECT_EQ(hints, (std::vector<long>{2, 0, 1, 0, 0}));

  const int client[4] = {104, 124, 800, 600};
  // The frame extents property is still on the window, but borderless mode must ignore it, so the
  // rectangle read back is the client area itself.
  EXPECT_TRUE(zetSetRect(w, client, WND_BORDERLESS));
  zetGetRect(w, r, nullptr);
  EXPECT_EQ(std::vector<int>(r, r + 4), (std::vector<int>(client, client + 4)));
  hints = ReadLongs(last_init_window, "_MOTIF_WM_HINTS");
  EXPECT_EQ(hints, (std::vector<long>{2, 0, 0, 0, 0}));
}

// Collects the client messages that zetSetRect sends to the root window.
std::vector<XClientMessageEvent> RootMessages() {
  Display* td = TestDisplay();
  // The round trip brings events already sent by the server into the local queue. The loop then
  // takes out client messages without blocking and leaves other event types queued.
  XSync(td, False);
  std::vector<XClientMessageEvent> out;
  XEvent ev;
  while (XCheckTypedEvent(td, ClientMessage, &ev)) out.push_back(ev.xclient);
  return out;
}

TEST(Window, FullscreenNeedsAnOverlappedMonitor) {
  PlatformInterface cb = {};
  cb.init = RememberWindow;
  GraphicsDesc d = Desc();
  ZET_WND* w = zetOpen(&cb, &d, nullptr);
  Closer closer_w{w};
  ASSERT_NE(w, nullptr);
  zetSetVisible(w, true);
  Display* td = TestDisplay();
  // Messages for the window manager are sent to the root window, and this mask lets the test's
  // connection receive a copy. The call after it drops messages left from before.
  XSelectInput(td, DefaultRootWindow(td), SubstructureNotifyMask);
  RootMessages();

  // Far outside the 1280 x 720 monitor, so no overlap: the call fails, the mode stays and no
  // message goes out.
  const int away[4] = {5000, 5000, 100, 100};
  EXPECT_FALSE(zetSetRect(w, away, WND_FULLSCREEN));
  EXPECT_EQ(zetGetRect(w, nullptr, nullptr), WND_WINDOWED);
  EXPECT_TRUE(RootMessages().empty());

  const int on[4] = {10, 10, 100, 100};
  ASSERT_TRUE(zetSetRect(w, on, WND_FULLSCREEN));  // the test server has one 1280 x 720 monitor
  EXPECT_EQ(zetGetRect(w, nullptr, nullptr), WND_FULLSCREEN);
  std::vector<XClientMessageEvent> m = RootMessages();
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].message_type, XInternAtom(td, "_NET_WM_FULLSCREEN_MONITORS", False));
  EXPECT_EQ(m[0].window, last_init_window);
  // Four monitor indices, for the top, bottom, left and right edges, are all 0 for the single
  // monitor; the final 1 marks a normal application as the source. This message has to come before
  // the state change.
  EXPECT_EQ(std::vector<long>(m[0].data.l, m[0].data.l + 5), (std::vector<long>{0, 0, 0, 0, 1}));
  EXPECT_EQ(m[1].message_type, XInternAtom(td, "_NET_WM_STATE", False));
  long fs = static_cast<long>(XInternAtom(td, "_NET_WM_STATE_FULLSCREEN", False));
  // The leading 1 adds the state, and the 0 after the atom means no second property. Leaving
  // fullscreen below sends the same message with a leading 0, and no monitors message.
  EXPECT_EQ(std::vector<long>(m[1].data.l, m[1].data.l + 5), (std::vector<long>{1, fs, 0, 1, 0}));

  EXPECT_TRUE(zetSetRect(w, nullptr, WND_WINDOWED));
  m = RootMessages();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(std::vector<long>(m[0].data.l, m[0].data.l + 5), (std::vector<long>{0, fs, 0, 1, 0}));
  XSelectInput(td, DefaultRootWindow(td), 0);
}

TEST(Window, TitleIsSetAndReadBackCut) {
  GraphicsDesc d = Desc();
  ZET_WND* w = zetOpen(&no_callbacks, &d, nullptr);
  Closer closer_w{w};
  ASSERT_NE(w, nullptr);
  char buf[64] = "untouched";
  EXPECT_EQ(zetGetTitle(w, buf, sizeof buf), 0) << "no _NET_WM_NAME yet";
  EXPECT_STREQ(buf, "untouched");
  zetSetTitle(w, "QUARN \xc3\xa9t\xc3\xa9");
  // The result counts bytes, not characters: "QUARN " is 6, each accented letter 2 and the t 1, so
  // 11.
  EXPECT_EQ(zetGetTitle(w, buf, sizeof buf), 11);
  EXPECT_STREQ(buf, "QUARN \xc3\xa9t\xc3\xa9");
  zetSetTitle(w, "abcdef");
  // Four bytes hold three of the title and the terminator. With size 1 only the terminator fits,
  // so the buffer becomes empty, unlike the missing property above, which leaves it untouched.
  char small[4];
  EXPECT_EQ(zetGetTitle(w, small, sizeof small), 3);
  EXPECT_STREQ(small, "abc");
  EXPECT_EQ(zetGetTitle(w, small, 1), 0);
  EXPECT_STREQ(small, "");
}

// A title property of another type or format cannot be read as UTF8_STRING: the result is 0
// and the buffer keeps what it held.
TEST(Window, TitleOfAnotherTypeLeavesTheBufferAlone) {
  PlatformInterface cb = {};
  cb.init = RememberWindow;
  GraphicsDesc d = Desc();
  ZET_WND* w = zetOpen(&cb, &d, nullptr);
  Closer closer_w{w};
  ASSERT_NE(w, nullptr);
  Display* td = TestDisplay();
  const Atom utf8 = XInternAtom(td, "UTF8_STRING", False);
  // Xlib takes format-32 data as longs, and the item count is 2, not a number of bytes.
  const long words[2] = {'a', 'b'};
  struct Case {
    const char* what;
    Atom type;
    int format;
    const void* data;
    int items;
  } cases[] = {
      {"STRING", XA_STRING, 8, "latin", 5},
      {"empty STRING", XA_STRING, 8, "", 0},
      {"UTF8_STRING of 32-bit items", utf8, 32, words, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a readable title, so a result of 0 comes from the replaced property
    // and not from the case before.
    zetSetTitle(w, "QUARN");
    XChangeProperty(td, last_init_window, XInternAtom(td, "_NET_WM_NAME", False), c.type, c.format,
                    PropModeReplace, static_cast<const unsigned char*>(c.data), c.items);
    XSync(td, False);
    char buf[16] = "untouched";
    EXPECT_EQ(zetGetTitle(w, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "untouched");
  }
}

TEST(Window, IconPropertyHoldsSizeAndPixels) {
  PlatformInterface cb = {};
  cb.init = RememberWindow;
  GraphicsDesc d = Desc();
  ZET_WND* w = zetOpen(&cb, &d, nullptr);
  Closer closer_w{w};
  ASSERT_NE(w, nullptr);
  // Opaque red, then blue with alpha 127. The property stores one ARGB value per pixel after the
  // width and height, giving 0xFFFF0000 and 0x7F0000FF and 2 + 2 * 1 = 4 items.
  const uint8_t rgba[8] = {255, 0, 0, 255, 0, 0, 255, 127};
  EXPECT_TRUE(zetSetIconData(w, ZET_RGBA8, 2, 1, rgba, 0, nullptr));
  zetGetVisible(w);  // setting the icon does not flush; this call syncs
  Atom type;
  std::vector<long> icon = ReadLongs(last_init_window, "_NET_WM_ICON", &type);
  EXPECT_EQ(type, XA_CARDINAL);
  ASSERT_EQ(icon.size(), 4u);
  EXPECT_EQ(icon[0], 2);
  EXPECT_EQ(icon[1], 1);
  // With 64-bit longs an item whose top bit is set may come back sign-extended; the mask keeps the
  // 32 bits that were stored.
  EXPECT_EQ(icon[2] & 0xFFFFFFFF, 0xFFFF0000);
  EXPECT_EQ(icon[3] & 0xFFFFFFFF, 0x7F0000FF);

  EXPECT_FALSE(zetSetIcon(w, "/nonexistent/app.png"));
  EXPECT_EQ(ReadLongs(last_init_window, "_NET_WM_ICON").size(), 4u) << "left as it was";
  std::string demo = DataDir() + "/icons/app.png";
  ASSERT_TRUE(zetSetIcon(w, demo.c_str())) << demo;
  zetGetVisible(w);
  icon = ReadLongs(last_init_window, "_NET_WM_ICON");
  ASSERT_GE(icon.size(), 2u);
  EXPECT_EQ(icon.size(), static_cast<size_t>(2 + icon[0] * icon[1]));
}

TEST(Window, KeyQueriesOutsideTheKeyboard) {
  GraphicsDesc d = Desc();
  ZET_WND* w = zetOpen(&no_callbacks, &d, nullptr);
  Closer closer_w{w};
  ASSERT_NE(w, nullptr);
  EXPECT_FALSE(zetGetKeyb(w, ZET_NONE));
  // ZET_KEY_COUNT is one past the last key, so it must be refused before a table is indexed.
  // ZET_F13 is a valid key but has no key code.
  EXPECT_FALSE(zetGetKeyb(w, ZET_KEY_COUNT));
  EXPECT_FALSE(zetGetKeyb(w, ZET_F13));
  EXPECT_FALSE(zetGetKeyb(w, ZET_A)) << "no key is held on the test server";
}

TEST(Window, KeyTablesAreInverse) {
  int with_code = 0;
  for (int k = 0; k < ZET_KEY_COUNT; k++) {
    SCOPED_TRACE(caps[k]);
    // Zero means no counterpart in both tables. Key codes index kc_to_ki, so they must stay below
    // 128.
    if (ki_to_kc[k]) {
      with_code++;
      EXPECT_LT(ki_to_kc[k], 128);
      EXPECT_EQ(kc_to_ki[ki_to_kc[k]], k);
    }
  }
  // Five named keys and the twelve from F13 to F24 make 17, which leaves 100 keys with a code.
  EXPECT_EQ(with_code, 117 - 17) << "NONE, PRINT, LWIN, RWIN, APPS, F13..F24 have none";
  // The other direction is needed too: two codes leading to one key would pass the first loop, but
  // that key can name only one of them.
  for (int kc = 0; kc < 128; kc++) {
    if (kc_to_ki[kc]) {
      EXPECT_EQ(ki_to_kc[kc_to_ki[kc]], kc);
    }
  }
  EXPECT_STREQ(caps[ZET_OEM_QUOTATION], "ZET_OEM_QUOTATION");
}

// The driver reads a version override when a process first connects, so these run in fresh
// processes. A driver below 4.5 refuses the context with an X error, which must not end the
// program; the failure is reported and a later zetOpen works again.
TEST(WindowDeathTest, DriverVersionDecidesWhetherAWindowOpens) {
  // In this style the child runs the test binary again from its start instead of continuing a fork
  // of this process, which may already have loaded the driver.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* version;
    const char* expect;
  } cases[] = {
      {"4.3", "CANNOT CREATE GL CONTEXT\nresult null"},
      {"3.3", "CANNOT CREATE GL CONTEXT\nresult null"},
      {"4.6", "result window"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    // The pattern is matched against the child's standard error, so standard output is redirected
    // there. The failure message must come directly before the result line, and exit code 0 shows
    // that the process outlived the refused context.
    EXPECT_EXIT(
        {
          setenv("MESA_GL_VERSION_OVERRIDE", c.version, 1);
          dup2(2, 1);  // the messages go to standard output
          GraphicsDesc d = Desc();
          ZET_WND* w = zetOpen(&no_callbacks, &d, nullptr);
          printf("result %s\n", w ? "window" : "null");
          fflush(stdout);
          exit(0);
        },
        testing::ExitedWithCode(0), c.expect);
  }
}

}  // namespace
