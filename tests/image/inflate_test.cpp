// The DEFLATE inflater against zlib's deflate, broken streams built bit by bit (one per failure
// check), the decoding trees, and the sprite header mode.
#include <gtest/gtest.h>
#include <string.h>
#include <zlib.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "image/image.h"
#include "tests/image/bitwriter.h"

namespace {

typedef std::vector<uint8_t> Bytes;

// zlib's deflate of data; window_bits -15 gives raw DEFLATE, 15 a zlib stream.
Bytes deflate_with(const Bytes& data, int level, int strategy, int window_bits) {
  z_stream z;
  memset(&z, 0, sizeof z);
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, window_bits, 9, strategy), Z_OK);
  Bytes out(deflateBound(&z, data.size()) + 16);
  z.next_in = (Bytef*)data.data();
  z.avail_in = (uInt)data.size();
  z.next_out = out.data();
  z.avail_out = (uInt)out.size();
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

struct Result {
  uint32_t error;
  uint32_t line;
  Bytes out;
};

// Decodes raw DEFLATE into a buffer of out_size bytes, prefilled with 0xEE.
Result inflate_raw(const Bytes& in, uint64_t out_size, uint64_t in_pos = 0) {
  upng_image obj;
  memset(&obj, 0, sizeof obj);
  obj.format = ZET_RGBA8;
  Result r;
  r.out.assign(out_size, 0xEE);
  uint32_t code = uz_inflate_data(&obj, r.out.data(), out_size, in.data(), in.size(), in_pos);
  EXPECT_EQ(code, obj.error);
  r.error = obj.error;
  r.line = obj.error_line;
  return r;
}

// Test data of several kinds, each of which makes zlib choose different codes.
Bytes make_data(int kind, size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes d(n);
  switch (kind) {
    case 0:  // incompressible
      for (auto& b : d) b = (uint8_t)rng();
      break;
    case 1: {  // words: short and medium matches at many distances
      static const char* words[] = {"terrain ", "patch ", "sprite ",  "water ",
                                    "mesh ",    "quarn ", "inflate ", "\n"};
      size_t i = 0;
      while (i < n) {
        const char* w = words[rng() % 8];
        for (size_t k = 0; w[k] && i < n; k++) d[i++] = (uint8_t)w[k];
      }
      break;
    }
    case 2:  // long runs of one byte: distance-1 matches of length 258
      for (size_t i = 0; i < n; i++) d[i] = (uint8_t)((i / 5000) * 37);
      break;
    case 3: {  // a random block repeated: long matches at large distances
      Bytes block(30000);
      for (auto& b : block) b = (uint8_t)rng();
      for (size_t i = 0; i < n; i++) d[i] = block[i % block.size()];
      break;
    }
    default:  // skewed bytes: literals with dynamic codes of many lengths
      for (auto& b : d) {
        uint32_t r = rng();
        b = (uint8_t)(r % 7 == 0 ? r >> 8 : "aaaabbbcde"[r % 10]);
      }
      break;
  }
  return d;
}

TEST(InflateTest, MatchesZlibAtEveryLevelAndStrategy) {
  const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
  const size_t sizes[] = {1, 100, 70000, 200000};
  for (int kind = 0; kind < 5; kind++) {
    for (size_t n : sizes) {
      Bytes data = make_data(kind, n, (uint32_t)(kind * 7919 + n));
      for (int level = 0; level <= 9; level++) {
        for (int strategy : strategies) {
          if (level == 0 && strategy != Z_DEFAULT_STRATEGY) continue;
          SCOPED_TRACE("kind " + std::to_string(kind) + " size " + std::to_string(n) + " level " +
                       std::to_string(level) + " strategy " + std::to_string(strategy));
          Bytes raw = deflate_with(data, level, strategy, -15);
          Result r = inflate_raw(raw, n);
          ASSERT_EQ(r.error, (uint32_t)ERR_OK) << "check " << r.line;
          ASSERT_EQ(r.out, data);
          // The zlib form, from byte 2, as the PNG decoder hands it over.
          Bytes z = deflate_with(data, level, strategy, 15);
          Result rz = inflate_raw(z, n, 2);
          ASSERT_EQ(rz.error, (uint32_t)ERR_OK) << "check " << rz.line;
          ASSERT_EQ(rz.out, data);
        }
      }
    }
  }
}

TEST(InflateTest, ZlibStreamWithBadAdlerStillDecodes) {
  Bytes data = make_data(1, 5000, 3);
  Bytes z = deflate_with(data, 6, Z_DEFAULT_STRATEGY, 15);
  z.back() ^= 0xFF;
  Result r = inflate_raw(z, data.size(), 2);
  EXPECT_EQ(r.error, (uint32_t)ERR_OK);
  EXPECT_EQ(r.out, data);
}

// Lengths of the code-length code used by the tests: a complete code, symbols 0 to 12 with
// 4 bits and 13 to 18 with 5.
const std::vector<uint32_t> CL_LENGTHS = {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 5, 5};
const uint32_t CLCL_ORDER[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// A dynamic block header: hlit literal/length and hdist distance lengths follow, coded with
// the code-length code above.
void dynamic_header(BitWriter& w, bool final, uint32_t hlit, uint32_t hdist) {
  w.header(final, 2);
  w.put(hlit - 257, 5);
  w.put(hdist - 1, 5);
  w.put(19 - 4, 4);
  for (int i = 0; i < 19; i++) w.put(CL_LENGTHS[CLCL_ORDER[i]], 3);
}
void cl(BitWriter& w, uint32_t symbol) {
  static const std::vector<uint32_t> codes = canonical_codes(CL_LENGTHS);
  w.code(codes[symbol], CL_LENGTHS[symbol]);
}

// A whole dynamic block header with the given lengths, written one length per symbol.
void dynamic_trees(BitWriter& w, bool final, const std::vector<uint32_t>& lit,
                   const std::vector<uint32_t>& dist) {
  dynamic_header(w, final, (uint32_t)lit.size(), (uint32_t)dist.size());
  for (uint32_t l : lit) cl(w, l);
  for (uint32_t l : dist) cl(w, l);
}

struct BrokenCase {
  const char* what;
  uint64_t out_size;
  uint32_t error;  // expected code
  uint32_t line;   // expected check (when error is not ERR_OK)
  Bytes expect;    // expected output when ERR_OK
  void (*build)(BitWriter& w);
};

TEST(InflateTest, StreamsBuiltBitByBit) {
  const Bytes x11(11, 'x');
  const std::vector<BrokenCase> cases = {
      {"empty input", 4, ERR_MALFORMED, CHECK_BLOCK_HEADER, {}, [](BitWriter&) {}},
      {"only the end code",
       4,
       ERR_OK,
       0,
       {},
       [](BitWriter& w) {
         w.header(true, 1);
         w.fixed(256);
       }},
      {"btype 3", 4, ERR_MALFORMED, CHECK_BTYPE, {}, [](BitWriter& w) { w.header(true, 3); }},
      {"no final block",
       8,
       ERR_MALFORMED,
       CHECK_BLOCK_HEADER,
       {},
       [](BitWriter& w) {
         w.header(false, 1);
         for (int i = 0; i < 6; i++) w.fixed(200);  // 3 + 54 + 7 bits end on a byte
         w.fixed(256);
       }},
      {"symbol cut by the end of input",
       4,
       ERR_MALFORMED,
       CHECK_INPUT_END,
       {},
       [](BitWriter& w) { w.header(true, 1); }},
      {"stored LEN 0 as the last four bytes",
       4,
       ERR_OK,
       0,
       {},
       [](BitWriter& w) { w.stored(true, {}); }},
      {"stored lengths cut short",
       4,
       ERR_MALFORMED,
       CHECK_STORED_HEADER,
       {},
       [](BitWriter& w) {
         w.stored(true, {});
         w.bytes.pop_back();
       }},
      {"empty stored block ends a fixed one",
       4,
       ERR_OK,
       0,
       {'a'},
       [](BitWriter& w) {
         w.header(false, 1);
         w.fixed('a');
         w.fixed(256);
         w.stored(true, {});
       }},
      {"stored bad NLEN",
       4,
       ERR_MALFORMED,
       CHECK_STORED_NLEN,
       {},
       [](BitWriter& w) {
         w.stored(true, {1, 2}, 0x1234);
       }},
      {"stored fills the output exactly",
       3,
       ERR_OK,
       0,
       {1, 2, 3},
       [](BitWriter& w) {
         w.stored(true, {1, 2, 3});
       }},
      {"stored one byte past the output",
       2,
       ERR_MALFORMED,
       CHECK_STORED_OUTPUT,
       {},
       [](BitWriter& w) {
         w.stored(true, {1, 2, 3});
       }},
      {"stored past the input",
       8,
       ERR_MALFORMED,
       CHECK_STORED_INPUT,
       {},
       [](BitWriter& w) {
         w.stored(true, {1, 2, 3});
         w.bytes.pop_back();
       }},
      {"literal fills the output exactly",
       2,
       ERR_OK,
       0,
       {'a', 'b'},
       [](BitWriter& w) {
         w.header(true, 1);
         w.fixed('a');
         w.fixed('b');
         w.fixed(256);
       }},
      {"literal one byte past the output",
       1,
       ERR_MALFORMED,
       CHECK_LITERAL_OUTPUT,
       {},
       [](BitWriter& w) {
         w.header(true, 1);
         w.fixed('a');
         w.fixed('b');
         w.fixed(256);
       }},
      {"distance 1 length 10 after one literal", 11, ERR_OK, 0, x11,
       [](BitWriter& w) {
         w.header(true, 1);
         w.fixed('x');
         w.fixed_match(264, 0, 0, 0, 0, 0);  // length 10, distance 1
         w.fixed(256);
       }},
      {"back-reference one byte past the output",
       10,
       ERR_MALFORMED,
       CHECK_MATCH_OUTPUT,
       {},
       [](BitWriter& w) {
         w.header(true, 1);
         w.fixed('x');
         w.fixed_match(264, 0, 0, 0, 0, 0);
         w.fixed(256);
       }},
      {"distance beyond the output",
       16,
       ERR_MALFORMED,
       CHECK_DISTANCE_FAR,
       {},
       [](BitWriter& w) {
         w.header(true, 1);
         w.fixed('x');
         w.fixed_match(257, 0, 0, 1, 0, 0);  // distance 2 after one byte
       }},
      {"distance symbol 30",
       16,
       ERR_MALFORMED,
       CHECK_DISTANCE_SYMBOL,
       {},
       [](BitWriter& w) {
         w.header(true, 1);
         w.fixed('x');
         w.fixed(257);
         w.code(30, 5);
       }},
      {"input ends before a length's extra bits",
       16,
       ERR_MALFORMED,
       CHECK_LENGTH_INPUT,
       {},
       [](BitWriter& w) {
         w.header(true, 1);
         for (int i = 0; i < 6; i++) w.fixed(200);  // 3 + 54 + 7 bits end on a byte
         w.fixed(257);
       }},
      {"input ends before a distance's extra bits",
       16,
       ERR_MALFORMED,
       CHECK_DISTANCE_INPUT,
       {},
       [](BitWriter& w) {
         w.header(true, 1);
         w.fixed(200);  // 3 + 9 + 7 + 5 bits end on a byte
         w.fixed(257);
         w.code(0, 5);
       }},
      {"symbols 286 and 287 write nothing",
       2,
       ERR_OK,
       0,
       {'a', 'b'},
       [](BitWriter& w) {
         w.header(true, 1);
         w.fixed('a');
         w.fixed(286);
         w.fixed(287);
         w.fixed('b');
         w.fixed(256);
       }},
      {"stored then fixed",
       5,
       ERR_OK,
       0,
       {1, 2, 3, 'a', 'a'},
       [](BitWriter& w) {
         w.stored(false, {1, 2, 3});
         w.header(true, 1);
         w.fixed('a');
         w.fixed('a');
         w.fixed(256);
       }},
      {"dynamic header short of input",
       4,
       ERR_MALFORMED,
       CHECK_DYNAMIC_HEADER,
       {},
       [](BitWriter& w) {
         w.header(true, 2);
         w.put(0, 13);  // two bytes in all
       }},
      {"code lengths begin with 16",
       4,
       ERR_MALFORMED,
       CHECK_REPEAT_FIRST,
       {},
       [](BitWriter& w) {
         dynamic_header(w, true, 257, 1);
         cl(w, 16);
         w.put(0, 16);
       }},
      {"repeat past hlit + hdist",
       4,
       ERR_MALFORMED,
       CHECK_REPEAT_OVERRUN,
       {},
       [](BitWriter& w) {
         dynamic_header(w, true, 257, 1);
         cl(w, 18);
         w.put(127, 7);  // 138 zeros
         cl(w, 18);
         w.put(127, 7);  // 276 in all, past 258
       }},
      {"input ends before a repeat's extra bits",
       4,
       ERR_MALFORMED,
       CHECK_REPEAT_INPUT,
       {},
       [](BitWriter& w) {
         dynamic_header(w, true, 257, 1);  // 3 + 14 + 57 bits
         cl(w, 0);                         // 4 bits
         cl(w, 13);                        // 5 bits
         cl(w, 18);                        // 5 bits: 88 in all, the end of byte 10
       }},
      {"end code with length 0",
       4,
       ERR_MALFORMED,
       CHECK_NO_END_CODE,
       {},
       [](BitWriter& w) {
         std::vector<uint32_t> lit(257, 0);
         lit[0] = lit[1] = 1;
         dynamic_trees(w, true, lit, {1});
         w.put(0, 16);
       }},
      {"over-subscribed literal/length code",
       4,
       ERR_MALFORMED,
       CHECK_OVERSUBSCRIBED,
       {},
       [](BitWriter& w) {
         std::vector<uint32_t> lit(257, 0);
         lit[0] = lit[1] = lit[2] = 1;
         lit[256] = 2;
         dynamic_trees(w, true, lit, {1});
         w.put(0, 16);
       }},
      {"incomplete distance code: bit 1 decodes as symbol 0",
       4,
       ERR_OK,
       0,
       {'a', 'a', 'a', 'a'},
       [](BitWriter& w) {
         // Literal 'a' has code 0, end code 10, length 257 (3) code 11; distance 5 alone.
         std::vector<uint32_t> lit(258, 0);
         lit['a'] = 1;
         lit[256] = 2;
         lit[257] = 2;
         std::vector<uint32_t> dist(6, 0);
         dist[5] = 1;
         dynamic_trees(w, true, lit, dist);
         w.code(0, 1);  // 'a'
         w.code(3, 2);  // length 3
         w.code(1, 1);  // distance bit 1: symbol 0, distance 1
         w.code(2, 2);  // end
       }},
  };
  for (const BrokenCase& c : cases) {
    SCOPED_TRACE(c.what);
    BitWriter w;
    c.build(w);
    Result r = inflate_raw(w.bytes, c.out_size);
    EXPECT_EQ(r.error, c.error);
    if (c.error != ERR_OK) {
      EXPECT_EQ(r.line, c.line);
    } else {
      EXPECT_EQ(Bytes(r.out.begin(), r.out.begin() + c.expect.size()), c.expect);
    }
  }
}

TEST(InflateTest, RepeatCodeCrossesIntoDistanceLengths) {
  // The last literal/length length (2, of symbol 257) repeated as the four distance lengths.
  BitWriter w;
  std::vector<uint32_t> lit(258, 0);
  lit['a'] = 1;  // code 0
  lit[256] = 2;  // code 10
  lit[257] = 2;  // code 11: length 3
  dynamic_header(w, true, 258, 4);
  for (uint32_t l : lit) cl(w, l);
  cl(w, 16);
  w.put(1, 2);   // 4 times
  w.code(0, 1);  // 'a'
  w.code(3, 2);  // length 3
  w.code(0, 2);  // distance symbol 0: distance 1
  w.code(2, 2);  // end
  Result r = inflate_raw(w.bytes, 4);
  ASSERT_EQ(r.error, (uint32_t)ERR_OK) << r.line;
  EXPECT_EQ(r.out, Bytes(4, 'a'));
}

TEST(InflateTest, HuffmanBlockAdvancesBitAndOutputPositions) {
  BitWriter w;
  w.header(true, 1);
  w.fixed('q');
  w.fixed_match(257, 0, 0, 0, 0, 0);  // 3 more q
  w.fixed(256);
  upng_image obj;
  memset(&obj, 0, sizeof obj);
  Bytes out(8, 0);
  out[0] = 'p';
  uint64_t bp = 3, pos = 1;  // after the block header, one byte already written
  inflate_huffman(&obj, out.data(), out.size(), w.bytes.data(), &bp, &pos, w.bytes.size(), 1);
  EXPECT_EQ(obj.error, (uint32_t)ERR_OK);
  EXPECT_EQ(pos, 5u);
  EXPECT_EQ(bp, w.bits);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 5), Bytes({'p', 'q', 'q', 'q', 'q'}));
}

struct TreeCase {
  const char* what;
  std::vector<uint32_t> lengths;
  uint32_t max_bits;
  uint32_t check;                     // CHECK_NONE when the tree builds
  std::vector<uint32_t> first_nodes;  // expected nodes[0..] when it builds
};

TEST(HuffmanTreeTest, BuildsFromLengths) {
  const std::vector<TreeCase> cases = {
      // Distance 5 alone with length 1: bit 0 is symbol 5, bit 1 the unused branch, symbol 0.
      {"incomplete code", {0, 0, 0, 0, 0, 1, 0, 0}, 15, CHECK_NONE, {5, 0}},
      // The textbook example of canonical codes: A..H with lengths 3 3 3 3 3 2 4 4.
      {"canonical example",
       {3, 3, 3, 3, 3, 2, 4, 4},
       15,
       CHECK_NONE,
       {9, 11, 5, 10, 0, 1, 12, 13, 2, 3, 4, 14, 6, 7, 0, 0}},
      {"over-subscribed", {1, 1, 1, 2, 0, 0, 0, 0}, 15, CHECK_OVERSUBSCRIBED, {}},
      {"over-subscribed deeper", {2, 2, 2, 2, 2, 2, 0, 0}, 15, CHECK_OVERSUBSCRIBED, {}},
      // The walk reaches node 7 = symbol_count - 1, one past the last node the array holds.
      {"over-subscribed, refused at the last node",
       {0, 3, 2, 4, 1, 0, 3, 4},
       15,
       CHECK_OVERSUBSCRIBED,
       {}},
      // Within the code space, but its six-bit codes need more nodes than eight symbols have.
      {"incomplete code deeper than the nodes",
       {0, 4, 6, 0, 0, 5, 6, 5},
       15,
       CHECK_OVERSUBSCRIBED,
       {}},
      // Lengths the tree cannot hold are refused as such, before any code is counted.
      {"length 16", {1, 16, 0, 0, 0, 0, 0, 0}, 15, CHECK_CODE_LENGTH, {}},
      {"length above max_bits", {1, 2, 8, 0, 0, 0, 0, 0}, 7, CHECK_CODE_LENGTH, {}},
      {"length at max_bits", {1, 2, 7, 0, 0, 0, 0, 0}, 7, CHECK_NONE, {0, 9}},
  };
  for (const TreeCase& c : cases) {
    SCOPED_TRACE(c.what);
    upng_image obj;
    memset(&obj, 0, sizeof obj);
    std::vector<uint32_t> nodes(2 * c.lengths.size());
    huffman_tree tree = {nodes.data(), c.max_bits, (uint32_t)c.lengths.size()};
    huffman_tree_create_lengths(&obj, &tree, c.lengths.data());
    if (c.check != CHECK_NONE) {
      EXPECT_EQ(obj.error, (uint32_t)ERR_MALFORMED);
      EXPECT_EQ(obj.error_line, c.check);
      continue;
    }
    EXPECT_EQ(obj.error, (uint32_t)ERR_OK);
    EXPECT_EQ(std::vector<uint32_t>(nodes.begin(), nodes.begin() + c.first_nodes.size()),
              c.first_nodes);
  }
}

TEST(HuffmanTreeTest, FixedTreesAreWhatTheFixedLengthsBuild) {
  std::vector<uint32_t> lit(288), dist(32, 5);
  for (int i = 0; i < 288; i++) lit[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
  upng_image obj;
  memset(&obj, 0, sizeof obj);
  uint32_t lit_nodes[576], dist_nodes[64];
  huffman_tree lt = {lit_nodes, 15, 288}, dt = {dist_nodes, 15, 32};
  huffman_tree_create_lengths(&obj, &lt, lit.data());
  huffman_tree_create_lengths(&obj, &dt, dist.data());
  ASSERT_EQ(obj.error, (uint32_t)ERR_OK);
  EXPECT_EQ(0, memcmp(lit_nodes, FIXED_DEFLATE_CODE_TREE, sizeof lit_nodes));
  EXPECT_EQ(0, memcmp(dist_nodes, FIXED_DISTANCE_TREE, sizeof dist_nodes));
}

// ---- header mode ----

Bytes words(std::initializer_list<int32_t> ws) {
  Bytes b;
  for (int32_t w : ws) {
    for (int i = 0; i < 4; i++) b.push_back((uint8_t)((uint32_t)w >> (8 * i)));
  }
  return b;
}

Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A sheet of the given header and cell bytes that repeat the header's bytes now and then, so
// that compressors make back-references into bytes 0 to 15 and across byte 16.
Bytes make_sheet(int32_t layers, int32_t w, int32_t h, uint32_t seed) {
  Bytes sheet = words({-1, layers, w, h});
  std::mt19937 rng(seed);
  size_t size = ((size_t)w * h * 10 + 8) * layers + 8;
  while (sheet.size() < size) {
    uint32_t r = rng() % 4;
    if (r == 0) {
      for (int i = 0; i < 16 && sheet.size() < size; i++) sheet.push_back(sheet[i]);
    } else if (r == 1) {
      sheet.push_back((uint8_t)rng());
    } else {
      sheet.push_back((uint8_t) "#@. "[rng() % 4]);
    }
  }
  return sheet;
}

struct Sheet {
  uint8_t* buf;
  explicit Sheet(const Bytes& deflated) : buf(u_inflate(deflated.data(), deflated.size())) {}
  ~Sheet() { u_inflate_free(buf); }
};

uint32_t le32(const uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24;
}

TEST(HeaderModeTest, DecodesZlibSheetsAtEveryLevel) {
  const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
  Bytes sheet = make_sheet(3, 18, 8, 11);
  ASSERT_EQ(sheet.size(), 1456u * 3 - 2 * 8);  // (18 * 8 * 10 + 8) * 3 + 8
  for (int level = 0; level <= 9; level++) {
    for (int strategy : strategies) {
      SCOPED_TRACE("level " + std::to_string(level) + " strategy " + std::to_string(strategy));
      Sheet s(deflate_with(sheet, level, strategy, -15));
      ASSERT_NE(s.buf, nullptr);
      EXPECT_EQ(le32(s.buf), sheet.size());
      EXPECT_EQ(0, memcmp(s.buf + 4, sheet.data() + 4, sheet.size() - 4));
    }
  }
}

// A sheet fed to zlib a few bytes at a time with a flush after each piece and the level
// changed now and then, as a streaming writer makes it: blocks, empty stored blocks among them,
// end inside the first 16 bytes and stored blocks run across byte 16. Finished at level 0,
// the stream ends with an empty stored block whose LEN and NLEN are its last bytes.
Bytes deflate_in_pieces(const Bytes& data, uint32_t seed, int final_level) {
  std::mt19937 rng(seed);
  z_stream z;
  memset(&z, 0, sizeof z);
  EXPECT_EQ(deflateInit2(&z, 0, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY), Z_OK);
  Bytes out(deflateBound(&z, data.size()) + 16 * data.size() + 64);
  z.next_out = out.data();
  z.avail_out = (uInt)out.size();
  const int flushes[] = {Z_SYNC_FLUSH, Z_FULL_FLUSH, Z_BLOCK, Z_PARTIAL_FLUSH, Z_NO_FLUSH};
  for (size_t pos = 0; pos < data.size();) {
    const size_t n = std::min<size_t>(1 + rng() % 12, data.size() - pos);
    if (rng() % 3 == 0) {
      EXPECT_EQ(deflateParams(&z, (int)(rng() % 10), Z_DEFAULT_STRATEGY), Z_OK);
    }
    z.next_in = (Bytef*)data.data() + pos;
    z.avail_in = (uInt)n;
    pos += n;
    EXPECT_EQ(deflate(&z, flushes[rng() % 5]), Z_OK);
  }
  EXPECT_EQ(deflateParams(&z, final_level, Z_DEFAULT_STRATEGY), Z_OK);
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

TEST(HeaderModeTest, DecodesZlibSheetsWrittenInPieces) {
  for (uint32_t seed = 1; seed <= 40; seed++) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Bytes sheet = make_sheet(1 + seed % 3, 1 + seed % 7, 1 + seed % 5, seed);
    Sheet s(deflate_in_pieces(sheet, seed, seed % 2 ? 6 : 0));
    ASSERT_NE(s.buf, nullptr);
    EXPECT_EQ(le32(s.buf), sheet.size());
    EXPECT_EQ(0, memcmp(s.buf + 4, sheet.data() + 4, sheet.size() - 4));
  }
}

TEST(HeaderModeTest, OneLayerOf18By8Gives1456Bytes) {
  BitWriter w;
  w.header(true, 1);
  for (uint8_t b : words({-1, 1, 18, 8})) w.fixed(b);
  w.fixed(256);
  Sheet s(w.bytes);
  ASSERT_NE(s.buf, nullptr);
  const uint8_t expect[16] = {0xB0, 0x05, 0, 0, 1, 0, 0, 0, 18, 0, 0, 0, 8, 0, 0, 0};
  EXPECT_EQ(0, memcmp(s.buf, expect, 16));
  // The stream ended at byte 16: the rest of the sheet reads as zeros.
  for (int i = 16; i < 1456; i++) ASSERT_EQ(s.buf[i], 0) << i;
}

TEST(HeaderModeTest, LargestSheet) {
  BitWriter w;
  w.stored(true, words({-1, 16, 1024, 1024}));
  w.byte(0);  // the stored block's data may not end the input
  Sheet s(w.bytes);
  ASSERT_NE(s.buf, nullptr);
  EXPECT_EQ(le32(s.buf), 167772296u);
  EXPECT_EQ(s.buf[167772295], 0);
}

struct HeaderCase {
  const char* what;
  bool ok;
  void (*build)(BitWriter& w);  // builds the stream; null when it is `stored` in one final
  Bytes stored = {};            // stored block
};

void fixed_bytes(BitWriter& w, const Bytes& b) {
  for (uint8_t c : b) w.fixed(c);
}

TEST(HeaderModeTest, Rules) {
  const std::vector<HeaderCase> cases = {
      {"empty input", false, [](BitWriter&) {}},
      {"only the end code", false,
       [](BitWriter& w) {
         w.header(true, 1);
         w.fixed(256);
       }},
      {"15 bytes", false,
       [](BitWriter& w) {
         Bytes h = words({-1, 1, 18, 8});
         h.pop_back();
         w.header(true, 1);
         fixed_bytes(w, h);
         w.fixed(256);
       }},
      {"version 0", false, nullptr, words({0, 1, 18, 8, 0})},
      {"0 layers", false, nullptr, words({-1, 0, 18, 8, 0})},
      {"17 layers", false, nullptr, words({-1, 17, 18, 8, 0})},
      {"width 0", false, nullptr, words({-1, 1, 0, 8, 0})},
      {"width 1025", false, nullptr, words({-1, 1, 1025, 8, 0})},
      {"height 0", false, nullptr, words({-1, 1, 18, 0, 0})},
      {"height 1025", false, nullptr, words({-1, 1, 18, 1025, 0})},
      {"16 layers of 1 x 1", true, nullptr, words({-1, 16, 1, 1, 0})},
      {"stored LEN 16", true,
       [](BitWriter& w) {
         w.stored(true, words({-1, 1, 18, 8}));
         w.byte(0);
       }},
      // The header may come in several blocks and pieces.
      {"stored LEN 17 crosses byte 16", true, nullptr, words({-1, 1, 18, 8, 7})},
      {"first block ends after 10 bytes", true,
       [](BitWriter& w) {
         Bytes h = words({-1, 1, 18, 8});
         w.header(false, 1);
         fixed_bytes(w, Bytes(h.begin(), h.begin() + 10));
         w.fixed(256);
         w.header(true, 1);
         fixed_bytes(w, Bytes(h.begin() + 10, h.end()));
         w.fixed('!');
         w.fixed(256);
       }},
      {"back-reference from byte 13, length 3, completes the header", true,
       [](BitWriter& w) {
         w.header(true, 1);
         // ff ff ff ff 01 00 00 00 12 00 00 00 08 then 00 00 00 from distance 4.
         fixed_bytes(w, {0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0, 18, 0, 0, 0, 8});
         w.fixed_match(257, 0, 0, 3, 0, 0);
         w.fixed(256);
       }},
      {"back-reference from byte 14, length 4, crosses byte 16", true,
       [](BitWriter& w) {
         w.header(true, 1);
         fixed_bytes(w, {0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0, 18, 0, 0, 0, 8, 0});
         w.fixed_match(258, 0, 0, 3, 0, 0);
         w.fixed(256);
       }},
      {"bad code after the header check", false,
       [](BitWriter& w) {
         w.header(true, 1);
         fixed_bytes(w, words({-1, 1, 18, 8}));
         w.fixed(257);
         w.code(31, 5);
       }},
      {"sheet overrun by one byte", false,
       [](BitWriter& w) {
         w.header(true, 1);
         fixed_bytes(w, words({-1, 1, 1, 1}));  // 26 bytes in all
         for (int i = 0; i < 11; i++) w.fixed('a');
       }},
      // A write that completes the header goes on bounded by the sheet: 26 bytes for 1 x 1.
      {"stored block across byte 16 fills the sheet", true, nullptr,
       cat(words({-1, 1, 1, 1}), Bytes(10, 'a'))},
      {"stored block across byte 16 overruns the sheet by one byte", false, nullptr,
       cat(words({-1, 1, 1, 1}), Bytes(11, 'a'))},
      {"back-reference across byte 16 fills the sheet", true,
       [](BitWriter& w) {
         Bytes h = words({-1, 1, 1, 1});
         w.header(true, 1);
         fixed_bytes(w, Bytes(h.begin(), h.begin() + 14));
         w.fixed_match(265, 1, 1, 0, 0, 0);  // length 12 from distance 1: zeros
         w.fixed(256);
       }},
      {"back-reference across byte 16 overruns the sheet by one byte", false,
       [](BitWriter& w) {
         Bytes h = words({-1, 1, 1, 1});
         w.header(true, 1);
         fixed_bytes(w, Bytes(h.begin(), h.begin() + 14));
         w.fixed_match(266, 0, 1, 0, 0, 0);  // length 13
         w.fixed(256);
       }},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.what);
    BitWriter w;
    if (c.build) {
      c.build(w);
    } else {
      w.stored(true, c.stored);
    }
    Sheet s(w.bytes);
    EXPECT_EQ(s.buf != nullptr, c.ok);
  }
}

TEST(HeaderModeTest, BackReferencesIntoTheHeaderSeeTheVersionWord) {
  BitWriter w;
  w.header(true, 1);
  fixed_bytes(w, words({-1, 1, 18, 8}));
  w.fixed_match(258, 0, 0, 7, 3, 2);  // length 4; distance 13 + 3 = 16
  w.fixed(256);
  Sheet s(w.bytes);
  ASSERT_NE(s.buf, nullptr);
  EXPECT_EQ(le32(s.buf), 1456u);
  EXPECT_EQ(le32(s.buf + 16), 0xFFFFFFFFu);
}

TEST(HeaderModeTest, SameBytesAsTheBlockLoop) {
  // Whatever the header mode accepts decodes as the plain block loop decodes it.
  Bytes sheet = make_sheet(2, 40, 16, 5);
  Bytes raw = deflate_with(sheet, 9, Z_DEFAULT_STRATEGY, -15);
  Result r = inflate_raw(raw, sheet.size());
  ASSERT_EQ(r.error, (uint32_t)ERR_OK);
  Sheet s(raw);
  ASSERT_NE(s.buf, nullptr);
  EXPECT_EQ(0, memcmp(s.buf + 4, r.out.data() + 4, sheet.size() - 4));
}

}  // namespace
