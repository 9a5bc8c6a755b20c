// Speed of the world: building the tree over 10,000 instances, over 100,000 whose splits all
// cost the same and over 100,000 of mixed degenerate kinds, a five-plane view query over them, a
// descending ray hit, and reading a 10,000-face PLY file.
#include <benchmark/benchmark.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "tests/world/tree_mix.h"
#include "world/world.h"

namespace {

std::string TempPath(const char* what) {
  const char* dir = getenv("TMPDIR");
  return std::string(dir ? dir : "/tmp") + "/quarn_bench_" + what + "_" + std::to_string(getpid()) +
         ".ply";
}

// A grid mesh of (nx + 1) x (ny + 1) coloured vertices and 2 nx ny faces, written to path.
void WriteGrid(const std::string& path, int nx, int ny, float scale) {
  FILE* f = fopen(path.c_str(), "w");
  fprintf(f,
          "ply\nformat ascii 1.0\ncomment benchmark grid\nelement vertex %d\n"
          "property float x\nproperty float y\nproperty float z\nproperty uchar red\n"
          "property uchar green\nproperty uchar blue\nproperty uchar alpha\n"
          "element face %d\nproperty list uchar uint vertex_indices\nend_header\n",
          (nx + 1) * (ny + 1), 2 * nx * ny);
  for (int j = 0; j <= ny; j++)
    for (int i = 0; i <= nx; i++)
      fprintf(f, "%g %g %g %d %d %d 255\n", i * scale, j * scale,
              0.25f * sinf(i * 0.3f) * cosf(j * 0.2f), (i * 7) & 255, (j * 5) & 255, 128);
  for (int j = 0; j < ny; j++)
    for (int i = 0; i < nx; i++) {
      int a = j * (nx + 1) + i, b = a + 1, c = a + nx + 1, d = c + 1;
      fprintf(f, "3 %d %d %d\n3 %d %d %d\n", a, b, d, a, d, c);
    }
  fclose(f);
}

// 10,000 instances of four small meshes scattered over 1000 x 1000 units with random turns.
struct Field {
  World* w;
  Field() {
    w = CreateWorld();
    const int sizes[4][2] = {{2, 2}, {4, 3}, {6, 6}, {3, 8}};
    Mesh* meshes[4];
    for (int k = 0; k < 4; k++) {
      std::string path = TempPath("mesh");
      WriteGrid(path, sizes[k][0], sizes[k][1], 1.0f + k);
      meshes[k] = LoadMesh(w, path.c_str(), ("m" + std::to_string(k)).c_str());
      remove(path.c_str());
    }
    std::mt19937 rng(42);
    std::uniform_real_distribution<double> pos(0, 1000), ang(0, 6.2831853), h(0, 20);
    for (int n = 0; n < 10000; n++) {
      double a = ang(rng), tm[16] = {0};
      tm[0] = cos(a), tm[1] = sin(a), tm[4] = -sin(a), tm[5] = cos(a), tm[10] = 1, tm[15] = 1;
      tm[12] = pos(rng), tm[13] = pos(rng), tm[14] = h(rng);
      CreateInst(meshes[n % 4], INST_USE_TREE, tm, nullptr);
    }
    RebuildWorld(w, true);
  }
  ~Field() { DeleteWorld(w); }
};

Field& GetField() {
  static Field field;
  return field;
}

void BM_RebuildWorld(benchmark::State& state) {
  World* w = GetField().w;
  for (auto _ : state) RebuildWorld(w, true);
  state.counters["instances"] = w->inst_count;
}
BENCHMARK(BM_RebuildWorld)->Unit(benchmark::kMillisecond);

// The mesh "m" read from path into w, the file then removed; null when it did not load, with
// the benchmark marked failed and w deleted.
Mesh* LoadTempMesh(benchmark::State& state, World* w, const std::string& path) {
  Mesh* mesh = LoadMesh(w, path.c_str(), "m");
  remove(path.c_str());
  if (!mesh) {
    state.SkipWithError("mesh did not load");
    DeleteWorld(w);
  }
  return mesh;
}

// 100,000 instances whose boxes make every split cost the same, as a game file can ask for:
// instances of a mesh whose file is missing (no vertices, every box six zeros) or of a cube
// whose transform is not a number on x. The cost rule then builds a chain one level per
// instance.
void BM_RebuildWorldEqualCosts(benchmark::State& state) {
  const bool nan_x = state.range(0) != 0;
  World* w = CreateWorld();
  std::string path = TempPath("mesh");
  if (nan_x) {
    WriteGrid(path, 1, 1, 1.0f);
  } else {
    FILE* f = fopen(path.c_str(), "w");  // an empty file reads as a mesh without vertices
    if (f) fclose(f);
  }
  Mesh* mesh = LoadTempMesh(state, w, path);
  if (!mesh) return;
  double tm[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  if (nan_x) tm[12] = NAN;
  for (int n = 0; n < 100000; n++) CreateInst(mesh, INST_USE_TREE, tm, nullptr);
  for (auto _ : state) RebuildWorld(w, true);
  state.counters["instances"] = w->inst_count;
  DeleteWorld(w);
}
BENCHMARK(BM_RebuildWorldEqualCosts)
    ->ArgName("nan_transform")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);

// Instances whose boxes, or only the unions of them, are too wide for the cost to be a float:
// every split the rule weighs then costs infinity, and it builds a chain one level per instance.
// 0: every box 1e20 wide; 1 and 2: cubes two apart and one 1e20 box at the low end or in the
// middle; 3: cubes and one box with an infinite height; 4: 1e18 boxes 1e19 apart; 5: unit cubes
// 1e33 apart.
void BM_RebuildWorldOverflow(benchmark::State& state) {
  const int kind = (int)state.range(0), n = (int)state.range(1);
  World* w = CreateWorld();
  std::string path = TempPath("mesh");
  WriteGrid(path, 1, 1, 1.0f);
  Mesh* mesh = LoadTempMesh(state, w, path);
  if (!mesh) return;
  for (int k = 0; k < n; k++) {
    double tm[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 2.0 * k, 0, 0, 1};
    bool odd = (kind == 1 && k == 0) || ((kind == 2 || kind == 3) && k == n / 2);
    double s = kind == 0 || odd ? 1e20 : kind == 4 ? 1e18 : 1;
    if (kind == 3 && odd) s = 1;
    tm[0] = tm[5] = tm[10] = s;
    if (kind == 3 && odd) tm[10] = INFINITY;
    if (kind == 1 && odd) tm[12] = -1e20;
    if (kind == 2 && odd) tm[12] = 2.0 * k - 5e19;  // centred among the cubes
    if (kind == 4) tm[12] = 1e19 * k;
    if (kind == 5) tm[12] = 1e33 * k;
    CreateInst(mesh, INST_USE_TREE, tm, nullptr);
  }
  for (auto _ : state) RebuildWorld(w, true);
  state.counters["instances"] = w->inst_count;
  DeleteWorld(w);
}
BENCHMARK(BM_RebuildWorldOverflow)
    ->ArgNames({"kind", "n"})
    ->ArgsProduct({{0, 1, 2, 3, 4, 5}, {10000, 100000}})
    ->Unit(benchmark::kMillisecond);

// 100,000 instances of the slowest mixes the random generator of the tree tests found (by its
// seed), and 99,999 cubes whose transform is all NaN with one identity cube (seed 0). Each mix
// is built as the generator gives it, all instances in the tree.
void BM_RebuildWorldMix(benchmark::State& state) {
  const uint32_t seed = (uint32_t)state.range(0);
  const int n = 100000;
  World* w = CreateWorld();
  Mesh* meshes[MIX_MESHES];
  for (int k = 0; k < MIX_MESHES; k++) {
    std::string path = TempPath("mesh");
    FILE* f = fopen(path.c_str(), "w");
    std::string text = MixMeshPly(k);
    if (f) {
      fwrite(text.data(), 1, text.size(), f);
      fclose(f);
    }
    meshes[k] = LoadTempMesh(state, w, path);
    if (!meshes[k]) return;
  }
  std::vector<MixInst> mix;
  if (seed == 0) {
    MixInst cube = {MIX_CUBE, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, "identity"};
    MixInst nan = cube;
    for (double& v : nan.tm) v = NAN;
    mix.assign(n - 1, nan);
    mix.push_back(cube);
  } else {
    mix = MakeMix(seed, n, nullptr);
  }
  for (const MixInst& m : mix) CreateInst(meshes[m.mesh], INST_USE_TREE, m.tm, nullptr);
  for (auto _ : state) RebuildWorld(w, true);
  state.counters["instances"] = w->inst_count;
  DeleteWorld(w);
}
BENCHMARK(BM_RebuildWorldMix)
    ->ArgName("seed")
    ->Arg(0)
    ->Arg(383)
    ->Arg(596)
    ->Arg(464)
    ->Arg(315)
    ->Arg(483)
    ->Unit(benchmark::kMillisecond);

// The five planes of an oblique view that looks down at 30 degrees along yaw 45 at the middle
// of the field: a window 160 units wide and 120 high on the screen, and a plane that keeps
// what lies above height -1, like the renderer's water plane.
void ViewPlanes(double planes[5][4]) {
  const double c[3] = {500, 500, 0}, yaw = 0.7853981634, pitch = 0.5235987756;
  const double r[3] = {sin(yaw), -cos(yaw), 0};
  const double u[3] = {cos(yaw) * sin(pitch), sin(yaw) * sin(pitch), cos(pitch)};
  const double half[2] = {80, 60};
  const double* axis[2] = {r, u};
  for (int k = 0; k < 2; k++) {
    double ac = axis[k][0] * c[0] + axis[k][1] * c[1] + axis[k][2] * c[2];
    for (int s = 0; s < 2; s++) {
      double sign = s ? -1 : 1;
      double* p = planes[2 * k + s];
      for (int i = 0; i < 3; i++) p[i] = sign * axis[k][i];
      p[3] = half[k] - sign * ac;
    }
  }
  planes[4][0] = 0, planes[4][1] = 0, planes[4][2] = 1, planes[4][3] = 1;
}

void BM_QueryWorldView(benchmark::State& state) {
  World* w = GetField().w;
  double planes[5][4];
  ViewPlanes(planes);
  long reported = 0;
  for (auto _ : state) {
    reported = 0;
    QueryWorld(
        w, 5, planes, [](Mesh*, double*, void* c) { ++*(long*)c; }, &reported);
    benchmark::DoNotOptimize(reported);
  }
  state.counters["reported"] = (double)reported;
  state.counters["tests"] = bsp_tests;
}
BENCHMARK(BM_QueryWorldView)->Unit(benchmark::kMicrosecond);

void BM_HitWorldDescending(benchmark::State& state) {
  World* w = GetField().w;
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> pos(0, 1000), d(-0.3, 0.3);
  double starts[256][6];
  for (auto& s : starts)
    s[0] = pos(rng), s[1] = pos(rng), s[2] = 100, s[3] = d(rng), s[4] = d(rng), s[5] = -1;
  long hits = 0;
  size_t k = 0;
  for (auto _ : state) {
    double* s = starts[k++ & 255];
    double ret[3] = {0, 0, -1e9}, nrm[3];
    hits += HitWorld(w, s, s + 3, ret, nrm, true) != nullptr;
    benchmark::DoNotOptimize(ret);
  }
  state.counters["hit_rate"] = (double)hits / (double)state.iterations();
}
BENCHMARK(BM_HitWorldDescending)->Unit(benchmark::kMicrosecond);

void BM_ReadPly10000Faces(benchmark::State& state) {
  std::string path = TempPath("grid");
  WriteGrid(path, 100, 50, 0.5f);  // 5151 vertices, 10,000 faces
  World* w = CreateWorld();
  for (auto _ : state) {
    Mesh* m = LoadMesh(w, path.c_str(), "grid");
    if (!m || m->face_count != 10000) state.SkipWithError("grid did not load");
    DeleteMesh(m);
  }
  DeleteWorld(w);
  remove(path.c_str());
}
BENCHMARK(BM_ReadPly10000Faces)->Unit(benchmark::kMillisecond);

}  // namespace
