// Colour matching: for every RGB555 colour the pair of 6x6x6 cube colours whose segment passes
// nearest to it, and the density glyph that mixes them in the right proportion. The table is
// built once, before main, so that the resolve needs one lookup per cell.
#include <math.h>

#include "render/render_local.h"

uint8_t auto_mat[32768][3];
int32_t auto_mat_result = 0;

// 5v = 31 flo[v] + rem[v]: a 5-bit channel in units where one cube step is 31.
static const int32_t flo[32] = {0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 2, 2, 2,
                                2, 2, 2, 3, 3, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4, 5};
static const int32_t rem[32] = {0,  5,  10, 15, 20, 25, 30, 4,  9,  14, 19, 24, 29, 3,  8,  13,
                                18, 23, 28, 2,  7,  12, 17, 22, 27, 1,  6,  11, 16, 21, 26, 0};
// Density glyphs from emptiest to densest.
static const char glyph[7] = " ..::%";

void create_auto_mat(uint8_t* table) {
  for (int b = 0; b < 32; b++) {
    for (int g = 0; g < 32; g++) {
      for (int r = 0; r < 32; r++) {
        const int v[3] = {r, g, b};
        int P[3], C[8][3];
        for (int ch = 0; ch < 3; ch++) {
          P[ch] = 31 * flo[v[ch]] + rem[v[ch]];
          int lo = flo[v[ch]];
          int hi = lo + 1 < 5 ? lo + 1 : 5;
          for (int n = 0; n < 8; n++) C[n][ch] = (n >> ch) & 1 ? hi : lo;
        }

        int best_a = -1, best_b = -1;
        float best_dist = 0, best_t = 0;
        for (int A = 0; A < 7; A++) {
          for (int B = A + 1; B < 8; B++) {
            int D[3], Q[3];
            for (int ch = 0; ch < 3; ch++) {
              D[ch] = 31 * (C[B][ch] - C[A][ch]);
              Q[ch] = P[ch] - 31 * C[A][ch];
            }
            int dd = D[0] * D[0] + D[1] * D[1] + D[2] * D[2];
            int qd = Q[0] * D[0] + Q[1] * D[1] + Q[2] * D[2];
            float t = dd ? (float)qd / (float)dd : 0;
            float ex = Q[0] - t * D[0], ey = Q[1] - t * D[1], ez = Q[2] - t * D[2];
            float dist = sqrtf(ex * ex + ey * ey + ez * ez);
            if (best_a < 0 || dist < best_dist) {
              best_a = A, best_b = B, best_dist = dist, best_t = t;
            }
          }
        }

        int k = (int)floorf(best_t * 11 + 0.5f);
        const int* ca = C[best_a];
        const int* cb = C[best_b];
        uint8_t col_a = (uint8_t)(16 + 36 * ca[0] + 6 * ca[1] + ca[2]);
        uint8_t col_b = (uint8_t)(16 + 36 * cb[0] + 6 * cb[1] + cb[2]);
        uint8_t* e = table + 3 * (r + 32 * g + 1024 * b);
        // The background is the nearer corner; the glyph densifies towards the other.
        if (k < 0) {
          e[0] = col_a, e[1] = col_b, e[2] = ' ';
        } else if (k <= 5) {
          e[0] = col_a, e[1] = col_b, e[2] = (uint8_t)glyph[k];
        } else if (k <= 11) {
          e[0] = col_b, e[1] = col_a, e[2] = (uint8_t)glyph[11 - k];
        } else {
          e[0] = col_b, e[1] = col_a, e[2] = ' ';
        }
      }
    }
  }
  auto_mat_result = 1;
}

// Builds the renderer's table during static initialisation, before main.
static const bool auto_mat_built = (create_auto_mat(&auto_mat[0][0]), true);
