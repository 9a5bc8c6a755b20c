// Pixel-format converters: every layout of ZET_ImageFormat to packed 32-bit AABBGGRR or
// AARRGGBB, to AARRGGBB sign-extended in 64-bit elements (X11 icons), and to a luminance form
// for font atlases. Pixels of 1, 2 and 4 bits are read as the decoder packs them: pixel i of
// the image (row-major) at bit i * bits, with no padding at the ends of rows.
#include <stddef.h>

#include "image/image.h"

namespace {

struct PackAABBGGRR {
  // The shifts don't mask, so each component must already be 0 to 255; a larger one would spill
  // into its neighbour. For r=1, g=2, b=3, a=4 the result is 0x04030201, which a little-endian
  // machine stores as the bytes R, G, B, A.
  typedef uint32_t Out;
  static inline Out pack(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    return a << 24 | b << 16 | g << 8 | r;
  }
};

struct PackAARRGGBB {
  typedef uint32_t Out;
  static inline Out pack(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    return a << 24 | r << 16 | g << 8 | b;
  }
};

// The upper half repeats the alpha's top bit, as a format-32 X11 property element does.
struct PackLongAARRGGBB {
  typedef unsigned long Out;
  static inline Out pack(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    // The step through int32_t makes the widening copy the sign bit; converting the unsigned value
    // directly would fill with zeros. With a 64-bit long, opaque black 0xFF000000 becomes
    // 0xFFFFFFFFFF000000, while an alpha of 127 or less leaves the upper half zero.
    return (Out)(long)(int32_t)(a << 24 | r << 16 | g << 8 | b);
  }
};

}  // namespace

// Pixels in the image, 0 when either side is 0 or less.
static uint64_t pixel_count(int width, int height) {
  if (width <= 0 || height <= 0) return 0;
  // Both sides are widened before the multiplication, since a product such as 65536 x 65536 does
  // not fit an int.
  return (uint64_t)width * (uint64_t)height;
}

// The value of pixel i of a packed image of `bits` (1, 2 or 4) bits per pixel.
static inline uint32_t small_pixel(const uint8_t* src, uint64_t i, uint32_t bits) {
  uint64_t bit = i * bits;
  // The leftmost pixel sits in the highest bits of its byte. For bits = 2 and i = 5, bit is 10, so
  // the pixel is in byte 1 with shift 8 - 2 - 2 = 4. Because 1, 2 and 4 divide 8, a pixel never
  // straddles two bytes.
  uint32_t shift = 8 - bits - (uint32_t)(bit & 7);
  return (src[bit >> 3] >> shift) & ((1u << bits) - 1);
}

// `scale` stretches the largest sample to 255: 1 * 255, 3 * 85 and 15 * 17 for 1, 2 and 4 bits.
template <typename P>
static void grey_small(typename P::Out* dst, const uint8_t* src, uint64_t n, uint32_t bits,
                       uint32_t scale) {
  for (uint64_t i = 0; i < n; i++) {
    uint32_t v = small_pixel(src, i, bits) * scale;
    dst[i] = P::pack(v, v, v, 255);
  }
}

// Palette entry `index` packed, or 0 when it lies at or above pal_size.
template <typename P>
static inline typename P::Out palette_pixel(int index, int pal_size, const uint8_t (*pal)[4]) {
  // This test comes before the entry is read, so with a pal_size of 0 the palette is never touched
  // and the pixel becomes transparent black.
  if (index >= pal_size) return 0;
  const uint8_t* e = pal[index];
  return P::pack(e[0], e[1], e[2], e[3]);
}

template <typename P>
static void palette_small(typename P::Out* dst, const uint8_t* src, uint64_t n, uint32_t bits,
                          int pal_size, const uint8_t (*pal)[4]) {
  for (uint64_t i = 0; i < n; i++)
    dst[i] = palette_pixel<P>((int)small_pixel(src, i, bits), pal_size, pal);
}

// `dst` must hold width * height elements, and `data` must hold as many pixels without row
// padding. An empty image returns before any pointer is read.
template <typename P>
static void convert(typename P::Out* dst, ZET_ImageFormat format, int width, int height,
                    const void* data, int pal_size, const void* pal_data) {
  const uint64_t n = pixel_count(width, height);
  if (n == 0) return;
  const uint8_t* s = (const uint8_t*)data;
  const uint8_t(*pal)[4] = (const uint8_t(*)[4])pal_data;
  switch (format) {
    case ZET_RGB8:
      for (uint64_t i = 0; i < n; i++, s += 3) dst[i] = P::pack(s[0], s[1], s[2], 255);
      break;
    case ZET_RGB16:
      // Samples of 16 bits are stored high byte first, and just that byte is kept: 0x12FF gives
      // 0x12, cut rather than rounded.
      for (uint64_t i = 0; i < n; i++, s += 6) dst[i] = P::pack(s[0], s[2], s[4], 255);
      break;
    case ZET_RGBA8:
      for (uint64_t i = 0; i < n; i++, s += 4) dst[i] = P::pack(s[0], s[1], s[2], s[3]);
      break;
    case ZET_RGBA16:
      for (uint64_t i = 0; i < n; i++, s += 8) dst[i] = P::pack(s[0], s[2], s[4], s[6]);
      break;
    case ZET_LUMINANCE1:
      grey_small<P>(dst, s, n, 1, 255);
      break;
    case ZET_LUMINANCE2:
      grey_small<P>(dst, s, n, 2, 85);
      break;
    case ZET_LUMINANCE4:
      grey_small<P>(dst, s, n, 4, 17);
      break;
    case ZET_LUMINANCE8:
      for (uint64_t i = 0; i < n; i++, s += 1) dst[i] = P::pack(s[0], s[0], s[0], 255);
      break;
    case ZET_LUMINANCE16:
      for (uint64_t i = 0; i < n; i++, s += 2) dst[i] = P::pack(s[0], s[0], s[0], 255);
      break;
    case ZET_LUMINANCE_ALPHA8:
      for (uint64_t i = 0; i < n; i++, s += 2) dst[i] = P::pack(s[0], s[0], s[0], s[1]);
      break;
    case ZET_LUMINANCE_ALPHA16:
      // The alpha sample begins at byte 2, so s[2] is its high byte.
      for (uint64_t i = 0; i < n; i++, s += 4) dst[i] = P::pack(s[0], s[0], s[0], s[2]);
      break;
    case ZET_PALETTE1:
    // Both palette kinds share one path, as the alpha is taken from the palette entry in either
    // case.
    case ZET_PALETTE_ALPHA1:
      palette_small<P>(dst, s, n, 1, pal_size, pal);
      break;
    case ZET_PALETTE2:
    case ZET_PALETTE_ALPHA2:
      palette_small<P>(dst, s, n, 2, pal_size, pal);
      break;
    case ZET_PALETTE4:
    case ZET_PALETTE_ALPHA4:
      palette_small<P>(dst, s, n, 4, pal_size, pal);
      break;
    case ZET_PALETTE8:
    case ZET_PALETTE_ALPHA8:
      for (uint64_t i = 0; i < n; i++) dst[i] = palette_pixel<P>(s[i], pal_size, pal);
      break;
    default:
      // A format without a case leaves `dst` as it was.
      break;
  }
}

void Convert_UI32_AABBGGRR(uint32_t* dst, ZET_ImageFormat format, int width, int height,
                           const void* data, int pal_size, const void* pal) {
  convert<PackAABBGGRR>(dst, format, width, height, data, pal_size, pal);
}

void Convert_UI32_AARRGGBB(uint32_t* dst, ZET_ImageFormat format, int width, int height,
                           const void* data, int pal_size, const void* pal) {
  convert<PackAARRGGBB>(dst, format, width, height, data, pal_size, pal);
}

// `dst` is counted in elements of unsigned long, so where long has 64 bits it needs 8 bytes per
// pixel.
void Convert_UL_AARRGGBB(unsigned long* dst, ZET_ImageFormat format, int width, int height,
                         const void* data, int pal_size, const void* pal) {
  convert<PackLongAARRGGBB>(dst, format, width, height, data, pal_size, pal);
}

static inline uint32_t luma8(uint32_t r, uint32_t g, uint32_t b) {
  // Weights 2:3:1 sum to 6, and adding 3 rounds to nearest. Pure green gives (765 + 3) / 6 = 128
  // and white gives 255, so the result fits the top byte.
  return (2 * r + 3 * g + b + 3) / 6;
}

static inline uint32_t luma16(const uint8_t* s) {
  uint32_t r = (uint32_t)s[0] << 8 | s[1];
  uint32_t g = (uint32_t)s[2] << 8 | s[3];
  uint32_t b = (uint32_t)s[4] << 8 | s[5];
  // Rounds once from the full 16-bit samples: 1542 is 6 * 257, where 257 takes 65535 to 255, and
  // 771 is half the divisor. White gives (393210 + 771) / 1542 = 255.
  return (2 * r + 3 * g + b + 771) / 1542;
}

// Luminance goes into the top byte and the same `rgb` colour into the low three of each converted
// pixel; source alpha is ignored. Formats not listed in the switch, such as ZET_LUMINANCE4, leave
// `dst` unwritten.
void ConvertLuminance_UI32_LLZZYYXX(uint32_t* dst, const uint8_t* rgb, ZET_ImageFormat format,
                                    int width, int height, const void* data, int pal_size,
                                    const void* pal_data) {
  const uint64_t n = pixel_count(width, height);
  if (n == 0) return;
  // rgb[0] lands in the lowest byte; a null `rgb` gives zero there. The top byte stays clear for
  // the luminance to be ORed in.
  const uint32_t c = rgb ? (uint32_t)rgb[0] | (uint32_t)rgb[1] << 8 | (uint32_t)rgb[2] << 16 : 0;
  const uint8_t* s = (const uint8_t*)data;
  const uint8_t(*pal)[4] = (const uint8_t(*)[4])pal_data;
  switch (format) {
    case ZET_RGB8:
      for (uint64_t i = 0; i < n; i++, s += 3) dst[i] = luma8(s[0], s[1], s[2]) << 24 | c;
      break;
    case ZET_RGBA8:
      for (uint64_t i = 0; i < n; i++, s += 4) dst[i] = luma8(s[0], s[1], s[2]) << 24 | c;
      break;
    case ZET_RGB16:
      for (uint64_t i = 0; i < n; i++, s += 6) dst[i] = luma16(s) << 24 | c;
      break;
    case ZET_RGBA16:
      for (uint64_t i = 0; i < n; i++, s += 8) dst[i] = luma16(s) << 24 | c;
      break;
    case ZET_LUMINANCE8:
      for (uint64_t i = 0; i < n; i++) dst[i] = (uint32_t)s[i] << 24 | c;
      break;
    case ZET_LUMINANCE_ALPHA8:
      for (uint64_t i = 0; i < n; i++, s += 2) dst[i] = (uint32_t)s[0] << 24 | c;
      break;
    case ZET_PALETTE8:
    case ZET_PALETTE_ALPHA8:
      for (uint64_t i = 0; i < n; i++) {
        int index = s[i];
        if (index < pal_size) {
          const uint8_t* e = pal[index];
          dst[i] = luma8(e[0], e[1], e[2]) << 24 | c;
        } else {
          // An index beyond the palette gets luminance 0 and low bytes of 255, whatever `rgb`
          // holds.
          dst[i] = 0x00FFFFFF;
        }
      }
      break;
    default:
      break;
  }
}
