// The font tool: its PNG writer against zlib and libpng, and the atlases and icon it draws,
// decoded with the system's PNG library.
#include <gtest/gtest.h>
#include <png.h>
#include <stdlib.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "tools/fonts/png_write.h"

namespace {

// A width of 0 marks a failed decode. color_type uses the PNG numbers, 0 for grey and 6 for RGBA.
struct Image {
  int width = 0, height = 0, color_type = -1, bit_depth = 0;
  std::vector<uint8_t> px;  // rows from the top
};

Image Decode(const std::vector<uint8_t>& file) {
  Image img;
  png_image pi = {};
  pi.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&pi, file.data(), file.size())) return img;
  img.width = static_cast<int>(pi.width);
  img.height = static_cast<int>(pi.height);
  bool grey = (pi.format & PNG_FORMAT_FLAG_COLOR) == 0;
  // Decided by the colour flag alone, so anything with colour is read as RGBA. The depth is that
  // of the decoded pixels, which both requested formats deliver as 8 bits per channel.
  img.color_type = grey ? 0 : 6;
  img.bit_depth = 8;
  pi.format = grey ? PNG_FORMAT_GRAY : PNG_FORMAT_RGBA;
  // PNG_IMAGE_SIZE depends on pi.format, so the format has to be set first.
  img.px.resize(PNG_IMAGE_SIZE(pi));
  if (!png_image_finish_read(&pi, nullptr, img.px.data(), 0, nullptr)) img.width = 0;
  png_image_free(&pi);
  return img;
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::vector<uint8_t> out;
  FILE* f = fopen(path.c_str(), "rb");
  // A missing file yields an empty vector, which Decode turns into an image of width 0.
  if (!f) return out;
  // An int, so that EOF stays distinct from a byte of 255.
  int c;
  while ((c = fgetc(f)) != EOF) out.push_back(static_cast<uint8_t>(c));
  fclose(f);
  return out;
}

TEST(PngWriter, ChecksumsMatchZlib) {
  std::vector<uint8_t> data(70000);
  for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
  for (size_t n : {size_t(0), size_t(1), size_t(5552), size_t(70000)}) {
    SCOPED_TRACE(n);
    // 0 and 1 are zlib's starting values for the two checksums, so they are also the expected
    // results for the empty input.
    EXPECT_EQ(Crc32(data.data(), n), crc32(0, data.data(), static_cast<uInt>(n)));
    EXPECT_EQ(Adler32(data.data(), n), adler32(1, data.data(), static_cast<uInt>(n)));
  }
}

TEST(PngWriter, ImagesRoundTripThroughLibpng) {
  struct Case {
    int w, h, type;
  } cases[] = {{1, 1, 0}, {3, 2, 6}, {300, 250, 0}, {200, 100, 6}};  // the last two: many blocks
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " type " << c.type);
    size_t n = static_cast<size_t>(c.w * c.h * (c.type == 6 ? 4 : 1));
    std::vector<uint8_t> px(n);
    // The i / 13 term breaks the period of 256 that i * 7 alone would have: index 256 gives 19
    // where index 0 gives 0, so shifted data does not compare equal.
    for (size_t i = 0; i < n; i++) px[i] = static_cast<uint8_t>(i * 7 + i / 13);
    std::vector<uint8_t> file;
    WritePNG(file, c.w, c.h, c.type, px.data());
    Image img = Decode(file);
    EXPECT_EQ(img.width, c.w);
    EXPECT_EQ(img.height, c.h);
    EXPECT_EQ(img.color_type, c.type);
    EXPECT_EQ(img.px, px);
  }
}

// Runs the tool once for the whole suite; the tests then only read the files it left in dir.
class FontTool : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // mkdtemp overwrites the X's in place, so this must be a writable array.
    char tmpl[] = "/tmp/quarn_fonttool_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    std::string cmd = std::string(MAKE_FONTS) + " " + dir;
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  static void TearDownTestSuite() {
    std::string cmd = "rm -rf " + dir;
    if (system(cmd.c_str()) != 0) ADD_FAILURE() << cmd;
  }
  static std::string dir;

  struct Atlas {
    Image img;
    int cw, ch;
    // Ink pixels of glyph g.
    int Coverage(int g) const {
      int n = 0;
      for (int y = 0; y < ch; y++)
        for (int x = 0; x < cw; x++) n += At(g, x, y);
      return n;
    }
    bool At(int g, int x, int y) const {
      // Glyphs fill the atlas row by row, 16 to a row, one byte per pixel. In the 6x12 atlas 'A'
      // (65) is row 4, column 1, so its top left pixel is 48 * 96 + 6 = 4614.
      return img.px[static_cast<size_t>(((g / 16) * ch + y) * img.width + (g % 16) * cw + x)] != 0;
    }
  };
  static Atlas Load(int cw, int ch) {
    char name[64];
    snprintf(name, sizeof name, "/fonts/cp437_%dx%d.png", cw, ch);
    Atlas a{Decode(ReadFile(dir + name)), cw, ch};
    return a;
  }
};
std::string FontTool::dir;

TEST_F(FontTool, AtlasesHoldSixteenBySixteenGlyphs) {
  for (int s : {1, 2}) {
    SCOPED_TRACE(s);
    Atlas a = Load(6 * s, 12 * s);
    // Fatal checks, because At computes its index from the width and does not test it against the
    // pixel count.
    ASSERT_EQ(a.img.width, 16 * 6 * s);
    ASSERT_EQ(a.img.height, 16 * 12 * s);
    EXPECT_EQ(a.img.color_type, 0);
    for (uint8_t v : a.img.px) ASSERT_TRUE(v == 0 || v == 255);
    int cells = a.cw * a.ch;
    EXPECT_EQ(a.Coverage(0), 0);
    EXPECT_EQ(a.Coverage(' '), 0);
    EXPECT_EQ(a.Coverage(255), 0);
    EXPECT_EQ(a.Coverage(219), cells);
    // Half blocks: 36 of 72 pixels in the small atlas, 144 of 288 in the large one. The loops
    // below then check which half is inked for 220, 223 and 222, along one column or row.
    for (int g : {220, 221, 222, 223}) EXPECT_EQ(a.Coverage(g), cells / 2) << g;
    for (int y = 0; y < a.ch; y++) {
      EXPECT_EQ(a.At(220, 0, y), y >= a.ch / 2);
      EXPECT_EQ(a.At(223, 0, y), y < a.ch / 2);
    }
    for (int x = 0; x < a.cw; x++) EXPECT_EQ(a.At(222, x, 0), x >= a.cw / 2);
    // Shades and the renderer's density glyphs grow denser in order.
    EXPECT_EQ(a.Coverage(176) * 4, cells);
    // Multiplied out to stay in whole pixels: the three shades must cover 18, 36 and 54 of 72.
    EXPECT_EQ(a.Coverage(177) * 2, cells);
    EXPECT_EQ(a.Coverage(178) * 4, cells * 3);
    EXPECT_LT(a.Coverage('.'), a.Coverage(':'));
    EXPECT_LT(a.Coverage(':'), a.Coverage('%'));
    EXPECT_GT(a.Coverage('.'), 0);
    // The depth-edge glyphs: "_" is the bottom row, 196 one line through the middle.
    for (int x = 0; x < a.cw; x++) {
      EXPECT_TRUE(a.At('_', x, a.ch - 1));
      // Row 5 for s = 1 and row 11 for s = 2, the upper of two rows. With the coverage check
      // below, the small glyph can have no ink outside its line.
      EXPECT_TRUE(a.At(196, x, (a.ch - s) / 2));
    }
    EXPECT_EQ(a.Coverage(196), a.cw * s);
    // Everything with a picture has one.
    for (int g = 1; g < 255; g++) {
      if (g != ' ') {
        EXPECT_GT(a.Coverage(g), 0) << "glyph " << g;
      }
    }
  }
}

TEST_F(FontTool, LargeAtlasDoublesTheHandDrawnGlyphs) {
  Atlas small = Load(6, 12), large = Load(12, 24);
  // The casts give the list a single element type, and the codes above 127 are plain numbers
  // because char may be signed.
  for (int g : {int{'A'}, int{'g'}, int{'%'}, 130, 225}) {
    SCOPED_TRACE(g);
    for (int y = 0; y < 24; y++)
      for (int x = 0; x < 12; x++)
        ASSERT_EQ(large.At(g, x, y), small.At(g, x / 2, y / 2)) << x << "," << y;
  }
}

TEST_F(FontTool, IconIsSmallRgbaAndOutputIsDeterministic) {
  Image icon = Decode(ReadFile(dir + "/icons/app.png"));
  EXPECT_EQ(icon.width, 32);
  EXPECT_EQ(icon.height, 32);
  EXPECT_EQ(icon.color_type, 6);
  EXPECT_EQ(icon.px[3], 0) << "transparent corner";
  // The alpha byte of pixel (16, 16), at offset 528 * 4 + 3 = 2115, must be opaque.
  EXPECT_EQ(icon.px[(16 * 32 + 16) * 4 + 3], 255);

  char tmpl[] = "/tmp/quarn_fonttool_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string again = tmpl;
  ASSERT_EQ(system((std::string(MAKE_FONTS) + " " + again).c_str()), 0);
  for (const char* f : {"/fonts/cp437_6x12.png", "/fonts/cp437_12x24.png", "/icons/app.png"}) {
    SCOPED_TRACE(f);
    std::vector<uint8_t> a = ReadFile(dir + f), b = ReadFile(again + f);
    // Needed because two missing files would both read as empty and compare equal.
    EXPECT_FALSE(a.empty());
    EXPECT_EQ(a, b);
  }
  ASSERT_EQ(system(("rm -rf " + again).c_str()), 0);
  // Without an argument, and with a directory that cannot be created under /proc, the tool must
  // exit with a failure status.
  EXPECT_NE(system((std::string(MAKE_FONTS) + " 2>/dev/null").c_str()), 0) << "usage";
  EXPECT_NE(system((std::string(MAKE_FONTS) + " /proc/no/such 2>/dev/null").c_str()), 0);
}

}  // namespace
