// Code-page conversions through real ICU converters and the translation
// between the client's and the server's character sets: substitutions,
// cut output, ASCII runs and the carry of converted text.
#include <unicode/ucnv.h>

#include <string>

#include "tdsconvert.h"
#include "tdstest.h"

using namespace tdsw;

namespace {

// Opens an ICU converter by name. A function that returns a value cannot use ASSERT_ macros, so a
// failed open is recorded with EXPECT_ and the null converter is still handed back to the caller.
UConverter* open(const char* name) {
  UErrorCode status = U_ZERO_ERROR;
  UConverter* converter = ucnv_open(name, &status);
  EXPECT_TRUE(U_SUCCESS(status)) << name;
  return converter;
}

// Sets up a connection whose client side is windows-1252 and one statement on it. The derived
// fixtures add a server converter, so a test that uses this class directly must pass its converter
// explicitly.
class ConvertTest : public TdsTest {
 protected:
  void SetUp() override {
    TdsTest::SetUp();
    conn->clientConverter = open("windows-1252");
    conn->clientCodePage = 1252;
    // The recorder goes on the client's converter, the one the convertToAnsi tests use. A test
    // that needs substitutions noticed on another converter has to install it there too.
    InstallSubstitutionRecorder(conn, conn->clientConverter);
    ASSERT_EQ(tdsw::SQLAllocStmt(dbc, &stmt), SQL_SUCCESS);
  }
  void TearDown() override {
    // The statement was allocated on the base fixture's dbc, so it is dropped before the base
    // tears down. It is null when SetUp stopped before allocating it.
    if (stmt) tdsw::SQLFreeStmt(stmt, SQL_DROP);
    TdsTest::TearDown();
  }
  StatementRecord* statement() { return static_cast<StatementRecord*>(stmt); }
  SQLHSTMT stmt = nullptr;
};

// One call of convertToAnsi. size is the capacity of the destination in bytes, raw asks for output
// without a terminator, and result is the function's return value, 1 for success and 0 for
// refusal.
struct AnsiCase {
  const char* name;
  uint32_t reportMode;
  std::u16string source;
  long size;
  int raw;
  int result;
  long length;  // -1: not checked
  // The start of the buffer as it must look; an empty string skips the check. Where the terminator
  // matters it is part of the string, which is why those cases pass an explicit size.
  std::string bytes;
  std::string messages;
};

class ToAnsiTest : public ConvertTest, public ::testing::WithParamInterface<AnsiCase> {};

TEST_P(ToAnsiTest, ConvertsOrRefuses) {
  const AnsiCase& c = GetParam();
  conn->reportConversionErrors = c.reportMode;
  char buffer[16];
  // The filler makes a missing terminator visible: the raw case expects "abc#", so the byte after
  // the text must be untouched.
  memset(buffer, '#', sizeof buffer);
  char* out = buffer;
  long length = -1;
  // The source length is given in bytes, two for each UTF-16 unit, while a complete conversion
  // reports its length in destination bytes: five units go in as 10 and come out as 5.
  EXPECT_EQ(convertToAnsi(conn, statement(), conn->clientConverter, reinterpret_cast<const uint16_t*>(c.source.data()),
                          static_cast<long>(c.source.size() * 2), &out, c.size, &length, 0, c.raw),
            c.result);
  EXPECT_EQ(messages(conn), c.messages);
  if (c.length >= 0) {
    EXPECT_EQ(length, c.length);
  }
  if (!c.bytes.empty()) {
    EXPECT_EQ(std::string(buffer, c.bytes.size()), c.bytes);
  }
}

// The cut case delivers three bytes but reports 10, the size of the five-unit source, so the
// caller sees a value above its capacity of 3. A character without a place in windows-1252 becomes
// 0x1A in mode 0, while modes 1 and 2 refuse it with different messages. The literal "a\x1a" "b\0"
// is split because the hex escape would otherwise take in the letter b.
INSTANTIATE_TEST_SUITE_P(
    Cases, ToAnsiTest,
    ::testing::Values(
        AnsiCase{"Fits", 0, u"h\u00e9llo", 16, 0, 1, 5, std::string("h\xe9llo\0", 6), ""},
        AnsiCase{"RawHasNoTerminator", 0, u"abc", 16, 1, 1, 3, "abc#", ""},
        // The source's byte count tells the caller the text was cut.
        AnsiCase{"FiveIntoThreeBytes", 0, u"hello", 3, 0, 1, 10, "hel", ""},
        AnsiCase{"SubstitutedSilently", 0, u"a\u4e00b", 16, 0, 1, 3, std::string("a\x1a" "b\0", 4), ""},
        AnsiCase{"SubstitutionReportedAsWarningMode", 1, u"a\u4e00b", 16, 0, 0, -1, "", "21002"},
        AnsiCase{"SubstitutionReported", 2, u"a\u4e00b", 16, 0, 0, -1, "", "21001"},
        AnsiCase{"NoSubstitutionNothingReported", 2, u"abc", 16, 0, 1, 3, std::string("abc\0", 4), ""}),
    [](const ::testing::TestParamInfo<AnsiCase>& info) { return std::string(info.param.name); });

// With the allocation flag set to 1 and a null output pointer, the function supplies the buffer
// and the caller must release it through SQLFreeMemory on the same connection. The statement may
// be null here, and SQL_NTS makes the function find the end of the source itself.
TEST_F(ConvertTest, ToAnsiAllocatesForTheCaller) {
  char* out = nullptr;
  long length = 0;
  ASSERT_EQ(convertToAnsi(conn, nullptr, conn->clientConverter, reinterpret_cast<const uint16_t*>(u"xyz"), SQL_NTS,
                          &out, 8, &length, 1, 0),
            1);
  ASSERT_NE(out, nullptr);
  EXPECT_STREQ(out, "xyz");
  SQLFreeMemory(conn, out);
}

TEST_F(ConvertTest, ToAnsiReadsAnOddSourceAddress) {
  // The array is aligned to two bytes, so raw + 1 is certain to be an odd address; without alignas
  // the offset could land on an even one and test nothing.
  alignas(2) char raw[16];
  memcpy(raw + 1, u"ok", 4);
  char buffer[8] = {};
  char* out = buffer;
  long length = 0;
  ASSERT_EQ(convertToAnsi(conn, statement(), conn->clientConverter, reinterpret_cast<const uint16_t*>(raw + 1), 4,
                          &out, 8, &length, 0, 1),
            1);
  EXPECT_EQ(length, 2);
  EXPECT_EQ(std::string(buffer, 2), "ok");
}

// Of the negative lengths, SQL_NTS (-3) has a meaning in ODBC; -5 has none and must be refused
// before it is used as a size.
TEST_F(ConvertTest, ToUnicodeRefusesANegativeLength) {
  uint16_t buffer[8];
  uint16_t* out = buffer;
  long length = 0;
  EXPECT_EQ(convertToUnicode(conn, conn->clientConverter, "abc", -5, &out, sizeof buffer, &length, 0, 0), 0);
  EXPECT_EQ(messages(conn), "20165");
}

// The capacity is in bytes but the reported length counts UTF-16 units, 3 for three source bytes.
// It stays 3 when the output is cut, and the call still returns 1.
TEST_F(ConvertTest, ToUnicodeTerminatesAndReportsACut) {
  uint16_t buffer[8];
  uint16_t* out = buffer;
  long length = 0;
  ASSERT_EQ(convertToUnicode(conn, conn->clientConverter, "\xe9t\xe9", 3, &out, sizeof buffer, &length, 0, 0), 1);
  EXPECT_EQ(length, 3);
  // Four units are compared so that the terminator is checked along with the three characters.
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(buffer), 4), std::u16string(u"\u00e9t\u00e9\0", 4));
  // Three units and the terminator do not fit into six bytes.
  ASSERT_EQ(convertToUnicode(conn, conn->clientConverter, "\xe9t\xe9", 3, &out, 6, &length, 0, 0), 1);
  EXPECT_EQ(length, 3);
  // An empty source is just the terminator.
  buffer[0] = 'x';
  ASSERT_EQ(convertToUnicode(conn, conn->clientConverter, "", 0, &out, sizeof buffer, &length, 0, 0), 1);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(buffer[0], 0);
}

TEST_F(ConvertTest, IcuErrorsPostTheirMessageExceptATruncatedCharacter) {
  addICUError(conn, U_TRUNCATED_CHAR_FOUND);
  EXPECT_EQ(messages(conn), "");
  addICUError(conn, U_INVALID_CHAR_FOUND);
  EXPECT_EQ(messages(conn), "20251");
}

// Translation between a windows-1252 client and an ibm-437 server.
class XlatTest : public ConvertTest {
 protected:
  // The base SetUp has to run first because it provides the connection and the client converter
  // that these settings complete.
  void SetUp() override {
    ConvertTest::SetUp();
    conn->serverConverter = open("ibm-437");
    conn->serverCodePage = 437;
    conn->singleByteCodePages = 1;
    conn->tdsVersion = 0x70;
  }
  // Server to client; the destination as far as its terminator.
  int read(const std::string& source, long capacity, long* length, std::string* out, int sqlType = SQL_VARCHAR,
           int cType = SQL_C_CHAR) {
    // The capacity handed to Xlat may be smaller than this buffer but must not exceed its 64
    // bytes.
    char buffer[64];
    // If Xlat wrote no terminator, the filler would run on into the returned string and the
    // comparison would fail; strnlen keeps the scan inside the buffer.
    memset(buffer, '#', sizeof buffer);
    *length = static_cast<long>(source.size());
    // The length goes in as the size of the source and comes back as the size of the whole
    // translated text. The 1 before the last argument selects server to client; the tests of the
    // other direction pass 0.
    int result = Xlat(conn, stmt, source.data(), buffer, length, capacity, sqlType, cType, 1, 0);
    *out = std::string(buffer, strnlen(buffer, sizeof buffer));
    return result;
  }
};

// One server-to-client translation. The capacity includes the terminator, result is 0 for complete
// text and 1 for cut text, and length is the full translated length even when less was delivered.
struct NarrowCase {
  const char* name;
  std::string source;
  long capacity;
  bool equalPages;
  int result;
  std::string delivered;
  long length;
};

class XlatNarrowTest : public XlatTest, public ::testing::WithParamInterface<NarrowCase> {};

TEST_P(XlatNarrowTest, Delivers) {
  const NarrowCase& c = GetParam();
  // Just the code page number changes; the server converter is still ibm-437. The byte 0x82 must
  // therefore arrive as 0x82 and not as 0xE9, which shows that equal numbers bypass the
  // converters.
  if (c.equalPages) conn->serverCodePage = conn->clientCodePage;
  long length = 0;
  std::string out;
  EXPECT_EQ(read(c.source, c.capacity, &length, &out), c.result);
  EXPECT_EQ(out, c.delivered);
  EXPECT_EQ(length, c.length);
}

// Ten digits need a capacity of 11; with 10, nine are delivered and the length still says 10. The
// same holds for translated bytes: a capacity of 3 leaves room for two of the three, and the
// length is 3.
INSTANTIATE_TEST_SUITE_P(
    Cases, XlatNarrowTest,
    ::testing::Values(NarrowCase{"AsciiFits", "0123456789", 11, false, 0, "0123456789", 10},
                      NarrowCase{"AsciiCut", "0123456789", 10, false, 1, "012345678", 10},
                      // The fourth byte is translated: 0x82 of ibm-437 is 0xE9 of windows-1252.
                      NarrowCase{"AsciiThenHighByte", "abc\x82", 10, false, 0, "abc\xe9", 4},
                      NarrowCase{"AsciiThenHighBytes", "abcd\x82\x82\x82z", 20, false, 0, "abcd\xe9\xe9\xe9z", 8},
                      NarrowCase{"HighBytesCutAndMeasured", "\x82\x82\x82", 3, false, 1, "\xe9\xe9", 3},
                      NarrowCase{"EqualPagesCopy", "\x82z", 10, true, 0, "\x82z", 2},
                      NarrowCase{"EqualPagesCut", "\x82zzz", 3, true, 1, "\x82z", 4}),
    [](const ::testing::TestParamInfo<NarrowCase>& info) { return std::string(info.param.name); });

// The lengths for a wide buffer are in bytes: four server characters become four units, so 4 goes
// in and 8 comes out.
TEST_F(XlatTest, ServerTextIntoAWideBufferOfAUtf16Application) {
  alignas(2) char buffer[32];
  long length = 4;
  ASSERT_EQ(Xlat(conn, stmt, "ab\x82z", buffer, &length, sizeof buffer, SQL_VARCHAR, SQL_C_WCHAR, 1, 0), 0);
  EXPECT_EQ(length, 8);
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(buffer), 5), std::u16string(u"ab\u00e9z\0", 5));
  // Cut to whole units with a two-byte terminator.
  length = 4;
  // Of 7 bytes, two go to the terminator and five remain, enough for two whole units; the odd byte
  // stays unused.
  ASSERT_EQ(Xlat(conn, stmt, "ab\x82z", buffer, &length, 7, SQL_VARCHAR, SQL_C_WCHAR, 1, 0), 1);
  EXPECT_EQ(length, 8);
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(buffer), 3), std::u16string(u"ab\0", 3));
}

TEST_F(XlatTest, WideColumnOfAUtf16ApplicationIsCopied) {
  // U+4E00 has no place in windows-1252, so the text would not survive a detour through the
  // client's code page.
  const std::u16string text = u"h\u00e9\u4e00";
  alignas(2) char buffer[16];
  long length = static_cast<long>(text.size() * 2);
  ASSERT_EQ(Xlat(conn, stmt, text.data(), buffer, &length, sizeof buffer, SQL_WVARCHAR, SQL_C_WCHAR, 1, 0), 0);
  EXPECT_EQ(length, 6);
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(buffer), 4), text + u'\0');
}

// The first call converts all the text, delivers what fits and keeps the rest on the statement;
// follow-up calls pass a null source to fetch it. With a capacity of 6, five of the 13 bytes go
// out and 8 remain. A capacity of 5 then takes four bytes, and the last call the other four.
TEST_F(XlatTest, WideColumnIntoASmallUtf8BufferCarriesTheRest) {
  conn->appWcharForm = kWcharUtf8;
  conn->utf8Converter = conn->utf8Converter ? conn->utf8Converter : open("UTF-8");
  const std::u16string text = u"h\u00e9llo w\u00f6rld";  // 13 bytes of UTF-8
  char buffer[32];
  long length = static_cast<long>(text.size() * 2);
  ASSERT_EQ(Xlat(conn, stmt, text.data(), buffer, &length, 6, SQL_WVARCHAR, SQL_C_WCHAR, 1, 0), 1);
  EXPECT_EQ(length, 13);
  EXPECT_STREQ(buffer, "h\xc3\xa9ll");
  length = 0;
  ASSERT_EQ(Xlat(conn, stmt, nullptr, buffer, &length, 5, SQL_WVARCHAR, SQL_C_WCHAR, 1, 0), 0);
  // A follow-up reports what was left before it ran, here 8, and returns 0 even though four bytes
  // still remain.
  EXPECT_EQ(length, 8);
  // The carry is cut by bytes, not by characters: the two bytes of the letter ö are divided
  // between this call and the next.
  EXPECT_STREQ(buffer, "o w\xc3");
  length = 0;
  ASSERT_EQ(Xlat(conn, stmt, nullptr, buffer, &length, sizeof buffer, SQL_WVARCHAR, SQL_C_WCHAR, 1, 0), 0);
  EXPECT_EQ(length, 4);
  EXPECT_STREQ(buffer, "\xb6rld");
  EXPECT_EQ(statement()->xlatCarry, nullptr);
  // Without a carry a follow-up call gets an empty string.
  length = 0;
  ASSERT_EQ(Xlat(conn, stmt, nullptr, buffer, &length, sizeof buffer, SQL_WVARCHAR, SQL_C_WCHAR, 1, 0), 0);
  EXPECT_STREQ(buffer, "");
}

// Binary on either side, column or C type, turns translation off. A return of 0 would not prove
// that, so the filler and the length are checked for being untouched as well.
TEST_F(XlatTest, OtherTypesAreLeftAlone) {
  char buffer[4] = {'#', '#', '#', '#'};
  long length = 3;
  EXPECT_EQ(Xlat(conn, stmt, "\x82\x82\x82", buffer, &length, sizeof buffer, SQL_VARBINARY, SQL_C_CHAR, 1, 0), 0);
  EXPECT_EQ(Xlat(conn, stmt, "\x82\x82\x82", buffer, &length, sizeof buffer, SQL_VARCHAR, SQL_C_BINARY, 1, 0), 0);
  EXPECT_EQ(std::string(buffer, 4), "####");
  EXPECT_EQ(length, 3);
}

struct RefusalCase {
  uint32_t reportMode;
  int result;
  std::string messages;
};

class XlatRefusalTest : public XlatTest, public ::testing::WithParamInterface<RefusalCase> {};

// The euro sign of the client has no place in ibm-437.
TEST_P(XlatRefusalTest, SubstitutionOnTheWayToTheServer) {
  // The substitution happens while writing ibm-437, so the recorder is needed on the server's
  // converter; the fixture put it just on the client's.
  InstallSubstitutionRecorder(conn, conn->serverConverter);
  conn->reportConversionErrors = GetParam().reportMode;
  char buffer[8];
  long length = 2;
  EXPECT_EQ(Xlat(conn, stmt, "\x80x", buffer, &length, sizeof buffer, SQL_VARCHAR, SQL_C_CHAR, 0, 0),
            GetParam().result);
  // Xlat posts to the statement, whereas the convertToAnsi cases find their messages on the
  // connection. Here modes 1 and 2 also share one message.
  EXPECT_EQ(messages(stmt), GetParam().messages);
}

INSTANTIATE_TEST_SUITE_P(Modes, XlatRefusalTest,
                         ::testing::Values(RefusalCase{0, 0, ""}, RefusalCase{1, -1, "21001"},
                                           RefusalCase{2, -1, "21001"}));

TEST_F(XlatTest, DoubleBytePageDecodesAndRefusesAHalfCharacter) {
  // Each converter opened by SetUp is closed before its pointer is overwritten, as ICU converters
  // must be released by whoever opened them.
  ucnv_close(conn->clientConverter);
  conn->clientConverter = open("UTF-8");
  conn->clientCodePage = 65001;
  ucnv_close(conn->serverConverter);
  conn->serverConverter = open("ibm-943");
  conn->serverCodePage = 932;
  // Cleared because a character of ibm-943 can take two bytes: 0x82 0xA0 is one character, U+3042,
  // and becomes the three UTF-8 bytes E3 81 82, so the total length is 4.
  conn->singleByteCodePages = 0;
  long length = 0;
  std::string out;
  EXPECT_EQ(read("a\x82\xa0", 16, &length, &out), 0);
  EXPECT_EQ(out, "a\xe3\x81\x82");
  EXPECT_EQ(length, 4);
  UErrorCode status = U_ZERO_ERROR;
  // By default ICU puts a substitute in place of bad input. With the stop callback the lone lead
  // byte 0x82 ends in an error, which Xlat turns into -1 and a message.
  ucnv_setToUCallBack(conn->serverConverter, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  EXPECT_EQ(read("a\x82", 16, &length, &out), -1);
  EXPECT_EQ(messages(stmt), "20234");
}

// Text met before the server's character set is known fails cleanly.
TEST_F(XlatTest, AMissingConverterFailsInEitherDirection) {
  ucnv_close(conn->serverConverter);
  // Null is the state under test, and it also keeps later code from using the closed converter.
  conn->serverConverter = nullptr;
  long length = 0;
  std::string out;
  EXPECT_EQ(read("a\x82", 16, &length, &out), -1);
  EXPECT_EQ(messages(stmt), "20205");
  char buffer[8];
  length = 2;
  EXPECT_EQ(Xlat(conn, stmt, "\xe9x", buffer, &length, sizeof buffer, SQL_VARCHAR, SQL_C_CHAR, 0, 0), -1);
  // Xlat does not clear earlier diagnostics, so the message of the first direction is still listed
  // before that of the second.
  EXPECT_EQ(messages(stmt), "20205 20205");
}

// Shade blocks of ibm-437 have no place in windows-1252: they go through
// UTF-16, in the statement's scratch.
TEST_F(XlatTest, RepeatedTranslationKeepsItsScratch) {
  long length = 0;
  std::string out;
  ASSERT_EQ(read("\xb0\xb0\xb0\xb0\xb0\xb0", 32, &length, &out), 0);
  // The second text is shorter than the first, two bytes after six, so the scratch need not grow.
  // The same pointer and size must be found again afterwards.
  unsigned char* scratch = statement()->xlatBuffer;
  uint32_t size = statement()->xlatBufferSize;
  ASSERT_NE(scratch, nullptr);
  ASSERT_EQ(read("\xb0\xb0", 32, &length, &out), 0);
  EXPECT_EQ(statement()->xlatBuffer, scratch);
  EXPECT_EQ(statement()->xlatBufferSize, size);
}

}  // namespace
