// Font atlases and game windows under a private Xvfb: atlas choice, the cell shader's pixels
// read back against the atlas glyphs and the palette, the input callbacks of a game window,
// and the game itself in a window (title, frame-rate line and a screenshot).
#include <gtest/gtest.h>  // before the X headers, whose None macro it would meet

#include <GL/gl.h>
#include <GL/glx.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "desktop/desktop.h"
#include "image/image.h"
#include "physics/physics.h"
#include "shell/shell.h"
#include "terrain/terrain.h"
#include "tests/desktop/xvfb_env.h"
#include "tools/fonts/png_write.h"
#include "world/world.h"

namespace {

const PlatformInterface no_callbacks = {};

ZET_WND* OpenHidden() {
  GraphicsDesc d = {};
  d.wnd_mode = WND_WINDOWED;
  return zetOpen(&no_callbacks, &d, nullptr);
}

void ClearFonts() {
  for (int i = 0; i < fonts_loaded; i++) glDeleteTextures(1, &font[i].tex);
  fonts_loaded = 0;
}

// A grey atlas whose glyph g has ink where Ink(g, x, y), x and y inside the cell from its
// top-left corner.
bool Ink(int g, int x, int y) {
  return (x * 3 + y * 5 + g) % 7 < 3;
}

std::vector<uint8_t> PatternAtlas(int cw, int ch) {
  int W = cw * 16;
  std::vector<uint8_t> px(static_cast<size_t>(W * ch * 16));
  for (int g = 0; g < 256; g++)
    for (int y = 0; y < ch; y++)
      for (int x = 0; x < cw; x++)
        px[static_cast<size_t>(((g / 16) * ch + y) * W + (g % 16) * cw + x)] =
            Ink(g, x, y) ? 255 : 0;
  return px;
}

void LoadAtlas(int w, int h, const uint8_t* grey) {
  MyFont::Load(nullptr, ZET_LUMINANCE8, w, h, grey, 0, nullptr);
}

struct Rgb {
  int r, g, b;
  bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
};

Rgb Palette(int i) {
  if (i < 16 || i > 231) return {0, 0, 0};
  int c = i - 16;
  return {c / 36 * 51, c / 6 % 6 * 51, c % 6 * 51};
}

// One hidden window for the whole suite: the first window of a display keeps its context
// current, while a window opened with the display already open restores the caller's
// context (none, once an earlier test's window has closed).
class GL : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    zetLoop();  // with no window open, this closes any display left open before
    wnd = OpenHidden();
  }
  static void TearDownTestSuite() {
    if (wnd) zetClose(wnd);
    wnd = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(wnd, nullptr);
    ASSERT_NE(glXGetCurrentContext(), nullptr);
    ClearFonts();
  }
  void TearDown() override { ClearFonts(); }
  static ZET_WND* wnd;
};
ZET_WND* GL::wnd = nullptr;

TEST_F(GL, AtlasChoiceAimsAtNineThousandCells) {
  std::vector<uint8_t> blank(256 * 256);
  LoadAtlas(256, 256, blank.data());  // cells 16 x 16
  LoadAtlas(128, 128, blank.data());  // cells 8 x 8
  ASSERT_EQ(fonts_loaded, 2);
  EXPECT_EQ(font[0].width * font[0].height, 128 * 128) << "sorted by area";
  struct Case {
    int w, h;
    int want_width;  // atlas chosen
  } cases[] = {
      {800, 600, 128},    // 7500 cells against 1875
      {0, 0, 128},        // every error is 9000: the first entry
      {3000, 2000, 256},  // 93750 against 23437
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    int wnd_wh[2] = {c.w, c.h};
    int out[2] = {-1, -1};
    int tex = GetGLFont(out, wnd_wh);
    EXPECT_EQ(out[0], c.want_width);
    EXPECT_EQ(out[1], c.want_width);
    EXPECT_EQ(GetGLFont(nullptr, wnd_wh), tex);
    EXPECT_EQ(static_cast<unsigned>(tex), font[c.want_width == 128 ? 0 : 1].tex);
  }
}

TEST_F(GL, AtlasTiesGoToTheFirstSortedAndTinyAtlasesHaveNoCells) {
  int wnd_wh[2] = {800, 600};
  int out[2] = {0, 0};
  EXPECT_EQ(GetGLFont(out, wnd_wh), 0) << "no atlas";
  EXPECT_EQ(out[0], 0) << "untouched";
  std::vector<uint8_t> blank(256 * 64);
  LoadAtlas(8, 8, blank.data());  // narrower than 16: no cells, infinite error
  LoadAtlas(256, 64, blank.data());
  LoadAtlas(64, 256, blank.data());
  ASSERT_EQ(fonts_loaded, 3);
  int tex = GetGLFont(out, wnd_wh);
  EXPECT_NE(static_cast<unsigned>(tex), font[0].tex) << "the tiny atlas is not chosen";
  EXPECT_EQ(static_cast<unsigned>(tex), font[1].tex) << "equal errors: the earlier entry";
  EXPECT_EQ(out[0] * out[1], 256 * 64);
}

TEST_F(GL, AtlasTextureIsWhiteWithLuminanceAlpha) {
  std::vector<uint8_t> grey(16 * 16);
  for (int i = 0; i < 16 * 16; i++) grey[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
  LoadAtlas(16, 16, grey.data());
  ASSERT_EQ(fonts_loaded, 1);
  typedef void (*GetTextureImage)(GLuint, GLint, GLenum, GLenum, GLsizei, void*);
  GetTextureImage get = reinterpret_cast<GetTextureImage>(
      glXGetProcAddress(reinterpret_cast<const GLubyte*>("glGetTextureImage")));
  std::vector<uint8_t> texels(16 * 16 * 4);
  get(font[0].tex, 0, GL_RGBA, GL_UNSIGNED_BYTE, static_cast<GLsizei>(texels.size()),
      texels.data());
  for (int i = 0; i < 16 * 16; i++) {
    SCOPED_TRACE(i);
    ASSERT_EQ(texels[i * 4 + 0], 255);
    ASSERT_EQ(texels[i * 4 + 1], 255);
    ASSERT_EQ(texels[i * 4 + 2], 255);
    ASSERT_EQ(texels[i * 4 + 3], grey[static_cast<size_t>(i)]);
  }
}

// Draws the cells with the atlas and compares every pixel of the grid and a margin around it.
void CheckGrid(Term* t, int cols, int rows, int cw, int ch, int W, int H,
               bool (*ink)(int g, int x, int y)) {
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT);
  int wnd_wh[2] = {W, H};
  int fwh[2];
  unsigned tex = static_cast<unsigned>(GetGLFont(fwh, wnd_wh));
  ASSERT_EQ(fwh[0] / 16, cw);
  TermPresent(t, cols, rows, tex, cw, ch, W, H);
  glFinish();
  int x0 = (W - cw * cols) / 2, y0 = (H - ch * rows) / 2;
  int rw = cw * cols + 4, rh = ch * rows + 4;
  std::vector<uint8_t> px(static_cast<size_t>(rw * rh * 4));
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(x0 - 2, y0 - 2, rw, rh, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
  int bad = 0;
  for (int y = 0; y < rh && bad < 5; y++)
    for (int x = 0; x < rw && bad < 5; x++) {
      const uint8_t* p = &px[static_cast<size_t>((y * rw + x) * 4)];
      Rgb got = {p[0], p[1], p[2]};
      Rgb want = {0, 0, 0};  // the cleared margin
      int gx = x - 2, gy = y - 2;
      if (gx >= 0 && gy >= 0 && gx < cw * cols && gy < ch * rows) {
        const AnsiCell& c = t->cells[(gy / ch) * cols + gx / cw];
        // Row 0 of the grid is at the bottom; glyph pictures are stored top row first.
        bool on = ink(c.glyph, gx % cw, ch - 1 - gy % ch);
        want = Palette(on ? c.fg : c.bg);
      }
      if (!(got == want)) {
        bad++;
        ADD_FAILURE() << "pixel " << gx << "," << gy << ": got " << got.r << " " << got.g << " "
                      << got.b << ", want " << want.r << " " << want.g << " " << want.b;
      }
    }
}

TEST_F(GL, CellShaderDrawsGlyphsInPaletteColours) {
  const int cw = 4, ch = 8;
  std::vector<uint8_t> atlas = PatternAtlas(cw, ch);
  LoadAtlas(cw * 16, ch * 16, atlas.data());
  Term* t = static_cast<Term*>(calloc(1, sizeof(Term)));
  TermCreateGL(t);
  const AnsiCell cells[] = {
      {196, 16, 1, 255}, {16 + 36 * 1 + 6 * 2 + 3, 231, 77, 255},
      {5, 21, 219, 255}, {232, 46, 254, 255},
      {100, 200, 0, 0},  {231, 16, 128, 9},
  };
  memcpy(t->cells, cells, sizeof cells);
  CheckGrid(t, 3, 2, cw, ch, 800, 600, Ink);
  // An odd margin and a grid of one column.
  CheckGrid(t, 1, 2, cw, ch, 801, 599, Ink);
  TermDeleteGL(t);
  free(t);
}

// Ink of the project's own 6 x 12 atlas for the glyphs the renderer draws as blocks.
bool BlockInk(int g, int x, int y) {
  switch (g) {
    case 219:
      return true;
    case 220:
      return y >= 6;
    case 222:
      return x >= 3;
    case 223:
      return y < 6;
    case '_':
      return y == 11;
    default:
      return false;  // space
  }
  (void)x;
}

TEST_F(GL, DemoAtlasesLoadFromTheFontsDirectory) {
  std::string dir = DataDir() + "/fonts";
  EXPECT_TRUE(MyFont::Scan(ITEM_DIR, "..", const_cast<char*>(dir.c_str())));
  EXPECT_EQ(fonts_loaded, 0) << "directories are passed over";
  EXPECT_TRUE(MyFont::Scan(ITEM_FILE, "missing.png", const_cast<char*>(dir.c_str())));
  EXPECT_EQ(fonts_loaded, 0);
  zetListDir(dir.c_str(), MyFont::Scan, const_cast<char*>(dir.c_str()));
  ASSERT_EQ(fonts_loaded, 2);
  EXPECT_EQ(font[0].width, 96);
  EXPECT_EQ(font[0].height, 192);
  EXPECT_EQ(font[1].width, 192);
  EXPECT_EQ(font[1].height, 384);

  Term* t = static_cast<Term*>(calloc(1, sizeof(Term)));
  TermCreateGL(t);
  const AnsiCell cells[] = {
      {196, 16, 219, 255}, {196, 21, 220, 255}, {46, 16, 223, 255},
      {16, 231, 222, 255}, {100, 200, ' ', 0},  {231, 88, '_', 255},
  };
  memcpy(t->cells, cells, sizeof cells);
  CheckGrid(t, 3, 2, 6, 12, 800, 600, BlockInk);
  TermDeleteGL(t);
  free(t);
}

// A folder under the temporary directory that is removed with everything in it when it goes
// out of scope, also after a failed ASSERT.
struct TempDir {
  TempDir() {
    char tmpl[] = "/tmp/quarn_fonts_XXXXXX";
    if (mkdtemp(tmpl)) path = tmpl;
  }
  ~TempDir() {
    if (!path.empty()) {
      EXPECT_EQ(system(("rm -rf '" + path + "'").c_str()), 0);
    }
  }
  std::string path;
};

// Neither a FIFO among the fonts nor one in place of the icon holds the start: they are no
// regular files and are passed over without being opened for reading.
TEST_F(GL, NonImagesInTheFontsDirectoryAreSkipped) {
  TempDir tmp;
  ASSERT_FALSE(tmp.path.empty());
  const std::string& dir = tmp.path;
  ASSERT_EQ(mkfifo((dir + "/pipe.png").c_str(), 0644), 0);
  ASSERT_EQ(symlink("pipe.png", (dir + "/link.png").c_str()), 0);
  alarm(60);  // a wait on a FIFO ends the test rather than hanging it
  EXPECT_FALSE(zetSetIcon(wnd, (dir + "/pipe.png").c_str()));
  FILE* f = fopen((dir + "/readme.txt").c_str(), "w");
  fputs("not an image\n", f);
  fclose(f);
  mkdir((dir + "/sub").c_str(), 0755);
  std::vector<uint8_t> png, atlas = PatternAtlas(4, 8);
  WritePNG(png, 64, 128, 0, atlas.data());
  f = fopen((dir + "/sub/inner.png").c_str(), "wb");
  fwrite(png.data(), 1, png.size(), f);
  fclose(f);
  f = fopen((dir + "/atlas.png").c_str(), "wb");
  fwrite(png.data(), 1, png.size(), f);
  fclose(f);
  zetListDir(dir.c_str(), MyFont::Scan, const_cast<char*>(dir.c_str()));
  // Read as a font, the link would reach the FIFO too.
  EXPECT_TRUE(MyFont::Scan(ITEM_FILE, "link.png", const_cast<char*>(dir.c_str())));
  alarm(0);
  EXPECT_EQ(fonts_loaded, 1);
  EXPECT_EQ(font[0].width, 64);
}

TEST_F(GL, MouseButtonsMakeOneJumpPerPairAndFocusDropsKeys) {
  Term* t = static_cast<Term*>(calloc(1, sizeof(Term)));
  zetSetCookie(wnd, t);
  term_mouse(wnd, 10, 20, MOUSE_LEFT_DN | MOUSE_LEFT);
  EXPECT_FALSE(t->mouse_jump);
  term_mouse(wnd, 11, 21, MOUSE_RIGHT_DN | MOUSE_LEFT | MOUSE_RIGHT);
  EXPECT_TRUE(t->mouse_jump);
  EXPECT_EQ(t->buttons_down, 2);
  t->mouse_jump = false;  // as a frame that started the jump does
  term_mouse(wnd, 12, 22, MOUSE_MIDDLE_DN | MOUSE_LEFT | MOUSE_RIGHT | MOUSE_MIDDLE);
  EXPECT_FALSE(t->mouse_jump);
  EXPECT_EQ(t->buttons_down, 2);
  term_mouse(wnd, 13, 23, MOUSE_RIGHT_UP | MOUSE_LEFT | MOUSE_MIDDLE);
  EXPECT_EQ(t->buttons_down, 1);
  term_mouse(wnd, 14, 24, MOUSE_RIGHT_DN | MOUSE_LEFT | MOUSE_RIGHT);
  EXPECT_TRUE(t->mouse_jump);
  term_mouse(wnd, 15, 25, MOUSE_MOVE);
  EXPECT_EQ(t->mouse_x, 15);
  EXPECT_EQ(t->mouse_y, 25);
  term_mouse(wnd, 0, 0, MOUSE_LEFT_UP);
  term_mouse(wnd, 0, 0, MOUSE_RIGHT_UP);
  term_mouse(wnd, 0, 0, MOUSE_RIGHT_UP);
  EXPECT_EQ(t->buttons_down, 0) << "never below zero";

  term_keyb_key(wnd, ZET_UP, true);
  term_keyb_key(wnd, ZET_OEM_QUOTATION, true);
  EXPECT_EQ(t->keys[ZET_UP / 8], 1 << (ZET_UP % 8));
  EXPECT_EQ(t->keys[ZET_OEM_QUOTATION / 8], 1 << (ZET_OEM_QUOTATION % 8));
  term_keyb_key(wnd, ZET_UP, false);
  EXPECT_EQ(t->keys[ZET_UP / 8], 0);
  term_keyb_key(wnd, static_cast<KeyInfo>(300), true);  // beyond the key bits: ignored
  term_keyb_key(wnd, ZET_LEFT, true);
  term_keyb_focus(wnd, true);
  for (uint8_t k : t->keys) EXPECT_EQ(k, 0);
  EXPECT_EQ(t->mouse_x, 0) << "mouse state stays";
  zetSetCookie(wnd, nullptr);
  free(t);
}

// A jump key pressed and let go before the next frame still asks for a jump in that frame, and
// goes on asking until a physics step takes the jump (here there is no player to take it).
// Held keys and walking keys are as before: a tapped walk key gives no walk, a held jump key
// asks again in every frame.
TEST_F(GL, TappedJumpKeyJumpsInTheNextFrame) {
  struct Case {
    const char* what;
    std::vector<std::pair<KeyInfo, bool>> events;  // key, down
    int jump, jump_after;                          // in the next frame, and in the one after
    float y;
  } cases[] = {
      {"space tapped", {{ZET_SPACE, true}, {ZET_SPACE, false}}, 1, 1, 0},
      {"left alt tapped", {{ZET_LALT, true}, {ZET_LALT, false}}, 1, 1, 0},
      {"right alt tapped", {{ZET_RALT, true}, {ZET_RALT, false}}, 1, 1, 0},
      {"space held", {{ZET_SPACE, true}}, 1, 1, 0},
      {"tapped twice",
       {{ZET_SPACE, true}, {ZET_SPACE, false}, {ZET_SPACE, true}, {ZET_SPACE, false}},
       1,
       1,
       0},
      {"up tapped", {{ZET_UP, true}, {ZET_UP, false}}, 0, 0, 0},
      {"up held", {{ZET_UP, true}}, 0, 0, 1},
  };
  probe_z = 55;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Term* t = static_cast<Term*>(calloc(1, sizeof(Term)));
    zetSetCookie(wnd, t);
    for (const auto& e : c.events) term_keyb_key(wnd, e.first, e.second);
    PhysicsIO io;
    TermFrameInput(t, 800, 600, 6, 12, 133, 50, &io);
    EXPECT_EQ(io.jump, c.jump);
    EXPECT_EQ(io.y_force, c.y);
    term_render(wnd);  // no atlas and no player: the frame draws nothing and takes no jump
    TermFrameInput(t, 800, 600, 6, 12, 133, 50, &io);
    EXPECT_EQ(io.jump, c.jump_after);
    zetSetCookie(wnd, nullptr);
    free(t);
  }
}

// Most frames run no physics step (they come faster than one step of 15 ms): a tapped jump key
// outlives such frames and jumps in the first step, once. The player has landed on flat ground
// in 100 steps of its own clock, whose next step lies 20 ms ahead, so the first frame surely
// runs none.
TEST_F(GL, TappedJumpOutlivesFramesWithoutAStep) {
  const float GROUND = 80;
  const int LANDING_STEPS = 100;
  Terrain* ground = CreateTerrain((int)GROUND);
  ASSERT_NE(ground, nullptr);
  for (KeyInfo key : {ZET_SPACE, ZET_LALT}) {
    SCOPED_TRACE(key == ZET_SPACE ? "space" : "left alt");
    Term* t = static_cast<Term*>(calloc(1, sizeof(Term)));
    const float pos[3] = {4, 4, GROUND};
    uint64_t stamp = zetGetTime() + 20000 - (uint64_t)LANDING_STEPS * 15000;
    t->physics = CreatePhysics(ground, nullptr, pos, 0, 45, stamp);
    ASSERT_NE(t->physics, nullptr);
    PhysicsIO io;
    for (int i = 1; i <= LANDING_STEPS; i++) {
      memset(&io, 0, sizeof(io));
      Animate(t->physics, stamp + (uint64_t)i * 15000, &io);
    }
    ASSERT_LT(io.pos[2], GROUND + 1) << "the player has not landed";
    zetSetCookie(wnd, t);
    term_keyb_key(wnd, key, true);
    term_keyb_key(wnd, key, false);
    term_render(wnd);  // before the first step
    usleep(60000);
    term_render(wnd);  // some steps: the first one jumps
    TermFrameInput(t, 800, 600, 6, 12, 133, 50, &io);
    EXPECT_EQ(io.jump, 0) << "the jump was not taken, or is asked for again";
    usleep(60000);
    memset(&io, 0, sizeof(io));
    Animate(t->physics, zetGetTime(), &io);
    EXPECT_GT(io.pos[2], GROUND + 1) << "the player did not jump";
    zetSetCookie(wnd, nullptr);
    DeletePhysics(t->physics);
    free(t);
  }
  DeleteTerrain(ground);
}

// One frame's input: keys give walk (normalised, halved with shift), turn and jump; a held
// button replaces the walk by the pointer's place over the centred grid, whose edges give -2
// and 2 (here 160 x 50 cells of 6 x 12 in 1280 x 600, margins of 160 pixels left and right).
TEST_F(GL, FrameInputFromKeysAndPointer) {
  struct Case {
    const char* what;
    std::vector<KeyInfo> keys;
    int buttons, mx, my;
    bool mouse_jump;
    float x, y, torque;
    int jump;
  } cases[] = {
      {"nothing", {}, 0, 0, 0, false, 0, 0, 0, 0},
      {"right and up", {ZET_RIGHT, ZET_UP}, 0, 0, 0, false, 0.70710677f, 0.70710677f, 0, 0},
      {"left, shifted", {ZET_LEFT, ZET_LSHIFT}, 0, 0, 0, false, -0.5f, 0, 0, 0},
      {"down and right, shifted",
       {ZET_DOWN, ZET_RIGHT, ZET_RSHIFT},
       0,
       0,
       0,
       false,
       0.35355338f,
       -0.35355338f,
       0,
       0},
      {"left and right cancel", {ZET_LEFT, ZET_RIGHT}, 0, 0, 0, false, 0, 0, 0, 0},
      {"delete turns", {ZET_DELETE}, 0, 0, 0, false, 0, 0, 1, 0},
      {"page up turns", {ZET_PAGEUP}, 0, 0, 0, false, 0, 0, 1, 0},
      {"page down turns back", {ZET_PAGEDOWN}, 0, 0, 0, false, 0, 0, -1, 0},
      {"insert turns back", {ZET_INSERT}, 0, 0, 0, false, 0, 0, -1, 0},
      {"F1 and F2 cancel", {ZET_F1, ZET_F2}, 0, 0, 0, false, 0, 0, 0, 0},
      {"space jumps", {ZET_SPACE}, 0, 0, 0, false, 0, 0, 0, 1},
      {"left alt jumps", {ZET_LALT}, 0, 0, 0, false, 0, 0, 0, 1},
      {"right alt jumps", {ZET_RALT}, 0, 0, 0, false, 0, 0, 0, 1},
      {"both buttons jump", {}, 2, 640, 300, true, 0, 0, 0, 1},
      {"pointer at the grid centre", {ZET_UP}, 1, 640, 300, false, 0, 0, 0, 0},
      {"pointer at the top-left cell corner", {}, 1, 160, 0, false, -2, 2, 0, 0},
      {"pointer at the bottom-right corner", {}, 1, 1120, 600, false, 2, -2, 0, 0},
      {"pointer a quarter in", {ZET_DOWN}, 1, 400, 150, false, -1, 1, 0, 0},
      {"pointer in the left margin", {}, 1, 0, 300, false, -2 - 160.0f / 480 * 2, 0, 0, 0},
  };
  probe_z = 55;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Term t = {};
    for (KeyInfo k : c.keys) t.keys[k / 8] |= static_cast<uint8_t>(1 << (k % 8));
    t.buttons_down = c.buttons;
    t.mouse_x = c.mx;
    t.mouse_y = c.my;
    t.mouse_jump = c.mouse_jump;
    PhysicsIO io;
    memset(&io, 0x7f, sizeof io);  // every field is written
    TermFrameInput(&t, 1280, 600, 6, 12, 160, 50, &io);
    EXPECT_NEAR(io.x_force, c.x, 1e-5);
    EXPECT_NEAR(io.y_force, c.y, 1e-5);
    EXPECT_EQ(io.torque, c.torque);
    EXPECT_EQ(io.jump, c.jump);
    EXPECT_EQ(io.water, 55.0f);
    EXPECT_EQ(io.pos[0], 0.0f) << "cleared";
  }
}

// The grid is the client size divided by the chosen atlas's cell, at most 160 x 90 cells;
// the title tells it every frame.
TEST_F(GL, GridSizeFollowsTheFontCellUpTo160By90) {
  struct Case {
    int atlas_w, atlas_h;  // one atlas loaded
    int W, H;
    const char* title;
  } cases[] = {
      {96, 192, 800, 600, "QUARN Term 133 x 50"},   {128, 256, 1000, 700, "QUARN Term 125 x 43"},
      {96, 192, 1280, 600, "QUARN Term 160 x 50"},  {96, 192, 720, 1200, "QUARN Term 120 x 90"},
      {96, 192, 2000, 1200, "QUARN Term 160 x 90"},
  };
  Term* t = static_cast<Term*>(calloc(1, sizeof(Term)));
  TermCreateGL(t);
  zetSetCookie(wnd, t);
  zetSetVisible(wnd, true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    ClearFonts();
    std::vector<uint8_t> blank(static_cast<size_t>(c.atlas_w * c.atlas_h));
    LoadAtlas(c.atlas_w, c.atlas_h, blank.data());
    const int rect[4] = {0, 0, c.W, c.H};
    ASSERT_TRUE(zetSetRect(wnd, rect, WND_BORDERLESS));
    term_render(wnd);
    char title[64] = "";
    zetGetTitle(wnd, title, sizeof title);
    EXPECT_STREQ(title, c.title);
  }
  const int back[4] = {0, 0, 800, 600};
  zetSetRect(wnd, back, WND_BORDERLESS);
  zetSetVisible(wnd, false);
  zetSetCookie(wnd, nullptr);
  TermDeleteGL(t);
  free(t);
}

// The light is normalised each frame: a longer vector of the same direction draws the same
// picture, another direction a different one (over the demo world, seen from its origin).
TEST_F(GL, LightIsNormalisedEveryFrame) {
  std::string data_dir = DataDir();
  ASSERT_EQ(access((data_dir + "/zet/game.zet").c_str(), R_OK), 0)
      << "no demo game in " << data_dir;
  char saved[4096];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(chdir(data_dir.c_str()), 0);
  LoadGameData();
  ASSERT_EQ(chdir(saved), 0);
  ASSERT_NE(terrain, nullptr);
  std::vector<uint8_t> blank(96 * 192);
  LoadAtlas(96, 192, blank.data());
  Term* t = static_cast<Term*>(calloc(1, sizeof(Term)));
  TermCreateGL(t);
  zetSetCookie(wnd, t);
  probe_z = 55;
  struct Case {
    float lt[4];
  } cases[] = {
      {{1, 0, 1, 0.5f}},
      {{4, 0, 4, 0.5f}},
      {{0.25f, 0, 0.25f, 0.5f}},
      {{0, 1, 0.2f, 0.5f}},
  };
  std::vector<std::vector<uint8_t>> pictures;
  for (const Case& c : cases) {
    memcpy(global_lt, c.lt, sizeof global_lt);
    term_render(wnd);
    const uint8_t* b = reinterpret_cast<const uint8_t*>(t->cells);
    pictures.emplace_back(b, b + 133 * 50 * sizeof(AnsiCell));
  }
  EXPECT_TRUE(pictures[0] == pictures[1]);
  EXPECT_TRUE(pictures[0] == pictures[2]);
  EXPECT_FALSE(pictures[0] == pictures[3]) << "the light shows in this view";
  zetSetCookie(wnd, nullptr);
  TermDeleteGL(t);
  free(t);
  if (world) DeleteWorld(world);
  DeleteTerrain(terrain);
  terrain = nullptr;
  world = nullptr;
}

// Renders frames until the time since start reaches until_us; returns what they printed.
std::string FramesUntil(ZET_WND* w, uint64_t start, uint64_t until_us) {
  testing::internal::CaptureStdout();
  while (zetGetTime() - start < until_us) term_render(w);
  return testing::internal::GetCapturedStdout();
}

int CountLines(const std::string& text) {
  int n = 0;
  for (size_t at = text.find("fps = "); at != std::string::npos; at = text.find("fps = ", at + 1))
    n++;
  return n;
}

// The frame-rate statics belong to the process, so this runs in a fresh one: no line in the
// first half second of frames, one line once more than a second has passed, and none again
// until another second has. The waits are for time to pass, whatever the machine's speed.
TEST(FrameRateDeathTest, OneLineAfterEachSecondOfFrames) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ZET_WND* w = OpenHidden();
        if (!w) exit(1);
        std::vector<uint8_t> blank(96 * 192);
        LoadAtlas(96, 192, blank.data());
        Term* t = static_cast<Term*>(calloc(1, sizeof(Term)));
        TermCreateGL(t);
        zetSetCookie(w, t);
        uint64_t start = zetGetTime();
        int early = CountLines(FramesUntil(w, start, 500000));
        std::string later = FramesUntil(w, start, 1600000);
        fprintf(stderr, "lines %d %d\n", early, CountLines(later));
        exit(0);
      },
      testing::ExitedWithCode(0), "lines 0 1\n");
}

// The game in a window, watched by a child process acting as the user. Its answer is the
// exit status: 0 when every step saw what it expected, else the number of the failed check.
struct Watcher {
  Display* d = nullptr;
  Window win = 0;

  std::string Title() {
    Atom type;
    int format;
    unsigned long items, remain;
    unsigned char* data = nullptr;
    XGetWindowProperty(d, win, XInternAtom(d, "_NET_WM_NAME", False), 0, 64, False,
                       XInternAtom(d, "UTF8_STRING", False), &type, &format, &items, &remain,
                       &data);
    std::string t = data ? reinterpret_cast<char*>(data) : "";
    if (data) XFree(data);
    return t;
  }

  // Waits up to a minute for the game window to show the title.
  bool WaitForTitle(const std::string& title) {
    for (int tries = 0; tries < 1200; tries++, usleep(50000)) {
      if (!win) {
        Window root, parent, *kids = nullptr;
        unsigned n = 0;
        XQueryTree(d, DefaultRootWindow(d), &root, &parent, &kids, &n);
        for (unsigned i = 0; i < n; i++) {
          char* name = nullptr;
          if (XFetchName(d, kids[i], &name) && name && strcmp(name, "quarn") == 0) win = kids[i];
          if (name) XFree(name);
        }
        if (kids) XFree(kids);
      }
      if (win && Title() == title) return true;
    }
    return false;
  }

  // Screenshot of the client area as RGBA rows from the top; also written to path.
  std::vector<uint8_t> Shot(const std::string& path, int* w, int* h) {
    XWindowAttributes wa;
    XGetWindowAttributes(d, win, &wa);
    *w = wa.width, *h = wa.height;
    std::vector<uint8_t> rgba;
    XImage* img = XGetImage(d, win, 0, 0, wa.width, wa.height, AllPlanes, ZPixmap);
    if (!img) return rgba;
    for (int y = 0; y < wa.height; y++)
      for (int x = 0; x < wa.width; x++) {
        unsigned long p = XGetPixel(img, x, y);
        uint8_t c[4] = {static_cast<uint8_t>(p >> 16), static_cast<uint8_t>(p >> 8),
                        static_cast<uint8_t>(p), 255};
        rgba.insert(rgba.end(), c, c + 4);
      }
    XDestroyImage(img);
    std::vector<uint8_t> png;
    WritePNG(png, *w, *h, 6, rgba.data());
    if (FILE* f = fopen(path.c_str(), "wb")) {
      fwrite(png.data(), 1, png.size(), f);
      fclose(f);
    }
    return rgba;
  }

  // Whether every pixel shows a palette colour exactly (channels are multiples of 51).
  static bool PaletteOnly(const std::vector<uint8_t>& rgba) {
    for (size_t i = 0; i < rgba.size(); i += 4)
      if (rgba[i] % 51 || rgba[i + 1] % 51 || rgba[i + 2] % 51) return false;
    return true;
  }

  // Share of lit pixels in columns [x0, x1) of a screenshot.
  static double Lit(const std::vector<uint8_t>& rgba, int w, int h, int x0, int x1) {
    long lit = 0;
    for (int y = 0; y < h; y++)
      for (int x = x0; x < x1; x++) {
        const uint8_t* p = &rgba[static_cast<size_t>((y * w + x) * 4)];
        lit += (p[0] | p[1] | p[2]) != 0;
      }
    return static_cast<double>(lit) / (static_cast<double>(h) * (x1 - x0));
  }

  void Close() {
    SendCloseRequest(d, win);
    XSync(d, False);
  }
};

// Takes screenshots until one passes the check (the frame that set the title may not be on
// the screen yet), for up to 30 seconds; returns the last one.
std::vector<uint8_t> ShotUntil(Watcher& u, const std::string& path, int* w, int* h,
                               bool (*ok)(const std::vector<uint8_t>&, int w, int h)) {
  std::vector<uint8_t> shot;
  for (int tries = 0; tries < 300; tries++, usleep(100000)) {
    shot = u.Shot(path, w, h);
    if (!shot.empty() && ok(shot, *w, *h)) break;
  }
  return shot;
}

bool MostlyLit(const std::vector<uint8_t>& shot, int w, int h) {
  return Watcher::Lit(shot, w, h, 0, w) >= 0.5 && Watcher::PaletteOnly(shot);
}

bool CentredWithMargins(const std::vector<uint8_t>& shot, int w, int h) {
  return w == 1280 && Watcher::Lit(shot, w, h, 0, 160) == 0 &&
         Watcher::Lit(shot, w, h, 1120, 1280) == 0 && Watcher::Lit(shot, w, h, 160, 1120) >= 0.5;
}

// With the fonts: the 800 x 600 window shows 133 x 50 cells of 6 x 12, most of it lit, in
// exact palette colours;
// widened to 1280 x 720 the grid stops at 160 columns, centred between black margins.
int WatchGame(const std::string& shot_dir) {
  Watcher u;
  u.d = XOpenDisplay(TestDisplayName().c_str());
  if (!u.d) return 1;
  int status = 0;
  int w, h;
  if (!u.WaitForTitle("QUARN Term 133 x 50")) {
    status = 2;
  } else {
    // At least this long after the first frame, so that the frames after the resize print
    // the first frame-rate line.
    usleep(1500000);
    std::vector<uint8_t> shot = ShotUntil(u, shot_dir + "/desktop_game.png", &w, &h, MostlyLit);
    if (shot.empty() || Watcher::Lit(shot, w, h, 0, w) < 0.5) status = 3;
    if (!status && !Watcher::PaletteOnly(shot)) status = 6;
    XResizeWindow(u.d, u.win, 1280, 720);
    XSync(u.d, False);
    if (!status && !u.WaitForTitle("QUARN Term 160 x 60")) status = 4;
    shot = ShotUntil(u, shot_dir + "/desktop_game_wide.png", &w, &h, CentredWithMargins);
    if (!status && !CentredWithMargins(shot, w, h)) status = 5;
  }
  u.Close();
  XCloseDisplay(u.d);
  return status;
}

// Without a font atlas the window stays black and reports a grid of 0 x 0.
int WatchFontless(const std::string&) {
  Watcher u;
  u.d = XOpenDisplay(TestDisplayName().c_str());
  if (!u.d) return 1;
  int status = 0, w, h;
  if (!u.WaitForTitle("QUARN Term 0 x 0")) status = 2;
  usleep(300000);
  std::vector<uint8_t> shot = u.Shot("/dev/null", &w, &h);
  if (!status && (shot.empty() || Watcher::Lit(shot, w, h, 0, w) > 0)) status = 3;
  u.Close();
  XCloseDisplay(u.d);
  return status;
}

// Runs the game in one window with or without its fonts while watch plays the user; returns
// what the game printed.
std::string RunGame(bool with_fonts, int (*watch)(const std::string&), int* watch_status) {
  std::string data_dir = DataDir();
  char saved[4096];
  EXPECT_NE(getcwd(saved, sizeof saved), nullptr);
  EXPECT_EQ(chdir(data_dir.c_str()), 0);
  player_sprite = LoadPlayer("./sprites/player.xp");
  EXPECT_NE(player_sprite, nullptr);
  SetDesktopStart();
  LoadGameData();
  if (world) RebuildWorld(world, true);
  std::string out;
  *watch_status = -1;
  // A display an earlier test left open would keep its (then absent) context when the window
  // opens, and the fonts would load into none: with no window open this closes it.
  zetLoop();
  if (player_sprite && TermOpen(nullptr)) {
    EXPECT_NE(term_head, nullptr);
    fonts_loaded = 0;
    static char fonts_dir[] = "./fonts";
    if (with_fonts) {
      zetListDir(fonts_dir, MyFont::Scan, fonts_dir);
      EXPECT_EQ(fonts_loaded, 2);
    }
    pid_t child = fork();
    if (child == 0) _exit(watch(saved));
    testing::internal::CaptureStdout();
    alarm(600);  // only if the watcher never closed the window: end rather than hang
    zetLoop();
    alarm(0);
    out = testing::internal::GetCapturedStdout();
    int status = 0;
    waitpid(child, &status, 0);
    *watch_status = WIFEXITED(status) ? WEXITSTATUS(status) : 100;
    EXPECT_EQ(term_head, nullptr);
    EXPECT_EQ(term_tail, nullptr);
  }
  fonts_loaded = 0;
  if (player_sprite) FreeSprite(player_sprite);
  player_sprite = nullptr;
  if (terrain) DeleteTerrain(terrain);
  if (world) DeleteWorld(world);
  terrain = nullptr;
  world = nullptr;
  EXPECT_EQ(chdir(saved), 0);
  return out;
}

bool HasDemoGame() {
  std::string data_dir = DataDir();
  return access((data_dir + "/sprites/player.xp").c_str(), R_OK) == 0 &&
         access((data_dir + "/zet/game.zet").c_str(), R_OK) == 0;
}

TEST(Game, RunsInAWindowWithTitleAndFrameRateLine) {
  ASSERT_TRUE(HasDemoGame()) << "no demo game in " << DataDir();
  int watched;
  std::string out = RunGame(true, WatchGame, &watched);
  EXPECT_EQ(watched, 0) << "2 no such title, 3 mostly black, 4 no 160 x 60 grid, 5 margins, 6 "
                           "colours off the palette";
  EXPECT_TRUE(std::regex_search(
      out, std::regex("fps = [0-9]+\\.[0-9]{2}, x = -?[0-9]+\\.[0-9]{2}, y = -?[0-9]+\\.[0-9]{2}, "
                      "z = -?[0-9]+\\.[0-9]{2}\n")))
      << out;
}

TEST(Game, WithoutFontsTheWindowStaysBlack) {
  ASSERT_TRUE(HasDemoGame()) << "no demo game in " << DataDir();
  int watched;
  RunGame(false, WatchFontless, &watched);
  EXPECT_EQ(watched, 0) << "2 no 0 x 0 title, 3 not black";
}

}  // namespace
