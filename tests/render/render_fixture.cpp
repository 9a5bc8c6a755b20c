// The program-side definitions the renderer reads (material table, player sprite) and the
// helpers of render_fixture.h.
#include "tests/render/render_fixture.h"

#include <string.h>

// Let the failed-allocation test see a null result under the address sanitizer too.
extern "C" const char* __asan_default_options() {
  return "allocator_may_return_null=1";
}

Material test_mat[256];
Sprite* player_sprite = nullptr;

Material* GetMaterialArr() {
  return test_mat;
}

const float TERM_LIGHT[4] = {0.61237246f, -0.61237246f, 0.5f, 0.5f};

void ResetMaterials() {
  memset(test_mat, 0, sizeof(test_mat));
  for (int L = 0; L < 16; L++) {
    MatCell& c = test_mat[1].shade[L];
    c.fg[0] = (uint8_t)(16 * L);
    c.glyph = (uint8_t)('a' + L);
    c.bg[1] = (uint8_t)(16 * L);
  }
  // This has to follow the loop, which gives level 3 a green background of 48.
  test_mat[1].shade[3].bg[0] = 255;
  test_mat[1].shade[3].bg[1] = 0;
  test_mat[1].shade[3].bg[2] = 0;
}

void PlainFrame(Renderer* r, int width, int height, double scale, double ox, double oy, double zy) {
  float pos[3] = {0, 0, 0};
  r->BeginFrame(1, 0, pos, TERM_LIGHT, 55, width, height);
  SetPlainView(r, scale, ox, oy, zy);
}

void SetPlainView(Renderer* r, double scale, double ox, double oy, double zy) {
  double V[16] = {0};
  // The matrix is stored column by column: V[9] carries height into sample y, and V[12] and V[13]
  // are the offsets.
  V[0] = scale;
  V[5] = scale;
  V[9] = zy;
  V[10] = 1;
  V[12] = ox;
  V[13] = oy - 0.5;  // SetView stores V[13] + 0.5
  V[15] = 1;
  bool snap = r->snap;
  // Snapping is off only while SetView runs, so that it cannot alter the offsets given here; the
  // frame's own setting is then put back.
  r->snap = false;
  r->SetView(V);
  r->snap = snap;
}

Sample& At(Renderer* r, int col, int row) {
  return r->buf[(size_t)row * r->w2 + col];
}

int DrawnCount(Renderer* r) {
  int n = 0;
  for (int i = 0; i < r->w2 * r->h2; i++) n += r->buf[i].depth != -1000000.0f;
  return n;
}

Sprite* MakeTestSprite(int w, int h) {
  Sprite* s = new Sprite;
  s->anims = 2;
  s->poses = 144;
  s->angles = 8;
  // 144 is 8 angles of 18 pictures: 9 normal ones (1 standing, 8 walking), then their 9
  // reflections.
  s->atlas = new Sprite::Pose[144];
  for (int a = 0; a < 8; a++) {
    for (int k = 0; k < 18; k++) {
      Sprite::Pose& p = s->atlas[18 * a + k];
      p.width = w;
      p.height = h;
      // ref counts in half cells and half depth steps. With w = 5 and h = 4 a normal picture
      // starts 2 columns left of its anchor and 1 row below it, a reflection 3 rows below.
      p.ref[0] = w;
      p.ref[1] = k < 9 ? 2 : 2 * h - 2;
      p.ref[2] = k < 9 ? -1 : -15;
      p.cell = new uint8_t[4 * w * h];
      for (int i = 0; i < w * h; i++) {
        p.cell[4 * i + 0] = (uint8_t)(100 + k);
        p.cell[4 * i + 1] = 30;
        p.cell[4 * i + 2] = (uint8_t)(18 * a + k);
        p.cell[4 * i + 3] = 0;
      }
    }
  }
  int first = 0;
  for (int n = 0; n < 2; n++) {
    int len = n == 0 ? 1 : 8;
    s->anim[n].length = len;
    // Indexed by (p * 8 + a) * len + f, where p = 1 selects the reflections. In the walk, a = 2, p
    // = 1, f = 3 gives picture 36 + 9 + 1 + 3 = 49.
    s->anim[n].frame_idx = new int32_t[len * 8 * 2];
    for (int p = 0; p < 2; p++)
      for (int a = 0; a < 8; a++)
        for (int f = 0; f < len; f++)
          s->anim[n].frame_idx[(p * 8 + a) * len + f] = 18 * a + 9 * p + first + f;
    first += len;
  }
  return s;
}

void FreeTestSprite(Sprite* s) {
  for (int i = 0; i < 144; i++) delete[] s->atlas[i].cell;
  delete[] s->atlas;
  delete[] s->anim[0].frame_idx;
  delete[] s->anim[1].frame_idx;
  delete s;
}
