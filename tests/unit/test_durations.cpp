/*
 * Checks that durationMillis turns seconds into whole milliseconds, drops sub-millisecond parts,
 * clamps any magnitude to 10^12 and maps NaN to 0, and that wholePart matches std::trunc.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "base/Durations.h"

using namespace kor;

TEST(Durations, ClampInsteadOfOverflow) {
  EXPECT_EQ(durationMillis(0.0004), 0);
  EXPECT_EQ(durationMillis(1.5), 1500);
  EXPECT_EQ(durationMillis(-0.5), -500);
  EXPECT_EQ(durationMillis(1e300), 1000000000000LL);
  EXPECT_EQ(durationMillis(-1e300), -1000000000000LL);
  EXPECT_EQ(durationMillis(1.0 / 0.0), 1000000000000LL);
  EXPECT_EQ(durationMillis(0.0 / 0.0), 0);
}

TEST(Durations, WholePartAgreesWithTrunc) {
  // The cases around 2^52 sit where doubles stop carrying fractional bits, and ±9.3e18 lie past
  // the int64 range.
  const double cases[] = {0.0, 0.4, -0.4, 2.5, -2.5, 1e15 + 0.5, 4503599627370495.5, 4503599627370496.0,
                          9.3e18, -9.3e18, 1e300, 1.0 / 0.0, -1.0 / 0.0};
  for (double x : cases) EXPECT_EQ(wholePart(x), std::trunc(x)) << x;
  EXPECT_TRUE(std::isnan(wholePart(0.0 / 0.0)));
}
