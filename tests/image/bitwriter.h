// Test helpers shared by the decoder tests: a DEFLATE bit writer that builds streams (broken
// ones included) bit by bit, and the canonical codes of a set of code lengths.
#pragma once

#include <stdint.h>

#include <vector>

struct BitWriter {
  std::vector<uint8_t> bytes;
  uint64_t bits = 0;

  // n bits of value, least significant first (fixed-width fields and extra bits).
  void put(uint32_t value, uint32_t n) {
    for (uint32_t i = 0; i < n; i++) put_bit((value >> i) & 1);
  }
  // A Huffman code of n bits, most significant first.
  void code(uint32_t value, uint32_t n) {
    for (uint32_t i = n; i-- > 0;) put_bit((value >> i) & 1);
  }
  void put_bit(uint32_t bit) {
    if (bits % 8 == 0) bytes.push_back(0);
    bytes.back() |= (uint8_t)(bit << (bits % 8));
    bits++;
  }
  void align() { bits = bytes.size() * 8; }
  void byte(uint8_t b) {
    align();
    bytes.push_back(b);
    bits += 8;
  }

  // Block header.
  void header(bool final, uint32_t btype) {
    put(final ? 1 : 0, 1);
    put(btype, 2);
  }
  // A literal/length symbol with the fixed code.
  void fixed(uint32_t s) {
    if (s < 144) {
      code(0x30 + s, 8);
    } else if (s < 256) {
      code(0x190 + s - 144, 9);
    } else if (s < 280) {
      code(s - 256, 7);
    } else {
      code(0xC0 + s - 280, 8);
    }
  }
  // A back-reference with the fixed codes: length symbol and extra, distance symbol and extra.
  void fixed_match(uint32_t lsym, uint32_t lextra, uint32_t lbits, uint32_t dsym, uint32_t dextra,
                   uint32_t dbits) {
    fixed(lsym);
    put(lextra, lbits);
    code(dsym, 5);
    put(dextra, dbits);
  }
  // A stored block of the given bytes (LEN and NLEN as given when nlen is not -1).
  void stored(bool final, const std::vector<uint8_t>& data, int nlen = -1) {
    header(final, 0);
    align();
    uint32_t len = (uint32_t)data.size();
    uint32_t n = nlen < 0 ? (~len & 0xFFFF) : (uint32_t)nlen;
    byte(len & 0xFF);
    byte(len >> 8);
    byte(n & 0xFF);
    byte(n >> 8);
    for (uint8_t b : data) byte(b);
  }
};

// Canonical DEFLATE codes of the given lengths: shorter codes first, in symbol order per length.
static inline std::vector<uint32_t> canonical_codes(const std::vector<uint32_t>& lengths) {
  uint32_t bl_count[16] = {0}, next[16] = {0};
  for (uint32_t l : lengths) bl_count[l]++;
  bl_count[0] = 0;
  uint32_t code = 0;
  for (int b = 1; b < 16; b++) {
    code = (code + bl_count[b - 1]) << 1;
    next[b] = code;
  }
  std::vector<uint32_t> codes(lengths.size());
  for (size_t i = 0; i < lengths.size(); i++) {
    if (lengths[i]) codes[i] = next[lengths[i]]++;
  }
  return codes;
}
