// The inflater beside zlib's inflate on a few megabytes of mixed data (bytes/s of output), and
// PNG decoding of 1024 x 1024 RGBA and palette images beside libpng (pixels/s).
#include <benchmark/benchmark.h>
#include <png.h>
#include <string.h>
#include <zlib.h>

#include <random>
#include <vector>

#include "image/image.h"

namespace {

// Pits two decoders against zlib and libpng on the same input. The inputs come from generators
// with fixed seeds and are kept in function-local statics, so they are built on first use, before
// the timed loops start. The inflate pair reuses one output buffer across iterations, while the
// PNG pair sets up and frees its decoder each time, so that set-up counts towards the result.
typedef std::vector<uint8_t> Bytes;

// Text-like words, runs, noise and repeated blocks in turn: 4 MB.
const Bytes& mixed_data() {
  static Bytes d = [] {
    Bytes out;
    std::mt19937 rng(1);
    static const char* words[] = {"terrain ", "patch ", "sprite ", "water ", "mesh ", "\n"};
    // The size is tested only between blocks, so the result runs somewhat past 4,194,304 bytes.
    while (out.size() < (4u << 20)) {
      switch (rng() % 4) {
        case 0:
          for (int i = 0; i < 2000; i++) {
            for (const char* w = words[rng() % 6]; *w; w++) out.push_back((uint8_t)*w);
          }
          break;
        case 1:
          out.insert(out.end(), 5000 + rng() % 5000, (uint8_t)rng());
          break;
        case 2:
          for (int i = 0; i < 8000; i++) out.push_back((uint8_t)rng());
          break;
        default: {
          size_t from = out.size() > 20000 ? out.size() - 20000 : 0;
          // The tail is copied out first because a vector cannot insert a range of itself: growth
          // would invalidate the source iterators. Repeating the last 20,000 bytes keeps the match
          // distance inside deflate's 32 KB window. While out is empty this adds nothing.
          Bytes copy(out.begin() + from, out.end());
          out.insert(out.end(), copy.begin(), copy.end());
        }
      }
    }
    return out;
  }();
  return d;
}

const Bytes& mixed_zlib() {
  static Bytes z = [] {
    const Bytes& d = mixed_data();
    Bytes out(compressBound(d.size()));
    // Holds the buffer's capacity going in and the compressed length coming out, which is why out
    // is cut to n afterwards.
    uLongf n = out.size();
    compress2(out.data(), &n, d.data(), d.size(), 6);
    out.resize(n);
    return out;
  }();
  return z;
}

void BM_InflateQuarn(benchmark::State& state) {
  const Bytes& d = mixed_data();
  const Bytes& z = mixed_zlib();
  Bytes out(d.size());
  for (auto _ : state) {
    upng_image obj;
    // Cleared in each iteration so that no state carries over from the previous inflate.
    memset(&obj, 0, sizeof obj);
    obj.format = ZET_RGBA8;
    if (uz_inflate_data(&obj, out.data(), out.size(), z.data(), z.size(), 2) != ERR_OK) {
      state.SkipWithError("inflate failed");
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * d.size());
}
BENCHMARK(BM_InflateQuarn)->Unit(benchmark::kMillisecond);

void BM_InflateZlib(benchmark::State& state) {
  const Bytes& d = mixed_data();
  const Bytes& z = mixed_zlib();
  Bytes out(d.size());
  for (auto _ : state) {
    // Set again in each iteration because uncompress overwrites it with the length produced.
    uLongf n = out.size();
    if (uncompress(out.data(), &n, z.data(), z.size()) != Z_OK) state.SkipWithError("zlib");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * d.size());
}
BENCHMARK(BM_InflateZlib)->Unit(benchmark::kMillisecond);

void write_cb(png_structp png, png_bytep data, png_size_t n) {
  Bytes* out = (Bytes*)png_get_io_ptr(png);
  out->insert(out->end(), data, data + n);
}
// Nothing to flush, as write_cb appends straight to the vector. A null callback would make libpng
// install its default, which treats the io pointer as a FILE.
void flush_cb(png_structp) {}

// A 1024 x 1024 picture with smooth gradients and noise, written by libpng's defaults.
Bytes make_png(bool palette) {
  const uint32_t n = 1024;
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &out, write_cb, flush_cb);
  png_set_IHDR(png, info, n, n, 8, palette ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGBA,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> pal(256);
  // The blue channel wraps at 256: entry 100 gives 700, stored as 188.
  for (int i = 0; i < 256; i++) pal[i] = {(png_byte)i, (png_byte)(255 - i), (png_byte)(i * 7)};
  if (palette) png_set_PLTE(png, info, pal.data(), 256);
  png_write_info(png, info);
  std::mt19937 rng(2);
  Bytes row(n * (palette ? 1 : 4));
  for (uint32_t y = 0; y < n; y++) {
    for (uint32_t x = 0; x < n; x++) {
      if (palette) {
        // Tiles of 16 x 16 pixels share an index, raised by one for about one pixel in eight. At x
        // = 40, y = 100 that is 2 ^ 6 = 4, or 5 with noise. The largest value is 63 + 1, inside
        // the 256 palette entries.
        row[x] = (uint8_t)(((x / 16) ^ (y / 16)) + (rng() % 8 == 0));
      } else {
        // Channel c climbs c + 1 per pixel and wraps at 256: x = 100, y = 10, c = 2 gives 310 plus
        // noise of 0 to 3, stored as 54 to 57.
        for (int c = 0; c < 4; c++) row[4 * x + c] = (uint8_t)(x * (c + 1) + y + rng() % 4);
      }
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

const Bytes& png_file(bool palette) {
  static Bytes rgba = make_png(false), pal = make_png(true);
  return palette ? pal : rgba;
}

void decode_quarn(benchmark::State& state, bool palette) {
  const Bytes& f = png_file(palette);
  for (auto _ : state) {
    upng_image* img = upng_new_from_bytes(f.data(), f.size());
    if (upng_decode(img) != ERR_OK) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(upng_get_buffer(img));
    upng_free(img);
  }
  state.SetItemsProcessed(state.iterations() * 1024 * 1024);
  state.counters["file_bytes"] = (double)f.size();
}

struct Reader {
  const Bytes* data;
  size_t pos;
};
void read_cb(png_structp png, png_bytep out, png_size_t n) {
  Reader* r = (Reader*)png_get_io_ptr(png);
  // png_error does not return, so the copy below is never reached with too few bytes left.
  if (r->pos + n > r->data->size()) png_error(png, "short");
  memcpy(out, r->data->data() + r->pos, n);
  r->pos += n;
}

void decode_libpng(benchmark::State& state, bool palette) {
  const Bytes& f = png_file(palette);
  for (auto _ : state) {
    Reader r = {&f, 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_read_fn(png, &r, read_cb);
    png_read_info(png, info);
    // No transformations are requested, so palette rows stay one index byte per pixel: 1024 bytes
    // against 4096 for RGBA.
    const size_t rowbytes = png_get_rowbytes(png, info);
    const uint32_t h = png_get_image_height(png, info);
    Bytes pixels(rowbytes * h);  // one buffer of the whole image, as the decoder makes
    std::vector<png_bytep> rows(h);
    for (uint32_t y = 0; y < h; y++) rows[y] = pixels.data() + rowbytes * y;
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    benchmark::DoNotOptimize(pixels.data());
  }
  state.SetItemsProcessed(state.iterations() * 1024 * 1024);
}

void BM_PngRgbaQuarn(benchmark::State& state) {
  decode_quarn(state, false);
}
void BM_PngRgbaLibpng(benchmark::State& state) {
  decode_libpng(state, false);
}
void BM_PngPaletteQuarn(benchmark::State& state) {
  decode_quarn(state, true);
}
void BM_PngPaletteLibpng(benchmark::State& state) {
  decode_libpng(state, true);
}
BENCHMARK(BM_PngRgbaQuarn)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngRgbaLibpng)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngPaletteQuarn)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngPaletteLibpng)->Unit(benchmark::kMillisecond);

}  // namespace
