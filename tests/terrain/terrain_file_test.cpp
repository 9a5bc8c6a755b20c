// The terrain section: exact bytes, round trips, the diagonal bits after loading, and bad
// sections (each gives null; the sanitizer build checks that nothing leaks).
#include <climits>
#include <cstring>
#include <random>
#include <string>

#include "tests/terrain/terrain_check.h"

namespace {

// The length comes from ftell after writing, which works because the temporary file starts empty
// at offset 0.
std::string Save(const Terrain* t) {
  FILE* f = tmpfile();
  EXPECT_TRUE(SaveTerrain(t, f));
  std::string out(size_t(ftell(f)), '\0');
  rewind(f);
  EXPECT_EQ(fread(&out[0], 1, out.size(), f), out.size());
  fclose(f);
  return out;
}

// The caller closes the file. It starts at offset 0, so a later ftell tells how many bytes
// LoadTerrain consumed.
FILE* Open(const std::string& bytes) {
  FILE* f = tmpfile();
  fwrite(bytes.data(), 1, bytes.size(), f);
  rewind(f);
  return f;
}

// Shifts fix the byte order as little-endian whatever the host uses.
void Put32(std::string* s, uint32_t v) {
  for (int i = 0; i < 4; i++) s->push_back(char(v >> (8 * i)));
}

// Builds the 16 header bytes: magic, header size, record count and a zero word. The defaults are
// valid, so a test for a bad header changes just one of them.
std::string Header(uint32_t count, uint32_t size = 16, const char* magic = "QZTM") {
  std::string s(magic, 4);
  Put32(&s, size);
  Put32(&s, count);
  Put32(&s, 0);
  return s;
}

// One record is 188 bytes: 8 for the coordinates, 128 for 64 visual cells holding 0 to 63, 50 for
// 25 samples all equal to z, and 2 for the diagonal bits at offset 186.
std::string Record(int x, int y, uint16_t z, uint16_t diag = 0) {
  std::string s;
  Put32(&s, uint32_t(x));
  Put32(&s, uint32_t(y));
  for (int i = 0; i < 64; i++) s.push_back(char(i)), s.push_back(0);
  for (int i = 0; i < 25; i++) s.push_back(char(z & 0xff)), s.push_back(char(z >> 8));
  s.push_back(char(diag & 0xff));
  s.push_back(char(diag >> 8));
  return s;
}

int32_t Get32(const std::string& s, size_t at) {
  uint32_t v = 0;
  // The uint8_t cast stops bytes from 0x80 up from being sign-extended over the others. The final
  // conversion brings back negative coordinates such as -2.
  for (int i = 0; i < 4; i++) v |= uint32_t(uint8_t(s[at + i])) << (8 * i);
  return int32_t(v);
}

TEST(TerrainFile, EmptyTerrainIsSixteenBytes) {
  Terrain* t = CreateTerrain(-1);
  std::string bytes = Save(t);
  EXPECT_EQ(bytes, Header(0));
  DeleteTerrain(t);

  // The extra bytes show that an empty section is read to its end and no further.
  FILE* f = Open(bytes + "next");
  Terrain* back = LoadTerrain(f);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->level, -1);
  EXPECT_EQ(back->root, nullptr);
  EXPECT_EQ(ftell(f), 16);
  DeleteTerrain(back);
  fclose(f);
}

TEST(TerrainFile, OnePatchKeepsUserCoordinates) {
  Terrain* t = CreateTerrain(-1);
  Patch* p = AddTerrainPatch(t, 3, -2, 300);
  p->visual[9] = 0x1234;
  std::string bytes = Save(t);
  ASSERT_EQ(bytes.size(), 16u + 188u);
  EXPECT_EQ(Get32(bytes, 8), 1);
  EXPECT_EQ(Get32(bytes, 16), 3);
  EXPECT_EQ(Get32(bytes, 20), -2);
  EXPECT_EQ(uint8_t(bytes[24 + 18]), 0x34);  // visual[9], little-endian
  EXPECT_EQ(uint8_t(bytes[24 + 19]), 0x12);
  // The samples start at offset 136 of the record, after 8 bytes of coordinates and 128 of visual
  // cells; 300 is stored as 0x2C, 0x01.
  EXPECT_EQ(uint8_t(bytes[16 + 136]), 300 & 0xff);
  EXPECT_EQ(uint8_t(bytes[16 + 137]), 300 >> 8);
  DeleteTerrain(t);

  FILE* f = Open(bytes);
  Terrain* back = LoadTerrain(f);
  fclose(f);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->level, 0);
  // Tree position minus base gives user coordinates: the only patch sits at tree position (0, 0),
  // so base (-3, 2) yields (3, -2).
  EXPECT_EQ(back->base[0], -3);
  EXPECT_EQ(back->base[1], 2);
  Patch* q = GetTerrainPatch(back, 3, -2);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->visual[9], 0x1234);
  // The record has no field for lo, so loading has to work it out from the samples.
  EXPECT_EQ(q->lo, 300);
  DeleteTerrain(back);
}

TEST(TerrainFile, TwoNeighboursKeepStoredDiagExceptCellsTouchingLaterPatches) {
  Terrain* t = CreateTerrain(100);
  Patch* b = AddTerrainPatch(t, 1, 0, 0);
  Patch* a = GetTerrainPatch(t, 0, 0);
  // Both diagonals are set once the two patches exist, and nothing changes the terrain between
  // here and saving.
  SetTerrainDiag(a, 0xa5a5);
  SetTerrainDiag(b, 0x5a5a);
  b->visual[0] = 77;
  std::string bytes = Save(t);
  ASSERT_EQ(bytes.size(), 16u + 2 * 188u);
  EXPECT_EQ(Get32(bytes, 16), 0);        // (0, 0) first
  EXPECT_EQ(Get32(bytes, 16 + 188), 1);  // then (1, 0)

  FILE* f = Open(bytes);
  Terrain* back = LoadTerrain(f);
  fclose(f);
  ASSERT_NE(back, nullptr);
  EXPECT_TRUE(CheckTerrain(back, {{{0, 0}, 1}, {{1, 0}, 1}}));
  Patch* a2 = GetTerrainPatch(back, 0, 0);
  Patch* b2 = GetTerrainPatch(back, 1, 0);
  EXPECT_EQ(memcmp(a2->height, a->height, sizeof a->height), 0);
  EXPECT_EQ(memcmp(b2->height, b->height, sizeof b->height), 0);
  EXPECT_EQ(b2->visual[0], 77);
  // Bit 3 stands for the neighbour at (+1, 0) and bit 7 for the one at (-1, 0), as in kDx and kDy.
  EXPECT_EQ(a2->neighbors, 0x08);
  EXPECT_EQ(b2->neighbors, 0x80);
  // (1, 0) is stored last, so it keeps all its bits. For (0, 0), the mask 0x8888 covers column 3
  // of the four rows: 0xa5a5 without it is 0x2525, and the rule's bits 3 and 7 make that 0x25ad.
  EXPECT_EQ(b2->diag, 0x5a5a);
  // Column 3 of (0, 0) takes the rule's result for the loaded slope: bits 3 and 7.
  EXPECT_EQ(a2->diag, (0xa5a5 & ~0x8888) | 0x0088);
  DeleteTerrain(back);
  DeleteTerrain(t);
}

// The touching cells of an earlier patch follow the later patch's loaded samples, not the
// slope its fill would have given: (1, 0) filled next to (0, 0) at 100 with z 0 would slope.
TEST(TerrainFile, TouchingCellsFollowLoadedSamples) {
  FILE* f = Open(Header(2) + Record(0, 0, 100, 0xffff) + Record(1, 0, 100, 0));
  Terrain* t = LoadTerrain(f);
  fclose(f);
  ASSERT_NE(t, nullptr);
  // Both patches are flat at 100, so the rule clears the touching column and 0xffff becomes
  // 0x7777.
  EXPECT_EQ(GetTerrainPatch(t, 0, 0)->diag, 0xffff & ~0x8888);
  EXPECT_EQ(GetTerrainPatch(t, 1, 0)->diag, 0);
  DeleteTerrain(t);
}

// The same shape within reach: loads, and its saved form loads again.
TEST(TerrainFile, FarRecordsWithinReachLoadAgain) {
  const int s = TERRAIN_SAFE_COORD;
  // Reach runs from -s up to s - 1: both ends load here, while BadSectionsGiveNull has s itself
  // refused.
  FILE* f = Open(Header(3) + Record(s - 1, 64768, 1) + Record(0, 0, 2) + Record(0, -s, 3));
  Terrain* t = LoadTerrain(f);
  fclose(f);
  ASSERT_NE(t, nullptr);
  f = Open(Save(t));
  Terrain* back = LoadTerrain(f);
  fclose(f);
  ASSERT_NE(back, nullptr);
  EXPECT_TRUE(CheckTerrain(back, {{{s - 1, 64768}, 1}, {{0, 0}, 1}, {{0, -s}, 1}}));
  DeleteTerrain(back);
  DeleteTerrain(t);
}

TEST(TerrainFile, ValidSectionIsConsumedExactly) {
  std::string bytes = Header(2) + Record(0, 0, 5) + Record(-1, 4, 6) + "WORLD";
  FILE* f = Open(bytes);
  Terrain* t = LoadTerrain(f);
  ASSERT_NE(t, nullptr);
  // The section ends at 16 + 376 = 392 bytes, and the file must be left exactly there for whatever
  // is stored next.
  EXPECT_EQ(ftell(f), 16 + 2 * 188);
  char rest[6] = {};
  EXPECT_EQ(fread(rest, 1, 5, f), 5u);
  EXPECT_STREQ(rest, "WORLD");
  fclose(f);
  EXPECT_EQ(GetTerrainPatches(t), 2);
  DeleteTerrain(t);
}

TEST(TerrainFile, RepeatedPositionKeepsTheLaterRecord) {
  std::string bytes = Header(2) + Record(2, 2, 5) + Record(2, 2, 900);
  FILE* f = Open(bytes);
  Terrain* t = LoadTerrain(f);
  fclose(f);
  ASSERT_NE(t, nullptr);
  // The header says 2 but one patch results, so the record count may exceed the patch count.
  // Saving writes the real number again.
  EXPECT_EQ(GetTerrainPatches(t), 1);
  EXPECT_EQ(GetTerrainPatch(t, 2, 2)->height[7], 900);
  EXPECT_EQ(GetTerrainPatch(t, 2, 2)->hi, 900);
  EXPECT_EQ(Get32(Save(t), 8), 1);
  DeleteTerrain(t);
}

TEST(TerrainFile, BadSectionsGiveNull) {
  std::string good2 = Record(0, 0, 5) + Record(1, 0, 5);
  struct Case {
    const char* what;
    std::string bytes;
    long consumed;  // -1: not checked
  } cases[] = {
      {"no bytes", "", 0},
      {"one byte", "Q", 1},
      {"short header", Header(0).substr(0, 15), 15},
      {"wrong magic", Header(0, 16, "QZTN"), 16},
      {"header size 20", Header(0, 20) + std::string(4, '\0'), 16},
      {"header size 0", Header(0, 0), 16},
      {"count above the records", Header(3) + good2, 16 + 2 * 188},
      {"count 2^32 - 1", Header(0xffffffffu) + good2, 16 + 2 * 188},
      {"cut-off last record", Header(2) + good2.substr(0, 188 + 100), 16 + 188 + 100},
      {"record beyond reach", Header(1) + Record(INT_MAX, 0, 1), -1},
      {"later record beyond reach", Header(3) + good2 + Record(0, INT_MIN, 1), -1},
      {"record just beyond reach", Header(1) + Record(0, TERRAIN_SAFE_COORD, 1), 16 + 188},
      // Found by the fuzzer: it loaded once, but its saved form (in another order) did not.
      {"far records",
       Header(3) + Record(100597760, 64768, 1) + Record(0, 0, 1) + Record(0, 33554432, 1), -1},
  };
  // The consumed counts show when a section is refused. A wrong magic or size fails after the
  // whole 16-byte header and before any record. A count of 2^32 - 1 reads the two records that
  // exist and fails on the third, at 392 bytes. A coordinate just out of reach is refused after
  // its full record, at 204.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FILE* f = Open(c.bytes);
    EXPECT_EQ(LoadTerrain(f), nullptr);
    if (c.consumed >= 0) {
      EXPECT_EQ(ftell(f), c.consumed);
    }
    fclose(f);
  }
  EXPECT_EQ(LoadTerrain(nullptr), nullptr);
  Terrain* t = CreateTerrain(1);
  EXPECT_FALSE(SaveTerrain(t, nullptr));
  FILE* f = tmpfile();
  // A null terrain must fail before anything is written, so the file position stays 0.
  EXPECT_FALSE(SaveTerrain(nullptr, f));
  EXPECT_EQ(ftell(f), 0);
  fclose(f);
  DeleteTerrain(t);
}

// A scattered terrain with edited samples, visual cells and diagonals survives a round trip;
// only the cells that touch a patch stored later take the rule's result.
TEST(TerrainFile, RandomRoundTrip) {
  std::mt19937 rng(7);
  Terrain* t = CreateTerrain(-1);
  std::map<Pos, int> expect;
  for (int i = 0; i < 300; i++) {
    // Nine of ten positions fall in a 25 by 25 square, so many patches touch, while every tenth
    // may lie up to 10000 away and makes the tree deep. Positions can repeat, so the map, not the
    // 300 draws, gives the expected count.
    Pos q = i % 10 == 9 ? Pos{int(rng() % 20001) - 10000, int(rng() % 20001) - 10000}
                        : Pos{int(rng() % 25) - 12, int(rng() % 25) - 12};
    Patch* p = AddTerrainPatch(t, q.first, q.second, int(rng() % 4000));
    expect[q] = 1;
    for (uint16_t& v : p->visual) v = uint16_t(rng());
  }
  for (auto& [q, unused] : expect) {
    Patch* p = GetTerrainPatch(t, q.first, q.second);
    // Samples 6 to 8 lie inside the 5 by 5 grid, off its border. A direct write like this has to
    // be followed by UpdateTerrainHeightMap so that the patch and the nodes above it get their new
    // bounds.
    p->height[6 + rng() % 3] = uint16_t(rng() % 9000);
    UpdateTerrainHeightMap(p);
  }
  // The diagonals come last, after all adds and height updates, so the random bits are what gets
  // saved.
  for (auto& [q, unused] : expect)
    SetTerrainDiag(GetTerrainPatch(t, q.first, q.second), uint16_t(rng()));

  std::string bytes = Save(t);
  ASSERT_EQ(bytes.size(), 16 + 188 * expect.size());
  std::map<Pos, int> order;
  // Maps each position to its index in the file, which later tells which of two neighbours was
  // stored first. Equal sizes below prove that no position was written twice.
  for (size_t i = 0; i < expect.size(); i++)
    order[{Get32(bytes, 16 + 188 * i), Get32(bytes, 20 + 188 * i)}] = int(i);
  ASSERT_EQ(order.size(), expect.size());

  FILE* f = Open(bytes);
  Terrain* back = LoadTerrain(f);
  fclose(f);
  ASSERT_NE(back, nullptr);
  EXPECT_TRUE(CheckTerrain(back, expect));
  // CheckTerrain accepts node bounds wider than needed; this asks for exact ones, as a tree built
  // by loading should have.
  EXPECT_TRUE(AllRefreshed(back->root, 0, back->level));
  for (auto& [q, index] : order) {
    SCOPED_TRACE(testing::Message() << q.first << "," << q.second);
    Patch* a = GetTerrainPatch(t, q.first, q.second);
    Patch* b = GetTerrainPatch(back, q.first, q.second);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(memcmp(a->height, b->height, sizeof a->height), 0);
    EXPECT_EQ(memcmp(a->visual, b->visual, sizeof a->visual), 0);
    // One bit per cell, cleared where a patch stored later touches it; only the cells left over
    // must keep their saved diagonal.
    uint16_t free_cells = 0xffff;
    for (int i = 0; i < 8; i++) {
      auto it = order.find({q.first + kDx[i], q.second + kDy[i]});
      // Neighbours that are absent or stored earlier don't take cells away from this patch.
      if (it == order.end() || it->second < index) continue;
      for (int r = 0; r < 4; r++)
        for (int c = 0; c < 4; c++) {
          // A side neighbour clears a whole edge, a corner neighbour one cell: (1, 0) clears
          // column 3, mask 0x8888, and (1, 1) clears only bit 15.
          bool row = kDy[i] == 0 || (kDy[i] == -1 && r == 0) || (kDy[i] == 1 && r == 3);
          bool col = kDx[i] == 0 || (kDx[i] == -1 && c == 0) || (kDx[i] == 1 && c == 3);
          if (row && col) free_cells &= uint16_t(~(1 << (r * 4 + c)));
        }
    }
    EXPECT_EQ(a->diag & free_cells, b->diag & free_cells);
  }
  // Saving the loaded terrain writes the same records apart from those cells (the order may
  // differ, as the rebuilt tree may have another base).
  std::string again = Save(back);
  ASSERT_EQ(again.size(), bytes.size());
  auto records = [&](const std::string& s) {
    std::map<Pos, std::string> out;
    for (size_t i = 0; i < expect.size(); i++) {
      size_t at = 16 + 188 * i;
      // 186 of the 188 bytes are compared, which leaves out the diagonal bits at the end. Keying
      // by position makes the order of the records irrelevant.
      out[{Get32(s, at), Get32(s, at + 4)}] = s.substr(at, 186);
    }
    return out;
  };
  EXPECT_TRUE(records(bytes) == records(again));
  DeleteTerrain(back);
  DeleteTerrain(t);
}

}  // namespace
