// The demo meshes: a pine, a broad-leaved tree, a house, a rock, a bridge and a tower, built
// from boxes, prisms, cones and lumpy spheres with flat per-face colours, and the ASCII PLY
// writer. Mesh coordinates: x and y in world units, z in height units (16 to a world unit on
// screen), the base at z = 0.
#include <cmath>
#include <cstdio>

#include "tools/world/world_design.h"

namespace {

const double PI = 3.141592653589793;

struct Colour {
  uint8_t rgb[3];
};

// A face colour with a small deterministic variation, so neighbouring faces read apart.
Colour Vary(const Colour& c, int face, int amount) {
  Colour o;
  for (int i = 0; i < 3; i++) {
    int v = c.rgb[i] + int((Hash01(face, i, 11) - 0.5) * 2 * amount);
    o.rgb[i] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
  }
  return o;
}

struct Builder {
  PlyMesh mesh;
  int faces = 0;
  void Tri(const double* a, const double* b, const double* c, const double* inside, Colour col,
           int vary = 10) {
    Colour v = Vary(col, faces++, vary);
    mesh.Tri(a, b, c, inside, v.rgb);
  }
  void Quad(const double* a, const double* b, const double* c, const double* d,
            const double* inside, Colour col, int vary = 10) {
    Colour v = Vary(col, faces++, vary);
    mesh.Tri(a, b, c, inside, v.rgb);
    mesh.Tri(a, c, d, inside, v.rgb);
  }

  // Axis-aligned box; `top` colours the upper face.
  void Box(double x0, double y0, double z0, double x1, double y1, double z1, Colour side,
           Colour top) {
    double in[3] = {(x0 + x1) / 2, (y0 + y1) / 2, (z0 + z1) / 2};
    double p[8][3];
    for (int i = 0; i < 8; i++) {
      p[i][0] = i & 1 ? x1 : x0;
      p[i][1] = i & 2 ? y1 : y0;
      p[i][2] = i & 4 ? z1 : z0;
    }
    Quad(p[4], p[5], p[7], p[6], in, top);
    Quad(p[0], p[1], p[3], p[2], in, side);
    Quad(p[0], p[1], p[5], p[4], in, side);
    Quad(p[2], p[3], p[7], p[6], in, side);
    Quad(p[0], p[2], p[6], p[4], in, side);
    Quad(p[1], p[3], p[7], p[5], in, side);
  }

  // Upright prism of n sides round (cx, cy), with a top cap.
  void Prism(double cx, double cy, double r, double z0, double z1, int n, Colour side, Colour top) {
    double in[3] = {cx, cy, (z0 + z1) / 2};
    double ct[3] = {cx, cy, z1};
    for (int i = 0; i < n; i++) {
      double a0 = 2 * PI * i / n, a1 = 2 * PI * (i + 1) / n;
      double p0[3] = {cx + r * std::cos(a0), cy + r * std::sin(a0), z0};
      double p1[3] = {cx + r * std::cos(a1), cy + r * std::sin(a1), z0};
      double q0[3] = {p0[0], p0[1], z1}, q1[3] = {p1[0], p1[1], z1};
      Quad(p0, p1, q1, q0, in, side);
      Tri(q0, q1, ct, in, top);
    }
  }

  // Cone of n sides from a base of radius r at z0 to a point at z1, with a bottom cap.
  void Cone(double cx, double cy, double r, double z0, double z1, int n, Colour side,
            Colour under) {
    double in[3] = {cx, cy, z0 + (z1 - z0) / 4};
    double tip[3] = {cx, cy, z1}, mid[3] = {cx, cy, z0};
    for (int i = 0; i < n; i++) {
      double a0 = 2 * PI * (i + 0.5) / n, a1 = 2 * PI * (i + 1.5) / n;
      double p0[3] = {cx + r * std::cos(a0), cy + r * std::sin(a0), z0};
      double p1[3] = {cx + r * std::cos(a1), cy + r * std::sin(a1), z0};
      Tri(p0, p1, tip, in, side, 14);
      Tri(p0, p1, mid, in, under, 6);
    }
  }

  // Lumpy ellipsoid: a coarse sphere whose vertices are pushed in and out by `lump`.
  void Blob(double cx, double cy, double cz, double rx, double ry, double rz, double lump, int salt,
            Colour c, Colour top) {
    const int LAT = 4, LON = 7;
    double p[LAT + 1][LON][3];
    for (int i = 0; i <= LAT; i++)
      for (int j = 0; j < LON; j++) {
        double th = PI * i / LAT, ph = 2 * PI * (j + 0.5 * (i & 1)) / LON;
        double k = 1 + lump * (Hash01(i == 0 || i == LAT ? 0 : j, i, salt) - 0.5);
        p[i][j][0] = cx + rx * k * std::sin(th) * std::cos(ph);
        p[i][j][1] = cy + ry * k * std::sin(th) * std::sin(ph);
        p[i][j][2] = cz + rz * k * std::cos(th);
      }
    double in[3] = {cx, cy, cz};
    for (int i = 0; i < LAT; i++)
      for (int j = 0; j < LON; j++) {
        int j1 = (j + 1) % LON;
        Colour col = i == 0 ? top : c;
        const double *a = p[i][j], *b = p[i][j1], *e = p[i + 1][j1], *d = p[i + 1][j];
        // The rings at the poles are single points: their bands are triangles.
        if (i > 0) Tri(a, b, e, in, col, 16);
        if (i < LAT - 1) Tri(a, e, d, in, col, 16);
      }
  }
};

const Colour BARK = {{110, 70, 40}};
const Colour WOOD = {{150, 100, 55}};
const Colour DARK_WOOD = {{95, 60, 35}};

PlyMesh Pine() {
  Builder b;
  b.Prism(0, 0, 0.55, 0, 60, 6, BARK, BARK);
  b.Cone(0, 0, 4.2, 40, 130, 9, {{30, 105, 45}}, {{20, 60, 30}});
  b.Cone(0, 0, 3.3, 95, 190, 8, {{38, 120, 52}}, {{22, 70, 34}});
  b.Cone(0, 0, 2.2, 150, 250, 7, {{48, 135, 60}}, {{25, 80, 38}});
  return b.mesh;
}

PlyMesh BroadTree() {
  Builder b;
  b.Prism(0, 0, 0.7, 0, 80, 6, BARK, BARK);
  b.Blob(0, 0, 125, 4.6, 4.6, 62, 0.35, 3, {{70, 150, 45}}, {{110, 185, 60}});
  b.Blob(1.6, -1.2, 165, 3.0, 3.0, 40, 0.4, 4, {{85, 165, 50}}, {{130, 200, 70}});
  return b.mesh;
}

PlyMesh Rock() {
  Builder b;
  b.Blob(0, 0, 6, 2.4, 1.9, 30, 0.5, 9, {{128, 126, 120}}, {{160, 158, 150}});
  b.Blob(1.5, 1.0, 2, 1.3, 1.2, 18, 0.5, 10, {{110, 108, 104}}, {{145, 142, 136}});
  return b.mesh;
}

PlyMesh House() {
  Builder b;
  const Colour WALL = {{225, 205, 165}}, ROOF = {{170, 62, 42}}, GLASS = {{90, 140, 200}};
  const double X = 6, Y = 4.5, WALL_Z = 110, RIDGE = 195, EAVE = 0.9, EAVE_Z = 96;
  b.Box(-X, -Y, 0, X, Y, WALL_Z, WALL, WALL);
  // Gable roof along x: two slopes and the two triangles of wall under them.
  double in[3] = {0, 0, (WALL_Z + RIDGE) / 2};
  double r0[3] = {-X - EAVE, 0, RIDGE}, r1[3] = {X + EAVE, 0, RIDGE};
  double s0[3] = {-X - EAVE, -Y - EAVE, EAVE_Z}, s1[3] = {X + EAVE, -Y - EAVE, EAVE_Z};
  double n0[3] = {-X - EAVE, Y + EAVE, EAVE_Z}, n1[3] = {X + EAVE, Y + EAVE, EAVE_Z};
  b.Quad(s0, s1, r1, r0, in, ROOF, 6);
  b.Quad(n0, n1, r1, r0, in, ROOF, 6);
  // The gable ends: wall up to just under the roof.
  double g0[3] = {-X, -Y, WALL_Z}, g1[3] = {-X, Y, WALL_Z}, g2[3] = {-X, 0, RIDGE - 3};
  double h0[3] = {X, -Y, WALL_Z}, h1[3] = {X, Y, WALL_Z}, h2[3] = {X, 0, RIDGE - 3};
  b.Tri(g0, g1, g2, in, WALL);
  b.Tri(h0, h1, h2, in, WALL);
  // Door and windows stand a little out of the walls.
  b.Box(-1.1, -Y - 0.15, 0, 1.1, -Y, 78, DARK_WOOD, DARK_WOOD);
  for (double x : {-3.8, 3.8}) b.Box(x - 1, -Y - 0.12, 45, x + 1, -Y, 80, GLASS, WALL);
  for (double x : {-3.0, 3.0}) b.Box(x - 1, Y, 45, x + 1, Y + 0.12, 80, GLASS, WALL);
  b.Box(X, -1, 45, X + 0.12, 1, 80, GLASS, WALL);
  b.Box(-X - 0.12, -1, 45, -X, 1, 80, GLASS, WALL);
  b.Box(2.6, 1.0, 150, 3.8, 2.2, 222, {{150, 70, 55}}, {{60, 40, 35}});  // chimney
  return b.mesh;
}

PlyMesh Bridge() {
  Builder b;
  const double L = 12, W = 2.4;
  b.Box(-L, -W, -7, L, W, 0, DARK_WOOD, WOOD);  // the deck, walked on at z = 0
  for (double y : {-W, W - 0.3}) {
    b.Box(-L, y, 16, L, y + 0.3, 21, DARK_WOOD, WOOD);  // hand rails
    for (int i = 0; i <= 6; i++) {
      double x = -L + i * (2 * L / 6);
      x = x < -L + 0.2 ? -L + 0.2 : x > L - 0.2 ? L - 0.2 : x;
      b.Box(x - 0.2, y, 0, x + 0.2, y + 0.3, 16, DARK_WOOD, DARK_WOOD);  // posts
    }
  }
  for (double x : {-L + 1.5, -4.0, 4.0, L - 1.5})  // piers down into the river bed
    b.Box(x - 0.5, -W + 0.3, -90, x + 0.5, W - 0.3, -7, {{120, 115, 105}}, DARK_WOOD);
  return b.mesh;
}

PlyMesh Tower() {
  Builder b;
  const Colour STONE = {{170, 165, 150}}, SLATE = {{70, 80, 140}};
  b.Prism(0, 0, 4.6, 0, 300, 8, STONE, STONE);
  b.Prism(0, 0, 5.2, 300, 318, 8, {{150, 145, 132}}, STONE);  // the parapet ledge
  for (int i = 0; i < 8; i++) {                               // merlons
    double a = 2 * PI * i / 8;
    double x = 4.6 * std::cos(a), y = 4.6 * std::sin(a);
    b.Box(x - 0.6, y - 0.6, 318, x + 0.6, y + 0.6, 340, STONE, STONE);
  }
  b.Cone(0, 0, 3.8, 318, 450, 8, SLATE, SLATE);
  b.Box(-1.0, -4.75, 0, 1.0, -4.1, 80, DARK_WOOD, DARK_WOOD);     // door, facing -y
  b.Box(-0.5, -4.7, 180, 0.5, -4.1, 215, {{40, 40, 50}}, STONE);  // arrow slit
  return b.mesh;
}

}  // namespace

void PlyMesh::Tri(const double a[3], const double b[3], const double c[3], const double inside[3],
                  const uint8_t rgb[3]) {
  double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
  double v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
  double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
  double out[3] = {(a[0] + b[0] + c[0]) / 3 - inside[0], (a[1] + b[1] + c[1]) / 3 - inside[1],
                   (a[2] + b[2] + c[2]) / 3 - inside[2]};
  bool flip = n[0] * out[0] + n[1] * out[1] + n[2] * out[2] < 0;
  const double* p[3] = {a, flip ? c : b, flip ? b : c};
  for (const double* q : p)
    verts.push_back({float(q[0]), float(q[1]), float(q[2]), {rgb[0], rgb[1], rgb[2]}});
}

bool PlyMesh::Write(const std::string& path) const {
  FILE* f = fopen(path.c_str(), "w");
  if (!f) return false;
  size_t faces = verts.size() / 3;
  fprintf(f,
          "ply\nformat ascii 1.0\ncomment quarn demo mesh\nelement vertex %zu\n"
          "property float x\nproperty float y\nproperty float z\nproperty uchar red\n"
          "property uchar green\nproperty uchar blue\nproperty uchar alpha\n"
          "element face %zu\nproperty list uchar uint vertex_indices\nend_header\n",
          verts.size(), faces);
  for (const V& v : verts)
    fprintf(f, "%.4f %.4f %.4f %d %d %d 255\n", double(v.x), double(v.y), double(v.z), v.rgb[0],
            v.rgb[1], v.rgb[2]);
  for (size_t i = 0; i < faces; i++) fprintf(f, "3 %zu %zu %zu\n", 3 * i, 3 * i + 1, 3 * i + 2);
  return fclose(f) == 0;
}

const MeshDef MESHES[] = {
    {"pine.ply", Pine},   {"tree.ply", BroadTree}, {"rock.ply", Rock},
    {"house.ply", House}, {"bridge.ply", Bridge},  {"tower.ply", Tower},
};
const int MESH_COUNT = sizeof MESHES / sizeof MESHES[0];
