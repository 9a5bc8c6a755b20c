// Minimal PNG writer: IHDR, one IDAT holding a zlib stream of stored DEFLATE blocks (filter
// type 0 on every row), IEND. Deterministic: the same pixels always give the same bytes.
#include "png_write.h"

#include <string.h>

// Assembles a PNG in memory and appends it to the caller's vector. WritePNG puts a filter byte
// before each row, wraps the rows in stored blocks and closes the zlib stream with their Adler-32.
// Chunk then frames each payload with its length and CRC, and Put32 supplies the high-byte-first
// integers that both formats use.
uint32_t Crc32(const uint8_t* data, size_t size, uint32_t crc) {
  static uint32_t table[256];
  // Entry 1 is nonzero once the table is built, so it doubles as the flag; entry 0 stays 0 and
  // could not.
  if (!table[1]) {
    for (uint32_t n = 0; n < 256; n++) {
      uint32_t c = n;
      for (int k = 0; k < 8; k++) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      table[n] = c;
    }
  }
  // Undoes the final inversion of an earlier call, so passing its result as crc continues the same
  // checksum.
  crc = ~crc;
  for (size_t i = 0; i < size; i++) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

uint32_t Adler32(const uint8_t* data, size_t size) {
  uint32_t a = 1, b = 0;
  for (size_t i = 0; i < size; i++) {
    // Reducing at each step keeps both sums below 65521, so b fits the upper 16 bits. The single
    // byte 1 gives a = 2, b = 2, hence 0x00020002.
    a = (a + data[i]) % 65521;
    b = (b + a) % 65521;
  }
  return b << 16 | a;
}

static void Put32(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 24));
  out.push_back(static_cast<uint8_t>(v >> 16));
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

static void Chunk(std::vector<uint8_t>& out, const char type[4], const std::vector<uint8_t>& data) {
  Put32(out, static_cast<uint32_t>(data.size()));
  // Taken after the length field, because the CRC covers the type and data only.
  size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  Put32(out, Crc32(out.data() + start, out.size() - start));
}

void WritePNG(std::vector<uint8_t>& out, int width, int height, int color_type,
              const uint8_t* pixels) {
  static const uint8_t signature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
  out.insert(out.end(), signature, signature + 8);

  std::vector<uint8_t> ihdr;
  Put32(ihdr, static_cast<uint32_t>(width));
  Put32(ihdr, static_cast<uint32_t>(height));
  ihdr.push_back(8);                                 // bit depth
  ihdr.push_back(static_cast<uint8_t>(color_type));  //
  ihdr.push_back(0);                                 // compression: DEFLATE
  ihdr.push_back(0);                                 // filter method 0
  ihdr.push_back(0);                                 // no interlace
  Chunk(out, "IHDR", ihdr);

  size_t bpp = color_type == 6 ? 4 : 1;
  size_t row = static_cast<size_t>(width) * bpp;
  std::vector<uint8_t> raw;
  for (int y = 0; y < height; y++) {
    raw.push_back(0);  // filter type None
    raw.insert(raw.end(), pixels + y * row, pixels + (y + 1) * row);
  }

  std::vector<uint8_t> z = {0x78, 0x01};
  size_t pos = 0;
  do {
    // A stored block has a 16-bit length, so larger data is split: a 192 x 384 grey image has 384
    // * 193 = 74112 raw bytes, sent as 65535 and 8577.
    size_t n = raw.size() - pos < 65535 ? raw.size() - pos : 65535;
    bool final = pos + n == raw.size();
    z.push_back(final ? 1 : 0);  // BFINAL, BTYPE 00 (stored)
    z.push_back(static_cast<uint8_t>(n));
    z.push_back(static_cast<uint8_t>(n >> 8));
    // DEFLATE wants the length repeated as its one's complement.
    z.push_back(static_cast<uint8_t>(~n));
    z.push_back(static_cast<uint8_t>(~n >> 8));
    z.insert(z.end(), raw.begin() + pos, raw.begin() + pos + n);
    pos += n;
  } while (pos < raw.size());
  Put32(z, Adler32(raw.data(), raw.size()));
  Chunk(out, "IDAT", z);
  Chunk(out, "IEND", {});
}
