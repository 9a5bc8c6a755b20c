// Window services of the platform layer: clock, key query, title, rectangle and window
// modes (decorated, borderless, fullscreen across monitors), visibility, pointer, cookie,
// focus, PNG images into callbacks, the window icon, and directory listing.
#include <X11/Xatom.h>
#include <X11/extensions/Xinerama.h>
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <climits>

#include "desktop/desktop_local.h"

// Answers calls on one window through the shared display connection dpy and the fields of ZET_WND.
// Several readers call XSync first, so requests still queued reach the server before its state is
// read. Requests the window manager must carry out go as client messages to the root window. A
// rectangle set while the window is hidden is stored in it, and zetSetVisible applies it through
// zetSetRect on showing. An icon file passes from zetLoadImage to _zetSetIconData, which publishes
// its pixels as a window property.
static struct timespec ts;
static Atom netWmIcon = None;

uint64_t zetGetTime() {
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Microseconds: 2 s and 500000 ns give 2000500. Widening before the multiplication keeps the
  // product in 64 bits.
  return static_cast<uint64_t>(ts.tv_sec) * 1000000 + static_cast<uint64_t>(ts.tv_nsec) / 1000;
}

bool zetGetKeyb(ZET_WND* wnd, KeyInfo key) {
  // Bounds the index into ki_to_kc; key 0 and anything above 116 count as not pressed.
  if (key < 1 || key > 116) return false;
  // The key held in pressed_key counts as down without asking the server.
  if (key == wnd->pressed_key) return true;
  int kc = ki_to_kc[key];
  if (!kc) return false;
  XSync(dpy, False);
  char keys[32];
  XQueryKeymap(dpy, keys);
  // The keymap holds one bit for each of 256 keycodes, lowest bit first: keycode 38 is bit 6 of
  // byte 4.
  return (keys[kc >> 3] >> (kc & 7)) & 1;
}

void zetSetTitle(ZET_WND* wnd, const char* utf8) {
  Atom utf8_string = XInternAtom(dpy, "UTF8_STRING", False);
  int len = static_cast<int>(strlen(utf8));
  const unsigned char* data = reinterpret_cast<const unsigned char*>(utf8);
  XChangeProperty(dpy, wnd->win, XInternAtom(dpy, "_NET_WM_NAME", False), utf8_string, 8,
                  PropModeReplace, data, len);
  XChangeProperty(dpy, wnd->win, XInternAtom(dpy, "_NET_WM_ICON_NAME", False), utf8_string, 8,
                  PropModeReplace, data, len);
  XSync(dpy, False);
}

int zetGetTitle(ZET_WND* wnd, char* buf, int size) {
  XSync(dpy, False);
  Atom type;
  int format;
  unsigned long items, remain;
  unsigned char* data = nullptr;
  const Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
  // The length limit counts 32-bit units, so up to 256 KiB of title is fetched.
  if (XGetWindowProperty(dpy, wnd->win, XInternAtom(dpy, "_NET_WM_NAME", False), 0, 65536, False,
                         utf8, &type, &format, &items, &remain, &data) != Success)
    return 0;
  if (!data) return 0;
  // A property of another type comes back with no items (or, in another format, as longs):
  // it cannot be read as the title, and the buffer keeps what it held.
  if (type != utf8 || format != 8) {
    XFree(data);
    return 0;
  }
  // Xlib terminates every property it returns, so the scan stops within the data.
  int n = 0;
  while (n < size - 1 && static_cast<unsigned long>(n) < items && data[n]) n++;
  // n stops at size - 1 to leave room for the terminator, so size must be at least 1. The cut
  // counts bytes, not characters: a 10-byte title in a buffer of 8 gives 7 bytes.
  memcpy(buf, data, n);
  buf[n] = 0;
  XFree(data);
  return n;
}

bool zetGetVisible(ZET_WND* wnd) {
  XSync(dpy, False);
  return wnd->visible;
}

bool zetIsMaximized(ZET_WND*) {
  return false;
}

// Stores the frame widths as left, right, top, bottom; all stay 0 when the window manager has not
// published them.
void ReadFrameExtents(ZET_WND* wnd, long lrtb[4]) {
  lrtb[0] = lrtb[1] = lrtb[2] = lrtb[3] = 0;
  Atom type;
  int format;
  unsigned long items, remain;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(dpy, wnd->win, XInternAtom(dpy, "_NET_FRAME_EXTENTS", False), 0, 4, False,
                         AnyPropertyType, &type, &format, &items, &remain, &data) != Success)
    return;
  // Xlib returns format 32 items as longs, whatever the width of long, so the copy is sized in
  // longs.
  if (data && format == 32 && items == 4 && remain == 0) memcpy(lrtb, data, 4 * sizeof(long));
  if (data) XFree(data);
}

// xywh receives the outer rectangle, frame included, in root coordinates; wh receives the client
// size alone. Either may be null, and with both null only the mode is returned.
WndMode zetGetRect(ZET_WND* wnd, int* xywh, int* wh) {
  XSync(dpy, False);
  if (!xywh && !wh) return static_cast<WndMode>(wnd->mode);
  long ext[4] = {0, 0, 0, 0};  // left, right, top, bottom
  if (wnd->mode == WND_WINDOWED && xywh) ReadFrameExtents(wnd, ext);
  Window root;
  int gx, gy;
  unsigned int w = 0, h = 0, border, depth;
  XGetGeometry(dpy, wnd->win, &root, &gx, &gy, &w, &h, &border, &depth);
  if (wh) {
    wh[0] = static_cast<int>(w);
    wh[1] = static_cast<int>(h);
  }
  if (!xywh) return static_cast<WndMode>(wnd->mode);
  int rx = 0, ry = 0;
  Window child;
  // The position from XGetGeometry is relative to the parent, which may be the window manager's
  // frame, so the client origin is translated to the root instead.
  XTranslateCoordinates(dpy, wnd->win, DefaultRootWindow(dpy), 0, 0, &rx, &ry, &child);
  // A client area of 800 x 600 at (105, 130) with extents 5, 5, 30, 5 gives 100, 100, 810, 635.
  xywh[0] = rx - static_cast<int>(ext[0]);
  xywh[1] = ry - static_cast<int>(ext[2]);
  xywh[2] = static_cast<int>(w + ext[0] + ext[1]);
  xywh[3] = static_cast<int>(h + ext[2] + ext[3]);
  return static_cast<WndMode>(wnd->mode);
}

static void SendRootMessage(ZET_WND* wnd, const char* type, const long data[5]) {
  XEvent ev;
  memset(&ev, 0, sizeof ev);
  ev.xclient.type = ClientMessage;
  ev.xclient.window = wnd->win;
  ev.xclient.message_type = XInternAtom(dpy, type, False);
  ev.xclient.format = 32;
  for (int i = 0; i < 5; i++) ev.xclient.data.l[i] = data[i];
  // With these two masks the event reaches the window manager, which is the client that selects
  // redirection on the root.
  XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureNotifyMask | SubstructureRedirectMask,
             &ev);
}

// action is 1 to add the fullscreen state and 0 to remove it; the later 1 marks the request as
// coming from a normal application.
static void SendFullscreenState(ZET_WND* wnd, long action) {
  long data[5] = {action, static_cast<long>(XInternAtom(dpy, "_NET_WM_STATE_FULLSCREEN", False)), 0,
                  1, 0};
  SendRootMessage(wnd, "_NET_WM_STATE", data);
}

bool zetSetRect(ZET_WND* wnd, const int* xywh, WndMode mode) {
  if (mode == WND_KEEP) mode = static_cast<WndMode>(wnd->mode);

  // A hidden window only records the request. Without xywh the current rectangle is stored, so the
  // later call has one to apply; the mode is set first because zetGetRect uses it to decide
  // whether a frame counts.
  if (!wnd->visible) {
    wnd->mode = mode;
    wnd->rect_pending = true;
    if (xywh)
      memcpy(wnd->rect, xywh, sizeof wnd->rect);
    else
      zetGetRect(wnd, wnd->rect, nullptr);
    return true;
  }

  if (mode == WND_FULLSCREEN) {
    int r[4];
    if (xywh)
      memcpy(r, xywh, sizeof r);
    else
      zetGetRect(wnd, r, nullptr);
    int count = 0;
    XineramaScreenInfo* screens = XineramaQueryScreens(dpy, &count);
    if (!screens || count <= 0) {
      if (screens) XFree(screens);
      return false;
    }
    int top = -1, bottom = -1, left = -1, right = -1;
    for (int i = 0; i < count; i++) {
      const XineramaScreenInfo& s = screens[i];
      int sx = s.x_org, sy = s.y_org, sw = s.width, sh = s.height;
      // Two spans overlap when the larger start lies below the smaller end, so touching edges do
      // not count. With monitors at x 0 to 1920 and 1920 to 3840, a rectangle from 1800 to 2100
      // overlaps both, one starting at 1920 only the second.
      bool overlaps = (r[0] > sx ? r[0] : sx) < (r[0] + r[2] < sx + sw ? r[0] + r[2] : sx + sw) &&
                      (r[1] > sy ? r[1] : sy) < (r[1] + r[3] < sy + sh ? r[1] + r[3] : sy + sh);
      if (!overlaps) continue;
      // Each index names the overlapped monitor that reaches furthest on that side; on a tie the
      // earlier one stays.
      if (top < 0 || sy < screens[top].y_org) top = i;
      if (bottom < 0 || sy + sh > screens[bottom].y_org + screens[bottom].height) bottom = i;
      if (left < 0 || sx < screens[left].x_org) left = i;
      if (right < 0 || sx + sw > screens[right].x_org + screens[right].width) right = i;
    }
    // The rectangle touches no monitor: the call fails before the mode changes or any message is
    // sent.
    if (top < 0) {
      XFree(screens);
      return false;
    }
    // The message wants the monitor indices in the order top, bottom, left, right. It goes out
    // before the fullscreen state, so the span is known when the switch is requested.
    long monitors[5] = {top, bottom, left, right, 1};
    SendRootMessage(wnd, "_NET_WM_FULLSCREEN_MONITORS", monitors);
    XFree(screens);
    wnd->mode = WND_FULLSCREEN;
    SendFullscreenState(wnd, 1);
    XSync(dpy, False);
    return true;
  }

  if (mode == WND_WINDOWED || mode == WND_BORDERLESS) {
    Atom hints = XInternAtom(dpy, "_MOTIF_WM_HINTS", False);
    // The flag 2 says that only the decorations field, the third, is given: 1 asks for the full
    // frame, 0 for none.
    long data[5] = {2, 0, mode == WND_WINDOWED ? 1 : 0, 0, 0};
    XChangeProperty(dpy, wnd->win, hints, hints, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(data), 5);
  }
  wnd->mode = mode;
  SendFullscreenState(wnd, 0);
  if (xywh) {
    long ext[4] = {0, 0, 0, 0};
    // xywh is the outer rectangle, as zetGetRect reports it, while X sizes the client area: 810 x
    // 635 with extents 5, 5, 30, 5 becomes 800 x 600.
    if (mode == WND_WINDOWED) ReadFrameExtents(wnd, ext);
    int w = xywh[2] - static_cast<int>(ext[0] + ext[1]);
    int h = xywh[3] - static_cast<int>(ext[2] + ext[3]);
    // X refuses a zero size; the smallest window is 1 x 1.
    XMoveResizeWindow(dpy, wnd->win, xywh[0], xywh[1], w > 0 ? w : 1, h > 0 ? h : 1);
  }
  XSync(dpy, False);
  return true;
}

void zetSetVisible(ZET_WND* wnd, bool show) {
  // Must be set before zetSetRect is called below, which would otherwise just store the rectangle
  // again.
  wnd->visible = show;
  if (show) {
    // Mapping comes before the stored rectangle, since the state messages zetSetRect sends are
    // meant for mapped windows.
    XMapWindow(dpy, wnd->win);
    if (wnd->rect_pending) zetSetRect(wnd, wnd->rect, static_cast<WndMode>(wnd->mode));
    XSync(dpy, False);
  } else {
    XUnmapWindow(dpy, wnd->win);
    XSync(dpy, False);
  }
}

MouseInfo zetGetMouse(ZET_WND* wnd, int* x, int* y) {
  Window root, child;
  int rx, ry, wx, wy;
  unsigned int mask;
  // Fails when the pointer is on another screen; x and y then keep their values. Otherwise they
  // are relative to the window and may lie outside it.
  if (!XQueryPointer(dpy, wnd->win, &root, &child, &rx, &ry, &wx, &wy, &mask)) return 0;
  if (x) *x = wx;
  if (y) *y = wy;
  return MOUSE_MOVE | MouseBits(mask);
}

void zetSetCookie(ZET_WND* wnd, void* cookie) {
  wnd->cookie = cookie;
}

void* zetGetCookie(ZET_WND* wnd) {
  return wnd->cookie;
}

void zetSetFocus(ZET_WND* wnd) {
  // The window must be viewable, or the server answers with a BadMatch error.
  XSetInputFocus(dpy, wnd->win, RevertToNone, CurrentTime);
}

bool zetGetFocus(ZET_WND* wnd) {
  Window focus;
  int revert;
  XGetInputFocus(dpy, &focus, &revert);
  return focus == wnd->win;
}

void zetCharSync(ZET_WND* wnd) {
  if (!wnd->ic) return;
  // Resetting drops any composition in progress; the text it had so far is returned for the caller
  // to free, and is discarded here.
  char* text = Xutf8ResetIC(wnd->ic);
  if (text) XFree(text);
}

bool zetLoadImage(const char* path, void* cookie, ZET_ImageCallback callback) {
  upng_image* png = upng_new_from_file(path);
  if (!png) return false;
  // A file that cannot be read still yields an object, with the failure recorded inside, so the
  // error is checked before decoding.
  if (upng_get_error(png) != ERR_OK || upng_decode(png) != ERR_OK) {
    upng_free(png);
    return false;
  }
  // The pixels and palette belong to the decoder object and die with it below, so the callback
  // must copy what it keeps.
  if (callback)
    callback(cookie, upng_get_format(png), static_cast<int>(upng_get_width(png)),
             static_cast<int>(upng_get_height(png)), upng_get_buffer(png),
             static_cast<int>(upng_get_pal_size(png)), upng_get_pal_buffer(png));
  upng_free(png);
  return true;
}

void _zetSetIconData(void* cookie, ZET_ImageFormat format, int w, int h, const void* pixels,
                     int pal_size, const void* pal) {
  ZET_WND* wnd = static_cast<ZET_WND*>(cookie);
  if (netWmIcon == None) netWmIcon = XInternAtom(dpy, "_NET_WM_ICON", False);
  // The element count is an int: an icon whose count would not fit is refused.
  if (w <= 0 || h <= 0 || w > (INT_MAX - 2) / h) return;
  // Two elements for width and height, then one per pixel: a 16 x 16 icon takes 258.
  int count = 2 + w * h;
  unsigned long* data = static_cast<unsigned long*>(malloc(sizeof(unsigned long) * count));
  if (!data) return;
  data[0] = static_cast<unsigned long>(w);
  data[1] = static_cast<unsigned long>(h);
  Convert_UL_AARRGGBB(data + 2, format, w, h, pixels, pal_size, pal);
  XChangeProperty(dpy, wnd->win, netWmIcon, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(data), count);
  // XChangeProperty has already copied the data into its request.
  free(data);
}

bool zetSetIconData(ZET_WND* wnd, ZET_ImageFormat format, int w, int h, const void* pixels,
                    int pal_size, const void* pal) {
  _zetSetIconData(wnd, format, w, h, pixels, pal_size, pal);
  return true;
}

bool zetSetIcon(ZET_WND* wnd, const char* path) {
  return zetLoadImage(path, wnd, _zetSetIconData);
}

// Returns how many entries the callback accepted, or -1 when the directory cannot be opened. An
// entry for which the callback returns false ends the walk uncounted.
int zetListDir(const char* path, ZET_DirCallback callback, void* cookie) {
  DIR* dir = opendir(path);
  if (!dir) return -1;
  int count = 0;
  while (struct dirent* e = readdir(dir)) {
    ZET_DirItem kind;
    if (e->d_type == DT_DIR) {
      kind = ITEM_DIR;
    } else if (e->d_type == DT_REG) {
      // Some file systems leave the type unknown; the branch below then asks lstat.
      kind = ITEM_FILE;
    } else if (e->d_type == DT_UNKNOWN) {
      char full[4096];
      snprintf(full, 4095, "%s/%s", path, e->d_name);
      struct stat st;
      // lstat does not follow links, so a symbolic link is skipped here just as one whose type
      // readdir reports.
      if (lstat(full, &st) != 0) continue;
      if (S_ISDIR(st.st_mode))
        kind = ITEM_DIR;
      else if (S_ISREG(st.st_mode))
        kind = ITEM_FILE;
      else
        continue;
    } else {
      continue;
    }
    if (callback && !callback(kind, e->d_name, cookie)) break;
    count++;
  }
  closedir(dir);
  return count;
}

bool zetSetCurDir(const char* path) {
  return chdir(path) == 0;
}

int zetGetCurDir(char* buf, int size) {
  if (!buf || size <= 0 || !getcwd(buf, static_cast<size_t>(size))) return 0;
  int len = static_cast<int>(strlen(buf));
  // The slash is added only if it fits, and the returned length leaves it out: "/home" in 16 bytes
  // becomes "/home/" and returns 5, while in 6 bytes it stays "/home".
  if (len < size - 1) {
    buf[len] = '/';
    buf[len + 1] = 0;
  }
  return len;
}
