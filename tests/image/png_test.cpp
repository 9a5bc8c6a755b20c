// The PNG decoder against libpng (images of every colour type, depth and filter written and
// read back by libpng), hand-built files for the chunk, palette, header and zlib rules, the
// unfilter's predictors, and the converters on what the decoder delivers.
#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "image/image.h"
#include "tests/image/bitwriter.h"

namespace {

typedef std::vector<uint8_t> Bytes;

// ---- libpng as the oracle ----

struct PngSpec {
  uint32_t width, height;
  int color_type, depth;
  int filters;       // PNG_FILTER_* mask
  int palette_size;  // PLTE entries (colour type 3)
  int trns;          // tRNS: alpha bytes of a palette image, or 1 for a grey/RGB key colour
};

struct Decoded {  // what libpng reads back, rows byte-aligned
  std::vector<Bytes> rows;
  std::vector<png_color> palette;
  Bytes alphas;
};

// Appends each block libpng hands over to the vector given to png_set_write_fn, so the finished
// file builds up in memory. It must match the io pointer type that libpng_write passes.
void write_cb(png_structp png, png_bytep data, png_size_t n) {
  Bytes* out = (Bytes*)png_get_io_ptr(png);
  out->insert(out->end(), data, data + n);
}
// Does nothing because the output is a vector with nothing to flush. It is still passed, since
// libpng falls back on flushing a stdio file when given a null flush function together with its
// default output.
void flush_cb(png_structp) {}

Bytes libpng_write(const PngSpec& s, uint32_t seed, int level = -1) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    ADD_FAILURE() << "libpng write failed";
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &out, write_cb, flush_cb);
  png_set_IHDR(png, info, s.width, s.height, s.depth, s.color_type, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_filter(png, 0, s.filters);
  png_set_compression_buffer_size(png, 256);  // several IDAT chunks
  if (level >= 0) png_set_compression_level(png, level);
  std::mt19937 rng(seed);
  std::vector<png_color> pal(s.palette_size ? s.palette_size : 1);
  for (auto& c : pal) c = {(png_byte)rng(), (png_byte)rng(), (png_byte)rng()};
  if (s.color_type == PNG_COLOR_TYPE_PALETTE) png_set_PLTE(png, info, pal.data(), s.palette_size);
  Bytes alphas(s.trns > 0 ? s.trns : 1);
  for (auto& a : alphas) a = (png_byte)rng();
  const png_uint_16 k = (png_uint_16)(rng() & ((1 << s.depth) - 1));
  png_color_16 key = {0, k, k, k, k};
  if (s.trns) {
    png_set_tRNS(png, info, s.color_type == PNG_COLOR_TYPE_PALETTE ? alphas.data() : nullptr,
                 s.color_type == PNG_COLOR_TYPE_PALETTE ? s.trns : 0, &key);
  }
  png_write_info(png, info);
  const int channels = s.color_type == 0   ? 1
                       : s.color_type == 2 ? 3
                       : s.color_type == 3 ? 1
                       : s.color_type == 4 ? 2
                                           : 4;
  const size_t rowbytes = ((size_t)s.width * channels * s.depth + 7) / 8;
  Bytes row(rowbytes);
  for (uint32_t y = 0; y < s.height; y++) {
    // Smooth rows with noise, so that every filter has something to predict.
    for (size_t i = 0; i < rowbytes; i++) row[i] = (uint8_t)(i * 3 + y * 5 + (rng() % 4));
    if (s.color_type == PNG_COLOR_TYPE_PALETTE) {  // indices within the palette
      const uint32_t per = 8 / s.depth;
      for (uint32_t x = 0; x < s.width; x++) {
        uint32_t v = rng() % s.palette_size;
        if (s.depth == 8) {
          row[x] = (uint8_t)v;
        } else {
          uint32_t shift = 8 - s.depth * (x % per + 1);
          row[x / per] = (uint8_t)((row[x / per] & ~(((1 << s.depth) - 1) << shift)) | v << shift);
        }
      }
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

struct Reader {
  const Bytes* data;
  size_t pos;
};
// Serves libpng from the in-memory file and moves pos on. A request past the end goes to
// png_error, which does not return but jumps to the setjmp point in libpng_read.
void read_cb(png_structp png, png_bytep out, png_size_t n) {
  Reader* r = (Reader*)png_get_io_ptr(png);
  if (r->pos + n > r->data->size()) png_error(png, "short");
  memcpy(out, r->data->data() + r->pos, n);
  r->pos += n;
}

// Decodes a file with libpng and no transformations requested, so rows keep the file's own depth
// and packing. On an error it records a test failure and returns whatever Decoded holds by then.
Decoded libpng_read(const Bytes& file) {
  Decoded d;
  Reader r = {&file, 0};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    ADD_FAILURE() << "libpng read failed";
    png_destroy_read_struct(&png, &info, nullptr);
    return d;
  }
  png_set_read_fn(png, &r, read_cb);
  png_read_info(png, info);
  uint32_t h = png_get_image_height(png, info);
  size_t rowbytes = png_get_rowbytes(png, info);
  d.rows.assign(h, Bytes(rowbytes));
  std::vector<png_bytep> ptrs(h);
  // libpng writes straight into the rows of d through these pointers, so d.rows must not be
  // resized between here and png_read_image.
  for (uint32_t y = 0; y < h; y++) ptrs[y] = d.rows[y].data();
  png_read_image(png, ptrs.data());
  png_colorp pal;
  int n;
  // The getter returns the PNG_INFO_PLTE flag when the chunk is present. The entries belong to
  // info, so they are copied out before the read struct is destroyed.
  if (png_get_PLTE(png, info, &pal, &n) & PNG_INFO_PLTE) d.palette.assign(pal, pal + n);
  png_bytep trans;
  png_color_16p key;
  if (png_get_tRNS(png, info, &trans, &n, &key) & PNG_INFO_tRNS) {
    // Alphas are kept for palette images alone. A grey or RGB tRNS holds a key colour, not a list
    // of alphas, and leaves d.alphas empty.
    if (png_get_color_type(png, info) == PNG_COLOR_TYPE_PALETTE) d.alphas.assign(trans, trans + n);
  }
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return d;
}

// Counts bits from the top of each byte, the order in which PNG packs small samples. Bit 0 is the
// 0x80 bit of p[0], and bit 9 is the 0x40 bit of p[1].
uint32_t get_bit(const uint8_t* p, uint64_t bit) {
  return (p[bit >> 3] >> (7 - (bit & 7))) & 1;
}

// A decoder object over its own copy of a file.
struct Png {
  // Must stay declared before img: members are built in this order, and img is made from this
  // copy's bytes. The decoder keeps pointing at them, so the destructor frees img first, while the
  // vector still exists.
  Bytes file;
  upng_image* img;
  explicit Png(const Bytes& b) : file(b), img(upng_new_from_bytes(file.data(), file.size())) {}
  ~Png() { upng_free(img); }
};

// Maps a PNG colour type and depth to the format the decoder should report. The trns flag matters
// for palette images alone; a key colour in a grey or RGB image leaves the format as it is.
ZET_ImageFormat expected_format(int ct, int depth, bool trns) {
  switch (ct) {
    case 0:
      return depth == 1   ? ZET_LUMINANCE1
             : depth == 2 ? ZET_LUMINANCE2
             : depth == 4 ? ZET_LUMINANCE4
             : depth == 8 ? ZET_LUMINANCE8
                          : ZET_LUMINANCE16;
    case 2:
      return depth == 8 ? ZET_RGB8 : ZET_RGB16;
    case 3: {
      int base = depth == 1 ? 0 : depth == 2 ? 1 : depth == 4 ? 2 : 3;
      // Adding base relies on the enum values for 1, 2, 4 and 8 bits being consecutive in both
      // palette families. Depth 4 without alpha gives ZET_PALETTE1 + 2.
      return (ZET_ImageFormat)((trns ? ZET_PALETTE_ALPHA1 : ZET_PALETTE1) + base);
    }
    case 4:
      return depth == 8 ? ZET_LUMINANCE_ALPHA8 : ZET_LUMINANCE_ALPHA16;
    default:
      return depth == 8 ? ZET_RGBA8 : ZET_RGBA16;
  }
}

// The RGBA that libpng's rows give for pixel x of row y, by the converters' rules.
void expected_rgba(const PngSpec& s, const Decoded& d, uint32_t x, uint32_t y, uint8_t rgba[4]) {
  const uint8_t* row = d.rows[y].data();
  const int depth = s.depth;
  auto sample = [&](int channel, int channels) -> uint32_t {  // 8-bit value of a sample
    // A 16-bit sample is big-endian, so the first of its two bytes is the high one and the low
    // byte is dropped.
    if (depth == 16) return row[(x * channels + channel) * 2];
    if (depth == 8) return row[x * channels + channel];
    uint32_t v = 0;
    // Depths below 8 occur for grey and palette images alone, which have one channel. That is why
    // channel and channels play no part in the bit position here.
    for (int b = 0; b < depth; b++) v = v << 1 | get_bit(row, (uint64_t)x * depth + b);
    return v;
  };
  switch (s.color_type) {
    case 0: {
      uint32_t v = sample(0, 1);
      // Spreads small grey samples over 0 to 255. At depth 2 the factor is 255 / 3 = 85, so sample
      // 2 becomes 170 and sample 3 becomes 255.
      if (depth < 8) v = v * (255 / ((1 << depth) - 1));
      rgba[0] = rgba[1] = rgba[2] = (uint8_t)v;
      rgba[3] = 255;
      break;
    }
    case 2:
      for (int c = 0; c < 3; c++) rgba[c] = (uint8_t)sample(c, 3);
      // Alpha is 255 even when the file has a tRNS key colour, and the grey case above does the
      // same: the converters are expected not to turn the key colour transparent.
      rgba[3] = 255;
      break;
    case 3: {
      uint32_t i = sample(0, 1);
      rgba[0] = d.palette[i].red;
      rgba[1] = d.palette[i].green;
      rgba[2] = d.palette[i].blue;
      // A tRNS chunk may be shorter than the palette, and the entries it doesn't reach are opaque.
      rgba[3] = i < d.alphas.size() ? d.alphas[i] : 255;
      break;
    }
    case 4:
      rgba[0] = rgba[1] = rgba[2] = (uint8_t)sample(0, 2);
      rgba[3] = (uint8_t)sample(1, 2);
      break;
    default:
      for (int c = 0; c < 4; c++) rgba[c] = (uint8_t)sample(c, 4);
      break;
  }
}

// Writes each image with libpng, reads it back with libpng, decodes the same bytes with upng and
// compares format, size, bits, palette and converted pixels. ASSERT is used in the loops so that
// the first mismatch ends the test instead of flooding the log.
TEST(PngTest, MatchesLibpngForEveryColourTypeDepthAndFilter) {
  const int types[][2] = {{0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {2, 8}, {2, 16}, {3, 1},
                          {3, 2}, {3, 4}, {3, 8}, {4, 8}, {4, 16}, {6, 8}, {6, 16}};
  // Widths such as 3, 7 and 13 make rows of small samples end inside a byte, where the decoder's
  // packed rows and libpng's byte-aligned rows part ways. Width 8 ends on a byte at any depth.
  const uint32_t widths[] = {1, 3, 7, 8, 13, 64};
  const uint32_t heights[] = {1, 5};
  const int filters[] = {PNG_FILTER_NONE, PNG_FILTER_SUB,   PNG_FILTER_UP,
                         PNG_FILTER_AVG,  PNG_FILTER_PAETH, PNG_ALL_FILTERS};
  uint32_t seed = 1;
  for (auto& t : types) {
    for (uint32_t w : widths) {
      for (uint32_t h : heights) {
        for (int f : filters) {
          for (int variant = 0; variant < 2; variant++) {  // without and with tRNS
            PngSpec s = {w, h, t[0], t[1], f, 0, 0};
            if (s.color_type == 3) {
              // With tRNS the palette has 1 to 2^depth entries and tRNS 1 to palette_size alphas,
              // varied by the seed. Seed 6 at depth 2 gives 1 + 6 % 4 = 3 entries and 1 + 6 % 3 =
              // 1 alpha.
              s.palette_size = variant ? 1 + (int)(seed % (1u << s.depth)) : 1 << s.depth;
              s.trns = variant ? 1 + (int)(seed % s.palette_size) : 0;
            } else if (s.color_type == 0 || s.color_type == 2) {
              s.trns = variant;
            } else if (variant) {
              // Colour types 4 and 6 carry their own alpha channel, and PNG forbids tRNS for them,
              // so they have no second variant.
              continue;
            }
            SCOPED_TRACE("type " + std::to_string(s.color_type) + " depth " +
                         std::to_string(s.depth) + " " + std::to_string(w) + "x" +
                         std::to_string(h) + " filters " + std::to_string(f) + " trns " +
                         std::to_string(s.trns));
            Bytes file = libpng_write(s, seed++);
            Decoded d = libpng_read(file);
            Png p(file);
            ASSERT_EQ(upng_decode(p.img), ERR_OK) << "check " << upng_get_error_line(p.img);
            const bool pal_alpha = s.color_type == 3 && s.trns > 0;
            ASSERT_EQ(upng_get_format(p.img), expected_format(s.color_type, s.depth, pal_alpha));
            ASSERT_EQ(upng_get_width(p.img), w);
            ASSERT_EQ(upng_get_height(p.img), h);
            const uint64_t bpp = upng_get_bpp(p.img);
            // The decoder packs rows together without padding, so rounding up happens once for the
            // whole image. A 3 x 5 image at 1 bit is 15 bits and takes 2 bytes, where libpng's
            // rows take 5.
            ASSERT_EQ(upng_get_size(p.img), (w * h * bpp + 7) / 8);
            const uint8_t* buf = upng_get_buffer(p.img);
            for (uint32_t y = 0; y < h; y++) {
              for (uint64_t b = 0; b < w * bpp; b++) {
                // Row y starts at bit y * w * bpp in the decoder's buffer but on a fresh byte in
                // libpng's. For width 13 at 1 bit, row 2 starts at bit 26, inside byte 3. Padding
                // bits are never compared.
                ASSERT_EQ(get_bit(buf, y * w * bpp + b), get_bit(d.rows[y].data(), b))
                    << "row " << y << " bit " << b;
              }
            }
            if (s.color_type == 3) {
              const uint32_t n = std::max<uint32_t>(d.palette.size(), d.alphas.size());
              ASSERT_EQ(upng_get_pal_size(p.img), n);
              const uint8_t* pal = upng_get_pal_buffer(p.img);
              for (uint32_t i = 0; i < d.palette.size(); i++) {
                EXPECT_EQ(pal[4 * i], d.palette[i].red);
                EXPECT_EQ(pal[4 * i + 1], d.palette[i].green);
                EXPECT_EQ(pal[4 * i + 2], d.palette[i].blue);
                EXPECT_EQ(pal[4 * i + 3], i < d.alphas.size() ? d.alphas[i] : 255);
              }
            }
            // The converters read the decoder's layout: pixel by pixel what libpng's rows give,
            // from a copy of exactly `size` bytes so that any read past it is caught.
            Bytes exact(buf, buf + upng_get_size(p.img));
            // The fill value makes a pixel that the converter leaves unwritten stand out in the
            // comparison below.
            std::vector<uint32_t> px(w * h, 0xDEADBEEF);
            Convert_UI32_AABBGGRR(px.data(), upng_get_format(p.img), (int)w, (int)h, exact.data(),
                                  (int)upng_get_pal_size(p.img), upng_get_pal_buffer(p.img));
            for (uint32_t y = 0; y < h; y++) {
              for (uint32_t x = 0; x < w; x++) {
                uint8_t e[4];
                expected_rgba(s, d, x, y, e);
                // Red sits in the lowest byte and alpha in the highest, so R 1, G 2, B 3, A 4 is
                // expected as 0x04030201.
                uint32_t v = e[0] | e[1] << 8 | e[2] << 16 | (uint32_t)e[3] << 24;
                ASSERT_EQ(px[y * w + x], v) << "pixel " << x << ", " << y;
              }
            }
          }
        }
      }
    }
  }
}

// ---- hand-built files ----

void put32(Bytes& b, uint32_t v) {
  for (int i = 3; i >= 0; i--) b.push_back((uint8_t)(v >> (8 * i)));
}
void put32_at(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) b[at + i] = (uint8_t)(v >> (24 - 8 * i));
}

// Builds a PNG in memory chunk by chunk, starting from the 8-byte signature. The methods return
// the builder so that calls can be chained, and b can be taken at any point, which is how the
// tests get files that lack chunks.
struct FileBuilder {
  Bytes b = {137, 80, 78, 71, 13, 10, 26, 10};
  FileBuilder& chunk(const char* type, const Bytes& data) {
    return chunk_with_length(type, data, (uint32_t)data.size());
  }
  // Writes a length field that need not match the data, for the tests on false lengths. The CRC
  // covers the type and the bytes really written, not the length, as PNG defines it.
  FileBuilder& chunk_with_length(const char* type, const Bytes& data, uint32_t length) {
    put32(b, length);
    size_t start = b.size();
    b.insert(b.end(), type, type + 4);
    b.insert(b.end(), data.begin(), data.end());
    put32(b, (uint32_t)crc32(0, b.data() + start, (uInt)(b.size() - start)));
    return *this;
  }
  FileBuilder& ihdr(uint32_t w, uint32_t h, uint8_t depth, uint8_t ct, uint8_t interlace = 0) {
    Bytes d;
    put32(d, w);
    put32(d, h);
    // The two zeros are the compression and filter methods, the one value PNG defines for each.
    // With them the IHDR data comes to 13 bytes.
    d.insert(d.end(), {depth, ct, 0, 0, interlace});
    return chunk("IHDR", d);
  }
  // One IDAT holding the zlib stream of the filtered scanlines.
  FileBuilder& idat(const Bytes& scanlines) {
    // compressBound gives the worst-case size, which compress needs as room. It then stores the
    // real size in n, and the vector is trimmed so that no spare bytes end up in the chunk.
    Bytes z(compressBound(scanlines.size()));
    uLongf n = z.size();
    EXPECT_EQ(compress(z.data(), &n, scanlines.data(), scanlines.size()), Z_OK);
    z.resize(n);
    return chunk("IDAT", z);
  }
  FileBuilder& iend() { return chunk("IEND", {}); }
};

// A 1 x 1 RGBA8 image.
Bytes tiny_rgba(const std::vector<std::pair<const char*, Bytes>>& extra = {}) {
  // Extra chunks go between IHDR and IDAT. The scanline is filter byte 0 followed by the pixel 1,
  // 2, 3, 4, which ChunkRules expects to get back.
  FileBuilder f;
  f.ihdr(1, 1, 8, 6);
  for (auto& e : extra) f.chunk(e.first, e.second);
  f.idat({0, 1, 2, 3, 4}).iend();
  return f.b;
}

TEST(PngTest, HeaderFailures) {
  struct Case {
    const char* what;
    Bytes file;
    upng_error error;
  };
  Bytes bad_sig = tiny_rgba();
  bad_sig[7] = 11;
  Bytes cut = tiny_rgba();
  cut.resize(28);
  Bytes bad_ihdr = tiny_rgba();
  bad_ihdr[12] = 'i';
  std::vector<Case> cases = {
      {"28 bytes", cut, ERR_NOTPNG},
      {"eighth byte not 10", bad_sig, ERR_NOTPNG},
      {"first chunk not IHDR", bad_ihdr, ERR_MALFORMED},
      {"RGB of depth 4", FileBuilder().ihdr(1, 1, 4, 2).b, ERR_BADFORMAT},
      {"colour type 1", FileBuilder().ihdr(1, 1, 8, 1).b, ERR_BADFORMAT},
      {"colour type 7", FileBuilder().ihdr(1, 1, 8, 7).b, ERR_BADFORMAT},
      {"grey of depth 3", FileBuilder().ihdr(1, 1, 3, 0).b, ERR_BADFORMAT},
      {"palette of depth 16", FileBuilder().ihdr(1, 1, 16, 3).b, ERR_BADFORMAT},
      {"interlaced", FileBuilder().ihdr(5, 6, 16, 6, 1).b, ERR_INTERLACED},
  };
  // Every interlace method but 0 is refused, not only the one PNG defines.
  std::vector<std::string> interlace_names;
  for (int m = 2; m <= 255; m++) interlace_names.push_back("interlace method " + std::to_string(m));
  for (int m = 2; m <= 255; m++) {
    Bytes file = tiny_rgba();
    file[28] = (uint8_t)m;
    put32_at(file, 29, (uint32_t)crc32(0, file.data() + 12, 17));  // IHDR's CRC kept right
    cases.push_back({interlace_names[m - 2].c_str(), file, ERR_INTERLACED});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Png p(c.file);
    EXPECT_EQ(upng_header(p.img), c.error);
    EXPECT_EQ(upng_decode(p.img), c.error);  // a failure is final
    EXPECT_EQ(p.img->state, UPNG_NEW);
  }
  const Bytes rgb4_file = FileBuilder().ihdr(1, 1, 4, 2).b;
  Png rgb4(rgb4_file);
  upng_header(rgb4.img);
  EXPECT_EQ(upng_get_format(rgb4.img), ZET_BAD_FORMAT);
  const Bytes inter_file = FileBuilder().ihdr(5, 6, 16, 6, 1).b;
  Png inter(inter_file);
  upng_header(inter.img);
  EXPECT_EQ(upng_get_width(inter.img), 5u);
  EXPECT_EQ(upng_get_height(inter.img), 6u);
  EXPECT_EQ(upng_get_bitdepth(inter.img), 16u);
  EXPECT_EQ(inter.img->color_type, 6u);
}

TEST(PngTest, ChunkRules) {
  struct Case {
    const char* what;
    Bytes file;
    upng_error error;
  };
  FileBuilder top_bit;
  top_bit.ihdr(1, 1, 8, 6).chunk_with_length("tEXt", {}, 0x80000000u);
  FileBuilder past_end;
  past_end.ihdr(1, 1, 8, 6).chunk_with_length("tEXt", {1, 2}, 3);
  FileBuilder no_iend;
  no_iend.ihdr(1, 1, 8, 6).idat({0, 1, 2, 3, 4});
  FileBuilder after_iend;
  after_iend.ihdr(1, 1, 8, 6).idat({0, 1, 2, 3, 4}).iend().chunk("ABCD", {1});
  after_iend.b.push_back(7);  // and a stray byte
  FileBuilder two_idat;       // the zlib stream split between two IDAT chunks around a tEXt
  {
    Bytes z(64);
    uLongf n = z.size();
    const Bytes lines = {0, 1, 2, 3, 4};
    compress(z.data(), &n, lines.data(), lines.size());
    two_idat.ihdr(1, 1, 8, 6)
        .chunk("IDAT", Bytes(z.begin(), z.begin() + 3))
        .chunk("tEXt", {'a', 0, 'b'})
        .chunk("IDAT", Bytes(z.begin() + 3, z.begin() + n))
        .iend();
  }
  Bytes tail = tiny_rgba();
  tail.resize(tail.size() - 5);  // IEND cut: no room for a chunk
  // CRCs are never compared: spoil the one of IHDR, of an ancillary chunk, of IDAT and of IEND.
  Bytes bad_crcs = tiny_rgba({{"tEXt", {'k', 0, 'v'}}});
  const size_t ihdr_crc = 8 + 8 + 13, text_crc = ihdr_crc + 4 + 8 + 3;
  bad_crcs[ihdr_crc] ^= 0x55;
  bad_crcs[text_crc + 3] ^= 1;
  bad_crcs[bad_crcs.size() - 1 - 12] ^= 0x80;  // last byte of the IDAT CRC
  bad_crcs[bad_crcs.size() - 1] ^= 0xFF;       // IEND
  const std::vector<Case> cases = {
      {"tEXt skipped", tiny_rgba({{"tEXt", {'k', 0, 'v'}}}), ERR_OK},
      {"spoiled CRCs ignored", bad_crcs, ERR_OK},
      {"ABCD unknown critical", tiny_rgba({{"ABCD", {}}}), ERR_UNSUPPORTED},
      {"length with its top bit set", top_bit.b, ERR_MALFORMED},
      {"chunk past the end", past_end.b, ERR_MALFORMED},
      {"cut chunk header", tail, ERR_MALFORMED},
      {"no IEND", no_iend.b, ERR_OK},
      {"chunks after IEND not looked at", after_iend.b, ERR_OK},
      {"IDAT split around tEXt", two_idat.b, ERR_OK},
      {"no IDAT", FileBuilder().ihdr(1, 1, 8, 6).iend().b, ERR_MALFORMED},
      {"PLTE of 771 bytes", tiny_rgba({{"PLTE", Bytes(771, 1)}}), ERR_MALFORMED},
      {"PLTE of 7 bytes", tiny_rgba({{"PLTE", Bytes(7, 1)}}), ERR_MALFORMED},
      {"PLTE of 768 bytes", tiny_rgba({{"PLTE", Bytes(768, 1)}}), ERR_OK},
      {"tRNS of 257 bytes", tiny_rgba({{"tRNS", Bytes(257, 1)}}), ERR_MALFORMED},
      {"tRNS of 256 bytes", tiny_rgba({{"tRNS", Bytes(256, 1)}}), ERR_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Png p(c.file);
    EXPECT_EQ(upng_decode(p.img), c.error) << "check " << upng_get_error_line(p.img);
    if (c.error == ERR_OK) {
      ASSERT_EQ(upng_get_size(p.img), 4u);
      EXPECT_EQ(0, memcmp(upng_get_buffer(p.img), "\x01\x02\x03\x04", 4));
    } else {
      EXPECT_EQ(upng_get_buffer(p.img), nullptr);
      EXPECT_EQ(p.img->source, p.file.data());  // kept until upng_free
    }
  }
}

TEST(PngTest, PaletteAndTransparency) {
  const Bytes plte = {10, 11, 12, 20, 21, 22, 30, 31, 32};
  auto palette_file = [&](std::vector<std::pair<const char*, Bytes>> chunks) {
    FileBuilder f;
    f.ihdr(3, 1, 8, 3);
    for (auto& c : chunks) f.chunk(c.first, c.second);
    // One row of three pixels, filter byte 0 and then the indices 0, 1 and 2.
    f.idat({0, 0, 1, 2}).iend();
    return f.b;
  };
  struct Case {
    const char* what;
    Bytes file;
    ZET_ImageFormat format;
    uint32_t pal_size;
    int trns_count;
    std::vector<std::vector<uint8_t>> entries;
  };
  // The palette size only grows. Five alphas after three colours make five entries, the last two
  // black, and a later PLTE of two colours leaves the third entry in place. In the grey case the
  // two bytes 0 and 9 of the key colour are stored as the alphas of two entries.
  const std::vector<Case> cases = {
      {"PLTE and tRNS of 2",
       palette_file({{"PLTE", plte}, {"tRNS", {100, 101}}}),
       ZET_PALETTE_ALPHA8,
       3,
       2,
       {{10, 11, 12, 100}, {20, 21, 22, 101}, {30, 31, 32, 255}}},
      {"PLTE alone",
       palette_file({{"PLTE", plte}}),
       ZET_PALETTE8,
       3,
       0,
       {{10, 11, 12, 255}, {20, 21, 22, 255}, {30, 31, 32, 255}}},
      {"tRNS of 5 after 3 entries",
       palette_file({{"PLTE", plte}, {"tRNS", {1, 2, 3, 4, 5}}}),
       ZET_PALETTE_ALPHA8,
       5,
       5,
       {{10, 11, 12, 1}, {20, 21, 22, 2}, {30, 31, 32, 3}, {0, 0, 0, 4}, {0, 0, 0, 5}}},
      {"tRNS then PLTE keeps the alphas",
       palette_file({{"tRNS", {7, 8}}, {"PLTE", plte}}),
       ZET_PALETTE_ALPHA8,
       3,
       2,
       {{10, 11, 12, 7}, {20, 21, 22, 8}, {30, 31, 32, 255}}},
      {"a second PLTE replaces colours and keeps the alphas and the size",
       palette_file({{"PLTE", plte}, {"tRNS", {7, 8}}, {"PLTE", {40, 41, 42, 50, 51, 52}}}),
       ZET_PALETTE_ALPHA8,
       3,
       2,
       {{40, 41, 42, 7}, {50, 51, 52, 8}, {30, 31, 32, 255}}},
      // The key colour of a grey image lands in the palette; the format stays grey.
      {"grey image with tRNS",
       FileBuilder().ihdr(3, 1, 8, 0).chunk("tRNS", {0, 9}).idat({0, 0, 1, 2}).iend().b,
       ZET_LUMINANCE8,
       2,
       2,
       {{0, 0, 0, 0}, {0, 0, 0, 9}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Png p(c.file);
    ASSERT_EQ(upng_decode(p.img), ERR_OK);
    EXPECT_EQ(upng_get_format(p.img), c.format);
    EXPECT_EQ(upng_get_pal_size(p.img), c.pal_size);
    EXPECT_EQ(p.img->trns_count, c.trns_count);
    for (size_t i = 0; i < c.entries.size(); i++) {
      EXPECT_EQ(Bytes(upng_get_pal_buffer(p.img) + 4 * i, upng_get_pal_buffer(p.img) + 4 * i + 4),
                c.entries[i])
          << "entry " << i;
    }
  }
}

TEST(PngTest, ZlibHeader) {
  struct Case {
    const char* what;
    uint8_t cmf, flg;
    upng_error error;
  };
  // The two bytes read as a big-endian number must be a multiple of 31: 0x789C is 30876 = 31 *
  // 996, and 0x789D leaves 1. The last three cases pass that check (0x7918 is 31 * 1000), so each
  // can fail only by its own rule: method, window or dictionary bit.
  const std::vector<Case> cases = {
      {"78 9C", 0x78, 0x9C, ERR_OK},
      {"78 01", 0x78, 0x01, ERR_OK},
      {"78 9D not a multiple of 31", 0x78, 0x9D, ERR_MALFORMED},
      {"79 18 method 9", 0x79, 0x18, ERR_MALFORMED},
      {"88 98 window field 8", 0x88, 0x98, ERR_MALFORMED},
      {"78 BB dictionary", 0x78, 0xBB, ERR_MALFORMED},
  };
  Bytes z(64);
  uLongf n = z.size();
  const Bytes lines = {0, 1, 2, 3, 4};
  compress(z.data(), &n, lines.data(), lines.size());
  z.resize(n);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both header bytes are set on each pass, so no case depends on the one before, and the
    // compressed data behind them stays valid.
    z[0] = c.cmf;
    z[1] = c.flg;
    Png p(FileBuilder().ihdr(1, 1, 8, 6).chunk("IDAT", z).iend().b);
    EXPECT_EQ(upng_decode(p.img), c.error);
  }
  // A one-byte stream cannot hold the two-byte zlib header.
  Png one_byte(FileBuilder().ihdr(1, 1, 8, 6).chunk("IDAT", {0x78}).iend().b);
  EXPECT_EQ(upng_decode(one_byte.img), ERR_MALFORMED);
}

TEST(PngTest, PinnedImages) {
  {  // 1-bit grey, 3 x 2, rows 101 and 011: packed into one byte, 101011xx
    Png p(FileBuilder().ihdr(3, 2, 1, 0).idat({0, 0xA0, 0, 0x60}).iend().b);
    ASSERT_EQ(upng_decode(p.img), ERR_OK);
    EXPECT_EQ(upng_get_format(p.img), ZET_LUMINANCE1);
    ASSERT_EQ(upng_get_size(p.img), 1u);
    // Six pixels fill the high six bits; the mask leaves the two spare bits out of the comparison,
    // as nothing is promised about them.
    EXPECT_EQ(upng_get_buffer(p.img)[0] & 0xFC, 0xAC);
  }
  {  // 1-bit, 8 wide: one byte a row
    Png p(FileBuilder().ihdr(8, 2, 1, 0).idat({0, 0x81, 0, 0x7E}).iend().b);
    ASSERT_EQ(upng_decode(p.img), ERR_OK);
    ASSERT_EQ(upng_get_size(p.img), 2u);
    EXPECT_EQ(upng_get_buffer(p.img)[0], 0x81);
    EXPECT_EQ(upng_get_buffer(p.img)[1], 0x7E);
  }
  {  // 1-bit, 1 x 5
    Png p(FileBuilder().ihdr(1, 5, 1, 0).idat({0, 0x80, 0, 0, 0, 0x80, 0, 0, 0, 0x80}).iend().b);
    ASSERT_EQ(upng_decode(p.img), ERR_OK);
    ASSERT_EQ(upng_get_size(p.img), 1u);
    // Five rows of one pixel, 1 0 1 0 1, are packed into the top five bits: 10101 followed by
    // three spare bits is 0xA8.
    EXPECT_EQ(upng_get_buffer(p.img)[0] & 0xF8, 0xA8);
  }
  {  // grey 16-bit: two big-endian bytes a pixel
    Png p(FileBuilder().ihdr(1, 1, 16, 0).idat({0, 0x12, 0x34}).iend().b);
    ASSERT_EQ(upng_decode(p.img), ERR_OK);
    EXPECT_EQ(upng_get_format(p.img), ZET_LUMINANCE16);
    EXPECT_EQ(Bytes(upng_get_buffer(p.img), upng_get_buffer(p.img) + 2), Bytes({0x12, 0x34}));
  }
  {  // 2 x 1 RGBA16: 16 bytes
    // One filter byte and two pixels of 4 channels at 2 bytes each make 17 bytes.
    Png p(FileBuilder().ihdr(2, 1, 16, 6).idat(Bytes(17, 0)).iend().b);
    ASSERT_EQ(upng_decode(p.img), ERR_OK);
    EXPECT_EQ(upng_get_size(p.img), 16u);
    EXPECT_EQ(upng_get_bpp(p.img), 64u);
  }
}

TEST(PngTest, Getters) {
  struct Case {
    uint8_t depth, ct;
    uint32_t bpp, components, pixelsize;
  };
  // The expected pixelsize is twice bpp for depths 1, 2 and 4 and equals bpp for the others.
  // Colour types 1 and 5 do not exist in PNG, and all three getters return 0 for them.
  const Case cases[] = {{1, 0, 1, 1, 2},   {2, 0, 2, 1, 4},    {4, 3, 4, 1, 8},
                        {8, 2, 24, 3, 24}, {16, 2, 48, 3, 48}, {16, 6, 64, 4, 64},
                        {8, 4, 16, 2, 16}, {8, 1, 0, 0, 0},    {8, 5, 0, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.depth) + " bits, type " + std::to_string(c.ct));
    // IHDR is enough for upng_header, which reads no image data. Its result is ignored because the
    // last two cases fail and the getters must still answer.
    Png p(FileBuilder().ihdr(1, 1, c.depth, c.ct).b);
    upng_header(p.img);
    EXPECT_EQ(upng_get_bpp(p.img), c.bpp);
    EXPECT_EQ(upng_get_components(p.img), c.components);
    EXPECT_EQ(upng_get_pixelsize(p.img), c.pixelsize);
  }
}

TEST(PngTest, Lifecycle) {
  Bytes file = FileBuilder().ihdr(1, 1, 8, 6).idat({0, 1, 2, 3, 4}).iend().b;
  Png p(file);
  EXPECT_EQ(p.img->state, UPNG_NEW);
  EXPECT_EQ(upng_header(p.img), ERR_OK);
  EXPECT_EQ(p.img->state, UPNG_HEADER_READ);
  ASSERT_EQ(upng_decode(p.img), ERR_OK);
  EXPECT_EQ(p.img->state, UPNG_DECODED);
  EXPECT_EQ(p.img->source, nullptr);  // released once decoded
  const uint8_t* buf = upng_get_buffer(p.img);
  EXPECT_EQ(upng_decode(p.img), ERR_OK);
  EXPECT_EQ(upng_get_buffer(p.img), buf);

  // From a file the decoder reads itself, and a missing one.
  std::string path = ::testing::TempDir() + "decoders_test_" + std::to_string(getpid()) + ".png";
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fwrite(file.data(), 1, file.size(), f);
  fclose(f);
  upng_image* img = upng_new_from_file(path.c_str());
  ASSERT_NE(img, nullptr);
  EXPECT_EQ(img->owns_source, 1);
  EXPECT_EQ(upng_decode(img), ERR_OK);
  EXPECT_EQ(0, memcmp(upng_get_buffer(img), "\x01\x02\x03\x04", 4));
  upng_free(img);
  remove(path.c_str());
  img = upng_new_from_file(path.c_str());
  ASSERT_NE(img, nullptr);
  EXPECT_EQ(upng_get_error(img), ERR_NOTFOUND);
  EXPECT_EQ(upng_decode(img), ERR_NOTFOUND);
  EXPECT_EQ(img->state, UPNG_NEW);
  upng_free(img);
  // A file the decoder reads but that fails to decode keeps its bytes until upng_free.
  f = fopen(path.c_str(), "wb");
  fwrite(file.data(), 1, 20, f);
  fclose(f);
  img = upng_new_from_file(path.c_str());
  EXPECT_EQ(upng_decode(img), ERR_NOTPNG);
  upng_free(img);
  remove(path.c_str());
}

// A FIFO whose open would wait for a writer ends the test program instead of hanging it.
void OpenBlocked(int) {
  static const char msg[] = "opening a FIFO blocked\n";
  if (write(2, msg, sizeof msg - 1) < 0) _exit(2);
  _exit(1);
}

// Only a regular file is read: a directory (whose end an ext4 seek puts at 2^63 - 1), a FIFO
// (whose open would block) and a device answer the file error with no source, like a missing
// file, and nothing is asked of malloc for them.
TEST(PngTest, OnlyRegularFilesAreRead) {
  const std::string dir = ::testing::TempDir() + "png_dir_" + std::to_string(getpid());
  const std::string fifo = ::testing::TempDir() + "png_fifo_" + std::to_string(getpid());
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    const char* what;
    std::string path;
  } cases[] = {
      {"directory", dir},
      {"FIFO without a writer", fifo},
      {"/dev/zero", "/dev/zero"},
  };
  signal(SIGALRM, OpenBlocked);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    alarm(10);
    upng_image* img = upng_new_from_file(c.path.c_str());
    alarm(0);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(upng_get_error(img), ERR_NOTFOUND);
    EXPECT_EQ(img->source, nullptr);
    EXPECT_EQ(img->source_size, 0u);
    EXPECT_EQ(img->owns_source, 0);
    EXPECT_EQ(img->state, UPNG_NEW);
    EXPECT_EQ(upng_decode(img), ERR_NOTFOUND);
    upng_free(img);
  }
  signal(SIGALRM, SIG_DFL);
  rmdir(dir.c_str());
  unlink(fifo.c_str());
}

// Address space the process maps now, from /proc/self/statm.
uint64_t MappedBytes() {
  FILE* f = fopen("/proc/self/statm", "r");
  unsigned long long pages = 0;
  if (f) {
    if (fscanf(f, "%llu", &pages) != 1) pages = 0;
    fclose(f);
  }
  return pages * (uint64_t)sysconf(_SC_PAGESIZE);
}

// Decodes the file under an address space limit of `more` bytes beyond what the process maps,
// prints the result and ends the (forked) process: status 0 for the short data failure.
void DecodeUnderLimit(const Bytes& file, uint64_t more) {
  const uint64_t limit = MappedBytes() + more;
  struct rlimit rl;
  rl.rlim_cur = rl.rlim_max = limit;
  if (setrlimit(RLIMIT_AS, &rl) != 0) _exit(3);
  Png p(file);
  upng_error e = upng_decode(p.img);
  fprintf(stderr, "error %d check %u\n", e, upng_get_error_line(p.img));
  _exit(e == ERR_MALFORMED && upng_get_error_line(p.img) == CHECK_DATA_SHORT ? 0 : 1);
}

// A 2 MB file that declares 32768 x 16384 RGBA (2 GiB of scanlines) and holds a 4-byte stream
// that ends at once, then zeros. The stream writes nothing, so decoding fails without asking
// for the gigabytes that the declared size and the file length would allow: under an address
// space limit of 256 MB more than the process maps, the failure is the short data, not a
// failed (or, under the sanitizers, fatal) allocation.
TEST(PngTest, OutputBufferGrowsOnlyWithTheStream) {
  Bytes idat = {0x78, 0x01, 0x03, 0x00};  // one final fixed block holding only the end code
  idat.resize(2 << 20, 0);
  const Bytes file = FileBuilder().ihdr(32768, 16384, 8, 6).chunk("IDAT", idat).iend().b;
  EXPECT_EXIT(DecodeUnderLimit(file, 256ull << 20), testing::ExitedWithCode(0),
              "error 4 check 224");
  // An image of many times the first output buffer, so that the buffer grows under literals,
  // back-references and stored blocks, reads as libpng reads it.
  for (int level : {0, 6}) {
    SCOPED_TRACE(level ? "compressed" : "stored blocks");
    const PngSpec spec = {1024, 300, 6, 8, PNG_ALL_FILTERS, 0, 0};
    Bytes big_file = libpng_write(spec, 77, level);
    Decoded d = libpng_read(big_file);
    Png p(big_file);
    ASSERT_EQ(upng_decode(p.img), ERR_OK) << "check " << upng_get_error_line(p.img);
    ASSERT_EQ(upng_get_size(p.img), 1024u * 300 * 4);
    for (uint32_t y = 0; y < 300; y++) {
      ASSERT_EQ(0, memcmp(upng_get_buffer(p.img) + y * 4096, d.rows[y].data(), 4096)) << y;
    }
  }
}

// One step of a hand-made stream: stored blocks of filler bytes up to an output position, or a
// stored block, literals or a back-reference (each its own block).
struct StreamStep {
  enum Kind { FILL_TO, STORED, LITERALS, MATCH } kind;
  uint64_t n;             // position, byte count or match length
  uint32_t distance = 0;  // MATCH
};

// Writes the steps as a zlib stream of the scanlines of a grey image one pixel wide: every
// byte at an even position is 0 (the filter type none), so the back-references have even
// distances. `out` receives what the stream inflates to.
Bytes build_stream(const std::vector<StreamStep>& steps, Bytes* out) {
  static const uint32_t LB[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                  31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
  static const uint32_t DB[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                  33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                  1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
  std::mt19937 rng(7);
  BitWriter w;
  out->clear();
  for (const StreamStep& st : steps) {
    if (st.kind == StreamStep::FILL_TO || st.kind == StreamStep::STORED) {
      uint64_t left = st.kind == StreamStep::STORED ? st.n : st.n - out->size();
      do {
        Bytes d(left < 65535 ? left : 65535);
        for (size_t i = 0; i < d.size(); i++) d[i] = (out->size() + i) % 2 ? (uint8_t)rng() : 0;
        w.stored(false, d);
        out->insert(out->end(), d.begin(), d.end());
        left -= d.size();
      } while (left > 0);
      continue;
    }
    w.header(false, 1);
    if (st.kind == StreamStep::LITERALS) {
      for (uint64_t i = 0; i < st.n; i++) {
        const uint8_t b = out->size() % 2 ? (uint8_t)(0x41 + i % 26) : 0;
        w.fixed(b);
        out->push_back(b);
      }
    } else {
      uint32_t ls = 28;
      if (st.n < 258) {
        ls = 0;
        while (ls + 1 < 28 && LB[ls + 1] <= st.n) ls++;
      }
      uint32_t ds = 0;
      while (ds + 1 < 30 && DB[ds + 1] <= st.distance) ds++;
      const uint32_t lbits = ls < 8 || ls == 28 ? 0 : (ls - 4) / 4;
      const uint32_t dbits = ds < 4 ? 0 : (ds - 2) / 2;
      w.fixed_match(257 + ls, (uint32_t)st.n - LB[ls], lbits, ds, st.distance - DB[ds], dbits);
      for (uint64_t i = 0; i < st.n; i++) {
        const uint8_t b = (*out)[out->size() - st.distance];
        out->push_back(b);
      }
    }
    w.fixed(256);
  }
  w.header(true, 1);
  w.fixed(256);
  Bytes z = {0x78, 0x01};
  z.insert(z.end(), w.bytes.begin(), w.bytes.end());
  put32(z, (uint32_t)adler32(1, out->data(), (uInt)out->size()));
  return z;
}

// Writes that meet the edges of the growing inflate buffer: its first size (64 KiB), the
// doubled one, and the limit of the output, where the last growth is cut short. A
// back-reference of distance 32768 reads across an edge from the buffer before it grew. The
// image is one pixel wide, so its scanlines are the limit: the whole output, or one byte less.
TEST(PngTest, WritesAcrossTheEdgesOfTheGrowingBuffer) {
  const uint64_t G = 65536;
  typedef StreamStep S;
  struct Case {
    const char* what;
    std::vector<StreamStep> steps;
    uint32_t check;  // 0: decodes; else the scanlines are one byte short of the output
  } cases[] = {
      {"stored block ends at the edge, literals follow", {{S::FILL_TO, G}, {S::LITERALS, 2}}, 0},
      {"stored block one byte past the edge",
       {{S::FILL_TO, G - 1}, {S::STORED, 2}, {S::LITERALS, 1}},
       0},
      {"longest stored block from one byte before the edge",
       {{S::FILL_TO, G - 1}, {S::STORED, 65535}},
       0},
      {"back-reference ends at the edge", {{S::FILL_TO, G - 10}, {S::MATCH, 10, 32768}}, 0},
      {"back-reference one byte past the edge",
       {{S::FILL_TO, G - 9}, {S::MATCH, 10, 32768}, {S::LITERALS, 1}},
       0},
      {"back-reference from the edge reaches across it",
       {{S::FILL_TO, G}, {S::MATCH, 258, 32768}, {S::MATCH, 258, 300}},
       0},
      {"overlapping back-references across the doubled edge",
       {{S::FILL_TO, 2 * G - 100}, {S::MATCH, 258, 2}, {S::MATCH, 258, 4}},
       0},
      {"literals across the edge", {{S::FILL_TO, G - 2}, {S::LITERALS, 6}}, 0},
      {"back-reference fills the output after a cut growth",
       {{S::FILL_TO, 3 * G}, {S::MATCH, 258, 32768}},
       0},
      {"stored block fills the output after a cut growth",
       {{S::FILL_TO, 2 * G - 3}, {S::STORED, 1001}},
       0},
      {"back-reference one byte past the output",
       {{S::FILL_TO, 3 * G}, {S::MATCH, 257, 32768}},
       CHECK_MATCH_OUTPUT},
      {"stored block one byte past the output",
       {{S::FILL_TO, 2 * G - 3}, {S::STORED, 1000}},
       CHECK_STORED_OUTPUT},
      {"literal one byte past the output",
       {{S::FILL_TO, 2 * G + 4}, {S::LITERALS, 3}},
       CHECK_LITERAL_OUTPUT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes expected;
    const Bytes z = build_stream(c.steps, &expected);
    Bytes check(expected.size());
    uLongf n = check.size();
    ASSERT_EQ(uncompress(check.data(), &n, z.data(), z.size()), Z_OK);
    ASSERT_EQ(check, expected);
    ASSERT_EQ(expected.size() % 2, c.check ? 1u : 0u);  // whole rows, or one byte more
    const uint32_t height = (uint32_t)expected.size() / 2;
    Png p(FileBuilder().ihdr(1, height, 8, 0).chunk("IDAT", z).iend().b);
    if (c.check) {
      EXPECT_EQ(upng_decode(p.img), ERR_MALFORMED);
      EXPECT_EQ(upng_get_error_line(p.img), c.check);
      continue;
    }
    ASSERT_EQ(upng_decode(p.img), ERR_OK) << "check " << upng_get_error_line(p.img);
    ASSERT_EQ(upng_get_size(p.img), height);
    for (uint32_t y = 0; y < height; y++) {
      ASSERT_EQ(upng_get_buffer(p.img)[y], expected[2 * y + 1]) << "row " << y;
    }
  }
}

TEST(PngTest, DataFailures) {
  struct Case {
    const char* what;
    Bytes file;
    upng_error error;
    uint32_t line;
  };
  Bytes lines3 = {0, 1, 2, 3, 4, 5, 1, 2, 3, 4};  // 1 x 2 RGBA, second row with filter 5
  lines3[5] = 5;
  const std::vector<Case> cases = {
      {"filter type 5", FileBuilder().ihdr(1, 2, 8, 6).idat(lines3).iend().b, ERR_MALFORMED,
       CHECK_FILTER_TYPE},
      {"stream ends before the last scanline",
       FileBuilder().ihdr(1, 2, 8, 6).idat({0, 1, 2, 3, 4}).iend().b, ERR_MALFORMED,
       CHECK_DATA_SHORT},
      {"stream longer than the scanlines and the slack",
       FileBuilder().ihdr(1, 1, 8, 6).idat(Bytes(64, 0)).iend().b, ERR_MALFORMED, 0},
      {"huge image, little data",
       FileBuilder().ihdr(100000, 100000, 8, 6).idat({0, 1, 2, 3, 4}).iend().b, ERR_MALFORMED,
       CHECK_DATA_SHORT},
      {"sizes beyond 64 bits", FileBuilder().ihdr(0xFFFFFFFF, 0xFFFFFFFF, 16, 6).idat({0}).iend().b,
       ERR_NOMEM, CHECK_SIZE_OVERFLOW},
      {"bad DEFLATE data",
       FileBuilder().ihdr(1, 1, 8, 6).chunk("IDAT", {0x78, 0x9C, 0xFF}).iend().b, ERR_MALFORMED,
       CHECK_BTYPE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Png p(c.file);
    EXPECT_EQ(upng_decode(p.img), c.error);
    if (c.line) {
      EXPECT_EQ(upng_get_error_line(p.img), c.line);
    }
    EXPECT_EQ(upng_get_buffer(p.img), nullptr);
    EXPECT_EQ(upng_get_size(p.img), 0u);
    EXPECT_EQ(p.img->state, UPNG_HEADER_READ);
  }
  Png filt(FileBuilder().ihdr(1, 2, 8, 6).idat(lines3).iend().b);
  upng_decode(filt.img);
  EXPECT_EQ(filt.img->source, nullptr);  // released after a filter failure
}

TEST(PngTest, EmptyImagesDecodeToNothing) {
  // Width 0 leaves three rows that consist of a filter byte alone, so the stream has data but the
  // image has none.
  Png p(FileBuilder().ihdr(0, 3, 8, 6).idat({0, 0, 0}).iend().b);
  EXPECT_EQ(upng_decode(p.img), ERR_OK);
  EXPECT_EQ(upng_get_size(p.img), 0u);
  // No rows but a huge width: the size rule's slack would ask for gigabytes (found by fuzzing).
  Png wide(FileBuilder().ihdr(0xF09B9A20u, 0, 16, 6).idat(Bytes(205, 0)).iend().b);
  EXPECT_EQ(upng_decode(wide.img), ERR_OK);
  EXPECT_EQ(upng_get_size(wide.img), 0u);
}

// ---- unfilter ----

TEST(UnfilterTest, Predictors) {
  struct Case {
    const char* what;
    Bytes above;     // first row, unfiltered (filter 0)
    uint8_t filter;  // of the second row
    Bytes second;    // filtered bytes of the second row
    Bytes expect;    // the second row reconstructed
  };
  // In the first case byte one is 251 + 15 = 266, which wraps to 10. For byte two the estimate is
  // 10 + 20 - 15 = 15, which equals c, so 0 + 15 = 15. The average case needs a sum wider than 8
  // bits: (255 + 1) / 2 is 128, while a wrapped sum would give 0.
  const std::vector<Case> cases = {
      // Paeth of the second byte: a = 10 (left), b = 20 (above), c = 15 (above left).
      {"paeth a 10 b 20 c 15 predicts c", {15, 20}, 4, {251, 0}, {10, 15}},
      {"paeth a 10 b 20 c 10 predicts b", {10, 20}, 4, {0, 0}, {10, 20}},
      {"paeth a = b = c predicts a", {7, 7}, 4, {0, 1}, {7, 8}},
      {"average of 255 and 1 adds 128", {0, 1}, 3, {255, 0}, {255, 128}},
      {"sub", {0, 0}, 1, {5, 250}, {5, 255}},
      {"up wraps", {200, 100}, 2, {100, 1}, {44, 101}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes src = {0};
    src.insert(src.end(), c.above.begin(), c.above.end());
    src.push_back(c.filter);
    src.insert(src.end(), c.second.begin(), c.second.end());
    upng_image obj;
    memset(&obj, 0, sizeof obj);
    Bytes out(4);
    // Two rows of two 8-bit pixels, so the left neighbour is one byte back. The source has 6
    // bytes, as each row starts with its filter byte, and the output has 4.
    unfilter(&obj, out.data(), src.data(), 2, 2, 8);
    EXPECT_EQ(obj.error, (uint32_t)ERR_OK);
    EXPECT_EQ(Bytes(out.begin() + 2, out.end()), c.expect);
    // In place gives the same rows.
    unfilter(&obj, src.data(), src.data(), 2, 2, 8);
    // In place works because each output row starts before its filtered row: row 1 is read from
    // bytes 4 and 5 and written to bytes 2 and 3, so nothing unread is overwritten.
    EXPECT_EQ(Bytes(src.begin(), src.begin() + 4), out);
  }
}

}  // namespace
