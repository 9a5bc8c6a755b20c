// Checks of the generated demo player sprite: it is a valid gzip member that LoadPlayer reads,
// every angle shows a figure standing on the foot row, the walk moves, and each reflected
// picture mirrors its normal picture.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "image/image.h"

#ifndef QUARN_DEFAULT_DATA_DIR
#define QUARN_DEFAULT_DATA_DIR "data"
#endif

namespace {

// The environment variable wins over the compiled-in directory, so one test binary can check
// another data set.
std::string SpritePath() {
  const char* dir = getenv("QUARN_DATA_DIR");
  return std::string(dir ? dir : QUARN_DEFAULT_DATA_DIR) + "/sprites/player.xp";
}

// The sprite is loaded once for the suite and shared read-only by its tests. A failed load leaves
// it null, and the fatal assertion in SetUp then keeps each test body from dereferencing it.
struct DemoSprite : ::testing::Test {
  static Sprite* sprite;
  static void SetUpTestSuite() { sprite = LoadPlayer(SpritePath().c_str()); }
  static void TearDownTestSuite() {
    FreeSprite(sprite);
    sprite = nullptr;
  }
  void SetUp() override { ASSERT_NE(sprite, nullptr) << "cannot load " << SpritePath(); }
  // Cells are four bytes each, row after row, with row 0 at the feet. In a pose 8 wide, cell (3,
  // 2) starts at byte (2 * 8 + 3) * 4 = 76. Neither index is checked.
  static const uint8_t* Cell(int pose, int i, int j) {
    const Sprite::Pose& p = sprite->atlas[pose];
    return p.cell + (j * p.width + i) * 4;
  }
  // A cell is transparent only when both of its first two bytes are 255. One 255 alone still
  // counts as opaque, as in a half block that fills only part of its cell.
  static bool Opaque(const uint8_t* c) { return c[0] != 255 || c[1] != 255; }
};
Sprite* DemoSprite::sprite = nullptr;

TEST(DemoSpriteFile, IsAGzipMemberZlibAccepts) {
  FILE* f = fopen(SpritePath().c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::vector<uint8_t> file;
  int c;
  while ((c = fgetc(f)) != EOF) file.push_back(uint8_t(c));
  fclose(f);
  // A gzip header takes at least 10 bytes and the trailer 8, so a file of 18 bytes could hold no
  // compressed data.
  ASSERT_GT(file.size(), 18u);
  z_stream z = {};
  // Adding 16 to the window bits makes zlib accept only the gzip wrapper, and 15 allows the
  // largest window.
  ASSERT_EQ(inflateInit2(&z, 16 + 15), Z_OK);
  // The document should be 276512 bytes, so 1 MiB lets a single Z_FINISH call reach the end of the
  // stream.
  std::vector<uint8_t> doc(1 << 20);
  z.next_in = file.data();
  z.avail_in = uInt(file.size());
  z.next_out = doc.data();
  z.avail_out = uInt(doc.size());
  EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END) << "CRC-32 and ISIZE are checked by zlib";
  EXPECT_EQ(z.avail_in, 0u);
  size_t n = z.total_out;
  inflateEnd(&z);
  // Version -1, three layers of 144 x 64 cells, all of the first layer's size.
  ASSERT_EQ(n, size_t((144 * 64 * 10 + 8) * 3 + 8));
  // Words are little-endian. The top byte is widened to unsigned first, because shifting it as an
  // int could run into the sign bit.
  auto word = [&](size_t at) {
    return int32_t(doc[at] | doc[at + 1] << 8 | doc[at + 2] << 16 | uint32_t(doc[at + 3]) << 24);
  };
  EXPECT_EQ(word(0), -1);
  EXPECT_EQ(word(4), 3);
  for (int l = 0; l < 3; l++) {
    EXPECT_EQ(word(8 + size_t(l) * (144 * 64 * 10 + 8)), 144);
    EXPECT_EQ(word(12 + size_t(l) * (144 * 64 * 10 + 8)), 64);
  }
}

TEST_F(DemoSprite, EveryAngleShowsAFigureOnTheFootRow) {
  for (int a = 0; a < 8; a++)
    for (int k = 0; k < 9; k++) {
      SCOPED_TRACE("angle " + std::to_string(a) + " picture " + std::to_string(k));
      // Each angle owns 18 poses, nine normal pictures and then their nine reflections, so angle
      // 2, picture 3 is pose 39.
      int pose = 18 * a + k;
      ASSERT_EQ(sprite->atlas[pose].width, 8);
      ASSERT_EQ(sprite->atlas[pose].height, 8);
      // These starting values lie outside the picture, so one without opaque cells fails the row
      // checks too.
      int opaque = 0, top = -1, bottom = 8;
      for (int j = 0; j < 8; j++)
        for (int i = 0; i < 8; i++) {
          const uint8_t* c = Cell(pose, i, j);
          if (!Opaque(c)) continue;
          opaque++;
          top = j > top ? j : top;
          bottom = j < bottom ? j : bottom;
          EXPECT_NE(c[3], 255) << "an opaque cell without depth at " << i << "," << j;
        }
      EXPECT_GE(opaque, 14);  // a body, not a speck
      EXPECT_GE(top, 6) << "the head reaches the top rows";
      EXPECT_LE(bottom, 1) << "the feet reach the foot row";
    }
}

// Only a's size is used, so both poses must have the same dimensions.
bool SamePicture(int p, int q) {
  const Sprite::Pose& a = DemoSprite::sprite->atlas[p];
  const Sprite::Pose& b = DemoSprite::sprite->atlas[q];
  for (int n = 0; n < a.width * a.height * 4; n++)
    if (a.cell[n] != b.cell[n]) return false;
  return true;
}

TEST_F(DemoSprite, WalkFramesMoveAndAnglesDiffer) {
  for (int a = 0; a < 8; a++) {
    SCOPED_TRACE("angle " + std::to_string(a));
    int distinct = 0;
    // The walk is pictures 1 to 8 and wraps, so picture 8 is compared with picture 1. Up to two
    // equal neighbours are tolerated.
    for (int f = 0; f < 8; f++) distinct += !SamePicture(18 * a + 1 + f, 18 * a + 1 + (f + 1) % 8);
    EXPECT_GE(distinct, 6) << "consecutive walk frames should differ";
    // Pictures 3 and 7 are four frames apart, half of the eight-frame cycle.
    EXPECT_FALSE(SamePicture(18 * a + 3, 18 * a + 7)) << "the two strides are opposite";
    for (int b = a + 1; b < 8; b++) EXPECT_FALSE(SamePicture(18 * a, 18 * b)) << b;
  }
}

TEST_F(DemoSprite, ReflectionMirrorsThePicture) {
  for (int a = 0; a < 8; a++)
    for (int k = 0; k < 9; k++) {
      SCOPED_TRACE("angle " + std::to_string(a) + " picture " + std::to_string(k));
      int normal = 18 * a + k, refl = normal + 9;
      for (int j = 0; j < 8; j++)
        for (int i = 0; i < 8; i++) {
          const uint8_t* n = Cell(normal, i, j);
          // Only the rows are flipped: row 0 of the normal picture is compared with row 7 of the
          // reflection, in the same column.
          const uint8_t* r = Cell(refl, i, 7 - j);
          ASSERT_EQ(Opaque(n), Opaque(r)) << i << "," << j;
          if (!Opaque(n)) continue;
          // Half blocks turn over: an upper half becomes a lower one and the reverse.
          if (n[2] == 223 && n[1] == 255) {
            EXPECT_EQ(r[2], 220);
          }
          if (n[2] == 220) {
            EXPECT_EQ(r[2], 223);
          }
          // Depth mirrored about the water line.
          EXPECT_EQ(r[3], 8 - n[3]) << i << "," << j;
        }
    }
}

}  // namespace
