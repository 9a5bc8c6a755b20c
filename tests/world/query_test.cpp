// Plane queries over the tree and the loose list, their counters, and the node walk; random
// worlds are checked against a brute force over every instance box.
#include <math.h>

#include <algorithm>
#include <map>
#include <random>

#include "tests/world/world_fixture.h"

namespace {

// Reported transforms' x translations, in call order.
std::vector<double> Reported(World* w, int n, const double planes[][4]) {
  // The x translation is element 12 of the matrix and serves as the instance's identity in these
  // tests, so a scene should give its instances different x values.
  std::vector<double> got;
  QueryWorld(
      w, n, planes,
      [](Mesh*, double* tm, void* c) { ((std::vector<double>*)c)->push_back(tm[12]); }, &got);
  return got;
}

bool Outside(const float* b, const double* p) {
  // The bits of k choose min or max on each axis. For example k = 5 takes max x (b[1]), min y
  // (b[2]) and max z (b[5]).
  for (int k = 0; k < 8; k++) {
    double x = b[k & 1], y = b[2 + ((k >> 1) & 1)], z = b[4 + (k >> 2)];
    // The inner side is strictly positive, so a corner lying exactly on the plane does not save
    // the box.
    if (p[0] * x + p[1] * y + p[2] * z + p[3] > 0) return false;
  }
  return true;
}

TEST(Query, NoPlanesReportsEverything) {
  Scene s;
  for (double x : {0, 1, 100, 101, 300}) s.At(x, 0, 0);
  s.At(-50, 0, 0, 0);
  RebuildWorld(s.w, true);
  std::vector<double> got = Reported(s.w, 0, nullptr);
  EXPECT_EQ(got.size(), 6u);
  EXPECT_EQ(got.back(), -50);  // loose ones after the tree
  // Without planes there is nothing to compare, so no box is tested even though all six instances
  // are reported.
  EXPECT_EQ(bsp_tests, 0);
  EXPECT_EQ(bsp_insts, 6);
  int nodes = 0;
  QueryWorldBSP(
      s.w, 0, nullptr, [](int, const float*, void* c) { ++*(int*)c; }, &nodes);
  // The walk calls back for the five tree instances too, while bsp_nodes counts only nodes and
  // leaves. The loose instance appears in neither.
  EXPECT_EQ(bsp_nodes, nodes - 5);  // every node but the instances
  // A negative plane count acts like zero, and the null plane array is not read.
  EXPECT_EQ(Reported(s.w, -3, nullptr).size(), 6u);
}

TEST(Query, LeafInstancesAreTestedByTheirOwnBoxes) {
  Scene s;
  for (double x : {0, 10, 20}) s.At(x, 0, 0);
  RebuildWorld(s.w, true);
  ASSERT_EQ(s.w->root->type, BSP::BSP_TYPE_LEAF);
  const double planes[1][4] = {{-1, 0, 0, 15}};  // x < 15
  // The nearest corner of the cube at 10 gives -10 + 15 = 5, so it stays. The cube at 20 gives at
  // best -20 + 15 = -5 and is culled.
  EXPECT_EQ(Reported(s.w, 1, planes), (std::vector<double>{0, 10}));
  // One test for the leaf's box, which the plane cuts, and one for each of its three instances.
  EXPECT_EQ(bsp_tests, 4);
  EXPECT_EQ(bsp_nodes, 1);
  EXPECT_EQ(bsp_insts, 2);
}

TEST(Query, PlaneHoldingTheTreeIsDroppedButLooseAreTested) {
  Scene s;
  for (double x : {0, 1, 100, 101}) s.At(x, 0, 0);
  s.At(-50, 0, 0, 0);
  s.At(50, 0, 0, 0);
  RebuildWorld(s.w, true);
  const double planes[2][4] = {{1, 0, 0, 10}, {0, 0, 1, 1}};  // x > -10, z > -1
  // The tree spans x from 0 to 102 and lies wholly inside both planes, so nothing below the root
  // needs testing. The loose cube at -50 reaches x = -49, and -49 + 10 is negative, so it is
  // culled.
  std::vector<double> got = Reported(s.w, 2, planes);
  EXPECT_EQ(got.size(), 5u);
  EXPECT_EQ(std::count(got.begin(), got.end(), -50.0), 0);
  // The counter goes up once per box, not once per plane.
  EXPECT_EQ(bsp_tests, 1 + 2);  // the root, then each loose instance
  EXPECT_EQ(bsp_insts, 5);
  EXPECT_EQ(bsp_nodes, 3);
}

TEST(Query, FlatBoxInItsPlaneIsNotReported) {
  World* w = CreateWorld();
  Mesh* e = EmptyMesh(w, "e");
  CreateInst(e, 0, nullptr, nullptr);
  const double up[1][4] = {{0, 0, 1, 0}};
  // The box lies in z = 0, where the plane's value is exactly 0. That is not positive, so the box
  // counts as outside.
  EXPECT_TRUE(Reported(w, 1, up).empty());
  EXPECT_EQ(bsp_tests, 1);
  DeleteWorld(w);
}

TEST(Query, NullAndEmptyWorlds) {
  bsp_tests = 77;
  QueryWorld(nullptr, 0, nullptr, nullptr, nullptr);
  // A null world returns before the counters are reset, while an existing empty world sets them to
  // 0, as checked below.
  EXPECT_EQ(bsp_tests, 77);
  World* w = CreateWorld();
  EXPECT_TRUE(Reported(w, 0, nullptr).empty());
  EXPECT_EQ(bsp_tests, 0);
  EXPECT_EQ(bsp_insts, 0);
  QueryWorldBSP(
      w, 0, nullptr, [](int, const float*, void*) { FAIL(); }, nullptr);
  QueryWorldBSP(
      nullptr, 0, nullptr, [](int, const float*, void*) { FAIL(); }, nullptr);
  DeleteWorld(w);
}

TEST(Query, NodeWalkDepthsAndEmptyLeaf) {
  Scene s;
  Inst* only = s.At(0, 0, 0);
  RebuildWorld(s.w, true);
  std::vector<int> depths;
  auto walk = [&]() {
    depths.clear();
    QueryWorldBSP(
        s.w, 0, nullptr, [](int d, const float*, void* c) { ((std::vector<int>*)c)->push_back(d); },
        &depths);
  };
  walk();
  EXPECT_EQ(depths, std::vector<int>{1});
  DeleteInst(only);
  std::vector<Inst*> in;
  for (double x : {0, 1, 100, 101}) in.push_back(s.At(x, 0, 0));
  RebuildWorld(s.w, true);
  walk();
  // The walk goes parent first: the root at depth 1, then each leaf at 2 followed by its two
  // instances at 3.
  EXPECT_EQ(depths, (std::vector<int>{1, 2, 3, 3, 2, 3, 3}));
  DeleteInst(in[2]);
  DeleteInst(in[3]);  // the second leaf is now empty
  walk();
  // The emptied leaf is still reported at depth 2, now with no instances after it.
  EXPECT_EQ(depths, (std::vector<int>{1, 2, 3, 3, 2}));
  EXPECT_EQ(Reported(s.w, 0, nullptr).size(), 2u);
  EXPECT_EQ(bsp_nodes, 3);
}

TEST(Query, MoreThanSixPlanesUsesTheFirstSix) {
  Scene s;
  s.At(0, 0, 0);
  s.At(5, 0, 0, 0);
  RebuildWorld(s.w, true);
  double planes[7][4] = {};
  for (int i = 0; i < 6; i++) planes[i][3] = 1;  // always inside
  // This plane keeps only x below -1000, so using it would cull both instances. Two results show
  // that it was ignored.
  planes[6][0] = -1;                             // would cull x > 0
  planes[6][3] = -1000;
  EXPECT_EQ(Reported(s.w, 7, planes).size(), 2u);
}

TEST(Query, MatchesBruteForceOverInstanceBoxes) {
  // The fixed seed repeats the same random sequence in each run, so a failing round can be
  // reproduced.
  std::mt19937 rng(99);
  std::uniform_real_distribution<double> pos(-200, 200), dir(-1, 1);
  for (int round = 0; round < 40; round++) {
    SCOPED_TRACE(round);
    Scene s;
    std::vector<Inst*> all;
    int n = 1 + (int)(rng() % 300);
    for (int k = 0; k < n; k++)
      all.push_back(
          s.At(pos(rng) + k * 1e-3, pos(rng), pos(rng) / 4, rng() % 5 ? INST_USE_TREE : 0));
    RebuildWorld(s.w, true);
    // Deleting does not shrink the boxes above, so the queries also meet boxes larger than their
    // content. At most a fifth is removed, so all never becomes empty and the modulo stays valid.
    for (int k = 0; k < n / 5; k++) {  // loosen the tree a little
      size_t at = rng() % all.size();
      DeleteInst(all[at]);
      all.erase(all.begin() + at);
    }
    for (int q = 0; q < 10; q++) {
      int np = 1 + (int)(rng() % 6);
      double planes[6][4];
      for (int i = 0; i < np; i++) {
        for (int j = 0; j < 3; j++) planes[i][j] = dir(rng);
        planes[i][3] = pos(rng) / 2;
      }
      std::map<double, int> got;
      for (double x : Reported(s.w, np, planes)) got[x]++;
      std::vector<double> again = Reported(s.w, np, planes);
      EXPECT_EQ(again.size(), (size_t)bsp_insts);
      for (Inst* i : all) {
        bool in = true;
        // One plane with the whole box outside is enough to cull. Planes are judged one at a time,
        // so a box near a corner of the region may be reported without touching it.
        for (int p = 0; p < np; p++) in = in && !Outside(i->bbox, planes[p]);
        // The count must be exactly 1 or 0, which also catches an instance reported twice.
        EXPECT_EQ(got.count(i->tm[12]) ? got[i->tm[12]] : 0, in ? 1 : 0);
      }
      // The same query twice gives the same calls in the same order.
      std::vector<double> first = Reported(s.w, np, planes);
      EXPECT_EQ(first, Reported(s.w, np, planes));
    }
  }
}

}  // namespace

namespace {

TEST(QueryDeathTest, NodeOfUnknownTypeFailsItsAssertion) {
#ifdef NDEBUG
  GTEST_SKIP() << "assertions are compiled out";
#else
  World* w = CreateWorld();
  BSP_Node bogus = {};
  bogus.type = 1;  // no node has this type
  w->root = &bogus;
  // The distance of 1e9 puts the node's zero box well inside, so the query gets past the box test
  // and reaches the check of the type.
  const double planes[1][4] = {{0, 0, 1, 1e9}};
  EXPECT_DEATH(QueryWorld(
                   w, 0, nullptr, [](Mesh*, double*, void*) {}, nullptr),
               "0");
  EXPECT_DEATH(QueryWorld(
                   w, 1, planes, [](Mesh*, double*, void*) {}, nullptr),
               "0");
  EXPECT_DEATH(QueryWorldBSP(
                   w, 0, nullptr, [](int, const float*, void*) {}, nullptr),
               "bsp->type == BSP::BSP_TYPE_INST");
  EXPECT_DEATH(w->DeleteBSP(&bogus), "void World::DeleteBSP\\(BSP\\*\\)");
  // The root points at a stack object, so it must be cleared before DeleteWorld takes the tree
  // down.
  w->root = nullptr;
  DeleteWorld(w);
#endif
}

}  // namespace
