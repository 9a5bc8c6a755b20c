// Fuzzes the PNG decoder over the input bytes, then runs every converter on what it decoded,
// from a copy of exactly the decoded size so that a read past the pixels is caught.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "image/image.h"

static const uint64_t MAX_PIXELS = 1 << 22;  // converter output kept within the memory limit

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  upng_image* img = upng_new_from_bytes(data, size);
  if (!img) return 0;
  if (upng_decode(img) == ERR_OK) {
    const uint64_t w = upng_get_width(img), h = upng_get_height(img);
    const uint64_t bits = w * h * upng_get_bpp(img);
    if (upng_get_size(img) != (bits + 7) / 8) abort();
    if (w * h <= MAX_PIXELS && w <= INT32_MAX && h <= INT32_MAX) {
      // The pixels at exactly their size, so that any read past them is caught.
      uint8_t* pixels = (uint8_t*)malloc(upng_get_size(img) ? upng_get_size(img) : 1);
      memcpy(pixels, upng_get_buffer(img), upng_get_size(img));
      uint32_t* u = (uint32_t*)malloc((w * h ? w * h : 1) * sizeof(uint32_t));
      unsigned long* l = (unsigned long*)malloc((w * h ? w * h : 1) * sizeof(unsigned long));
      const ZET_ImageFormat f = upng_get_format(img);
      const int pal_size = (int)upng_get_pal_size(img);
      const uint8_t* pal = upng_get_pal_buffer(img);
      const uint8_t white[3] = {255, 255, 255};
      Convert_UI32_AABBGGRR(u, f, (int)w, (int)h, pixels, pal_size, pal);
      Convert_UI32_AARRGGBB(u, f, (int)w, (int)h, pixels, pal_size, pal);
      Convert_UL_AARRGGBB(l, f, (int)w, (int)h, pixels, pal_size, pal);
      ConvertLuminance_UI32_LLZZYYXX(u, white, f, (int)w, (int)h, pixels, pal_size, pal);
      free(l);
      free(u);
      free(pixels);
    }
  }
  upng_free(img);
  return 0;
}
