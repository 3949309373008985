/*
 * Checks conversions between integers and text: parsing of 16-bit and 8-bit text, and writing to
 * plain or fixed-width fields. The parse tests are tables whose rows go through parse16 or parse8,
 * which choose the convert overload by target type and give back a single string, either the
 * decimal value or "number:parameter" of the recorded error. errorOf obtains that error by making
 * a ParamList the current error list while the parse runs. The two parsers follow different rules
 * for blanks, signs and error text, so rows cannot be moved from one table to the other.
 */
#include "zunumtext.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "zuerror.h"
#include "zumemory.h"
#include "zutestenv.h"

namespace {
class NumTextTest : public ZuTestEnv {};

// Takes an explicit length and keeps NUL bytes, so a test can also look at the byte after a
// result.
std::string str(const unsigned char* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

// There is no message catalogue yet, so a message reads as its number and
// its parameters vanish. This list gives every catalogue error the text
// "%s1", so that the message shows the first text parameter.
class ParamList : public ZuErrorList {
 public:
  ParamList() : ZuErrorList(nullptr, 1) {}
  ZuError* allocError(uint16_t n, const unsigned short* text, ErrorType type, uint16_t stateId,
                      int32_t nativeError) override {
    // Static storage keeps the text valid after this call has returned.
    static const unsigned short marker[] = {'%', 's', '1', 0};
    return ZuErrorList::allocError(n, marker, type, stateId, nativeError);
  }
};

// Runs the parse and returns "number:parameter" of its error ("" without one).
template <typename F>
std::string errorOf(F&& parse) {
  // The list lives only in this call, so it has to be given up as the current list before the
  // function returns.
  ParamList list;
  ZuErrorKeeper::setErrorList(&list);
  parse();
  ZuErrorKeeper::giveUpErrorList();
  // One error is the normal case. Two or more give a text that matches no table row, so a parse
  // that reports twice fails its test.
  if (list.getCount() != 1) return list.getCount() ? "several errors" : "";
  const ZuError* e = list.errorAt(0);
  return std::to_string(e->number) + ":" + narrow(e->getErrorTextW());
}

enum Target { U64, S64, U32, S32, U16, S16, U8, S8 };

// Parses with the overload of the target; value as decimal text, or the error.
std::string parse16(const std::u16string& text, Target t, bool counted) {
  std::string value;
  ZUSIZE_T n = static_cast<ZUSIZE_T>(text.size());
  // The type of the sentinel becomes the type of v, and that selects the convert overload under
  // test.
  auto run = [&](auto sentinel) {
    auto v = sentinel;
    int rc = counted ? convert(W(text), n, &v) : convert(W(text), &v);
    if (rc == 0) value = std::to_string(v);
    if (rc != 0 && v != sentinel) value = "target written";
    return rc;
  };
  std::string err = errorOf([&] {
    switch (t) {
      case U64: run(uint64_t{777}); break;
      case S64: run(int64_t{777}); break;
      case U32: run(uint32_t{777}); break;
      case S32: run(int32_t{777}); break;
      // Targets not named above are parsed as uint16_t, so a 16-bit table row may use U16 here but
      // not S16, U8 or S8.
      default: run(uint16_t{777}); break;
    }
  });
  return err.empty() ? value : err;
}

// A negative countedLen selects the terminated form. Zero is a real length and selects the counted
// form with no characters.
std::string parse8(const char* text, Target t, int countedLen = -1) {
  std::string value;
  auto run = [&](auto sentinel) {
    auto v = sentinel;
    int rc;
    // One-byte targets use the terminated form and ignore countedLen. Because the test is
    // constexpr, the counted call is not instantiated for these types.
    if constexpr (sizeof(v) == 1) {
      rc = convert(U(text), &v);
    } else {
      rc = countedLen >= 0 ? convert(U(text), static_cast<uint16_t>(countedLen), &v) : convert(U(text), &v);
    }
    if (rc == 0) value = std::to_string(v);
    if (rc != 0 && v != sentinel) value = "target written";
  };
  std::string err = errorOf([&] {
    switch (t) {
      // The sentinel 77 fits in all the targets, down to int8_t.
      case U64: run(uint64_t{77}); break;
      case S64: run(int64_t{77}); break;
      case U32: run(uint32_t{77}); break;
      case S32: run(int32_t{77}); break;
      case U16: run(uint16_t{77}); break;
      case S16: run(int16_t{77}); break;
      case U8: run(uint8_t{77}); break;
      case S8: run(int8_t{77}); break;
    }
  });
  return err.empty() ? value : err;
}

// Here 2702 marks malformed text and 2701 a value out of range, and the parameter is the whole
// text with its blanks and sign. Empty or blank text is an error. Blanks may follow the sign, as
// in "+ 42 ", but a blank before it is refused for U32 and accepted for S32. "-+ 12" gives -12,
// while "- +12" fails because a blank parts the two signs. The ideographic space U+3000 counts as
// a trailing blank.
TEST_F(NumTextTest, Utf16Parsing) {
  struct {
    const char16_t* text;
    Target target;
    const char* expected;
  } cases[] = {
      {u"+ 42 ", U32, "42"},
      {u" +42", U32, "2702: +42"},
      {u" +42", S32, "42"},
      {u"", U32, "2702:"},
      {u"   ", U32, "2702:   "},
      {u"\u3000", S64, "2702:?"},
      {u"4294967296", U32, "2701:4294967296"},
      {u"4294967295", U32, "4294967295"},
      {u"4294967296", U64, "4294967296"},
      {u"-2147483648", S32, "-2147483648"},
      {u"2147483648", S32, "2701:2147483648"},
      {u"-2147483649", S32, "2701:-2147483649"},
      {u"-+ 12", S32, "-12"},
      {u"- +12", S32, "2702:- +12"},
      {u"-12", U32, "2702:-12"},
      {u"\u0661", U32, "2702:?"},
      {u"12 3", U32, "2702:12 3"},
      {u"12\u3000", U32, "12"},
      {u"18446744073709551615", U64, "18446744073709551615"},
      {u"18446744073709551616", U64, "2701:18446744073709551616"},
      {u"-9223372036854775808", S64, "-9223372036854775808"},
      {u"9223372036854775808", S64, "2701:9223372036854775808"},
      {u"65535", U16, "65535"},
      {u"65536", U16, "2701:65536"},
      {u"99999999999", U16, "2701:99999999999"},
      {u"007", U16, "7"},
  };
  for (const auto& c : cases) {
    // Both forms must agree on a row. The counted one gets the exact length of the same text.
    EXPECT_EQ(parse16(c.text, c.target, false), c.expected) << narrow(W(c.text));
    EXPECT_EQ(parse16(c.text, c.target, true), c.expected) << "counted " << narrow(W(c.text));
  }
  // The counted forms stop at their length, and name only the counted text.
  uint32_t v = 0;
  // The text goes on after the two counted characters, so the x would cause an error if it were
  // read.
  EXPECT_EQ(convert(W(u"42xyz"), 2, &v), 0);
  EXPECT_EQ(v, 42u);
  EXPECT_EQ(errorOf([&] { convert(W(u"4x2"), 2, &v); }), "2702:4x");
}

// Unlike the 16-bit parser, this one turns empty or blank text, and even a lone "-", into 0, and
// it takes repeated signs with blanks between them. The error text often starts at the digits:
// "-12a" is reported as "12a", and "-5" for U32 as "5". For U64, "-5" is reported with its sign.
TEST_F(NumTextTest, EightBitParsing) {
  struct {
    const char* text;
    Target target;
    const char* expected;
  } cases[] = {
      {"", U32, "0"},
      {"  ", S64, "0"},
      {"++7", U32, "7"},
      {" + +7 ", U64, "7"},
      {" -", S32, "0"},
      {"- +7", S32, "-7"},
      {"-5", U32, "2702:5"},
      {" -5", U32, "2702:5"},
      {"-5", U64, "2702:-5"},
      {"12a", U32, "2702:12a"},
      {" + 12a", S32, "2702:12a"},
      {"-12a", S32, "2702:12a"},
      {"-2147483648", S32, "-2147483648"},
      {"2147483648", S32, "2701:2147483648"},
      {"-2147483649", S32, "2701:2147483649"},
      {"4294967296", U32, "2701:4294967296"},
      {"4294967295", U32, "4294967295"},
      {"18446744073709551615", U64, "18446744073709551615"},
      {"18446744073709551616", U64, "2701:18446744073709551616"},
      {"-9223372036854775808", S64, "-9223372036854775808"},
      {"-9223372036854775809", S64, "2701:9223372036854775809"},
      // Narrow targets: the range error names the whole text ...
      {"-32768", S16, "-32768"},
      {"32768", S16, "2701:32768"},
      {" -32769", S16, "2701: -32769"},
      {"65535", U16, "65535"},
      {" 65536", U16, "2701: 65536"},
      {"255", U8, "255"},
      {"256", U8, "2701:256"},
      {"-128", S8, "-128"},
      {"-129", S8, "2701:-129"},
      // ... while the errors of the wider parse name the text from the digits on.
      {" 99999999999999999999", U16, "2701:99999999999999999999"},
      {" +x", U8, "2702:x"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse8(c.text, c.target), c.expected) << "'" << c.text << "'";
  // A null target still has the text checked: good text returns 0 and bad text records its error.
  // The cast is needed to select an overload.
  EXPECT_EQ(convert(U("12"), static_cast<uint32_t*>(nullptr)), 0);
  EXPECT_EQ(errorOf([] { convert(U("1x"), static_cast<uint32_t*>(nullptr)); }), "2702:1x");
}

// The length ends the text, not a NUL: "123456" with length 3 gives 123, and "12a9" with length 3
// is reported as "12a". A length of 0 gives 0.
TEST_F(NumTextTest, CountedEightBitParsing) {
  struct {
    const char* text;
    int len;
    Target target;
    const char* expected;
  } cases[] = {
      {"123456", 3, U32, "123"},
      {"-5x", 2, S32, "-5"},
      {"", 0, U64, "0"},
      {" 7 ", 3, S16, "7"},
      {"4294967296", 10, U32, "2701:4294967296"},  // the 32-bit accumulator overflows
      {"4294967296", 10, U64, "4294967296"},
      {"-2147483648", 11, S32, "-2147483648"},
      {"2147483648", 10, S32, "2701:2147483648"},
      {"70000", 5, U16, "2701:70000"},
      {" -32769", 7, S16, "2701: -32769"},
      {"12a9", 3, U32, "2702:12a"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse8(c.text, c.target, c.len), c.expected) << "'" << c.text << "' len " << c.len;
}

// Without errorOf, the errors land in the list of the fixture, in the order they occurred. Both
// calls return 1 and v keeps its 5.
TEST_F(NumTextTest, ErrorsGoToTheCurrentList) {
  uint32_t v = 5;
  EXPECT_EQ(convert(W(u""), &v), 1);
  EXPECT_EQ(convert(U("4294967296"), &v), 1);
  EXPECT_EQ(v, 5u);
  EXPECT_EQ(errorNumbers(), "2702,2701");
}

// The forms with a size return the number of characters, or 0 when the text does not fit, and add
// no terminator. The forms without a size end the text with a NUL that is not counted.
TEST_F(NumTextTest, IntegersToSizedText) {
  unsigned char b[24];
  memset(b, 'z', sizeof b);
  EXPECT_EQ(convert(b, 1, uint32_t{0}), 1);
  // The 'z' after the digit shows that no terminator was written.
  EXPECT_EQ(str(b, 2), "0z");
  EXPECT_EQ(convert(b, 1, uint32_t{10}), 0);
  EXPECT_EQ(b[0], '0');  // nothing written
  // INT32_MIN needs 11 places, a sign and ten digits. Its magnitude does not fit in int32_t, so a
  // plain negation would not do.
  EXPECT_EQ(convert(b, 11, int32_t{INT32_MIN}), 11);
  EXPECT_EQ(str(b, 11), "-2147483648");
  EXPECT_EQ(convert(b, 10, int32_t{INT32_MIN}), 0);
  EXPECT_EQ(convert(b, 1, int32_t{-1}), 0);
  EXPECT_EQ(convert(b, 20, int64_t{INT64_MIN}), 20);
  EXPECT_EQ(str(b, 20), "-9223372036854775808");
  EXPECT_EQ(convert(b, 20, uint64_t{UINT64_MAX}), 20);
  EXPECT_EQ(str(b, 20), "18446744073709551615");
  EXPECT_EQ(convert(b, uint64_t{123}), 3);
  // Four bytes are compared although 3 was returned, so the terminator is checked as well.
  EXPECT_EQ(str(b, 4), std::string("123\0", 4));
  EXPECT_EQ(convert(b, int64_t{-45}), 3);
  EXPECT_EQ(str(b, 4), std::string("-45\0", 4));

  unsigned short w[24];
  EXPECT_EQ(convert(w, 3, uint32_t{999}), 3);
  EXPECT_EQ(convert(w, 2, uint32_t{999}), 0);
  EXPECT_EQ(convert(w, int32_t{-7}), 2);
  EXPECT_EQ(narrow(w), "-7");
  EXPECT_EQ(convert(w, uint32_t{4294967295u}), 10);
  EXPECT_EQ(narrow(w), "4294967295");
  EXPECT_EQ(convert(w, int64_t{INT64_MIN}), 20);
  EXPECT_EQ(narrow(w), "-9223372036854775808");
  EXPECT_EQ(convert(w, uint64_t{0}), 1);
  EXPECT_EQ(narrow(w), "0");
}

// The field is filled to its width and then terminated. The result counts digits without the sign,
// and is 0 for the value zero (a blank field) and for a value that does not fit. Asterisks stand
// for such a value, at most ten of them: width 12 shows two blanks and ten asterisks. A negative
// value gives one place to the sign, so width 5 holds -9999 but not -12345.
TEST_F(NumTextTest, FixedWidthFields) {
  struct {
    uint16_t width;
    int64_t value;
    // Nonzero aligns the number to the left of the field.
    uint16_t left;
    const char* text;
    uint16_t digits;
  } cases[] = {
      {5, 123, 0, "  123", 3},
      {5, 123, 1, "123  ", 3},
      {5, 123456, 0, "*****", 0},
      {5, 123456, 1, "*****", 0},
      {5, 0, 0, "     ", 0},
      {12, 12345678901, 0, "  **********", 0},
      {12, 1234567890, 0, "  1234567890", 10},
      {12, 7, 1, "7           ", 1},
      {5, -42, 0, "  -42", 2},
      {5, -42, 1, "-42  ", 2},
      {5, -9999, 0, "-9999", 4},
      {5, -12345, 0, " ****", 0},  // no sign over an asterisk
      {5, -12345, 1, "-****", 0},
      {1, -1, 0, " ", 0},
      {0, 5, 0, "", 0},
      {0, -5, 0, "", 0},
  };
  for (const auto& c : cases) {
    unsigned char b[16];
    memset(b, 'z', sizeof b);
    // The sign of the value selects the signed or the unsigned overload.
    uint16_t n = c.value < 0 ? convert(b, c.width, int64_t{c.value}, c.left)
                             : convert(b, c.width, static_cast<uint64_t>(c.value), c.left);
    EXPECT_EQ(n, c.digits) << c.value << " width " << c.width << " left " << c.left;
    // One more than the width takes in the NUL of the literal, so each expected text must be
    // exactly width characters long.
    EXPECT_EQ(str(b, c.width + 1u), std::string(c.text, c.width + 1u)) << c.value << " width " << c.width;
    EXPECT_EQ(b[c.width + 1], 'z');
  }
}

// With failAfter(0) the first allocation would fail and be counted, so a failure count of 0 shows
// that none was tried.
TEST_F(NumTextTest, ConversionsDoNotAllocate) {
  zuAllocSeam::failAfter(0);
  int32_t v = 0;
  EXPECT_EQ(convert(U(" -17 "), &v), 0);
  EXPECT_EQ(v, -17);
  EXPECT_EQ(convert(W(u"+ 9"), &v), 0);
  unsigned char b[32];
  EXPECT_EQ(convert(b, int64_t{-3}), 2);
  EXPECT_EQ(zuAllocSeam::failures(), 0);
}
}  // namespace
