// Matrix times vector, transposed product and the cofactor inverse: the rounding of the float
// product, the plane transform, and the singular and non-finite inverses.
#include <gtest/gtest.h>
#include <math.h>

#include <random>

#include "world/matrix.h"

namespace {

// Matrices are stored column by column, so a translation sits in entries 12 to 14.
const double kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

TEST(Matrix, ProductIdentityAndTranslation) {
  float v[4] = {1.5f, -2.25f, 3.0f, 1.0f}, out[4];
  Product(kIdentity, v, out);
  for (int i = 0; i < 4; i++) EXPECT_EQ(out[i], v[i]);
  double t[16];
  for (int i = 0; i < 16; i++) t[i] = kIdentity[i];
  t[12] = 10, t[13] = 20, t[14] = 30;
  float w2[4] = {1, 2, 3, 2};  // translation scales with w
  Product(t, w2, out);
  EXPECT_EQ(out[0], 21.0f);
  EXPECT_EQ(out[1], 42.0f);
  EXPECT_EQ(out[2], 63.0f);
  EXPECT_EQ(out[3], 2.0f);
}

TEST(Matrix, ProductOfFloatsRoundsOnceFromDouble) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> d(-1000, 1000);
  for (int n = 0; n < 1000; n++) {
    double m[16];
    float v[4], out[4];
    for (double& x : m) x = d(rng);
    for (float& x : v) x = (float)d(rng);
    Product(m, v, out);
    for (int i = 0; i < 4; i++) {
      // The reference adds the terms in a fixed order, because double addition depends on order
      // and the comparison is exact. Only the finished sum is rounded to float.
      double s = m[i] * (double)v[0];
      s += m[4 + i] * (double)v[1];
      s += m[8 + i] * (double)v[2];
      s += m[12 + i] * (double)v[3];
      ASSERT_EQ(out[i], (float)s);
    }
  }
  // A case where float products would lose the small term: 1e8 + 1 - 1e8.
  double m[16] = {1e8, 0, 0, 0, 1, 0, 0, 0, -1e8, 0, 0, 0, 0, 0, 0, 0};
  float v[4] = {1, 1, 1, 0}, out[4];
  // Floats near 1e8 are 8 apart, so 1e8 + 1 would round back to 1e8 and the result would be 0.
  // Doubles keep the 1.
  Product(m, v, out);
  EXPECT_EQ(out[0], 1.0f);
}

TEST(Matrix, TransposeProductCarriesPlaneThroughTranslation) {
  double t[16];
  for (int i = 0; i < 16; i++) t[i] = kIdentity[i];
  t[12] = 3, t[13] = -4, t[14] = 5;
  double plane[4] = {0.5, 2, -1, 7}, out[4];
  TransposeProduct(t, plane, out);
  EXPECT_EQ(out[0], 0.5);
  EXPECT_EQ(out[1], 2);
  EXPECT_EQ(out[2], -1);
  // The normal is unchanged and only the distance moves: 1.5 - 8 - 5 + 7 = -4.5.
  EXPECT_EQ(out[3], 3 * 0.5 + -4 * 2 + 5 * -1 + 7);
  // Uses column i for result i.
  double m[16];
  for (int i = 0; i < 16; i++) m[i] = i + 1;
  // Powers of ten show in the digits which entry met which component: result 0 is 1 + 20 + 300 +
  // 4000 = 4321.
  double v[4] = {1, 10, 100, 1000};
  TransposeProduct(m, v, out);
  for (int i = 0; i < 4; i++)
    EXPECT_EQ(out[i], m[4 * i] + 10 * m[4 * i + 1] + 100 * m[4 * i + 2] + 1000 * m[4 * i + 3]);
}

TEST(Matrix, InvertSingularLeavesOutput) {
  struct Case {
    const char* what;
    double m[16];
  } cases[] = {
      {"zero", {0}},
      {"two equal columns", {1, 2, 3, 4, 1, 2, 3, 4, 5, 6, 7, 9, 2, 1, 0, 3}},
      {"negative zero determinant", {-1, -0.0, -0.0, -0.0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    double out[16];
    // Recognisable values, so that a single entry written before the matrix is refused would show.
    for (int i = 0; i < 16; i++) out[i] = 100 + i;
    // The third case needs a determinant of -0.0 to count as zero as well, which an ordinary
    // comparison with 0 gives.
    EXPECT_FALSE(Invert(c.m, out));
    for (int i = 0; i < 16; i++) EXPECT_EQ(out[i], 100 + i);
  }
}

TEST(Matrix, InvertDiagonalTinyAndNaN) {
  double d[16] = {2, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0.5, 0, 0, 0, 0, 1}, out[16];
  ASSERT_TRUE(Invert(d, out));
  const double want[4] = {0.5, 0.25, 2, 1};
  // In a 4 x 4 array the diagonal entries are 0, 5, 10 and 15, so i % 5 finds them and i / 5 picks
  // the expected value.
  for (int i = 0; i < 16; i++) EXPECT_EQ(out[i], i % 5 == 0 ? want[i / 5] : 0.0) << i;

  // The determinant is about 1e-320, tiny but not zero. The matrix must still be accepted, so a
  // threshold in Invert would break this.
  double tiny[16] = {1e-80, 0, 0, 0, 0, 1e-80, 0, 0, 0, 0, 1e-80, 0, 0, 0, 0, 1e-80};
  ASSERT_TRUE(Invert(tiny, out));
  EXPECT_GT(out[0], 1e79);

  double nan_m[16];
  for (int i = 0; i < 16; i++) nan_m[i] = kIdentity[i];
  nan_m[6] = NAN;
  // A NaN determinant is not equal to zero, so Invert reports success and the NaN spreads into the
  // result. Callers cannot take true to mean finite entries.
  ASSERT_TRUE(Invert(nan_m, out));
  EXPECT_TRUE(isnan(out[0]));
}

TEST(Matrix, InvertTimesMatrixIsIdentity) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> d(-10, 10);
  for (int n = 0; n < 200; n++) {
    double m[16], inv[16];
    for (double& x : m) x = d(rng);
    ASSERT_TRUE(Invert(m, inv));
    for (int r = 0; r < 4; r++)
      for (int c = 0; c < 4; c++) {
        double s = 0;
        // Row r of m times column c of inv, with both stored by columns.
        for (int k = 0; k < 4; k++) s += m[4 * k + r] * inv[4 * c + k];
        ASSERT_NEAR(s, r == c ? 1.0 : 0.0, 1e-9) << r << " " << c;
      }
  }
}

TEST(Matrix, InvertFirstEntryAndScaling) {
  // Entry 0 is the unscaled cofactor divided once by the determinant.
  double m[16] = {2, 1, 0, 3, 1, 3, 2, 0, 0, 2, 4, 1, 1, 0, 1, 5}, out[16];
  // The cofactor left after removing the first row and column; here it is 60 - 3 - 20 = 37, the
  // other terms being zero.
  double e0 = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] +
              m[9] * m[7] * m[14] + m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
  ASSERT_TRUE(Invert(m, out));
  double inv4[16];
  // Inverting twice has to lead back to m, which checks the scaling of all sixteen entries.
  ASSERT_TRUE(Invert(out, inv4));
  for (int i = 0; i < 16; i++) EXPECT_NEAR(inv4[i], m[i], 1e-12);
  // det by expansion: out[0] == e0 * (1 / det) exactly.
  double det = 0;
  {
    // the determinant of the integer matrix, computed independently by elimination
    double a[4][4];
    for (int r = 0; r < 4; r++)
      for (int c = 0; c < 4; c++) a[r][c] = m[4 * c + r];
    det = 1;
    for (int i = 0; i < 4; i++) {
      // The largest remaining entry of the column becomes the pivot, which avoids dividing by zero
      // or by a small number. Each row swap reverses the sign of the determinant.
      int p = i;
      for (int r = i + 1; r < 4; r++)
        if (fabs(a[r][i]) > fabs(a[p][i])) p = r;
      if (p != i) {
        for (int c = 0; c < 4; c++) std::swap(a[i][c], a[p][c]);
        det = -det;
      }
      det *= a[i][i];
      for (int r = i + 1; r < 4; r++) {
        double f = a[r][i] / a[i][i];
        for (int c = i; c < 4; c++) a[r][c] -= f * a[i][c];
      }
    }
  }
  // An integer matrix has an integer determinant, here 23, so rounding removes the error left by
  // the elimination. The exact comparison below depends on that.
  det = round(det);
  // Written as a product with the reciprocal, because 37 / 23 may differ from 37 * (1 / 23) in the
  // last bit.
  EXPECT_EQ(out[0], e0 * (1.0 / det));
}

}  // namespace
