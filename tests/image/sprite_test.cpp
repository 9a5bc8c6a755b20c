// Tests of the player sprite loader: the gzip member and its optional fields, the trailer
// check, the cutting of the sheet into poses, colour indices, depth codes and frame tables.
// Sheets are built in memory and compressed with zlib, the oracle.
#include <gtest/gtest.h>
#include <zlib.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "image/image.h"

namespace {

// Drives the sprite loader through real files: a Sheet builds the uncompressed document, Gzip
// wraps it in a member that the Member options can bend, and LoadBytes writes it to a temporary
// path and returns what LoadPlayer makes of it. The tests compare the poses, cells and frame
// tables with values worked out again from the sheet or, through SameSprite, with a second sprite.
// PatternSheet makes cell content depend on position, so a cell taken from the wrong place shows.
// A loaded sprite belongs to the test, which passes it to FreeSprite.
typedef std::vector<uint8_t> Bytes;

void Put32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; i++) b.push_back(uint8_t(v >> (8 * i)));
}

// A layered sheet in the layout LoadPlayer inflates: version, layer count, then per layer
// width, height and column-major 10-byte cells.
struct Sheet {
  int layers, w, h;
  Bytes doc;

  Sheet(int layers_, int w_, int h_) : layers(layers_), w(w_), h(h_) {
    Put32(doc, 0xFFFFFFFFu);
    Put32(doc, uint32_t(layers));
    for (int l = 0; l < layers; l++) {
      Put32(doc, uint32_t(w));
      Put32(doc, uint32_t(h));
      doc.resize(doc.size() + size_t(w) * h * 10, 0);
    }
  }
  // Skips the 8-byte document header, the layers before this one and this layer's own 8-byte size.
  // Cells run down the columns: in a 144 x 64 sheet, layer 1, x 1, y 0 is at 8 + 92168 + 8 + 64 *
  // 10 = 92824. The coordinates must lie inside the sheet.
  uint8_t* Cell(int layer, int x, int y) {
    return doc.data() + 8 + size_t(layer) * (8 + size_t(w) * h * 10) + 8 + (size_t(x) * h + y) * 10;
  }
  void Set(int layer, int x, int y, uint32_t glyph, const uint8_t fg[3], const uint8_t bg[3]) {
    uint8_t* c = Cell(layer, x, y);
    for (int i = 0; i < 4; i++) c[i] = uint8_t(glyph >> (8 * i));
    memcpy(c + 4, fg, 3);
    memcpy(c + 7, bg, 3);
  }
};

Bytes RawDeflate(const Bytes& in, int level) {
  z_stream z;
  memset(&z, 0, sizeof z);
  // Negative window bits give a bare deflate stream without zlib's own header and checksum, since
  // Gzip writes the wrapping itself.
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  Bytes out(deflateBound(&z, uLong(in.size())) + 16);
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = uInt(in.size());
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Options of the gzip member around a document.
struct Member {
  uint8_t flg = 0;
  Bytes extra;           // FEXTRA payload
  std::string name;      // FNAME
  std::string comment;   // FCOMMENT
  int isize_delta = 0;   // added to the true length
  uint32_t crc_xor = 0;  // spoils the CRC-32
  int level = 6;
};

// The order of the parts matters: the optional fields carry no tags, so a reader finds them only
// by the flag bits and this sequence.
Bytes Gzip(const Bytes& doc, const Member& m = Member()) {
  Bytes f = {31, 139, 8, m.flg, 1, 2, 3, 4, 0, 3};
  if (m.flg & 4) {
    f.push_back(uint8_t(m.extra.size()));
    f.push_back(uint8_t(m.extra.size() >> 8));
    f.insert(f.end(), m.extra.begin(), m.extra.end());
  }
  // The + 1 takes in the terminating zero, so an empty name still adds one byte.
  if (m.flg & 8) f.insert(f.end(), m.name.c_str(), m.name.c_str() + m.name.size() + 1);
  if (m.flg & 16) f.insert(f.end(), m.comment.c_str(), m.comment.c_str() + m.comment.size() + 1);
  if (m.flg & 2) {
    // Must follow the other fields, because it covers all header bytes so far; only the low 16
    // bits are stored.
    uint32_t hcrc = uint32_t(crc32(0, f.data(), uInt(f.size())));
    f.push_back(uint8_t(hcrc));
    f.push_back(uint8_t(hcrc >> 8));
  }
  Bytes body = RawDeflate(doc, m.level);
  f.insert(f.end(), body.begin(), body.end());
  Put32(f, uint32_t(crc32(0, doc.data(), uInt(doc.size()))) ^ m.crc_xor);
  // The length, like the CRC, describes the uncompressed document. A negative delta works through
  // unsigned wrap-around: with -1 the sum is one less than the size.
  Put32(f, uint32_t(doc.size() + m.isize_delta));
  return f;
}

std::string TempPath(const char* tag) {
  return std::string(::testing::TempDir()) + "quarn_sprite_" + std::to_string(getpid()) + "_" +
         tag + ".xp";  // the pid: test processes run in parallel
}

// Null means either that the loader refused the file or that the temporary file could not be
// created, so a test that expects null should also show that a good file loads. The file is
// removed before returning, which lets later calls reuse the same tag.
Sprite* LoadBytes(const Bytes& file, const char* tag = "t") {
  std::string path = TempPath(tag);
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return nullptr;
  if (!file.empty()) fwrite(file.data(), 1, file.size(), f);
  fclose(f);
  Sprite* s = LoadPlayer(path.c_str());
  remove(path.c_str());
  return s;
}

const uint8_t KEY[3] = {1, 2, 3};
const uint8_t MAGENTA[3] = {255, 0, 255};

// A 144 x 64 sheet: key layer with KEY backgrounds, depth digit by row, and a picture whose
// glyph names its sheet cell and whose colours vary with it.
Sheet PatternSheet(int w = 144, int h = 64, int layers = 3) {
  Sheet s(layers, w, h);
  for (int x = 0; x < w; x++)
    for (int y = 0; y < h; y++) {
      const uint8_t zero[3] = {0, 0, 0};
      // Blue is 200 in each foreground and green 90 in each background, so neither can equal KEY
      // or magenta: no cell turns transparent, and a plain colour index can be expected
      // everywhere.
      uint8_t fg[3] = {uint8_t(x * 5), uint8_t(y * 3), 200};
      uint8_t bg[3] = {uint8_t(y * 4), 90, uint8_t(x)};
      s.Set(0, x, y, 0, zero, KEY);
      if (layers > 1) s.Set(1, x, y, uint32_t('0' + y % 8), zero, zero);
      if (layers > 2) s.Set(2, x, y, uint32_t((x * 7 + y * 13) & 0xFF), fg, bg);
    }
  return s;
}

// Each component becomes a level, (5 * c + 128) / divisor, and the three levels form a base-6
// number added to 16. With divisor 255, a component of 255 gives 1403 / 255 = 5, so white is 231;
// with 400, used for reflections, it gives 3, so white is 145.
uint8_t CubeIndex(const uint8_t* c, int divisor) {
  return uint8_t(16 + 36 * ((5 * c[0] + 128) / divisor) + 6 * ((5 * c[1] + 128) / divisor) +
                 (5 * c[2] + 128) / divisor);
}

// Sizes are compared before contents, so that memcmp runs over the same length on both sides.
// Cells and frame indices both take 4 bytes an element.
bool SameSprite(const Sprite* a, const Sprite* b) {
  if (a->anims != b->anims || a->poses != b->poses || a->angles != b->angles) return false;
  for (int i = 0; i < a->poses; i++) {
    const Sprite::Pose& p = a->atlas[i];
    const Sprite::Pose& q = b->atlas[i];
    if (p.width != q.width || p.height != q.height || memcmp(p.ref, q.ref, sizeof p.ref) != 0)
      return false;
    if (memcmp(p.cell, q.cell, size_t(p.width) * p.height * 4) != 0) return false;
  }
  for (int m = 0; m < a->anims; m++) {
    if (a->anim[m].length != b->anim[m].length) return false;
    size_t n = size_t(a->anim[m].length) * a->angles * 2;
    if (memcmp(a->anim[m].frame_idx, b->anim[m].frame_idx, n * 4) != 0) return false;
  }
  return true;
}

TEST(LoadPlayer, CutsPatternSheetIntoPoses) {
  Sheet sheet = PatternSheet();
  Sprite* s = LoadBytes(Gzip(sheet.doc));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->anims, 2);
  EXPECT_EQ(s->poses, 144);
  EXPECT_EQ(s->angles, 8);
  for (int a = 0; a < 8; a++)
    for (int k = 0; k < 18; k++) {
      SCOPED_TRACE("angle " + std::to_string(a) + " picture " + std::to_string(k));
      const Sprite::Pose& p = s->atlas[18 * a + k];
      ASSERT_EQ(p.width, 8);
      ASSERT_EQ(p.height, 8);
      bool refl = k >= 9;
      EXPECT_EQ(p.ref[0], 8);
      EXPECT_EQ(p.ref[1], refl ? 14 : 2);
      EXPECT_EQ(p.ref[2], refl ? -15 : -1);
      for (int j = 0; j < 8; j++)
        for (int i = 0; i < 8; i++) {
          // The band of angle 0 is sheet rows 0 to 7, so j 0 reads row 7; for angle 1 it reads row
          // 15. Pose cells run along the rows, unlike the column-major sheet.
          int x = k * 8 + i, y = (a + 1) * 8 - 1 - j;  // row 0 is the band's bottom row
          const uint8_t* c = p.cell + (j * 8 + i) * 4;
          uint8_t fg[3] = {uint8_t(x * 5), uint8_t(y * 3), 200};
          uint8_t bg[3] = {uint8_t(y * 4), 90, uint8_t(x)};
          ASSERT_EQ(c[2], (x * 7 + y * 13) & 0xFF) << i << "," << j;
          ASSERT_EQ(c[0], CubeIndex(fg, refl ? 400 : 255)) << i << "," << j;
          ASSERT_EQ(c[1], CubeIndex(bg, refl ? 400 : 255)) << i << "," << j;
          ASSERT_EQ(c[3], y % 8) << i << "," << j;
        }
    }
  FreeSprite(s);
}

TEST(LoadPlayer, SheetLargerThanPicturesIgnoresRemainder) {
  // 150 x 70 cuts like 144 x 64; what lies right of column 144 and below row 64 is unused.
  Sheet big = PatternSheet(150, 70);
  // Columns of 64 cells instead of 70 put the same picture at other offsets in the document, so
  // the sprites match only if the loader steps by each sheet's true height.
  Sheet small = PatternSheet(144, 64);
  // The pattern depends on the sheet position alone, so both sheets agree where they overlap.
  Sprite* a = LoadBytes(Gzip(big.doc), "big");
  Sprite* b = LoadBytes(Gzip(small.doc), "small");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(a->atlas[0].width, 8);
  EXPECT_EQ(a->atlas[0].height, 8);
  EXPECT_TRUE(SameSprite(a, b));
  FreeSprite(a);
  FreeSprite(b);
}

// 17 columns over 18 pictures and 7 rows over 8 angles both divide to 0. The load still succeeds,
// with all 144 poses present but empty.
TEST(LoadPlayer, SheetTooSmallGivesEmptyPictures) {
  Sheet sheet = PatternSheet(17, 7);
  Sprite* s = LoadBytes(Gzip(sheet.doc));
  ASSERT_NE(s, nullptr);
  for (int i = 0; i < 144; i++) {
    EXPECT_EQ(s->atlas[i].width, 0);
    EXPECT_EQ(s->atlas[i].height, 0);
  }
  FreeSprite(s);
}

TEST(LoadPlayer, OptionalHeaderFieldsReadTheSame) {
  Sheet sheet = PatternSheet();
  Sprite* plain = LoadBytes(Gzip(sheet.doc), "plain");
  ASSERT_NE(plain, nullptr);
  struct Case {
    const char* what;
    Member m;
  } cases[] = {
      {"FNAME and FCOMMENT", {}},
      {"FEXTRA of XLEN 4", {}},
      {"FEXTRA of XLEN 0", {}},
      {"FHCRC", {}},
      {"all four", {}},
      {"FTEXT and reserved bits ignored", {}},
      {"stored blocks (level 0)", {}},
      {"best compression", {}},
      {"CRC-32 not compared", {}},
  };
  cases[0].m.flg = 8 | 16, cases[0].m.name = "player.xp", cases[0].m.comment = "a comment";
  // The extra payload looks like a deflate block and a zero byte; misreading XLEN breaks it.
  cases[1].m.flg = 4, cases[1].m.extra = {0x03, 0x00, 0x41, 0x00};
  cases[2].m.flg = 4;
  cases[3].m.flg = 2;
  cases[4].m.flg = 2 | 4 | 8 | 16, cases[4].m.extra = {9, 9, 9, 9, 9, 9}, cases[4].m.name = "n",
  cases[4].m.comment = "";
  cases[5].m.flg = 1 | 32 | 64 | 128;
  cases[6].m.level = 0;
  cases[7].m.level = 9;
  cases[8].m.crc_xor = 0x12345678;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sprite* s = LoadBytes(Gzip(sheet.doc, c.m));
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(SameSprite(s, plain));
    FreeSprite(s);
  }
  FreeSprite(plain);
}

TEST(LoadPlayer, RefusesBadFiles) {
  Sheet sheet = PatternSheet(18, 8);
  Bytes good = Gzip(sheet.doc);
  Sprite* fixture = LoadBytes(good);
  ASSERT_NE(fixture, nullptr) << "the unbroken fixture must load";
  FreeSprite(fixture);

  auto with = [&](size_t at, uint8_t v) {
    Bytes b = good;
    b[at] = v;
    return b;
  };
  Member wrong_isize;
  wrong_isize.isize_delta = 1;
  Member short_isize;
  short_isize.isize_delta = -1;
  Member unterminated;
  unterminated.flg = 8;
  Member long_extra;
  long_extra.flg = 4;
  long_extra.extra = {1, 2};

  Bytes cut_name = Gzip(sheet.doc, unterminated);
  cut_name.resize(11);  // a file name that runs to the end of the file
  Bytes long_xlen = Gzip(sheet.doc, long_extra);
  long_xlen[10] = 0xFF, long_xlen[11] = 0xFF;  // XLEN beyond the end of the file
  Bytes header_and_trailer(good.begin(), good.begin() + 10);
  header_and_trailer.insert(header_and_trailer.end(), good.end() - 8, good.end());
  Bytes one_byte_body(good.begin(), good.begin() + 11);
  one_byte_body.insert(one_byte_body.end(), good.end() - 8, good.end());
  Sheet bad_version = PatternSheet(18, 8);
  // Turns the version into 0xFFFFFFFE before compression, so the CRC and length agree with the
  // document and only the version is wrong.
  bad_version.doc[0] = 0xFE;
  Sheet two_layers = PatternSheet(18, 8, 2);
  Bytes garbage = good;
  // Overwrites the body but spares the 10-byte header and the 8-byte trailer. The first three bits
  // then read 111, which names the reserved deflate block type.
  for (size_t i = 10; i + 8 < garbage.size(); i++) garbage[i] = 0xFF;

  struct Case {
    const char* what;
    Bytes file;
  } cases[] = {
      {"empty file", {}},
      {"header of 9 bytes", Bytes(good.begin(), good.begin() + 9)},
      {"id1 not 31", with(0, 30)},
      {"id2 not 139", with(1, 138)},
      {"cm not 8", with(2, 7)},
      {"no body", header_and_trailer},
      {"body shorter than the trailer", Bytes(good.begin(), good.begin() + 17)},
      {"one-byte body", one_byte_body},
      {"isize one too large", Gzip(sheet.doc, wrong_isize)},
      {"isize one too small", Gzip(sheet.doc, short_isize)},
      {"unterminated file name", cut_name},
      {"extra field beyond the end", long_xlen},
      {"version word not -1", Gzip(bad_version.doc)},
      {"two layers", Gzip(two_layers.doc)},
      {"body not deflate", garbage},
      {"trailer cut", Bytes(good.begin(), good.end() - 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(LoadBytes(c.file), nullptr);
  }
  EXPECT_EQ(LoadPlayer(TempPath("missing").c_str()), nullptr);
}

// A FIFO whose open would wait for a writer ends the test program instead of hanging it.
void OpenBlocked(int) {
  static const char msg[] = "opening a FIFO blocked\n";
  // A signal handler may use only async-signal-safe calls; write and _exit are, printf and exit
  // are not.
  if (write(2, msg, sizeof msg - 1) < 0) _exit(2);
  _exit(1);
}

// Only a regular file is read, and the open never waits: a directory, a FIFO without a writer
// and a device give null; a symbolic link to a sprite file loads it.
TEST(LoadPlayer, OnlyRegularFilesAreRead) {
  const std::string dir = TempPath("dir"), fifo = TempPath("fifo"), file = TempPath("file"),
                    link = TempPath("link");
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  Sheet sheet = PatternSheet(18, 8);
  Bytes good = Gzip(sheet.doc);
  FILE* f = fopen(file.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fwrite(good.data(), 1, good.size(), f);
  fclose(f);
  ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
  struct Case {
    const char* what;
    std::string path;
    bool loads;
  } cases[] = {
      {"directory", dir, false},
      {"FIFO without a writer", fifo, false},
      {"/dev/zero", "/dev/zero", false},
      {"symbolic link to a sprite file", link, true},
  };
  signal(SIGALRM, OpenBlocked);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Bounds each load at 10 seconds. The alarm(0) after it is needed, or a pending alarm could
    // end the program during later work.
    alarm(10);
    Sprite* s = LoadPlayer(c.path.c_str());
    alarm(0);
    EXPECT_EQ(s != nullptr, c.loads);
    if (s) FreeSprite(s);
  }
  signal(SIGALRM, SIG_DFL);
  rmdir(dir.c_str());
  unlink(fifo.c_str());
  unlink(link.c_str());
  unlink(file.c_str());
}

TEST(LoadPlayer, FourLayersIgnoreTheFourth) {
  Sheet three = PatternSheet(144, 64, 3);
  Sheet four = PatternSheet(144, 64, 4);
  // If layer 3 were used for the picture, its magenta background would hide the colours and its
  // glyph would be Z, so the two sprites would differ.
  for (int x = 0; x < 144; x++)
    for (int y = 0; y < 64; y++) four.Set(3, x, y, 'Z', MAGENTA, MAGENTA);
  Sprite* a = LoadBytes(Gzip(three.doc), "three");
  Sprite* b = LoadBytes(Gzip(four.doc), "four");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(SameSprite(a, b));
  FreeSprite(a);
  FreeSprite(b);
}

// One cell at the top-left of every picture of angle 0 (sheet row 7, pose row 7, column 0).
TEST(LoadPlayer, CellColoursDepthAndTransparency) {
  const uint8_t black[3] = {0, 0, 0};
  const uint8_t key[3] = {10, 20, 30};
  struct Case {
    const char* what;
    // Digits give 0 to 9 and capitals 10 to 35, so C is 12; the other glyphs tried here, lower
    // case c included, give 255. The full word counts: 0x100 + '5' has the low byte of '5' but is
    // no digit.
    uint32_t depth_glyph;
    uint8_t fg[3], bg[3];
    uint32_t glyph;
    // Expected cell bytes; a colour of 255 means transparent. A magenta background clears both
    // colours, while the key colour clears only the side it is on.
    int fg_normal, fg_refl, bg_normal, bg_refl, depth;
  } cases[] = {
      {"white on black", '7', {255, 255, 255}, {0, 0, 0}, 219, 231, 145, 16, 16, 7},
      {"black on white", 'C', {0, 0, 0}, {255, 255, 255}, 65, 16, 16, 231, 145, 12},
      {"grey rounds to level 3, or 1 reflected",
       'c',
       {128, 128, 128},
       {128, 128, 128},
       1,
       145,
       59,
       145,
       59,
       255},
      {"magenta background hides both",
       '0',
       {255, 255, 255},
       {255, 0, 255},
       223,
       255,
       255,
       255,
       255,
       0},
      {"key foreground is transparent", '9', {10, 20, 30}, {0, 0, 0}, 220, 255, 255, 16, 16, 9},
      {"key background is transparent",
       'A',
       {255, 255, 255},
       {10, 20, 30},
       220,
       231,
       145,
       255,
       255,
       10},
      {"Z is the deepest", 'Z', {0, 0, 0}, {0, 0, 0}, 0, 16, 16, 16, 16, 35},
      {"the whole glyph word is compared",
       0x100 + '5',
       {0, 0, 0},
       {0, 0, 0},
       0x200 + 'x',
       16,
       16,
       16,
       16,
       255},
      {"colon is no digit", ':', {0, 0, 0}, {0, 0, 0}, 0, 16, 16, 16, 16, 255},
      {"at-sign is no letter", '@', {0, 0, 0}, {0, 0, 0}, 0, 16, 16, 16, 16, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sheet sheet(3, 144, 64);
    // The key colour is the background of layer 0, here {10, 20, 30} over the whole sheet. It
    // differs from KEY, so the loader has to take it from the file.
    for (int x = 0; x < 144; x++)
      for (int y = 0; y < 64; y++) sheet.Set(0, x, y, 0, black, key);
    for (int k = 0; k < 18; k++) {
      sheet.Set(1, k * 8, 0, c.depth_glyph, black, black);
      sheet.Set(2, k * 8, 0, c.glyph, c.fg, c.bg);
    }
    Sprite* s = LoadBytes(Gzip(sheet.doc));
    ASSERT_NE(s, nullptr);
    for (int k = 0; k < 18; k++) {
      // Poses are stored bottom row first, so sheet row 0 of an 8-row band ends in pose row 7, at
      // byte 224.
      const uint8_t* cell = s->atlas[k].cell + (7 * 8 + 0) * 4;
      bool refl = k >= 9;
      EXPECT_EQ(cell[0], refl ? c.fg_refl : c.fg_normal) << k;
      EXPECT_EQ(cell[1], refl ? c.bg_refl : c.bg_normal) << k;
      EXPECT_EQ(cell[2], c.glyph & 0xFF) << k;
      EXPECT_EQ(cell[3], c.depth) << k;
    }
    FreeSprite(s);
  }
}

TEST(LoadPlayer, FrameTables) {
  Sprite* s = LoadBytes(Gzip(PatternSheet(18, 8).doc));
  ASSERT_NE(s, nullptr);
  // The tables are indexed by (reflection * angles + angle) * length + frame. An angle owns 18
  // poses: one idle, 8 walk frames, then the same nine reflected, so angle 2 starts at 36 and its
  // reflections at 45.
  const Sprite::Anim& idle = s->anim[0];
  const Sprite::Anim& walk = s->anim[1];
  ASSERT_EQ(idle.length, 1);
  ASSERT_EQ(walk.length, 8);
  // Angle 2: idle 36 and 45; walk 37..44 normal, 46..53 reflected.
  EXPECT_EQ(idle.frame_idx[(0 * 8 + 2) * 1], 36);
  EXPECT_EQ(idle.frame_idx[(1 * 8 + 2) * 1], 45);
  for (int f = 0; f < 8; f++) {
    EXPECT_EQ(walk.frame_idx[(0 * 8 + 2) * 8 + f], 37 + f);
    EXPECT_EQ(walk.frame_idx[(1 * 8 + 2) * 8 + f], 46 + f);
  }
  // The last entries of each table: angle 7, reflection.
  EXPECT_EQ(idle.frame_idx[15], 18 * 7 + 9);
  // Slot 127 is (8 + 7) * 8 + 7, and its value, 143, is the last pose in the atlas.
  EXPECT_EQ(walk.frame_idx[127], 18 * 7 + 9 + 1 + 7);
  FreeSprite(s);
}

TEST(FreeSprite, AcceptsNull) {
  FreeSprite(nullptr);
}

}  // namespace
