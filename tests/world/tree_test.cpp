// The instance tree: shapes the cost rule gives, the comparators, rebuilds and the invariants
// over random instance sets.
#include <math.h>

#include <random>

#include "tests/world/world_fixture.h"

namespace {

// Places instances, rebuilds the world and examines the resulting tree, by hand for small sets and
// through CheckWorld, which returns the number of instances in the tree, for larger ones.
// RebuildWorld moves flagged instances out of the loose list: a single one becomes the root, a few
// may share a leaf, and separate groups go under nodes. DeleteBSP takes the opposite path and
// hands them back to the loose list. LeafList turns a leaf's chain into a vector for comparison
// and gives an empty one for null or for any other node type.
std::vector<Inst*> LeafList(BSP* b) {
  std::vector<Inst*> v;
  if (b && b->type == BSP::BSP_TYPE_LEAF)
    for (Inst* i = static_cast<BSP_Leaf*>(b)->head; i; i = i->next) v.push_back(i);
  return v;
}

TEST(Tree, NoFlaggedInstance) {
  Scene s;
  Inst* a = s.At(0, 0, 0, 0);
  // Flag value 1 is not the tree flag, so a nonzero flag word alone does not bring an instance
  // into the tree.
  Inst* b = s.At(5, 0, 0, 1);
  RebuildWorld(s.w, true);
  EXPECT_EQ(s.w->root, nullptr);
  EXPECT_EQ(LooseList(s.w), (std::vector<Inst*>{a, b}));
  RebuildWorld(nullptr, true);
}

TEST(Tree, OneFlaggedInstanceIsTheRoot) {
  Scene s;
  Inst* a = s.At(0, 0, 0, 0);
  Inst* t = s.At(3, 0, 0);
  Inst* c = s.At(6, 0, 0, 0);
  RebuildWorld(s.w, true);
  EXPECT_EQ(s.w->root, t);
  EXPECT_EQ(t->parent, nullptr);
  // The instance came from between a and c in the loose list. Links left over from there would
  // make the root look like part of a chain.
  EXPECT_EQ(t->next, nullptr);
  EXPECT_EQ(t->prev, nullptr);
  EXPECT_EQ(LooseList(s.w), (std::vector<Inst*>{a, c}));
  CheckWorld(s.w);
}

TEST(Tree, SmallShapes) {
  struct Case {
    const char* what;
    std::vector<double> xs;
    bool leaf;
  } cases[] = {
      {"pair with volume", {0, 40}, true},
      {"three unit cubes apart", {0, 10, 20}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scene s;
    for (double x : c.xs) s.At(x, 0, 0);
    RebuildWorld(s.w, true);
    ASSERT_TRUE(s.w->root);
    EXPECT_EQ(s.w->root->type, c.leaf ? BSP::BSP_TYPE_LEAF : BSP::BSP_TYPE_NODE);
    EXPECT_EQ(LeafList(s.w->root).size(), c.xs.size());
    EXPECT_EQ(s.w->root->bbox[0], 0.0f);
    // The cubes are one unit wide, so the box ends one past the last position: 41 for the pair and
    // 21 for the three.
    EXPECT_EQ(s.w->root->bbox[1], c.xs.back() + 1.0f);
    EXPECT_EQ(CheckWorld(s.w), (int)c.xs.size());
  }
}

TEST(Tree, FourCubesSplitIntoTwoLeaves) {
  Scene s;
  // The cubes are created with far and near ones alternating, so the right grouping cannot come
  // from creation order.
  Inst* far1 = s.At(101, 0, 0);
  Inst* near0 = s.At(0, 0, 0);
  Inst* far0 = s.At(100, 0, 0);
  Inst* near1 = s.At(1, 0, 0);
  RebuildWorld(s.w, true);
  BSP* r = s.w->root;
  ASSERT_TRUE(r && r->type == BSP::BSP_TYPE_NODE);
  const float box[6] = {0, 102, 0, 1, 0, 1};
  for (int i = 0; i < 6; i++) EXPECT_EQ(r->bbox[i], box[i]);
  BSP_Node* n = static_cast<BSP_Node*>(r);
  // The first child holds the group with the lower x.
  std::vector<Inst*> first = LeafList(n->child[0]), second = LeafList(n->child[1]);
  ASSERT_EQ(first.size(), 2u);
  ASSERT_EQ(second.size(), 2u);
  // The order inside a leaf is not fixed by the test; only the grouping is.
  EXPECT_TRUE((first[0] == near0 && first[1] == near1) || (first[0] == near1 && first[1] == near0));
  EXPECT_TRUE((second[0] == far0 && second[1] == far1) || (second[0] == far1 && second[1] == far0));
  EXPECT_EQ(CheckWorld(s.w), 4);
}

TEST(Tree, ZeroBoxesSplitOffTheLastItem) {
  World* w = CreateWorld();
  Mesh* e = EmptyMesh(w, "empty");
  ASSERT_TRUE(e);
  // All five boxes are the same zero box, so no split position separates anything and the rebuild
  // needs a way to finish regardless.
  for (int k = 0; k < 5; k++) CreateInst(e, INST_USE_TREE, nullptr, nullptr);
  RebuildWorld(w, true);
  BSP* b = w->root;
  int depth = 0;
  while (b && b->type == BSP::BSP_TYPE_NODE) {
    BSP_Node* n = static_cast<BSP_Node*>(b);
    ASSERT_TRUE(n->child[1]);
    // Each level puts one instance in child 1 and the rest in child 0, so the items go 5, 4, 3, 2,
    // 1 through four nodes. Even the last pair is split instead of sharing a leaf, unlike a pair
    // with volume.
    EXPECT_EQ(n->child[1]->type, BSP::BSP_TYPE_INST);
    b = n->child[0];
    depth++;
  }
  EXPECT_EQ(depth, 4);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->type, BSP::BSP_TYPE_INST);
  EXPECT_EQ(CheckWorld(w), 5);
  DeleteWorld(w);
}

// Instances whose boxes make every split cost the same give a chain as deep as their number.
// Building, querying, hitting, saving, deleting and rebuilding it must not need a stack that grows
// with it: the whole run happens on a 256 KB stack.
struct ChainCase {
  const char* what;
  int mesh;      // 0 without vertices, 1 the unit cube, 2 a single point
  double step;   // x offset from one instance to the next
  double nan_x;  // added to x of the transform
  bool cube;     // one ordinary cube among them
};

struct ChainRun {
  World* w;
  std::vector<Inst*> all;
  int loose_reports;  // what the planes report while every instance is loose
  Inst* cube;         // the one ordinary instance, or null (the tree is then a bare chain)
};

void CountReport(Mesh*, double*, void* c) {
  ++*static_cast<int*>(c);
}

// Saving writes the tree's instances depth first; reading the section back finds all n.
void ExpectSaveLoadsBack(World* w, int n) {
  FILE* f = tmpfile();
  ASSERT_TRUE(f);
  SaveWorld(w, f);
  rewind(f);
  World* back = LoadWorld(f);
  fclose(f);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->inst_count, n);
  DeleteWorld(back);
}

void RunChain(void* arg) {
  ChainRun* r = static_cast<ChainRun*>(arg);
  World* w = r->w;
  const int n = (int)r->all.size();
  const double planes[5][4] = {
      {1, 0, 0, 2}, {-1, 0, 0, n + 2.0}, {0, 1, 0, 2}, {0, -1, 0, 2}, {0, 0, 1, 2}};
  r->loose_reports = 0;
  QueryWorld(w, 5, planes, CountReport, &r->loose_reports);
  RebuildWorld(w, true);
  if (!r->cube) {  // every inner node splits off its last item: n - 1 nodes down to one instance
    int depth = 0;
    BSP* b = w->root;
    for (; b && b->type == BSP::BSP_TYPE_NODE; depth++) {
      BSP_Node* node = static_cast<BSP_Node*>(b);
      ASSERT_TRUE(node->child[1] && node->child[1]->type == BSP::BSP_TYPE_INST) << depth;
      b = node->child[0];
    }
    EXPECT_EQ(depth, n - 1);
  }
  struct Depth {
    int calls = 0, deepest = 0;
  } d;
  QueryWorldBSP(
      w, 0, nullptr,
      [](int depth, const float*, void* c) {
        Depth* d = static_cast<Depth*>(c);
        d->calls++;
        if (depth > d->deepest) d->deepest = depth;
      },
      &d);
  if (!r->cube) {
    EXPECT_EQ(d.calls, 2 * n - 1);
    EXPECT_EQ(d.deepest, n);
  }
  int all = 0, inside = 0;
  QueryWorld(w, 0, nullptr, CountReport, &all);
  EXPECT_EQ(all, n);
  EXPECT_EQ(bsp_insts, n);
  QueryWorld(w, 5, planes, CountReport, &inside);
  EXPECT_EQ(inside, r->loose_reports);
  // A vertical ray through the origin, where the boxes without area lie, so that the walk is
  // not cut short at the root.
  double p[3] = {0, 0, 10}, v[3] = {0, 0, -1}, ret[3] = {0, 0, -100};
  Inst* got = HitWorld(w, p, v, ret, nullptr, true);
  double below[3] = {0, 0, -10}, top[3];
  Inst* from_below = HitWorld(w, below, v, top, nullptr, false);
  EXPECT_EQ(got, r->cube);
  EXPECT_EQ(from_below, r->cube);
  if (r->cube) {
    EXPECT_EQ(ret[2], 4.0);
    EXPECT_EQ(top[2], 4.0);
  }
  ExpectSaveLoadsBack(w, n);
  DeleteInst(r->all[n / 2]);
  int after = 0;
  QueryWorld(w, 0, nullptr, CountReport, &after);
  EXPECT_EQ(after, n - 1);
  RebuildWorld(w, true);
  after = 0;
  QueryWorld(w, 0, nullptr, CountReport, &after);
  EXPECT_EQ(after, n - 1);
  DeleteWorld(w);
}

TEST(Tree, ChainsOfEqualSplitCostsNeedNoDeepStack) {
  const ChainCase cases[] = {
      {"mesh without vertices", 0, 0, 0, false},
      {"x of the transform not a number", 1, 0, NAN, false},
      {"single points on a line", 2, 1, 0, false},
      {"boxes without area and one cube", 0, 0, 0, true},
  };
  const int n = 20000;
  for (const ChainCase& c : cases) {
    SCOPED_TRACE(c.what);
    ChainRun r;
    r.w = CreateWorld();
    r.cube = nullptr;
    Mesh* meshes[3] = {EmptyMesh(r.w, "empty"), AddMesh(r.w, CubePly(), "cube"),
                       AddMesh(r.w,
                               "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\n"
                               "property float y\nproperty float z\nelement face 1\n"
                               "property list uchar uint vertex_indices\nend_header\n0 0 0\n",
                               "point")};
    ASSERT_TRUE(meshes[0] && meshes[1] && meshes[2]);
    ASSERT_EQ(meshes[2]->vert_count, 1);
    for (int k = 0; k < n; k++) {
      double tm[16];
      Translate(tm, k * c.step + c.nan_x, 0, 0);
      r.all.push_back(CreateInst(meshes[c.mesh], INST_USE_TREE, tm, nullptr));
    }
    if (c.cube) {
      double tm[16];
      Translate(tm, -0.3, -0.6, 3);  // the ray meets its top off the diagonal
      r.cube = CreateInst(meshes[1], INST_USE_TREE, tm, nullptr);
      r.all.push_back(r.cube);
    }
    RunOnSmallStack(256 * 1024, RunChain, &r);
  }
}

// Boxes, or only unions of them, too wide for the cost to be a float: every split the rule weighs
// costs infinity, so it splits off one item per level for as long as a range holds such a box
// (or its unions overflow). The tree is as deep as that, built on a small stack, with the items
// split off in descending order of x; every query, hit and save still sees every instance.
struct OverflowCase {
  const char* what;
  double scale;  // of every instance's transform on every axis
  double step;   // x offset from one instance to the next
  int odd;       // index of the one instance transformed below instead, or -1
  double odd_scale[3];
  double odd_x;
  int min_chain;  // levels at the top that split off a single instance, at least
};

struct OverflowRun {
  World* w;
  const OverflowCase* c;
  int n;
};

void RunOverflow(void* arg) {
  OverflowRun* r = static_cast<OverflowRun*>(arg);
  World* w = r->w;
  RebuildWorld(w, true);
  int chain = 0;
  float last_key = INFINITY;
  BSP* b = w->root;
  for (; b && b->type == BSP::BSP_TYPE_NODE; chain++) {
    BSP* right = static_cast<BSP_Node*>(b)->child[1];
    if (!right || right->type != BSP::BSP_TYPE_INST) break;
    float key = right->bbox[0] + right->bbox[1];
    EXPECT_LE(key, last_key) << chain;
    EXPECT_EQ(right->parent, b);
    last_key = key;
    b = static_cast<BSP_Node*>(b)->child[0];
  }
  EXPECT_GE(chain, r->c->min_chain);
  int all = 0;
  QueryWorld(w, 0, nullptr, CountReport, &all);
  EXPECT_EQ(all, r->n);
  int nodes = 0;
  QueryWorldBSP(
      w, 0, nullptr, [](int, const float*, void* c) { ++*static_cast<int*>(c); }, &nodes);
  EXPECT_GE(nodes, r->n + chain);
  double p[3] = {1, 0.5, 1e30}, v[3] = {0, 0, -1}, ret[3] = {0, 0, -1e30};
  HitWorld(w, p, v, ret, nullptr, true);
  ExpectSaveLoadsBack(w, r->n);
  RebuildWorld(w, true);
  all = 0;
  QueryWorld(w, 0, nullptr, CountReport, &all);
  EXPECT_EQ(all, r->n);
  DeleteWorld(w);
}

TEST(Tree, OverflowingCostsBuildChainsOnASmallStack) {
  const int n = 20000;
  const OverflowCase cases[] = {
      {"every box 1e20 wide", 1e20, 2, -1, {1, 1, 1}, 0, n - 1},
      {"cubes and one 1e20 box at the low x end", 1, 2, 0, {1e20, 1e20, 1e20}, -1e20, n - 63},
      {"cubes and one 1e20 box in the middle",
       1,
       2,
       n / 2,
       {1e20, 1e20, 1e20},
       n - 5e19,
       n / 2 - 1},
      {"cubes and one infinitely high box", 1, 2, n / 2, {1, 1, INFINITY}, n, n / 2 - 1},
      {"1e18 boxes 1e19 apart", 1e18, 1e19, -1, {1, 1, 1}, 0, n - 100},
      {"unit cubes 1e33 apart", 1, 1e33, -1, {1, 1, 1}, 0, n - 1000},
  };
  for (const OverflowCase& c : cases) {
    SCOPED_TRACE(c.what);
    OverflowRun r = {CreateWorld(), &c, n};
    Mesh* cube = AddMesh(r.w, CubePly(), "cube");
    ASSERT_TRUE(cube);
    for (int k = 0; k < n; k++) {
      double tm[16];
      Translate(tm, k * c.step, 0, 0);
      tm[0] = tm[5] = tm[10] = c.scale;
      if (k == c.odd) {
        for (int a = 0; a < 3; a++) tm[5 * a] = c.odd_scale[a];
        tm[12] = c.odd_x;
      }
      CreateInst(cube, INST_USE_TREE, tm, nullptr);
    }
    RunOnSmallStack(256 * 1024, RunOverflow, &r);
  }
}

TEST(Tree, RefitFollowsMeshContent) {
  World* w = CreateWorld();
  Mesh* m = EmptyMesh(w, "later");
  double tm[16];
  Translate(tm, 10, 0, 0);
  // Both boxes are computed now, while the mesh is still empty, and reading the mesh later does
  // not update them.
  Inst* a = CreateInst(m, INST_USE_TREE, tm, nullptr);
  Inst* b = CreateInst(m, 0, tm, nullptr);
  std::string path = WriteTemp(CubePly());
  ASSERT_TRUE(UpdateMesh(m, path.c_str()));
  remove(path.c_str());
  // Without the refit argument a rebuild uses the stored boxes as they are, so a keeps its zeros
  // although its mesh is filled by now.
  RebuildWorld(w, false);
  for (int i = 0; i < 6; i++) EXPECT_EQ(a->bbox[i], 0.0f);
  RebuildWorld(w, true);
  const float box[6] = {10, 11, 0, 1, 0, 1};
  for (int i = 0; i < 6; i++) {
    EXPECT_EQ(a->bbox[i], box[i]);
    EXPECT_EQ(b->bbox[i], box[i]);  // loose instances are refitted too
  }
  DeleteWorld(w);
}

TEST(Tree, RebuildAgainLosesNothing) {
  Scene s;
  std::vector<Inst*> all;
  for (int k = 0; k < 12; k++)
    all.push_back(s.At(k * 7 % 23, k % 3 * 9, 0, k % 4 ? INST_USE_TREE : 0));
  RebuildWorld(s.w, true);
  int tree = CheckWorld(s.w);
  // The flag is left out when k is 0, 4 or 8, which makes three loose instances and nine in the
  // tree.
  EXPECT_EQ(tree, 9);
  // The second rebuild starts with a tree in place, so it has to gather those nine again before it
  // builds.
  RebuildWorld(s.w, true);
  EXPECT_EQ(CheckWorld(s.w), 9);
  EXPECT_EQ(s.w->inst_count, 12);
  // Unflagged ones keep their order in the loose list.
  std::vector<Inst*> loose = LooseList(s.w);
  EXPECT_EQ(loose, (std::vector<Inst*>{all[0], all[4], all[8]}));
}

TEST(Tree, DeleteBSPReturnsTreeBehindLoose) {
  Scene s;
  Inst* l = s.At(50, 50, 0, 0);
  std::vector<Inst*> t;
  for (double x : {0, 1, 100, 101}) t.push_back(s.At(x, 0, 0));
  RebuildWorld(s.w, true);
  // Collect the tree's depth-first order first.
  std::vector<double> order;
  QueryWorld(
      s.w, 0, nullptr,
      [](Mesh*, double* tm, void* c) { ((std::vector<double>*)c)->push_back(tm[12]); }, &order);
  s.w->DeleteBSP(s.w->root);
  // The nodes are gone after DeleteBSP, so the root must be cleared before CheckWorld can follow
  // it.
  s.w->root = nullptr;
  std::vector<Inst*> loose = LooseList(s.w);
  ASSERT_EQ(loose.size(), 5u);
  EXPECT_EQ(loose[0], l);
  for (int k = 0; k < 4; k++) {
    // The instances return in the order in which the query reported them, behind the one that was
    // already loose.
    EXPECT_EQ(loose[k + 1]->tm[12], order[k]);
    EXPECT_EQ(loose[k + 1]->parent, nullptr);
  }
  CheckWorld(s.w);
}

TEST(Tree, CentroidComparators) {
  Scene s;
  Inst* a = s.At(0, 5, -3, 0);
  Inst* b = s.At(2, 5, NAN, 0);
  BSP_Item ia = {a, 0}, ib = {b, 0};
  // The sums of min and max x are 0 + 1 = 1 for a and 2 + 3 = 5 for b. The difference is -4, of
  // which only the sign is returned.
  EXPECT_EQ(CentroidSorter::sortX(&ia, &ib), -1);
  EXPECT_EQ(CentroidSorter::sortX(&ib, &ia), 1);
  EXPECT_EQ(CentroidSorter::sortY(&ia, &ib), 0);
  // A NaN is neither below nor above zero, so both argument orders report a tie.
  EXPECT_EQ(CentroidSorter::sortZ(&ia, &ib), 0);  // NaN difference
  EXPECT_EQ(CentroidSorter::sortZ(&ib, &ia), 0);
  // qsort with them orders by twice the centre.
  std::vector<BSP_Item> items;
  for (double x : {5.0, -2.0, 9.0, 0.5}) items.push_back({s.At(x, 0, 0, 0), 0});
  qsort(items.data(), items.size(), sizeof(BSP_Item), CentroidSorter::sortX);
  for (size_t k = 1; k < items.size(); k++)
    EXPECT_LE(items[k - 1].inst->bbox[0], items[k].inst->bbox[0]);
}

TEST(Tree, RandomSetsKeepInvariants) {
  std::mt19937 rng(1234);
  std::uniform_real_distribution<double> pos(-500, 500);
  for (int round = 0; round < 30; round++) {
    SCOPED_TRACE(round);
    Scene s;
    Mesh* e = EmptyMesh(s.w, "empty");
    std::vector<Inst*> all;
    int n = 1 + (int)(rng() % 200);
    for (int k = 0; k < n; k++) {
      int flags = rng() % 3 ? INST_USE_TREE : 0;
      if (rng() % 10 == 0) {
        all.push_back(CreateInst(e, flags, nullptr, nullptr));
      } else if (rng() % 20 == 0) {
        double tm[16];
        // A NaN position must not make the rebuild lose an instance or fail to finish, so a few
        // are mixed in.
        Translate(tm, NAN, pos(rng), 0);
        all.push_back(CreateInst(s.cube, flags, tm, nullptr));
      } else {
        double x = pos(rng), y = pos(rng), z = pos(rng) / 10;
        // Many instances at the same x and y leave only z to separate them.
        if (rng() % 4 == 0) x = y = 7;  // duplicates
        all.push_back(s.At(x, y, z, flags));
      }
    }
    // Even rounds refit the boxes and odd rounds build from the stored ones, so both ways are
    // covered.
    RebuildWorld(s.w, round % 2 == 0);
    CheckWorld(s.w);
    // Only a quarter is deleted, so all keeps at least one entry and the modulo never divides by
    // zero.
    for (int k = 0; k < n / 4; k++) {
      size_t at = rng() % all.size();
      DeleteInst(all[at]);
      all.erase(all.begin() + at);
    }
    // The first check looks at a tree with gaps left by the deletions, the second at one rebuilt
    // from it.
    CheckWorld(s.w);
    RebuildWorld(s.w, true);
    CheckWorld(s.w);
  }
}

TEST(TreeDeathTest, SplitNeedsItems) {
#ifdef NDEBUG
  GTEST_SKIP() << "assertions are compiled out";
#else
  BSP_Item item = {nullptr, 0};
  // The assertion on the count fires before the item is used, so its null instance does no harm
  // here.
  EXPECT_DEATH(World::SplitBSP(&item, 0), "num>0");
#endif
}

}  // namespace
