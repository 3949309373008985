// Helpers of the 8-bit build's connection entries.
#include "basenarrow.h"

#include "basestr.h"

bool baseTextInfoType(uint16_t t) {
  static const uint16_t kSingles[] = {2,  6,  7,  10,  11,  13,  14,   25,   27,   29,   45,    47,    73,    77,   87,
                                      89, 90, 94, 103, 111, 113, 1018, 1019, 1023, 1027, 10000, 10002, 10003, 10004};
  for (uint16_t s : kSingles)
    if (s == t) return true;
  return (t >= 16 && t <= 21) || (t >= 36 && t <= 42) || (t >= 1011 && t <= 1016);
}

bool baseCodePageInfoType(const BaseConnection* c, uint16_t t) {
  return (c->connectFlags & BASE_APP_ANSI) && t > 1010 && t != 10000 && t != 10002 && t != 10003 && t != 10004;
}

void baseDropTruncation() {
  ZuErrorList* list = ZuErrorKeeper::getErrorList();
  ZuError* last = list ? list->getLastError() : nullptr;
  if (!last || !last->isWarning() || last->stateId != BASE_WARN_TRUNCATED) return;
  last = list->removeLastError();
  if (last && !last->isStatic()) delete last;
}

bool baseTextConnectAttribute(int32_t a) {
  static const int32_t kTexts[] = {105, 106, 109, 1281, 1282, 1283, 1284, 1853, 1854, 1862, 1869, 13003};
  for (int32_t t : kTexts)
    if (t == a) return true;
  return false;
}

namespace {
const unsigned short kNoText[1] = {0};

}  // namespace

int BaseWideArgument::take(BaseConnection* c, const SQLCHAR* text, SQLINTEGER length) {
  if (!text) return 0;
  if (length < 0 && length != SQL_NTS) {
    wide = kNoText;
    units = length;
    return 0;
  }
  int64_t bytes = length;
  if (length == SQL_NTS) {
    if (c->appUnicodeType == 2) {
      ZUSIZE_T n = 0;
      while (text[2 * n] || text[2 * n + 1]) n++;
      bytes = static_cast<int64_t>(2 * n);
    } else {
      bytes = static_cast<int64_t>(strlen(reinterpret_cast<const char*>(text)));
    }
  }
  uint32_t n = 0;
  if (c->convertToUTF16(text, bytes, &converted, &n)) return 1;
  wide = converted;
  units = n;
  return 0;
}

// UTF-16 text into the application's 8-bit buffer: the whole length in
// bytes, a cut terminated within the buffer with 01004 (unless the body has
// reported that cut already). 1 when the conversion failed.
int baseNarrowResult(BaseConnection* c, const unsigned short* text, uint32_t units, SQLPOINTER out, SQLINTEGER capacity,
                     uint32_t* length, bool cutReported) {
  unsigned char* bytes = nullptr;
  uint32_t n = 0;
  if (c->convertFromUTF16(text ? text : kNoText, units, &bytes, &n)) return 1;
  *length = n;
  const uint32_t terminator = baseAppTerminator(c);
  if (out && capacity > 0) {
    uint32_t room = static_cast<uint32_t>(capacity) >= terminator ? static_cast<uint32_t>(capacity) - terminator : 0;
    uint32_t copied = n < room ? n : room;
    if (copied < n) {
      if (c->appUnicodeType == 2) copied &= ~1u;
      // A UTF-8 cut never splits a character.
      if (c->appUnicodeType == 3)
        while (copied && (bytes[copied] & 0xC0) == 0x80) copied--;
    }
    memcpy(out, bytes, copied);
    unsigned char* o = static_cast<unsigned char*>(out);
    for (uint32_t i = 0; i < terminator && copied + i < static_cast<uint32_t>(capacity); i++) o[copied + i] = 0;
    if (copied < n && !cutReported) addOdbcWarning(BASE_WARN_TRUNCATED);
  } else if (n && !cutReported && out) {
    addOdbcWarning(BASE_WARN_TRUNCATED);
  }
  ramFree(bytes);
  return 0;
}

// The application's 8-bit text into its UTF-16 buffer of capacity units:
// *units the whole length, a cut terminated within the buffer with 01004
// (unless the 8-bit entry reported that cut already). 1 when the
// conversion failed.
int baseWideResult(BaseConnection* c, const unsigned char* text, uint32_t bytes, SQLWCHAR* out, long capacity,
                   uint32_t* units, bool cutReported) {
  unsigned short* wide = nullptr;
  uint32_t n = 0;
  if (bytes && c->convertToUTF16(text, bytes, &wide, &n)) return 1;
  *units = n;
  if (out && capacity > 0) {
    uint32_t copied = n < static_cast<uint32_t>(capacity) - 1 ? n : static_cast<uint32_t>(capacity) - 1;
    // A cut never splits a surrogate pair.
    if (copied < n && copied && wide[copied - 1] >= 0xD800 && wide[copied - 1] < 0xDC00) copied--;
    if (copied) memcpy(out, wide, copied * sizeof(SQLWCHAR));
    out[copied] = 0;
    if (copied < n && !cutReported) addOdbcWarning(BASE_WARN_TRUNCATED);
  } else if (out && n && !cutReported) {
    addOdbcWarning(BASE_WARN_TRUNCATED);
  }
  ramFree(wide);
  return 0;
}
