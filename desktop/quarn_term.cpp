// Game windows: each is a platform window with its own player, cell grid and OpenGL objects.
// Every frame the renderer fills the grid, the grid goes into a 160 x 90 texture and one quad
// drawn by the cell shader looks each cell's glyph up in the chosen font atlas and colours it
// from the palette indices.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "desktop/desktop.h"
#include "desktop/gl_local.h"
#include "desktop/list_local.h"
#include "physics/physics.h"
#include "render/render.h"
#include "shell/shell.h"

// Open game windows in order of creation: term_init appends, CloseTerm unlinks, and TermCloseAll
// walks from the head.
Term* term_head = nullptr;
Term* term_tail = nullptr;

// The unit square's corners serve twice: uv (1, 1) on an 80 x 50 grid gives cell_coord (80, 50)
// and clip position (1, 1). Cell row 0 is therefore at the bottom of the picture.
static const char vertex_src[] = R"(#version 450
layout(location = 0) uniform ivec2 ansi_vp;
layout(location = 0) in vec2 uv;
out vec2 cell_coord;
void main() {
  cell_coord = uv * vec2(ansi_vp);
  gl_Position = vec4(uv * 2.0 - 1.0, 0.0, 1.0);
}
)";

// Adding 0.5 samples each cell at its texel centre; the cell texture keeps the default linear
// magnification filter, which elsewhere would blend neighbouring indices. Red, green and blue
// carry foreground, background and glyph number. Glyph 65 is taken from column 1, row 4 of the
// atlas; palette index 196 gives c = 180 and so pure red (1, 0, 0). The uniform locations must
// match those set in TermPresent.
static const char fragment_src[] = R"(#version 450
layout(location = 0) uniform ivec2 ansi_vp;
layout(location = 1) uniform sampler2D ansi;
layout(location = 2) uniform sampler2D font;
layout(location = 3) uniform ivec2 ansi_wh;
in vec2 cell_coord;
layout(location = 0) out vec4 color;

// Index 16 + 36r + 6g + b of the 6x6x6 cube; every other index is black.
vec3 Palette(int i) {
  int c = i - 16;
  if (c < 0 || c > 215)
    return vec3(0.0);
  return vec3(c / 36, (c / 6) % 6, c % 6) * 0.2;
}

void main() {
  vec2 cell = floor(cell_coord);
  vec2 f = cell_coord - cell;
  vec4 t = texture(ansi, (cell + 0.5) / vec2(ansi_wh));
  int fg = int(round(t.r * 255.0));
  int bg = int(round(t.g * 255.0));
  int glyph = int(round(t.b * 255.0));
  f.y = 1.0 - f.y; // glyph pictures are stored top row first
  float a = texture(font, (vec2(glyph % 16, glyph / 16) + f) / 16.0).a;
  color = vec4(mix(Palette(bg), Palette(fg), a), 1.0);
}
)";

// Does not return, so callers go on without handling the failure themselves.
static void Die(const char* msg) {
  printf("%s\n", msg);
  exit(-1);
}

// Prints the info log of a shader or program (get is glGetShaderInfoLog or
// glGetProgramInfoLog) when there is one.
static void PrintLog(void (*get)(GLuint, GLsizei, GLsizei*, GLchar*), GLuint obj) {
  char log[1000];
  GLsizei n = 0;
  get(obj, 999, &n, log);
  // The getter writes at most 999 bytes and n leaves out the terminator, so the index stays inside
  // the buffer; n starts at 0 for a call that stores nothing.
  log[n] = 0;
  if (n) printf("%s", log);
}

// Compiles one stage, prints its log when there is one, and attaches it.
static GLuint AttachShader(GLuint prg, GLenum type, const char* src, int len) {
  GLuint sh = glCreateShader(type);
  if (!sh) Die("glCreateShader failed");
  // The length is passed explicitly, so the callers hand over sizeof minus 1 to leave out the
  // literal's terminating zero.
  glShaderSource(sh, 1, &src, &len);
  glCompileShader(sh);
  PrintLog(glGetShaderInfoLog, sh);
  glAttachShader(prg, sh);
  return sh;
}

// Needs a current OpenGL context. An object that cannot be created ends the program, so on return
// the texture, program, buffer and vertex array names are all nonzero.
void TermCreateGL(Term* t) {
  glCreateTextures(GL_TEXTURE_2D, 1, &t->tex);
  if (!t->tex) Die("glCreateTextures failed");
  // Storage is immutable and sized for the largest grid, so resizing the window never reallocates
  // it; TermPresent overwrites just the corner in use.
  glTextureStorage2D(t->tex, 1, GL_RGBA8, TERM_MAX_COLS, TERM_MAX_ROWS);

  t->prg = glCreateProgram();
  if (!t->prg) Die("glCreateProgram failed");
  GLuint vs = AttachShader(t->prg, GL_VERTEX_SHADER, vertex_src, sizeof vertex_src - 1);
  GLuint fs = AttachShader(t->prg, GL_FRAGMENT_SHADER, fragment_src, sizeof fragment_src - 1);
  glLinkProgram(t->prg);
  // Deleting an attached shader only marks it; it goes away together with the program in
  // TermDeleteGL.
  glDeleteShader(vs);
  glDeleteShader(fs);
  PrintLog(glGetProgramInfoLog, t->prg);

  static const float quad[8] = {0, 0, 1, 0, 1, 1, 0, 1};
  glCreateBuffers(1, &t->vbo);
  if (!t->vbo) Die("glCreateBuffers failed");
  glNamedBufferStorage(t->vbo, sizeof quad, quad, GL_DYNAMIC_STORAGE_BIT);

  glCreateVertexArrays(1, &t->vao);
  if (!t->vao) Die("glCreateVertexArrays failed");
  glBindVertexArray(t->vao);
  glBindBuffer(GL_ARRAY_BUFFER, t->vbo);
  // The vertex array records the buffer bound to GL_ARRAY_BUFFER at this call, so the bind has to
  // come first. The stride of 8 bytes is one pair of floats.
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 8, nullptr);
  glEnableVertexAttribArray(0);
  glBindVertexArray(0);
}

// Zeroes the names afterwards; OpenGL ignores deletion of name 0, so a repeated call does nothing.
void TermDeleteGL(Term* t) {
  glDeleteTextures(1, &t->tex);
  glDeleteVertexArrays(1, &t->vao);
  glDeleteBuffers(1, &t->vbo);
  glDeleteProgram(t->prg);
  t->tex = t->vao = t->vbo = t->prg = 0;
}

void TermPresent(Term* t, int cols, int rows, unsigned int font_tex, int cw, int ch, int W, int H) {
  // Rows are read tightly packed, cols * 4 bytes each, so the grid must be laid out with a stride
  // of cols and not TERM_MAX_COLS.
  glTextureSubImage2D(t->tex, 0, 0, 0, cols, rows, GL_RGBA, GL_UNSIGNED_BYTE, t->cells);
  // Centres the grid: with W = 1000 and 12 pixel cells, 83 columns cover 996 pixels and leave a
  // margin of 2 on the left.
  glViewport((W - cw * cols) / 2, (H - ch * rows) / 2, cw * cols, ch * rows);
  glUseProgram(t->prg);
  glUniform2i(0, cols, rows);
  glUniform1i(1, 0);
  glBindTextureUnit(0, t->tex);
  glUniform1i(2, 1);
  glBindTextureUnit(1, font_tex);
  glUniform2i(3, TERM_MAX_COLS, TERM_MAX_ROWS);
  glBindVertexArray(t->vao);
  glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
  glUseProgram(0);
  glBindVertexArray(0);
  glBindTextureUnit(0, 0);
  glBindTextureUnit(1, 0);
}

// One bit per key: key 77 is bit 5 of byte 9. The caller keeps k within 0 to 255.
static bool KeyDown(const Term* t, int k) {
  return (t->keys[k >> 3] >> (k & 7)) & 1;
}

static void KeyUp(Term* t, int k) {
  t->keys[k >> 3] &= static_cast<uint8_t>(~(1 << (k & 7)));
}

void term_init(ZET_WND* wnd) {
  Term* t = static_cast<Term*>(calloc(1, sizeof(Term)));
  if (!t) Die("out of memory");
  t->wnd = wnd;
  float pos[3] = {pos_x, pos_y, pos_z};
  uint64_t stamp = zetGetTime();
  t->physics = CreatePhysics(terrain, world, pos, START_DIR, rot_yaw, stamp);

  TermCreateGL(t);

  ListAppend(t, term_head, term_tail);
  zetSetCookie(wnd, t);
  zetSetIcon(wnd, "./icons/app.png");
  zetSetVisible(wnd, true);
}

void TermFrameInput(const Term* t, int W, int H, int cw, int ch, int cols, int rows,
                    PhysicsIO* io) {
  memset(io, 0, sizeof *io);
  KeysToWalk(static_cast<float>(KeyDown(t, ZET_RIGHT) - KeyDown(t, ZET_LEFT)),
             static_cast<float>(KeyDown(t, ZET_UP) - KeyDown(t, ZET_DOWN)),
             KeyDown(t, ZET_LSHIFT) || KeyDown(t, ZET_RSHIFT),
             KeyDown(t, ZET_DELETE) || KeyDown(t, ZET_PAGEUP) || KeyDown(t, ZET_F1),
             KeyDown(t, ZET_INSERT) || KeyDown(t, ZET_PAGEDOWN) || KeyDown(t, ZET_F2), io);
  io->water = static_cast<float>(probe_z);
  io->jump = KeyDown(t, ZET_LALT) || KeyDown(t, ZET_RALT) || KeyDown(t, ZET_SPACE) || t->key_jump ||
             t->mouse_jump;

  // A held button steers towards the pointer: the grid's edges give -2 and 2.
  if (t->buttons_down && cols > 0 && rows > 0) {
    float ox = (W - cw * cols) * 0.5f;
    float oy = (H - ch * rows) * 0.5f;
    io->x_force = (2.0f * (t->mouse_x - ox) / cw - cols) * 2.0f / cols;
    io->y_force = (rows - 2.0f * (t->mouse_y - oy) / ch) * 2.0f / rows;
  }
}

void term_render(ZET_WND* wnd) {
  static int frames = 0;
  static uint64_t p = 0;
  static bool started = false;

  Term* t = static_cast<Term*>(zetGetCookie(wnd));
  int wh[2] = {0, 0};
  zetGetRect(wnd, nullptr, wh);
  int W = wh[0], H = wh[1];
  int fwh[2] = {0, 0};
  unsigned int font_tex = static_cast<unsigned int>(GetGLFont(fwh, wh));
  int cw = fwh[0] >> 4, ch = fwh[1] >> 4;
  // Without a usable atlas (none loaded, or one under 16 pixels) there is no cell size: the
  // game runs on and the window stays black with a grid of 0 x 0.
  int cols = 0, rows = 0;
  if (font_tex && cw > 0 && ch > 0) {
    cols = W / cw < TERM_MAX_COLS ? W / cw : TERM_MAX_COLS;
    rows = H / ch < TERM_MAX_ROWS ? H / ch : TERM_MAX_ROWS;
  }

  uint64_t now = zetGetTime();
  PhysicsIO io;
  TermFrameInput(t, W, H, cw, ch, cols, rows, &io);

  if (t->physics) {
    Animate(t->physics, now, &io);
    if (io.jump == 0) {
      KeyUp(t, ZET_LALT);
      KeyUp(t, ZET_RALT);
      KeyUp(t, ZET_SPACE);
      t->mouse_jump = false;
      t->key_jump = false;
    }
  }

  frames++;
  if (!started) {
    p = now;
    started = true;
  }
  if (now - p > 1000000) {
    printf("fps = %.2f, x = %.2f, y = %.2f, z = %.2f\n", frames * 1000000.0 / (now - p), io.pos[0],
           io.pos[1], io.pos[2]);
    p = now;
    frames = 0;
  }

  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT);

  char title[64];
  snprintf(title, sizeof title, "QUARN Term %d x %d", cols, rows);
  zetSetTitle(wnd, title);

  if (cols <= 0 || rows <= 0) return;
  float l = 1.0f / sqrtf(global_lt[0] * global_lt[0] + global_lt[1] * global_lt[1] +
                         global_lt[2] * global_lt[2]);
  float lt[4] = {global_lt[0] * l, global_lt[1] * l, global_lt[2] * l, global_lt[3]};
  Render(terrain, world, io.water, 1.0f, io.yaw, io.pos, lt, cols, rows, t->cells, io.dir, io.anim);
  TermPresent(t, cols, rows, font_tex, cw, ch, W, H);
}

void term_resize(ZET_WND*, int, int) {}

// Frees a game window and its platform window; the record must be in the list.
static void CloseTerm(Term* t) {
  if (t->physics) DeletePhysics(t->physics);
  TermDeleteGL(t);
  zetClose(t->wnd);
  // Unlinking reads the record's own links, so it has to precede the free.
  ListUnlink(t, term_head, term_tail);
  free(t);
}

void term_close(ZET_WND* wnd) {
  CloseTerm(static_cast<Term*>(zetGetCookie(wnd)));
}

void TermCloseAll() {
  Term* t = term_head;
  while (t) {
    // CloseTerm frees t, so its successor is fetched beforehand.
    Term* next = t->next;
    CloseTerm(static_cast<Term*>(zetGetCookie(t->wnd)));
    t = next;
  }
  term_head = term_tail = nullptr;
}

void term_keyb_key(ZET_WND* wnd, KeyInfo key, bool down) {
  Term* t = static_cast<Term*>(zetGetCookie(wnd));
  int k = key;
  if (k < 0 || k >= 256) return;
  // A press and its release may both come before the next frame, or before the next physics
  // step (most frames run none): the press of a jump key is kept (key_jump) until a step takes
  // the jump, as a held key would be, or a quick tap would seldom jump.
  if (down && (k == ZET_LALT || k == ZET_RALT || k == ZET_SPACE)) t->key_jump = true;
  if (down)
    t->keys[k >> 3] |= static_cast<uint8_t>(1 << (k & 7));
  else
    KeyUp(t, k);
}

void term_keyb_char(ZET_WND*, wchar_t) {}

// Runs on gaining and on losing focus, so a key released while another window had the focus does
// not stay held here.
void term_keyb_focus(ZET_WND* wnd, bool) {
  Term* t = static_cast<Term*>(zetGetCookie(wnd));
  memset(t->keys, 0, sizeof t->keys);
}

void term_mouse(ZET_WND* wnd, int x, int y, MouseInfo info) {
  Term* t = static_cast<Term*>(zetGetCookie(wnd));
  switch (info & 0xF) {
    case MOUSE_LEFT_DN:
    case MOUSE_RIGHT_DN:
      // Pressing the second button while the first is held asks for a jump.
      if (++t->buttons_down == 2) t->mouse_jump = true;
      break;
    case MOUSE_LEFT_UP:
    case MOUSE_RIGHT_UP:
      // A release whose press was not counted here must not take the count below zero.
      if (t->buttons_down) t->buttons_down--;
      break;
  }
  t->mouse_x = x;
  t->mouse_y = y;
}

// Returns false when zetOpen yields no window. The game state itself is built in term_init, not
// here.
bool TermOpen(ZET_WND* share) {
  static const PlatformInterface iface = {term_init,       term_render,   term_resize,
                                          term_close,      term_keyb_key, term_keyb_char,
                                          term_keyb_focus, term_mouse,    {nullptr, nullptr}};
  GraphicsDesc desc;
  desc.flags = 3;
  desc.reserved[0] = 32;
  desc.reserved[1] = 8;
  desc.reserved[2] = 0;
  desc.reserved[3] = 0;
  desc.wnd_xywh = nullptr;
  desc.wnd_mode = WND_WINDOWED;
  return zetOpen(&iface, &desc, share) != nullptr;
}
