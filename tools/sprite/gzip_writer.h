// Gzip writer of the data tools: one gzip member whose body is a DEFLATE stream of
// fixed-Huffman blocks with LZ77 matches, plus the CRC-32 trailer. The data tools link no
// compression library, so this is their only compressor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// CRC-32 (the gzip and PNG polynomial) of n bytes, continuing from crc (0 to start).
uint32_t Crc32(uint32_t crc, const uint8_t* data, size_t n);

// Raw DEFLATE of n bytes as one final fixed-Huffman block. The first `literal_head` bytes are
// sent as literals and no match copies from before byte `min_source`, so a reader that checks a
// header in those bytes, or overwrites its first word, still decodes the rest exactly.
std::vector<uint8_t> DeflateFixed(const uint8_t* data, size_t n, size_t literal_head,
                                  size_t min_source);

// A whole gzip member (no optional fields, MTIME 0) around an already deflated body.
std::vector<uint8_t> GzipMember(const std::vector<uint8_t>& body, const uint8_t* data, size_t n);
