// DEFLATE decoder (a raw stream held whole in memory) into one output buffer, which is also
// the window: of fixed size, or grown as output arrives up to a fixed limit; and the sprite
// header mode, which sizes its buffer from the first 16 bytes of output. Owns the constant
// code tables; allocates only the sheet buffer and the growing buffer.
#include <assert.h>
#include <stdlib.h>
#include <string.h>

#include "image/decoders_local.h"

static const uint32_t LENGTH_BASE[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                         15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                         67, 83, 99, 115, 131, 163, 195, 227, 258};
static const uint32_t LENGTH_EXTRA[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                          2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
static const uint32_t DISTANCE_BASE[30] = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
static const uint32_t DISTANCE_EXTRA[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                            6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// Order in which the code-length code lengths arrive.
static const uint32_t CLCL[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Trees of the fixed codes: literal/length symbols 0-143 8 bits, 144-255 9, 256-279 7,
// 280-287 8; all 32 distance symbols 5 bits.
// clang-format off
const uint32_t FIXED_DEFLATE_CODE_TREE[576] = {
    289, 370, 290, 307, 546, 291, 561, 292, 293, 300, 294, 297, 295, 296, 0, 1,
    2, 3, 298, 299, 4, 5, 6, 7, 301, 304, 302, 303, 8, 9, 10, 11,
    305, 306, 12, 13, 14, 15, 308, 339, 309, 324, 310, 317, 311, 314, 312, 313,
    16, 17, 18, 19, 315, 316, 20, 21, 22, 23, 318, 321, 319, 320, 24, 25,
    26, 27, 322, 323, 28, 29, 30, 31, 325, 332, 326, 329, 327, 328, 32, 33,
    34, 35, 330, 331, 36, 37, 38, 39, 333, 336, 334, 335, 40, 41, 42, 43,
    337, 338, 44, 45, 46, 47, 340, 355, 341, 348, 342, 345, 343, 344, 48, 49,
    50, 51, 346, 347, 52, 53, 54, 55, 349, 352, 350, 351, 56, 57, 58, 59,
    353, 354, 60, 61, 62, 63, 356, 363, 357, 360, 358, 359, 64, 65, 66, 67,
    361, 362, 68, 69, 70, 71, 364, 367, 365, 366, 72, 73, 74, 75, 368, 369,
    76, 77, 78, 79, 371, 434, 372, 403, 373, 388, 374, 381, 375, 378, 376, 377,
    80, 81, 82, 83, 379, 380, 84, 85, 86, 87, 382, 385, 383, 384, 88, 89,
    90, 91, 386, 387, 92, 93, 94, 95, 389, 396, 390, 393, 391, 392, 96, 97,
    98, 99, 394, 395, 100, 101, 102, 103, 397, 400, 398, 399, 104, 105, 106, 107,
    401, 402, 108, 109, 110, 111, 404, 419, 405, 412, 406, 409, 407, 408, 112, 113,
    114, 115, 410, 411, 116, 117, 118, 119, 413, 416, 414, 415, 120, 121, 122, 123,
    417, 418, 124, 125, 126, 127, 420, 427, 421, 424, 422, 423, 128, 129, 130, 131,
    425, 426, 132, 133, 134, 135, 428, 431, 429, 430, 136, 137, 138, 139, 432, 433,
    140, 141, 142, 143, 435, 483, 436, 452, 568, 437, 438, 445, 439, 442, 440, 441,
    144, 145, 146, 147, 443, 444, 148, 149, 150, 151, 446, 449, 447, 448, 152, 153,
    154, 155, 450, 451, 156, 157, 158, 159, 453, 468, 454, 461, 455, 458, 456, 457,
    160, 161, 162, 163, 459, 460, 164, 165, 166, 167, 462, 465, 463, 464, 168, 169,
    170, 171, 466, 467, 172, 173, 174, 175, 469, 476, 470, 473, 471, 472, 176, 177,
    178, 179, 474, 475, 180, 181, 182, 183, 477, 480, 478, 479, 184, 185, 186, 187,
    481, 482, 188, 189, 190, 191, 484, 515, 485, 500, 486, 493, 487, 490, 488, 489,
    192, 193, 194, 195, 491, 492, 196, 197, 198, 199, 494, 497, 495, 496, 200, 201,
    202, 203, 498, 499, 204, 205, 206, 207, 501, 508, 502, 505, 503, 504, 208, 209,
    210, 211, 506, 507, 212, 213, 214, 215, 509, 512, 510, 511, 216, 217, 218, 219,
    513, 514, 220, 221, 222, 223, 516, 531, 517, 524, 518, 521, 519, 520, 224, 225,
    226, 227, 522, 523, 228, 229, 230, 231, 525, 528, 526, 527, 232, 233, 234, 235,
    529, 530, 236, 237, 238, 239, 532, 539, 533, 536, 534, 535, 240, 241, 242, 243,
    537, 538, 244, 245, 246, 247, 540, 543, 541, 542, 248, 249, 250, 251, 544, 545,
    252, 253, 254, 255, 547, 554, 548, 551, 549, 550, 256, 257, 258, 259, 552, 553,
    260, 261, 262, 263, 555, 558, 556, 557, 264, 265, 266, 267, 559, 560, 268, 269,
    270, 271, 562, 565, 563, 564, 272, 273, 274, 275, 566, 567, 276, 277, 278, 279,
    569, 572, 570, 571, 280, 281, 282, 283, 573, 574, 284, 285, 286, 287, 0, 0,
};
const uint32_t FIXED_DISTANCE_TREE[64] = {
    33, 48, 34, 41, 35, 38, 36, 37, 0, 1, 2, 3, 39, 40, 4, 5,
    6, 7, 42, 45, 43, 44, 8, 9, 10, 11, 46, 47, 12, 13, 14, 15,
    49, 56, 50, 53, 51, 52, 16, 17, 18, 19, 54, 55, 20, 21, 22, 23,
    57, 60, 58, 59, 24, 25, 26, 27, 61, 62, 28, 29, 30, 31, 0, 0,
};
// clang-format on

static const uint32_t TREE_UNSET = 32767;    // marks a branch no code has reached yet
static const uint64_t SHEET_HEADER = 16;     // bytes of the sheet header in the header mode
static const uint64_t FIRST_GROWTH = 65536;  // first size of a growing output buffer

namespace {

// Everything one decoding pass works on. In the header mode `out` starts as the 16-byte start
// buffer and becomes the sheet buffer once the header check ran.
struct Inflater {
  upng_image* upng;
  uint8_t* out;
  uint64_t out_size;  // the most output the stream may write
  uint64_t cap;       // bytes of `out`: out_size, or less while a growing buffer grows
  uint64_t pos;       // bytes written
  const uint8_t* in;  // first byte of the DEFLATE data
  uint64_t in_size;   // bytes from `in` on
  uint64_t bp;        // bit position from `in`
  bool pending;       // header mode, header check not run yet
};

}  // namespace

static bool fail(Inflater* s, uint32_t check) {
  upng_fail(s->upng, ERR_MALFORMED, check);
  return false;
}

static inline bool read_bit(Inflater* s, uint32_t* bit) {
  if ((s->bp >> 3) >= s->in_size) return fail(s, CHECK_INPUT_END);
  *bit = (s->in[s->bp >> 3] >> (s->bp & 7)) & 1;
  s->bp++;
  return true;
}

// n bits (at most 16), least significant first.
static inline bool read_bits(Inflater* s, uint32_t n, uint32_t* value) {
  uint32_t v = 0;
  for (uint32_t i = 0; i < n; i++) {
    uint32_t bit;
    if (!read_bit(s, &bit)) return false;
    v |= bit << i;
  }
  *value = v;
  return true;
}

// One symbol, one bit per tree level.
static inline bool decode_symbol(Inflater* s, const uint32_t* nodes, uint32_t count,
                                 uint32_t* symbol) {
  uint32_t node = 0;
  for (;;) {
    uint32_t bit;
    if (!read_bit(s, &bit)) return false;
    uint32_t entry = nodes[2 * node + bit];
    if (entry < count) {
      *symbol = entry;
      return true;
    }
    node = entry - count;
    if (node >= count) return fail(s, CHECK_BAD_CODE);
  }
}

static inline bool more_input(const Inflater* s) {
  return (s->bp >> 3) < s->in_size;
}

// Header mode, with the first 16 bytes written: checks them as a sheet header and moves the
// output into a buffer of the sheet's full size, zeroed so a short stream leaves no stale bytes.
static bool check_sheet_header(Inflater* s) {
  int32_t version = (int32_t)load_le32(s->out);
  int32_t layers = (int32_t)load_le32(s->out + 4);
  int32_t width = (int32_t)load_le32(s->out + 8);
  int32_t height = (int32_t)load_le32(s->out + 12);
  if (version != -1) return fail(s, CHECK_SHEET_HEADER);
  if (layers < 1 || layers > SHEET_MAX_LAYERS) return fail(s, CHECK_SHEET_HEADER);
  if (width < 1 || width > SHEET_MAX_SIDE) return fail(s, CHECK_SHEET_HEADER);
  if (height < 1 || height > SHEET_MAX_SIDE) return fail(s, CHECK_SHEET_HEADER);
  uint64_t size = SheetLayerBytes(width, height) * (uint64_t)layers + 8;
  uint8_t* sheet = (uint8_t*)calloc(size, 1);
  if (!sheet) {
    upng_fail(s->upng, ERR_NOMEM, CHECK_SHEET_NOMEM);
    return false;
  }
  memcpy(sheet, s->out, SHEET_HEADER);
  s->upng->buffer = sheet;
  s->upng->size = size;
  s->out = sheet;
  s->out_size = size;
  s->cap = size;
  s->pending = false;
  return true;
}

// Makes room for n more output bytes, pos + n being within out_size: a growing buffer at least
// doubles, so its copies cost no more than the output itself. Only a growing buffer is ever
// short of room, and memory follows what the stream writes, not what it may write.
static bool grow(Inflater* s, uint64_t n) {
  const uint64_t need = s->pos + n;
  uint64_t cap = s->cap <= s->out_size / 2 ? 2 * s->cap : s->out_size;
  if (cap < need) cap = need;
  uint8_t* out = (uint8_t*)realloc(s->out, cap);
  if (!out) {
    upng_fail(s->upng, ERR_NOMEM, CHECK_INFLATE_NOMEM);
    return false;
  }
  s->out = out;
  s->cap = cap;
  return true;
}

static inline bool reserve(Inflater* s, uint64_t n) {
  return n <= s->cap - s->pos || grow(s, n);
}

// Room for n more output bytes. In the header mode a write that reaches byte 16 is split there:
// the first part completes the header (through `head`, which writes that many bytes) and the
// check runs before the rest is bounded by the sheet's size.
template <typename Write>
static inline bool write_run(Inflater* s, uint64_t n, uint32_t check, Write write) {
  if (s->pending && s->pos + n >= SHEET_HEADER) {
    uint64_t head = SHEET_HEADER - s->pos;
    write(s, head);
    if (!check_sheet_header(s)) return false;
    n -= head;
  }
  if (n > s->out_size - s->pos) return fail(s, check);
  if (!reserve(s, n)) return false;
  write(s, n);
  return true;
}

static bool stored_block(Inflater* s) {
  s->bp = (s->bp + 7) & ~(uint64_t)7;
  uint64_t p = s->bp >> 3;
  // LEN and NLEN must lie in the input; nothing need follow them, since a streaming writer may
  // end its stream with an empty stored block.
  if (p > s->in_size || s->in_size - p < 4) return fail(s, CHECK_STORED_HEADER);
  uint32_t len = s->in[p] | (uint32_t)s->in[p + 1] << 8;
  uint32_t nlen = s->in[p + 2] | (uint32_t)s->in[p + 3] << 8;
  if (len + nlen != 65535) return fail(s, CHECK_STORED_NLEN);
  if (!s->pending && len > s->out_size - s->pos) return fail(s, CHECK_STORED_OUTPUT);
  if (len > s->in_size - p - 4) return fail(s, CHECK_STORED_INPUT);
  const uint8_t* src = s->in + p + 4;
  bool ok = write_run(s, len, CHECK_STORED_OUTPUT, [&src](Inflater* st, uint64_t n) {
    memcpy(st->out + st->pos, src, n);
    src += n;
    st->pos += n;
  });
  if (!ok) return false;
  s->bp = (p + 4 + len) * 8;
  return true;
}

static bool literal(Inflater* s, uint32_t byte) {
  if (s->pending) {
    s->out[s->pos++] = (uint8_t)byte;
    return s->pos < SHEET_HEADER || check_sheet_header(s);
  }
  if (s->pos >= s->out_size) return fail(s, CHECK_LITERAL_OUTPUT);
  if (!reserve(s, 1)) return false;
  s->out[s->pos++] = (uint8_t)byte;
  return true;
}

// Copies from `distance` bytes back; a copy longer than its distance repeats the last bytes.
static inline void copy_back(Inflater* s, uint64_t n, uint64_t distance) {
  uint8_t* dst = s->out + s->pos;
  const uint8_t* src = dst - distance;
  if (distance >= n) {
    memcpy(dst, src, n);
  } else {
    for (uint64_t i = 0; i < n; i++) dst[i] = src[i];
  }
  s->pos += n;
}

static bool back_reference(Inflater* s, uint32_t symbol, const uint32_t* dist_nodes) {
  if (!more_input(s)) return fail(s, CHECK_LENGTH_INPUT);
  uint32_t extra;
  if (!read_bits(s, LENGTH_EXTRA[symbol - 257], &extra)) return false;
  uint64_t length = LENGTH_BASE[symbol - 257] + extra;
  uint32_t d;
  if (!decode_symbol(s, dist_nodes, 32, &d)) return false;
  if (d > 29) return fail(s, CHECK_DISTANCE_SYMBOL);
  if (!more_input(s)) return fail(s, CHECK_DISTANCE_INPUT);
  if (!read_bits(s, DISTANCE_EXTRA[d], &extra)) return false;
  uint64_t distance = DISTANCE_BASE[d] + extra;
  if (!s->pending && length > s->out_size - s->pos) return fail(s, CHECK_MATCH_OUTPUT);
  if (distance > s->pos) return fail(s, CHECK_DISTANCE_FAR);
  return write_run(s, length, CHECK_MATCH_OUTPUT,
                   [distance](Inflater* st, uint64_t n) { copy_back(st, n, distance); });
}

void huffman_tree_create_lengths(upng_image* upng, huffman_tree* tree, const uint32_t* lengths) {
  const uint32_t count = tree->symbol_count;
  uint32_t bl_count[16] = {0};
  uint32_t next_code[16] = {0};
  for (uint32_t i = 0; i < count; i++) {
    if (lengths[i] > 15 || lengths[i] > tree->max_bits) {
      upng_fail(upng, ERR_MALFORMED, CHECK_CODE_LENGTH);
      return;
    }
    bl_count[lengths[i]]++;
  }
  bl_count[0] = 0;
  uint32_t code = 0;
  for (uint32_t bits = 1; bits <= 15; bits++) {
    code = (code + bl_count[bits - 1]) << 1;
    next_code[bits] = code;
  }
  for (uint32_t i = 0; i < 2 * count; i++) tree->nodes[i] = TREE_UNSET;
  uint32_t node = 0;
  uint32_t filled = 0;  // internal nodes in use besides the root
  for (uint32_t n = 0; n < count; n++) {
    uint32_t len = lengths[n];
    if (len == 0) continue;
    uint32_t symbol_code = next_code[len]++;
    for (uint32_t i = 0; i < len; i++) {
      if (node > count - 2) {
        upng_fail(upng, ERR_MALFORMED, CHECK_OVERSUBSCRIBED);
        return;
      }
      uint32_t bit = (symbol_code >> (len - 1 - i)) & 1;
      uint32_t* entry = &tree->nodes[2 * node + bit];
      if (*entry == TREE_UNSET) {
        if (i + 1 == len) {
          *entry = n;
          node = 0;
        } else {
          filled++;
          *entry = count + filled;
          node = filled;
        }
      } else {
        node = *entry - count;  // a leaf gives a huge number, refused before the next bit
      }
    }
  }
  for (uint32_t i = 0; i < 2 * count; i++) {
    if (tree->nodes[i] == TREE_UNSET) tree->nodes[i] = 0;
  }
}

// Reads the code lengths of a dynamic block and builds its two trees.
static bool read_dynamic_trees(Inflater* s, huffman_tree* lit, huffman_tree* dist) {
  if ((s->bp >> 3) >= s->in_size || s->in_size - (s->bp >> 3) <= 2) {
    return fail(s, CHECK_DYNAMIC_HEADER);
  }
  uint32_t hlit, hdist, hclen;
  if (!read_bits(s, 5, &hlit) || !read_bits(s, 5, &hdist) || !read_bits(s, 4, &hclen)) {
    return false;
  }
  hlit += 257;
  hdist += 1;
  hclen += 4;

  uint32_t cl_lengths[19] = {0};
  for (uint32_t i = 0; i < hclen; i++) {
    if (!read_bits(s, 3, &cl_lengths[CLCL[i]])) return false;
  }
  uint32_t cl_nodes[38];
  huffman_tree cl_tree = {cl_nodes, 7, 19};
  huffman_tree_create_lengths(s->upng, &cl_tree, cl_lengths);
  if (s->upng->error) return false;

  // Literal/length lengths at 0 to hlit - 1, distance lengths right after, as they arrive.
  uint32_t lengths[288 + 32] = {0};
  const uint32_t total = hlit + hdist;
  uint32_t i = 0;
  while (i < total) {
    uint32_t symbol;
    if (!decode_symbol(s, cl_nodes, 19, &symbol)) return false;
    if (symbol <= 15) {
      lengths[i++] = symbol;
      continue;
    }
    if (!more_input(s)) return fail(s, CHECK_REPEAT_INPUT);
    uint32_t extra, repeat, value = 0;
    if (symbol == 16) {
      if (i == 0) return fail(s, CHECK_REPEAT_FIRST);
      if (!read_bits(s, 2, &extra)) return false;
      repeat = 3 + extra;
      value = lengths[i - 1];
    } else if (symbol == 17) {
      if (!read_bits(s, 3, &extra)) return false;
      repeat = 3 + extra;
    } else {
      if (!read_bits(s, 7, &extra)) return false;
      repeat = 11 + extra;
    }
    for (uint32_t r = 0; r < repeat; r++) {
      if (i >= total) return fail(s, CHECK_REPEAT_OVERRUN);
      lengths[i++] = value;
    }
  }
  uint32_t lit_lengths[288] = {0};
  uint32_t dist_lengths[32] = {0};
  memcpy(lit_lengths, lengths, hlit * sizeof(uint32_t));
  memcpy(dist_lengths, lengths + hlit, hdist * sizeof(uint32_t));
  if (lit_lengths[256] == 0) return fail(s, CHECK_NO_END_CODE);
  huffman_tree_create_lengths(s->upng, lit, lit_lengths);
  if (s->upng->error) return false;
  huffman_tree_create_lengths(s->upng, dist, dist_lengths);
  return s->upng->error == ERR_OK;
}

// Starts on a cache line: the speed of its decoding loop otherwise shifted by some per cent
// with the size of the code placed before it.
static __attribute__((aligned(64))) void huffman_block(Inflater* s, uint32_t btype) {
  uint32_t lit_nodes[576];
  uint32_t dist_nodes[64];
  const uint32_t* lit = FIXED_DEFLATE_CODE_TREE;
  const uint32_t* dist = FIXED_DISTANCE_TREE;
  if (btype == 2) {
    huffman_tree lit_tree = {lit_nodes, 15, 288};
    huffman_tree dist_tree = {dist_nodes, 15, 32};
    if (!read_dynamic_trees(s, &lit_tree, &dist_tree)) return;
    lit = lit_nodes;
    dist = dist_nodes;
  }
  for (;;) {
    uint32_t symbol;
    if (!decode_symbol(s, lit, 288, &symbol)) return;
    if (symbol < 256) {
      if (!literal(s, symbol)) return;
    } else if (symbol == 256) {
      return;
    } else if (symbol <= 285) {
      if (!back_reference(s, symbol, dist)) return;
    }
    // 286 and 287 carry nothing and are passed over.
  }
}

void inflate_huffman(upng_image* upng, uint8_t* out, uint64_t out_size, const uint8_t* in,
                     uint64_t* bp, uint64_t* pos, uint64_t in_size, uint32_t btype) {
  assert(btype == 1 || btype == 2);
  Inflater s = {upng, out, out_size, out_size, *pos, in, in_size, *bp, false};
  huffman_block(&s, btype);
  *bp = s.bp;
  *pos = s.pos;
}

// The block loop over a prepared output.
static void run_blocks(Inflater& s) {
  upng_image* upng = s.upng;
  bool final = false;
  while (!final && upng->error == ERR_OK) {
    if (!more_input(&s)) {
      fail(&s, CHECK_BLOCK_HEADER);
      break;
    }
    uint32_t bfinal, btype;
    if (!read_bits(&s, 1, &bfinal) || !read_bits(&s, 2, &btype)) break;
    final = bfinal != 0;
    if (btype == 3) {
      fail(&s, CHECK_BTYPE);
    } else if (btype == 0) {
      stored_block(&s);
    } else {
      huffman_block(&s, btype);
    }
  }
}

static Inflater start(upng_image* upng, uint8_t* out, uint64_t out_size, uint64_t cap,
                      const uint8_t* in, uint64_t in_size, uint64_t in_pos) {
  return {upng,
          out,
          out_size,
          cap,
          0,
          in + (in_pos < in_size ? in_pos : in_size),
          in_pos < in_size ? in_size - in_pos : 0,
          0,
          upng->format == XP_HEADER_MODE};
}

upng_error inflate_stream(upng_image* upng, uint8_t* out, uint64_t out_size, const uint8_t* in,
                          uint64_t in_size, uint64_t in_pos, uint64_t* written) {
  Inflater s = start(upng, out, out_size, out_size, in, in_size, in_pos);
  assert(!s.pending || out_size >= SHEET_HEADER);
  if (s.pending) s.out_size = s.cap = SHEET_HEADER;
  run_blocks(s);
  if (written) *written = s.pos;
  return (upng_error)upng->error;
}

upng_error inflate_growing(upng_image* upng, uint8_t** out, uint64_t out_size, const uint8_t* in,
                           uint64_t in_size, uint64_t in_pos, uint64_t* written) {
  assert(upng->format != XP_HEADER_MODE);
  *written = 0;
  const uint64_t cap = out_size < FIRST_GROWTH ? out_size : FIRST_GROWTH;
  *out = (uint8_t*)malloc(cap ? cap : 1);
  if (!*out) return upng_fail(upng, ERR_NOMEM, CHECK_INFLATE_NOMEM);
  Inflater s = start(upng, *out, out_size, cap, in, in_size, in_pos);
  run_blocks(s);
  *out = s.out;
  *written = s.pos;
  return (upng_error)upng->error;
}

upng_error uz_inflate_data(upng_image* upng, uint8_t* out, uint64_t out_size, const uint8_t* in,
                           uint64_t in_size, uint64_t in_pos) {
  return inflate_stream(upng, out, out_size, in, in_size, in_pos, nullptr);
}

uint8_t* u_inflate(const uint8_t* data, uint64_t length) {
  upng_image obj;
  memset(&obj, 0, sizeof obj);
  obj.format = XP_HEADER_MODE;
  uint8_t start[SHEET_HEADER];
  if (inflate_stream(&obj, start, sizeof start, data, length, 0, nullptr) != ERR_OK) {
    free(obj.buffer);
    return nullptr;
  }
  if (!obj.buffer) return nullptr;  // fewer than 16 bytes came out
  // The size word replaces the version word only now, so back-references saw the real bytes.
  uint32_t size = (uint32_t)obj.size;
  obj.buffer[0] = (uint8_t)size;
  obj.buffer[1] = (uint8_t)(size >> 8);
  obj.buffer[2] = (uint8_t)(size >> 16);
  obj.buffer[3] = (uint8_t)(size >> 24);
  return obj.buffer;
}

void u_inflate_free(uint8_t* buffer) {
  free(buffer);
}
