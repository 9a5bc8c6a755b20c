// Speed of loading the world section: records that each name a mesh of their own, and records
// that all name one mesh, for 16,000 to 64,000 records.
#include <benchmark/benchmark.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "world/world.h"

namespace {

void PutI32(FILE* f, int32_t v) {
  unsigned char b[4] = {(unsigned char)v, (unsigned char)(v >> 8), (unsigned char)(v >> 16),
                        (unsigned char)(v >> 24)};
  fwrite(b, 1, 4, f);
}

// A section of n records with the identity transform; record i names mesh "mesh<i>" when
// own_meshes, else "mesh".
FILE* MakeSection(int n, bool own_meshes) {
  FILE* f = tmpfile();
  if (!f) return nullptr;
  PutI32(f, n);
  const double tm[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  for (int i = 0; i < n; i++) {
    std::string mesh = own_meshes ? "mesh" + std::to_string(i) : "mesh";
    std::string inst = "inst" + std::to_string(i);
    PutI32(f, (int32_t)mesh.size());
    fwrite(mesh.data(), 1, mesh.size(), f);
    PutI32(f, (int32_t)inst.size());
    fwrite(inst.data(), 1, inst.size(), f);
    fwrite(tm, 1, sizeof tm, f);  // the benchmark runs on little-endian machines
    PutI32(f, INST_USE_TREE);
  }
  return f;
}

void LoadSection(benchmark::State& state, bool own_meshes) {
  int n = (int)state.range(0);
  FILE* f = MakeSection(n, own_meshes);
  if (!f) {
    state.SkipWithError("no temporary file");
    return;
  }
  for (auto _ : state) {
    rewind(f);
    World* w = LoadWorld(f);
    if (!w || w->inst_count != n) state.SkipWithError("the section did not load");
    DeleteWorld(w);
  }
  fclose(f);
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_LoadWorldOwnMeshes(benchmark::State& state) {
  LoadSection(state, true);
}
BENCHMARK(BM_LoadWorldOwnMeshes)->Arg(16000)->Arg(32000)->Arg(64000)->Unit(benchmark::kMillisecond);

void BM_LoadWorldOneMesh(benchmark::State& state) {
  LoadSection(state, false);
}
BENCHMARK(BM_LoadWorldOneMesh)->Arg(16000)->Arg(64000)->Unit(benchmark::kMillisecond);

}  // namespace
