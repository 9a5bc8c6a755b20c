// Font atlases: every image of the fonts directory becomes an RGBA8 texture of 16 x 16 code
// page 437 glyphs (white, alpha = luminance), kept in a table sorted by area; a game window
// picks the atlas whose cells fill it with a number of cells nearest 9000.
#include <errno.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "desktop/desktop.h"
#include "desktop/gl_local.h"

MyFont font[256];
int32_t fonts_loaded = 0;

bool MyFont::Scan(ZET_DirItem item, const char* name, void* cookie) {
  if (item & 1) {
    char path[4096];
    snprintf(path, 4095, "%s/%s", static_cast<const char*>(cookie), name);
    zetLoadImage(path, nullptr, MyFont::Load);
  }
  return true;
}

void MyFont::Load(void*, ZET_ImageFormat format, int width, int height, const void* data,
                  int pal_size, const void* pal) {
  if (fonts_loaded >= 256) return;
  if (width <= 0 || height <= 0) return;
  // Zeroed so that a layout the converter does not handle gives a blank atlas, not garbage;
  // an atlas whose buffer cannot be had is skipped.
  uint32_t* buf = static_cast<uint32_t*>(
      calloc(static_cast<size_t>(width) * static_cast<size_t>(height), sizeof(uint32_t)));
  if (!buf) return;
  static const uint8_t white[3] = {255, 255, 255};
  ConvertLuminance_UI32_LLZZYYXX(buf, white, format, width, height, data, pal_size, pal);

  MyFont& f = font[fonts_loaded];
  f.width = width;
  f.height = height;
  glCreateTextures(GL_TEXTURE_2D, 1, &f.tex);
  glTextureStorage2D(f.tex, 1, GL_RGBA8, width, height);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTextureSubImage2D(f.tex, 0, 0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, buf);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glTextureParameteri(f.tex, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTextureParameteri(f.tex, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTextureParameteri(f.tex, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_BORDER);
  glTextureParameteri(f.tex, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_BORDER);
  static const GLfloat border[4] = {1, 1, 1, 0};
  glTextureParameterfv(f.tex, GL_TEXTURE_BORDER_COLOR, border);

  free(buf);
  fonts_loaded++;
  qsort(font, static_cast<size_t>(fonts_loaded), sizeof(MyFont), MyFont::Sort);
}

int MyFont::Sort(const void* a, const void* b) {
  const MyFont* fa = static_cast<const MyFont*>(a);
  const MyFont* fb = static_cast<const MyFont*>(b);
  return fa->width * fa->height - fb->width * fb->height;
}

int GetGLFont(int* out_wh, const int* wnd_wh) {
  // A null window size is a caller's bug. It stops every build, Release too, with the
  // message of the assertion this check replaces, so the report reads the same everywhere.
  if (!wnd_wh) {
    fprintf(stderr,
            "%s: quarn_xterm.cpp:430: int GetGLFont(int*, const int*): Assertion `wnd_wh' "
            "failed.\n",
            program_invocation_short_name);
    abort();
  }
  if (fonts_loaded <= 0) return 0;
  // In 64 bits: a window the server grants (up to 65535 x 65535) overflows an int product,
  // and any two ints fit. Where the int product fits, the value and its float are the same.
  float area = static_cast<float>(static_cast<int64_t>(wnd_wh[0]) * wnd_wh[1]);
  int tex = 0;
  float best = 0;
  for (int i = 0; i < fonts_loaded; i++) {
    float cells = static_cast<float>((font[i].height >> 4) * (font[i].width >> 4));
    float err = fabsf(9000.0f - area / cells);
    if (i == 0 || err < best) {
      best = err;
      tex = static_cast<int>(font[i].tex);
      if (out_wh) {
        out_wh[0] = font[i].width;
        out_wh[1] = font[i].height;
      }
    }
  }
  return tex;
}

MyFont* GetFontArr() {
  return font;
}
