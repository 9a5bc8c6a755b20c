// Randomized walks over the demo world: random walk, turn and jump inputs at random call times,
// checking after every call that the positions stay finite, that the body's centre never
// crossed a terrain triangle or a mesh face from its front, and that the body never cut into
// one from the front. QUARN_PHYSICS_RANDOM_CALLS and QUARN_PHYSICS_RANDOM_SEEDS make the walks
// longer or more (default 2 walks of 8000 calls).
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "physics/physics.h"
#include "terrain/terrain.h"
#include "tests/physics/demo_world.h"
#include "world/world.h"

namespace {

const double SXY = 0.75, SZ = 0.021650635;  // world to the space where the body is a sphere
const double HALF_HEIGHT = 46.188023;       // centre above the bottom point, height units

// A triangle in the sphere's space, double precision, with its front normal.
struct Tri3 {
  double p[3][3];
  double n[3], D;
  bool mesh;
};

void Cross(double r[3], const double a[3], const double b[3]) {
  r[0] = a[1] * b[2] - a[2] * b[1];
  r[1] = a[2] * b[0] - a[0] * b[2];
  r[2] = a[0] * b[1] - a[1] * b[0];
}

double Dot(const double a[3], const double b[3]) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// Normal from (b - a) x (c - a); false for a triangle without area.
bool SetNormal(Tri3* t, const double* a, const double* b, const double* c, const double* o) {
  double u[3], v[3];
  for (int i = 0; i < 3; i++) {
    u[i] = b[i] - a[i];
    v[i] = c[i] - a[i];
  }
  Cross(t->n, u, v);
  double len = sqrt(Dot(t->n, t->n));
  if (!(len > 1e-12)) return false;
  for (int i = 0; i < 3; i++) t->n[i] /= len;
  t->D = -Dot(t->n, o);
  return true;
}

// The triangles near the body, gathered again in double precision as an independent check.
struct Gathered {
  std::vector<Tri3> tris;
  const double* tm;  // transform of the instance being gathered
};

// World point to the sphere's space.
void Scale(double* p) {
  p[0] *= SXY;
  p[1] *= SXY;
  p[2] *= SZ;
}

// The 32 triangles of a patch, split by its diagonal bits.
void OnPatch(Patch* patch, int x, int y, int, void* cookie) {
  Gathered* g = (Gathered*)cookie;
  const uint16_t* h = GetTerrainHeightMap(patch);
  uint16_t diag = GetTerrainDiag(patch);
  for (int i = 0; i < 4; i++) {
    for (int j = 0; j < 4; j++) {
      double x0 = x + 2 * j, x1 = x0 + 2, y0 = y + 2 * i, y1 = y0 + 2;
      double c00[3] = {x0, y0, (double)h[5 * i + j]}, c10[3] = {x1, y0, (double)h[5 * i + j + 1]};
      double c01[3] = {x0, y1, (double)h[5 * (i + 1) + j]};
      double c11[3] = {x1, y1, (double)h[5 * (i + 1) + j + 1]};
      const double* tri[2][3];
      if (diag >> (4 * i + j) & 1) {
        const double* a[2][3] = {{c01, c00, c10}, {c01, c10, c11}};
        memcpy(tri, a, sizeof tri);
      } else {
        const double* a[2][3] = {{c00, c11, c01}, {c00, c10, c11}};
        memcpy(tri, a, sizeof tri);
      }
      for (auto& k : tri) {
        Tri3 t;
        for (int c = 0; c < 3; c++) {
          memcpy(t.p[c], k[c], sizeof t.p[c]);
          Scale(t.p[c]);
        }
        t.mesh = false;
        if (SetNormal(&t, t.p[0], t.p[1], t.p[2], t.p[0])) g->tris.push_back(t);
      }
    }
  }
}

void OnFace(float* xyz, uint8_t*, uint32_t, void* cookie) {
  Gathered* g = (Gathered*)cookie;
  const double* m = g->tm;
  Tri3 t;
  for (int k = 0; k < 3; k++) {
    double x = xyz[3 * k], y = xyz[3 * k + 1], z = xyz[3 * k + 2];
    t.p[k][0] = m[0] * x + m[4] * y + m[8] * z + m[12];
    t.p[k][1] = m[1] * x + m[5] * y + m[9] * z + m[13];
    t.p[k][2] = m[2] * x + m[6] * y + m[10] * z + m[14];
    Scale(t.p[k]);
  }
  t.mesh = true;
  // Mesh faces: the normal from (p0 - p2) x (p1 - p2), the same orientation.
  if (SetNormal(&t, t.p[2], t.p[0], t.p[1], t.p[2])) g->tris.push_back(t);
}

void OnMesh(Mesh* mesh, double* tm, void* cookie) {
  Gathered* g = (Gathered*)cookie;
  g->tm = tm;
  QueryMesh(mesh, OnFace, cookie);
}

// Closest point of triangle t to q (in its plane or on its rim); returns the distance.
double Distance(const Tri3& t, const double q[3], bool* inside) {
  // Project onto the plane and test the three edges.
  double dist = Dot(t.n, q) + t.D;
  double h[3] = {q[0] - dist * t.n[0], q[1] - dist * t.n[1], q[2] - dist * t.n[2]};
  *inside = true;
  for (int k = 0; k < 3; k++) {
    const double *a = t.p[k], *b = t.p[(k + 1) % 3];
    double e[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    double ha[3] = {h[0] - a[0], h[1] - a[1], h[2] - a[2]}, x[3];
    Cross(x, e, ha);
    if (Dot(x, t.n) < 0) *inside = false;
  }
  if (*inside) return fabs(dist);
  double best = 1e300;
  for (int k = 0; k < 3; k++) {
    const double *a = t.p[k], *b = t.p[(k + 1) % 3];
    double e[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    double qa[3] = {q[0] - a[0], q[1] - a[1], q[2] - a[2]};
    double f = Dot(e, qa) / Dot(e, e);
    f = f < 0 ? 0 : f > 1 ? 1 : f;
    double r[3] = {qa[0] - f * e[0], qa[1] - f * e[1], qa[2] - f * e[2]};
    best = fmin(best, sqrt(Dot(r, r)));
  }
  return best;
}

// True when the segment a-b goes from the front of t to its back through its inside.
bool Crosses(const Tri3& t, const double a[3], const double b[3]) {
  double da = Dot(t.n, a) + t.D, db = Dot(t.n, b) + t.D;
  if (!(da > 1e-6 && db < -1e-6)) return false;
  double f = da / (da - db);
  double m[3] = {a[0] + f * (b[0] - a[0]), a[1] + f * (b[1] - a[1]), a[2] + f * (b[2] - a[2])};
  bool inside;
  Distance(t, m, &inside);
  return inside;
}

void Centre(const float pos[3], double c[3]) {
  c[0] = pos[0] * SXY;
  c[1] = pos[1] * SXY;
  c[2] = (pos[2] + HALF_HEIGHT) * SZ;
}

// What a walk saw: a few examples of each kind of fault, the count of each kind, and the
// deepest cut into a surface that the body met from the front (rounding leaves about 1e-4).
struct Report {
  std::vector<std::string> examples;
  std::map<std::string, int> counts;
  double deepest = 0;
  void Fault(long call, const std::string& kind, const std::string& what) {
    if (counts[kind]++ < 3) examples.push_back("call " + std::to_string(call) + ": " + what);
  }
};

// Checks the move of the centre from a to b against every triangle near it.
void Check(Scenery* demo, long call, const float from[3], const float to[3], Report* r) {
  double a[3], b[3];
  Centre(from, a);
  Centre(to, b);
  Gathered g;
  double x0 = fmin(a[0], b[0]) / SXY - 3, x1 = fmax(a[0], b[0]) / SXY + 3;
  double y0 = fmin(a[1], b[1]) / SXY - 3, y1 = fmax(a[1], b[1]) / SXY + 3;
  const double planes[4][4] = {{1, 0, 0, -x0}, {-1, 0, 0, x1}, {0, 1, 0, -y0}, {0, -1, 0, y1}};
  QueryWorld(demo->world, 4, planes, OnMesh, &g);
  QueryTerrain(demo->terrain, 4, planes, TERRAIN_EDGE_BITS, OnPatch, &g);
  char msg[256];
  for (const Tri3& t : g.tris) {
    const char* what = t.mesh ? "mesh" : "terrain";
    if (Crosses(t, a, b)) {
      snprintf(msg, sizeof msg, "(%g %g %g) to (%g %g %g)", from[0], from[1], from[2], to[0], to[1],
               to[2]);
      r->Fault(call, std::string("centre crossed a ") + what + " face", msg);
    }
    // Only cuts made from the front count: collision is one-sided, and a body that came in
    // from behind may leave again at any depth.
    bool inside, before_inside;
    double dist = Distance(t, b, &inside);
    bool was_clear = Dot(t.n, a) + t.D > -1e-6 && Distance(t, a, &before_inside) > 0.999;
    if (!(Dot(t.n, b) + t.D > -1e-6 && dist < 1 && was_clear)) continue;
    r->deepest = fmax(r->deepest, 1 - dist);
    if (dist < 0.995) {
      snprintf(msg, sizeof msg, "%g deep at (%g %g %g)", 1 - dist, to[0], to[1], to[2]);
      r->Fault(call, std::string("cut into a ") + what + (inside ? " face" : " rim"), msg);
    }
  }
}

// One randomized walk of the given number of Animate calls.
Report Walk(Scenery* demo, uint32_t seed, long calls) {
  std::mt19937 rng(seed);
  auto unit = [&rng] { return (float)(rng() >> 8) * (1.0f / 16777216); };
  Report report;
  const float start[3] = {0, 15, 0};
  uint64_t now = 1000000;
  Physics* p = CreatePhysics(demo->terrain, demo->world, start, 0, 45, now);
  PhysicsIO io;
  memset(&io, 0, sizeof io);
  Animate(p, now, &io);
  float last[3] = {io.pos[0], io.pos[1], io.pos[2]};
  float fx = 0, fy = 0, torque = 0;
  int hold = 0;
  for (long call = 0; call < calls; call++) {
    if (--hold <= 0) {  // new inputs, held for up to 80 calls
      hold = 1 + (int)(unit() * 80);
      float r = unit();
      if (r < 0.25f) {
        fx = fy = 0;  // idle: the body settles
      } else if (r < 0.75f) {
        fx = (float)((int)(rng() % 3) - 1);  // walk keys: length 1 or 0.5
        fy = (float)((int)(rng() % 3) - 1);
        float len = sqrtf(fx * fx + fy * fy), want = rng() % 2 ? 1 : 0.5f;
        if (len > 0) fx *= want / len, fy *= want / len;
      } else {
        fx = unit() * 4 - 2;  // mouse steering: up to 2 a component
        fy = unit() * 4 - 2;
      }
      torque = (float)((int)(rng() % 3) - 1);
    }
    memset(&io, 0, sizeof io);
    io.x_force = fx;
    io.y_force = fy;
    io.torque = torque;
    io.water = 55;
    io.jump = unit() < 0.02f;
    now += (uint64_t)(unit() * 50000);  // 0 to 3 steps a call
    Animate(p, now, &io);
    if (!(isfinite(io.pos[0]) && isfinite(io.pos[1]) && isfinite(io.pos[2]) && isfinite(io.yaw) &&
          isfinite(io.dir))) {
      report.Fault(call, "not finite", "");
      break;
    }
    Check(demo, call, last, io.pos, &report);
    memcpy(last, io.pos, sizeof last);
    // Back to the start when the body has left the terrain.
    double at[3] = {io.pos[0], io.pos[1], -1}, down[3] = {0, 0, -1}, hit[3];
    if (!HitTerrain(demo->terrain, at, down, hit, nullptr)) {
      DeletePhysics(p);
      p = CreatePhysics(demo->terrain, demo->world, start, 0, 45, now);
      Animate(p, now, &io);
      memcpy(last, io.pos, sizeof last);
    }
  }
  DeletePhysics(p);
  return report;
}

TEST(Random, WalksOverTheDemoWorldStayOutOfItsSurfaces) {
  std::string dir = DemoDataDir();
  Scenery demo;
  ASSERT_TRUE(demo.Load(dir)) << "no demo data at \"" << dir << "\" (build demo_data)";
  const char* env = getenv("QUARN_PHYSICS_RANDOM_CALLS");
  long calls = env ? atol(env) : 8000;
  env = getenv("QUARN_PHYSICS_RANDOM_SEEDS");
  int seeds = env ? atoi(env) : 2;
  for (int seed = 1; seed <= seeds; seed++) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Report r = Walk(&demo, (uint32_t)seed, calls);
    for (const auto& kind : r.counts)
      ADD_FAILURE() << kind.first << ": " << kind.second << " calls";
    for (const std::string& e : r.examples) ADD_FAILURE() << e;
    if (!r.counts.empty()) ADD_FAILURE() << "deepest cut from the front: " << r.deepest;
  }
}

}  // namespace
