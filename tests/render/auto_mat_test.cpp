// Colour matching table: pinned entries and the properties every entry must keep.
#include <gtest/gtest.h>

#include <vector>

#include "render/render.h"

namespace {

std::vector<uint8_t> BuildTable() {
  std::vector<uint8_t> t(32768 * 3);
  create_auto_mat(t.data());
  return t;
}

TEST(RenderAutoMat, PinnedEntries) {
  std::vector<uint8_t> t = BuildTable();
  struct Case {
    const char* what;
    int r, g, b;
    int bg, fg;
    char glyph;
  } cases[] = {
      {"black: first pair at distance 0", 0, 0, 0, 16, 52, ' '},
      {"white: all corners coincide", 31, 31, 31, 231, 231, ' '},
      {"mid grey below the middle", 15, 15, 15, 102, 145, '%'},
      {"mid grey above the middle", 16, 16, 16, 145, 102, '%'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const uint8_t* e = &t[3 * (c.r + 32 * c.g + 1024 * c.b)];
    EXPECT_EQ(e[0], c.bg);
    EXPECT_EQ(e[1], c.fg);
    EXPECT_EQ(e[2], (uint8_t)c.glyph);
  }
  EXPECT_EQ(auto_mat_result, 1);
}

// Every entry names two cube colours of the cube cell around the colour and a density glyph; a
// colour that lies on the cube is matched exactly, with a blank glyph.
TEST(RenderAutoMat, EveryEntryIsAPairOfNeighbouringCubeColours) {
  std::vector<uint8_t> t = BuildTable();
  auto level = [](int idx, int ch) {
    return ch == 0 ? (idx - 16) / 36 : ch == 1 ? (idx - 16) / 6 % 6 : (idx - 16) % 6;
  };
  for (int i = 0; i < 32768; i++) {
    const uint8_t* e = &t[3 * i];
    ASSERT_GE(e[0], 16);
    ASSERT_LE(e[0], 231);
    ASSERT_GE(e[1], 16);
    ASSERT_LE(e[1], 231);
    ASSERT_TRUE(e[2] == ' ' || e[2] == '.' || e[2] == ':' || e[2] == '%') << i;
    int v[3] = {i & 31, (i >> 5) & 31, i >> 10};
    for (int ch = 0; ch < 3; ch++) {
      int lo = 5 * v[ch] / 31;
      int hi = lo < 5 ? lo + 1 : 5;
      for (int k = 0; k < 2; k++) {
        int l = level(e[k], ch);
        ASSERT_TRUE(l == lo || l == hi) << "entry " << i << " channel " << ch;
      }
    }
    // Colours exactly on the cube (5v a multiple of 31 per channel) need no second colour.
    if ((5 * v[0]) % 31 == 0 && (5 * v[1]) % 31 == 0 && (5 * v[2]) % 31 == 0) {
      int cube = 16 + 36 * (5 * v[0] / 31) + 6 * (5 * v[1] / 31) + 5 * v[2] / 31;
      ASSERT_EQ(e[0], cube) << i;
      ASSERT_EQ(e[2], ' ') << i;
    }
  }
}

}  // namespace
