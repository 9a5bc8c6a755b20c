// Frame set-up and passes: the one static Renderer of Render, its sample buffer and clear
// template, the oblique view and clip matrices, the five clip planes, the normal pass, the
// player shadow, the mirrored reflection pass, then the resolve and the sprite.
#include <emmintrin.h>
#include <stdlib.h>
#include <string.h>

#include "render/render_local.h"
#include "terrain/terrain.h"
#include "world/matrix.h"
#include "world/world.h"

bool global_refl_mode = false;

// Just below 0.5, so that the view's y axis is never exactly half the x axis.
static const double K_HALF = 0.49999999999999994;
// cos 30 degrees, sqrt(3)/2: the tilt of the view, which turns height into sample rows.
static const double COS_30 = 0.8660254037844387;
// sqrt(3)/32: V[9] = this * s * 4 = s * sqrt(3)/8 sample rows per height unit.
static const double Z_ROW = COS_30 / 16;
static const double PI = 3.141592653589793;
// Raw heights run from 0 to this; the clip matrix maps them to clip z -1 to 1.
static const double HEIGHT_SPAN = 65535;

// Sample columns per view unit (a quarter of a world unit) at this zoom: 0.75 at zoom 1.
static float ViewScale(float zoom) {
  return zoom * 3 * 2 * 0.125f;
}

// Sizes that the sample count cannot hold are no grid at all: nothing is written to them.
static bool IsRenderableSize(int width, int height) {
  return width >= 0 && height >= 0 && width <= (1 << 24) && height <= (1 << 24);
}

Renderer::~Renderer() {
  if (buf) free(buf);
}

bool Renderer::BeginFrame(float zoom, float yaw_deg, const float* p, const float* light,
                          float water_level, int width, int height) {
  float s = ViewScale(zoom);
  if (!IsRenderableSize(width, height)) return false;
  int32_t nw2 = 2 * width + 4;
  int32_t nh2 = 2 * height + 4;
  size_t n = (size_t)nw2 * (size_t)nh2;

  if (!buf || nw2 != w2 || nh2 != h2) {
    snap = true;
    if (buf) free(buf);
    buf = (Sample*)malloc(2 * n * sizeof(Sample) + 2 * (size_t)nh2 * sizeof(int32_t));
    refl_span = buf ? (int32_t*)(buf + 2 * n) : nullptr;
    if (!buf) {
      // No buffer: forget the size so the next frame tries again.
      w2 = h2 = 0;
      return false;
    }
    w2 = nw2;
    h2 = nh2;
    static const int32_t uv[8] = {0, 2, 2, 4, 4, 6, 6, 8};
    memcpy(uvtab, uv, sizeof(uvtab));
    Sample* tpl = buf + n;
    for (size_t i = 0; i < n; i++) tpl[i] = CLEAR_SAMPLE;
  } else {
    // A comparison with a NaN counts as a change.
    if (!(p[0] == pos[0]) || !(p[1] == pos[1]) || !(p[2] == pos[2])) snap = true;
    if (yaw_deg != yaw) snap = false;
  }

  pos[0] = p[0];
  pos[1] = p[1];
  pos[2] = p[2];
  yaw = yaw_deg;
  for (int i = 0; i < 4; i++) lt[i] = light[i];
  memcpy(buf, buf + n, n * sizeof(Sample));

  // The height change that moves a point by exactly one sample row.
  float q = s * 4;
  double step = 16 / ((double)q * COS_30);
  water = (float)(TruncToInt32(floor(water_level / step)) * step);
  return true;
}

// floor(v) as int32 with bit 0 cleared: the even integer at or below floor(v).
static double SnapEven(double v) {
  int32_t i = TruncToInt32(floor(v));
  return (double)(i & ~1);
}

void Renderer::SetView(const double* V) {
  view[0] = V[0];
  view[1] = V[1];
  view[2] = V[4];
  view[3] = V[5];
  view[4] = V[8];
  view[5] = V[9];
  view[6] = V[12];
  view[7] = V[13] + 0.5;
  view[8] = V[14];
  if (snap) {
    view[6] = SnapEven(V[12] + 0.5);
    view[7] = SnapEven(V[13] + 0.5 + 0.5);
  }
}

// Bit k set when the depth of sample p[k] (k = 0 to 3) is below limit; a NaN is not below.
static inline int DepthsBelow(const Sample* p, __m128 limit) {
  __m128 a = _mm_loadu_ps((const float*)p), b = _mm_loadu_ps((const float*)(p + 2));
  return _mm_movemask_ps(_mm_cmplt_ps(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)), limit));
}

// A reflected fragment must be nearer than the sample and below water + 2, so it can only land
// where the normal pass left a depth below water + 2; the reflection pass skips the rest.
static void FindReflSpans(Renderer* r) {
  float limit = r->water + 2;
  __m128 limit4 = _mm_set1_ps(limit);
  for (int row = 0; row < r->h2; row++) {
    const Sample* line = r->buf + (size_t)row * r->w2;
    int lo = 0, hi = r->w2 - 1;
    // Four samples a step over what cannot take a reflection, then one at a time.
    while (lo + 3 <= hi && !DepthsBelow(line + lo, limit4)) lo += 4;
    while (lo <= hi && !(line[lo].depth < limit)) lo++;
    while (hi - 3 >= lo && !DepthsBelow(line + hi - 3, limit4)) hi -= 4;
    while (hi >= lo && !(line[hi].depth < limit)) hi--;
    r->refl_span[2 * row] = lo;
    r->refl_span[2 * row + 1] = hi;
  }
}

void Renderer::RenderPass(Terrain* terrain, World* world, const double (*planes)[4], int n,
                          bool refl) {
  if (refl && refl_span) FindReflSpans(this);
  global_refl_mode = refl;
  QueryTerrain(terrain, n, planes, TERRAIN_EDGE_BITS, Renderer::RenderPatch, this);
  QueryWorld(world, n, planes, Renderer::RenderMesh, this);
  global_refl_mode = false;
}

void Renderer::RenderShadow(const double* inv, const Material* mat, int width) {
  double px = pos[0], py = pos[1];
  float pz = pos[2];
  // 21 columns around the player, clipped to the row on narrow grids.
  int cc = (width + 3) & ~1;
  int c0 = cc - 10 < 0 ? 0 : cc - 10;
  int c1 = cc + 10 > w2 - 1 ? w2 - 1 : cc + 10;
  for (int row = 0; row < h2; row++) {
    Sample* line = buf + (size_t)row * w2;
    for (int col = c0; col <= c1; col++) {
      Sample* sm = line + col;
      float d = sm->depth;
      if (!(fabsf(d - pz) <= 64)) continue;
      double X = (inv[0] * (col + 0.5) + inv[4] * (row + 0.5) + inv[8] * d + inv[12]) * 0.25;
      double Y = (inv[1] * (col + 0.5) + inv[5] * (row + 0.5) + inv[9] * d + inv[13]) * 0.25;
      if (!((X - px) * (X - px) + (Y - py) * (Y - py) <= 2)) continue;
      if (sm->flags & SAMPLE_RGB) {
        sm->diffuse = (uint8_t)(sm->diffuse * 200 / 255);
        continue;
      }
      // Only cells 0 to 15 exist; ground naming another keeps its own look.
      int cell = (sm->visual >> 8) & 0x7F;
      if (cell >= 16 || !mat) continue;
      const uint8_t* bg = mat[sm->visual & 0xFF].shade[cell].bg;
      sm->visual = PackRgb555(Channel5(bg[0]), Channel5(bg[1]), Channel5(bg[2]));
      sm->diffuse = 230;
      sm->flags = (uint8_t)((sm->flags & ~SAMPLE_LINE) | SAMPLE_RGB);
    }
  }
}

// What the matrices of both passes are made of.
struct ViewFrame {
  float s;         // ViewScale of the zoom
  double c, t;     // cosine and sine of the yaw
  double px, py;   // player position, world units
  double pz;       // player height, height units (a float widened)
  float wq;        // quantised water level
  int32_t w2, h2;  // sample columns and rows
};

// The height of the mirrored eye: 2 wq - pz, worked out in float as the height came.
static double MirrorHeight(const ViewFrame& f) {
  return (double)(2 * f.wq - (float)f.pz);
}

// The view matrix V (column-major) of the normal pass, or of the reflection pass: mirrored in
// the water level, so that height z lands where 2 wq - z would in the normal view.
static void MakeView(const ViewFrame& f, bool mirror, double V[16]) {
  float s = f.s;
  for (int i = 0; i < 16; i++) V[i] = 0;
  V[0] = s * f.c;
  V[1] = s * (-f.t * K_HALF);
  V[4] = s * f.t;
  V[5] = s * (K_HALF * f.c);
  V[15] = 1;
  if (!mirror) {
    V[9] = Z_ROW * s * 4;
    V[10] = 1;
    V[12] = f.w2 * 0.5 - (V[0] * f.px * 4 + V[4] * f.py * 4 + 0 * f.pz);
    V[13] = f.h2 * 0.5 - (V[1] * f.px * 4 + V[5] * f.py * 4 + V[9] * f.pz);
  } else {
    double cz = MirrorHeight(f);
    V[9] = -(Z_ROW * s * 4);
    V[10] = -1;
    V[12] = f.w2 * 0.5 - (V[0] * f.px * 4 + V[4] * f.py * 4);
    V[13] = f.h2 * 0.5 - (V[1] * f.px * 4 + V[5] * f.py * 4 + V[9] * cz);
    V[14] = (double)(2 * f.wq);
  }
}

// The five clip planes of a pass carried to world space: the four sides of the grid, and the
// plane that keeps what lies above wq - 1 (normal pass) or above wq + 1 (reflection pass,
// which shows only what stands above the water).
static void MakePlanes(const ViewFrame& f, bool mirror, double planes[5][4]) {
  float s = f.s;
  double N[16] = {0};  // world (x, y, z, 1) to clip coordinates
  double z = mirror ? MirrorHeight(f) : f.pz;
  N[0] = f.c / (f.w2 * 0.5) * s * 4;
  N[4] = f.t / (f.w2 * 0.5) * s * 4;
  N[1] = (-f.t * K_HALF) / (f.h2 * 0.5) * s * 4;
  N[5] = (K_HALF * f.c) / (f.h2 * 0.5) * s * 4;
  N[9] = mirror ? -(Z_ROW / (f.h2 * 0.5) * s * 4) : Z_ROW / (f.h2 * 0.5) * s * 4;
  N[10] = (mirror ? -2 : 2) / HEIGHT_SPAN;
  N[12] = -(N[0] * f.px + N[4] * f.py + 0 * z);
  N[13] = -(N[1] * f.px + N[5] * f.py + N[9] * z);
  N[14] = mirror ? 1 : -1;
  N[15] = 1;

  double clip[5][4] = {{1, 0, 0, 1}, {-1, 0, 0, 1}, {0, 1, 0, 1}, {0, -1, 0, 1}, {0, 0, 1, 0}};
  if (mirror) clip[4][2] = -1;
  clip[4][3] = 1 - 2 * (double)(mirror ? f.wq + 1.0f : f.wq - 1.0f) / HEIGHT_SPAN;
  for (int i = 0; i < 5; i++) TransposeProduct(N, clip[i], planes[i]);
}

// Draws one pass with its view and planes; V receives the pass's view matrix.
static void RenderViewPass(Renderer* r, Terrain* terrain, World* world, const ViewFrame& f,
                           bool mirror, double V[16]) {
  MakeView(f, mirror, V);
  r->SetView(V);
  double planes[5][4];
  MakePlanes(f, mirror, planes);
  r->RenderPass(terrain, world, planes, 5, mirror);
}

bool Render(Terrain* terrain, World* world, float water, float zoom, float yaw, float* pos,
            float* lt, int width, int height, AnsiCell* out, float dir, int anim) {
  // Zeroed before the first call; its destructor frees the buffer at exit.
  static Renderer r = {};

  float s = ViewScale(zoom);
  if (!r.BeginFrame(zoom, yaw, pos, lt, water, width, height)) {
    // No sample buffer: show empty space rather than leave a stale picture.
    if (width > 0 && height > 0 && IsRenderableSize(width, height)) {
      AnsiCell clear = ResolveClearCell(GetMaterialArr());
      for (size_t i = 0, n = (size_t)width * height; i < n; i++) out[i] = clear;
    }
    return false;
  }
  ViewFrame f;
  f.s = s;
  sincos((double)yaw * PI / 180, &f.t, &f.c);
  f.px = pos[0];
  f.py = pos[1];
  f.pz = pos[2];
  f.wq = r.water;
  f.w2 = r.w2;
  f.h2 = r.h2;

  double V[16];
  RenderViewPass(&r, terrain, world, f, false, V);
  double inv[16];
  Invert(V, inv);
  Material* mat = GetMaterialArr();
  r.RenderShadow(inv, mat, width);
  RenderViewPass(&r, terrain, world, f, true, V);

  if (width > 0 && height > 0) r.Resolve(out, width, height, mat);

  // Cell rows per height unit (half the sample rows, s * sqrt(3)/16), fixed by the first
  // frame's zoom.
  static const float dy_dz = (float)((double)(s * 0.5f) * (4 * COS_30) * 0.0625);
  r.RenderPlayer(out, width, height, player_sprite, dir, yaw, anim, dy_dz);
  return true;
}
