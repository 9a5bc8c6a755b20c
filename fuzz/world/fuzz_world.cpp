// Fuzzes the world section loader with any bytes; a world that loads is rebuilt, queried,
// saved and loaded again, and must save to the same bytes the second time.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "world/world.h"

namespace {

// Saves the world into a heap buffer; *size gets its length.
char* SaveToMemory(World* w, size_t* size) {
  char* buf = nullptr;
  FILE* f = open_memstream(&buf, size);
  if (!f) return nullptr;
  SaveWorld(w, f);
  fclose(f);
  return buf;
}

World* LoadFromMemory(const void* data, size_t size) {
  if (size == 0) return nullptr;
  FILE* f = fmemopen(const_cast<void*>(data), size, "rb");
  if (!f) return nullptr;
  World* w = LoadWorld(f);
  fclose(f);
  return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  World* w = LoadFromMemory(data, size);
  if (!w) return 0;
  RebuildWorld(w, true);
  const double planes[4][4] = {{1, 0, 0, 1}, {-1, 0, 0, 1}, {0, 1, 0, 1}, {0, -1, 0, 1}};
  QueryWorld(
      w, 4, planes, [](Mesh*, double*, void*) {}, nullptr);
  size_t n1 = 0, n2 = 0;
  char* first = SaveToMemory(w, &n1);
  World* again = first ? LoadFromMemory(first, n1) : nullptr;
  if (first && !again && n1 > 0) abort();  // what was saved must load
  if (again) {
    char* second = SaveToMemory(again, &n2);
    if (second && (n1 != n2 || memcmp(first, second, n1) != 0)) abort();
    free(second);
    DeleteWorld(again);
  }
  free(first);
  DeleteWorld(w);
  return 0;
}
