// Speed of the terrain on a 64 x 64 ground: AddTerrainPatch per patch, LoadTerrain of the
// whole section, a five-plane view query and a vertical line hit.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "terrain/terrain.h"

namespace {

const int SIDE = 64;

Terrain* Build() {
  Terrain* t = CreateTerrain(-1);
  for (int y = 0; y < SIDE; y++)
    for (int x = 0; x < SIDE; x++)
      AddTerrainPatch(t, x, y, int(1000 + 400 * std::sin(x * 0.3) * std::cos(y * 0.2)));
  return t;
}

std::string SaveToString(const Terrain* t) {
  FILE* f = tmpfile();
  SaveTerrain(t, f);
  std::string out(size_t(ftell(f)), '\0');
  rewind(f);
  size_t got = fread(&out[0], 1, out.size(), f);
  out.resize(got);
  fclose(f);
  return out;
}

void BM_AddTerrainPatch64x64(benchmark::State& state) {
  for (auto _ : state) {
    Terrain* t = Build();
    benchmark::DoNotOptimize(t);
    state.PauseTiming();
    DeleteTerrain(t);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * SIDE * SIDE);
}
BENCHMARK(BM_AddTerrainPatch64x64)->Unit(benchmark::kMillisecond);

void BM_LoadTerrain64x64(benchmark::State& state) {
  Terrain* t = Build();
  std::string bytes = SaveToString(t);
  DeleteTerrain(t);
  FILE* f = fmemopen(&bytes[0], bytes.size(), "rb");
  for (auto _ : state) {
    rewind(f);
    Terrain* back = LoadTerrain(f);
    benchmark::DoNotOptimize(back);
    state.PauseTiming();
    DeleteTerrain(back);
    state.ResumeTiming();
  }
  fclose(f);
}
BENCHMARK(BM_LoadTerrain64x64)->Unit(benchmark::kMillisecond);

void CountPatch(Patch*, int, int, int, void* cookie) {
  ++*static_cast<int*>(cookie);
}

// A view as the renderer makes it: an oblique parallel projection at a yaw of 45 degrees, four
// side planes around a 256 x 192 unit window over the middle of the ground (the depth sides
// leaning with height) and the water plane, each (a, b, c, d) with the inside positive.
void ViewPlanes(double planes[5][4]) {
  const double cx = 256, cy = 256, s = std::sqrt(0.5), lean = 0.05;
  const double r[2] = {s, -s}, f[2] = {s, s};
  const double n[5][3] = {
      {r[0], r[1], 0}, {-r[0], -r[1], 0}, {f[0], f[1], lean}, {-f[0], -f[1], -lean}, {0, 0, 1}};
  const double half[5] = {128, 128, 96 + lean * 1000, 96 - lean * 1000, -55};
  for (int p = 0; p < 5; p++) {
    for (int i = 0; i < 3; i++) planes[p][i] = n[p][i];
    planes[p][3] = -(n[p][0] * cx + n[p][1] * cy) + half[p];
  }
}

void BM_QueryTerrainView(benchmark::State& state) {
  Terrain* t = Build();
  double planes[5][4];
  ViewPlanes(planes);
  int count = 0;
  for (auto _ : state) {
    count = 0;
    QueryTerrain(t, 5, planes, TERRAIN_EDGE_BITS, CountPatch, &count);
    benchmark::DoNotOptimize(count);
  }
  state.counters["patches"] = count;
  DeleteTerrain(t);
}
BENCHMARK(BM_QueryTerrainView);

void BM_HitTerrainVertical(benchmark::State& state) {
  Terrain* t = Build();
  double p[3] = {250.3, 260.7, -1}, v[3] = {0, 0, -1}, hit[3], nrm[3];
  for (auto _ : state) {
    Patch* got = HitTerrain(t, p, v, hit, nrm);
    benchmark::DoNotOptimize(got);
    benchmark::DoNotOptimize(hit);
  }
  DeleteTerrain(t);
}
BENCHMARK(BM_HitTerrainVertical);

}  // namespace
