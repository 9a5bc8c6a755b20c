// Platform windows and the event loop: one X display connection for the process, a list of
// windows each with its own OpenGL 4.5 context, and the loop that turns X events into the
// windows' callbacks and renders and swaps every visible window.
#include <X11/XKBlib.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "desktop/desktop_local.h"
#include "desktop/list_local.h"

// Opens OpenGL windows on one shared X connection and runs them until the last is gone. zetOpen
// connects when no connection exists, builds window, context and input method, and appends the
// record to the list. zetLoop matches queued events to records, makes the window's context current
// and has Dispatch call its callbacks, then renders and swaps. Key presses also pass through
// DeliverText to become characters. The connection and the list are plain globals without a lock;
// zetLoop closes the connection once the list is empty.
Display* dpy = nullptr;
ZET_WND* wnd_head = nullptr;
ZET_WND* wnd_tail = nullptr;

typedef GLXContext (*CreateContextAttribsFn)(Display*, GLXFBConfig, GLXContext, Bool, const int*);
typedef void (*SwapIntervalFn)(Display*, GLXDrawable, int);

// Context creation and binding report failures as X errors, which would end the process
// through Xlib's default handler before the failure could be answered; they are caught here.
static bool x_error_seen;
static int CatchXError(Display*, XErrorEvent*) {
  x_error_seen = true;
  return 0;
}

// Accepts 4.5 to 4.9 and majors 5 to 9: 4.6.0 passes, 4.4 and 3.3 do not. The tests run left to
// right, so a null or short string is rejected before a later character is read.
bool GLVersionOK(const char* s) {
  if (!s || s[0] < '4' || s[0] > '9' || s[1] != '.') return false;
  return s[0] != '4' || (s[2] >= '5' && s[2] <= '9');
}

// X numbers the middle button 2 and the right button 3, which is why the masks look swapped.
MouseInfo MouseBits(unsigned int state) {
  MouseInfo bits = 0;
  if (state & Button1Mask) bits |= MOUSE_LEFT;
  if (state & Button3Mask) bits |= MOUSE_RIGHT;
  if (state & Button2Mask) bits |= MOUSE_MIDDLE;
  return bits;
}

// Calls ch once per code point until n bytes are used or a zero byte is met. The lead byte gives
// the length and the top bits, and each following byte adds six: E2 82 AC starts with 2, becomes 2
// * 64 + 2 = 130, then 130 * 64 + 44 = 8364, the euro sign.
void DecodeUTF8(const char* buf, int n, void (*ch)(ZET_WND*, wchar_t), ZET_WND* wnd) {
  const unsigned char* b = reinterpret_cast<const unsigned char*>(buf);
  int i = 0;
  while (i < n && b[i]) {
    unsigned lead = b[i];
    int len;
    unsigned v;
    if (lead < 0x80) {
      len = 1, v = lead;
    } else if ((lead & 0xF8) == 0xF0) {
      len = 4, v = lead & 0x07;
    } else if ((lead & 0xF0) == 0xE0) {
      len = 3, v = lead & 0x0F;
    } else if ((lead & 0xE0) == 0xC0) {
      len = 2, v = lead & 0x1F;
    } else {
      len = 1, v = 0;  // begins no sequence: reported as 0, decoding goes on after it
    }
    if (i + len > n) {
      ch(wnd, 0);  // a sequence cut by the end of the text
      return;
    }
    for (int k = 1; k < len; k++) v = v << 6 | (b[i + k] & 0x3F);
    ch(wnd, static_cast<wchar_t>(v));
    i += len;
  }
}

// What a zetOpen has made so far: each step adds to it, and a failure after the display was
// open undoes it all in one place.
struct OpenSteps {
  bool opened_display;    // this call opened the display, and closes it on failure
  GLXContext saved_ctx;   // the caller's context and drawable, none when no display was open
  GLXDrawable saved_drw;  //
  int rect[4];            // stored outer rectangle x, y, w, h
  XVisualInfo* vi;        // the window's visual, until the context is made
  Window win;             // the X window, 0 until created
  GLXContext ctx;         // its context, null until created
  XIM im;                 // input method and context, null when the window has none
  XIC ic;                 //
};

// Destroys what the steps made, and closes the display this call opened or makes the
// caller's context current again.
static void UndoOpen(OpenSteps* s) {
  if (s->ic) XDestroyIC(s->ic);
  if (s->im) XCloseIM(s->im);
  if (s->ctx) {
    if (glXGetCurrentContext() == s->ctx) glXMakeCurrent(dpy, None, nullptr);
    glXDestroyContext(dpy, s->ctx);
  }
  if (s->win) XDestroyWindow(dpy, s->win);
  if (s->vi) XFree(s->vi);
  if (s->opened_display) {
    XCloseDisplay(dpy);
    dpy = nullptr;
  } else {
    XSync(dpy, False);
    glXMakeCurrent(dpy, s->saved_drw, s->saved_ctx);  // none when none was current
  }
}

// The hidden 800 x 600 window with its visual, protocols, name and class; the stored
// rectangle is the one asked for, or 0, 0, 800, 600.
static bool CreateXWindow(OpenSteps* s, const GraphicsDesc* desc) {
  Atom wm_delete = XInternAtom(dpy, "WM_DELETE_WINDOW", False);
  Window root = RootWindow(dpy, DefaultScreen(dpy));
  if (!root) return false;
  int visual_attrs[] = {GLX_RGBA, GLX_DEPTH_SIZE, 24, GLX_DOUBLEBUFFER, None};
  s->vi = glXChooseVisual(dpy, 0, visual_attrs);
  if (!s->vi) return false;

  Colormap cmap = XCreateColormap(dpy, root, s->vi->visual, AllocNone);
  int x = 0, y = 0;
  if (desc->wnd_xywh) {
    memcpy(s->rect, desc->wnd_xywh, sizeof s->rect);
    x = s->rect[0] + s->rect[2] / 2 - 400;
    y = s->rect[1] + s->rect[3] / 2 - 300;
  } else {
    const int whole[4] = {0, 0, 800, 600};
    memcpy(s->rect, whole, sizeof s->rect);
  }
  XSetWindowAttributes swa;
  memset(&swa, 0, sizeof swa);
  swa.colormap = cmap;
  swa.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                   EnterWindowMask | LeaveWindowMask | PointerMotionMask | ExposureMask |
                   VisibilityChangeMask | StructureNotifyMask | FocusChangeMask |
                   PropertyChangeMask;  // 0x63807f
  s->win = XCreateWindow(dpy, root, x, y, 800, 600, 0, s->vi->depth, InputOutput, s->vi->visual,
                         CWColormap | CWEventMask, &swa);
  XFreeColormap(dpy, cmap);
  if (!s->win) return false;

  XSetWMProtocols(dpy, s->win, &wm_delete, 1);
  XStoreName(dpy, s->win, "quarn");
  XClassHint hint;
  hint.res_name = const_cast<char*>("quarn");
  hint.res_class = const_cast<char*>("ZET");
  XSetClassHint(dpy, s->win, &hint);
  return true;
}

// The OpenGL 4.5 context for the window's visual, current on the window; each failure prints
// its line.
static bool CreateGLContext(OpenSteps* s, CreateContextAttribsFn create_context,
                            const GraphicsDesc* desc, ZET_WND* share) {
  int fb_count = 0;
  GLXFBConfig* fb = glXChooseFBConfig(dpy, DefaultScreen(dpy), nullptr, &fb_count);
  if (!fb || fb_count <= 0) {
    if (fb) XFree(fb);
    printf("CANNOT CHOOSE FBCONFIG\n");
    return false;
  }
  // The context must be made for the window's own visual: the first configuration of an
  // unconstrained list is often another format (deeper colour, single-buffered, no visual),
  // which drivers refuse to bind to the window or convert with dithered colours.
  GLXFBConfig config = fb[0];
  for (int i = 0; i < fb_count; i++) {
    int visual_id = 0;
    if (glXGetFBConfigAttrib(dpy, fb[i], GLX_VISUAL_ID, &visual_id) == Success &&
        static_cast<VisualID>(visual_id) == s->vi->visualid) {
      config = fb[i];
      break;
    }
  }

  int ctx_attrs[] = {GLX_CONTEXT_FLAGS_ARB,
                     desc->flags & 1,
                     GLX_CONTEXT_MAJOR_VERSION_ARB,
                     4,
                     GLX_CONTEXT_MINOR_VERSION_ARB,
                     5,
                     None};
  XSync(dpy, False);
  x_error_seen = false;
  int (*old_handler)(Display*, XErrorEvent*) = XSetErrorHandler(CatchXError);
  s->ctx = create_context(dpy, config, share ? share->ctx : nullptr, True, ctx_attrs);
  XSync(dpy, False);
  XSetErrorHandler(old_handler);
  XFree(fb);
  XFree(s->vi);
  s->vi = nullptr;
  if (!s->ctx || x_error_seen) {
    printf("CANNOT CREATE GL CONTEXT\n");
    return false;
  }

  x_error_seen = false;
  old_handler = XSetErrorHandler(CatchXError);
  bool current = glXMakeCurrent(dpy, s->win, s->ctx);
  XSync(dpy, False);
  XSetErrorHandler(old_handler);
  if (!current || x_error_seen) {
    printf("CANNOT MAKE GL CONTEXT CURRENT\n");
    return false;
  }

  const char* version = GetGLVersionString();
  if (!GLVersionOK(version)) {
    printf("GL_VERSION (4.5.x) requirement is not met by %s\n", version ? version : "(null)");
    return false;
  }
  return true;
}

// The input method and context, when they can be had; without them the window's text comes
// from XLookupString.
static void OpenInputContext(OpenSteps* s) {
  s->im = XOpenIM(dpy, nullptr, nullptr, nullptr);
  if (!s->im) return;
  XIMStyles* styles = nullptr;
  if (XGetIMValues(s->im, XNQueryInputStyle, &styles, nullptr) == nullptr) {
    if (styles) XFree(styles);
    s->ic = XCreateIC(s->im, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow,
                      s->win, nullptr);
    if (s->ic) {
      XSetICFocus(s->ic);
      return;
    }
  }
  XCloseIM(s->im);
  s->im = nullptr;
}

ZET_WND* zetOpen(const PlatformInterface* iface, const GraphicsDesc* desc, ZET_WND* share) {
  if (!iface || !desc) return nullptr;

  OpenSteps s = {};
  bool had_display = dpy != nullptr;
  if (had_display) {
    s.saved_ctx = glXGetCurrentContext();
    s.saved_drw = glXGetCurrentDrawable();
  }

  CreateContextAttribsFn create_context = reinterpret_cast<CreateContextAttribsFn>(
      glXGetProcAddress(reinterpret_cast<const GLubyte*>("glXCreateContextAttribsARB")));
  if (!create_context) return nullptr;

  bool want_im = XSupportsLocale() && XSetLocaleModifiers("@im=none") != nullptr;

  if (!dpy) {
    dpy = XOpenDisplay(nullptr);
    if (!dpy) return nullptr;
  }
  s.opened_display = !had_display;
  XkbSetDetectableAutoRepeat(dpy, True, nullptr);

  ZET_WND* wnd = nullptr;
  if (CreateXWindow(&s, desc) && CreateGLContext(&s, create_context, desc, share)) {
    if (want_im) OpenInputContext(&s);
    wnd = static_cast<ZET_WND*>(calloc(1, sizeof(ZET_WND)));
  }
  if (!wnd) {
    UndoOpen(&s);
    return nullptr;
  }
  wnd->im = s.im;
  wnd->ic = s.ic;
  wnd->win = s.win;
  wnd->ctx = s.ctx;
  wnd->cookie = nullptr;
  wnd->visible = false;
  wnd->mode = desc->wnd_mode ? desc->wnd_mode : WND_WINDOWED;
  memcpy(wnd->rect, s.rect, sizeof s.rect);
  wnd->rect_pending = true;
  wnd->iface = *iface;
  wnd->pressed_key = 0;
  ListAppend(wnd, wnd_head, wnd_tail);

  if (wnd->iface.init) wnd->iface.init(wnd);

  XSync(dpy, False);
  XWindowAttributes wa;
  if (XGetWindowAttributes(dpy, s.win, &wa)) {
    wnd->width = wa.width;
    wnd->height = wa.height;
  }
  if (wnd->iface.resize) wnd->iface.resize(wnd, wnd->width, wnd->height);

  if (had_display) glXMakeCurrent(dpy, s.saved_drw, s.saved_ctx);  // none when none was current
  return wnd;
}

// Destroys a window's input context and method, its context and its X window, and unlinks
// and frees its record; no context is current afterwards.
static void DestroyWindow(ZET_WND* wnd) {
  if (wnd->ic) XDestroyIC(wnd->ic);
  if (wnd->im) XCloseIM(wnd->im);
  // GLX puts off destroying a context that is still current, so it is unbound first.
  glXMakeCurrent(dpy, None, nullptr);
  glXDestroyContext(dpy, wnd->ctx);
  XDestroyWindow(dpy, wnd->win);
  ListUnlink(wnd, wnd_head, wnd_tail);
  free(wnd);
}

// With an input context the text is UTF-8 and goes through DecodeUTF8; without one XLookupString
// gives Latin-1, where each byte is already one character.
static void DeliverText(ZET_WND* wnd, XKeyEvent* key) {
  if (wnd->ic) {
    char small[20];
    char* buf = small;
    KeySym sym;
    Status status;
    int cap = sizeof small;
    int n = Xutf8LookupString(wnd->ic, key, buf, cap, &sym, &status);
    // On overflow n is the number of bytes needed: a text of 33 bytes does not fit the 20, so 33
    // are allocated.
    if (status == XBufferOverflow && n > 0) {
      // The composed text did not fit: look it up again into a buffer of the size asked for.
      cap = n;
      buf = static_cast<char*>(malloc(cap));
      if (!buf) return;
      n = Xutf8LookupString(wnd->ic, key, buf, cap, &sym, &status);
    }
    if (status == XBufferOverflow || n > cap) n = 0;  // never decode past the buffer
    if (n > 0 && wnd->iface.keyb_char && buf[0]) DecodeUTF8(buf, n, wnd->iface.keyb_char, wnd);
    if (buf != small) free(buf);
  } else {
    char buf[32];
    KeySym sym;
    int n = XLookupString(key, buf, sizeof buf, &sym, nullptr);
    if (wnd->iface.keyb_char)
      for (int i = 0; i < n; i++) wnd->iface.keyb_char(wnd, static_cast<unsigned char>(buf[i]));
  }
}

// Dispatches one event to its window; false when it destroyed the window (the event phase
// of this iteration then ends).
static bool Dispatch(ZET_WND* wnd, XEvent* ev, Atom wm_delete, bool detectable_repeat) {
  const PlatformInterface& cb = wnd->iface;
  switch (ev->type) {
    case KeyPress: {
      unsigned kc = ev->xkey.keycode;
      // kc_to_ki has 128 entries while X keycodes reach 255; higher ones give no key callback, but
      // their text is still delivered.
      if (cb.keyb_key && kc <= 127) {
        KeyInfo k = static_cast<KeyInfo>(kc_to_ki[kc]);
        // While the callback runs, zetGetKeyb answers true for this key without asking the server,
        // so it counts as down even if it has been let go meanwhile.
        wnd->pressed_key = k;
        cb.keyb_key(wnd, k, true);
        wnd->pressed_key = 0;
      }
      DeliverText(wnd, &ev->xkey);
      break;
    }
    case KeyRelease: {
      if (!detectable_repeat && XEventsQueued(dpy, QueuedAlready) > 0) {
        // Without detectable auto-repeat a repeat arrives as a release and a press with the
        // same time stamp; only an event already queued is looked at, so this never blocks.
        XEvent next;
        XPeekEvent(dpy, &next);
        // A release at time 5000 followed by a queued press of the same keycode at 5000 is
        // dropped; the press comes next and reads as one more key down.
        if (next.type == KeyPress && next.xkey.time == ev->xkey.time &&
            next.xkey.keycode == ev->xkey.keycode)
          break;
      }
      unsigned kc = ev->xkey.keycode;
      if (cb.keyb_key && kc <= 127) cb.keyb_key(wnd, static_cast<KeyInfo>(kc_to_ki[kc]), false);
      break;
    }
    case ButtonPress: {
      // X reports the buttons as they were just before the event, so a press adds its own button:
      // left pressed while right is held gives left down, with both held.
      MouseInfo held = MouseBits(ev->xbutton.state);
      MouseInfo info = 0;
      switch (ev->xbutton.button) {
        case 1:
          info = MOUSE_LEFT_DN | held | MOUSE_LEFT;
          break;
        case 2:
          info = MOUSE_MIDDLE_DN | held | MOUSE_MIDDLE;
          break;
        case 3:
          info = MOUSE_RIGHT_DN | held | MOUSE_RIGHT;
          break;
        case 4:
          info = MOUSE_WHEEL_UP | held;
          break;
        case 5:
          info = MOUSE_WHEEL_DN | held;
          break;
      }
      if (cb.mouse) cb.mouse(wnd, ev->xbutton.x, ev->xbutton.y, info);
      break;
    }
    case ButtonRelease: {
      // The state still contains the button being let go, so it is masked out: releasing left with
      // right held reports left up and only right held.
      MouseInfo held = MouseBits(ev->xbutton.state);
      MouseInfo info = 0;
      switch (ev->xbutton.button) {
        case 1:
          info = MOUSE_LEFT_UP | (held & ~MOUSE_LEFT);
          break;
        case 2:
          info = MOUSE_MIDDLE_UP | (held & ~MOUSE_MIDDLE);
          break;
        case 3:
          info = MOUSE_RIGHT_UP | (held & ~MOUSE_RIGHT);
          break;
      }
      if (cb.mouse) cb.mouse(wnd, ev->xbutton.x, ev->xbutton.y, info);
      break;
    }
    case MotionNotify:
      if (cb.mouse)
        cb.mouse(wnd, ev->xmotion.x, ev->xmotion.y, MOUSE_MOVE | MouseBits(ev->xmotion.state));
      break;
    case EnterNotify:
    case LeaveNotify:
      if (cb.mouse)
        cb.mouse(
            wnd, ev->xcrossing.x, ev->xcrossing.y,
            (ev->type == EnterNotify ? MOUSE_ENTER : MOUSE_LEAVE) | MouseBits(ev->xcrossing.state));
      break;
    case FocusIn:
      if (cb.keyb_focus) cb.keyb_focus(wnd, true);
      if (wnd->ic) XSetICFocus(wnd->ic);
      break;
    case FocusOut:
      if (cb.keyb_focus) cb.keyb_focus(wnd, false);
      if (wnd->ic) XUnsetICFocus(wnd->ic);
      break;
    case ConfigureNotify:
      // A mere move also sends this event; comparing sizes keeps resize for real changes.
      if (ev->xconfigure.width != wnd->width || ev->xconfigure.height != wnd->height) {
        wnd->width = ev->xconfigure.width;
        wnd->height = ev->xconfigure.height;
        if (cb.resize) cb.resize(wnd, wnd->width, wnd->height);
      }
      break;
    case ClientMessage:
      // With a close callback the window survives unless the callback destroys it. Since it may
      // have, false is returned either way and wnd is not touched again.
      if (static_cast<Atom>(ev->xclient.data.l[0]) == wm_delete) {
        if (cb.close)
          cb.close(wnd);
        else
          DestroyWindow(wnd);
        return false;
      }
      break;
    default:
      break;
  }
  return true;
}

static bool HasSwapControl() {
  const char* ext = glXQueryExtensionsString(dpy, DefaultScreen(dpy));
  if (!ext) return false;
  const char* name = "GLX_EXT_swap_control";
  size_t len = strlen(name);
  // A hit counts only as a whole word: in GLX_EXT_swap_control_tear the character after the 20
  // matched ones is an underscore, so the search goes on.
  for (const char* p = strstr(ext, name); p; p = strstr(p + 1, name))
    if ((p == ext || p[-1] == ' ') && (p[len] == ' ' || p[len] == 0)) return true;
  return false;
}

static void Swap(ZET_WND* wnd, SwapIntervalFn swap_interval, int interval) {
  if (swap_interval) swap_interval(dpy, wnd->win, interval);
  glXSwapBuffers(dpy, wnd->win);
}

void zetLoop() {
  if (!dpy) return;  // no window was ever opened
  XSync(dpy, False);
  Atom wm_delete = XInternAtom(dpy, "WM_DELETE_WINDOW", False);
  Bool supported = False;
  XkbSetDetectableAutoRepeat(dpy, True, &supported);
  // The pointer alone proves nothing (the library hands out stubs): the server side must
  // offer the extension too, or the call would raise an X error.
  SwapIntervalFn swap_interval = reinterpret_cast<SwapIntervalFn>(
      glXGetProcAddress(reinterpret_cast<const GLubyte*>("glXSwapIntervalEXT")));
  if (swap_interval && !HasSwapControl()) swap_interval = nullptr;

  while (wnd_head) {
    while (XPending(dpy)) {
      XEvent ev;
      XNextEvent(dpy, &ev);
      if (XFilterEvent(&ev, ev.xany.window)) printf("XFilter CONSUMED!\n");
      // This event concerns the whole keyboard, not one window; the refresh updates the key map
      // that Xlib caches for later lookups.
      if (ev.type == MappingNotify) {
        XRefreshKeyboardMapping(&ev.xmapping);
        continue;
      }
      ZET_WND* wnd = wnd_head;
      while (wnd && wnd->win != ev.xany.window) wnd = wnd->next;
      // Events may still be queued for a window already destroyed; they match no record and are
      // dropped.
      if (!wnd) continue;
      glXMakeCurrent(dpy, wnd->win, wnd->ctx);
      if (!Dispatch(wnd, &ev, wm_delete, supported)) break;
    }

    ZET_WND* rendered = nullptr;
    for (ZET_WND* wnd = wnd_head; wnd; wnd = wnd->next) {
      if (!wnd->iface.render || !wnd->visible) continue;
      // A swap is held back until another visible window turns up, so only the last one uses
      // interval 1 and waits for the display. Three windows swap with 0, 0 and 1, which costs one
      // refresh per round instead of three.
      if (rendered) Swap(rendered, swap_interval, 0);
      glXMakeCurrent(dpy, wnd->win, wnd->ctx);
      wnd->iface.render(wnd);
      rendered = wnd;
    }
    if (rendered) Swap(rendered, swap_interval, 1);
  }

  XCloseDisplay(dpy);
  dpy = nullptr;
}

void zetClose(ZET_WND* wnd) {
  XSync(dpy, False);
  // The binding is read before DestroyWindow, which leaves none, and restored afterwards unless it
  // belonged to the closed window. The connection stays open even after the last window: zetLoop
  // closes it.
  GLXContext saved_ctx = glXGetCurrentContext();
  GLXDrawable saved_drw = glXGetCurrentDrawable();
  if (saved_ctx == wnd->ctx) saved_ctx = nullptr;
  if (saved_drw == wnd->win) saved_drw = None;
  DestroyWindow(wnd);
  XSync(dpy, False);
  glXMakeCurrent(dpy, saved_drw, saved_ctx);
}
