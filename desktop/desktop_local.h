// What the platform layer's own files share: the window record, the display connection and
// the window list. Never included from outside desktop/.
#pragma once

#include <GL/glx.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "desktop/desktop.h"

struct ZET_WND {
  ZET_WND* prev;            // window list
  ZET_WND* next;            //
  XIM im;                   // input method, or null
  XIC ic;                   // input context, or null
  Window win;               // the X window
  GLXContext ctx;           // its OpenGL context
  void* cookie;             // the client's pointer, null at creation
  bool visible;             // set only by zetSetVisible
  int mode;                 // current WndMode
  int rect[4];              // stored outer rectangle x, y, w, h, applied on showing
  bool rect_pending;        // showing applies rect and mode
  PlatformInterface iface;  // the client's callbacks
  int pressed_key;          // KeyInfo whose press callback is running, else 0
  int width;                // last client size reported to resize, pixels
  int height;               //
};

extern Display* dpy;
extern ZET_WND* wnd_head;
extern ZET_WND* wnd_tail;

// Reads "_NET_FRAME_EXTENTS" of a window into lrtb (left, right, top, bottom); all four are
// 0 unless exactly four items came back.
void ReadFrameExtents(ZET_WND* wnd, long lrtb[4]);
// Held-button bits of an X state mask.
MouseInfo MouseBits(unsigned int state);
// Whether a driver's GL_VERSION string is 4.5 or later.
bool GLVersionOK(const char* s);
// Decodes the UTF-8 bytes of a key press into code points, calling ch for each (0 for a byte
// that begins no sequence). Never reads past n bytes.
void DecodeUTF8(const char* buf, int n, void (*ch)(ZET_WND*, wchar_t), ZET_WND* wnd);
// GL_VERSION of the current context, through the entry-point loader.
const char* GetGLVersionString();
