// Descending ray hits on the tree's instances, in both modes, against a brute force over
// every face of every tree instance; the box culling of each direction class against an exact
// line-box test.
#include <math.h>
#include <string.h>

#include <random>

#include "tests/world/world_fixture.h"

namespace {

TEST(Hit, VerticalFromBelowFindsTheHighestPoint) {
  Scene s;
  Inst* a = s.At(0, 0, 0);
  s.At(5, 0, 0);
  RebuildWorld(s.w, true);
  double p[3] = {0.5, 0.25, -5}, v[3] = {0, 0, -1}, ret[3], nrm[3] = {9, 9, 9};
  EXPECT_EQ(HitWorld(s.w, p, v, ret, nrm, false), a);
  EXPECT_EQ(ret[0], 0.5);
  EXPECT_EQ(ret[1], 0.25);
  EXPECT_EQ(ret[2], 1.0);
  // Not normalised: twice the area of a half face, pointing up for the top face.
  EXPECT_EQ(nrm[0], 0.0);
  EXPECT_EQ(nrm[1], 0.0);
  EXPECT_EQ(nrm[2], 1.0);
}

TEST(Hit, FromAboveEverythingGivesNullAndStart) {
  Scene s;
  s.At(0, 0, 0);
  RebuildWorld(s.w, true);
  double p[3] = {0.5, 0.5, 5}, v[3] = {0, 0, -1}, ret[3] = {1, 2, 3}, nrm[3] = {7, 7, 7};
  EXPECT_EQ(HitWorld(s.w, p, v, ret, nrm, false), nullptr);
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(ret[i], p[i]);
    EXPECT_EQ(nrm[i], 7);
  }
}

TEST(Hit, PositiveOnlyFindsFirstSurfaceBelow) {
  Scene s;
  s.At(0, 0, 0);
  Inst* upper = s.At(0, 0, 5);
  RebuildWorld(s.w, true);
  double p[3] = {0.5, 0.5, 10}, v[3] = {0.01, 0, -1};
  double ret[3] = {0, 0, -100};
  EXPECT_EQ(HitWorld(s.w, p, v, ret, nullptr, true), upper);
  EXPECT_DOUBLE_EQ(ret[2], 6.0);
  EXPECT_DOUBLE_EQ(ret[0], 0.54);
  double high[3] = {3, 4, 7};
  EXPECT_EQ(HitWorld(s.w, p, v, high, nullptr, true), nullptr);
  EXPECT_EQ(high[0], 3);
  EXPECT_EQ(high[2], 7);
}

TEST(Hit, PositiveOnlySkipsTheFaceThroughTheStart) {
  Scene s;
  Inst* c = s.At(0, 0, 0);
  RebuildWorld(s.w, true);
  double p[3] = {0.5, 0.5, 1}, v[3] = {0, 0, -1}, ret[3] = {0, 0, -100};
  EXPECT_EQ(HitWorld(s.w, p, v, ret, nullptr, true), c);
  EXPECT_EQ(ret[2], 0.0);  // the bottom face, not the top at t = 0
}

TEST(Hit, LooseAndDegenerateContributeNothing) {
  World* w = CreateWorld();
  std::string flat =
      "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
      "property float z\nelement face 1\nproperty list uchar uint vertex_indices\n"
      "end_header\n0 0 0\n1 1 0\n2 2 0\n3 0 1 2\n";
  Mesh* line = AddMesh(w, flat, "line");
  Mesh* cube = AddMesh(w, CubePly(), "cube");
  CreateInst(line, INST_USE_TREE, nullptr, nullptr);
  CreateInst(cube, 0, nullptr, nullptr);  // never in the tree
  double p[3] = {1, 1, -5}, v[3] = {0, 0, -1}, ret[3];
  EXPECT_EQ(HitWorld(w, p, v, ret, nullptr, false), nullptr);  // no tree yet
  RebuildWorld(w, true);
  EXPECT_EQ(HitWorld(w, p, v, ret, nullptr, false), nullptr);
  EXPECT_EQ(ret[2], -5);
  EXPECT_EQ(HitWorld(nullptr, p, v, ret, nullptr, false), nullptr);
  DeleteWorld(w);
}

// A triangle whose corner is 0.7 in double while its float box stops at 0.69999998807907: a
// vertical ray between the two meets the triangle. Inside a leaf only the leaf's box is tested,
// so the hit counts there; an instance standing as a node is tested by its own box and misses.
TEST(Hit, LeafInstancesAreNotCulledByTheirOwnBoxes) {
  struct Case {
    const char* what;
    bool with_neighbour;  // a second instance makes the pair one leaf with a wider box
    bool hit;
  } cases[] = {
      {"leaf of two", true, true},
      {"instance as the root", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    World* w = CreateWorld();
    Mesh* tri = AddMesh(w,
                        "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\n"
                        "property float y\nproperty float z\nelement face 1\n"
                        "property list uchar uint vertex_indices\nend_header\n"
                        "0 0 0\n1 0 0\n1 1 0\n3 0 1 2\n",
                        "tri");
    double tm[16];
    Translate(tm, 0, 0, 0);
    tm[0] = 0.7;
    Inst* t = CreateInst(tri, INST_USE_TREE, tm, nullptr);
    ASSERT_EQ(t->bbox[1], 0.7f);
    ASSERT_LT(t->bbox[1], 0.6999999995);
    if (c.with_neighbour) {
      Mesh* cube = AddMesh(w, CubePly(), "cube");
      Translate(tm, 0.5, 0, -3);
      CreateInst(cube, INST_USE_TREE, tm, nullptr);
    }
    RebuildWorld(w, true);
    ASSERT_EQ(w->root->type, c.with_neighbour ? BSP::BSP_TYPE_LEAF : BSP::BSP_TYPE_INST);
    double p[3] = {0.6999999995, 0.5, 10}, down[3] = {0, 0, -1}, ret[3] = {0, 0, -100};
    EXPECT_EQ(HitWorld(w, p, down, ret, nullptr, true), c.hit ? t : nullptr);
    EXPECT_EQ(ret[2], c.hit ? 0.0 : -100.0);
    double below[3] = {0.6999999995, 0.5, -10}, nrm[3];
    EXPECT_EQ(HitWorld(w, below, down, ret, nrm, false), c.hit ? t : nullptr);
    EXPECT_EQ(ret[2], c.hit ? 0.0 : -10.0);
    DeleteWorld(w);
  }
}

TEST(HitDeathTest, AscendingRayIsRefused) {
  Scene s;
  s.At(0, 0, 0);
  RebuildWorld(s.w, true);
  double p[3] = {0.5, 0.5, -5}, v[3] = {0, 0, 1}, ret[3];
#ifdef NDEBUG
  EXPECT_EQ(HitWorld(s.w, p, v, ret, nullptr, false), nullptr);
#else
  EXPECT_DEATH(HitWorld(s.w, p, v, ret, nullptr, false), "\\(sign_case & 4\\) == 0");
#endif
}

// Whether the infinite line p + t v meets the closed box; *margin gets how far the answer is
// from changing (the width of the overlap, or of the gap), so that near-touching cases can be
// left out.
bool LineMeetsBox(const double* p, const double* v, const float* b, double* margin) {
  double lo = -INFINITY, hi = INFINITY;
  for (int a = 0; a < 3; a++) {
    double b0 = b[2 * a], b1 = b[2 * a + 1];
    if (v[a] == 0) {
      if (p[a] < b0 || p[a] > b1) {
        *margin = fmin(fabs(p[a] - b0), fabs(p[a] - b1));
        return false;
      }
      continue;
    }
    double t0 = (b0 - p[a]) / v[a], t1 = (b1 - p[a]) / v[a];
    lo = fmax(lo, fmin(t0, t1));
    hi = fmin(hi, fmax(t0, t1));
  }
  *margin = fabs(hi - lo);
  return lo <= hi;
}

TEST(Hit, NodeBoxesAreCulledExactlyWhenTheLineMissesThem) {
  // One huge floor triangle at z = 0 that every test line meets above its start, so a hit
  // comes back exactly when no box on the way down is culled. The box under test is set by
  // hand on the node kind of each case; the others get a box that holds everything.
  World* w = CreateWorld();
  Mesh* floor = AddMesh(w,
                        "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\n"
                        "property float y\nproperty float z\nelement face 1\n"
                        "property list uchar uint vertex_indices\nend_header\n"
                        "-10000 -10000 0\n30000 -10000 0\n-10000 30000 0\n3 0 1 2\n",
                        "floor");
  Inst* a = CreateInst(floor, INST_USE_TREE, nullptr, nullptr);
  Inst* b = CreateInst(floor, INST_USE_TREE, nullptr, nullptr);
  RebuildWorld(w, true);
  ASSERT_EQ(w->root->type, BSP::BSP_TYPE_LEAF);  // a pair with area stays one leaf
  BSP* leaf = w->root;
  BSP_Node node = {};
  node.type = BSP::BSP_TYPE_NODE;
  node.child[1] = leaf;
  const float all[6] = {-1e6f, 1e6f, -1e6f, 1e6f, -1e6f, 1e6f};
  struct Case {
    const char* what;
    BSP* root;
    float* box;  // the box under test
  } cases[] = {
      {"instance standing as the root", a, a->bbox},
      {"leaf", leaf, leaf->bbox},
      {"inner node", &node, node.bbox},
  };
  std::mt19937 rng(17);
  std::uniform_real_distribution<double> unit(-1, 1);
  const double signs[4][2] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (float* bb : {a->bbox, b->bbox, leaf->bbox, node.bbox}) memcpy(bb, all, sizeof(all));
    w->root = c.root;
    leaf->parent = c.root == &node ? &node : nullptr;  // the walks climb back by the parents
    int met = 0, missed = 0;
    for (int q = 0; q < 4000; q++) {
      int k = q % 4;  // the direction class
      double v[3] = {signs[k][0] * (unit(rng) + 1) / 2, signs[k][1] * (unit(rng) + 1) / 2,
                     -0.05 - (unit(rng) + 1) / 2};
      if (q % 17 == 0) v[0] = 0;  // a zero component falls in the class of its positive sign
      if (q % 19 == 0) v[1] = 0;
      double p[3] = {10 * unit(rng), 10 * unit(rng), -12 + 2 * unit(rng)};
      for (int i = 0; i < 3; i++) {
        double mid = i < 2 ? p[i] : -4;  // near the line, so that about half of them meet
        float e0 = (float)(mid + 6 * unit(rng)), e1 = (float)(mid + 6 * unit(rng));
        c.box[2 * i] = fminf(e0, e1);
        c.box[2 * i + 1] = fmaxf(e0, e1);
      }
      double margin;
      bool meets = LineMeetsBox(p, v, c.box, &margin);
      if (margin < 1e-6) continue;
      double ret[3];
      Inst* got = HitWorld(w, p, v, ret, nullptr, false);
      SCOPED_TRACE(q);
      ASSERT_EQ(got != nullptr, meets) << "class " << k;
      (meets ? met : missed)++;
    }
    EXPECT_GT(met, 200) << missed;
    EXPECT_GT(missed, 200) << met;
  }
  w->root = leaf;
  leaf->parent = nullptr;
  DeleteWorld(w);
}

// Every accepted face of every tree instance, the same acceptance test without any tree.
struct Brute {
  double z;
  bool any;
};

void CollectTree(BSP* b, std::vector<Inst*>* out) {
  if (!b) return;
  if (b->type == BSP::BSP_TYPE_INST) {
    out->push_back(static_cast<Inst*>(b));
  } else if (b->type == BSP::BSP_TYPE_NODE) {
    for (BSP* c : static_cast<BSP_Node*>(b)->child) CollectTree(c, out);
  } else {
    for (Inst* i = static_cast<BSP_Leaf*>(b)->head; i; i = i->next) out->push_back(i);
  }
}

// Highest accepted z over all faces; Inst::HitFace starting from a very low ret gives each
// face's candidate once the floor is below all of them.
Brute BruteForce(World* w, const double* p, const double* v, double floor_z, bool positive) {
  std::vector<Inst*> tree;
  CollectTree(w->root, &tree);
  Brute best = {floor_z, false};
  for (Inst* inst : tree) {
    for (Face* f = inst->mesh->head_face; f; f = f->next) {
      double c[3][3];
      for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
          c[i][j] = inst->tm[j] * f->v[i]->x + inst->tm[4 + j] * f->v[i]->y +
                    inst->tm[8 + j] * f->v[i]->z + inst->tm[12 + j] * f->v[i]->w;
      double e1[3], e2[3], t[3];
      for (int j = 0; j < 3; j++) {
        e1[j] = c[1][j] - c[0][j];
        e2[j] = c[2][j] - c[0][j];
        t[j] = p[j] - c[0][j];
      }
      double P[3] = {v[1] * e2[2] - v[2] * e2[1], v[2] * e2[0] - v[0] * e2[2],
                     v[0] * e2[1] - v[1] * e2[0]};
      double det = e1[0] * P[0] + e1[1] * P[1] + e1[2] * P[2];
      if (fabs(det) < 1e-7) continue;
      double u = (t[0] * P[0] + t[1] * P[1] + t[2] * P[2]) / det;
      double Q[3] = {t[1] * e1[2] - t[2] * e1[1], t[2] * e1[0] - t[0] * e1[2],
                     t[0] * e1[1] - t[1] * e1[0]};
      double ww = (v[0] * Q[0] + v[1] * Q[1] + v[2] * Q[2]) / det;
      double tt = (e2[0] * Q[0] + e2[1] * Q[1] + e2[2] * Q[2]) / det;
      // Margins keep rounding differences between the two formulations out of the result.
      if (u < 1e-9 || u > 1 - 1e-9 || ww < 1e-9 || u + ww > 1 - 1e-9) continue;
      if (positive && tt < 1e-6) continue;
      double z = p[2] + tt * v[2];
      if (z > best.z) best = {z, true};
    }
  }
  return best;
}

TEST(Hit, MatchesBruteForceInEveryDirectionClass) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> pos(-60, 60), unit(-1, 1);
  const double dirs[4][2] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
  int hits = 0;
  for (int round = 0; round < 20; round++) {
    Scene s;
    std::vector<Inst*> all;
    for (int k = 0; k < 150; k++) {
      double tm[16];
      // Rotated and scaled cubes, so that faces are not axis-aligned.
      double a = unit(rng) * 3, sc = 1 + 4 * (unit(rng) + 1);
      for (int i = 0; i < 16; i++) tm[i] = 0;
      tm[0] = cos(a) * sc, tm[1] = sin(a) * sc, tm[4] = -sin(a) * sc, tm[5] = cos(a) * sc;
      tm[10] = sc * (0.5 + unit(rng) * 0.3), tm[15] = 1;
      tm[8] = unit(rng) * 0.5;
      tm[12] = pos(rng), tm[13] = pos(rng), tm[14] = pos(rng) / 3;
      all.push_back(CreateInst(s.cube, rng() % 4 ? INST_USE_TREE : 0, tm, nullptr));
    }
    RebuildWorld(s.w, true);
    for (int q = 0; q < 200; q++) {
      int k = q % 4;
      double v[3] = {dirs[k][0] * (unit(rng) + 1) / 2, dirs[k][1] * (unit(rng) + 1) / 2,
                     -0.05 - (unit(rng) + 1)};
      if (q % 13 == 0) v[0] = v[1] = 0;
      double p[3] = {pos(rng), pos(rng), pos(rng) / 2};
      bool positive = q % 2;
      double ret[3] = {0, 0, -1e9}, nrm[3];
      double floor_z = positive ? ret[2] : p[2];
      Inst* got = HitWorld(s.w, p, v, ret, nrm, positive);
      Brute b = BruteForce(s.w, p, v, floor_z, positive);
      SCOPED_TRACE(q);
      if (b.any) {
        ASSERT_TRUE(got);
        EXPECT_NEAR(ret[2], b.z, 1e-6);
        hits++;
      }
      if (got) {
        EXPECT_GE(ret[2], b.z - 1e-6);
        // The result holds the hit: its own faces reach that height.
        double again[3] = {0, 0, positive ? floor_z : p[2]};
        double pp[3] = {p[0], p[1], p[2]};
        double ray[9] = {pp[1] * v[2] - pp[2] * v[1],
                         pp[2] * v[0] - pp[0] * v[2],
                         pp[0] * v[1] - pp[1] * v[0],
                         v[0],
                         v[1],
                         v[2],
                         p[0],
                         p[1],
                         p[2]};
        EXPECT_TRUE(got->HitFace(ray, again, nullptr, positive));
        EXPECT_EQ(again[2], ret[2]);
        EXPECT_NEAR(ret[0], p[0] + (ret[2] - p[2]) / v[2] * v[0], 1e-6);
      } else {
        EXPECT_FALSE(b.any);
        if (!positive) {
          EXPECT_EQ(ret[2], p[2]);
        }
      }
    }
  }
  EXPECT_GT(hits, 500);  // the scenes are dense enough to exercise the tree
}

}  // namespace
