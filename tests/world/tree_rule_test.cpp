// The instance tree against a plain recursive build of its cost rule: random mixes of
// degenerate and ordinary instances, ranges of raw boxes, and the slow mixes built on a small
// stack.
#include <math.h>

#include <random>

#include "tests/world/tree_mix.h"
#include "tests/world/tree_reference.h"
#include "tests/world/world_fixture.h"

namespace {

struct MixWorld {
  World* w = CreateWorld();
  std::vector<Inst*> all;
  ~MixWorld() { DeleteWorld(w); }
};

// Makes the mix's instances in a fresh world, named by their index; flags from flagged (all
// flagged when empty).
void Fill(MixWorld* m, const std::vector<MixInst>& mix, const std::vector<int>& flags) {
  Mesh* meshes[MIX_MESHES];
  for (int k = 0; k < MIX_MESHES; k++)
    meshes[k] = k == MIX_EMPTY ? EmptyMesh(m->w, "empty")
                               : AddMesh(m->w, MixMeshPly(k), ("mesh" + std::to_string(k)).c_str());
  for (size_t k = 0; k < mix.size(); k++) {
    int f = flags.empty() ? INST_USE_TREE : flags[k];
    m->all.push_back(CreateInst(meshes[mix[k].mesh], f, mix[k].tm, std::to_string(k).c_str()));
  }
}

// Sizes that reach every path: below the radix sort's range, around it, and deep trees.
int MixSize(std::mt19937& rng) {
  switch (rng() % 4) {
    case 0:
      return 2 + (int)(rng() % 70);
    case 1:
      return 60 + (int)(rng() % 200);
    case 2:
      return 200 + (int)(rng() % 300);
    default:
      return 500 + (int)(rng() % 500);
  }
}

TEST(TreeRule, RandomMixesBuildTheRulesTree) {
  std::mt19937 rng(16);
  const int rounds = 150;
  for (int round = 0; round < rounds; round++) {
    uint32_t seed = rng();
    int n = MixSize(rng);
    std::string what;
    std::vector<MixInst> mix = MakeMix(seed, n, &what);
    SCOPED_TRACE(what + ", " + std::to_string(n) + " instances");
    std::vector<int> flags;
    if (round % 5 == 0)
      for (int k = 0; k < n; k++) flags.push_back(rng() % 4 ? INST_USE_TREE : 0);
    MixWorld built, reference;
    Fill(&built, mix, flags);
    Fill(&reference, mix, flags);
    // Twice: the second build starts from the order in which the first tree gave its
    // instances back.
    for (int pass = 0; pass < 2; pass++) {
      RebuildWorld(built.w, (round + pass) % 2 == 0);
      ReferenceRebuild(reference.w);
      CheckWorld(built.w);
      std::string diff = CompareWorlds(built.w, reference.w, seed);
      ASSERT_EQ(diff, "") << "pass " << pass;
    }
  }
}

// Boxes that no transform gives as well: one end not a number, the low end above the high one,
// besides zero-area ones on one line, NaN and overflowing ones, set straight into the instances.
void RawBox(std::mt19937& rng, int style, float* b) {
  std::uniform_real_distribution<float> u(-100, 100);
  const float odd[] = {NAN, -NAN, INFINITY, -INFINITY, 0.0f, -0.0f, 1e30f, -1e30f, 3e38f};
  for (int a = 0; a < 3; a++) {
    float lo = u(rng), hi = lo + fabsf(u(rng));
    switch (style) {
      case 0:  // zero area: points and segments on the x axis
        if (a != 0) lo = hi = 0;
        break;
      case 1:  // an axis not a number
        if (rng() % 3 == 0) lo = hi = rng() % 2 ? NAN : -NAN;
        break;
      case 2:  // too wide for the cost, or spread so far that their unions are
        lo *= 1e36f;
        hi = rng() % 2 ? lo : hi * 1e36f;
        break;
      case 3:  // anything
        if (rng() % 2) lo = odd[rng() % 9];
        if (rng() % 2) hi = odd[rng() % 9];
        break;
      default:
        break;
    }
    b[2 * a] = lo;
    b[2 * a + 1] = hi;
  }
}

TEST(TreeRule, RangesOfRawBoxesBuildTheRulesTree) {
  std::mt19937 rng(18);
  for (int round = 0; round < 150; round++) {
    int n = 64 + (int)(rng() % 437);
    // Most boxes of one kind (ordinary or odd), the others of any kind.
    int main_style = (int)(rng() % 5) - 1, others = (int)(rng() % 4);
    std::vector<int> style(n);
    for (int& s : style) s = (int)(rng() % 4) < others ? (int)(rng() % 5) - 1 : main_style;
    std::vector<float> boxes(6 * n);
    for (int k = 0; k < n; k++) RawBox(rng, style[k], &boxes[6 * k]);
    SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(n) + " boxes");
    MixWorld built, reference;
    std::vector<MixInst> mix(n);
    for (MixInst& m : mix) {
      m.mesh = MIX_EMPTY;
      Translate(m.tm, 0, 0, 0);
    }
    Fill(&built, mix, {});
    Fill(&reference, mix, {});
    for (int k = 0; k < n; k++) {
      memcpy(built.all[k]->bbox, &boxes[6 * k], 24);
      memcpy(reference.all[k]->bbox, &boxes[6 * k], 24);
    }
    RebuildWorld(built.w, false);
    ReferenceRebuild(reference.w);
    ASSERT_EQ(TreeShape(built.w->root), TreeShape(reference.w->root));
  }
}

// The slowest mixes the generator found, and cubes whose transforms are all NaN but one, built on
// a 256 KB stack and walked there: the tree of each holds every instance once.
struct SlowRun {
  World* w;
  int n;
  int reported, nodes;
};

void BuildAndWalk(void* arg) {
  SlowRun* r = static_cast<SlowRun*>(arg);
  RebuildWorld(r->w, true);
  r->reported = 0;
  QueryWorld(
      r->w, 0, nullptr, [](Mesh*, double*, void* c) { ++*static_cast<int*>(c); }, &r->reported);
  r->nodes = 0;
  QueryWorldBSP(
      r->w, 0, nullptr, [](int, const float*, void* c) { ++*static_cast<int*>(c); }, &r->nodes);
  double p[3] = {0.5, 0.5, 100}, v[3] = {0, 0, -1}, ret[3] = {0, 0, -1e30};
  HitWorld(r->w, p, v, ret, nullptr, true);
}

TEST(TreeRule, SlowMixesBuildOnASmallStack) {
  const struct {
    uint32_t seed;  // 0: all transforms NaN but the last one's
    int n;
  } cases[] = {{0, 100000}, {383, 30000}, {596, 30000}, {464, 30000}, {315, 30000}};
  for (const auto& c : cases) {
    std::vector<MixInst> mix;
    std::string what = "all NaN but one";
    if (c.seed == 0) {
      MixInst cube = {MIX_CUBE, {}, "identity"};
      Translate(cube.tm, 0, 0, 0);
      MixInst nan = cube;
      for (double& v : nan.tm) v = NAN;
      mix.assign(c.n - 1, nan);
      mix.push_back(cube);
    } else {
      mix = MakeMix(c.seed, c.n, &what);
    }
    SCOPED_TRACE(what);
    MixWorld m;
    Fill(&m, mix, {});
    SlowRun r = {m.w, c.n, 0, 0};
    RunOnSmallStack(256 * 1024, BuildAndWalk, &r);
    EXPECT_EQ(r.reported, c.n);
    EXPECT_EQ(bsp_insts, c.n);
    EXPECT_GE(r.nodes, c.n);
  }
}

}  // namespace
