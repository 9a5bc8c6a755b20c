// Minimal PNG writer of the font tool: 8-bit grey or RGBA images in stored (uncompressed)
// DEFLATE blocks, with the CRC-32 of every chunk and the Adler-32 of the zlib stream.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

// Appends a whole PNG file to out. color_type 0 (grey, 1 byte per pixel) or 6 (RGBA, 4 bytes);
// pixels hold height rows of width pixels from the top.
void WritePNG(std::vector<uint8_t>& out, int width, int height, int color_type,
              const uint8_t* pixels);

// The PNG/zlib checksums, exposed for the tool's tests.
uint32_t Crc32(const uint8_t* data, size_t size, uint32_t crc = 0);
uint32_t Adler32(const uint8_t* data, size_t size);
