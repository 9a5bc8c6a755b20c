// Speed of Render on the demo world at the start point (160 x 90 and 80 x 25 cells), standing
// and turning, and of building the colour-matching table.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "image/image.h"
#include "render/render.h"
#include "terrain/terrain.h"
#include "world/world.h"

// Times Render over a demo world that is loaded once and shared by the benchmarks that draw it,
// and times create_auto_mat on its own. Demo fills bench_mat, player_sprite, the terrain and the
// world; Render gets neither the materials nor the sprite as arguments, so both are globals here.
// GetDemo must therefore run before the first Render, and its ok flag decides whether a benchmark
// runs or is skipped.
static Material bench_mat[256];
Sprite* player_sprite = nullptr;
Material* GetMaterialArr() {
  return bench_mat;
}

namespace {

struct Demo {
  Terrain* terrain = nullptr;
  World* world = nullptr;
  bool ok = false;
  Demo() {
    std::string dir = QUARN_DATA_DIR "/";
    FILE* f = fopen((dir + "zet/game.zet").c_str(), "rb");
    if (!f) return;
    // The file is read in sequence through one handle: terrain, then 256 materials, then world, so
    // these steps can't be reordered.
    terrain = LoadTerrain(f);
    if (terrain) {
      for (int i = 0; i < 256; i++)
        if (fread(&bench_mat[i], 1, sizeof(Material), f) < sizeof(Material)) break;
      world = LoadWorld(f);
    }
    fclose(f);
    if (!terrain || !world) return;
    for (Mesh* m = GetFirstMesh(world); m; m = GetNextMesh(m)) {
      char name[256];
      GetMeshName(m, name, sizeof(name));
      if (IsSafeMeshName(name)) UpdateMesh(m, (dir + "meshes/" + name).c_str());
    }
    RebuildWorld(world, true);
    player_sprite = LoadPlayer((dir + "sprites/player.xp").c_str());
    ok = player_sprite != nullptr;
  }
};

Demo& GetDemo() {
  // Built on the first call, so later benchmarks reuse the load, or its failure, without reading
  // the files again.
  static Demo demo;
  return demo;
}

// The start frame of the demo world. While the view turns the yaw changes every frame, so the
// view offsets keep their fractions (the terrain's unsnapped vertex path).
void RenderDemoFrames(benchmark::State& state, bool turning) {
  Demo& demo = GetDemo();
  if (!demo.ok) {
    state.SkipWithError("demo data missing: build the demo_data target first");
    return;
  }
  int w = (int)state.range(0), h = (int)state.range(1);
  std::vector<AnsiCell> out((size_t)w * h);
  double p[3] = {0, 15, -1}, v[3] = {0, 0, -1}, hit[3];
  // The height under x 0, y 15 becomes the view position's z, or 0 when the line hits nothing.
  float ground = HitTerrain(demo.terrain, p, v, hit, nullptr) ? (float)hit[2] : 0;
  float pos[3] = {0, 15, ground};
  // The first three values form a unit vector: 0.375 + 0.375 + 0.25 = 1.
  float lt[4] = {0.61237246f, -0.61237246f, 0.5f, 0.5f};
  int frame = 0;
  for (auto _ : state) {
    // Turning alternates between 45 and 45.5 degrees, so the view stays near the start frame
    // however many iterations run.
    float yaw = 45 + (turning ? 0.5f * (float)(frame++ & 1) : 0);
    Render(demo.terrain, demo.world, 55, 1, yaw, pos, lt, w, h, out.data(), 0, -1);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetLabel(std::to_string(w) + "x" + std::to_string(h));
}

void BM_RenderStart(benchmark::State& state) {
  RenderDemoFrames(state, false);
}
BENCHMARK(BM_RenderStart)->Args({160, 90})->Args({80, 25})->Unit(benchmark::kMicrosecond);

void BM_RenderTurning(benchmark::State& state) {
  RenderDemoFrames(state, true);
}
BENCHMARK(BM_RenderTurning)->Args({160, 90})->Args({80, 25})->Unit(benchmark::kMicrosecond);

void BM_CreateAutoMat(benchmark::State& state) {
  // Allocated once, 98304 bytes, so the loop times only the filling.
  std::vector<uint8_t> table(32768 * 3);
  for (auto _ : state) {
    create_auto_mat(table.data());
    benchmark::DoNotOptimize(table.data());
  }
}
BENCHMARK(BM_CreateAutoMat)->Unit(benchmark::kMillisecond);

}  // namespace
