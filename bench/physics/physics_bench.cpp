// Cost of one Animate step of a body walking beside meshes (a small fixture of pillars on flat
// ground, and the demo world when its data has been built, QUARN_DATA_DIR), and of an idle one
// at rest on flat ground, in a steep crease and wedged on the top of the demo pine.
#include <benchmark/benchmark.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "physics/physics.h"
#include "terrain/terrain.h"
#include "tests/physics/demo_world.h"
#include "world/world.h"

namespace {

// Pillar of 2 x 2 world units and 600 height units as 12 triangles facing out.
bool WritePillar(const std::string& path) {
  FILE* f = fopen(path.c_str(), "w");
  if (!f) return false;
  fprintf(f,
          "ply\nformat ascii 1.0\nelement vertex 8\nproperty float x\nproperty float y\n"
          "property float z\nelement face 12\nproperty list uchar uint vertex_indices\n"
          "end_header\n");
  for (int i = 0; i < 8; i++) {
    fprintf(f, "%d %d %d\n", i & 1 ? 1 : -1, i & 2 ? 1 : -1, i & 4 ? 600 : -100);
  }
  const int faces[12][3] = {{0, 2, 3}, {0, 3, 1}, {4, 5, 7}, {4, 7, 6}, {0, 1, 5}, {0, 5, 4},
                            {2, 6, 7}, {2, 7, 3}, {0, 4, 6}, {0, 6, 2}, {1, 3, 7}, {1, 7, 5}};
  for (const auto& t : faces) fprintf(f, "3 %d %d %d\n", t[0], t[1], t[2]);
  fclose(f);
  return true;
}

// Crease of two slopes meeting along y at x = 0, each rising by deg degrees (in the space where
// the body is a sphere) over 2 units towards +-x, as strips of 4 triangles along y.
bool WriteCrease(const std::string& path, double deg, int strips) {
  FILE* f = fopen(path.c_str(), "w");
  if (!f) return false;
  double h = tan(deg * M_PI / 180) * 2 * 0.75 / 0.021650635;
  fprintf(f,
          "ply\nformat ascii 1.0\nelement vertex %d\nproperty float x\nproperty float y\n"
          "property float z\nelement face %d\nproperty list uchar uint vertex_indices\n"
          "end_header\n",
          6 * (strips + 1), 4 * strips);
  for (int i = 0; i <= strips; i++) {
    double y = -20 + 40.0 * i / strips;
    fprintf(f, "-2 %.9g %.9g\n0 %.9g 0\n2 %.9g %.9g\n", y, h, y, y, h);
    fprintf(f, "-2 %.9g %.9g\n0 %.9g 0\n2 %.9g %.9g\n", y, h, y, y, h);
  }
  for (int i = 0; i < strips; i++) {
    int a = 6 * i, b = 6 * (i + 1);  // left top, bottom, right top of this row and the next
    fprintf(f, "3 %d %d %d\n3 %d %d %d\n", a + 1, b + 1, b, a + 1, b, a);
    fprintf(f, "3 %d %d %d\n3 %d %d %d\n", b + 1, a + 1, a + 2, b + 1, a + 2, b + 2);
  }
  fclose(f);
  return true;
}

struct Scene : Scenery {
  float start[2] = {0, 0};  // where the body starts
  float yaw = 0;            // view yaw that walks it into the meshes
};

// A ring of pillars around the origin on flat ground at 100.
bool MakePillars(Scene* s) {
  std::string path = "/tmp/quarn_bench_pillar.ply";
  if (!WritePillar(path)) return false;
  s->terrain = CreateTerrain(100);
  for (int y = -3; y <= 3; y++) {
    for (int x = -3; x <= 3; x++) AddTerrainPatch(s->terrain, x, y, 100);
  }
  s->world = CreateWorld();
  Mesh* m = LoadMesh(s->world, path.c_str(), "pillar");
  remove(path.c_str());
  if (!m) return false;
  for (int i = 0; i < 8; i++) {
    double tm[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    tm[12] = 4 + 3.0 * (i % 4 - 1.5);
    tm[13] = 4 + (i < 4 ? -3 : 3);
    CreateInst(m, INST_USE_TREE, tm, nullptr);
  }
  RebuildWorld(s->world, true);
  s->start[0] = 4;
  s->start[1] = 4;
  return true;
}

// The demo world as the game loads it; the body starts beside the first instance.
bool LoadDemo(Scene* s) {
  const char* env = getenv("QUARN_DATA_DIR");
  std::string dir = env ? env : QUARN_DATA_DIR;
  if (!s->Load(dir)) return false;
  for (Mesh* m = GetFirstMesh(s->world); m; m = GetNextMesh(m)) {
    float box[6];
    GetMeshBBox(m, box);
    if (!m->head_inst || GetMeshFaces(m) == 0) continue;
    double tm[16];
    GetInstTM(m->head_inst, tm);
    // West of the instance's origin by a little more than the mesh's half width, walking east.
    s->start[0] = (float)(tm[12] - (box[1] - box[0]) * 0.5 - 2);
    s->start[1] = (float)tm[13];
    s->yaw = -90;
    return true;
  }
  return false;
}

// Walks the body forward from the start; every 100 steps it starts over, so that it spends
// its steps landing beside the meshes and walking into and along them.
void RunSteps(benchmark::State& state, Scene& s) {
  float pos[3] = {s.start[0], s.start[1], 0};
  Physics* p = CreatePhysics(s.terrain, s.world, pos, 0, s.yaw, 0);
  uint64_t now = 0;
  int n = 0;
  for (auto _ : state) {
    if (++n == 100) {
      DeletePhysics(p);
      p = CreatePhysics(s.terrain, s.world, pos, 0, s.yaw, now);
      n = 0;
    }
    PhysicsIO io;
    memset(&io, 0, sizeof io);
    io.water = 55;
    io.y_force = n < 40 ? 0 : 1;  // land first, then walk into the meshes
    now += 15000;
    Animate(p, now, &io);
    benchmark::DoNotOptimize(io);
  }
  DeletePhysics(p);
}

void BM_StepBesidePillars(benchmark::State& state) {
  Scene s;
  if (!MakePillars(&s)) {
    state.SkipWithError("could not build the pillar scene");
    return;
  }
  RunSteps(state, s);
}
BENCHMARK(BM_StepBesidePillars);

void BM_StepBesideDemoMeshes(benchmark::State& state) {
  Scene s;
  if (!LoadDemo(&s)) {
    state.SkipWithError("no demo data (build demo_data; QUARN_DATA_DIR picks the folder)");
    return;
  }
  RunSteps(state, s);
}
BENCHMARK(BM_StepBesideDemoMeshes);

// Idle steps of a body that has come to rest where its settling is cut off every step; a body
// at rest on flat ground costs BM_IdleStepOnFlatGround. Args: crease angle in tenths of a
// degree and strips of 4 triangles, so that 4 * strips triangles are gathered.
void IdleSteps(benchmark::State& state, Scene& s, float x, float y, float z, float water) {
  float pos[3] = {x, y, z};
  Physics* p = CreatePhysics(s.terrain, s.world, pos, 0, 0, 0);
  uint64_t now = 0;
  PhysicsIO io;
  for (int i = 0; i < 600; i++) {  // fall and come to rest
    memset(&io, 0, sizeof io);
    io.water = water;
    now += 15000;
    Animate(p, now, &io);
  }
  for (auto _ : state) {
    memset(&io, 0, sizeof io);
    io.water = water;
    now += 15000;
    Animate(p, now, &io);
    benchmark::DoNotOptimize(io);
  }
  DeletePhysics(p);
}

void BM_IdleStepInACrease(benchmark::State& state) {
  std::string path = "/tmp/quarn_bench_crease.ply";
  Scene s;
  s.world = CreateWorld();
  Mesh* m = nullptr;
  if (WriteCrease(path, state.range(0) / 10.0, (int)state.range(1))) {
    m = LoadMesh(s.world, path.c_str(), "crease");
  }
  remove(path.c_str());
  if (!m || !CreateInst(m, 0, nullptr, nullptr)) {
    state.SkipWithError("could not build the crease");
    return;
  }
  double h = tan(state.range(0) / 10.0 * M_PI / 180) * 2 * 0.75 / 0.021650635;
  IdleSteps(state, s, 0.3f, 0, (float)(h * 1.3), -1000);
}
BENCHMARK(BM_IdleStepInACrease)->Args({880, 1})->Args({880, 160})->Args({895, 1})->Args({895, 160});

void BM_IdleStepOnFlatGround(benchmark::State& state) {
  Scene s;
  if (!MakePillars(&s)) {
    state.SkipWithError("could not build the pillar scene");
    return;
  }
  IdleSteps(state, s, 4, 4, 0, 55);
}
BENCHMARK(BM_IdleStepOnFlatGround);

// A body created over the demo pine or rock starts impaled on its top and stays there.
void BM_IdleStepOnTheDemoPineTop(benchmark::State& state) {
  Scene s;
  const char* env = getenv("QUARN_DATA_DIR");
  if (!s.Load(env ? env : QUARN_DATA_DIR)) {
    state.SkipWithError("no demo data (build demo_data; QUARN_DATA_DIR picks the folder)");
    return;
  }
  IdleSteps(state, s, -64.6f, 175.6f, 0, 55);
}
BENCHMARK(BM_IdleStepOnTheDemoPineTop);

}  // namespace
