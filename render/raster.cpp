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
// call of sh->Begin for a triangle that covers any sample centre. The edge
// functions run in 64 bits: with corners within COORD_REACH they cannot overflow, so large
// triangles (area of 65536 and more) are drawn like small ones.
template <typename S, typename Sh>
static void Rasterize(S* buf, int w2, int h2, Sh* sh, const int32_t* p0, const int32_t* p1,
                      const int32_t* p2) {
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
  int64_t px = 2 * (int64_t)c0 + 1;
  int64_t last = c1 - c0;
  bool begun = false;

  for (int row = r0; row <= r1; row++) {
    int64_t py = 2 * (int64_t)row + 1;
    // Each edge function is linear along the row: solve exactly for the run of columns where
    // all three reach their threshold instead of testing every sample of the box.
    int64_t e[3], lo = 0, hi = last;
    for (int k = 0; k < 3; k++) {
      e[k] = (py - 2 * ay[k]) * ex[k] - (px - 2 * ax[k]) * ey[k];
      int64_t need = tie[k] - e[k];  // the row's first sample lacks this much
      if (step[k] > 0) {
        if (need > 0) {
          int64_t n = (need + step[k] - 1) / step[k];
          if (n > lo) lo = n;
        }
      } else if (step[k] < 0) {
        if (need > 0) {
          lo = last + 1;
        } else {
          int64_t n = -need / -step[k];
          if (n < hi) hi = n;
        }
      } else if (need > 0) {
        lo = last + 1;
      }
    }
    if (lo > hi) continue;
    if (!begun) {
      sh->Begin();
      begun = true;
    }
    int64_t e0 = e[0] + step[0] * lo, e1 = e[1] + step[1] * lo, e2 = e[2] + step[2] * lo;
    S* s = buf + (size_t)row * w2 + c0 + lo;
    for (int64_t n = lo; n <= hi; n++, s++, e0 += step[0], e1 += step[1], e2 += step[2]) {
      float b0 = (float)e0 * inv, b1 = (float)e1 * inv, b2 = (float)e2 * inv;
      float z = b0 * z0 + b1 * z1 + b2 * z2;
      if (z > s->depth) sh->Shade(s, b0, b1, b2, z);
    }
  }
}

// Terrain shader: one flat light per triangle, the visual value looked up per sample.
struct Shader {
  int32_t* uv;      // three (u, v) visual-map coordinates, one pair per corner
  uint16_t* map;    // the patch's 8 x 8 visual values, row-major
  float water;      // quantised water level
  float lt[4];      // light of the frame
  uint8_t diffuse;  // flat light of the triangle being drawn
  uint8_t kind;     // SAMPLE_EVEN or SAMPLE_ODD
  int dzx, dzy;     // height differences of the triangle along x and y

  // The light is worked out only for triangles that cover a sample.
  void Begin();

  void Shade(Sample* s, float b0, float b1, float b2, float z) {
    if (!global_refl_mode) {
      if (!(z >= water - 2)) return;
      s->depth = z > water ? z : water;
    } else {
      if (!(z < water + 2)) return;
      s->depth = z < water ? z : water;
    }
    int u = (int)floorf(b0 * uv[0] + b1 * uv[2] + b2 * uv[4]);
    int v = (int)floorf(b0 * uv[1] + b1 * uv[3] + b2 * uv[5]);
    // The weights sum to just below 1, which keeps u and v below 8; the clamps only guard
    // against rounding at the far corner.
    u = u < 0 ? 0 : (u > 7 ? 7 : u);
    v = v < 0 ? 0 : (v > 7 ? 7 : v);
    s->visual = map[u + 8 * v];
    s->diffuse = diffuse;
    s->flags = (uint8_t)((s->flags & 0xF0) | (global_refl_mode ? (int)SAMPLE_REFL : (int)kind));
  }
};

// Flat light of a terrain triangle from its height differences along x and y.
static uint8_t TerrainLight(int dzx, int dzy, const float* lt) {
  int64_t sq = (int64_t)dzx * dzx + (int64_t)dzy * dzy + 256;
  float len = (float)sqrt((double)sq);
  float d = (dzx * lt[0] + dzy * lt[1] + 16 * lt[2]) / len * (1 - lt[3] * 0.5f) + lt[3] * 0.5f;
  if (!(d > 0)) return 0;
  float v = d * 255;
  return v >= 255 ? 255 : (uint8_t)v;
}

void Shader::Begin() { diffuse = TerrainLight(dzx, dzy, lt); }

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
      int y = (int)floorf(t * dy * rr + s[VY] + 0.5f);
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
      int x = (int)floorf(t * dx * rr + s[VX] + 0.5f);
      if (x < 0 || x >= w2) continue;
      float zl = t * dz * rr + s[VZ];
      Sample* sm = buf + (size_t)y * w2 + x;
      if (zl >= sm->depth) sm->flags |= SAMPLE_LINE;
    }
  }
}

void Renderer::RenderPatch(Patch* patch, int x, int y, int mask, void* cookie) {
  (void)mask;
  Renderer* r = (Renderer*)cookie;
  const double* view = r->view;
  uint16_t* hm = GetTerrainHeightMap(patch);
  bool refl = global_refl_mode;
  int32_t mirror = TruncToInt32(2 * r->water);

  int32_t vtx[25][4];
  for (int j = 0; j < 5; j++) {
    for (int i = 0; i < 5; i++) {
      double X = (double)(4 * ((int64_t)x + 2 * i));
      double Y = (double)(4 * ((int64_t)y + 2 * j));
      int h = hm[j * 5 + i];
      double a = view[0] * X + view[2] * Y + 0.5;
      double b = view[1] * X + view[3] * Y + view[5] * h + 0.5;
      int32_t* v = vtx[j * 5 + i];
      bool ok;
      if (r->snap) {
        ok = FloorToCoord(a + view[6], &v[VX]) && FloorToCoord(b + view[7], &v[VY]);
      } else {
        // The offsets' fractions are dropped for the terrain; meshes keep them.
        ok = FloorToCoord(a + trunc(view[6]), &v[VX]) && FloorToCoord(b + trunc(view[7]), &v[VY]);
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

  Shader sh;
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
        Rasterize(r->buf, r->w2, r->h2, &sh, vtx[c[0]], vtx[c[1]], vtx[c[2]]);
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

void Renderer::RenderMesh(Mesh* mesh, double* tm, void* cookie) {
  Renderer* r = (Renderer*)cookie;
  const double* v = r->view;
  double g = global_refl_mode ? -1 : 1;
  double M[16] = {4 * v[0], 4 * v[1], 0, 0, 4 * v[2], 4 * v[3], 0, 0,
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
  QueryMesh(mesh, Renderer::RenderFace, cookie);
}

// Mesh shader: corner colours interpolated into RGB555 samples.
struct FaceShader {
  const uint8_t* rgb[3];  // r, g, b of the corners in the order handed to Rasterize
  float water;            // quantised water level
  uint8_t diffuse;        // flat light of the face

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
      int c = (int)floorf(b0 * rgb[0][k] + b1 * rgb[1][k] + b2 * rgb[2][k]);
      c5[k] = (c * 249 + 1014) >> 11;
    }
    s->visual = (uint16_t)(c5[2] << 10 | c5[1] << 5 | c5[0]);
    s->diffuse = diffuse;
    s->flags = (uint8_t)((s->flags & 0xF0) | (global_refl_mode ? 0xB : 9));
  }
};

// Screen position of a mesh corner: the inst rows rounded to float, plus 0.5, floored.
static void ProjectCorner(const float* p, int32_t* v) {
  v[VCLIP] = 0;
  for (int k = 0; k < 3; k++) {
    if (!FloorToCoord(p[k] + 0.5f, &v[k])) {
      v[VCLIP] = CLIP_INVALID;
      return;
    }
  }
}

void Renderer::RenderFace(float* xyz, uint8_t* rgba, uint32_t visual, void* cookie) {
  (void)visual;
  Renderer* r = (Renderer*)cookie;
  const double* m = r->inst;
  int32_t v[3][4];

  float p[4];
  p[0] = (float)(m[0] * xyz[0] + m[4] * xyz[1] + m[8] * xyz[2] + m[12]);
  p[1] = (float)(m[1] * xyz[0] + m[5] * xyz[1] + m[9] * xyz[2] + m[13]);
  p[2] = (float)(m[2] * xyz[0] + m[6] * xyz[1] + m[10] * xyz[2] + m[14]);
  ProjectCorner(p, v[0]);
  for (int k = 1; k < 3; k++) {
    float in[4] = {xyz[3 * k], xyz[3 * k + 1], xyz[3 * k + 2], 1};
    Product(m, in, p);
    ProjectCorner(p, v[k]);
  }

  float n[4];
  n[0] = (xyz[4] - xyz[1]) * (xyz[8] - xyz[2]) - (xyz[5] - xyz[2]) * (xyz[7] - xyz[1]);
  n[1] = (xyz[5] - xyz[2]) * (xyz[6] - xyz[0]) - (xyz[8] - xyz[2]) * (xyz[3] - xyz[0]);
  n[2] = (xyz[3] - xyz[0]) * (xyz[7] - xyz[1]) - (xyz[4] - xyz[1]) * (xyz[6] - xyz[0]);
  n[3] = 0;
  float nw[4];
  Product(r->inst_tm, n, nw);
  const float* lt = r->lt;
  float len = sqrtf(nw[0] * nw[0] + nw[1] * nw[1] + nw[2] * nw[2]);
  float d = (nw[0] * lt[0] + nw[1] * lt[1] + nw[2] * lt[2]) * (1 / len) * (1 - lt[3] * 0.5f) +
            lt[3] * 0.5f;
  float e = d + 0.5f;
  // A degenerate normal gives NaN, which lands on 0 here.
  uint8_t diffuse = e > 1 ? 255 : (e >= 0 ? (uint8_t)(e * 255) : 0);

  FaceShader sh;
  sh.water = r->water;
  sh.diffuse = diffuse;
  if (!global_refl_mode) {
    for (int k = 0; k < 3; k++) sh.rgb[k] = rgba + 4 * k;
    Rasterize(r->buf, r->w2, r->h2, &sh, v[0], v[1], v[2]);
  } else {
    for (int k = 0; k < 3; k++) sh.rgb[k] = rgba + 4 * (2 - k);
    Rasterize(r->buf, r->w2, r->h2, &sh, v[2], v[1], v[0]);
  }
}
