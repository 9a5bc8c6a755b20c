// LoadPlayer of the demo player sprite, from the file to the finished Sprite: reading, inflating
// and cutting the sheet into its 144 pictures.
#include <benchmark/benchmark.h>

#include <string>

#include "image/image.h"

static void BM_LoadPlayerDemo(benchmark::State& state) {
  const std::string path = std::string(QUARN_DATA_DIR) + "/sprites/player.xp";
  Sprite* probe = LoadPlayer(path.c_str());
  if (!probe) {
    state.SkipWithError("demo sprite missing: build the demo_data target");
    return;
  }
  FreeSprite(probe);
  for (auto _ : state) {
    Sprite* s = LoadPlayer(path.c_str());
    benchmark::DoNotOptimize(s);
    FreeSprite(s);
  }
}
BENCHMARK(BM_LoadPlayerDemo)->Unit(benchmark::kMillisecond);
