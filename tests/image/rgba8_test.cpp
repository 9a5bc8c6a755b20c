// The pixel-format converters: each format's pixel value in the four packings, the packed
// layout of small pixels, palette ranges, and the formats each converter leaves alone.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "image/image.h"

namespace {

// Runs the converters over tables of packed input bytes and compares the words they write with the
// expected channels of each pixel. The helpers abgr and argb pack those channels in the two byte
// orders, and Palette supplies entries that can be worked out from their index. Where a test must
// show that something was not written, the output holds a marker first. The unsigned long
// expectations are the 32-bit argb value widened with its sign, so they presume a 64-bit unsigned
// long.
typedef std::vector<uint8_t> Bytes;

struct Palette {
  uint8_t e[256][4];
  // Each channel follows its own rule, so a wrong entry changes the result. Values wrap at 8 bits:
  // entry 200 is (200, 55, 88, 72), since 600 mod 256 is 88.
  Palette() {
    for (int i = 0; i < 256; i++) {
      e[i][0] = (uint8_t)i;
      e[i][1] = (uint8_t)(255 - i);
      e[i][2] = (uint8_t)(i * 3);
      e[i][3] = (uint8_t)(i ^ 0x80);
    }
  }
};

// R lands in the low byte: (255, 0, 0, 255) gives 0xFF0000FF. With signed int parameters, a << 24
// would overflow from alpha 128 up.
uint32_t abgr(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
  return a << 24 | b << 16 | g << 8 | r;
}
uint32_t argb(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
  return a << 24 | r << 16 | g << 8 | b;
}

// One image of every format, with the R, G, B, A each pixel should give.
struct FormatCase {
  ZET_ImageFormat format;
  int width, height;
  Bytes data;
  std::vector<std::vector<uint32_t>> rgba;
};

// Pixels smaller than a byte are read from the high bits down and spread over 0..255: 0x1B is 00
// 01 10 11, so the 2-bit pixels are 0, 85 and 170 and the last pair is left over. Of a 16-bit
// channel only the first byte counts.
std::vector<FormatCase> format_cases() {
  return {
      {ZET_RGB8, 2, 1, {255, 0, 0, 1, 2, 3}, {{255, 0, 0, 255}, {1, 2, 3, 255}}},
      {ZET_RGB16, 1, 1, {0xAB, 1, 0xCD, 2, 0xEF, 3}, {{0xAB, 0xCD, 0xEF, 255}}},
      {ZET_RGBA8, 1, 1, {0, 0, 255, 127}, {{0, 0, 255, 127}}},
      {ZET_RGBA16, 1, 1, {1, 9, 2, 9, 3, 9, 4, 9}, {{1, 2, 3, 4}}},
      // 1-bit grey 16 x 2: row 0 from bytes 0 and 1, row 1 from bytes 2 and 3.
      {ZET_LUMINANCE1,
       16,
       2,
       {0x80, 0x01, 0x00, 0xFF},
       [] {
         std::vector<std::vector<uint32_t>> p;
         for (int i = 0; i < 32; i++) {
           // Bits count from the top of a byte: 0x80 lights pixel 0, 0x01 pixel 15, and 0xFF
           // pixels 24 to 31.
           bool on = i == 0 || i == 15 || i >= 24;
           uint32_t v = on ? 255 : 0;
           p.push_back({v, v, v, 255});
         }
         return p;
       }()},
      // Packed rows: 3 pixels of 1 bit a row, rows 101 and 011 in one byte.
      {ZET_LUMINANCE1,
       3,
       2,
       {0xAC},
       {{255, 255, 255, 255},
        {0, 0, 0, 255},
        {255, 255, 255, 255},
        {0, 0, 0, 255},
        {255, 255, 255, 255},
        {255, 255, 255, 255}}},
      {ZET_LUMINANCE2, 3, 1, {0x1B}, {{0, 0, 0, 255}, {85, 85, 85, 255}, {170, 170, 170, 255}}},
      // 4-bit grey of width 3: the third pixel is the high nibble of the second byte.
      {ZET_LUMINANCE4,
       3,
       1,
       {0x0F, 0xA0},
       {{0, 0, 0, 255}, {255, 255, 255, 255}, {170, 170, 170, 255}}},
      // 4-bit, 3 x 2 packed: row 1 starts in the middle of byte 1.
      {ZET_LUMINANCE4,
       3,
       2,
       {0x12, 0x34, 0x56},
       {{17, 17, 17, 255},
        {34, 34, 34, 255},
        {51, 51, 51, 255},
        {68, 68, 68, 255},
        {85, 85, 85, 255},
        {102, 102, 102, 255}}},
      {ZET_LUMINANCE8, 2, 1, {7, 200}, {{7, 7, 7, 255}, {200, 200, 200, 255}}},
      {ZET_LUMINANCE16, 1, 1, {0x80, 0x7F}, {{0x80, 0x80, 0x80, 255}}},
      {ZET_LUMINANCE_ALPHA8, 1, 1, {9, 10}, {{9, 9, 9, 10}}},
      {ZET_LUMINANCE_ALPHA16, 1, 1, {9, 1, 10, 2}, {{9, 9, 9, 10}}},
  };
}

TEST(ConvertTest, EveryFormatInEveryPacking) {
  for (const FormatCase& c : format_cases()) {
    SCOPED_TRACE("format " + std::to_string(c.format) + " " + std::to_string(c.width) + "x" +
                 std::to_string(c.height));
    const size_t n = (size_t)c.width * c.height;
    ASSERT_EQ(c.rgba.size(), n);
    // The data on the heap at its exact size: a read past it is caught.
    Bytes data = c.data;
    std::vector<uint32_t> a(n + 1, 0x12345678), b(n + 1, 0x12345678);
    std::vector<unsigned long> l(n + 1, 0x12345678);
    Convert_UI32_AABBGGRR(a.data(), c.format, c.width, c.height, data.data(), 0, nullptr);
    Convert_UI32_AARRGGBB(b.data(), c.format, c.width, c.height, data.data(), 0, nullptr);
    Convert_UL_AARRGGBB(l.data(), c.format, c.width, c.height, data.data(), 0, nullptr);
    for (size_t i = 0; i < n; i++) {
      const auto& p = c.rgba[i];
      EXPECT_EQ(a[i], abgr(p[0], p[1], p[2], p[3])) << "pixel " << i;
      EXPECT_EQ(b[i], argb(p[0], p[1], p[2], p[3])) << "pixel " << i;
      // The 32-bit value is taken as signed before widening, so an alpha of 128 or more fills the
      // upper half with ones: 0xFFFF0000 becomes 0xFFFFFFFFFFFF0000.
      EXPECT_EQ(l[i], (unsigned long)(long)(int32_t)argb(p[0], p[1], p[2], p[3])) << i;
    }
    EXPECT_EQ(a[n], 0x12345678u);  // nothing past width * height
    EXPECT_EQ(l[n], 0x12345678u);
  }
}

// The results are literals, so a mistake in abgr or argb cannot hide here. Alpha 255 shows the
// sign extension, and alpha 127 leaves the upper half zero.
TEST(ConvertTest, PinnedPackings) {
  const uint8_t red[3] = {255, 0, 0};
  uint32_t v;
  Convert_UI32_AABBGGRR(&v, ZET_RGB8, 1, 1, red, 0, nullptr);
  EXPECT_EQ(v, 0xFF0000FFu);
  Convert_UI32_AARRGGBB(&v, ZET_RGB8, 1, 1, red, 0, nullptr);
  EXPECT_EQ(v, 0xFFFF0000u);
  unsigned long l;
  Convert_UL_AARRGGBB(&l, ZET_RGB8, 1, 1, red, 0, nullptr);
  EXPECT_EQ(l, 0xFFFFFFFFFFFF0000ul);
  const uint8_t blue[4] = {0, 0, 255, 127};
  Convert_UI32_AARRGGBB(&v, ZET_RGBA8, 1, 1, blue, 0, nullptr);
  EXPECT_EQ(v, 0x7F0000FFu);
  Convert_UL_AARRGGBB(&l, ZET_RGBA8, 1, 1, blue, 0, nullptr);
  EXPECT_EQ(l, 0x7F0000FFul);
}

TEST(ConvertTest, PaletteFormats) {
  Palette pal;
  struct Case {
    ZET_ImageFormat format;
    int width;
    Bytes data;
    // Palette index of each pixel, high bits first: 0x6C is 01 10 11 00, so 1, 2, 3, and 0x5F 0x20
    // gives the nibbles 5, 15, 2.
    std::vector<int> indices;
  };
  const std::vector<Case> cases = {
      {ZET_PALETTE1, 3, {0xA0}, {1, 0, 1}},
      {ZET_PALETTE_ALPHA1, 3, {0x40}, {0, 1, 0}},
      {ZET_PALETTE2, 3, {0x6C}, {1, 2, 3}},
      {ZET_PALETTE_ALPHA2, 3, {0x6C}, {1, 2, 3}},
      {ZET_PALETTE4, 3, {0x5F, 0x20}, {5, 15, 2}},
      {ZET_PALETTE_ALPHA4, 3, {0x5F, 0x20}, {5, 15, 2}},
      {ZET_PALETTE8, 3, {5, 200, 1}, {5, 200, 1}},
      {ZET_PALETTE_ALPHA8, 3, {5, 200, 1}, {5, 200, 1}},
  };
  for (const Case& c : cases) {
    // 256 covers any 8-bit index, 2 accepts only indices 0 and 1, and 0 puts even index 0 out of
    // range.
    for (int pal_size : {256, 2, 0}) {
      SCOPED_TRACE("format " + std::to_string(c.format) + " pal_size " + std::to_string(pal_size));
      Bytes data = c.data;
      std::vector<uint32_t> a(3), b(3);
      std::vector<unsigned long> l(3);
      Convert_UI32_AABBGGRR(a.data(), c.format, c.width, 1, data.data(), pal_size, pal.e);
      Convert_UI32_AARRGGBB(b.data(), c.format, c.width, 1, data.data(), pal_size, pal.e);
      Convert_UL_AARRGGBB(l.data(), c.format, c.width, 1, data.data(), pal_size, pal.e);
      for (int i = 0; i < 3; i++) {
        const int k = c.indices[i];
        const uint8_t* e = pal.e[k];
        // An index at or past pal_size must give a pixel of 0, alpha included, although pal.e does
        // hold an entry there.
        const bool in = k < pal_size;
        EXPECT_EQ(a[i], in ? abgr(e[0], e[1], e[2], e[3]) : 0u) << i;
        EXPECT_EQ(b[i], in ? argb(e[0], e[1], e[2], e[3]) : 0u) << i;
        EXPECT_EQ(l[i], in ? (unsigned long)(long)(int32_t)argb(e[0], e[1], e[2], e[3]) : 0ul);
      }
    }
  }
}

// The result has the luminance in the top byte and the colour below it, first byte lowest, so
// {0x11, 0x22, 0x33} gives 0x332211. For 8-bit channels the luminance is (2R + 3G + B + 3) / 6:
// red 255 gives 513 / 6 = 85, green 255 gives 768 / 6 = 128.
TEST(ConvertTest, Luminance) {
  const uint8_t white[3] = {255, 255, 255};
  const uint8_t rgb[3] = {0x11, 0x22, 0x33};
  Palette pal;
  struct Case {
    const char* what;
    ZET_ImageFormat format;
    Bytes data;
    int pal_size;
    const uint8_t* colour;
    // A null colour leaves the low 24 bits zero, except in the row whose palette index is out of
    // range, which expects 0x00FFFFFF.
    uint32_t expect;
  };
  const std::vector<Case> cases = {
      {"white", ZET_RGB8, {255, 255, 255}, 0, white, 0xFFFFFFFF},
      {"black", ZET_RGB8, {0, 0, 0}, 0, white, 0x00FFFFFF},
      {"red", ZET_RGB8, {255, 0, 0}, 0, white, 85u << 24 | 0xFFFFFF},
      {"colour bytes", ZET_RGB8, {255, 0, 0}, 0, rgb, 85u << 24 | 0x332211},
      {"null colour", ZET_RGB8, {255, 0, 0}, 0, nullptr, 85u << 24},
      {"rgba ignores alpha", ZET_RGBA8, {0, 255, 0, 0}, 0, nullptr, 128u << 24},
      {"rgb16 red", ZET_RGB16, {0xFF, 0xFF, 0, 0, 0, 0}, 0, nullptr, 85u << 24},
      {"rgb16 0x0100", ZET_RGB16, {1, 0, 0, 0, 0, 0}, 0, nullptr, 0},
      // 2R + 3G + B at the rounding edges: 771 gives (771 + 771) / 1542 = 1, 770 gives 0.
      {"rgb16 weighted sum 771", ZET_RGB16, {0, 0, 1, 1, 0, 0}, 0, nullptr, 1u << 24},
      {"rgb16 weighted sum 770", ZET_RGB16, {1, 0x81, 0, 0, 0, 0}, 0, nullptr, 0},
      {"rgba16 weighted sum 2313", ZET_RGBA16, {0, 0, 3, 3, 0, 0, 0, 0}, 0, nullptr, 2u << 24},
      {"rgba16 weighted sum 2312", ZET_RGBA16, {0, 0, 3, 2, 0, 2, 0, 0}, 0, nullptr, 1u << 24},
      {"rgba16 white", ZET_RGBA16, {255, 255, 255, 255, 255, 255, 0, 0}, 0, nullptr, 255u << 24},
      {"grey", ZET_LUMINANCE8, {77}, 0, nullptr, 77u << 24},
      {"grey alpha", ZET_LUMINANCE_ALPHA8, {77, 1}, 0, nullptr, 77u << 24},
      // Entry 6 is (6, 249, 18): (12 + 747 + 18 + 3) / 6 = 130.
      {"palette", ZET_PALETTE8, {6}, 7, white, 130u << 24 | 0xFFFFFF},
      {"palette alpha", ZET_PALETTE_ALPHA8, {6}, 7, nullptr, 130u << 24},
      {"palette index out of range", ZET_PALETTE8, {5}, 2, nullptr, 0x00FFFFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes data = c.data;
    // No row expects 1, so v[0] also reveals a converter that wrote nothing; v[1] must keep its 1
    // because the image is one pixel.
    uint32_t v[2] = {1, 1};
    ConvertLuminance_UI32_LLZZYYXX(v, c.colour, c.format, 1, 1, data.data(), c.pal_size, pal.e);
    EXPECT_EQ(v[0], c.expect);
    EXPECT_EQ(v[1], 1u);
  }
}

TEST(ConvertTest, WritesNothing) {
  const Bytes data(64, 0xFF);
  Palette pal;
  for (int f = 0; f <= 21; f++) {
    const ZET_ImageFormat format = (ZET_ImageFormat)f;
    const bool luminance_handles =
        f == 1 || f == 2 || f == 3 || f == 4 || f == 8 || f == 10 || f == 15 || f == 19;
    const bool rgba_handles = f >= 1 && f <= 19;
    for (int size : {0, 1}) {
      SCOPED_TRACE("format " + std::to_string(f) + " size " + std::to_string(size));
      // 7 cannot be a converted pixel here: with data of 0xFF and this palette, each written word
      // has bits set in its top byte.
      uint32_t a = 7, b = 7, c = 7;
      unsigned long l = 7;
      Convert_UI32_AABBGGRR(&a, format, size, 1, data.data(), 256, pal.e);
      Convert_UI32_AARRGGBB(&b, format, 1, size, data.data(), 256, pal.e);
      Convert_UL_AARRGGBB(&l, format, size, size, data.data(), 256, pal.e);
      ConvertLuminance_UI32_LLZZYYXX(&c, nullptr, format, 1, size, data.data(), 256, pal.e);
      EXPECT_EQ(a != 7, size == 1 && rgba_handles);
      EXPECT_EQ(b != 7, size == 1 && rgba_handles);
      EXPECT_EQ(l != 7, size == 1 && rgba_handles);
      EXPECT_EQ(c != 7, size == 1 && luminance_handles);
    }
  }
  uint32_t v = 7;
  // A negative side makes the product -15, which must count as nothing to do and not as a huge
  // unsigned count.
  Convert_UI32_AABBGGRR(&v, ZET_RGB8, -3, 5, data.data(), 0, nullptr);
  EXPECT_EQ(v, 7u);
}

}  // namespace
