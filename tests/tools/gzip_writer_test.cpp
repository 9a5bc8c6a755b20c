// Tests of the data tools' gzip writer against zlib: the CRC-32, and DEFLATE streams that
// zlib inflates back to the input byte for byte, with the literal head and the guarded first
// bytes that the sprite reader relies on.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "tools/sprite/gzip_writer.h"

namespace {

typedef std::vector<uint8_t> Bytes;

Bytes Inflate(const Bytes& raw, size_t expect, int window_bits) {
  z_stream z;
  memset(&z, 0, sizeof z);
  EXPECT_EQ(inflateInit2(&z, window_bits), Z_OK);
  Bytes out(expect + 64);
  z.next_in = const_cast<Bytef*>(raw.data());
  z.avail_in = uInt(raw.size());
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
  EXPECT_EQ(z.avail_in, 0u) << "bytes left after the stream";
  out.resize(z.total_out);
  inflateEnd(&z);
  return out;
}

// A small pseudo-random generator, so the inputs are the same on every run.
uint32_t Next(uint32_t& s) {
  return s = s * 1664525u + 1013904223u;
}

Bytes Make(const char* kind, size_t n) {
  Bytes b(n);
  uint32_t s = 12345;
  std::string k = kind;
  for (size_t i = 0; i < n; i++) {
    if (k == "random")
      b[i] = uint8_t(Next(s) >> 24);
    else if (k == "zeros")
      b[i] = 0;
    else if (k == "short period")
      b[i] = uint8_t("abcab"[i % 5]);
    else if (k == "text")
      b[i] = uint8_t("the quick brown fox jumps "[(i * 7 + i / 13) % 26]);
    else
      b[i] = uint8_t((Next(s) >> 28) < 3 ? Next(s) >> 24 : i > 40000 ? b[i - 40000] : i);
  }
  return b;
}

TEST(GzipWriter, Crc32MatchesZlib) {
  for (const char* kind : {"random", "zeros", "text"}) {
    SCOPED_TRACE(kind);
    Bytes b = Make(kind, 10000);
    EXPECT_EQ(Crc32(0, b.data(), b.size()), uint32_t(crc32(0, b.data(), uInt(b.size()))));
    // Continuing a CRC over a split gives the CRC of the whole.
    uint32_t part = Crc32(0, b.data(), 3333);
    EXPECT_EQ(Crc32(part, b.data() + 3333, b.size() - 3333), Crc32(0, b.data(), b.size()));
  }
  EXPECT_EQ(Crc32(0, nullptr, 0), 0u);
}

TEST(GzipWriter, DeflateRoundTripsThroughZlib) {
  struct Case {
    const char* kind;
    size_t n;
  } cases[] = {{"random", 0},
               {"random", 1},
               {"random", 70000},
               {"zeros", 300000},
               {"short period", 5000},
               {"text", 100000},
               {"far repeats beyond the window", 120000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + std::to_string(c.n));
    Bytes in = Make(c.kind, c.n);
    Bytes raw = DeflateFixed(in.data(), in.size(), 16, 4);
    EXPECT_EQ(Inflate(raw, in.size(), -15), in);
    if (std::string(c.kind) == "zeros") {
      EXPECT_LT(raw.size(), in.size() / 100);
    }
  }
}

TEST(GzipWriter, MemberIsReadByZlib) {
  Bytes in = Make("text", 20000);
  Bytes member = GzipMember(DeflateFixed(in.data(), in.size(), 0, 0), in.data(), in.size());
  ASSERT_GT(member.size(), 18u);
  EXPECT_EQ(member[0], 31);
  EXPECT_EQ(member[1], 139);
  EXPECT_EQ(member[2], 8);
  EXPECT_EQ(member[3], 0) << "no optional fields";
  EXPECT_EQ(Inflate(member, in.size(), 16 + 15), in);  // zlib checks CRC-32 and ISIZE
}

// Walks a fixed-Huffman stream and records, for every output position, whether it came as
// a literal and the earliest source byte any match copied from.
struct Walk {
  std::vector<bool> literal;
  size_t min_source = SIZE_MAX;
};

Walk WalkFixed(const Bytes& raw) {
  static const int LBASE[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
  static const int LEXTRA[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
  static const int DBASE[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
  static const int DEXTRA[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
  size_t bp = 0;
  auto bits = [&](int n) {
    int v = 0;
    for (int i = 0; i < n; i++, bp++) v |= ((raw[bp / 8] >> (bp % 8)) & 1) << i;
    return v;
  };
  auto code = [&](int n) {
    int v = 0;
    for (int i = 0; i < n; i++, bp++) v = (v << 1) | ((raw[bp / 8] >> (bp % 8)) & 1);
    return v;
  };
  Walk w;
  EXPECT_EQ(bits(3), 3) << "one final fixed block";
  for (;;) {
    int v = code(7), sym;
    if (v <= 0x17)
      sym = 256 + v;
    else {
      v = (v << 1) | code(1);
      if (v >= 0x30 && v <= 0xBF)
        sym = v - 0x30;
      else if (v >= 0xC0 && v <= 0xC7)
        sym = 280 + v - 0xC0;
      else
        sym = 144 + (((v << 1) | code(1)) - 0x190);
    }
    if (sym < 256) {
      w.literal.push_back(true);
    } else if (sym == 256) {
      break;
    } else {
      int len = LBASE[sym - 257] + bits(LEXTRA[sym - 257]);
      int d = code(5);
      int dist = DBASE[d] + bits(DEXTRA[d]);
      size_t src = w.literal.size() - size_t(dist);
      if (src < w.min_source) w.min_source = src;
      for (int i = 0; i < len; i++) w.literal.push_back(false);
    }
  }
  return w;
}

TEST(GzipWriter, HeadStaysLiteralAndFirstWordIsNeverCopied) {
  // A sheet-like input whose first bytes repeat throughout, so an unguarded matcher would
  // copy from them and run matches across byte 16.
  Bytes in;
  for (int i = 0; i < 5000; i++) in.push_back(i % 3 == 0 ? 0xFF : 0x00);
  Walk w = WalkFixed(DeflateFixed(in.data(), in.size(), 16, 4));
  ASSERT_EQ(w.literal.size(), in.size());
  for (size_t i = 0; i < 16; i++) EXPECT_TRUE(w.literal[i]) << i;
  EXPECT_GE(w.min_source, 4u);
  EXPECT_NE(w.min_source, SIZE_MAX) << "the rest is compressed by matches";
}

}  // namespace
