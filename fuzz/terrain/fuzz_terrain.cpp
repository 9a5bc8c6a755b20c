// LoadTerrain over arbitrary bytes from a memory stream. A terrain that loads is saved,
// loaded again and walked, so the rebuilt tree is exercised too.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "terrain/terrain.h"

namespace {

void Count(Patch*, int, int, int, void* cookie) {
  ++*static_cast<int*>(cookie);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // fmemopen refuses an empty buffer; one spare byte outside the stream's size keeps it valid.
  std::vector<uint8_t> copy(data, data + size);
  copy.push_back(0);
  FILE* f = fmemopen(copy.data(), size ? size : 1, "rb");
  if (!f) return 0;
  if (!size) fgetc(f);
  Terrain* t = LoadTerrain(f);
  fclose(f);
  if (!t) return 0;
  int n = 0;
  QueryTerrain(t, 0, nullptr, 0xaa, Count, &n);
  if (n != GetTerrainPatches(t)) __builtin_trap();
  double planes[1][4] = {{0, 0, 1, -100}};
  QueryTerrain(t, 1, planes, 0xaa, Count, &n);
  QueryTerrain(t, 4.0, 4.0, 20.0, 0xaa, Count, &n);
  double p[3] = {3, 3, -1}, v[3] = {0.1, -0.2, -1}, hit[3], nrm[3];
  HitTerrain(t, p, v, hit, nrm);

  char* buf = nullptr;
  size_t len = 0;
  FILE* out = open_memstream(&buf, &len);
  if (out) {
    SaveTerrain(t, out);
    fclose(out);
    FILE* in = fmemopen(buf, len, "rb");
    Terrain* again = in ? LoadTerrain(in) : nullptr;
    if (!again || GetTerrainPatches(again) != GetTerrainPatches(t)) __builtin_trap();
    DeleteTerrain(again);
    fclose(in);
  }
  free(buf);
  DeleteTerrain(t);
  return 0;
}
