// Desktop front end: the X11/GLX platform layer (windows with OpenGL 4.5 contexts, events,
// window services, images, icons, directory listing, threads, mutexes, pseudo-terminals),
// the font atlases of code page 437 glyphs, and the game windows that draw the cell grid
// with OpenGL. The platform layer owns the display connection and its window records; each
// game window owns its physics, its cell grid and its OpenGL objects.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#include "image/image.h"    // ZET_ImageFormat
#include "render/render.h"  // AnsiCell

struct Physics;
struct PhysicsIO;

// ---- Platform layer: shared types ----

// One open window; opaque outside the platform layer.
struct ZET_WND;

// Keys, independent of the window system (117 values).
enum KeyInfo {
  ZET_NONE,
  ZET_BACKSPACE,
  ZET_TAB,
  ZET_ENTER,
  ZET_PAUSE,
  ZET_ESCAPE,
  ZET_SPACE,
  ZET_PAGEUP,
  ZET_PAGEDOWN,
  ZET_END,
  ZET_HOME,
  ZET_LEFT,
  ZET_UP,
  ZET_RIGHT,
  ZET_DOWN,
  ZET_PRINT,
  ZET_INSERT,
  ZET_DELETE,
  ZET_0,
  ZET_1,
  ZET_2,
  ZET_3,
  ZET_4,
  ZET_5,
  ZET_6,
  ZET_7,
  ZET_8,
  ZET_9,
  ZET_A,
  ZET_B,
  ZET_C,
  ZET_D,
  ZET_E,
  ZET_F,
  ZET_G,
  ZET_H,
  ZET_I,
  ZET_J,
  ZET_K,
  ZET_L,
  ZET_M,
  ZET_N,
  ZET_O,
  ZET_P,
  ZET_Q,
  ZET_R,
  ZET_S,
  ZET_T,
  ZET_U,
  ZET_V,
  ZET_W,
  ZET_X,
  ZET_Y,
  ZET_Z,
  ZET_LWIN,
  ZET_RWIN,
  ZET_APPS,
  ZET_NUMPAD_0,
  ZET_NUMPAD_1,
  ZET_NUMPAD_2,
  ZET_NUMPAD_3,
  ZET_NUMPAD_4,
  ZET_NUMPAD_5,
  ZET_NUMPAD_6,
  ZET_NUMPAD_7,
  ZET_NUMPAD_8,
  ZET_NUMPAD_9,
  ZET_NUMPAD_MULTIPLY,
  ZET_NUMPAD_DIVIDE,
  ZET_NUMPAD_ADD,
  ZET_NUMPAD_SUBTRACT,
  ZET_NUMPAD_DECIMAL,
  ZET_NUMPAD_ENTER,
  ZET_F1,
  ZET_F2,
  ZET_F3,
  ZET_F4,
  ZET_F5,
  ZET_F6,
  ZET_F7,
  ZET_F8,
  ZET_F9,
  ZET_F10,
  ZET_F11,
  ZET_F12,
  ZET_F13,
  ZET_F14,
  ZET_F15,
  ZET_F16,
  ZET_F17,
  ZET_F18,
  ZET_F19,
  ZET_F20,
  ZET_F21,
  ZET_F22,
  ZET_F23,
  ZET_F24,
  ZET_CAPSLOCK,
  ZET_NUMLOCK,
  ZET_SCROLLLOCK,
  ZET_LSHIFT,
  ZET_RSHIFT,
  ZET_LCTRL,
  ZET_RCTRL,
  ZET_LALT,
  ZET_RALT,
  ZET_OEM_COLON,  // the semicolon key of a US layout
  ZET_OEM_PLUS,   // the equals key
  ZET_OEM_COMMA,
  ZET_OEM_MINUS,
  ZET_OEM_PERIOD,
  ZET_OEM_SLASH,
  ZET_OEM_TILDE,  // the grave-accent key
  ZET_OEM_OPEN,   // [
  ZET_OEM_CLOSE,  // ]
  ZET_OEM_BACKSLASH,
  ZET_OEM_QUOTATION,  // the apostrophe key
  ZET_KEY_COUNT       // 117, not a key
};

// Each key's name as text ("ZET_NONE", "ZET_BACKSPACE", ...); the layer itself does not use it.
extern const char* const caps[ZET_KEY_COUNT];
// X keycode of each key (0 for none), and key of each X keycode 0..127 (ZET_NONE for none).
extern const uint8_t ki_to_kc[ZET_KEY_COUNT];
extern const uint8_t kc_to_ki[128];

// Pointer event: kind in the low four bits, buttons held after the event above them.
typedef int MouseInfo;
enum {
  MOUSE_MOVE = 1,
  MOUSE_LEFT_DN = 2,
  MOUSE_LEFT_UP = 3,
  MOUSE_RIGHT_DN = 4,
  MOUSE_RIGHT_UP = 5,
  MOUSE_MIDDLE_DN = 6,
  MOUSE_MIDDLE_UP = 7,
  MOUSE_WHEEL_UP = 8,
  MOUSE_WHEEL_DN = 9,
  MOUSE_ENTER = 10,
  MOUSE_LEAVE = 11,
  MOUSE_LEFT = 0x10,
  MOUSE_RIGHT = 0x20,
  MOUSE_MIDDLE = 0x40,
};

enum WndMode {
  WND_KEEP = 0,        // keep the current mode
  WND_WINDOWED = 1,    // decorated window
  WND_BORDERLESS = 2,  // no decorations
  WND_FULLSCREEN = 3,  // fullscreen over the monitors that the rectangle overlaps
};

// Callbacks of a window, copied whole into the window at creation; null slots are skipped.
struct PlatformInterface {
  void (*init)(ZET_WND* wnd);                           // once, from zetOpen, context current
  void (*render)(ZET_WND* wnd);                         // each loop pass while visible
  void (*resize)(ZET_WND* wnd, int width, int height);  // client size in pixels
  void (*close)(ZET_WND* wnd);  // close request; must zetClose (null: the loop does)
  void (*keyb_key)(ZET_WND* wnd, KeyInfo key, bool down);
  void (*keyb_char)(ZET_WND* wnd, wchar_t ch);  // one Unicode code point per call
  void (*keyb_focus)(ZET_WND* wnd, bool focused);
  void (*mouse)(ZET_WND* wnd, int x, int y, MouseInfo info);  // client-area pixels
  void* spare[2];                                             // copied, never called by this layer
};

// A window request, read only while zetOpen runs.
struct GraphicsDesc {
  int flags;            // bit 0: debug OpenGL context; no other bit is read
  int reserved[4];      // not read by this layer (the game window passes 32, 8, 0, 0)
  const int* wnd_xywh;  // wanted outer rectangle x, y, width, height, or null
  int wnd_mode;         // initial WndMode; 0 counts as WND_WINDOWED
};

// ---- Platform layer: windows and the event loop ----

// Opens a hidden 800 x 600 window with an OpenGL 4.5 context (sharing objects with share's
// context when share is given), calls init and resize, and returns it; null on failure. The
// first window's context stays current; later calls restore the caller's context.
ZET_WND* zetOpen(const PlatformInterface* iface, const GraphicsDesc* desc, ZET_WND* share);
// Delivers events and renders every visible window until no window is left, then closes the
// display. Call after at least one zetOpen succeeded.
void zetLoop();
// Destroys one window and frees its record; the display stays open.
void zetClose(ZET_WND* wnd);

// ---- Platform layer: window services ----

// Microseconds of the monotonic clock.
uint64_t zetGetTime();
// Whether the key is down now (true for the key whose press callback is running).
bool zetGetKeyb(ZET_WND* wnd, KeyInfo key);
// Sets the window name and icon name ("_NET_WM_NAME", "_NET_WM_ICON_NAME") to the text.
void zetSetTitle(ZET_WND* wnd, const char* utf8);
// Copies the title into buf (size >= 1), cut to size - 1 bytes; returns the bytes copied.
int zetGetTitle(ZET_WND* wnd, char* buf, int size);
// Whether zetSetVisible last showed the window.
bool zetGetVisible(ZET_WND* wnd);
bool zetIsMaximized(ZET_WND* wnd);  // always false
// Outer rectangle into xywh and/or client size into wh (either may be null); returns the mode.
WndMode zetGetRect(ZET_WND* wnd, int* xywh, int* wh);
// Applies (visible window) or stores (hidden window) a rectangle and mode; xywh may be null.
// False only when fullscreen finds no monitor.
bool zetSetRect(ZET_WND* wnd, const int* xywh, WndMode mode);
// Maps or unmaps the window; showing applies the stored rectangle and mode.
void zetSetVisible(ZET_WND* wnd, bool show);
// Pointer position relative to the window and held buttons; 0 when it is on another screen.
MouseInfo zetGetMouse(ZET_WND* wnd, int* x, int* y);
// The client's pointer kept with the window (null at creation).
void zetSetCookie(ZET_WND* wnd, void* cookie);
void* zetGetCookie(ZET_WND* wnd);
// Gives the window the keyboard focus.
void zetSetFocus(ZET_WND* wnd);
// Whether the window has the keyboard focus.
bool zetGetFocus(ZET_WND* wnd);
// Drops any text composition in progress.
void zetCharSync(ZET_WND* wnd);

// An image handed out by zetLoadImage; pixels and palette are valid only during the call.
typedef void (*ZET_ImageCallback)(void* cookie, ZET_ImageFormat format, int width, int height,
                                  const void* pixels, int pal_size, const void* pal);
// Decodes a PNG file into the callback; false (callback not called) when it cannot.
bool zetLoadImage(const char* path, void* cookie, ZET_ImageCallback callback);
// Sets the icon from pixels; an image callback with the window as its cookie.
void _zetSetIconData(void* wnd, ZET_ImageFormat format, int w, int h, const void* pixels,
                     int pal_size, const void* pal);
// The same with a typed window; true.
bool zetSetIconData(ZET_WND* wnd, ZET_ImageFormat format, int w, int h, const void* pixels,
                    int pal_size, const void* pal);
// Loads a PNG file as the window icon; false when it cannot be decoded.
bool zetSetIcon(ZET_WND* wnd, const char* path);

enum ZET_DirItem {
  ITEM_DIR = 0,   // a directory
  ITEM_FILE = 1,  // a regular file
};
// A directory entry; name is valid only during the call; false stops the listing.
typedef bool (*ZET_DirCallback)(ZET_DirItem kind, const char* name, void* cookie);
// Reports directories and regular files (symbolic links never); returns the entries counted,
// or -1 when the directory cannot be opened. A null callback counts every entry.
int zetListDir(const char* path, ZET_DirCallback callback, void* cookie);
// Changes the working directory; false when that fails.
bool zetSetCurDir(const char* path);
// Working directory with a slash appended when it fits; returns its length without the
// slash, 0 for a null buf or when it does not fit.
int zetGetCurDir(char* buf, int size);

// ---- Platform layer: threads, mutexes and pseudo-terminals ----

struct ZET_THREAD;
struct ZET_MUTEX;
struct ZET_PTY;
struct ZET_VT;  // the client's object attached to a pseudo-terminal; only stored here

// Starts fn(arg) on a new thread; null when none could be started.
ZET_THREAD* zetCreateThread(void* (*fn)(void*), void* arg);
// Waits for the thread, frees the handle, returns the thread's result.
void* zetWaitForThread(ZET_THREAD* thread);
// A plain (not recursive) mutex, and its release; null when none could be made.
ZET_MUTEX* zetCreateMutex();
void zetDeleteMutex(ZET_MUTEX* mutex);
// Lock and unlock return the status of the underlying call: true on success.
bool zetMutexLock(ZET_MUTEX* mutex);
bool zetMutexUnlock(ZET_MUTEX* mutex);
// Runs path (searched on PATH) on a new pseudo-terminal of width x height cells; null argv is
// an empty argument list, null envp the parent's environment. Null on failure, and for a size
// outside 0 .. 65535. The child inherits none of this layer's descriptors.
ZET_PTY* zetOpenPty(int width, int height, const char* path, char* const* argv, char* const* envp);
// Waits for the child's output or a wake-up (a signal is neither: the wait goes on): the bytes
// read, 0 at end of file, -1 on error or once woken (and on every later call).
int zetReadPTY(ZET_PTY* pty, void* buf, size_t size);
// Input for the child: the bytes written or -1.
int zetWritePTY(ZET_PTY* pty, const void* data, size_t size);
// Sets the terminal size to width columns by height rows; a size outside 0 .. 65535 leaves
// it as it was.
void zetResizePTY(ZET_PTY* pty, int width, int height);
// Makes a blocked zetReadPTY (and every later one) return -1; never waits.
void zetUnblockPTY(ZET_PTY* pty);
// Wakes any reader, hangs up the terminal, waits for the child to end and frees the handle.
void zetClosePTY(ZET_PTY* pty);
// The client's object attached to the pseudo-terminal (null at creation).
void zetSetPtyVT(ZET_PTY* pty, ZET_VT* vt);
ZET_VT* zetGetPtyVT(ZET_PTY* pty);

// ---- Font atlases ----

// One atlas of 16 x 16 glyphs of code page 437; a glyph cell is width/16 x height/16 pixels.
struct MyFont {
  int32_t width;     // atlas image width in pixels
  int32_t height;    // atlas image height in pixels
  unsigned int tex;  // OpenGL texture name (RGBA8: white, alpha = luminance)

  // zetListDir callback: loads every regular file of the directory named by cookie (text).
  static bool Scan(ZET_DirItem item, const char* name, void* cookie);
  // zetLoadImage callback: adds the image as an atlas texture (a context must be current).
  static void Load(void* cookie, ZET_ImageFormat format, int width, int height, const void* data,
                   int pal_size, const void* pal);
  // qsort order by width * height.
  static int Sort(const void* a, const void* b);
};

// Loaded atlases, the first fonts_loaded entries used, sorted by area ascending.
extern MyFont font[256];
extern int32_t fonts_loaded;

// Texture of the atlas whose cells fill a wnd_wh client (must not be null) with a number of
// cells nearest 9000, its size into out_wh (may be null); 0 when no atlas is loaded.
int GetGLFont(int* out_wh, const int* wnd_wh);
// The font table.
MyFont* GetFontArr();

// ---- Game windows ----

enum {
  TERM_MAX_COLS = 160,
  TERM_MAX_ROWS = 90,
};

// One game window, the cookie of its ZET_WND.
struct Term {
  Term* prev;        // list of game windows (term_head .. term_tail)
  Term* next;        //
  ZET_WND* wnd;      // the platform window
  Physics* physics;  // this window's player, owned
  int buttons_down;  // left and right presses not yet released
  int mouse_x;       // pointer of the last mouse event, window pixels
  int mouse_y;       //
  bool mouse_jump;   // both buttons went down: a jump request
  bool key_jump;     // a jump key went down since the last jump, released or not
  uint8_t keys[32];  // bit k % 8 of byte k / 8 set while KeyInfo k is down
  AnsiCell cells[TERM_MAX_COLS * TERM_MAX_ROWS];  // cols x rows used, row 0 at the bottom
  unsigned int tex;  // grid texture 160 x 90 RGBA8: fg, bg, glyph, spare
  unsigned int prg;  // cell shader program
  unsigned int vbo;  // quad corners (0,0) (1,0) (1,1) (0,1)
  unsigned int vao;  // attribute 0: two floats from vbo
};

extern Term* term_head;
extern Term* term_tail;

// Opens one game window (sharing share's OpenGL objects when given); true when it opened.
bool TermOpen(ZET_WND* share);
// Closes every game window.
void TermCloseAll();

// Callbacks of a game window (called by the platform layer with its context current).
void term_init(ZET_WND* wnd);
void term_render(ZET_WND* wnd);
void term_resize(ZET_WND* wnd, int width, int height);
void term_close(ZET_WND* wnd);
void term_keyb_key(ZET_WND* wnd, KeyInfo key, bool down);
void term_keyb_char(ZET_WND* wnd, wchar_t ch);
void term_keyb_focus(ZET_WND* wnd, bool focused);
void term_mouse(ZET_WND* wnd, int x, int y, MouseInfo info);

// Steps of a game window, callable on their own with a context current. TermCreateGL makes
// the grid texture, the cell shader and the quad (ends the program with status -1 when the
// driver gives no object); TermPresent uploads cols x rows cells and draws them with the
// atlas font_tex of cw x ch pixel cells, centred in a W x H client.
void TermCreateGL(Term* term);
void TermDeleteGL(Term* term);
void TermPresent(Term* term, int cols, int rows, unsigned int font_tex, int cw, int ch, int W,
                 int H);
// The input of one frame, io cleared first: walk, turn and jump from the window's keys (and a
// jump key pressed since the last frame), the water level from probe_z, and while a button is
// held the walk towards the pointer over the centred grid of cols x rows cells of cw x ch pixels
// in a W x H client.
void TermFrameInput(const Term* term, int W, int H, int cw, int ch, int cols, int rows,
                    PhysicsIO* io);
