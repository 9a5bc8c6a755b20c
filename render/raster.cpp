// Triangle rasterizer and surface shading: integer edge functions at sample centres with
// barycentric depth, the terrain patch shader with its flat light and line marks, and the
// mesh face shader with its corner colours.
#include "render/render_local.h"
#include "terrain/terrain.h"
#include "world/matrix.h"
#include "world/world.h"

// Screen vertex: sample x, sample y, depth in height units, clip bits.
enum { VX, VY, VZ, VCLIP };

// Fills the triangle p0, p1, p2 (counter-clockwise on screen, x right, y up) over the samples
// of buf (w2 x h2) and hands every sample nearer than what it holds to sh->Shade, after one
// call of sh->Begin for a triangle that covers any sample centre. span, when given, holds per
// row the first and last column that can take a sample at all. The edge functions run in 64
// bits: with corners within COORD_REACH they cannot overflow, so large triangles (area values
// of 65536 and more) are drawn exactly like small ones.
template <typename S, typename Sh>
static void Rasterize(S* buf, int w2, int h2, const int32_t* span, Sh* sh, const int32_t* p0,
                      const int32_t* p1, const int32_t* p2) {
  if (p0[VCLIP] & p1[VCLIP] & p2[VCLIP]) return;
  if ((p0[VCLIP] | p1[VCLIP] | p2[VCLIP]) & CLIP_INVALID) return;

  int64_t x0 = p0[VX], y0 = p0[VY], x1 = p1[VX], y1 = p1[VY], x2 = p2[VX], y2 = p2[VY];
  int64_t area = 2 * ((x1 - x0) * (y2 - y0) - (y1 - y0) * (x2 - x0));
  if (area <= 0) return;  // back face or degenerate
  float inv = 0.9999999f / (float)area;

  int64_t minx = x0 < x1 ? (x0 < x2 ? x0 : x2) : (x1 < x2 ? x1 : x2);
  int64_t maxx = x0 > x1 ? (x0 > x2 ? x0 : x2) : (x1 > x2 ? x1 : x2);
  int64_t miny = y0 < y1 ? (y0 < y2 ? y0 : y2) : (y1 < y2 ? y1 : y2);
  int64_t maxy = y0 > y1 ? (y0 > y2 ? y0 : y2) : (y1 > y2 ? y1 : y2);
  int c0 = (int)(minx > 0 ? minx : 0);
  int c1 = (int)((maxx < w2 ? maxx : w2) - 1);
  int r0 = (int)(miny > 0 ? miny : 0);
  int r1 = (int)((maxy < h2 ? maxy : h2) - 1);
  if (c0 > c1 || r0 > r1) return;

  // A zero edge value counts only on edges that run towards smaller x, so a sample centre on
  // an edge shared by two triangles belongs to exactly one of them.
  const int64_t tie[3] = {x2 < x1 ? 0 : 1, x0 < x2 ? 0 : 1, x1 < x0 ? 0 : 1};
  const int64_t step[3] = {2 * (y1 - y2), 2 * (y2 - y0), 2 * (y0 - y1)};
  const int64_t ex[3] = {x2 - x1, x0 - x2, x1 - x0};
  const int64_t ey[3] = {y2 - y1, y0 - y2, y1 - y0};
  const int64_t ax[3] = {x1, x2, x0}, ay[3] = {y1, y2, y0};
  float z0 = (float)p0[VZ], z1 = (float)p1[VZ], z2 = (float)p2[VZ];
  bool begun = false;
  // A private copy of the shader: the byte stores into samples may alias anything reached
  // through a pointer, which would reload every shader field after each sample. End hands
  // back what the next triangle needs of it.
  Sh shader = *sh;

  // Edge values at the centre of sample (c0, r0); a row up adds 2 ex, a column right adds
  // step (integer adds, so the same values as evaluating the edge functions there).
  const int64_t rise[3] = {2 * ex[0], 2 * ex[1], 2 * ex[2]};
  int64_t er[3];
  for (int k = 0; k < 3; k++)
    er[k] = (2 * (int64_t)r0 + 1 - 2 * ay[k]) * ex[k] - (2 * (int64_t)c0 + 1 - 2 * ax[k]) * ey[k];

  for (int row = r0; row <= r1; row++, er[0] += rise[0], er[1] += rise[1], er[2] += rise[2]) {
    int cs = c0, ce = c1;
    if (span) {
      cs = span[2 * row] > c0 ? span[2 * row] : c0;
      ce = span[2 * row + 1] < c1 ? span[2 * row + 1] : c1;
      if (cs > ce) continue;
    }
    int64_t last = ce - cs;
    int64_t e0 = er[0] + step[0] * (cs - c0);
    int64_t e1 = er[1] + step[1] * (cs - c0);
    int64_t e2 = er[2] + step[2] * (cs - c0);
    // The inside of a row is one run of columns. Its start is where the last edge rising
    // along the row reaches its threshold; an edge falling along the row that starts below
    // its threshold leaves the row empty.
    int64_t n = 0;
    int64_t e[3] = {e0, e1, e2};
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
    e0 += step[0] * n, e1 += step[1] * n, e2 += step[2] * n;
    S* s = buf + (size_t)row * w2 + cs + n;
    if (!begun) {
      shader.Begin();
      begun = true;
    }
    for (; n <= last; n++, s++, e0 += step[0], e1 += step[1], e2 += step[2]) {
      if (e0 < tie[0] || e1 < tie[1] || e2 < tie[2]) break;
      float b0 = (float)e0 * inv, b1 = (float)e1 * inv, b2 = (float)e2 * inv;
      float z = b0 * z0 + b1 * z1 + b2 * z2;
      if (z > s->depth) shader.Shade(s, b0, b1, b2, z);
    }
  }
  if (begun) shader.End(sh);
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

// Terrain shader: one flat light per triangle, the visual value looked up per sample.
struct Shader {
  int32_t* uv;           // three (u, v) visual-map coordinates, one pair per corner
  uint16_t* map;         // the patch's 8 x 8 visual values, row-major
  float water;           // quantised water level
  float lt[4];           // light of the frame
  uint8_t diffuse;       // flat light of the triangle being drawn
  uint8_t kind;          // SAMPLE_EVEN or SAMPLE_ODD
  int dzx, dzy;          // height differences of the triangle along x and y
  float uvf[6];          // uv as floats, converted once per triangle
  int lit_dzx, lit_dzy;  // the differences diffuse was last worked out for
  bool lit;              // whether lit_dzx, lit_dzy hold anything

  // The light is worked out only for triangles that cover a sample, and again only when the
  // slope differs from the last one (neighbouring triangles often share it).
  void Begin() {
    for (int k = 0; k < 6; k++) uvf[k] = (float)uv[k];
    if (lit && dzx == lit_dzx && dzy == lit_dzy) return;
    diffuse = TerrainLight(dzx, dzy, lt);
    lit = true;
    lit_dzx = dzx;
    lit_dzy = dzy;
  }
  // Keeps the light of this slope in the caller's shader for the next triangle.
  void End(Shader* to) const {
    to->diffuse = diffuse;
    to->lit = lit;
    to->lit_dzx = lit_dzx;
    to->lit_dzy = lit_dzy;
  }

  void Shade(Sample* s, float b0, float b1, float b2, float z) {
    if (!global_refl_mode) {
      if (!(z >= water - 2)) return;
      s->depth = z > water ? z : water;
    } else {
      if (!(z < water + 2)) return;
      s->depth = z < water ? z : water;
    }
    // Weights and coordinates are not negative, so truncation is the floor. Rounding of the
    // weights can carry u or v to exactly 8 at the far edge; the clamp keeps the last cell.
    int u = (int)(b0 * uvf[0] + b1 * uvf[2] + b2 * uvf[4]);
    int v = (int)(b0 * uvf[1] + b1 * uvf[3] + b2 * uvf[5]);
    u = u > 7 ? 7 : u;
    v = v > 7 ? 7 : v;
    s->visual = map[u + 8 * v];
    s->diffuse = diffuse;
    s->flags = (uint8_t)((s->flags & 0xF0) | (global_refl_mode ? (int)SAMPLE_REFL : (int)kind));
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

void Renderer::RenderPatch(Patch* patch, int x, int y, int mask, void* cookie) {
  (void)mask;
  Renderer* r = (Renderer*)cookie;
  const double* view = r->view;
  uint16_t* hm = GetTerrainHeightMap(patch);
  bool refl = global_refl_mode;
  int32_t mirror = TruncToInt32(2 * r->water);

  // Snapped offsets are whole already; otherwise the terrain drops their fractions (meshes
  // keep them) and adds them after the floor.
  bool snap = r->snap;
  double ox = snap ? view[6] : trunc(view[6]);
  double oy = snap ? view[7] : trunc(view[7]);
  bool offsets_ok = fabs(ox) < COORD_REACH && fabs(oy) < COORD_REACH;
  int32_t vtx[25][4];
  if (refl) {
    // The patch's box on screen: its four corners at its lowest and highest sample.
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
    if (!ReflectionMayShow(r, lx, hx, ly, hy)) return;
  }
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
        int32_t fa = 0, fb = 0;
        ok = offsets_ok && FloorToCoord(a, &fa) && FloorToCoord(b, &fb);
        v[VX] = fa + (ok ? (int32_t)ox : 0);
        v[VY] = fb + (ok ? (int32_t)oy : 0);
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

  Shader sh = {};
  sh.lit = false;
  sh.map = GetTerrainVisualMap(patch);
  sh.water = r->water;
  for (int k = 0; k < 4; k++) sh.lt[k] = r->lt[k];
  sh.kind = (uint8_t)((((x ^ y) / 8) & 1) + 1);
  uint16_t diag = GetTerrainDiag(patch);
  const int32_t* uvt = r->uvtab;

  for (int j = 0; j < 4; j++) {
    for (int i = 0; i < 4; i++) {
      // Corners of the cell: a (i, j), b (i+1, j), c (i, j+1), d (i+1, j+1).
      int ia = j * 5 + i, ib = ia + 1, ic = ia + 5, id = ia + 6;
      int ha = hm[ia], hb = hm[ib], hc = hm[ic], hd = hm[id];
      int32_t ua = uvt[2 * i], ub = uvt[2 * i + 1], va = uvt[2 * j], vb = uvt[2 * j + 1];
      int tri[2][3];
      int dz[2][2];
      if (diag & (1 << (j * 4 + i))) {
        int t0[3] = {ia, ib, ic}, t1[3] = {id, ic, ib};
        for (int k = 0; k < 3; k++) tri[0][k] = t0[k], tri[1][k] = t1[k];
        dz[0][0] = ha - hb, dz[0][1] = ha - hc;
        dz[1][0] = hc - hd, dz[1][1] = hb - hd;
      } else {
        int t0[3] = {ib, id, ia}, t1[3] = {ic, ia, id};
        for (int k = 0; k < 3; k++) tri[0][k] = t0[k], tri[1][k] = t1[k];
        dz[0][0] = ha - hb, dz[0][1] = hb - hd;
        dz[1][0] = hc - hd, dz[1][1] = ha - hc;
      }
      for (int n = 0; n < 2; n++) {
        int c[3] = {tri[n][0], tri[n][1], tri[n][2]};
        if (refl) {
          int tmp = c[0];
          c[0] = c[2];
          c[2] = tmp;
        }
        int32_t uv[6];
        for (int k = 0; k < 3; k++) {
          bool hi_u = c[k] == ib || c[k] == id;
          bool hi_v = c[k] == ic || c[k] == id;
          uv[2 * k] = hi_u ? ub : ua;
          uv[2 * k + 1] = hi_v ? vb : va;
        }
        sh.uv = uv;
        sh.dzx = dz[n][0];
        sh.dzy = dz[n][1];
        Rasterize(r->buf, r->w2, r->h2, Span(r), &sh, vtx[c[0]], vtx[c[1]], vtx[c[2]]);
      }
    }
  }

  if (refl) return;
  // Line marks along the middle row and column, 8 height units above the ground.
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
  const float* xyz;       // the face's corners in mesh coordinates
  const double* tm;       // the instance transform, for the normal
  const float* lt;        // light of the frame
  float rgbf[3][3];       // rgb as floats, set by Begin

  // Flat light from the face normal carried through the instance transform; worked out only
  // for faces that cover a sample.
  void Begin() {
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
    for (int j = 0; j < 3; j++)
      for (int k = 0; k < 3; k++) rgbf[j][k] = rgb[j][k];
  }
  // Nothing outlives a face.
  void End(FaceShader*) const {}

  void Shade(Sample* s, float b0, float b1, float b2, float z) {
    if (!global_refl_mode) {
      if (!(z >= water - 2)) return;
      s->depth = z > water ? z : water;
    } else {
      if (!(z < water + 2)) return;
      s->depth = z < water ? z : water;
    }
    int c5[3];
    for (int k = 0; k < 3; k++) {
      // Not negative: truncation is the floor.
      int c = (int)(b0 * rgbf[0][k] + b1 * rgbf[1][k] + b2 * rgbf[2][k]);
      c5[k] = (c * 249 + 1014) >> 11;
    }
    s->visual = (uint16_t)(c5[2] << 10 | c5[1] << 5 | c5[0]);
    s->diffuse = diffuse;
    s->flags = (uint8_t)((s->flags & 0xF0) | (global_refl_mode ? 0xB : 9));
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
    for (int i = 0; i < 2; i++)
      if (!FloorToCoord(InstRow(m, i, xyz + 3 * k) + 0.5f, &v[k][i])) return;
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
  if (!global_refl_mode) {
    for (int k = 0; k < 3; k++) sh.rgb[k] = rgba + 4 * k;
    Rasterize(r->buf, r->w2, r->h2, Span(r), &sh, v[0], v[1], v[2]);
  } else {
    for (int k = 0; k < 3; k++) sh.rgb[k] = rgba + 4 * (2 - k);
    Rasterize(r->buf, r->w2, r->h2, Span(r), &sh, v[2], v[1], v[0]);
  }
}
