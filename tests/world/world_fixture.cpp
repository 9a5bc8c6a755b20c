// Helpers of the world tests: temporary mesh files, the triangle and cube meshes, and the
// invariant checks of a world's lists and tree.
#include "tests/world/world_fixture.h"

#include <math.h>
#include <pthread.h>
#include <unistd.h>

#include <map>
#include <set>

// Mesh text is built in memory, written to a temporary file because LoadMesh takes a path, and
// that file is removed right after the load. CheckWorld ties the lists and the tree together
// through one map that counts where each instance is met. It walks the loose list itself and lets
// CheckNode add the tree's instances, then compares the map with the instance lists of the meshes.
// Most checks are EXPECTs, so one run can report several broken links.
std::string WriteTemp(const std::string& text) {
  static int serial = 0;
  // The process id keeps test processes running side by side apart; the serial keeps the calls
  // within one process apart.
  std::string path = testing::TempDir() + "quarn_world_" + std::to_string(getpid()) + "_" +
                     std::to_string(serial++) + ".ply";
  FILE* f = fopen(path.c_str(), "wb");
  EXPECT_TRUE(f != nullptr);
  if (f) {
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
  }
  return path;
}

std::string TrianglePly() {
  return "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
         "property float z\nelement face 1\nproperty list uchar uint vertex_indices\n"
         "end_header\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n";
}

std::string CubePly() {
  std::string s =
      "ply\nformat ascii 1.0\nelement vertex 8\nproperty float x\nproperty float y\n"
      "property float z\nelement face 12\nproperty list uchar uint vertex_indices\n"
      "end_header\n";
  // Bit 0 of i is x, bit 1 is y and bit 2 is z, so vertex 6 is written as "0 1 1".
  for (int i = 0; i < 8; i++)
    s += std::to_string(i & 1) + " " + std::to_string((i >> 1) & 1) + " " + std::to_string(i >> 2) +
         "\n";
  // Two triangles per side, corners numbered by bits x=1, y=2, z=4.
  const int q[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                       {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  // Each quad is split along its f[0]-f[2] diagonal: {0, 2, 3, 1} gives 0 2 3 and 0 3 1. The
  // corners run counter-clockwise seen from outside, so every normal points outwards.
  for (auto& f : q) {
    s += "3 " + std::to_string(f[0]) + " " + std::to_string(f[1]) + " " + std::to_string(f[2]) +
         "\n";
    s += "3 " + std::to_string(f[0]) + " " + std::to_string(f[2]) + " " + std::to_string(f[3]) +
         "\n";
  }
  return s;
}

Mesh* AddMesh(World* w, const std::string& text, const char* name) {
  std::string path = WriteTemp(text);
  Mesh* m = LoadMesh(w, path.c_str(), name);
  // Removed before the check, so a failed load leaves no file behind.
  remove(path.c_str());
  EXPECT_TRUE(m != nullptr) << name;
  return m;
}

Mesh* EmptyMesh(World* w, const char* name) {
  std::string path = WriteTemp("");
  Mesh* m = LoadMesh(w, path.c_str(), name);
  remove(path.c_str());
  return m;
}

void Translate(double* tm, double x, double y, double z) {
  // Indices 0, 5, 10 and 15 are the diagonal.
  for (int i = 0; i < 16; i++) tm[i] = (i % 5 == 0) ? 1 : 0;
  tm[12] = x;
  tm[13] = y;
  tm[14] = z;
}

void RunOnSmallStack(size_t bytes, void (*fn)(void*), void* arg) {
  struct Call {
    void (*fn)(void*);
    void* arg;
  } call = {fn, arg};
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, bytes), 0);
  pthread_t t;
  ASSERT_EQ(pthread_create(
                &t, &attr,
                [](void* c) -> void* {
                  static_cast<Call*>(c)->fn(static_cast<Call*>(c)->arg);
                  return nullptr;
                },
                &call),
            0);
  pthread_attr_destroy(&attr);
  // The thread reads call from this stack frame, so the join must come before the return.
  pthread_join(t, nullptr);
}

std::vector<Inst*> LooseList(World* w) {
  std::vector<Inst*> v;
  for (Inst* i = w->head_inst; i; i = i->next) v.push_back(i);
  return v;
}

namespace {

// A bbox holds a min and max pair per axis. An axis with a NaN bound in inner is skipped and
// cannot fail the check.
bool Holds(const float* outer, const float* inner) {
  for (int a = 0; a < 3; a++) {
    if (isnan(inner[2 * a]) || isnan(inner[2 * a + 1])) continue;
    if (inner[2 * a] < outer[2 * a] || inner[2 * a + 1] > outer[2 * a + 1]) return false;
  }
  return true;
}

void CheckNode(BSP* node, BSP* parent, std::map<Inst*, int>* seen, int* tree) {
  // A failed ASSERT leaves only this call, so the subtree is skipped while the caller goes on with
  // its siblings.
  ASSERT_EQ(node->parent, parent);
  if (node->type == BSP::BSP_TYPE_INST) {
    Inst* i = static_cast<Inst*>(node);
    EXPECT_EQ(i->next, nullptr);
    EXPECT_EQ(i->prev, nullptr);
    (*seen)[i]++;
    (*tree)++;
  } else if (node->type == BSP::BSP_TYPE_NODE) {
    BSP_Node* n = static_cast<BSP_Node*>(node);
    for (BSP* c : n->child) {
      if (!c) continue;
      EXPECT_TRUE(Holds(n->bbox, c->bbox));
      CheckNode(c, n, seen, tree);
    }
  } else {
    ASSERT_EQ(node->type, BSP::BSP_TYPE_LEAF);
    BSP_Leaf* l = static_cast<BSP_Leaf*>(node);
    Inst* prev = nullptr;
    for (Inst* i = l->head; i; prev = i, i = i->next) {
      EXPECT_EQ(i->prev, prev);
      EXPECT_EQ(i->parent, l);
      EXPECT_TRUE(Holds(l->bbox, i->bbox));
      (*seen)[i]++;
      (*tree)++;
    }
    // prev ends as the last instance walked, or null for an empty leaf, whose tail must then be
    // null too.
    EXPECT_EQ(l->tail, prev);
  }
}

}  // namespace

int CheckWorld(World* w) {
  std::map<Inst*, int> seen;
  int tree = 0;
  int meshes = 0;
  Mesh* prev = nullptr;
  for (Mesh* m = w->head_mesh; m; prev = m, m = m->next) {
    EXPECT_EQ(m->prev, prev);
    EXPECT_EQ(m->world, w);
    meshes++;
  }
  EXPECT_EQ(w->tail_mesh, prev);
  EXPECT_EQ(w->mesh_count, meshes);
  Inst* iprev = nullptr;
  for (Inst* i = w->head_inst; i; iprev = i, i = i->next) {
    EXPECT_EQ(i->prev, iprev);
    // A null parent marks a loose instance; those in a leaf point to it.
    EXPECT_EQ(i->parent, nullptr);
    seen[i]++;
  }
  EXPECT_EQ(w->tail_inst, iprev);
  if (w->root) CheckNode(w->root, nullptr, &seen, &tree);
  int all = 0;
  for (Mesh* m = w->head_mesh; m; m = m->next)
    for (Inst* i = m->head_inst; i; i = i->next_inst) {
      EXPECT_EQ(i->mesh, m);
      EXPECT_EQ(i->type, BSP::BSP_TYPE_INST);
      // An instance found in neither place reads as 0 here, one that is both loose and in the tree
      // as 2.
      EXPECT_EQ(seen[i], 1) << "instance in " << seen[i] << " places";
      all++;
    }
  EXPECT_EQ(all, w->inst_count);
  // Catches instances that no mesh lists: with three listed and one stray in the tree, the map
  // holds four.
  EXPECT_EQ((int)seen.size(), w->inst_count);
  return tree;
}
