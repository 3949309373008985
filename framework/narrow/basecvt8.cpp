// Value delivery of the 8-bit build: internal text is 8-bit in the
// connection's narrow type, and values in a Unicode encoding carry internal
// types of their own in place of a code page.
#include "basecvtc.h"
#include "basecvtnum.h"
#include "basestmt.h"

namespace {
const long kUtf8 = 106;

// The code page the conversion reads a value of type in (0: the
// application's own), type becoming the engine's text type.
long codePageOf(const BaseStatement* s, InternalType* type, uint16_t unicodeTypes, SQLSMALLINT cType) {
  // Binary output takes Unicode data byte for byte.
  if (cType == SQL_C_BINARY) unicodeTypes = 0;
  switch (*type) {
    case IT_CHAR:
      return unicodeTypes && s->connection->narrowType == 3 ? kUtf8 : 0;
    case IT_UNICODE:
      *type = IT_CHAR;
      if (!unicodeTypes) return 0;
      return s->connection->narrowType == 3 ? kUtf8 : static_cast<long>(BASE_CP_UTF16LE);
    case IT_UTF16:
    case IT_UTF16_HOST:
      *type = IT_CHAR;
      return unicodeTypes ? BASE_CP_UTF16LE : 0;
    case IT_UTF16_SWAPPED:
      *type = IT_CHAR;
      return unicodeTypes ? BASE_CP_UTF16BE : 0;
    case IT_FOREIGN_CHAR:
      *type = IT_CHAR;
      return unicodeTypes ? kUtf8 : 0;
    default:
      return 0;
  }
}
}  // namespace

int convertInternalToC(BaseStatement* s, uint16_t column, SQLSMALLINT cType, BaseOutString* out, const void* data,
                       long length, InternalType type, uint16_t unicodeTypes) {
  long codePage = codePageOf(s, &type, unicodeTypes, cType);
  if (!codePage && type == IT_CHAR && cType == SQL_C_WCHAR) codePage = s->connection->appCodePage;
  // Text of the application's code page and every other value: the
  // column's own road, planned cells included.
  if (!codePage) return convertInternalToC(s, column, cType, out, data, length, type);
  if (codePage == s->connection->appCodePage && cType != SQL_C_WCHAR)
    return convertInternalToC(s, column, cType, out, data, length, type);
  return convertColumnToC(s, column, cType, out, data, length, type, codePage);
}
