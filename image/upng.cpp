// PNG decoder: signature and IHDR, the chunk walk with PLTE and tRNS into a 256-entry palette,
// the zlib stream of the joined IDAT data through the inflater, and the row unfilter. All state
// and the error code live in one upng_image, which owns its pixels and, if it read the file,
// the file bytes.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "common/regular_file.h"
#include "image/decoders_local.h"

// Turns PNG bytes into tightly packed pixels plus an RGBA palette, in stages recorded in one image
// record. The constructors leave state at 2, the header step moves it to 1 and a successful decode
// to 0. Decoding runs the header step itself, then makes two passes over the chunks, the first
// checking and measuring, the second copying, before it inflates, unfilters and, for rows that end
// inside a byte, repacks. Each stage checks the recorded error and stops on it, so callers can
// test the error once at the end. Pixels and palette stay inside the record until it is freed.
static const uint8_t PNG_SIGNATURE[8] = {137, 80, 78, 71, 13, 10, 26, 10};
// 8 signature bytes, then length 4, type 4, data 13 and CRC 4 make 33.
static const uint64_t FIRST_CHUNK = 33;  // after the signature and a 13-byte IHDR chunk
// No DEFLATE stream yields more than 1032 bytes per input byte (a 258-byte match in 2 bits).
static const uint64_t MAX_INFLATE_RATIO = 1032;

static upng_error fail(upng_image* upng, upng_error code, uint32_t check) {
  return upng_fail(upng, code, check);
}

// The casts come before the shifts because a byte of 128 or more shifted by 24 would not fit a
// signed int.
static uint32_t load_be32(const uint8_t* p) {
  return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

// chunk points at the length field, so the type letters start 4 bytes in. They have no terminator,
// hence memcmp over exactly 4.
static bool chunk_is(const uint8_t* chunk, const char* type) {
  return memcmp(chunk + 4, type, 4) == 0;
}

// A palette pixel counts as one component, its index. An unsupported colour type gives 0, which
// also makes the bits per pixel 0.
static uint32_t components_of(uint32_t color_type) {
  switch (color_type) {
    case 0:
      return 1;
    case 2:
      return 3;
    case 3:
      return 1;
    case 4:
      return 2;
    case 6:
      return 4;
    default:
      return 0;
  }
}

// Doubles as the validity check for the header: a pair of colour type and depth not listed here,
// such as RGB with depth 4, leaves its switch and ends at ZET_BAD_FORMAT.
static ZET_ImageFormat format_of(uint32_t color_type, uint32_t depth) {
  switch (color_type) {
    case 0:
      switch (depth) {
        case 1:
          return ZET_LUMINANCE1;
        case 2:
          return ZET_LUMINANCE2;
        case 4:
          return ZET_LUMINANCE4;
        case 8:
          return ZET_LUMINANCE8;
        case 16:
          return ZET_LUMINANCE16;
      }
      break;
    case 2:
      if (depth == 8) return ZET_RGB8;
      if (depth == 16) return ZET_RGB16;
      break;
    case 3:
      switch (depth) {
        case 1:
          return ZET_PALETTE1;
        case 2:
          return ZET_PALETTE2;
        case 4:
          return ZET_PALETTE4;
        case 8:
          return ZET_PALETTE8;
      }
      break;
    case 4:
      if (depth == 8) return ZET_LUMINANCE_ALPHA8;
      if (depth == 16) return ZET_LUMINANCE_ALPHA16;
      break;
    case 6:
      if (depth == 8) return ZET_RGBA8;
      if (depth == 16) return ZET_RGBA16;
      break;
  }
  return ZET_BAD_FORMAT;
}

static upng_image* create(void) {
  upng_image* upng = (upng_image*)calloc(1, sizeof(upng_image));
  if (!upng) return nullptr;
  upng->color_type = 6;
  upng->bitdepth = 8;
  upng->format = ZET_RGBA8;
  upng->state = UPNG_NEW;
  return upng;
}

// The bytes are borrowed, not copied: they must outlive the decode, and the caller still frees
// them.
upng_image* upng_new_from_bytes(const uint8_t* bytes, uint64_t length) {
  upng_image* upng = create();
  if (!upng) return nullptr;
  upng->source = bytes;
  upng->source_size = length;
  return upng;
}

upng_image* upng_new_from_file(const char* path) {
  upng_image* upng = create();
  if (!upng) return nullptr;
  // Only a regular file has a length to seek to: a directory's end is 2^63 - 1 on some file
  // systems, a device's is 0 whatever it holds.
  FILE* file = OpenRegularFile(path);
  if (!file) {
    fail(upng, ERR_NOTFOUND, CHECK_FILE_OPEN);
    return upng;
  }
  long length = -1;
  if (fseek(file, 0, SEEK_END) == 0) length = ftell(file);
  if (length < 0 || fseek(file, 0, SEEK_SET) != 0) {
    fclose(file);
    fail(upng, ERR_MALFORMED, CHECK_FILE_SHORT);
    return upng;
  }
  uint8_t* bytes = (uint8_t*)malloc(length > 0 ? (size_t)length : 1);
  if (!bytes) {
    fclose(file);
    fail(upng, ERR_NOMEM, CHECK_FILE_NOMEM);
    return upng;
  }
  size_t got = fread(bytes, 1, (size_t)length, file);
  fclose(file);
  if (got != (size_t)length) {
    free(bytes);
    fail(upng, ERR_MALFORMED, CHECK_FILE_SHORT);
    return upng;
  }
  upng->source = bytes;
  upng->source_size = (uint64_t)length;
  upng->owns_source = 1;
  return upng;
}

upng_error upng_header(upng_image* upng) {
  if (upng->error != ERR_OK || upng->state != UPNG_NEW) return (upng_error)upng->error;
  if (upng->source_size < 29) return fail(upng, ERR_NOTPNG, CHECK_PNG_SIZE);
  const uint8_t* s = upng->source;
  if (memcmp(s, PNG_SIGNATURE, 8) != 0) return fail(upng, ERR_NOTPNG, CHECK_PNG_SIGNATURE);
  if (!chunk_is(s + 8, "IHDR")) return fail(upng, ERR_MALFORMED, CHECK_IHDR_TYPE);
  upng->width = load_be32(s + 16);
  upng->height = load_be32(s + 20);
  upng->bitdepth = s[24];
  upng->color_type = s[25];
  upng->format = format_of(upng->color_type, upng->bitdepth);
  if (upng->format == ZET_BAD_FORMAT) return fail(upng, ERR_BADFORMAT, CHECK_FORMAT);
  if (s[26] != 0) return fail(upng, ERR_MALFORMED, CHECK_COMPRESSION);
  if (s[27] != 0) return fail(upng, ERR_MALFORMED, CHECK_FILTER_METHOD);
  if (s[28] != 0) return fail(upng, ERR_INTERLACED, CHECK_INTERLACE);
  upng->state = UPNG_HEADER_READ;
  return ERR_OK;
}

// Works in either order with tRNS: entries below pal_size keep the alpha they have, later ones
// become opaque. After a tRNS of 2 entries, a PLTE of 4 keeps alpha 0 and 1 and sets 2 and 3 to
// 255.
static bool read_plte(upng_image* upng, const uint8_t* data, uint32_t n) {
  // The division rounds down, so multiplying back exposes a length that is not a multiple of 3: 10
  // bytes give m = 3, and 9 differs from 10.
  uint32_t m = n / 3;
  if (m > 256 || 3 * m != n) {
    fail(upng, ERR_MALFORMED, CHECK_PLTE);
    return false;
  }
  for (uint32_t i = 0; i < m; i++) {
    upng->pal_buffer[i][0] = data[3 * i];
    upng->pal_buffer[i][1] = data[3 * i + 1];
    upng->pal_buffer[i][2] = data[3 * i + 2];
    if (i >= upng->pal_size) upng->pal_buffer[i][3] = 255;
  }
  if (m > upng->pal_size) upng->pal_size = m;
  return true;
}

static bool read_trns(upng_image* upng, const uint8_t* data, uint32_t n) {
  if (n > 256) {
    fail(upng, ERR_MALFORMED, CHECK_TRNS);
    return false;
  }
  // Entries that no PLTE has filled so far become black. This must run before pal_size is raised,
  // since it starts from the old count.
  for (uint32_t i = upng->pal_size; i < n; i++) {
    upng->pal_buffer[i][0] = upng->pal_buffer[i][1] = upng->pal_buffer[i][2] = 0;
  }
  upng->trns_count = (int32_t)n;
  if (n > upng->pal_size) upng->pal_size = n;
  for (uint32_t i = 0; i < n; i++) upng->pal_buffer[i][3] = data[i];
  return true;
}

// Walks the chunks from the first after IHDR to IEND or the end of the data, filling the
// palette and adding up the IDAT lengths.
static bool walk_chunks(upng_image* upng, uint64_t* joined) {
  const uint8_t* s = upng->source;
  const uint64_t size = upng->source_size;
  *joined = 0;
  for (uint64_t c = FIRST_CHUNK; c < size;) {
    // Length, type and CRC take 12 bytes. The loop condition keeps size - c positive, and the
    // comma expression records the error and then returns false.
    if (size - c < 12) return fail(upng, ERR_MALFORMED, CHECK_CHUNK_ROOM), false;
    uint32_t n = load_be32(s + c);
    if (n & 0x80000000u) return fail(upng, ERR_MALFORMED, CHECK_CHUNK_LENGTH), false;
    // Comparing with what remains, rather than adding to c, cannot wrap, because the test above
    // guarantees size - c is at least 12.
    if (n > size - c - 12) return fail(upng, ERR_MALFORMED, CHECK_CHUNK_END), false;
    const uint8_t* chunk = s + c;
    if (chunk_is(chunk, "IDAT")) {
      *joined += n;
    } else if (chunk_is(chunk, "IEND")) {
      break;
    } else if (chunk_is(chunk, "PLTE")) {
      if (!read_plte(upng, chunk + 8, n)) return false;
    } else if (chunk_is(chunk, "tRNS")) {
      if (!read_trns(upng, chunk + 8, n)) return false;
    } else if (!(chunk[4] & 32)) {
      // Bit 32 is the lower-case bit of the first type letter. An unknown upper-case type is
      // critical to decoding and refused; a lower-case one, such as gAMA, is skipped.
      return fail(upng, ERR_UNSUPPORTED, CHECK_CHUNK_CRITICAL), false;
    }
    c += 12 + (uint64_t)n;
  }
  return true;
}

// Copies the IDAT data in file order; the walk has checked every chunk's bounds.
static void join_idat(const upng_image* upng, uint8_t* joined) {
  const uint8_t* s = upng->source;
  for (uint64_t c = FIRST_CHUNK; c < upng->source_size;) {
    uint32_t n = load_be32(s + c);
    // Must stop at the same IEND as the walk: an IDAT after it was not counted in the size of
    // joined and would be copied past its end.
    if (chunk_is(s + c, "IEND")) break;
    if (chunk_is(s + c, "IDAT")) {
      memcpy(joined, s + c + 8, n);
      joined += n;
    }
    c += 12 + (uint64_t)n;
  }
}

// True when the product fits; the builtin reports overflow, hence the negation. add64 follows the
// same convention.
static bool mul64(uint64_t a, uint64_t b, uint64_t* r) {
  return !__builtin_mul_overflow(a, b, r);
}
static bool add64(uint64_t a, uint64_t b, uint64_t* r) {
  return !__builtin_add_overflow(a, b, r);
}

// Picks the neighbour nearest to a + b - c, with ties going to a, then b. For a = 10, b = 20, c =
// 5 the estimate is 25, the distances are 15, 5 and 20, and b wins. The int arithmetic matters, as
// the estimate may be negative or above 255.
static inline uint8_t paeth(int a, int b, int c) {
  int p = a + b - c;
  int pa = abs(p - a), pb = abs(p - b), pc = abs(p - c);
  if (pa <= pb && pa <= pc) return (uint8_t)a;
  if (pb <= pc) return (uint8_t)b;
  return (uint8_t)c;
}

// One row: in (filter byte already taken) to out, with prev the row above or null.
static void unfilter_row(uint8_t* out, const uint8_t* in, const uint8_t* prev, uint64_t n,
                         uint64_t bpc, uint32_t type) {
  // A zero-width row has n = 0, less than one pixel, so the copy of the first pixel is capped at
  // the row length.
  uint64_t first = bpc < n ? bpc : n;
  switch (type) {
    case 0:
      // memmove because out and in overlap when a row is unfiltered in place. The loops in the
      // other cases go upwards for the same reason: out trails in, so each input byte is read
      // before it is overwritten.
      memmove(out, in, n);
      break;
    case 1:
      memmove(out, in, first);
      for (uint64_t i = bpc; i < n; i++) out[i] = (uint8_t)(in[i] + out[i - bpc]);
      break;
    case 2:
      if (!prev) {
        memmove(out, in, n);
      } else {
        for (uint64_t i = 0; i < n; i++) out[i] = (uint8_t)(in[i] + prev[i]);
      }
      break;
    case 3:
      if (!prev) {
        memmove(out, in, first);
        for (uint64_t i = bpc; i < n; i++) out[i] = (uint8_t)(in[i] + (out[i - bpc] >> 1));
      } else {
        for (uint64_t i = 0; i < first; i++) out[i] = (uint8_t)(in[i] + (prev[i] >> 1));
        for (uint64_t i = bpc; i < n; i++) {
          // The sum is taken as int, so it keeps its ninth bit: 200 and 100 average to 150. Only
          // the final addition wraps modulo 256.
          out[i] = (uint8_t)(in[i] + ((out[i - bpc] + prev[i]) >> 1));
        }
      }
      break;
    case 4:
      if (!prev) {  // b = c = 0: Paeth predicts a
        memmove(out, in, first);
        for (uint64_t i = bpc; i < n; i++) out[i] = (uint8_t)(in[i] + out[i - bpc]);
      } else {  // a = c = 0 in the first pixel: Paeth predicts b
        for (uint64_t i = 0; i < first; i++) out[i] = (uint8_t)(in[i] + prev[i]);
        for (uint64_t i = bpc; i < n; i++) {
          out[i] = (uint8_t)(in[i] + paeth(out[i - bpc], prev[i], prev[i - bpc]));
        }
      }
      break;
  }
}

// target may be the same memory as source: output row y starts y + 1 bytes before its input, since
// filter bytes are dropped. A bad filter type leaves earlier rows written and records the error,
// which the caller must check.
void unfilter(upng_image* upng, uint8_t* target, const uint8_t* source, uint32_t width,
              uint32_t height, uint32_t bpp) {
  const uint64_t linebytes = ((uint64_t)width * bpp + 7) / 8;
  // Distance to the byte the filters treat as left: 3 for 24 bits per pixel, and 1 for depths
  // below a byte.
  const uint64_t bpc = (bpp + 7) / 8;
  const uint8_t* prev = nullptr;
  for (uint64_t y = 0; y < height; y++) {
    const uint8_t* in = source + (1 + linebytes) * y;
    uint8_t* out = target + linebytes * y;
    uint32_t type = in[0];
    if (type > 4) {
      fail(upng, ERR_MALFORMED, CHECK_FILTER_TYPE);
      return;
    }
    unfilter_row(out, in + 1, prev, linebytes, bpc, type);
    // Filters predict from the reconstructed row above, not from its filtered bytes.
    prev = out;
  }
}

// Packs rows of linebytes bytes, each holding row_bits bits, one right after the other.
static void pack_rows(uint8_t* dst, const uint8_t* rows, uint64_t linebytes, uint64_t row_bits,
                      uint32_t height) {
  for (uint64_t y = 0; y < height; y++) {
    const uint8_t* src = rows + linebytes * y;
    // With 5-bit rows, row 1 starts at bit 5: byte 0, shift 5.
    uint64_t bit = row_bits * y;
    uint8_t* d = dst + (bit >> 3);
    const uint32_t shift = bit & 7;
    uint64_t left = row_bits;
    for (uint64_t i = 0; left > 0; i++) {
      uint32_t nb = left < 8 ? (uint32_t)left : 8;
      // Keeps the top nb bits and clears row padding: for nb = 3, 0xFF00 >> 3 ends in 0xE0.
      uint8_t b = (uint8_t)(src[i] & (0xFF00u >> nb));
      // Bits are merged with OR, so dst must be zeroed beforehand.
      d[i] |= (uint8_t)(b >> shift);
      // Spills only when the bits cross a byte. The test also guards the end of dst: for three
      // 5-bit rows in 2 bytes, the last has shift 2, and 2 + 5 stays within byte 1.
      if (shift + nb > 8) d[i + 1] |= (uint8_t)(b << (8 - shift));
      left -= nb;
    }
  }
}

// The byte counts of one image.
struct ImageSizes {
  uint64_t linebytes;  // one unfiltered row: (width * bpp + 7) / 8
  uint64_t scan;       // the filtered rows, each with its filter byte: height * (1 + linebytes)
  uint64_t rule;       // the inflate buffer by its rule: height + width * (height * bpp + 7) / 8
  uint64_t pixels;     // the decoded pixels, rows without padding: (height * width * bpp + 7) / 8
};

// The sizes of a width x height image of bpp bits per pixel; false when one does not fit in
// 64 bits.
static bool image_sizes(uint64_t width, uint64_t height, uint64_t bpp, ImageSizes* z) {
  z->linebytes = (width * bpp + 7) / 8;  // width * bpp < 2^38
  uint64_t rule, bits;
  if (!mul64(height, z->linebytes + 1, &z->scan)) return false;
  if (!mul64(height, bpp, &rule) || !add64(rule, 7, &rule) || !mul64(width, rule, &rule)) {
    return false;
  }
  if (!add64(height, rule / 8, &z->rule)) return false;
  if (!mul64(height * width, bpp, &bits) || !add64(bits, 7, &bits)) return false;
  z->pixels = bits / 8;
  return true;
}

// The check of the zlib header that the joined data fails, or CHECK_NONE.
static uint32_t zlib_header_check(const uint8_t* joined, uint64_t n) {
  if (n < 2) return CHECK_ZLIB_SHORT;
  if ((joined[0] * 256u + joined[1]) % 31 != 0) return CHECK_ZLIB_CHECK;
  if ((joined[0] & 15) != 8 || joined[0] >= 128) return CHECK_ZLIB_METHOD;
  if (joined[1] & 32) return CHECK_ZLIB_DICT;
  return CHECK_NONE;
}

// Joins the IDAT data (joined_size bytes in all) and inflates its zlib stream into a new
// buffer, *inflated, that holds every scanline. False with the error recorded, nothing held.
static bool inflate_idat(upng_image* upng, const ImageSizes& z, uint64_t joined_size,
                         uint8_t** inflated) {
  // The data cannot inflate to more than `most` bytes: scanlines beyond that are refused at
  // once, and the output may never exceed it, however much slack the size rule gives (a
  // zero-height image of huge width would allow gigabytes of it). Memory follows the output
  // actually written (the inflate buffer grows with it), so neither the declared size nor
  // bytes after the end of the stream make the decoder ask for memory the stream cannot fill.
  uint64_t most;
  if (!mul64(joined_size, MAX_INFLATE_RATIO, &most)) most = UINT64_MAX;
  if (z.scan > most) return fail(upng, ERR_MALFORMED, CHECK_DATA_SHORT), false;
  uint64_t inflate_size = z.rule > z.scan ? z.rule : z.scan;
  if (inflate_size > most) inflate_size = most;

  uint8_t* joined = (uint8_t*)malloc(joined_size ? joined_size : 1);
  if (!joined) return fail(upng, ERR_NOMEM, CHECK_IDAT_NOMEM), false;
  join_idat(upng, joined);
  uint32_t check = zlib_header_check(joined, joined_size);
  if (check != CHECK_NONE) {
    free(joined);
    return fail(upng, ERR_MALFORMED, check), false;
  }
  uint8_t* out = nullptr;
  uint64_t written = 0;
  inflate_growing(upng, &out, inflate_size, joined, joined_size, 2, &written);
  free(joined);
  // Scanlines the stream did not reach would be unfiltered from undefined bytes: refused.
  if (upng->error == ERR_OK && written < z.scan) fail(upng, ERR_MALFORMED, CHECK_DATA_SHORT);
  if (upng->error != ERR_OK) {
    free(out);
    return false;
  }
  *inflated = out;
  return true;
}

// Unfilters the scanlines of inflated into upng->buffer (z.pixels bytes). Rows that do not end
// on a byte are unfiltered in place first and then packed without padding.
static void unfilter_into_buffer(upng_image* upng, uint8_t* inflated, const ImageSizes& z,
                                 uint64_t bpp) {
  const uint64_t row_bits = (uint64_t)upng->width * bpp;
  if (bpp >= 8 || row_bits % 8 == 0) {
    unfilter(upng, upng->buffer, inflated, upng->width, upng->height, (uint32_t)bpp);
    return;
  }
  unfilter(upng, inflated, inflated, upng->width, upng->height, (uint32_t)bpp);
  memset(upng->buffer, 0, z.pixels ? z.pixels : 1);
  if (upng->error == ERR_OK) pack_rows(upng->buffer, inflated, z.linebytes, row_bits, upng->height);
}

// Frees the file bytes when the decoder read them, and forgets the source.
static void release_source(upng_image* upng) {
  if (upng->owns_source) free((void*)upng->source);
  upng->source = nullptr;
  upng->source_size = 0;
  upng->owns_source = 0;
}

upng_error upng_decode(upng_image* upng) {
  if (upng->error != ERR_OK) return (upng_error)upng->error;
  if (upng_header(upng) != ERR_OK || upng->state != UPNG_HEADER_READ) {
    return (upng_error)upng->error;
  }
  free(upng->buffer);
  upng->buffer = nullptr;
  upng->size = 0;
  upng->pal_size = 0;
  upng->trns_count = 0;

  uint64_t joined_size;
  if (!walk_chunks(upng, &joined_size)) return (upng_error)upng->error;
  if (upng->color_type == 3 && upng->trns_count > 0) {
    upng->format = (ZET_ImageFormat)(upng->format + (ZET_PALETTE_ALPHA1 - ZET_PALETTE1));
  }
  const uint64_t bpp = upng_get_bpp(upng);
  ImageSizes z;
  if (!image_sizes(upng->width, upng->height, bpp, &z)) {
    return fail(upng, ERR_NOMEM, CHECK_SIZE_OVERFLOW);
  }
  uint8_t* inflated = nullptr;
  if (!inflate_idat(upng, z, joined_size, &inflated)) return (upng_error)upng->error;

  upng->buffer = (uint8_t*)malloc(z.pixels ? z.pixels : 1);
  if (!upng->buffer) {
    free(inflated);
    return fail(upng, ERR_NOMEM, CHECK_PIXELS_NOMEM);
  }
  upng->size = z.pixels;
  unfilter_into_buffer(upng, inflated, z, bpp);
  free(inflated);
  if (upng->error != ERR_OK) {
    free(upng->buffer);
    upng->buffer = nullptr;
    upng->size = 0;
  } else {
    upng->state = UPNG_DECODED;
  }
  release_source(upng);
  return (upng_error)upng->error;
}

// Requires a non-null image. Pointers from the buffer and palette getters die with it; borrowed
// source bytes are left alone.
void upng_free(upng_image* upng) {
  free(upng->buffer);
  if (upng->owns_source) free((void*)upng->source);
  free(upng);
}

upng_error upng_get_error(const upng_image* upng) {
  return (upng_error)upng->error;
}
uint32_t upng_get_error_line(const upng_image* upng) {
  return upng->error_line;
}
uint32_t upng_get_width(const upng_image* upng) {
  return upng->width;
}
uint32_t upng_get_height(const upng_image* upng) {
  return upng->height;
}
uint32_t upng_get_bpp(const upng_image* upng) {
  return components_of(upng->color_type) * upng->bitdepth;
}
uint32_t upng_get_components(const upng_image* upng) {
  return components_of(upng->color_type);
}
uint32_t upng_get_bitdepth(const upng_image* upng) {
  return upng->bitdepth;
}
uint32_t upng_get_pixelsize(const upng_image* upng) {
  uint32_t b = upng_get_bpp(upng);
  return b + b % 8;
}
ZET_ImageFormat upng_get_format(const upng_image* upng) {
  return upng->format;
}
// Null until a decode succeeds. The image keeps ownership.
const uint8_t* upng_get_buffer(const upng_image* upng) {
  return upng->buffer;
}
// Counts packed bytes: rows narrower than a whole number of bytes are not padded.
uint64_t upng_get_size(const upng_image* upng) {
  return upng->size;
}
const uint8_t* upng_get_pal_buffer(const upng_image* upng) {
  return &upng->pal_buffer[0][0];
}
// The larger of the PLTE and tRNS counts, so a tRNS longer than the palette raises it.
uint32_t upng_get_pal_size(const upng_image* upng) {
  return upng->pal_size;
}
