// The world section of the game file: an instance count, then per instance the mesh name, the
// instance name, the 16 reals of the transform and the flags, all little-endian. Meshes and the
// tree are not stored: the loader names empty meshes, the game fills and rebuilds them.
#include <stdint.h>
#include <stdlib.h>

#include "world/world_local.h"

namespace {

const int MAX_NAME = 255;

void PutI32(FILE* f, int32_t v) {
  uint32_t u = (uint32_t)v;
  unsigned char b[4] = {(unsigned char)u, (unsigned char)(u >> 8), (unsigned char)(u >> 16),
                        (unsigned char)(u >> 24)};
  fwrite(b, 1, 4, f);
}

void PutName(FILE* f, const char* s) {
  size_t n = s ? strlen(s) : 0;
  if (n > (size_t)MAX_NAME) n = MAX_NAME;  // more cannot be read back
  PutI32(f, (int32_t)n);
  if (n) fwrite(s, 1, n, f);
}

void PutRecord(FILE* f, const Inst* inst) {
  PutName(f, inst->mesh->name);
  PutName(f, inst->name);
  unsigned char b[128];
  for (int i = 0; i < 16; i++) {
    uint64_t u;
    memcpy(&u, &inst->tm[i], 8);
    for (int j = 0; j < 8; j++) b[8 * i + j] = (unsigned char)(u >> (8 * j));
  }
  fwrite(b, 1, sizeof(b), f);
  PutI32(f, inst->flags);
}

// Writes the tree's instances depth first, first child first, each leaf's list in order. The
// tree may be as deep as it has instances, so the walk climbs back up through the parent links
// instead of recursing or keeping a stack, and needs no memory that could run out.
void PutTree(FILE* f, BSP* root) {
  for (BSP* at = root; at;) {
    if (at->type == BSP::BSP_TYPE_LEAF) {
      for (const Inst* i = static_cast<const BSP_Leaf*>(at)->head; i; i = i->next) PutRecord(f, i);
    } else if (at->type == BSP::BSP_TYPE_INST) {
      PutRecord(f, static_cast<const Inst*>(at));
    }
    BSP* down = FirstChild(at);
    at = down ? down : NextAfter(at, root, [](BSP*) {});
  }
}

bool GetI32(FILE* f, int32_t* v) {
  unsigned char b[4];
  if (fread(b, 1, 4, f) != 4) return false;
  *v =
      (int32_t)((uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24);
  return true;
}

// Reads a length-prefixed name into buf[MAX_NAME + 1]; false on a short read or a bad length.
bool GetName(FILE* f, char* buf) {
  int32_t n;
  if (!GetI32(f, &n)) return false;
  if (n < 0 || n > MAX_NAME) return false;
  memset(buf, 0, MAX_NAME + 1);
  return n == 0 || fread(buf, 1, (size_t)n, f) == (size_t)n;
}

// The meshes of the world being loaded, found by name: open addressing with linear probing in
// a table of a power of two slots, at most half full, so that a section naming many meshes
// loads in time linear in its records. Every mesh of that world is made by the loader, one per
// distinct name, so the one the table finds is the first of the mesh list with that name.
struct MeshNames {
  Mesh** slot;  // cap entries, null where free
  size_t cap;   // 0 or a power of two
  size_t count;
};

// FNV-1a over the bytes of the name.
uint64_t HashName(const char* s) {
  uint64_t h = 14695981039346656037ull;
  for (; *s; s++) h = (h ^ (unsigned char)*s) * 1099511628211ull;
  return h;
}

// The slot that holds the mesh named name, or the free slot where it would go.
Mesh** FindSlot(const MeshNames* t, const char* name) {
  size_t mask = t->cap - 1;
  for (size_t i = (size_t)HashName(name) & mask;; i = (i + 1) & mask) {
    if (!t->slot[i] || strcmp(t->slot[i]->name, name) == 0) return &t->slot[i];
  }
}

// The mesh named name, or null.
Mesh* FindMesh(const MeshNames* t, const char* name) {
  return t->cap ? *FindSlot(t, name) : nullptr;
}

// Adds a mesh whose name is not in the table yet; false when memory runs out.
bool AddMesh(MeshNames* t, Mesh* m) {
  if (2 * (t->count + 1) > t->cap) {
    size_t cap = t->cap ? 2 * t->cap : 64;
    if (cap > SIZE_MAX / 2 / sizeof(Mesh*)) return false;
    MeshNames grown = {(Mesh**)calloc(cap, sizeof(Mesh*)), cap, t->count};
    if (!grown.slot) return false;
    for (size_t i = 0; i < t->cap; i++) {
      if (t->slot[i]) *FindSlot(&grown, t->slot[i]->name) = t->slot[i];
    }
    free(t->slot);
    *t = grown;
  }
  *FindSlot(t, m->name) = m;
  t->count++;
  return true;
}

bool GetRecord(FILE* f, World* w, MeshNames* names) {
  char mesh_name[MAX_NAME + 1], inst_name[MAX_NAME + 1];
  if (!GetName(f, mesh_name) || !GetName(f, inst_name)) return false;
  unsigned char b[128];
  if (fread(b, 1, sizeof(b), f) != sizeof(b)) return false;
  double tm[16];
  for (int i = 0; i < 16; i++) {
    uint64_t u = 0;
    for (int j = 0; j < 8; j++) u |= (uint64_t)b[8 * i + j] << (8 * j);
    memcpy(&tm[i], &u, 8);
  }
  int32_t flags;
  if (!GetI32(f, &flags)) return false;
  Mesh* m = FindMesh(names, mesh_name);
  if (!m) {
    m = NewMesh(w, mesh_name);
    if (!m || !AddMesh(names, m)) return false;
  }
  return NewInst(m, flags, tm, inst_name) != nullptr;
}

}  // namespace

void SaveWorld(World* world, FILE* file) {
  if (!world || !file) return;
  PutI32(file, world->inst_count);
  for (const Inst* i = world->head_inst; i; i = i->next) PutRecord(file, i);
  if (world->root) PutTree(file, world->root);
}

World* LoadWorld(FILE* file) {
  if (!file) return nullptr;
  World* w = CreateWorld();
  if (!w) return nullptr;
  int32_t n;
  if (!GetI32(file, &n)) {
    DeleteWorld(w);
    return nullptr;
  }
  MeshNames names = {nullptr, 0, 0};
  for (int32_t i = 0; i < n; i++) {
    if (!GetRecord(file, w, &names)) {
      free(names.slot);
      DeleteWorld(w);
      return nullptr;
    }
  }
  free(names.slot);
  return w;
}
