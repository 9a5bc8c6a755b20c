// Triangle rasterizer and surface shading: integer edge functions at sample centres with
// barycentric depth, the terrain patch shader with its flat light and line marks, and the
// mesh face shader with its corner colours.
#include <emmintrin.h>

#include "render/render_local.h"
#include "terrain/terrain.h"
#include "world/matrix.h"
#include "world/world.h"

// Screen vertex: sample x, sample y, depth in height units, clip bits.
enum { VX, VY, VZ, VCLIP };

// Weighted sum of the three corner vectors c (depth in lane 0, three shaded values in lanes 1
// to 3) by the weights in lanes 0 to 2 of b: per lane (b0 c0 + b1 c1) + b2 c2, the same single
// precision products and sums, in the same order, as three scalar interpolations.
static inline __m128 Interpolate(__m128 b, const __m128* c) {
  __m128 b0 = _mm_shuffle_ps(b, b, _MM_SHUFFLE(0, 0, 0, 0));
  __m128 b1 = _mm_shuffle_ps(b, b, _MM_SHUFFLE(1, 1, 1, 1));
  __m128 b2 = _mm_shuffle_ps(b, b, _MM_SHUFFLE(2, 2, 2, 2));
  return _mm_add_ps(_mm_add_ps(_mm_mul_ps(b0, c[0]), _mm_mul_ps(b1, c[1])), _mm_mul_ps(b2, c[2]));
}

// A triangle whose box is narrower than this in x and in y has every edge value of its box
// within (2H + 1) W + (2W + 1) H < 2^30 (W, H its width and height), so int32 lanes hold them.
static const int64_t SMALL_BOX = 1 << 14;

// Lanes of a times lanes of b, modulo 2^32 like int32 adds (SSE2 multiplies only lanes 0
// and 2).
static inline __m128i MulLanes(__m128i a, __m128i b) {
  __m128i even = _mm_mul_epu32(a, b);  // lanes 0 and 2, 64 bits each
  __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));  // lanes 1 and 3
  return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                            _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
}

// Bit k set when lane k of e is below lane k of tie.
static inline int Below(__m128i tie, __m128i e) {
  return _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(tie, e)));
}

// Per row, the columns of [c0, c1] that can take a sample: narrowed to the row's span when
// span is given. False when none is left.
static inline bool RowColumns(const int32_t* span, int row, int c0, int c1, int* cs, int* ce) {
  *cs = c0, *ce = c1;
  if (!span) return true;
  *cs = span[2 * row] > c0 ? span[2 * row] : c0;
  *ce = span[2 * row + 1] < c1 ? span[2 * row + 1] : c1;
  return *cs <= *ce;
}

// One triangle as its two fill paths share it: the box, the weight scale and the shader, which
// makes the corner vectors on the first covered sample.
template <typename Sh>
struct Fill {
  int c0, c1, r0, r1;  // the box: columns c0..c1 and rows r0..r1, inside the buffer
  __m128 vinv;         // the weight scale in every lane
  float z[3];          // the corner depths
  __m128 corner[3];    // per corner: depth, then the shader's three values
  bool begun;          // corner is made
  // A private copy of the shader: the byte stores into samples may alias anything reached
  // through a pointer, which would reload every shader field after each sample.
  Sh shader;

  inline __attribute__((always_inline)) void Begin() {
    if (begun) return;
    shader.Begin(z, corner);
    begun = true;
  }
};

// Both fill paths: edge k runs from corner A to corner B: e0 from p1 to p2, e1 from p2 to p0, e2
// from p0 to p1. A zero edge value counts only on edges that run towards smaller x, so a sample
// centre on an edge shared by two triangles belongs to exactly one of them. The edge values start
// at the centre of sample (c0, r0); a column right adds step = 2 (Ay - By), a row up adds rise = 2
// (Bx - Ax) (integer adds, so the same values as evaluating the functions there). The inside of a
// row is one run of columns: before it some edge rising along the row is below its threshold, after
// it some edge falling along the row.

// A box narrower than SMALL_BOX: the three edges go as the int32 lanes 0 to 2 (lane 3 stays 0),
// whose values convert to float exactly as 64-bit ones would. Rows are short: the run's start
// is found by stepping.
template <typename S, typename Sh>
static inline __attribute__((always_inline)) void FillSmallBox(Fill<Sh>* f, S* buf, int w2,
                                                               const int32_t* span,
                                                               const int32_t* p0, const int32_t* p1,
                                                               const int32_t* p2) {
  const __m128i ax = _mm_setr_epi32(p1[VX], p2[VX], p0[VX], 0);
  const __m128i ay = _mm_setr_epi32(p1[VY], p2[VY], p0[VY], 0);
  const __m128i ex = _mm_sub_epi32(_mm_setr_epi32(p2[VX], p0[VX], p1[VX], 0), ax);  // Bx - Ax
  const __m128i ey = _mm_sub_epi32(_mm_setr_epi32(p2[VY], p0[VY], p1[VY], 0), ay);  // By - Ay
  const __m128i one = _mm_setr_epi32(1, 1, 1, 0);
  const __m128i tie = _mm_add_epi32(one, _mm_cmpgt_epi32(_mm_setzero_si128(), ex));  // Bx < Ax: 0
  const __m128i step = _mm_sub_epi32(_mm_setzero_si128(), _mm_add_epi32(ey, ey));
  const __m128i rise = _mm_add_epi32(ex, ex);
  // An edge that does not rise along the row and is below its threshold stays below.
  const int falling =
      ~_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(step, _mm_setzero_si128()))) & 7;
  const int c0 = f->c0;
  // (2 r0 + 1 - 2 Ay) ex - (2 c0 + 1 - 2 Ax) ey
  __m128i er = _mm_sub_epi32(
      MulLanes(_mm_sub_epi32(_mm_set1_epi32(2 * f->r0 + 1), _mm_add_epi32(ay, ay)), ex),
      MulLanes(_mm_sub_epi32(_mm_set1_epi32(2 * c0 + 1), _mm_add_epi32(ax, ax)), ey));
  for (int row = f->r0; row <= f->r1; row++, er = _mm_add_epi32(er, rise)) {
    int cs, ce;
    if (!RowColumns(span, row, c0, f->c1, &cs, &ce)) continue;
    __m128i e = cs > c0 ? _mm_add_epi32(er, MulLanes(step, _mm_set1_epi32(cs - c0))) : er;
    S* s = buf + (size_t)row * w2 + cs;
    S* end = s + (ce - cs);  // the row's last sample
    int below = Below(tie, e);
    while (below && !(below & falling) && s < end) {
      s++;
      e = _mm_add_epi32(e, step);
      below = Below(tie, e);
    }
    if (below) continue;  // no sample of this row is inside
    f->Begin();
    do {
      __m128 a = Interpolate(_mm_mul_ps(_mm_cvtepi32_ps(e), f->vinv), f->corner);
      if (_mm_cvtss_f32(a) > s->depth) f->shader.Shade(s, a);
      s++;
      e = _mm_add_epi32(e, step);
    } while (s <= end && !Below(tie, e));
  }
}

// A large box: 64-bit edge values, the run's start found by division.
template <typename S, typename Sh>
static inline __attribute__((always_inline)) void FillLargeBox(Fill<Sh>* f, S* buf, int w2,
                                                               const int32_t* span,
                                                               const int32_t* p0, const int32_t* p1,
                                                               const int32_t* p2) {
  int64_t x0 = p0[VX], y0 = p0[VY], x1 = p1[VX], y1 = p1[VY], x2 = p2[VX], y2 = p2[VY];
  const int64_t tie[3] = {x2 < x1 ? 0 : 1, x0 < x2 ? 0 : 1, x1 < x0 ? 0 : 1};
  const int64_t step[3] = {2 * (y1 - y2), 2 * (y2 - y0), 2 * (y0 - y1)};
  const int64_t ex[3] = {x2 - x1, x0 - x2, x1 - x0};
  const int64_t ey[3] = {y2 - y1, y0 - y2, y1 - y0};
  const int64_t ax[3] = {x1, x2, x0}, ay[3] = {y1, y2, y0};
  const int64_t rise[3] = {2 * ex[0], 2 * ex[1], 2 * ex[2]};
  const int c0 = f->c0;
  int64_t er[3];
  for (int k = 0; k < 3; k++)
    er[k] =
        (2 * (int64_t)f->r0 + 1 - 2 * ay[k]) * ex[k] - (2 * (int64_t)c0 + 1 - 2 * ax[k]) * ey[k];
  for (int row = f->r0; row <= f->r1; row++, er[0] += rise[0], er[1] += rise[1], er[2] += rise[2]) {
    int cs, ce;
    if (!RowColumns(span, row, c0, f->c1, &cs, &ce)) continue;
    int64_t last = ce - cs;
    int64_t e[3] = {er[0] + step[0] * (cs - c0), er[1] + step[1] * (cs - c0),
                    er[2] + step[2] * (cs - c0)};
    // The start is where the last edge rising along the row reaches its threshold; an edge
    // falling along the row that starts below its threshold leaves the row empty.
    int64_t n = 0;
    bool empty = false;
    for (int k = 0; k < 3; k++) {
      int64_t need = tie[k] - e[k];
      if (need <= 0) continue;
      if (step[k] <= 0) {
        empty = true;
        break;
      }
      int64_t m = (need + step[k] - 1) / step[k];
      if (m > n) n = m;
    }
    if (empty || n > last) continue;
    e[0] += step[0] * n, e[1] += step[1] * n, e[2] += step[2] * n;
    S* s = buf + (size_t)row * w2 + cs + n;
    for (; n <= last; n++, s++, e[0] += step[0], e[1] += step[1], e[2] += step[2]) {
      if (e[0] < tie[0] || e[1] < tie[1] || e[2] < tie[2]) break;
      f->Begin();
      __m128 b = _mm_setr_ps((float)e[0], (float)e[1], (float)e[2], 0.0f);
      __m128 a = Interpolate(_mm_mul_ps(b, f->vinv), f->corner);
      if (_mm_cvtss_f32(a) > s->depth) f->shader.Shade(s, a);
    }
  }
}

// Fills the triangle p0, p1, p2 (counter-clockwise on screen, x right, y up) over the samples
// of buf (w2 x h2). For a triangle that covers any sample centre it calls sh->Begin once to
// make the corner vectors from the corner depths, then interpolates them with the weights of
// every covered sample and hands the sample to sh->Shade when the depth (lane 0) is nearer
// than what it holds; End then hands back what the next triangle needs of the shader.
// span, when given, holds per row the first and last column that can take a sample at all.
// The edge functions of a box narrower than SMALL_BOX run in int32 lanes, the others in 64
// bits: with corners within COORD_REACH neither can overflow, so large triangles (area values
// of 65536 and more) are drawn exactly like small ones.
template <typename S, typename Sh>
static void Rasterize(S* buf, int w2, int h2, const int32_t* span, Sh* sh, const int32_t* p0,
                      const int32_t* p1, const int32_t* p2) {
  if (p0[VCLIP] & p1[VCLIP] & p2[VCLIP]) return;
  if ((p0[VCLIP] | p1[VCLIP] | p2[VCLIP]) & CLIP_INVALID) return;

  int64_t x0 = p0[VX], y0 = p0[VY], x1 = p1[VX], y1 = p1[VY], x2 = p2[VX], y2 = p2[VY];
  int64_t area = 2 * ((x1 - x0) * (y2 - y0) - (y1 - y0) * (x2 - x0));
  if (area <= 0) return;  // back face or degenerate
  // The weights sum to 0.9999999, not 1: interpolated values stay a hair under the corners'
  // (u and v below the far cell edge, but for the rounding the terrain shader clamps).
  float inv = 0.9999999f / (float)area;

  int64_t minx = x0 < x1 ? (x0 < x2 ? x0 : x2) : (x1 < x2 ? x1 : x2);
  int64_t maxx = x0 > x1 ? (x0 > x2 ? x0 : x2) : (x1 > x2 ? x1 : x2);
  int64_t miny = y0 < y1 ? (y0 < y2 ? y0 : y2) : (y1 < y2 ? y1 : y2);
  int64_t maxy = y0 > y1 ? (y0 > y2 ? y0 : y2) : (y1 > y2 ? y1 : y2);
  Fill<Sh> f;
  f.c0 = (int)(minx > 0 ? minx : 0);
  f.c1 = (int)((maxx < w2 ? maxx : w2) - 1);
  f.r0 = (int)(miny > 0 ? miny : 0);
  f.r1 = (int)((maxy < h2 ? maxy : h2) - 1);
  if (f.c0 > f.c1 || f.r0 > f.r1) return;

  f.vinv = _mm_set1_ps(inv);
  f.z[0] = (float)p0[VZ], f.z[1] = (float)p1[VZ], f.z[2] = (float)p2[VZ];
  for (int k = 0; k < 3; k++) f.corner[k] = _mm_setzero_ps();
  f.begun = false;
  f.shader = *sh;
  if (maxx - minx < SMALL_BOX && maxy - miny < SMALL_BOX)
    FillSmallBox(&f, buf, w2, span, p0, p1, p2);
  else
    FillLargeBox(&f, buf, w2, span, p0, p1, p2);
  if (f.begun) f.shader.End(sh);
}

// The reflection pass's row spans, null in the normal pass.
static inline const int32_t* Span(const Renderer* r) {
  return global_refl_mode ? r->refl_span : nullptr;
}

// Flat light of a terrain triangle from its height differences along x and y.
static uint8_t TerrainLight(int dzx, int dzy, const float* lt) {
  int64_t sq = (int64_t)dzx * dzx + (int64_t)dzy * dzy + 256;
  float len = (float)sqrt((double)sq);
  float d = (dzx * lt[0] + dzy * lt[1] + 16 * lt[2]) / len * (1 - lt[3] * 0.5f) + lt[3] * 0.5f;
  if (!(d > 0)) return 0;
  float v = d * 255;
  return v >= 255 ? 255 : (uint8_t)v;
}

// The water test and depth of both shaders: the normal pass draws from water - 2 up and keeps
// terrain below the surface at the water level; the reflection pass draws below water + 2 and
// keeps what lies above it at the water level. False when the sample is not drawn.
static inline bool PlaceDepth(Sample* s, float z, bool refl, float water) {
  if (!refl) {
    if (!(z >= water - 2)) return false;
    s->depth = z > water ? z : water;
  } else {
    if (!(z < water + 2)) return false;
    s->depth = z < water ? z : water;
  }
  return true;
}

// dzx and dzy as one value, compared in one step (two 32-bit halves read back as one 64-bit
// value would miss the store forwarding of the copies made of the shader).
static inline int64_t Slope(int dzx, int dzy) {
  return (int64_t)((uint64_t)(uint32_t)dzx << 32 | (uint32_t)dzy);
}
// No pair of differences gives it: dzx = -2^31 would take a height difference beyond 16 bits.
static const int64_t NO_SLOPE = INT64_MIN;

// Terrain shader: one flat light per triangle, the visual value looked up per sample.
struct Shader {
  int32_t* uv;        // three (u, v) visual-map coordinates, one pair per corner
  uint16_t* map;      // the patch's 8 x 8 visual values, row-major
  float water;        // quantised water level
  float lt[4];        // light of the frame
  uint8_t diffuse;    // flat light of the triangle being drawn
  uint8_t kind;       // SAMPLE_EVEN or SAMPLE_ODD
  bool refl;          // drawn by the reflection pass
  int dzx, dzy;       // height differences of the triangle along x and y
  int64_t lit_slope;  // Slope(dzx, dzy) that diffuse was last worked out for, or NO_SLOPE

  // The light is worked out only for triangles that cover a sample, and again only when the
  // slope differs from the last one (neighbouring triangles often share it).
  // corner: per corner the depth z, u, v and 0.
  void Begin(const float* z, __m128* corner) {
    for (int k = 0; k < 3; k++)
      corner[k] = _mm_setr_ps(z[k], (float)uv[2 * k], (float)uv[2 * k + 1], 0.0f);
    int64_t slope = Slope(dzx, dzy);
    if (slope == lit_slope) return;
    diffuse = TerrainLight(dzx, dzy, lt);
    lit_slope = slope;
  }
  // Keeps the light of this slope in the caller's shader for the next triangle.
  void End(Shader* to) const {
    to->diffuse = diffuse;
    to->lit_slope = lit_slope;
  }

  // a: the interpolated depth, u and v.
  void Shade(Sample* s, __m128 a) {
    if (!PlaceDepth(s, _mm_cvtss_f32(a), refl, water)) return;
    // Weights and coordinates are not negative, so truncation is the floor. Rounding of the
    // weights can carry u or v to exactly 8 at the far edge; the clamp keeps the last cell
    // (clamping before the truncation gives the same, as 7 is whole and u, v not negative).
    __m128i t = _mm_cvttps_epi32(_mm_min_ps(a, _mm_set1_ps(7.0f)));
    int u = _mm_cvtsi128_si32(_mm_shuffle_epi32(t, _MM_SHUFFLE(1, 1, 1, 1)));
    int v = _mm_cvtsi128_si32(_mm_shuffle_epi32(t, _MM_SHUFFLE(2, 2, 2, 2)));
    s->visual = map[u + 8 * v];
    s->diffuse = diffuse;
    s->flags = (uint8_t)((s->flags & 0xF0) | (refl ? (int)SAMPLE_REFL : (int)kind));
  }
};

// floor(v) for |v| below 2^31, without a call of floorf.
static inline int FloorF(float v) {
  int i = (int)v;
  return i - (v < (float)i);
}

// Marks SAMPLE_LINE along the segment a-b wherever it is not behind the surface.
static void DrawLine(Renderer* r, const int32_t* a, const int32_t* b) {
  int dx = b[VX] - a[VX], dy = b[VY] - a[VY], dz = b[VZ] - a[VZ];
  if (dx == 0 && dy == 0) return;
  int w2 = r->w2, h2 = r->h2;
  Sample* buf = r->buf;
  if ((dx < 0 ? -dx : dx) >= (dy < 0 ? -dy : dy)) {
    float rr = 1.0f / dx;
    const int32_t* s = a[VX] <= b[VX] ? a : b;
    const int32_t* e = s == a ? b : a;
    int x = s[VX] <= 0 ? 0 : (s[VX] + 1) & ~1;
    int xe = e[VX] < w2 ? e[VX] : w2;
    for (; x < xe; x += 2) {
      float t = (float)(x - s[VX]) + 0.5f;
      int y = FloorF(t * dy * rr + s[VY] + 0.5f);
      if (y < 0 || y >= h2) continue;
      float zl = dz * t * rr + s[VZ];
      Sample* sm = buf + (size_t)y * w2 + x;
      if (zl >= sm[0].depth) sm[0].flags |= SAMPLE_LINE;
      if (zl >= sm[1].depth) sm[1].flags |= SAMPLE_LINE;
    }
  } else {
    float rr = 1.0f / dy;
    const int32_t* s = a[VY] <= b[VY] ? a : b;
    const int32_t* e = s == a ? b : a;
    int y = s[VY] > 0 ? s[VY] : 0;
    int ye = e[VY] < h2 ? e[VY] : h2;
    for (; y < ye; y++) {
      float t = (float)(y - s[VY]);
      int x = FloorF(t * dx * rr + s[VX] + 0.5f);
      if (x < 0 || x >= w2) continue;
      float zl = t * dz * rr + s[VZ];
      Sample* sm = buf + (size_t)y * w2 + x;
      if (zl >= sm->depth) sm->flags |= SAMPLE_LINE;
    }
  }
}

// Whether the screen rectangle [lx, hx] x [ly, hy] reaches any sample that a reflection can
// still take. Corners land on floor(p + 0.5); two samples of margin cover the rounding, and a
// rectangle that is not a number always may.
static bool ReflectionMayShow(const Renderer* r, double lx, double hx, double ly, double hy) {
  if (!r->refl_span) return true;
  if (!(lx == lx && hx == hx && ly == ly && hy == hy)) return true;
  if (hx < -2 || lx > r->w2 + 2 || hy < -2 || ly > r->h2 + 2) return false;
  int c0 = lx < 2 ? 0 : (int)lx - 2, c1 = hx > r->w2 ? r->w2 - 1 : (int)hx + 2;
  int r0 = ly < 2 ? 0 : (int)ly - 2, r1 = hy > r->h2 ? r->h2 - 1 : (int)hy + 2;
  if (c1 > r->w2 - 1) c1 = r->w2 - 1;
  if (r1 > r->h2 - 1) r1 = r->h2 - 1;
  for (int row = r0; row <= r1; row++)
    if (r->refl_span[2 * row] <= c1 && r->refl_span[2 * row + 1] >= c0) return true;
  return false;
}

// The two triangles of a height cell, first and second, by pass (normal, reflection; the
// reflection takes the corners in the reverse order) and diag bit (clear, set). Corners are
// a (0) at (i, j), b (1) at (i + 1, j), c (2) at (i, j + 1) and d (3) at (i + 1, j + 1).
static const uint8_t CELL_TRIANGLES[2][2][2][3] = {
    {{{1, 3, 0}, {2, 0, 3}}, {{0, 1, 2}, {3, 2, 1}}},
    {{{0, 3, 1}, {3, 0, 2}}, {{2, 1, 0}, {1, 2, 3}}}};

// Whether a reflection of the patch at world (x, y) with samples hm can show: its box on
// screen, its four corners at its lowest and highest sample, tested against the spans. ox and
// oy are the view offsets the vertices take.
static bool PatchMayShowReflection(const Renderer* r, const uint16_t* hm, int x, int y, double ox,
                                   double oy) {
  const double* view = r->view;
  int lo = hm[0], hi = hm[0];
  for (int k = 1; k < 25; k++) lo = hm[k] < lo ? hm[k] : lo, hi = hm[k] > hi ? hm[k] : hi;
  double lx = INFINITY, hx = -INFINITY, ly = INFINITY, hy = -INFINITY;
  for (int k = 0; k < 8; k++) {
    double X = (double)(4 * ((int64_t)x + (k & 1) * 8));
    double Y = (double)(4 * ((int64_t)y + ((k >> 1) & 1) * 8));
    double a = view[0] * X + view[2] * Y + 0.5 + ox;
    double b = view[1] * X + view[3] * Y + view[5] * (k & 4 ? hi : lo) + 0.5 + oy;
    lx = fmin(lx, a), hx = fmax(hx, a), ly = fmin(ly, b), hy = fmax(hy, b);
  }
  return ReflectionMayShow(r, lx, hx, ly, hy);
}

// The 5 x 5 screen vertices of the patch at world (x, y) with samples hm, index j * 5 + i;
// in the reflection pass with mirrored depths. A vertex beyond reach gets CLIP_INVALID.
static void ProjectPatch(const Renderer* r, const uint16_t* hm, int x, int y, double ox, double oy,
                         bool refl, int32_t vtx[25][4]) {
  const double* view = r->view;
  bool snap = r->snap;
  int32_t mirror = TruncToInt32(2 * r->water);
  for (int j = 0; j < 5; j++) {
    for (int i = 0; i < 5; i++) {
      double X = (double)(4 * ((int64_t)x + 2 * i));
      double Y = (double)(4 * ((int64_t)y + 2 * j));
      int h = hm[j * 5 + i];
      double a = view[0] * X + view[2] * Y + 0.5;
      double b = view[1] * X + view[3] * Y + view[5] * h + 0.5;
      int32_t* v = vtx[j * 5 + i];
      bool ok;
      if (snap) {
        ok = FloorToCoord(a + ox, &v[VX]) && FloorToCoord(b + oy, &v[VY]);
      } else {
        // Far from the origin a and b run to hundreds of millions before the offsets bring
        // them back: only the sums must land within reach.
        ok = FloorPlusToCoord(a, ox, &v[VX]) && FloorPlusToCoord(b, oy, &v[VY]);
      }
      v[VZ] = refl ? mirror - h : h;
      if (!ok) {
        v[VX] = v[VY] = 0;
        v[VCLIP] = CLIP_INVALID;
        continue;
      }
      v[VCLIP] = (v[VX] < 0 ? 1 : 0) | (v[VX] > r->w2 ? 2 : 0) | (v[VY] < 0 ? 4 : 0) |
                 (v[VY] > r->h2 ? 8 : 0);
    }
  }
}

// The 32 triangles of the patch at world (x, y), two per height cell, each with its flat light.
static void DrawPatchTriangles(Renderer* r, Patch* patch, const uint16_t* hm, int x, int y,
                               bool refl, int32_t vtx[25][4]) {
  Shader sh = {};
  sh.lit_slope = NO_SLOPE;
  sh.map = GetTerrainVisualMap(patch);
  sh.water = r->water;
  for (int k = 0; k < 4; k++) sh.lt[k] = r->lt[k];
  sh.kind = (uint8_t)((((x ^ y) / 8) & 1) + 1);
  sh.refl = refl;
  uint16_t diag = GetTerrainDiag(patch);
  const int32_t* uvt = r->uvtab;

  for (int j = 0; j < 4; j++) {
    for (int i = 0; i < 4; i++) {
      // Corners of the cell: a (i, j), b (i+1, j), c (i, j+1), d (i+1, j+1).
      int ia = j * 5 + i, ib = ia + 1, ic = ia + 5, id = ia + 6;
      int ha = hm[ia], hb = hm[ib], hc = hm[ic], hd = hm[id];
      int set = diag >> (j * 4 + i) & 1;
      const int32_t* corner[4] = {vtx[ia], vtx[ib], vtx[ic], vtx[id]};
      const int32_t cu[4] = {uvt[2 * i], uvt[2 * i + 1], uvt[2 * i], uvt[2 * i + 1]};
      const int32_t cv[4] = {uvt[2 * j], uvt[2 * j], uvt[2 * j + 1], uvt[2 * j + 1]};
      int dz[2][2];
      if (set) {
        dz[0][0] = ha - hb, dz[0][1] = ha - hc;
        dz[1][0] = hc - hd, dz[1][1] = hb - hd;
      } else {
        dz[0][0] = ha - hb, dz[0][1] = hb - hd;
        dz[1][0] = hc - hd, dz[1][1] = ha - hc;
      }
      for (int n = 0; n < 2; n++) {
        const uint8_t* t = CELL_TRIANGLES[refl][set][n];
        int32_t uv[6] = {cu[t[0]], cv[t[0]], cu[t[1]], cv[t[1]], cu[t[2]], cv[t[2]]};
        const int32_t* p[3] = {corner[t[0]], corner[t[1]], corner[t[2]]};
        sh.uv = uv;
        sh.dzx = dz[n][0];
        sh.dzy = dz[n][1];
        Rasterize(r->buf, r->w2, r->h2, Span(r), &sh, p[0], p[1], p[2]);
      }
    }
  }
}

// Line marks along the middle row and column, 8 height units above the ground (the vertices'
// depths are raised for it).
static void DrawPatchLines(Renderer* r, int32_t vtx[25][4]) {
  for (int k = 0; k < 5; k++) {
    vtx[k * 5 + 2][VZ] += 8;
    if (k != 2) vtx[2 * 5 + k][VZ] += 8;
  }
  for (int k = 0; k < 4; k++) {
    if (!((vtx[k * 5 + 2][VCLIP] | vtx[(k + 1) * 5 + 2][VCLIP]) & CLIP_INVALID))
      DrawLine(r, vtx[k * 5 + 2], vtx[(k + 1) * 5 + 2]);
    if (!((vtx[2 * 5 + k][VCLIP] | vtx[2 * 5 + k + 1][VCLIP]) & CLIP_INVALID))
      DrawLine(r, vtx[2 * 5 + k], vtx[2 * 5 + k + 1]);
  }
}

void Renderer::RenderPatch(Patch* patch, int x, int y, int mask, void* cookie) {
  (void)mask;
  Renderer* r = (Renderer*)cookie;
  const uint16_t* hm = GetTerrainHeightMap(patch);
  bool refl = global_refl_mode;
  // Snapped offsets are whole already; otherwise the terrain drops their fractions (meshes
  // keep them) and adds them after the floor.
  double ox = r->snap ? r->view[6] : trunc(r->view[6]);
  double oy = r->snap ? r->view[7] : trunc(r->view[7]);
  if (refl && !PatchMayShowReflection(r, hm, x, y, ox, oy)) return;
  int32_t vtx[25][4];
  ProjectPatch(r, hm, x, y, ox, oy, refl, vtx);
  DrawPatchTriangles(r, patch, hm, x, y, refl, vtx);
  if (!refl) DrawPatchLines(r, vtx);
}

// The mesh's box put through inst, tested as above; a mesh that cannot show is not walked.
static bool MeshMayShowReflection(const Renderer* r, Mesh* mesh) {
  float bb[6];
  GetMeshBBox(mesh, bb);
  const double* m = r->inst;
  double lx = INFINITY, hx = -INFINITY, ly = INFINITY, hy = -INFINITY;
  for (int k = 0; k < 8; k++) {
    double x = bb[k & 1], y = bb[2 + ((k >> 1) & 1)], z = bb[4 + (k >> 2)];
    double sx = m[0] * x + m[4] * y + m[8] * z + m[12];
    double sy = m[1] * x + m[5] * y + m[9] * z + m[13];
    lx = fmin(lx, sx), hx = fmax(hx, sx), ly = fmin(ly, sy), hy = fmax(hy, sy);
    if (!(sx == sx && sy == sy)) return true;
  }
  return ReflectionMayShow(r, lx, hx, ly, hy);
}

void Renderer::RenderMesh(Mesh* mesh, double* tm, void* cookie) {
  Renderer* r = (Renderer*)cookie;
  const double* v = r->view;
  double g = global_refl_mode ? -1 : 1;
  double M[16] = {4 * v[0], 4 * v[1], 0, 0, 4 * v[2], 4 * v[3], 0,    0,
                  v[4],     v[5],     g, 0, v[6],     v[7],     v[8], 1};
  for (int col = 0; col < 4; col++) {
    for (int row = 0; row < 4; row++) {
      double s = M[row] * tm[4 * col];
      s += M[4 + row] * tm[4 * col + 1];
      s += M[8 + row] * tm[4 * col + 2];
      s += M[12 + row] * tm[4 * col + 3];
      r->inst[4 * col + row] = s;
    }
  }
  r->inst_tm = tm;
  if (global_refl_mode && !MeshMayShowReflection(r, mesh)) return;
  QueryMesh(mesh, Renderer::RenderFace, cookie);
}

// Mesh shader: corner colours interpolated into RGB555 samples.
struct FaceShader {
  const uint8_t* rgb[3];  // r, g, b of the corners in the order handed to Rasterize
  float water;            // quantised water level
  uint8_t diffuse;        // flat light of the face
  bool refl;              // drawn by the reflection pass
  const float* xyz;       // the face's corners in mesh coordinates
  const double* tm;       // the instance transform, for the normal
  const float* lt;        // light of the frame

  // Flat light from the face normal carried through the instance transform; worked out only
  // for faces that cover a sample.
  // corner: per corner the depth z, r, g and b.
  void Begin(const float* z, __m128* corner) {
    float n[4];
    n[0] = (xyz[4] - xyz[1]) * (xyz[8] - xyz[2]) - (xyz[5] - xyz[2]) * (xyz[7] - xyz[1]);
    n[1] = (xyz[5] - xyz[2]) * (xyz[6] - xyz[0]) - (xyz[8] - xyz[2]) * (xyz[3] - xyz[0]);
    n[2] = (xyz[3] - xyz[0]) * (xyz[7] - xyz[1]) - (xyz[4] - xyz[1]) * (xyz[6] - xyz[0]);
    n[3] = 0;
    float nw[4];
    Product(tm, n, nw);
    float len = sqrtf(nw[0] * nw[0] + nw[1] * nw[1] + nw[2] * nw[2]);
    float d = (nw[0] * lt[0] + nw[1] * lt[1] + nw[2] * lt[2]) * (1 / len) * (1 - lt[3] * 0.5f) +
              lt[3] * 0.5f;
    float e = d + 0.5f;
    // A degenerate normal gives NaN, which lands on 0 here.
    diffuse = e > 1 ? 255 : (e >= 0 ? (uint8_t)(e * 255) : 0);
    // The corner bytes as floats, once per face: the same values the products would convert.
    for (int k = 0; k < 3; k++)
      corner[k] = _mm_setr_ps(z[k], (float)rgb[k][0], (float)rgb[k][1], (float)rgb[k][2]);
  }
  // Nothing outlives a face.
  void End(FaceShader*) const {}

  // a: the interpolated depth, r, g and b.
  void Shade(Sample* s, __m128 a) {
    if (!PlaceDepth(s, _mm_cvtss_f32(a), refl, water)) return;
    // Not negative: truncation is the floor; the channels stay within 0..255.
    __m128i c5 = Channel5Lanes(_mm_cvttps_epi32(a));
    int r5 = _mm_cvtsi128_si32(_mm_shuffle_epi32(c5, _MM_SHUFFLE(1, 1, 1, 1)));
    int g5 = _mm_cvtsi128_si32(_mm_shuffle_epi32(c5, _MM_SHUFFLE(2, 2, 2, 2)));
    int b5 = _mm_cvtsi128_si32(_mm_shuffle_epi32(c5, _MM_SHUFFLE(3, 3, 3, 3)));
    s->visual = PackRgb555(r5, g5, b5);
    s->diffuse = diffuse;
    s->flags = (uint8_t)((s->flags & 0xF0) | SAMPLE_RGB | (refl ? SAMPLE_REFL : SAMPLE_EVEN));
  }
};

// Row i of inst applied to the corner (x, y, z, 1): summed from left to right in double and
// rounded to float, as Product does (its w term, times 1, is the matrix entry exactly).
static inline float InstRow(const double* m, int i, const float* c) {
  double s = m[i] * (double)c[0];
  s += m[4 + i] * (double)c[1];
  s += m[8 + i] * (double)c[2];
  s += m[12 + i];
  return (float)s;
}

// Rows 0 and 1 of inst applied to the corner c, plus 0.5 and floored into xy[0] and xy[1]:
// the sums, roundings and floors of InstRow and FloorToCoord, for both rows at once (the two
// entries of a column sit side by side). False when either is not drawable.
static inline bool ScreenXY(const double* m, const float* c, int32_t* xy) {
  __m128d s = _mm_mul_pd(_mm_loadu_pd(m), _mm_set1_pd((double)c[0]));
  s = _mm_add_pd(s, _mm_mul_pd(_mm_loadu_pd(m + 4), _mm_set1_pd((double)c[1])));
  s = _mm_add_pd(s, _mm_mul_pd(_mm_loadu_pd(m + 8), _mm_set1_pd((double)c[2])));
  s = _mm_add_pd(s, _mm_loadu_pd(m + 12));
  __m128 f = _mm_add_ps(_mm_cvtpd_ps(s), _mm_set1_ps(0.5f));  // lanes 0 and 1; 2 and 3 are 0.5
  // Within COORD_REACH (2^24, exact in float; a NaN fails), then the truncation less one where
  // it lies above the value.
  __m128 in = _mm_and_ps(_mm_cmpgt_ps(f, _mm_set1_ps(-(float)COORD_REACH)),
                         _mm_cmplt_ps(f, _mm_set1_ps((float)COORD_REACH)));
  if ((_mm_movemask_ps(in) & 3) != 3) return false;
  __m128i i = _mm_cvttps_epi32(f);
  i = _mm_add_epi32(i, _mm_castps_si128(_mm_cmplt_ps(f, _mm_cvtepi32_ps(i))));
  _mm_storel_epi64((__m128i*)xy, i);
  return true;
}

void Renderer::RenderFace(float* xyz, uint8_t* rgba, uint32_t visual, void* cookie) {
  (void)visual;
  Renderer* r = (Renderer*)cookie;
  const double* m = r->inst;
  int32_t v[3][4];

  // Screen x and y of the corners first: a corner that is not drawable, or a face turned away
  // (the area test Rasterize would make, with the same corners in the same order), draws
  // nothing whatever the depths, so those are worked out only for faces that may draw.
  for (int k = 0; k < 3; k++) {
    v[k][VCLIP] = 0;
    if (!ScreenXY(m, xyz + 3 * k, v[k])) return;
  }
  bool refl = global_refl_mode;
  const int32_t* p0 = v[refl ? 2 : 0];
  const int32_t* p2 = v[refl ? 0 : 2];
  int64_t x0 = p0[VX], y0 = p0[VY], x1 = v[1][VX], y1 = v[1][VY], x2 = p2[VX], y2 = p2[VY];
  if ((x1 - x0) * (y2 - y0) - (y1 - y0) * (x2 - x0) <= 0) return;
  for (int k = 0; k < 3; k++)
    if (!FloorToCoord(InstRow(m, 2, xyz + 3 * k) + 0.5f, &v[k][VZ])) return;

  FaceShader sh = {};
  sh.water = r->water;
  sh.diffuse = 0;
  sh.xyz = xyz;
  sh.tm = r->inst_tm;
  sh.lt = r->lt;
  sh.refl = global_refl_mode;
  if (!global_refl_mode) {
    for (int k = 0; k < 3; k++) sh.rgb[k] = rgba + 4 * k;
    Rasterize(r->buf, r->w2, r->h2, Span(r), &sh, v[0], v[1], v[2]);
  } else {
    for (int k = 0; k < 3; k++) sh.rgb[k] = rgba + 4 * (2 - k);
    Rasterize(r->buf, r->w2, r->h2, Span(r), &sh, v[2], v[1], v[0]);
  }
}
