// Integer text takes a shorter road than other numeric text: whatever the
// target, it must end where the full reader ends. UTF-16 text always goes
// the full way, so the same digits in both encodings are compared.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "basecvtnum.h"
#include "zutestenv.h"

namespace {

class ConvFastTest : public ZuTestEnv {};

// One side of a comparison: index 0 holds the 8-bit run, index 1 the UTF-16 run. A nonzero rc
// leaves length and bytes out of the comparison, but the posted error numbers must still agree.
struct Outcome {
  int rc;
  std::string bytes;
  unsigned long length;
  std::string posted;
};

TEST_F(ConvFastTest, IntegerTextEndsWhereTheFullReaderEnds) {
  // The values sit on both sides of type limits: 255 and 256 for one unsigned byte, 2147483648 one
  // past the signed 32-bit top. Inner blanks, a lone sign and a bare point check that odd forms
  // are also judged alike in both encodings.
  const char* texts[] = {"0",  "-0",   "007", "  +  5 ", "-  12", "255", "256", "-1", "2147483648",
                         "9999999999999999", "-9999999999999999", "999999999999999999", "-99999999999999999", "32767 ", " 65536", "1 2", "12.", "+"};
  const struct {
    InternalType target;
    unsigned long size;
    short scale;
  } targets[] = {{IT_BIT, 0, 0},     {IT_UTINYINT, 0, 0},       {IT_SSHORT, 0, 0}, {IT_SLONG, 0, 0},
                 {IT_ULONG, 0, 0},   {IT_SBIGINT, 0, 0},        {IT_UBIGINT, 0, 0}, {IT_DOUBLE, 0, 0},
                 {IT_REAL, 0, 0},    {IT_CHAR, 40, 0},          {IT_CHAR, 3, 0},    {IT_DECIMAL, 5, 2},
                 {IT_DECIMAL, 20, 0}, {IT_PACKED_DECIMAL, 7, 2}, {IT_DATE, 0, 0},    {IT_TIME, 0, 0}};
  const unsigned short modes[] = {BASE_CVT_ODBC3 | BASE_CVT_FETCH, BASE_CVT_ODBC2 | BASE_CVT_SEND};
  for (const char* text : texts) {
    std::u16string wide;
    for (const char* p = text; *p; p++) wide.push_back(static_cast<char16_t>(*p));
    for (const auto& t : targets) {
      for (unsigned short mode : modes) {
        SCOPED_TRACE(std::string(text) + " target " + std::to_string(t.target) + " mode " + std::to_string(mode));
        Outcome o[2];
        for (int w = 0; w < 2; w++) {
          // Emptied before each run, so that posted holds only what this one conversion reported.
          errors().clear();
          unsigned char out[128];
          // Both runs start from the same fill, so the whole-buffer comparison also shows a byte
          // that only one of them wrote beyond the value.
          memset(out, 0xEE, sizeof out);
          // Without this the field would start with the fill pattern, a nonzero mark, instead of
          // 0.
          if (t.target == IT_DECIMAL) reinterpret_cast<InternalDecimal*>(out)->keepDigits = 0;
          unsigned long length = 0;
          // The source length counts bytes, not characters: "007" is passed as 3 bytes here in
          // 8-bit form and as 6 in UTF-16.
          o[w].rc = w ? BaseConvertNum(IT_CHAR, 1014, wide.data(), static_cast<long>(wide.size() * 2), t.target, 4,
                                       out, &length, t.size, t.scale, 1, mode)
                      : BaseConvertNum(IT_CHAR, 4, text, static_cast<long>(strlen(text)), t.target, 4, out, &length,
                                       t.size, t.scale, 1, mode);
          if (t.target == IT_DECIMAL && o[w].rc == 0) {
            // The record's header and its digits; the rest of the digit room is no part of the value.
            const auto* d = reinterpret_cast<const InternalDecimal*>(out);
            // The cap at 80 matters if digitCount still holds the fill: 0xEEEE would otherwise ask
            // for 61166 characters.
            o[w].bytes = std::to_string(d->exponent) + "/" + std::to_string(d->negative) + "/" +
                         std::string(reinterpret_cast<const char*>(d->digits), d->digitCount < 80 ? d->digitCount : 80);
          } else {
            o[w].bytes.assign(reinterpret_cast<char*>(out), sizeof out);
          }
          o[w].length = length;
          o[w].posted = errorNumbers();
        }
        EXPECT_EQ(o[0].rc, o[1].rc);
        EXPECT_EQ(o[0].posted, o[1].posted);
        if (o[0].rc == 0 && o[1].rc == 0) {
          EXPECT_EQ(o[0].length, o[1].length);
          EXPECT_TRUE(o[0].bytes == o[1].bytes) << o[0].bytes << " | " << o[1].bytes;
        }
      }
    }
  }
}

}  // namespace
