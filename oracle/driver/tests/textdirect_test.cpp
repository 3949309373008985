// NUMBER values as text are written straight from their digits, short
// character values straight from their bytes and DATE values straight into
// the timestamp structure: differential tests against the framework's
// general conversion (the statement's generalConversionOnly), over every
// NUMBER shape, text form and date edge into each C type and buffer size.
#include <cstring>
#include <string>
#include <vector>

#include "basecvt.h"
#include "or8statement.h"
#include "or8test.h"
#include "peernumber.h"
#include "zumemory.h"

namespace {

struct Col {
  uint8_t type;
  int32_t maxLength;
  uint8_t precision;
  int16_t scale;
};

// What one conversion left: its result, the buffer, the length and the
// diagnostics' states in order.
struct Outcome {
  int rc = 0;
  std::string bytes;
  SQLLEN indicator = 0;
  std::string states;
  bool operator==(const Outcome& o) const {
    return rc == o.rc && bytes == o.bytes && indicator == o.indicator && states == o.states;
  }
};

std::string hex(const std::string& b) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : b) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string show(const Outcome& o) {
  return "rc " + std::to_string(o.rc) + " len " + std::to_string(o.indicator) + " [" + o.states + "] " + hex(o.bytes);
}

class TextDirectTest : public Or8Test {
 protected:
  void SetUp() override {
    Or8Test::SetUp();
    conn->errorHandler = new TTCErrorHandler(nullptr, 106, conn);
    server.errorHandler = conn->errorHandler;
    server.sdu = 2048;
    conn->server = &server;
    conn->connData->serverVersion = 102010;
    server.serverVersion = 102010;
    ASSERT_EQ(conn->setTypeInfoTable(), 0);
  }
  void TearDown() override {
    drop();
    conn->server = nullptr;
    Or8Test::TearDown();
  }
  void drop() {
    if (!st) return;
    EXPECT_EQ(st->setToAllocatedState(1), 0) << errorNumbers();
    delete st;
    st = nullptr;
  }
  // A statement whose one result column is col, described.
  void column(const Col& col) {
    drop();
    BaseStatement* s = nullptr;
    ASSERT_EQ(conn->allocStatement(&s), 0);
    st = static_cast<Or8Statement*>(s);
    ASSERT_EQ(st->initialize(), 0) << errorNumbers();
    ASSERT_EQ(conn->openStmt(&st->curCursor), 0);
    TTCStmt* c = st->curCursor;
    auto* list = new ZuArray;
    list->flags |= ZuArray::OwnsElements | ZuArray::OwnsData;
    auto* d = new TTCDesc(c);
    d->dataType = col.type;
    d->maxLength = static_cast<uint32_t>(col.maxLength);
    d->precision = col.precision;
    d->scale = col.scale;
    d->charSetForm = 1;
    d->name = static_cast<unsigned short*>(ramMalloc(4));
    d->name[0] = 'A';
    d->name[1] = 0;
    d->nameLength = 1;
    list->add(d);
    delete c->descriptions;
    c->descriptions = list;
    c->columnCount = 1;
    ASSERT_EQ(st->calcNumResultCols(), 0) << errorNumbers();
  }
  // One value of the column's Oracle type as cType into room bytes, by the
  // general conversion or not.
  Outcome value(uint16_t oraType, const std::string& bytes, int16_t cType, SQLLEN room, bool general) {
    Outcome o;
    // Structures are written whole whatever the buffer length says.
    std::vector<unsigned char> buffer(static_cast<size_t>(room > 64 ? room : 64) + 8, 0xCC);
    SQLLEN indicator = -7;
    errors().clear();
    BaseOutString out(buffer.data(), room, &indicator, nullptr, st->outputTextType(cType));
    st->generalConversionOnly = general ? 1 : 0;
    o.rc = st->oraGetData(1, cType, oraType, st->irdRecord(1)->type, reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<uint32_t>(bytes.size()), &out, 1, 1);
    o.bytes.assign(reinterpret_cast<char*>(buffer.data()), buffer.size());
    o.indicator = indicator;
    for (ZUSIZE_T i = 0; i < errors().getCount(); i++) o.states += state(i) + " ";
    errors().clear();
    return o;
  }
  // One NUMBER value of the column as cType into a buffer of room bytes,
  // by the general conversion or not.
  Outcome number(const std::string& value, int16_t cType, SQLLEN room, bool general) {
    Outcome o;
    std::vector<unsigned char> buffer(static_cast<size_t>(room > 0 ? room : 0) + 8, 0xCC);
    SQLLEN indicator = -7;
    errors().clear();
    BaseOutString out(buffer.data(), room, &indicator, nullptr, st->outputTextType(cType));
    st->generalConversionOnly = general ? 1 : 0;
    // A fresh value each time: character output continues a cut one.
    st->resetGetDataState();
    o.rc = st->oraGetData(1, cType, 2, st->irdRecord(1)->type, reinterpret_cast<const unsigned char*>(value.data()),
                          static_cast<uint32_t>(value.size()), &out, 1, 1);
    o.bytes.assign(reinterpret_cast<char*>(buffer.data()), buffer.size());
    o.indicator = indicator;
    for (ZUSIZE_T i = 0; i < errors().getCount(); i++) o.states += state(i) + " ";
    errors().clear();
    return o;
  }

  // The current row's value of the character column as cType into room
  // bytes, through the streaming road of SQLGetData (route 0), the driver's
  // getData (1) or the streaming road of a bound column (2), by the general
  // conversion or not.
  Outcome text(const std::string& value, int16_t cType, SQLLEN room, bool general, int route) {
    Outcome o;
    Or8IRDRecord* r = st->irdRecord(1);
    int16_t indicator = 0;
    uint16_t length = static_cast<uint16_t>(value.size());
    // The column's whole slot, blank after the value (CHAR values of the
    // older cursor calls are read at their define length).
    std::vector<unsigned char> data(value.begin(), value.end());
    data.resize(value.size() + 64, ' ');
    r->curIndicator = &indicator;
    r->curLength = &length;
    r->curData = data.data();
    std::vector<unsigned char> buffer(static_cast<size_t>(room > 0 ? room : 0) + 8, 0xCC);
    SQLLEN written = -7;
    errors().clear();
    BaseOutString out(buffer.data(), room, &written, nullptr, st->outputTextType(cType));
    st->generalConversionOnly = general ? 1 : 0;
    st->resetGetDataState();
    o.rc = route == 1 ? st->getData(1, cType, &out) : st->fastBaseGetData(1, cType, &out, 0, route == 2 ? 1 : 0);
    st->resetGetDataState();
    o.bytes.assign(reinterpret_cast<char*>(buffer.data()), buffer.size());
    o.indicator = written;
    for (ZUSIZE_T i = 0; i < errors().getCount(); i++) o.states += state(i) + " ";
    errors().clear();
    r->curIndicator = nullptr;
    r->curLength = nullptr;
    r->curData = nullptr;
    return o;
  }

  TTCServer server;
  Or8Statement* st = nullptr;
};

std::string num(const char* text) {
  const std::string b = tnspeer::numberBytes(text);
  EXPECT_FALSE(b.empty()) << text;
  return b;
}

// Every NUMBER shape the wire can bring, the malformed ones included.
std::vector<std::string> numberShapes() {
  std::vector<std::string> v;
  for (const char* t :
       {"0", "1", "-1", "5", "7", "10", "99", "100", "-100", "0.5", "-0.5", "0.01", "-0.01", "1.25", "-1.25", "5.1",
        "5.125", "1000000.25", "123.456", "0.000001", "-0.000001", "9999999999999999", "10000000000000000",
        "-10000000000000000", "12345678901234567.89", "9223372036854775807", "-9223372036854775808",
        "18446744073709551615", "18446744073709551616", "2147483647", "-2147483648", "4294967296",
        "12345678901234567890123456789012345678", "-12345678901234567890123456789012345678",
        "1234567890123456789012345678901234567890", "-1234567890123456789012345678901234567890",
        "0.1234567890123456789012345678901234567", "-0.000000000000000000000000000000000000012345",
        "100000000000000000000000000000000000000000000", "0.00000000000000000000000000000000000000000001"})
    v.push_back(num(t));
  // The largest magnitude (9.99...e125), both signs.
  v.push_back(std::string(1, '\xFF') + std::string(20, '\x64'));
  v.push_back(std::string(1, '\x00') + std::string(20, '\x02'));
  // 1e125 and -1e125; the smallest magnitude (1e-130), both signs.
  v.push_back(std::string("\xFF\x0B", 2));
  v.push_back(std::string("\x00\x5B\x66", 3));
  v.push_back(std::string("\x80\x02", 2));
  v.push_back(std::string("\x7F\x64\x66", 3));
  // Exponents just inside: 1e124, 1e-129, -1e-129.
  v.push_back(std::string("\xFF\x02", 2));
  v.push_back(std::string("\x80\x0B", 2));
  v.push_back(std::string("\x7F\x5B\x66", 3));
  // The single byte 0x00, and malformed values: no bytes, an exponent
  // without digits, digit bytes out of range, 21 digits.
  v.push_back(std::string(1, '\x00'));
  v.push_back(std::string());
  v.push_back(std::string("\xC1", 1));
  v.push_back(std::string("\x3E", 1));
  v.push_back(std::string("\xC1\x00", 2));
  v.push_back(std::string("\xC1\x66", 2));
  v.push_back(std::string("\xC1\x02\x70", 3));
  v.push_back(std::string(1, '\xC1') + std::string(21, '\x02'));
  return v;
}

TEST_F(TextDirectTest, NumberTextMatchesTheGeneralConversion) {
  const Col kColumns[] = {
      {2, 22, 38, 0}, {2, 22, 12, 2}, {2, 22, 10, 5}, {2, 22, 5, -2}, {2, 22, 0, -127}, {2, 22, 0, 0}, {2, 22, 3, 0},
  };
  const SQLLEN kRooms[] = {0, 1, 2, 3, 4, 5, 7, 8, 12, 16, 21, 22, 23, 24, 25, 30, 42, 44, 45, 46, 64, 200, 400};
  const std::vector<std::string> shapes = numberShapes();
  size_t direct = 0, longText = 0;
  for (const Col& col : kColumns) {
    column(col);
    for (const std::string& value : shapes)
      for (int16_t cType : {SQL_C_CHAR, SQL_C_WCHAR})
        for (SQLLEN room : kRooms) {
          const Outcome general = number(value, cType, room, true);
          const Outcome fast = number(value, cType, room, false);
          if (general.states == "22018 " && fast.rc == 0) {
            // Beyond the 79 digits the general reader holds, plain text that
            // fits is now delivered: checked by value in NumberTextExamples.
            EXPECT_EQ(fast.states, "");
            EXPECT_GT(fast.indicator, 120 * (cType == SQL_C_WCHAR ? 2 : 1));
            longText++;
            continue;
          }
          EXPECT_TRUE(fast == general) << "NUMBER(" << int(col.precision) << "," << col.scale << ") " << hex(value)
                                       << " as " << cType << " into " << room << ": " << show(fast)
                                       << " against " << show(general);
          if (general.rc == 0 && general.states.empty() && room >= 4) direct++;
        }
  }
  // The common cases are there, not only cuts and errors.
  EXPECT_GT(direct, 2000u);
  EXPECT_GT(longText, 0u);
}

TEST_F(TextDirectTest, NumberIntoEveryOtherCTypeIsUnchanged) {
  const int16_t kTypes[] = {SQL_C_BIT,    SQL_C_STINYINT, SQL_C_UTINYINT, SQL_C_SSHORT, SQL_C_USHORT, SQL_C_SLONG,
                            SQL_C_ULONG,  SQL_C_SBIGINT,  SQL_C_UBIGINT,  SQL_C_FLOAT,  SQL_C_DOUBLE, SQL_C_NUMERIC,
                            SQL_C_BINARY, SQL_C_TINYINT,  SQL_C_SHORT,    SQL_C_LONG};
  const std::vector<std::string> shapes = numberShapes();
  for (const Col& col : {Col{2, 22, 38, 0}, Col{2, 22, 12, 2}, Col{2, 22, 0, -127}}) {
    column(col);
    for (const std::string& value : shapes)
      for (int16_t cType : kTypes) {
        const Outcome general = number(value, cType, 64, true);
        const Outcome fast = number(value, cType, 64, false);
        EXPECT_TRUE(fast == general) << hex(value) << " as " << cType << ": " << show(fast) << " against "
                                     << show(general);
      }
  }
}

TEST_F(TextDirectTest, NumberTextExamples) {
  const std::string e125 = "1" + std::string(125, '0');
  // A negative NUMBER of 21 bytes reads its last byte as the terminator.
  const std::string max = "-" + std::string(38, '9') + std::string(88, '0');
  struct Case {
    Col col;
    std::string value;  // NUMBER bytes
    int16_t cType;
    SQLLEN room;
    std::string text;  // as written; empty: nothing
    SQLLEN length;
    const char* states;
  } kCases[] = {
      {{2, 22, 12, 2}, num("1000000.25"), SQL_C_CHAR, 64, "1000000.25", 10, ""},
      {{2, 22, 12, 2}, num("-0.5"), SQL_C_CHAR, 64, "-.50", 4, ""},
      {{2, 22, 38, 0}, num("0"), SQL_C_WCHAR, 64, "0", 2, ""},
      {{2, 22, 38, 0}, num("12345"), SQL_C_WCHAR, 12, "12345", 10, ""},
      {{2, 22, 0, -127}, num("-12.5"), SQL_C_WCHAR, 64, "-12.5", 10, ""},
      // Fraction digits are cut with 01004 and the whole length given;
      // integer digits that do not fit are out of range.
      {{2, 22, 12, 2}, num("1.25"), SQL_C_CHAR, 4, "1.2", 4, "01004 "},
      {{2, 22, 38, 0}, num("12345"), SQL_C_CHAR, 5, "", -7, "22003 "},
      {{2, 22, 38, 0}, num("12345"), SQL_C_WCHAR, 11, "", -7, "22003 "},
      // Past the general reader's 79 digits.
      {{2, 22, 38, 0}, std::string("\xFF\x0B", 2), SQL_C_CHAR, 200, e125, 126, ""},
      {{2, 22, 38, 0}, std::string(1, '\x00') + std::string(20, '\x02'), SQL_C_WCHAR, 400, max, 254, ""},
  };
  for (const Case& c : kCases) {
    column(c.col);
    const Outcome o = number(c.value, c.cType, c.room, false);
    const std::string what = hex(c.value) + " as " + std::to_string(c.cType) + " into " + std::to_string(c.room);
    EXPECT_EQ(o.states, c.states) << what;
    EXPECT_EQ(o.indicator, c.length) << what;
    if (c.text.empty()) continue;
    std::string written;
    if (c.cType == SQL_C_CHAR) {
      EXPECT_EQ(o.bytes.substr(0, c.text.size() + 1), c.text + '\0') << what;
    } else {
      for (char ch : c.text) written += std::string(1, ch) + '\0';
      EXPECT_EQ(o.bytes.substr(0, written.size() + 2), written + std::string(2, '\0')) << what;
    }
  }
}

// A scale the server gives can pad the text past any plain form a value of
// the column's precision has: both roads stay inside their own room (ASan
// watches it) and the application's buffer. The direct road writes the
// value with fewer padding zeros; the general one refuses more than its 79
// digits, as for any such value.
TEST_F(TextDirectTest, NumberTextOfAServerScaleStaysInItsRoom) {
  column({2, 22, 38, 127});
  for (bool general : {false, true}) {
    SCOPED_TRACE(general);
    const Outcome o = number(std::string("\xFF\x0B", 2), SQL_C_CHAR, 400, general);
    EXPECT_EQ(o.bytes.substr(400), std::string(8, '\xCC')) << show(o);
    if (general) {
      EXPECT_EQ(o.rc, 1) << show(o);
    } else {
      EXPECT_EQ(o.rc, 0) << show(o);
      EXPECT_EQ(o.bytes.substr(0, 127), "1" + std::string(125, '0') + ".") << show(o);
    }
  }
}

// DATE bytes: century and year of century plus 100, month, day, and hour,
// minute and second plus 1.
std::string date(int year, int month, int day, int hour, int minute, int second) {
  const int c = year >= 0 ? year / 100 + 100 : 100 - (-year + 99) / 100;
  const int y = year >= 0 ? year % 100 + 100 : 100 - (-year) % 100;
  return std::string{static_cast<char>(c), static_cast<char>(y), static_cast<char>(month), static_cast<char>(day),
                     static_cast<char>(hour + 1), static_cast<char>(minute + 1), static_cast<char>(second + 1)};
}

TEST_F(TextDirectTest, DateMatchesTheGeneralConversion) {
  const std::string kDates[] = {
      date(2024, 3, 5, 10, 20, 30), date(1, 1, 1, 0, 0, 0), date(9999, 12, 31, 23, 59, 59), date(2000, 2, 29, 12, 0, 0),
      date(1900, 2, 28, 0, 0, 1), date(1970, 1, 1, 0, 0, 0), date(-1, 1, 1, 0, 0, 0), date(-4712, 1, 1, 0, 0, 0),
      date(1900, 2, 29, 0, 0, 0), date(2023, 13, 1, 0, 0, 0), date(2023, 4, 31, 0, 0, 0), date(2023, 1, 0, 0, 0, 0),
      std::string("\x78\x7C\x03\x05\x0B\x15\x1F", 7), std::string("\x78\x7C\x03\x05\x19\x01\x01", 7),
      std::string("\x78\x7C\x03\x05\x0B\x3D\x01", 7), std::string("\x78\x7C\x03\x05\x0B", 5), std::string(7, '\0'),
  };
  const int16_t kTypes[] = {SQL_C_TYPE_TIMESTAMP, SQL_C_TYPE_DATE, SQL_C_TYPE_TIME, SQL_C_TIMESTAMP,
                            SQL_C_CHAR,           SQL_C_WCHAR,     SQL_C_BINARY};
  size_t direct = 0;
  for (const Col& col : {Col{12, 7, 0, 0}, Col{180, 11, 0, 6}}) {
    column(col);
    for (const std::string& d : kDates)
      for (int16_t cType : kTypes)
        for (SQLLEN room : {0, 8, 16, 64}) {
          const Outcome general = value(col.type, d, cType, room, true);
          const Outcome fast = value(col.type, d, cType, room, false);
          EXPECT_TRUE(fast == general) << int(col.type) << " " << hex(d) << " as " << cType << " into " << room << ": "
                                       << show(fast) << " against " << show(general);
          if (cType == SQL_C_TYPE_TIMESTAMP && general.rc == 0) direct++;
        }
  }
  EXPECT_GT(direct, 20u);
  // The structure itself.
  column({12, 7, 0, 0});
  const Outcome o = value(12, date(2024, 3, 5, 10, 20, 30), SQL_C_TYPE_TIMESTAMP, 16, false);
  SQL_TIMESTAMP_STRUCT ts;
  memcpy(&ts, o.bytes.data(), sizeof ts);
  EXPECT_EQ(o.indicator, 16);
  EXPECT_EQ(ts.year, 2024);
  EXPECT_EQ(ts.month, 3);
  EXPECT_EQ(ts.day, 5);
  EXPECT_EQ(ts.hour, 10);
  EXPECT_EQ(ts.minute, 20);
  EXPECT_EQ(ts.second, 30);
  EXPECT_EQ(ts.fraction, 0u);
}

TEST_F(TextDirectTest, ShortCharacterTextMatchesTheStreamingConversion) {
  struct Setting {
    Col col;
    int32_t columnPage, appPage;
    uint16_t dbCharSet;
  } kSettings[] = {
      {{1, 20, 0, 0}, 106, 4, 873},  // UTF-8 server text, Latin-1 application: cut in characters
      {{1, 20, 0, 0}, 106, 106, 873},
      {{1, 20, 0, 0}, 4, 4, 31},
      {{1, 20, 0, 0}, 4, 106, 31},
      {{96, 8, 0, 0}, 106, 4, 873},
      {{96, 8, 0, 0}, 4, 4, 31},
      {{1, 20, 0, 0}, 1013, 4, 873},  // UTF-16 text: never direct
  };
  const std::string kValues[] = {
      "", "a", "name1000000", "abcdefghijklmnopqrs", "abcdefghijklmnopqrst", "abcdefghijklmnopqrstuvwxy",
      "ab      ", "caf\xC3\xA9", "\xE9t\xE9", std::string("a\0b", 3), "tab\there", "\x7F\x80",
  };
  const SQLLEN kRooms[] = {0, 1, 2, 3, 4, 5, 6, 8, 11, 12, 13, 20, 21, 22, 23, 24, 25, 26, 40, 41, 42, 43, 64};
  size_t compared = 0;
  for (const Setting& set : kSettings) {
    column(set.col);
    st->irdRecord(1)->codePage = set.columnPage;
    conn->appCodePage = set.appPage;
    conn->connData->dbCharSetId = set.dbCharSet;
    for (const std::string& value : kValues)
      for (int16_t cType : {SQL_C_CHAR, SQL_C_WCHAR})
        for (SQLLEN room : kRooms)
          for (int route : {0, 1, 2}) {
            const Outcome general = text(value, cType, room, true, route);
            const Outcome fast = text(value, cType, room, false, route);
            EXPECT_TRUE(fast == general) << int(set.col.type) << " page " << set.columnPage << " app "
                                         << set.appPage << " " << hex(value) << " as " << cType << " into " << room
                                         << " route " << route << ": " << show(fast) << " against "
                                         << show(general);
            compared++;
          }
  }
  EXPECT_GT(compared, 10000u);
}

TEST_F(TextDirectTest, ShortCharacterTextExamples) {
  column({1, 20, 0, 0});
  st->irdRecord(1)->codePage = 106;
  conn->appCodePage = 4;
  conn->connData->dbCharSetId = 873;
  Outcome o = text("name7", SQL_C_WCHAR, 64, false, 0);
  EXPECT_EQ(o.bytes.substr(0, 12), std::string("n\0a\0m\0e\0" "7\0\0\0", 12));
  EXPECT_EQ(o.indicator, 10);
  EXPECT_EQ(o.states, "");
  o = text("name7", SQL_C_CHAR, 6, false, 0);
  EXPECT_EQ(o.bytes.substr(0, 6), std::string("name7\0", 6));
  EXPECT_EQ(o.indicator, 5);
  // One byte short: cut with 01004 by the streaming road, the whole length
  // unknown between two pages.
  o = text("name7", SQL_C_CHAR, 5, false, 0);
  EXPECT_EQ(o.bytes.substr(0, 5), std::string("name\0", 5));
  EXPECT_EQ(o.indicator, SQL_NO_TOTAL);
  EXPECT_EQ(o.states, "01004 ");
  // Past the column's 20 characters the value is cut to them.
  o = text("abcdefghijklmnopqrstuvwxy", SQL_C_CHAR, 64, false, 0);
  EXPECT_EQ(o.indicator, 20);
}

}  // namespace
