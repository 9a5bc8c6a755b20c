// Gzip writer: LZ77 with hash chains over a 32 KiB window, coded with the fixed Huffman codes,
// and the member framing with CRC-32 and ISIZE. Deterministic: same input, same bytes.
#include "tools/sprite/gzip_writer.h"

namespace {

// Compresses a buffer into one DEFLATE block and frames it as a gzip member. DeflateFixed moves
// through the input greedily, follows chains of earlier positions with the same three-byte hash,
// and sends the longest match found or a literal. PutMatch and PutLiteralLength turn these into
// codes, which BitWriter packs into bytes. GzipMember also needs the original bytes for its
// trailer, so body and data must belong together.
const int WINDOW = 32768;
const int MIN_MATCH = 3;
const int MAX_MATCH = 258;
const int HASH_BITS = 15;
const int MAX_CHAIN = 128;

// Entry l is the shortest length of symbol 257 + l; the extra bits add the rest.
const uint16_t LENGTH_BASE[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                  31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const uint8_t LENGTH_EXTRA[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const uint16_t DISTANCE_BASE[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                    33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                    1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const uint8_t DISTANCE_EXTRA[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// Bits go out least significant first; Huffman codes are reversed before they are put.
struct BitWriter {
  std::vector<uint8_t> out;
  uint32_t acc = 0;
  int count = 0;

  void Put(uint32_t value, int bits) {
    for (int i = 0; i < bits; i++) {
      acc |= ((value >> i) & 1) << count;
      if (++count == 8) {
        out.push_back(uint8_t(acc));
        acc = 0;
        count = 0;
      }
    }
  }
  void PutCode(uint32_t code, int bits) {
    uint32_t rev = 0;
    for (int i = 0; i < bits; i++) rev |= ((code >> i) & 1) << (bits - 1 - i);
    Put(rev, bits);
  }
  // Pads the last byte with zero bits, so it belongs only at the end of the stream.
  void Flush() {
    if (count) out.push_back(uint8_t(acc));
    acc = 0;
    count = 0;
  }
};

void PutLiteralLength(BitWriter& w, int sym) {
  if (sym < 144)
    w.PutCode(0x30 + sym, 8);
  else if (sym < 256)
    w.PutCode(0x190 + sym - 144, 9);
  else if (sym < 280)
    w.PutCode(sym - 256, 7);
  else
    w.PutCode(0xC0 + sym - 280, 8);
}

// Needs length 3..258 and distance 1..32768, or the searches run off the tables. Length 20 at
// distance 100 gives symbol 269 with extra 1 in 2 bits, then distance code 13 with extra 3 in 5
// bits.
void PutMatch(BitWriter& w, int length, int distance) {
  int l = 28;
  while (LENGTH_BASE[l] > length) l--;
  PutLiteralLength(w, 257 + l);
  w.Put(uint32_t(length - LENGTH_BASE[l]), LENGTH_EXTRA[l]);
  int d = 29;
  while (DISTANCE_BASE[d] > distance) d--;
  w.PutCode(uint32_t(d), 5);
  w.Put(uint32_t(distance - DISTANCE_BASE[d]), DISTANCE_EXTRA[d]);
}

// The mask drops the top three bits of p[0], so different triples can collide and candidates must
// be compared byte by byte.
uint32_t Hash3(const uint8_t* p) {
  return ((uint32_t(p[0]) << 10) ^ (uint32_t(p[1]) << 5) ^ p[2]) & ((1u << HASH_BITS) - 1);
}

}  // namespace

uint32_t Crc32(uint32_t crc, const uint8_t* data, size_t n) {
  static uint32_t table[256];
  static bool ready = false;
  if (!ready) {
    for (uint32_t i = 0; i < 256; i++) {
      uint32_t c = i;
      for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      table[i] = c;
    }
    ready = true;
  }
  crc = ~crc;
  for (size_t i = 0; i < n; i++) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

std::vector<uint8_t> DeflateFixed(const uint8_t* data, size_t n, size_t literal_head,
                                  size_t min_source) {
  BitWriter w;
  w.Put(1, 1);  // BFINAL
  w.Put(1, 2);  // fixed Huffman codes
  std::vector<int32_t> head(size_t(1) << HASH_BITS, -1);
  // Links each position to the previous one with the same hash, newest first. Positions are stored
  // as int32_t, which limits n.
  std::vector<int32_t> prev(n, -1);
  auto insert = [&](size_t at) {
    if (at + MIN_MATCH > n) return;
    uint32_t h = Hash3(data + at);
    prev[at] = head[h];
    head[h] = int32_t(at);
  };
  size_t pos = 0;
  while (pos < n) {
    int best_len = 0, best_dist = 0;
    // Positions in the literal head are still inserted, so later matches may copy from them,
    // subject to min_source.
    if (pos >= literal_head && pos + MIN_MATCH <= n) {
      int32_t cand = head[Hash3(data + pos)];
      size_t limit = n - pos < size_t(MAX_MATCH) ? n - pos : size_t(MAX_MATCH);
      for (int chain = 0; cand >= 0 && chain < MAX_CHAIN; chain++, cand = prev[size_t(cand)]) {
        size_t c = size_t(cand);
        // Candidates only get older along the chain, so once one is too far back or before
        // min_source, the rest are too.
        if (pos - c > size_t(WINDOW) || c < min_source) break;
        // The source may run into the bytes being matched: "aaaaa" becomes one literal and a match
        // of length 4 at distance 1.
        size_t len = 0;
        while (len < limit && data[c + len] == data[pos + len]) len++;
        // The strict comparison keeps the nearest of equally long matches, which never needs more
        // distance bits.
        if (int(len) > best_len) {
          best_len = int(len);
          best_dist = int(pos - c);
          if (len == limit) break;
        }
      }
    }
    if (best_len >= MIN_MATCH) {
      PutMatch(w, best_len, best_dist);
      // Enters each covered position, so later matches can start inside this one.
      for (int i = 0; i < best_len; i++) insert(pos + size_t(i));
      pos += size_t(best_len);
    } else {
      PutLiteralLength(w, data[pos]);
      insert(pos);
      pos++;
    }
  }
  // The end-of-block symbol is required even when n is 0.
  PutLiteralLength(w, 256);
  w.Flush();
  return w.out;
}

std::vector<uint8_t> GzipMember(const std::vector<uint8_t>& body, const uint8_t* data, size_t n) {
  static const uint8_t HEADER[10] = {31, 139, 8, 0, 0, 0, 0, 0, 0, 3};  // no fields, Unix
  std::vector<uint8_t> f;
  f.reserve(sizeof HEADER + body.size() + 8);
  for (uint8_t b : HEADER) f.push_back(b);
  for (uint8_t b : body) f.push_back(b);
  uint32_t crc = Crc32(0, data, n);
  // ISIZE is the input length modulo 2^32; both trailer words go out low byte first.
  uint32_t isize = uint32_t(n);
  for (int i = 0; i < 4; i++) f.push_back(uint8_t(crc >> (8 * i)));
  for (int i = 0; i < 4; i++) f.push_back(uint8_t(isize >> (8 * i)));
  return f;
}
