// Long random sequences of add, delete, detach and attach at scattered coordinates, checked
// after every step against a plain map of what should be there and the tree's invariants.
#include <climits>
#include <cstring>
#include <random>

#include "tests/terrain/terrain_check.h"

namespace {

// Diagonals and neighbour bits are left out because edits next door change them; heights and
// visual must stay as recorded.
struct Content {
  uint16_t height[25];
  uint16_t visual[64];
};

// The model owns such a patch from its detach until it is attached again or disposed of.
struct Loose {
  Patch* patch;
  Pos from;
  Content content;
};

class Model {
 public:
  explicit Model(uint32_t seed) : rng_(seed), t_(CreateTerrain(-1)) {}
  // Detached patches no longer hang in the tree, so each needs its own dispose.
  ~Model() {
    DeleteTerrain(t_);
    for (Loose& l : loose_) TerrainDispose(l.patch);
  }

  void Step() {
    int op = Pick(0, 99);
    if (op < 42)
      Add(RandomPos());
    else if (op < 70)
      Delete();
    else if (op < 85)
      Detach();
    else if (op < 95)
      Attach();
    else
      AddBeyondReach();
  }

  ::testing::AssertionResult Check() {
    std::map<Pos, int> expect;
    for (auto& [pos, c] : map_) expect[pos] = 1;
    ::testing::AssertionResult r = CheckTerrain(t_, expect);
    if (!r) return r;
    for (auto& [pos, c] : map_) {
      Patch* p = GetTerrainPatch(t_, pos.first, pos.second);
      if (memcmp(p->height, c.height, sizeof c.height) ||
          memcmp(p->visual, c.visual, sizeof c.visual))
        return ::testing::AssertionFailure()
               << "contents changed at " << pos.first << "," << pos.second;
    }
    for (Loose& l : loose_)
      if (l.patch->parent || memcmp(l.patch->height, l.content.height, sizeof l.content.height))
        return ::testing::AssertionFailure() << "detached patch changed";
    // A patch counts 200 bytes and a node 48, so 3 patches and 2 nodes would make 696.
    if (GetTerrainBytes(t_) != int64_t(t_->patches) * 200 + int64_t(t_->nodes) * 48)
      return ::testing::AssertionFailure() << "bytes";
    return ::testing::AssertionSuccess();
  }

  int Level() const { return t_->level; }

 private:
  int Pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

  // Four draws in ten fall near the origin, where patches touch. Three more refer to a patch
  // already there, two of them to one of its eight neighbours; with an empty map these fall
  // through to the range of 300. The last tenth spans -TERRAIN_SAFE_COORD to TERRAIN_SAFE_COORD -
  // 1.
  Pos RandomPos() {
    int kind = Pick(0, 9);
    if (kind < 4) return {Pick(-6, 6), Pick(-6, 6)};
    if (kind < 7 && !map_.empty()) {
      auto it = std::next(map_.begin(), Pick(0, int(map_.size()) - 1));
      if (kind == 6) return it->first;  // repeated
      int i = Pick(0, 7);
      return {it->first.first + kDx[i], it->first.second + kDy[i]};
    }
    if (kind < 9) return {Pick(-300, 300), Pick(-300, 300)};
    return {Pick(-TERRAIN_SAFE_COORD, TERRAIN_SAFE_COORD - 1),
            Pick(-TERRAIN_SAFE_COORD, TERRAIN_SAFE_COORD - 1)};
  }

  void Add(Pos pos) {
    bool taken = map_.count(pos) > 0;
    // This lookup must come before the add, or it would find the patch just made and prove
    // nothing.
    Patch* existing = GetTerrainPatch(t_, pos.first, pos.second);
    Patch* p = AddTerrainPatch(t_, pos.first, pos.second, Pick(0, 65535));
    ASSERT_NE(p, nullptr);
    if (taken) {
      EXPECT_EQ(p, existing);
      return;
    }
    // Shared samples come from the neighbours that were there, a later one overwriting an
    // earlier one where a patch attached elsewhere left them disagreeing.
    int want[25];
    // Samples are unsigned, so -1 can mark those that no neighbour shares; their heights are not
    // predicted here.
    for (int& w : want) w = -1;
    for (int i = 0; i < 8; i++) {
      Patch* n = GetTerrainPatch(t_, pos.first + kDx[i], pos.second + kDy[i]);
      if (!n) continue;
      for (int r = 0; r < 5; r++)
        for (int c = 0; c < 5; c++) {
          int nr = r - 4 * kDy[i], nc = c - 4 * kDx[i];
          if (nr >= 0 && nr <= 4 && nc >= 0 && nc <= 4) want[r * 5 + c] = n->height[nr * 5 + nc];
        }
    }
    for (int k = 0; k < 25; k++) {
      if (want[k] >= 0) {
        EXPECT_EQ(p->height[k], want[k]) << "sample " << k;
      }
    }
    EXPECT_TRUE(ChainsRefreshed(p, pos));
    // Random values let Check notice a patch that is overwritten or swapped later. The snapshot
    // below has to be taken after them.
    for (int i = 0; i < 64; i++) p->visual[i] = uint16_t(rng_());
    Content& c = map_[pos];
    memcpy(c.height, p->height, sizeof c.height);
    memcpy(c.visual, p->visual, sizeof c.visual);
  }

  // The patch's own ancestors, when given, and those of every patch around pos.
  ::testing::AssertionResult ChainsRefreshed(const Patch* p, Pos pos) {
    if (p) {
      ::testing::AssertionResult r = ChainRefreshed(p);
      if (!r) return r;
    }
    // An edit at pos also changes bits in the patches around it, and their ancestors may lie in
    // another branch of the tree.
    for (int i = 0; i < 8; i++) {
      Patch* n = GetTerrainPatch(t_, pos.first + kDx[i], pos.second + kDy[i]);
      if (!n) continue;
      ::testing::AssertionResult r = ChainRefreshed(n);
      if (!r) return r << " (neighbour " << i << ")";
    }
    return ::testing::AssertionSuccess();
  }

  // The value far starts at the first coordinate above the accepted range, and -far - 1 at the
  // first below it. A refused add must leave the tree's depth, nodes and base alone.
  void AddBeyondReach() {
    int far = TERRAIN_SAFE_COORD + Pick(0, 1000);
    Pos pos = Pick(0, 1) ? Pos{Pick(0, 1) ? far : -far - 1, Pick(-5, 5)}
                         : Pos{Pick(-5, 5), Pick(0, 1) ? INT_MAX : INT_MIN};
    int level = t_->level, nodes = t_->nodes, b0 = t_->base[0], b1 = t_->base[1];
    EXPECT_EQ(AddTerrainPatch(t_, pos.first, pos.second, 1), nullptr);
    EXPECT_EQ(t_->level, level);
    EXPECT_EQ(t_->nodes, nodes);
    EXPECT_EQ(t_->base[0], b0);
    EXPECT_EQ(t_->base[1], b1);
  }

  void Delete() {
    if (map_.empty() || Pick(0, 9) == 0) {
      Pos pos = RandomPos();
      // The erase returns 1 if the position was there and 0 if not, so it gives the expected
      // result while it updates the model.
      EXPECT_EQ(DelTerrainPatch(t_, pos.first, pos.second), map_.erase(pos) > 0);
      return;
    }
    auto it = std::next(map_.begin(), Pick(0, int(map_.size()) - 1));
    Pos pos = it->first;
    EXPECT_TRUE(DelTerrainPatch(t_, pos.first, pos.second));
    map_.erase(it);
    // The deleted patch may not be read any more, so null is passed and only the chains around it
    // are checked.
    EXPECT_TRUE(ChainsRefreshed(nullptr, pos));
  }

  void Detach() {
    if (map_.empty()) return;
    auto it = std::next(map_.begin(), Pick(0, int(map_.size()) - 1));
    Patch* p = GetTerrainPatch(t_, it->first.first, it->first.second);
    int x = 0, y = 0;
    // Either a pointer or null is passed for x, so only y can be compared afterwards.
    EXPECT_EQ(TerrainDetach(t_, p, Pick(0, 1) ? &x : nullptr, &y), 200u);
    EXPECT_EQ(y, it->first.second);
    loose_.push_back({p, it->first, it->second});
    Pos pos = it->first;
    map_.erase(it);
    EXPECT_TRUE(ChainsRefreshed(nullptr, pos));
    // At most six patches stay loose; beyond that the oldest is disposed of.
    if (loose_.size() > 6) {
      EXPECT_EQ(TerrainDispose(loose_.front().patch), 200u);
      loose_.erase(loose_.begin());
    }
  }

  void Attach() {
    if (loose_.empty()) return;
    int k = Pick(0, int(loose_.size()) - 1);
    Loose l = loose_[k];
    Pos pos = Pick(0, 1) ? l.from : RandomPos();
    size_t got = TerrainAttach(t_, l.patch, pos.first, pos.second);
    // A taken position is refused with 0, and the patch stays loose and still belongs to the
    // model.
    if (map_.count(pos)) {
      EXPECT_EQ(got, 0u);
      return;
    }
    EXPECT_EQ(got, 200u);
    EXPECT_TRUE(ChainsRefreshed(l.patch, pos));
    // Unlike an add, an attach does not fit the heights to the neighbours, so the old snapshot
    // still holds. This is how borders come to disagree.
    map_[pos] = l.content;
    loose_.erase(loose_.begin() + k);
  }

  std::mt19937 rng_;
  Terrain* t_;
  std::map<Pos, Content> map_;
  std::vector<Loose> loose_;
};

TEST(TerrainProperty, RandomEditsKeepTheTreeSound) {
  for (uint32_t seed : {1u, 2u, 3u, 4u, 5u, 6u}) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    Model m(seed);
    for (int step = 0; step < 2500; step++) {
      m.Step();
      ASSERT_TRUE(m.Check()) << "step " << step;
      // A fatal assertion inside a void helper ends only that helper, so the loop has to ask for
      // failures itself.
      if (HasFailure()) return;
    }
  }
}

// Adds and deletes at the edges of the reach are never refused, whatever their order, and
// every terrain so made saves and loads again (the load adds in another order).
TEST(TerrainProperty, EdgesOfTheReachAreAcceptedInAnyOrder) {
  const int s = TERRAIN_SAFE_COORD;
  // The accepted range is -s to s - 1. Both ends are here, with the points next to them, those
  // around 0 and one near each half.
  const int edge[] = {-s, -s + 1, -s / 2 - 1, -1, 0, 1, s / 2, s - 2, s - 1};
  std::mt19937 rng(17);
  for (int trial = 0; trial < 300; trial++) {
    Terrain* t = CreateTerrain(-1);
    std::vector<Pos> at;
    for (int step = 0; step < 40; step++) {
      if (!at.empty() && rng() % 3 == 0) {
        size_t i = rng() % at.size();
        ASSERT_TRUE(DelTerrainPatch(t, at[i].first, at[i].second));
        at.erase(at.begin() + long(i));
      } else {
        Pos q{edge[rng() % 9], edge[rng() % 9]};
        // Adding a taken position again would list it twice, and the count after loading would no
        // longer match.
        if (GetTerrainPatch(t, q.first, q.second)) continue;
        ASSERT_NE(AddTerrainPatch(t, q.first, q.second, int(rng() % 100)), nullptr)
            << "trial " << trial << " at " << q.first << "," << q.second;
        at.push_back(q);
      }
      ASSERT_LE(t->level, TERRAIN_MAX_LEVEL);
    }
    FILE* f = tmpfile();
    SaveTerrain(t, f);
    // Loading reads from the current position, which the save left at the end.
    rewind(f);
    Terrain* back = LoadTerrain(f);
    fclose(f);
    ASSERT_NE(back, nullptr) << "trial " << trial;
    EXPECT_EQ(GetTerrainPatches(back), int(at.size()));
    DeleteTerrain(back);
    DeleteTerrain(t);
  }
}

}  // namespace
