// Image decoders of the system's own: a DEFLATE inflater (also in a header mode that sizes the
// player sprite sheet from its first 16 bytes), a PNG decoder that keeps all its state in one
// upng_image, converters from its pixel layouts to packed 32- and 64-bit pixels, and the player
// sprite loader built on the inflater. Nothing here links a compression or image library.
#pragma once

#include <stdint.h>

// Layout of decoded pixels: rows from the top, pixels left to right, 16-bit samples big-endian.
// Pixels of 1, 2 or 4 bits are packed from the most significant bit of each byte down, and
// the rows follow each other with no padding: pixel (x, y) begins at bit (y * width + x) * bits
// of the buffer, so every pixel buffer is (width * height * bits + 7) / 8 bytes long.
enum ZET_ImageFormat {
  ZET_BAD_FORMAT = 0,          // refused colour type and depth: no image
  ZET_RGB8 = 1,                // R, G, B bytes
  ZET_RGB16 = 2,               // R, G, B, 16-bit each
  ZET_RGBA8 = 3,               // R, G, B, A bytes
  ZET_RGBA16 = 4,              // R, G, B, A, 16-bit each
  ZET_LUMINANCE1 = 5,          // grey, 1 bit
  ZET_LUMINANCE2 = 6,          // grey, 2 bits
  ZET_LUMINANCE4 = 7,          // grey, 4 bits
  ZET_LUMINANCE8 = 8,          // grey byte
  ZET_LUMINANCE16 = 9,         // grey, 16-bit
  ZET_LUMINANCE_ALPHA8 = 10,   // grey, alpha bytes
  ZET_LUMINANCE_ALPHA16 = 11,  // grey, alpha, 16-bit each
  ZET_PALETTE1 = 12,           // palette index, 1 bit; no tRNS alpha
  ZET_PALETTE2 = 13,
  ZET_PALETTE4 = 14,
  ZET_PALETTE8 = 15,
  ZET_PALETTE_ALPHA1 = 16,  // palette index, 1 bit; tRNS alpha given
  ZET_PALETTE_ALPHA2 = 17,
  ZET_PALETTE_ALPHA4 = 18,
  ZET_PALETTE_ALPHA8 = 19,
  XP_HEADER_MODE = 20,  // no image format: selects the inflater's sprite header mode
};

// Error codes kept in upng_image::error; once set, an object stays failed.
enum upng_error {
  ERR_OK = 0,           // no error
  ERR_NOMEM = 1,        // an allocation failed, or a size does not fit in 64 bits
  ERR_NOTFOUND = 2,     // the file cannot be opened
  ERR_NOTPNG = 3,       // fewer than 29 bytes, or not the PNG signature
  ERR_MALFORMED = 4,    // malformed PNG, zlib or DEFLATE data, or the file cannot be read whole
  ERR_UNSUPPORTED = 5,  // a critical chunk that the decoder does not know
  ERR_INTERLACED = 6,   // an interlaced image
  ERR_BADFORMAT = 7,    // a colour type and bit depth pair outside the format table
};

// The checks that record a failure, as found in upng_image::error_line.
enum upng_check {
  CHECK_NONE = 0,
  // DEFLATE
  CHECK_INPUT_END = 101,        // a bit would come from beyond the input
  CHECK_BLOCK_HEADER = 102,     // no input byte left at a block header
  CHECK_BTYPE = 103,            // block type 3
  CHECK_STORED_HEADER = 104,    // LEN and NLEN do not both lie in the input
  CHECK_STORED_NLEN = 105,      // LEN + NLEN is not 65535
  CHECK_STORED_OUTPUT = 106,    // a stored block overruns the output
  CHECK_STORED_INPUT = 107,     // a stored block overruns the input
  CHECK_OVERSUBSCRIBED = 108,   // code lengths over-subscribed
  CHECK_BAD_CODE = 109,         // a code leads past the tree
  CHECK_DYNAMIC_HEADER = 110,   // too little input for a dynamic block header
  CHECK_REPEAT_INPUT = 111,     // no input byte left before a repeat's extra bits
  CHECK_REPEAT_FIRST = 112,     // code length 16 at position 0
  CHECK_REPEAT_OVERRUN = 113,   // a repeat runs past hlit + hdist lengths
  CHECK_NO_END_CODE = 114,      // end-of-block symbol 256 has length 0
  CHECK_LITERAL_OUTPUT = 115,   // a literal overruns the output
  CHECK_LENGTH_INPUT = 116,     // no input byte left before a length's extra bits
  CHECK_DISTANCE_SYMBOL = 117,  // distance symbol 30 or 31
  CHECK_DISTANCE_INPUT = 118,   // no input byte left before a distance's extra bits
  CHECK_MATCH_OUTPUT = 119,     // a back-reference overruns the output
  CHECK_DISTANCE_FAR = 120,     // a back-reference reaches before the output
  CHECK_SHEET_HEADER = 121,     // header mode: version, layers, width or height out of range
  CHECK_SHEET_NOMEM = 122,      // header mode: the sheet buffer cannot be allocated
  CHECK_CODE_LENGTH = 123,      // a code length above 15 or above the tree's max_bits
  // PNG
  CHECK_FILE_OPEN = 201,  // missing, unreadable, or not a regular file
  CHECK_FILE_NOMEM = 202,
  CHECK_FILE_SHORT = 203,
  CHECK_PNG_SIZE = 204,  // fewer than 29 bytes
  CHECK_PNG_SIGNATURE = 205,
  CHECK_IHDR_TYPE = 206,
  CHECK_FORMAT = 207,  // colour type and depth outside the format table
  CHECK_COMPRESSION = 208,
  CHECK_FILTER_METHOD = 209,
  CHECK_INTERLACE = 210,
  CHECK_CHUNK_ROOM = 211,      // no room for a chunk's length, type and CRC
  CHECK_CHUNK_LENGTH = 212,    // chunk length with its top bit set
  CHECK_CHUNK_END = 213,       // chunk runs past the end of the file
  CHECK_CHUNK_CRITICAL = 214,  // unknown critical chunk
  CHECK_PLTE = 215,            // PLTE length not 3 * m with m <= 256
  CHECK_TRNS = 216,            // tRNS longer than 256
  CHECK_SIZE_OVERFLOW = 217,   // a buffer size does not fit in 64 bits
  CHECK_IDAT_NOMEM = 218,
  CHECK_INFLATE_NOMEM = 219,
  CHECK_ZLIB_SHORT = 220,
  CHECK_ZLIB_CHECK = 221,   // CMF * 256 + FLG not a multiple of 31
  CHECK_ZLIB_METHOD = 222,  // method not 8, or window field above 7
  CHECK_ZLIB_DICT = 223,    // preset dictionary
  CHECK_DATA_SHORT = 224,   // the image data cannot fill the scanlines
  CHECK_PIXELS_NOMEM = 225,
  CHECK_FILTER_TYPE = 226,  // a row's filter type above 4
};

// Steps of upng_image::state, in the order an object passes them.
enum upng_state {
  UPNG_NEW = 2,          // source attached, nothing read
  UPNG_HEADER_READ = 1,  // signature and IHDR read
  UPNG_DECODED = 0,      // pixels made, source released
};

// The decoder object of one image (and of one header-mode inflate).
struct upng_image {
  uint32_t width;              // pixels, from IHDR (0 at creation)
  uint32_t height;             // pixels, from IHDR (0 at creation)
  uint32_t color_type;         // PNG colour type (6 at creation)
  uint32_t bitdepth;           // PNG bit depth from IHDR (8 at creation)
  ZET_ImageFormat format;      // layout of buffer; XP_HEADER_MODE in a header-mode inflate
  uint8_t* buffer;             // decoded pixels (or the sprite sheet), owned; null until made
  uint64_t size;               // length of buffer in bytes
  uint32_t error;              // upng_error, ERR_OK until a failure; never cleared
  uint32_t error_line;         // identifies the check that failed (0 until then)
  int32_t state;               // upng_state: UPNG_NEW, UPNG_HEADER_READ, UPNG_DECODED
  const uint8_t* source;       // the whole PNG file
  uint64_t source_size;        // length of source in bytes
  uint8_t owns_source;         // 1 when the decoder read the file itself and frees source
  uint32_t pal_size;           // valid palette entries, 0 to 256
  int32_t trns_count;          // alpha bytes given by tRNS, 0 to 256
  uint8_t pal_buffer[256][4];  // R, G, B, A; entries at and above pal_size are undefined
};

// ---- DEFLATE ----

// Decoding tree of one alphabet: node k branches to nodes[2k] (bit 0) and nodes[2k + 1]
// (bit 1); an entry below symbol_count is a leaf, any other leads to node entry - symbol_count.
struct huffman_tree {
  uint32_t* nodes;        // 2 * symbol_count entries
  uint32_t max_bits;      // longest code length, at most 15
  uint32_t symbol_count;  // 288 literal/length, 32 distance, 19 code length
};

// Trees of the fixed codes (block type 1), as huffman_tree_create_lengths builds them.
extern const uint32_t FIXED_DEFLATE_CODE_TREE[576];
extern const uint32_t FIXED_DISTANCE_TREE[64];

// Fills tree->nodes from symbol_count code lengths (0 to 15 each); a length above 15 or above
// tree->max_bits (CHECK_CODE_LENGTH) and over-subscribed lengths (CHECK_OVERSUBSCRIBED) record
// ERR_MALFORMED in upng. Incomplete codes are accepted (unused branches decode as 0).
void huffman_tree_create_lengths(upng_image* upng, huffman_tree* tree, const uint32_t* lengths);

// Decodes one Huffman block (btype 1 fixed, 2 dynamic) from bit *bp of in (in_size bytes) into
// out at *pos, advancing both; failures are recorded in upng.
void inflate_huffman(upng_image* upng, uint8_t* out, uint64_t out_size, const uint8_t* in,
                     uint64_t* bp, uint64_t* pos, uint64_t in_size, uint32_t btype);

// Decodes the raw DEFLATE stream that starts at byte in_pos of in into out (out_size bytes),
// from output position 0 up to the final block. Returns ERR_OK or the failure's code, which is
// also left in upng->error. With upng->format XP_HEADER_MODE this is the sprite header mode.
upng_error uz_inflate_data(upng_image* upng, uint8_t* out, uint64_t out_size, const uint8_t* in,
                           uint64_t in_size, uint64_t in_pos);

// Inflates a raw DEFLATE stream holding a layered cell-art sheet, sized from its first 16
// bytes. Returns a new buffer whose bytes 0 to 3 hold its own length (little-endian) and the
// rest the sheet (zero past the end of a short stream); null when the data fails to decode,
// the header check fails or fewer than 16 bytes came out. Free it with u_inflate_free.
uint8_t* u_inflate(const uint8_t* data, uint64_t length);

// Frees a buffer returned by u_inflate; null does nothing.
void u_inflate_free(uint8_t* buffer);

// ---- PNG ----

// A new object that reads the file at path itself; null only when the object cannot be
// allocated. Every other failure (ERR_NOTFOUND, ERR_NOMEM, ERR_MALFORMED) is in the object;
// anything but a regular file (a directory, FIFO or device) is ERR_NOTFOUND.
upng_image* upng_new_from_file(const char* path);

// A new object over bytes the caller owns and keeps valid until upng_decode returned or the
// object is freed; null only when the object cannot be allocated.
upng_image* upng_new_from_bytes(const uint8_t* bytes, uint64_t length);

// Reads the signature and IHDR of a new object; returns the object's error code.
upng_error upng_header(upng_image* upng);

// Decodes the whole image into buffer; returns the object's error code. A decoded object is
// left alone and gives ERR_OK.
upng_error upng_decode(upng_image* upng);

// Frees buffer, the source if the object read it, and the object (not null).
void upng_free(upng_image* upng);

// Reverses the PNG filters of height rows of (width * bpp + 7) / 8 bytes, each preceded in
// source by its filter byte, into target (which may be source). A filter type above 4 records
// ERR_MALFORMED in upng and ends the work.
void unfilter(upng_image* upng, uint8_t* target, const uint8_t* source, uint32_t width,
              uint32_t height, uint32_t bpp);

// The getters read the object in any state; none of them changes it.

// The error code, ERR_OK until a failure.
upng_error upng_get_error(const upng_image* upng);
// The number of the check that failed (a upng_check), 0 until a failure.
uint32_t upng_get_error_line(const upng_image* upng);
// Image width in pixels from IHDR, 0 until the header was read.
uint32_t upng_get_width(const upng_image* upng);
// Image height in pixels from IHDR, 0 until the header was read.
uint32_t upng_get_height(const upng_image* upng);
// Components of the colour type times the bit depth (0 for colour types 1, 5 and above 6).
uint32_t upng_get_bpp(const upng_image* upng);
// Samples a pixel: 1 grey or palette, 2 grey and alpha, 3 RGB, 4 RGBA, 0 other colour types.
uint32_t upng_get_components(const upng_image* upng);
// Bits a sample, from IHDR (8 until the header was read).
uint32_t upng_get_bitdepth(const upng_image* upng);
// bpp + bpp % 8: 1 bit gives 2, 2 gives 4, 4 gives 8; 8 bits and more stay as they are.
uint32_t upng_get_pixelsize(const upng_image* upng);
// Layout of the pixels; ZET_BAD_FORMAT after ERR_BADFORMAT.
ZET_ImageFormat upng_get_format(const upng_image* upng);
// The decoded pixels, owned by the object until upng_free; null until decoded.
const uint8_t* upng_get_buffer(const upng_image* upng);
// Length of the pixel buffer in bytes, (width * height * bpp + 7) / 8 once decoded.
uint64_t upng_get_size(const upng_image* upng);
// The palette, 256 entries of R, G, B, A owned by the object; pal_size of them are valid.
const uint8_t* upng_get_pal_buffer(const upng_image* upng);
// Valid palette entries, 0 to 256 (PLTE and tRNS entries of any colour type).
uint32_t upng_get_pal_size(const upng_image* upng);

// ---- Pixel converters ----
// Each writes width * height elements to dst, in the order of the source pixels, from data in
// the layout of format (see ZET_ImageFormat) and a palette pal of 256 RGBA entries of which
// the first pal_size are valid. A format it does not handle, or a width or height of 0 or
// less, writes nothing. A palette index at or above pal_size gives 0 (luminance: 0x00FFFFFF).

// A << 24 | B << 16 | G << 8 | R (the bytes R, G, B, A in memory).
void Convert_UI32_AABBGGRR(uint32_t* dst, ZET_ImageFormat format, int width, int height,
                           const void* data, int pal_size, const void* pal);

// A << 24 | R << 16 | G << 8 | B.
void Convert_UI32_AARRGGBB(uint32_t* dst, ZET_ImageFormat format, int width, int height,
                           const void* data, int pal_size, const void* pal);

// The AARRGGBB value sign-extended from 32 bits into each 64-bit element (X11 icon property).
void Convert_UL_AARRGGBB(unsigned long* dst, ZET_ImageFormat format, int width, int height,
                         const void* data, int pal_size, const void* pal);

// L << 24 | rgb[0] | rgb[1] << 8 | rgb[2] << 16 (colour 0 when rgb is null), L the luminance
// (2R + 3G + B) / 6 rounded; handles the RGB and RGBA formats, LUMINANCE8, LUMINANCE_ALPHA8
// and the 8-bit palette formats only.
void ConvertLuminance_UI32_LLZZYYXX(uint32_t* dst, const uint8_t* rgb, ZET_ImageFormat format,
                                    int width, int height, const void* data, int pal_size,
                                    const void* pal);

// Player sprite: loads the gzip-wrapped layered cell-art sheet and cuts it into the pictures
// the compositor pastes into the cell grid (8 view angles, idle and an eight-frame walk, each
// with a darker reflected copy). A Sprite owns its pose array, every pose's cells and the two
// frame index tables.
struct Sprite {
  struct Pose {
    int32_t width;   // cells across
    int32_t height;  // cells up
    int32_t ref[3];  // twice the anchor x, twice the anchor y (cells), twice the depth offset
    uint8_t* cell;   // width * height cells of 4 bytes, row 0 at the bottom: fg, bg, glyph,
                     // depth; 255 in fg or bg is transparent, depth 0..35 or 255 for none
  };
  struct Anim {
    int32_t length;      // frames per angle: 1 idle, 8 walk
    int32_t* frame_idx;  // length * angles * 2 atlas indices, [(pass * angles + angle) * length
                         // + frame], pass 0 normal, 1 reflection
  };

  int32_t anims;   // 2
  int32_t poses;   // 144
  int32_t angles;  // 8
  Pose* atlas;     // 144 poses; pose 18 * angle + picture
  Anim anim[2];    // [0] idle, [1] walk
};

// Reads the sprite file at path; returns a new Sprite the caller frees with FreeSprite, or null
// when the file cannot be opened, is not a regular file, or is not a usable sprite file.
Sprite* LoadPlayer(const char* path);

// Frees a sprite made by LoadPlayer with everything it owns; null does nothing.
void FreeSprite(Sprite* sprite);
