// Long randomized walks over the demo world: random walk, turn and jump inputs at random call
// times, checking after every call that the positions stay finite, that the body's centre never
// crossed a terrain triangle or a mesh face from its front, and that the body does not sink
// into one. QUARN_PHYSICS_RANDOM_STEPS sets the length of a walk (default 20000 calls).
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
#include "world/world.h"

extern bool physics_debug;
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

double Dot(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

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

struct Gathered {
  std::vector<Tri3> tris;
  const double* tm;
};

void Scale(double* p) {
  p[0] *= SXY;
  p[1] *= SXY;
  p[2] *= SZ;
}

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

// The demo world as the game loads it: terrain, materials, world, then the meshes.
struct Demo {
  Terrain* terrain = nullptr;
  World* world = nullptr;
  ~Demo() {
    DeleteTerrain(terrain);
    DeleteWorld(world);
  }
  bool Load(const std::string& dir) {
    FILE* f = fopen((dir + "/zet/game.zet").c_str(), "rb");
    if (!f) return false;
    terrain = LoadTerrain(f);
    char mat[512];
    for (int i = 0; i < 256 && fread(mat, 1, sizeof mat, f) == sizeof mat; i++) {
    }
    world = terrain ? LoadWorld(f) : nullptr;
    fclose(f);
    if (!terrain || !world) return false;
    for (Mesh* m = GetFirstMesh(world); m; m = GetNextMesh(m)) {
      char name[256];
      GetMeshName(m, name, sizeof name);
      if (IsSafeMeshName(name)) UpdateMesh(m, (dir + "/meshes/" + name).c_str());
    }
    RebuildWorld(world, true);
    return true;
  }
};

void Centre(const float pos[3], double c[3]) {
  c[0] = pos[0] * SXY;
  c[1] = pos[1] * SXY;
  c[2] = (pos[2] + HALF_HEIGHT) * SZ;
}

struct Fault {
  long call;
  std::string what;
};

// One randomized walk; returns the faults seen (at most a few of each kind).
std::vector<Fault> Walk(Demo* demo, uint32_t seed, long calls, double* deepest) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> unit(0, 1);
  std::vector<Fault> faults;
  std::map<std::string, int> counts;
  auto fault = [&](long call, const std::string& what) {
    std::string kind = what.substr(0, what.find(':'));
    if (counts[kind]++ < 3) faults.push_back({call, what});
  };
  // Start somewhere over the middle of the terrain.
  float start[3] = {0, 15, 0};
  uint64_t now = 1000000;
  Physics* p = CreatePhysics(demo->terrain, demo->world, start, 0, 45, now);
  PhysicsIO io;
  memset(&io, 0, sizeof io);
  float fx = 0, fy = 0, torque = 0;
  int hold = 0;
  Animate(p, now, &io);
  float last[3] = {io.pos[0], io.pos[1], io.pos[2]};
  for (long call = 0; call < calls; call++) {
    if (--hold <= 0) {
      hold = 1 + (int)(unit(rng) * 80);
      float r = unit(rng);
      if (r < 0.25f) {
        fx = fy = 0;  // idle: let the body settle
      } else if (r < 0.75f) {
        const float keys[3] = {-1, 0, 1};  // keys: length 1, or 0.5 for a walk key with shift
        fx = keys[rng() % 3];
        fy = keys[rng() % 3];
        float len = sqrtf(fx * fx + fy * fy), want = rng() % 2 ? 1 : 0.5f;
        if (len > 0) fx *= want / len, fy *= want / len;
      } else {
        fx = unit(rng) * 4 - 2;  // mouse steering: up to 2 a component
        fy = unit(rng) * 4 - 2;
      }
      torque = (float)((int)(rng() % 3) - 1);
    }
    memset(&io, 0, sizeof io);
    io.x_force = fx;
    io.y_force = fy;
    io.torque = torque;
    io.water = 55;
    io.jump = unit(rng) < 0.02f;
    now += (uint64_t)(unit(rng) * 50000);
    physics_debug = getenv("DBG") && call == atol(getenv("DBG"));
    if (physics_debug) printf("call %ld from %g %g %g\n", call, last[0], last[1], last[2]);
    Animate(p, now, &io);
    if (!(isfinite(io.pos[0]) && isfinite(io.pos[1]) && isfinite(io.pos[2]) &&
          isfinite(io.yaw) && isfinite(io.dir))) {
      fault(call, "not finite");
      break;
    }
    double a[3], b[3];
    Centre(last, a);
    Centre(io.pos, b);
    Gathered g;
    double x0 = fmin(a[0], b[0]) / SXY - 3, x1 = fmax(a[0], b[0]) / SXY + 3;
    double y0 = fmin(a[1], b[1]) / SXY - 3, y1 = fmax(a[1], b[1]) / SXY + 3;
    const double planes[4][4] = {{1, 0, 0, -x0}, {-1, 0, 0, x1}, {0, 1, 0, -y0}, {0, -1, 0, y1}};
    QueryWorld(demo->world, 4, planes, OnMesh, &g);
    QueryTerrain(demo->terrain, 4, planes, 0xAA, OnPatch, &g);
    for (const Tri3& t : g.tris) {
      char msg[256];
      if (Crosses(t, a, b)) {
        snprintf(msg, sizeof msg, "centre crossed a %s face: (%g %g %g) to (%g %g %g)",
                 t.mesh ? "mesh" : "terrain", last[0], last[1], last[2], io.pos[0], io.pos[1],
                 io.pos[2]);
        fault(call, msg);
      }
      bool inside;
      double dist = Distance(t, b, &inside);
      double side = Dot(t.n, b) + t.D;
      if (getenv("DBG") && fabs(t.p[0][2] / SZ - 236.828) < 0.01 && fabs(t.p[0][0] / SXY + 5.5364) < 0.001) {printf("call %ld tri dist %.6f side %.6f inside %d n %g %g %g\n", call, dist, side, inside, t.n[0], t.n[1], t.n[2]); for (int k = 0; k < 3; k++) printf("  p%d %g %g %g\n", k, t.p[k][0]/SXY, t.p[k][1]/SXY, t.p[k][2]/SZ);}
      if (getenv("DBGR") && labs(call - atol(getenv("DBGR"))) <= 2 && dist < 1.2) printf("near call %ld dist %.6f side %.6f inside %d n %.5f %.5f %.5f\n", call, dist, side, inside, t.n[0], t.n[1], t.n[2]);
      if (side > -1e-6 && Dot(t.n, a) + t.D > -1e-6 && dist < 1) *deepest = fmax(*deepest, 1 - dist);
      // A triangle met from behind its plane is let through: collision is one-sided.
      double side_before = Dot(t.n, a) + t.D;
      if (side > -1e-6 && dist < 0.98 && side_before > -1e-6) {
        snprintf(msg, sizeof msg, "sphere into a %s %s: %g at (%g %g %g)", t.mesh ? "mesh" : "terrain", inside ? "face" : "rim", 1 - dist, io.pos[0], io.pos[1], io.pos[2]);
        fault(call, msg);
        if (getenv("DBG") && call == atol(getenv("DBG"))) {
          printf("call %ld last (%g %g %g) now (%g %g %g) side %g dist %g inside %d\n", call, last[0], last[1], last[2], io.pos[0], io.pos[1], io.pos[2], side, dist, inside);
          for (int k = 0; k < 3; k++) printf("  p%d %g %g %g\n", k, t.p[k][0]/SXY, t.p[k][1]/SXY, t.p[k][2]/SZ);
          printf("  n %g %g %g  fx %g fy %g jump %d\n", t.n[0], t.n[1], t.n[2], fx, fy, io.jump);
        }
      }
    }
    memcpy(last, io.pos, sizeof last);
    // Back to the start when the body has left the terrain.
    double from[3] = {io.pos[0], io.pos[1], -1}, down[3] = {0, 0, -1}, hit[3];
    if (!HitTerrain(demo->terrain, from, down, hit, nullptr)) {
      DeletePhysics(p);
      p = CreatePhysics(demo->terrain, demo->world, start, 0, 45, now);
      memset(&io, 0, sizeof io);
      Animate(p, now, &io);
      memcpy(last, io.pos, sizeof last);
    }
  }
  DeletePhysics(p);
  for (auto& kv : counts) printf("  %s: %d\n", kv.first.c_str(), kv.second);
  return faults;
}

TEST(Random, WalksOverTheDemoWorldStayOutOfItsSurfaces) {
  const char* data = getenv("QUARN_DATA_DIR");
  std::string dir = data ? data : "";
  Demo demo;
  if (!demo.Load(dir)) GTEST_SKIP() << "no demo data at " << dir << " (build demo_data)";
  const char* env = getenv("QUARN_PHYSICS_RANDOM_STEPS");
  long calls = env ? atol(env) : 20000;
  const char* seeds_env = getenv("QUARN_PHYSICS_RANDOM_SEEDS");
  int seeds = seeds_env ? atoi(seeds_env) : 2;
  for (int seed = 1; seed <= seeds; seed++) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    double deepest = 0;
    std::vector<Fault> faults = Walk(&demo, (uint32_t)seed, calls, &deepest);
    for (const Fault& f : faults) ADD_FAILURE() << "call " << f.call << ": " << f.what;
    printf("seed %d: deepest overlap %g\n", seed, deepest);
  }
}

}  // namespace
