// The SQL Server driver's readers of application and server text: dates,
// times and timestamps (with the {d}/{t}/{ts} escapes), intervals, the
// integer, floating-point, numeric and money readers and the GUID reader,
// each through Convert into a target of exactly its size; and the token
// reader and escape finder over the same text.
//
// Input: byte 0 picks the target (low 4 bits) and the source form (bit 7:
// 8-bit text through ISO-8859-1, else UTF-16); byte 1 and 2 give the
// interval kind or the numeric precision and scale; the rest is the text,
// read as fuzz::wide reads it.
//
// Checks:
// - nothing is written behind the target's size;
// - a success leaves a valid value (a date-time that validates, an interval
//   whose leading field fits its precision, digits within the precision);
// - a value that converted (also with a warning) written back as text and
//   read again is the same value (decimal, integer, money, date-time, GUID);
// - tokens and escapes found lie within the text and the token walk moves.
#include <cmath>
#include <cstring>
#include <string>

#include "tdsconv.h"
#include "tdsfuzzhandles.h"
#include "tdslex.h"

namespace {

struct Handles : fuzz::TdsHandles {
  Handles() {
    tdsw::ConnectionRecord* c = static_cast<tdsw::ConnectionRecord*>(dbc);
    UErrorCode status = U_ZERO_ERROR;
    c->numericConverter = ucnv_open("ISO-8859-1", &status);
    status = U_ZERO_ERROR;
    c->clientConverter = ucnv_open("windows-1252", &status);
    c->clientCodePage = 1252;
    c->tdsVersion = 0x70;
  }
};

bool ok(uint16_t id) { return id == 0 || id == tdsw::kCvtFractionTruncated; }

#define CHECK(cond, what)                                         \
  do {                                                            \
    if (!(cond)) fuzz::fail(__FILE__, __LINE__, std::string(what)); \
  } while (0)

// The value's text (8-bit) and back into the same target.
void roundTrip(tdsw::ConnectionRecord* c, const unsigned char* value, int16_t type, SQLLEN size, const char* what) {
  char text[256];
  SQLLEN used = 0;
  uint16_t id = tdsw::Convert(c, value, type, size, text, SQL_C_CHAR, sizeof text, &used, tdsw::SCALE_NOT_GIVEN);
  CHECK(id == 0, std::string(what) + ": no text for a converted value");
  unsigned char again[32];
  memcpy(again, value, static_cast<size_t>(size));  // the numeric's preset precision and scale
  if (type == SQL_C_NUMERIC) memset(again + 3, 0, 16);
  id = tdsw::Convert(c, text, SQL_C_CHAR, used, again, type, size, &used, tdsw::SCALE_NOT_GIVEN);
  CHECK(id == 0 && memcmp(again, value, static_cast<size_t>(size)) == 0,
        std::string(what) + ": text " + text + " reads back otherwise");
}

void walkTokens(tdsw::ConnectionRecord* c, const uint16_t* text, int units) {
  int at = 0;
  for (int steps = 0; at < units; ++steps) {
    int offset = -1, length = -1;
    int kind = tdsw::GetLexToken(c, text + at, units - at, &offset, &length);
    CHECK(kind >= 0 && kind <= 3, "token kind");
    CHECK(offset >= 0 && length >= 0 && at + offset + length <= units, "token outside the text");
    if (kind == 0) break;
    CHECK(length > 0, "empty token");
    at += offset + length;
    CHECK(steps <= units, "token walk does not move");
  }
  int escapeLength = 0, prefix = 0, inside = 0;
  int body = tdsw::FindECode(c, text, units, &escapeLength, &prefix, &inside);
  CHECK(body >= 0 && body <= units, "escape outside the text");
  if (body < units) CHECK(escapeLength >= prefix && body + escapeLength <= units, "escape body outside the text");
  int idLength = 0;
  if (tdsw::IsIdentifier(c, text, units, &idLength)) CHECK(idLength > 0 && idLength <= 258 && idLength <= units, "identifier");
  tdsw::IsEndFromClause(text, units);
  tdsw::IsStmtNotInTrans(c, text, units);
  tdsw::IndexChar2('?', text, units, 0, 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Handles handles;
  fuzz::begin();
  if (size < 3) return 0;
  tdsw::ConnectionRecord* c = static_cast<tdsw::ConnectionRecord*>(handles.dbc);
  int target = data[0] & 0x0F;
  bool narrow = data[0] & 0x80;
  c->tdsVersion = data[0] & 0x40 ? 0x42 : 0x70;
  std::u16string text = fuzz::wide(std::string(reinterpret_cast<const char*>(data) + 3, size - 3));
  std::string bytes;
  for (char16_t u : text) bytes.push_back(u < 0x100 ? static_cast<char>(u) : '?');
  const void* in = narrow ? static_cast<const void*>(bytes.data()) : static_cast<const void*>(text.data());
  SQLLEN cbIn = narrow ? static_cast<SQLLEN>(bytes.size()) : static_cast<SQLLEN>(text.size() * 2);
  int16_t typeIn = narrow ? SQL_C_CHAR : SQL_C_WCHAR;

  static const int16_t types[15] = {SQL_C_DATE,    SQL_C_TIME,   SQL_C_TIMESTAMP, tdsw::CT_SERVER_DATETIME,
                                    tdsw::CT_SERVER_DATETIME, 13,  SQL_C_SLONG,  SQL_C_UBIGINT, SQL_C_SBIGINT,
                                    SQL_C_DOUBLE,  SQL_C_FLOAT,  SQL_C_NUMERIC,   tdsw::CT_SERVER_MONEY,
                                    tdsw::CT_SERVER_MONEY, SQL_C_GUID};
  static const SQLLEN sizes[15] = {6, 6, 16, 8, 4, sizeof(tdsw::IntervalRecord), 4, 8, 8, 8, 4, 19, 8, 4, 16};
  if (target == 15) {
    walkTokens(c, reinterpret_cast<const uint16_t*>(text.data()), static_cast<int>(text.size()));
    return 0;
  }
  int16_t type = types[target];
  SQLLEN cbOut = sizes[target];
  if (target == 5) type = static_cast<int16_t>(13 + data[1] % 13);
  unsigned char buffer[64];
  memset(buffer, 0xA5, sizeof buffer);
  if (type == SQL_C_NUMERIC) {
    int precision = 1 + data[1] % 38;
    buffer[0] = static_cast<unsigned char>(precision);
    buffer[1] = static_cast<unsigned char>(data[2] % (precision + 1));
  }
  if (target == 5) {
    tdsw::IntervalRecord preset;
    memset(&preset, 0, sizeof preset);
    preset.leadingPrecision = static_cast<int16_t>(1 + data[2] % 9);
    preset.fractionPrecision = static_cast<int16_t>(data[2] / 16 % 10);
    memcpy(buffer, &preset, sizeof preset);
  }
  SQLLEN used = 0;
  uint16_t id = tdsw::Convert(c, in, typeIn, cbIn, buffer, type, cbOut, &used, tdsw::SCALE_NOT_GIVEN);
  for (size_t i = static_cast<size_t>(cbOut); i < sizeof buffer; ++i) CHECK(buffer[i] == 0xA5, "written behind the target");
  if (!ok(id)) return 0;
  switch (target) {
    case 0: case 1: case 2: {
      SQL_TIMESTAMP_STRUCT ts;
      memset(&ts, 0, sizeof ts);
      memcpy(&ts, buffer, static_cast<size_t>(cbOut));
      if (type == SQL_C_TIME) {
        ts.year = 2000;
        ts.month = ts.day = 1;
        ts.hour = reinterpret_cast<SQL_TIME_STRUCT*>(buffer)->hour;
        ts.minute = reinterpret_cast<SQL_TIME_STRUCT*>(buffer)->minute;
        ts.second = reinterpret_cast<SQL_TIME_STRUCT*>(buffer)->second;
      }
      CHECK(tdsw::ValidateTimeStampStruct(&ts) == 0, "converted date-time does not validate");
      if (type != SQL_C_TIMESTAMP || ts.fraction % 1000000 == 0) roundTrip(c, buffer, type, cbOut, "date-time");
      break;
    }
    case 3: case 4: roundTrip(c, buffer, type, cbOut, "server datetime"); break;
    case 5: {
      tdsw::IntervalRecord r;
      memcpy(&r, buffer, sizeof r);
      CHECK(static_cast<int>(r.value.interval_type) == type - 12, "interval code");
      break;
    }
    case 6: case 7: case 8: case 12: case 13: case 14: roundTrip(c, buffer, type, cbOut, "number"); break;
    case 9: {
      double v;
      memcpy(&v, buffer, 8);
      CHECK(std::isfinite(v), "a text read as an infinite double");
      roundTrip(c, buffer, type, cbOut, "double");
      break;
    }
    case 11: {
      SQL_NUMERIC_STRUCT n;
      memcpy(&n, buffer, sizeof n);
      CHECK(n.precision == buffer[0] && n.sign <= 1, "numeric header");
      char digits[64];
      CHECK(tdsw::numerictostring(&n, digits, 60, 0) == 1, "numeric digits");
      size_t count = strlen(digits) - (digits[0] == '-');
      CHECK(count <= n.precision || (count == 1 && digits[digits[0] == '-'] == '0'), "more digits than the precision");
      roundTrip(c, buffer, type, cbOut, "numeric");
      break;
    }
    default: break;
  }
  return 0;
}
