// Fuzzes the PLY mesh reader with any bytes as a mesh file, then places, queries and hits what
// it read (any floats it accepts, NaN and infinities included).
#include <stdint.h>
#include <stdio.h>
#include <sys/mman.h>
#include <unistd.h>

#include "world/world.h"

namespace {

void OnMesh(Mesh* mesh, double*, void* cookie) {
  QueryMesh(
      mesh, [](float*, uint8_t*, uint32_t, void* c) { ++*(int*)c; }, cookie);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static int fd = memfd_create("fuzz_ply", 0);
  static char path[64];
  if (fd < 0) return 0;
  snprintf(path, sizeof(path), "/proc/self/fd/%d", fd);
  if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != (ssize_t)size) return 0;

  World* w = CreateWorld();
  Mesh* m = LoadMesh(w, path, "fuzz");
  if (m) {
    const double tm[16] = {0.5, 0.1, 0, 0, -0.1, 0.5, 0, 0, 0, 0, 2, 0, 3, -4, 5, 1};
    CreateInst(m, INST_USE_TREE, tm, "a");
    CreateInst(m, INST_USE_TREE, nullptr, nullptr);
    CreateInst(m, 0, nullptr, "loose");
    RebuildWorld(w, true);
    const double planes[5][4] = {
        {1, 0, 0, 2}, {-1, 0, 0, 2}, {0, 1, 0, 2}, {0, -1, 0, 2}, {0.1, 0.2, 1, 0}};
    int faces = 0;
    QueryWorld(w, 5, planes, OnMesh, &faces);
    double p[3] = {0.25, 0.25, 100}, v[3] = {0.01, -0.02, -1}, ret[3] = {0, 0, -1e30}, nrm[3];
    HitWorld(w, p, v, ret, nrm, true);
    HitWorld(w, p, v, ret, nullptr, false);
  }
  DeleteWorld(w);
  return 0;
}
