/*
 * Checks the filling of numbered markers in message texts, in 16-bit and 8-bit form. A string is
 * initialized with a message, then each parameter raises a counter, builds the marker for that
 * number and kind ("%s1" for text, "%d2" for a number) and replaces its occurrences. A failed
 * allocation sets a flag that blocks further parameters until the next initialize.
 */
#include "zuparamstring.h"
#include "zutestenv.h"

class ParamStringTest : public ZuTestEnv {
 protected:
  static std::string text(const ZuParamStringW& s) { return narrow(s.data); }
  // The 8-bit text is taken by its length, the 16-bit one up to its terminator.
  static std::string text(const ZuParamString& s) { return std::string(reinterpret_cast<char*>(s.data), s.length); }
};

TEST_F(ParamStringTest, FillsMarkersInCallOrder) {
  ZuParamStringW s;
  ASSERT_EQ(s.initialize(W(u16("File %s1 not found (%d2)"))), 0);
  s << W(u16("a.ini")) << static_cast<uint32_t>(2);
  EXPECT_EQ(text(s), "File a.ini not found (2)");
  EXPECT_EQ(s.paramCounter, 2);
}

// A parameter whose marker is not in the message is dropped but still uses up its number: with
// "%s1 then %s2" the number 7 looks for "%d1", and the next text fills "%s2". From ten on, markers
// carry an x, so that filling "%s1" cannot hit the start of "%sx10".
TEST_F(ParamStringTest, MarkerCases) {
  struct Case {
    const char* message;
    std::vector<const char*> params;  // "#n" gives the number n
    const char* expected;
  } cases[] = {
      {"%s1 and %s1", {"x"}, "x and x"},
      {"%s1 then %s2", {"#7", "t"}, "%s1 then t"},  // a number first looks for %d1
      {"%s1 %s2", {"%s1", "b"}, "%s1 b"},            // a value is not expanded again
      {"%s1 %s2", {"%s2", "b"}, "b b"},  // a value may hold a later marker
      {"no markers", {"x", "#1"}, "no markers"},
      {"<%s1>", {nullptr}, "<>"},
      {"%s1|%s2|%s3|%s4|%s5|%s6|%s7|%s8|%s9|%sx10|%dx11",
       {"1", "2", "3", "4", "5", "6", "7", "8", "9", "ten", "#11"},
       "1|2|3|4|5|6|7|8|9|ten|11"},
      {"%sx10 %s1", {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"}, "j a"},
  };
  for (const Case& c : cases) {
    ZuParamStringW w;
    ZuParamString n;
    ASSERT_EQ(w.initialize(W(u16(c.message))), 0);
    ASSERT_EQ(n.initialize(U(c.message)), 0);
    for (const char* p : c.params) {
      if (p && p[0] == '#') {
        uint32_t v = static_cast<uint32_t>(atoi(p + 1));
        w << v;
        n << v;
      } else if (p) {
        w << W(u16(p));
        n << U(p);
      } else {
        // The cast selects the text overload. A null text fills its marker with nothing.
        w << static_cast<const unsigned short*>(nullptr);
        n << static_cast<const unsigned char*>(nullptr);
      }
    }
    EXPECT_EQ(text(w), c.expected) << c.message;
    EXPECT_EQ(text(n), c.expected) << c.message;
  }
}

// The quote is put around the text, and quotes inside are doubled.
TEST_F(ParamStringTest, SignedNumbersAndQuotedText) {
  ZuParamStringW s;
  s.initialize(W(u16("%d1/%s2")));
  s.setParam(static_cast<int32_t>(-2147483647 - 1));
  s.setQuotedParam(W(u16("it's")), '\'');
  EXPECT_EQ(text(s), "-2147483648/'it''s'");

  ZuParamString n;
  n.initialize(U("%s1"));
  n.setQuotedParam(U("a\"b"), '"');
  EXPECT_EQ(text(n), "\"a\"\"b\"");
}

// Each call moves the counter on, whatever the letter, so the ninth call gives "%d9".
TEST_F(ParamStringTest, MatchStringsCountOn) {
  ZuParamStringW s;
  // Nine units hold the longest marker, "%sx65535", and its terminator.
  unsigned short buf[9];
  s.buildMatchString(buf, 's');
  EXPECT_EQ(narrow(buf), "%s1");
  for (int i = 0; i < 8; i++) s.buildMatchString(buf, 'd');
  EXPECT_EQ(narrow(buf), "%d9");
  s.buildMatchString(buf, 'd');
  EXPECT_EQ(narrow(buf), "%dx10");
  s.paramCounter = 65534;
  s.buildMatchString(buf, 's');
  EXPECT_EQ(narrow(buf), "%sx65535");

  ZuParamString n;
  unsigned char nb[9];
  n.buildMatchString(nb, 'd');
  EXPECT_STREQ(reinterpret_cast<char*>(nb), "%d1");
}

TEST_F(ParamStringTest, FailureStopsFurtherFilling) {
  ZuParamStringW s;
  s.initialize(W(u16("%s1 %s2")));
  zuAllocSeam::failAfter(0);
  EXPECT_EQ(s.setParam(W(u16("a text longer than its marker"))), 1);
  zuAllocSeam::reset();
  EXPECT_TRUE(s.paramFlags & 1);
  EXPECT_TRUE(errors().isMemoryPending());
  s << W(u16("b"));
  EXPECT_EQ(text(s), "%s1 %s2");
  // The failed parameter was counted, the refused one was not.
  EXPECT_EQ(s.paramCounter, 1);
  // A new text clears the failure.
  ASSERT_EQ(s.initialize(W(u16("%s1"))), 0);
  s << W(u16("ok"));
  EXPECT_EQ(text(s), "ok");
}

TEST_F(ParamStringTest, EightBitInitialisationDecodes) {
  ZuParamStringW s;
  ASSERT_EQ(s.initialize(U("caf\xC3\xA9 %s1"), zuCPUTF8), 0);
  // Nine bytes become eight units, since C3 A9 decodes to the single unit E9.
  EXPECT_EQ(s.length, 8u);
  EXPECT_EQ(s.data[3], 0xE9);
  // The byte FF cannot occur in UTF-8, so decoding fails and sets the same flag as a failed
  // allocation.
  EXPECT_EQ(s.initialize(U("\xFF"), zuCPUTF8), 1);
  EXPECT_TRUE(s.paramFlags & 1);
  EXPECT_EQ(errorNumbers(), "2737");
}
