/*
 * Checks the two CCSID mappings against hand-picked rows, then runs each non-zero 16-bit CCSID
 * through IBMToIANA and requires a converter name for every number it yields. In both directions 0
 * means that there is no row.
 */
#include <gtest/gtest.h>

#include "drdautil.h"
#include "zucodepage.h"

namespace {

TEST(CcsidTest, BothTablesByRow) {
  struct Case {
    int32_t from;
    int32_t to;
  };
  const Case ibmToIana[] = {{500, 2044},         {819, 4},           {1200, 1015}, {1208, 106},
                            {930, 2000000930},   {1250, 2000001250}, {1251, 2251}, {13488, 1013},
                            {28709, 2000001159}, {1351, 2000000943}, {65535, 0},   {0, 0},
                            {9999, 0},           {36, 0},            {1, 0}};
  for (const Case& c : ibmToIana) EXPECT_EQ(IBMToIANA(static_cast<uint16_t>(c.from)), c.to) << c.from;
  // The high numbers are looked up, not computed by subtracting 2000000000: 2000005038 gives 954
  // and 2000000931 gives 930.
  const Case ianaToIbm[] = {{4, 819},           {106, 1208},          {2000005038, 954}, {2000000931, 930},
                            {5, 1250},          {3, 367},             {2000001399, 1399}, {0, 0},
                            {9999, 0},          {2000000000, 0},      {-1, 0},            {2000009999, 0}};
  for (const Case& c : ianaToIbm) EXPECT_EQ(IANAToIBM(c.from), c.to) << c.from;
}

// Every number handed to a converter must name one: a number without a row
// would silently open ICU's default converter.
TEST(CcsidTest, EveryNumberHasAConverterName) {
  int found = 0;
  // The counter is wider than a CCSID because a uint16_t would wrap from 65535 to 0 and never end
  // the loop.
  for (uint32_t ccsid = 1; ccsid <= 65535; ccsid++) {
    int32_t n = IBMToIANA(static_cast<uint16_t>(ccsid));
    if (!n) continue;
    found++;
    EXPECT_NE(ucnvIANAidToICUname(n), nullptr) << "CCSID " << ccsid << " -> " << n;
  }
  // Pins how many CCSIDs have a row, so adding or removing one means changing this number too.
  EXPECT_EQ(found, 154);
}

}  // namespace
