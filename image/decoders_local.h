// What the decoders' own sources share: the inflater entries that also report how many bytes
// they wrote, the error recorder, the little-endian word reader, the sprite sheet's limits and
// the regular-file opener. Not included from outside image/.
#pragma once

#include <stdio.h>

#include "image/image.h"

// Records a failure in the object (the first code and check stay) and returns the code.
static inline upng_error upng_fail(upng_image* upng, upng_error code, uint32_t check) {
  if (upng->error == ERR_OK) {
    upng->error = code;
    upng->error_line = check;
  }
  return (upng_error)upng->error;
}

// The 32-bit little-endian word at p.
static inline uint32_t load_le32(const uint8_t* p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// The sprite sheet: version -1 and the layer count (little-endian int32 each), then per layer
// its width and height and width x height cells of SHEET_CELL_BYTES, column by column. The
// inflater's header mode refuses a sheet beyond these limits; the cutter relies on them.
enum { SHEET_MAX_LAYERS = 16, SHEET_MAX_SIDE = 1024, SHEET_CELL_BYTES = 10 };

// Bytes of one layer of width x height cells (sides within the limits), its 8-byte head
// included.
static inline uint64_t SheetLayerBytes(int32_t width, int32_t height) {
  return (uint64_t)width * (uint64_t)height * SHEET_CELL_BYTES + 8;
}

// uz_inflate_data that also stores in *written (when not null) the output position reached.
upng_error inflate_stream(upng_image* upng, uint8_t* out, uint64_t out_size, const uint8_t* in,
                          uint64_t in_size, uint64_t in_pos, uint64_t* written);

// inflate_stream into a buffer of its own that grows with the output, up to out_size bytes:
// the same bytes, failures and checks as into a buffer of out_size bytes, plus ERR_NOMEM when
// the buffer cannot grow. *out receives the buffer (also on failure, when it could be had; the
// caller frees it), holding at least *written bytes. Not for the sprite header mode.
upng_error inflate_growing(upng_image* upng, uint8_t** out, uint64_t out_size, const uint8_t* in,
                           uint64_t in_size, uint64_t in_pos, uint64_t* written);
