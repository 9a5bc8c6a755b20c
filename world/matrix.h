// 4x4 matrix helpers shared by the world and the renderer: matrix times vector, transposed
// matrix times vector, and the inverse by cofactors. Matrices are 16 values in column-major
// order (row r, column c at index 4c + r) applied to column vectors (x, y, z, w).
// Nothing here holds state or allocates; outputs must not alias inputs.
#pragma once

// out = M v. Each component is summed in double from left to right and rounded to R once.
template <typename M, typename V, typename R>
inline void Product(const M* m, const V* v, R* out) {
  for (int i = 0; i < 4; i++) {
    double s = (double)m[i] * (double)v[0];
    s += (double)m[4 + i] * (double)v[1];
    s += (double)m[8 + i] * (double)v[2];
    s += (double)m[12 + i] * (double)v[3];
    out[i] = (R)s;
  }
}

// out = transpose(M) v: carries a plane (a, b, c, d) of M's target space back into its source.
template <typename M, typename V, typename R>
inline void TransposeProduct(const M* m, const V* v, R* out) {
  for (int i = 0; i < 4; i++) {
    double s = (double)m[4 * i] * (double)v[0];
    s += (double)m[4 * i + 1] * (double)v[1];
    s += (double)m[4 * i + 2] * (double)v[2];
    s += (double)m[4 * i + 3] * (double)v[3];
    out[i] = (R)s;
  }
}

// Inverse by the classical adjoint. Returns false, leaving out untouched, when the determinant
// is exactly zero; any other determinant (tiny, or not a number) gives true.
template <typename T>
inline bool Invert(const T* m, T* out) {
  T e[16];
  e[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14] +
         m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
  e[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] - m[8] * m[7] * m[14] -
         m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
  e[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13] +
         m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
  e[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] - m[8] * m[6] * m[13] -
          m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
  e[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] - m[9] * m[3] * m[14] -
         m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
  e[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14] +
         m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
  e[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13] -
         m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
  e[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13] +
          m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
  e[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] +
         m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
  e[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14] -
         m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
  e[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13] +
          m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
  e[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13] -
          m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
  e[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] -
         m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
  e[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] +
         m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
  e[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] -
          m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
  e[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] +
          m[8] * m[1] * m[6] - m[8] * m[2] * m[5];

  T det = m[0] * e[0] + m[1] * e[4] + m[2] * e[8] + m[3] * e[12];
  if (det == 0.0) return false;
  T r = 1.0 / det;
  for (int k = 0; k < 16; k++) out[k] = e[k] * r;
  return true;
}
