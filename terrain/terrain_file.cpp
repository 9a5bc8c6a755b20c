// Terrain section of the game file: a 16-byte header ("QZTM", header size, count, reserved)
// and one 188-byte little-endian record per patch. Loading rebuilds the tree, masks and bounds
// by adding the patches one by one; nothing of the tree is stored.
#include <stdlib.h>
#include <string.h>

#include "terrain/terrain_local.h"

namespace {

enum { HEADER_BYTES = 16, RECORD_BYTES = 188 };

uint32_t Read32(const uint8_t* b) {
  return (uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24;
}

void Write32(uint8_t* b, uint32_t v) {
  b[0] = (uint8_t)v;
  b[1] = (uint8_t)(v >> 8);
  b[2] = (uint8_t)(v >> 16);
  b[3] = (uint8_t)(v >> 24);
}

void ReadSamples(const uint8_t* b, uint16_t* out, int count) {
  for (int i = 0; i < count; i++) out[i] = (uint16_t)(b[2 * i] | b[2 * i + 1] << 8);
}

void WriteSamples(uint8_t* b, const uint16_t* in, int count) {
  for (int i = 0; i < count; i++) {
    b[2 * i] = (uint8_t)in[i];
    b[2 * i + 1] = (uint8_t)(in[i] >> 8);
  }
}

void WriteRecord(FILE* f, int x, int y, const Patch* p) {
  uint8_t bx[4], by[4], visual[128], height[50], diag[2];
  Write32(bx, (uint32_t)x);
  Write32(by, (uint32_t)y);
  WriteSamples(visual, p->visual, 64);
  WriteSamples(height, p->height, 25);
  WriteSamples(diag, &p->diag, 1);
  fwrite(bx, 1, sizeof bx, f);
  fwrite(by, 1, sizeof by, f);
  fwrite(visual, 1, sizeof visual, f);
  fwrite(height, 1, sizeof height, f);
  fwrite(diag, 1, sizeof diag, f);
}

}  // namespace

void SaveTree(FILE* f, int x, int y, int level, const QuadItem* item) {
  if (level == 0) {
    WriteRecord(f, x, y, (const Patch*)item);
    return;
  }
  const Node* n = (const Node*)item;
  int half = 1 << (level - 1);
  for (int k = 0; k < 4; k++)
    if (n->quad[k]) SaveTree(f, x + (k & 1) * half, y + (k >> 1) * half, level - 1, n->quad[k]);
}

bool SaveTerrain(const Terrain* t, FILE* f) {
  if (!t || !f) return false;
  uint8_t header[HEADER_BYTES];
  memcpy(header, "QZTM", 4);
  Write32(header + 4, HEADER_BYTES);
  Write32(header + 8, (uint32_t)t->patches);
  Write32(header + 12, 0);
  fwrite(header, 1, sizeof header, f);
  if (!t->root) return true;
  int x0 = -t->base[0], y0 = -t->base[1];
  SaveTree(f, x0, y0, t->level, t->root);
  return true;
}

Terrain* LoadTerrain(FILE* f) {
  if (!f) return nullptr;
  uint8_t header[HEADER_BYTES];
  if (fread(header, 1, sizeof header, f) != sizeof header) return nullptr;
  if (memcmp(header, "QZTM", 4) != 0) return nullptr;
  if (Read32(header + 4) != HEADER_BYTES) return nullptr;
  // A count the stream cannot hold is not refused up front: records are read one at a time,
  // so the cost is bounded by the bytes present and the missing ones end in null.
  uint32_t count = Read32(header + 8);
  Terrain* t = CreateTerrain(-1);
  if (!t) return nullptr;
  for (uint32_t i = 0; i < count; i++) {
    uint8_t rec[RECORD_BYTES];
    Patch* p = nullptr;
    if (fread(rec, 1, sizeof rec, f) == sizeof rec)
      p = AddTerrainPatch(t, (int32_t)Read32(rec), (int32_t)Read32(rec + 4), 0);
    if (!p) {
      DeleteTerrain(t);
      return nullptr;
    }
    ReadSamples(rec + 8, p->visual, 64);
    ReadSamples(rec + 136, p->height, 25);
    UpdateTerrainHeightMap(p);
    ReadSamples(rec + 186, &p->diag, 1);
  }
  return t;
}
