// The 8-bit build's key lookups for drivers that work on 8-bit text: the
// same order of places as the UTF-16 lookup; a stored password that starts
// with a space is unscrambled after it (the space stays).
#include <cstring>

#include "baseconn.h"
#include "zuini.h"
#include "zumemory.h"
#include "zuscramble.h"

namespace {
// Looks up one connection setting and reports where it was found. The places are tried in order:
// the parsed connection string, the data source's section in .odbc.ini, the driver's own values,
// and the caller's default. The first hit ends the search. Results are fresh terminated copies
// that pass to the caller, and a return of 1 means failure, not absence.
const ZUSIZE_T kSectionBytes = 2048;

// With a null text the n bytes are left for the caller to fill. An empty text still yields a
// buffer, so null means only that memory ran out.
unsigned char* newBytes(const unsigned char* text, ZUSIZE_T n) {
  unsigned char* copy = static_cast<unsigned char*>(ramMalloc(n + 1));
  if (!copy) {
    ramAddMemoryError();
    return nullptr;
  }
  if (n && text) memcpy(copy, text, n);
  copy[n] = 0;
  return copy;
}

// Removes the quotes or braces around a value. A lone quote character is too short to count as
// quoted and is copied as it stands.
unsigned char* valueOf(const ZuSubString& v) {
  const unsigned char* d = v.data;
  ZUSIZE_T n = v.length;
  if (n >= 2 && (d[0] == '\'' || d[0] == '"') && d[n - 1] == d[0]) {
    ZuString plain(v.cpType);
    if (v.copyQuotedStr(&plain)) return nullptr;
    return newBytes(plain.data, plain.length);
  }
  if (ZuValueParser::isBraced(d, n)) {
    unsigned char* copy = newBytes(nullptr, n);
    if (copy) copy[ZuValueParser::valueText(d, n, copy)] = 0;
    return copy;
  }
  return newBytes(d, n);
}

// The result is a status; v tells whether something was found. An empty short name selects the
// lookup by long name alone, and a missing parser counts as not found.
int find(ZuValueParser* p, const unsigned char* shortName, const unsigned char* longName, ZuSubString*& v) {
  v = nullptr;
  if (!p) return 0;
  if (shortName && *shortName) return p->getAttributeValue(shortName, longName, v) ? 1 : 0;
  v = p->getAttributeValue(longName);
  return 0;
}

// Keeps the low byte of each unit, so the table's names must lie below 256. A null name becomes an
// empty one, which find treats as no short name.
unsigned char* narrowName(const unsigned short* name) {
  ZUSIZE_T n = 0;
  while (name && name[n]) n++;
  unsigned char* out = newBytes(nullptr, n);
  if (out) {
    for (ZUSIZE_T i = 0; i < n; i++) out[i] = static_cast<unsigned char>(name[i]);
    out[n] = 0;
  }
  return out;
}
}  // namespace

// Nothing found anywhere and no default is still success: 0 with a null *out and BASE_SRC_ABSENT.
// Here out must not be null, whereas source may be.
int BaseConnection::getConnectionValue(ZuValueParser* parser, const unsigned char* shortName,
                                       const unsigned char* longName, const unsigned char* defaultValue,
                                       unsigned char** out, uint16_t* source, uint16_t isPassword) {
  uint16_t ignored;
  if (!source) source = &ignored;
  *source = BASE_SRC_ABSENT;
  *out = nullptr;
  // A connection string that names DRIVER bypasses the data source's section.
  const bool readSection = !(parser && parser->isAttributeValue(reinterpret_cast<const unsigned char*>("DRIVER")));
  ZuSubString* given = nullptr;
  if (find(parser, shortName, longName, given)) return 1;
  // Even an empty value given here wins over the later places.
  if (given) {
    *out = valueOf(*given);
    *source = BASE_SRC_STRING;
    return *out ? 0 : 1;
  }
  if (readSection && dataSourceName.length) {
    char stored[kSectionBytes];
    zuGetPrivateProfileString(reinterpret_cast<const char*>(getDataSource()), reinterpret_cast<const char*>(longName),
                              "", stored, kSectionBytes, ".odbc.ini");
    // Measured before the unscrambling, so the copy keeps this length whatever bytes decrypt
    // produces. A length of 0 counts as absent and the search moves on.
    ZUSIZE_T n = strlen(stored);
    if (isPassword && n > 1 && stored[0] == ' ')
      decrypt(reinterpret_cast<unsigned char*>(stored) + 1, n - 1, 3, static_cast<const unsigned char*>(nullptr));
    if (n) {
      *out = newBytes(reinterpret_cast<unsigned char*>(stored), n);
      memset(stored, 0, sizeof stored);
      *source = BASE_SRC_DSN;
      return *out ? 0 : 1;
    }
  }
  ZuValueParser* driverParser = nullptr;
  if (getDriverValueParser(&driverParser)) return 1;
  ZuSubString* v = nullptr;
  if (find(driverParser, shortName, longName, v)) return 1;
  // Copied raw: unlike values from the connection string, quotes and braces stay.
  if (v) {
    *out = newBytes(v->data, v->length);
    *source = BASE_SRC_DRIVER;
    return *out ? 0 : 1;
  }
  if (!defaultValue) return 0;
  *out = newBytes(defaultValue, strlen(reinterpret_cast<const char*>(defaultValue)));
  *source = BASE_SRC_DEFAULT;
  return *out ? 0 : 1;
}

// Finds the setting's names by resource id in browseTable and hands over to the lookup by name. An
// unknown id is a failure, not an absent value.
int BaseConnection::getConnectionValue(ZuValueParser* parser, uint16_t resourceId, const unsigned char* defaultValue,
                                       unsigned char** out, uint16_t* source, uint16_t isPassword) {
  for (uint16_t i = 0; i < browseTableCount; i++) {
    const BrowseEntry& e = browseTable[i];
    if (e.resourceId != resourceId) continue;
    unsigned char* shortName = narrowName(e.shortName);
    unsigned char* longName = narrowName(e.longName);
    int rc = shortName && longName
                 ? getConnectionValue(parser, shortName, longName, defaultValue, out, source, isPassword)
                 : 1;
    // Both copies are released here on success and failure alike, as the lookup needs them only
    // while it runs.
    ramFree(shortName);
    ramFree(longName);
    return rc;
  }
  if (out) *out = nullptr;
  return 1;
}
