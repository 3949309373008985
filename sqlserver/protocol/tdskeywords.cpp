// Connection keywords, connection strings and the data source's entries.
#include "tdskeywords.h"

#include <stdlib.h>
#include <string.h>

#include "tdscodepage.h"
#include "tdsconvert.h"
#include "tdsdiag.h"
#include "tdsfailover.h"
#include "tdsini.h"
#include "tdsresources.h"
#include "tdsruntime.h"
#include "tdsunistr.h"

namespace tdsw {

// Turns a connection string into a record of AttributeEntry values indexed by keyword id,
// completes that record and writes it back as text. ParseAttrStr stores what the string gave;
// FillAttrStr then fills the gaps from the data source's section of .odbc.ini, process-wide names
// or fixed defaults, and copies settings into the ConnectionRecord. Parsing has to come first,
// because entries already marked present take precedence over the other sources. OutputConnString
// reads the same flags and leaves out entries that are absent or marked default. The profile
// helpers convert between UTF-16 and ISO 8859-1 around the narrow .odbc.ini routines.
const KeywordName s_aLookup[] = {
    {u"SaveFile", kKeySaveFile},
    {u"FileDSN", kKeyFileDSN},
    {u"DSN", kKeyDSN},
    {u"Description", kKeyDescription},
    {u"Driver", kKeyDriver},
    {u"Server", kKeyServer},
    {u"UID", kKeyUID},
    {u"PWD", kKeyPWD},
    {u"APP", kKeyAPP},
    {u"WSID", kKeyWSID},
    {u"Database", kKeyDatabase},
    {u"Language", kKeyLanguage},
    {u"Network", kKeyNetwork},
    {u"Address", kKeyAddress},
    {u"AutoTranslate", kKeyAutoTranslate},
    {u"QueryLog_On", kKeyQueryLogOn},
    {u"QueryLogFile", kKeyQueryLogFile},
    {u"QueryLogTime", kKeyQueryLogTime},
    {u"StatsLog_On", kKeyStatsLogOn},
    {u"StatsLogFile", kKeyStatsLogFile},
    {u"Trusted_Connection", kKeyTrustedConnection},
    {u"Regional", kKeyRegional},
    {u"ServerIPAddress", kKeyServerIPAddress},
    {u"ServerPortNumber", kKeyServerPortNumber},
    {u"ODBCAppCompat", kKeyODBCAppCompat},
    {u"ODBCQIBehavior", kKeyODBCQIBehavior},
    {u"APPCODEPAGE", kKeyAppCodePage},
    {u"InstallDir", kKeyInstallDir},
    {u"ConversionTableLocation", kKeyConversionTableLocation},
    {u"UseProcForPrepare", kKeyUseProcForPrepare},
    {u"Fallback", kKeyFallback},
    {u"QuotedId", kKeyQuotedId},
    {u"AnsiNPW", kKeyAnsiNPW},
    {u"AttachDBFileName", kKeyAttachDBFileName},
    {u"AlternateServers", kKeyAlternateServers},
    {u"ConnectionRetryCount", kKeyConnectionRetryCount},
    {u"ConnectionRetryDelay", kKeyConnectionRetryDelay},
    {u"LoadBalancing", kKeyLoadBalancing},
    {u"ReportCodePageConversionErrors", kKeyReportCodePageConversionErrors},
    {u"UseCodePageFallback", kKeyUseCodePageFallback},
    {u"EnableSQLWCHAR", kKeyEnableSQLWCHAR},
    {u"SnapshotSerializable", kKeySnapshotSerializable},
    {u"SupportNumericPrecisionGreaterThan38", kKeySupportNumericPrecisionGreaterThan38},
    {u"PadVarbinary", kKeyPadVarbinary},
    {u"EnableBigint", kKeyEnableBigint},
    {u"OctetSizeCalculation", kKeyOctetSizeCalculation},
    {u"DESC", kKeyDescription},
    {u"Net", kKeyNetwork},
    {u"Addr", kKeyAddress},
    {u"RCCE", kKeyReportCodePageConversionErrors},
    {u"UCPF", kKeyUseCodePageFallback},
    {u"ESWC", kKeyEnableSQLWCHAR},
    {u"SSS", kKeySnapshotSerializable},
    {u"SNPGT38", kKeySupportNumericPrecisionGreaterThan38},
    {u"PV", kKeyPadVarbinary},
    {u"EB", kKeyEnableBigint},
    {u"OSC", kKeyOctetSizeCalculation},
};
// The header declares the table without a size, so code outside this file can only learn its
// length from here. It is derived from the array, so a new row needs no second edit.
const int s_aLookupCount = sizeof s_aLookup / sizeof s_aLookup[0];

namespace {
// Gives the bit of an id inside its own 32-bit word. Ids 32 apart share a bit: kKeySaveFile (0)
// and kKeyAnsiNPW (32) both give bit 0, so low and high ids must never be mixed in one mask.
constexpr uint32_t bit(int id) { return 1u << (id & 31); }
}  // namespace

// Holds ids below 32 only. A keyword left out, such as Server, makes ParseAttrStr return 0 under
// this mask, though the items after it are still read.
const uint32_t kBrowseMask = bit(kKeyDSN) | bit(kKeyDriver) | bit(kKeyUID) | bit(kKeyPWD) | bit(kKeyAPP) |
                             bit(kKeyWSID) | bit(kKeyDatabase) | bit(kKeyLanguage) | bit(kKeyAddress);
const uint32_t kDriverConnectMask = kBrowseMask | bit(kKeyODBCAppCompat) | bit(kKeyODBCQIBehavior) |
                                    bit(kKeyUseProcForPrepare) | bit(kKeyQuotedId);
// The word for ids 32 to 63, passed as maskHigh; kKeyEnableSQLWCHAR (40), for example, is bit 8
// here.
const uint32_t kDriverConnectMaskHigh =
    bit(kKeyAnsiNPW) | bit(kKeyAlternateServers) | bit(kKeyConnectionRetryCount) | bit(kKeyConnectionRetryDelay) |
    bit(kKeyLoadBalancing) | bit(kKeyReportCodePageConversionErrors) | bit(kKeyUseCodePageFallback) |
    bit(kKeyEnableSQLWCHAR) | bit(kKeySnapshotSerializable) | bit(kKeySupportNumericPrecisionGreaterThan38) |
    bit(kKeyPadVarbinary) | bit(kKeyEnableBigint) | bit(kKeyOctetSizeCalculation);

// Atomic because FillAttrStr stores into these for whichever connection it is completing, without
// taking a lock.
std::atomic<bool> ODBCAppCompat{false};
std::atomic<bool> ODBCQIBehavior{false};

namespace {
// char16_t is a distinct type in C++, so u"" literals need this cast before they can go to the
// functions that take uint16_t text.
const uint16_t* units(const char16_t* text) { return reinterpret_cast<const uint16_t*>(text); }

// Comparing the lengths first means a prefix never matches, and lets a key be compared in place
// inside a connection string, where no NUL follows it.
bool equalCi(const uint16_t* a, int lengthA, const uint16_t* b, int lengthB) {
  if (lengthA != lengthB) return false;
  for (int i = 0; i < lengthA; i++)
    if (unictfrm_ToUpper(a[i]) != unictfrm_ToUpper(b[i])) return false;
  return true;
}

// Cuts to 4095 units, so the terminator lands at index 4095 at the latest, inside the 4097-unit
// array. The copy is a memcpy, so value must not point into the same entry's text.
void store(AttributeEntry* entry, const uint16_t* value, long count) {
  if (count > kEntryStoredUnits) count = kEntryStoredUnits;
  memcpy(entry->text, value, count * 2);
  entry->text[count] = 0;
}

// The result starts at 0, so text for which the converter stores nothing reads as 0.
long numberOf(const uint16_t* text) {
  long value = 0;
  unictfrm_StrToInt(&value, text, 10);
  return value;
}

// Picks the word by id and then tests the bit. The id must not be negative, which is why
// ParseAttrStr checks for that first.
bool accepted(int id, uint32_t mask, uint32_t maskHigh) {
  return id < 32 ? (mask & bit(id)) != 0 : (maskHigh & bit(id)) != 0;
}

// UTF-16 through the ISO 8859-1 converter, into a heap copy.
char* narrow(ConnectionRecord* connection, const uint16_t* text) {
  if (!text) return nullptr;
  char* out = nullptr;
  // ISO 8859-1 needs one byte per UTF-16 unit, so the text length plus one for the NUL is enough
  // room. The caller owns the result and releases it with SQLFreeMemory.
  if (!convertToAnsi(connection, nullptr, connection->latin1Converter, text, SQL_NTS, &out,
                     static_cast<long>(unistrlen(text)) + 1, nullptr, 1, 0))
    return nullptr;
  return out;
}
}  // namespace

bool textEqualCi(const uint16_t* a, const uint16_t* b) {
  return equalCi(a, static_cast<int>(unistrlen(a)), b, static_cast<int>(unistrlen(b)));
}

// The words are tried before the number, so "no" is off, "0" is off and "2" is on. A null pointer
// counts as empty text.
bool SwitchOn(const uint16_t* text, bool ifEmpty) {
  if (!text || !text[0]) return ifEmpty;
  if (textEqualCi(text, units(u"YES"))) return true;
  if (textEqualCi(text, units(u"NO"))) return false;
  return numberOf(text) != 0;
}

void storeText(AttributeEntry* entry, const uint16_t* value) { store(entry, value, static_cast<long>(unistrlen(value))); }

// Scans from the top, so an id that also has an alias gives its long name: kKeyDescription yields
// "Description", not "DESC". .odbc.ini lookups and OutputConnString rely on that spelling.
const char16_t* KeywordText(int id) {
  for (int i = 0; i < s_aLookupCount; i++)
    if (s_aLookup[i].id == id) return s_aLookup[i].text;
  return nullptr;
}

// The key needs no terminator, only its length. Long names and aliases are both accepted, so
// "Addr" and "Address" lead to the same entry.
int LookupKeyword(const uint16_t* key, int count) {
  if (count > kKeywordMaxUnits) return -1;
  for (int i = 0; i < s_aLookupCount; i++) {
    const uint16_t* name = units(s_aLookup[i].text);
    if (equalCi(key, count, name, static_cast<int>(unistrlen(name)))) return s_aLookup[i].id;
  }
  return -1;
}

// Walks the text once, item by item, and writes straight into entries. An unknown or refused
// keyword only turns the result to 0 and parsing goes on, while a syntax error returns at once; in
// both cases the entries stored so far stay. The caller must supply entries with meaningful flags,
// since they decide what may be overwritten.
int ParseAttrStr(const uint16_t* text, int length, AttributeEntry* entries, uint32_t mask, uint32_t maskHigh) {
  if (!text) return 1;
  uint16_t separator = ';';
  const uint16_t* end;
  if (length == -1) {
    // Items of their own, each NUL-terminated, ended by an empty one.
    separator = 0;
    // Stops on the NUL of the empty last item. For "DSN=a", "UID=b" and an empty item, each step
    // moves 6 units, so end is text + 12. With NUL as separator, a ";" is an ordinary character of
    // a value.
    end = text;
    while (*end) end += unistrlen(end) + 1;
  } else {
    end = text + (length < 0 ? static_cast<long>(unistrlen(text)) : length);
  }
  int result = 1;
  const uint16_t* p = text;
  for (;;) {
    while (p < end && (*p == ' ' || *p == separator)) p++;
    if (p == end) break;
    // Spaces before a keyword have been skipped above and those before the "=" are trimmed below.
    // Spaces after the "=" are not trimmed and belong to the value.
    const uint16_t* key = p;
    while (p < end && *p != '=' && *p != separator) p++;
    // A keyword that runs to the end of the text without "=" is a syntax error. One followed by a
    // separator gets past this test and stores an empty value.
    if (p == end) return 0;
    const uint16_t* keyEnd = p;
    while (keyEnd > key && keyEnd[-1] == ' ') keyEnd--;
    int id = LookupKeyword(key, static_cast<int>(keyEnd - key));
    // A refused keyword is treated like an unknown one, yet its value still has to be scanned
    // below so that p reaches the next item.
    if (id >= 0 && !accepted(id, mask, maskHigh)) id = -1;
    if (id < 0) result = 0;
    const uint16_t* value = p;
    const uint16_t* valueEnd = p;
    if (*p == '=') {
      value = ++p;
      if (p < end && *p == '{') {
        // In braces the value runs to the first "}", so "{a;b}" gives "a;b" although ";" separates
        // items.
        value = ++p;
        while (p < end && *p != '}') p++;
        if (p == end) return 0;
        valueEnd = p++;
        // Only a separator or the end may follow the closing brace; even a space there is a syntax
        // error.
        if (p < end && *p != separator) return 0;
      } else {
        while (p < end && *p != separator) p++;
        valueEnd = p;
      }
    }
    // The first occurrence of a keyword wins: with "UID=a;UID=b" the second item finds
    // kEntryFromString set and is skipped. An entry present for another reason, without that flag,
    // is overwritten.
    if (id < 0 || (entries[id].flags & kEntryFromString)) continue;
    entries[id].flags |= kEntryPresent | kEntryFromString;
    store(&entries[id], value, static_cast<long>(valueEnd - value));
    // DSN and Driver exclude each other: the first of the two wins.
    if (id == kKeyDSN) entries[kKeyDriver].flags |= kEntryFromString;
    // Setting kEntryFromString without kEntryPresent blocks the other keyword later in the string
    // while its entry still counts as absent.
    if (id == kKeyDriver) entries[kKeyDSN].flags |= kEntryFromString;
  }
  return result;
}

// Appends text at *length and always adds the full count, even when the text is cut or there is no
// buffer, so the total tells the caller how much room was needed. *length must be set before the
// first call. Returns 1 when something did not fit.
int AddToBuffer(void*, uint16_t* buffer, int bufferMax, int* length, const uint16_t* text) {
  int count = static_cast<int>(unistrlen(text));
  int cut = 0;
  if (buffer && bufferMax > 0) {
    // One unit is kept for the terminator. With bufferMax 10, *length 7 and 5 units to add, at is
    // 7, room is 2, two units are copied, the NUL goes to index 9 and *length becomes 12.
    int at = *length < bufferMax - 1 ? *length : bufferMax - 1;
    int room = bufferMax - 1 - at;
    int n = count < room ? count : room;
    memcpy(buffer + at, text, n * 2);
    buffer[at + n] = 0;
    // Once an earlier call has overrun, *length is beyond at, so later calls report a cut too,
    // even for empty text.
    cut = n < count || *length > at;
  } else {
    cut = count > 0;
  }
  *length += count;
  return cut;
}

// Writes the entries firstId to lastId in id order, whatever order the original string had. The
// length is added to *length, not reset, so successive calls can build one string.
int OutputConnString(ConnectionRecord* connection, AttributeEntry* entries, int firstId, int lastId,
                     uint16_t* buffer, int bufferMax, int* length, int browse) {
  int cut = 0;
  bool first = true;
  for (int id = firstId; id <= lastId && id < kKeywordEntries; id++) {
    const AttributeEntry& e = entries[id];
    const char16_t* name = KeywordText(id);
    // Defaults are left out, so the string holds only what differs from them. Ids with no row in
    // the keyword table are skipped as well.
    if (!name || !(e.flags & kEntryPresent) || (e.flags & kEntryDefault)) continue;
    if (!first) cut |= AddToBuffer(connection, buffer, bufferMax, length, units(u";"));
    first = false;
    // A requested keyword takes the form "UID:prompt=?", with a leading "*" when it is optional.
    if (e.flags & kEntryBrowseOptional) cut |= AddToBuffer(connection, buffer, bufferMax, length, units(u"*"));
    cut |= AddToBuffer(connection, buffer, bufferMax, length, units(name));
    if (e.flags & kEntryBrowseRequested) {
      uint16_t prompt[256];
      // Prompt strings are numbered by keyword id, so UID (6) is string 20506. Renumbering a
      // keyword would pick the wrong prompt.
      LoadString(connection, connection ? connection->resources : nullptr, 20500 + id, prompt, 256);
      cut |= AddToBuffer(connection, buffer, bufferMax, length, units(u":"));
      cut |= AddToBuffer(connection, buffer, bufferMax, length, prompt);
      cut |= AddToBuffer(connection, buffer, bufferMax, length, units(u"=?"));
      continue;
    }
    cut |= AddToBuffer(connection, buffer, bufferMax, length, units(u"="));
    // Braces keep a ";" inside the value, and a leading "{" from opening
    // a braced value when the text is read again.
    bool braces = unistrchr(e.text, ';') || e.text[0] == '{';
    if (braces) cut |= AddToBuffer(connection, buffer, bufferMax, length, units(u"{"));
    cut |= AddToBuffer(connection, buffer, bufferMax, length, e.text);
    if (braces) cut |= AddToBuffer(connection, buffer, bufferMax, length, units(u"}"));
  }
  // When browsing, the cut is reported through the return value alone.
  if (cut && !browse && connection) PostSQLError(connection, kMsgTruncated);
  return cut;
}

// Maps a stored "1" or "0" to "Yes" or "No"; other text is left alone. "No" is also marked
// default, so OutputConnString drops it, while "Yes" clears that mark and is written.
void ConvertCheckBoxField(AttributeEntry* entry) {
  if (entry->text[0] == '1' && entry->text[1] == 0) {
    storeText(entry, units(u"Yes"));
    entry->flags &= static_cast<uint16_t>(~kEntryDefault);
  } else if (entry->text[0] == '0' && entry->text[1] == 0) {
    storeText(entry, units(u"No"));
    entry->flags |= kEntryDefault;
  }
}

// Converts the key and default to ISO 8859-1, reads the value as bytes and converts it back into
// buffer. Size counts UTF-16 units, not bytes. If the key or default cannot be converted, the
// result is 0 and the buffer stays empty.
int DrvGetProfileString(ConnectionRecord* connection, const char* section, const uint16_t* key,
                        const uint16_t* defaultText, uint16_t* buffer, int size) {
  if (!buffer || size <= 0) return 0;
  buffer[0] = 0;
  char* narrowKey = narrow(connection, key);
  char* narrowDefault = narrow(connection, defaultText ? defaultText : units(u""));
  int read = 0;
  if (narrowKey && narrowDefault) {
    char value[8192];
    int bytes = MSSQLGetPrivateProfileString(section, narrowKey, narrowDefault, value, sizeof value, ".odbc.ini");
    long count = 0;
    // The converter takes its room in bytes, hence 2L * size. If it fails, or the count leaves no
    // unit for a terminator, the other branch ends the text in the last unit and measures what is
    // there.
    if (convertToUnicode(connection, connection->latin1Converter, value, bytes, &buffer, 2L * size, &count, 0, 0) &&
        count >= 0 && count < size)
      read = static_cast<int>(count);
    else
      buffer[size - 1] = 0, read = static_cast<int>(unistrlen(buffer));
  }
  SQLFreeMemory(connection, narrowKey);
  SQLFreeMemory(connection, narrowDefault);
  return read;
}

// Only the section name is converted here. If that fails, the buffer is emptied so that callers
// testing its first unit see no value.
int DrvGetWProfileString(ConnectionRecord* connection, const uint16_t* section, const uint16_t* key,
                         const uint16_t* defaultText, uint16_t* buffer, int size) {
  char* narrowSection = narrow(connection, section);
  int read = 0;
  if (narrowSection)
    read = DrvGetProfileString(connection, narrowSection, key, defaultText, buffer, size);
  else if (buffer && size > 0)
    buffer[0] = 0;
  SQLFreeMemory(connection, narrowSection);
  return read;
}

int DrvWriteProfileString(ConnectionRecord* connection, const char* section, const uint16_t* key,
                          const uint16_t* value) {
  char* narrowKey = narrow(connection, key);
  char* narrowValue = value ? narrow(connection, value) : nullptr;
  int result = 0;
  // A null value is passed on as null. A value that was given but could not be converted must not
  // reach the write as null as well, so nothing is written then and the result is 0.
  if (narrowKey && (narrowValue || !value))
    result = MSSQLWritePrivateProfileString(section, narrowKey, narrowValue, ".odbc.ini") ? 1 : 0;
  SQLFreeMemory(connection, narrowKey);
  SQLFreeMemory(connection, narrowValue);
  return result;
}

int DrvWriteWProfileString(ConnectionRecord* connection, const uint16_t* section, const uint16_t* key,
                           const uint16_t* value) {
  char* narrowSection = narrow(connection, section);
  int result = narrowSection ? DrvWriteProfileString(connection, narrowSection, key, value) : 0;
  SQLFreeMemory(connection, narrowSection);
  return result;
}

// Settles one entry in a fixed order: a value already present, then the data source's, then the
// default. Afterwards the entry is present in every case, possibly with empty text. Whenever the
// text equals a non-empty default, ignoring case, it is marked default and stays out of the output
// string.
void GetDSNField(ConnectionRecord* connection, const uint16_t* dsn, AttributeEntry* entries, int id,
                 const char16_t* keyword, const char16_t* defaultText) {
  AttributeEntry* e = &entries[id];
  const uint16_t* fallback = units(defaultText ? defaultText : u"");
  if (e->flags & kEntryPresent) {
    if (fallback[0] && textEqualCi(e->text, fallback)) e->flags |= kEntryDefault;
    return;
  }
  uint16_t value[kEntryTextUnits];
  value[0] = 0;
  // An empty default is passed so that a missing key can be told from a stored value; the real
  // default is applied further down.
  if (dsn && dsn[0]) DrvGetWProfileString(connection, dsn, units(keyword), units(u""), value, kEntryTextUnits);
  if (value[0]) {
    storeText(e, value);
    if (fallback[0] && textEqualCi(value, fallback)) {
      e->flags |= kEntryPresent | kEntryDefault;
    } else {
      e->flags |= kEntryPresent | kEntryFromDataSource;
      e->flags &= static_cast<uint16_t>(~kEntryDefault);
    }
    return;
  }
  storeText(e, fallback);
  e->flags |= kEntryPresent;
  if (fallback[0]) e->flags |= kEntryDefault;
}

// Applies three entries to the connection, but only where attributeSetMask shows that the
// application has not set the attribute itself. The entries must be complete by now, so
// FillAttrStr calls this last.
void SetRegConnectionOptions(ConnectionRecord* connection, AttributeEntry* entries) {
  auto setByApplication = [connection](unsigned slot) { return (connection->attributeSetMask >> slot) & 1; };
  if (!setByApplication(kSlotUseProcForPrepare) && (entries[kKeyUseProcForPrepare].flags & kEntryPresent)) {
    // Only the first character counts. A digit becomes the attribute's value; "0" also clears flag
    // 0x800 and "2" also sets 0x1000. Other text changes nothing.
    uint16_t c = entries[kKeyUseProcForPrepare].text[0];
    if (c == '0') connection->serverFlags &= ~0x800u;
    if (c == '2') connection->serverFlags |= 0x1000u;
    if (c >= '0' && c <= '9') connection->attributes[kSlotUseProcForPrepare] = c - '0';
  }
  if (!setByApplication(kSlotQuotedIdentifiers) && (entries[kKeyQuotedId].flags & kEntryPresent))
    connection->attributes[kSlotQuotedIdentifiers] = textEqualCi(entries[kKeyQuotedId].text, units(u"Yes")) ? 1 : 0;
  if (!setByApplication(kSlotAnsiNullsPaddingWarnings) && (entries[kKeyAnsiNPW].flags & kEntryPresent))
    connection->attributes[kSlotAnsiNullsPaddingWarnings] =
        textEqualCi(entries[kKeyAnsiNPW].text, units(u"Yes")) ? 1 : 0;
  connection->connFlags &= static_cast<uint16_t>(~kConnTranslate);
}

// Copies both texts as they are given, with no lookup. They are cut to 128 and 4096 units, and the
// terminators are written explicitly so that a cut copy still ends.
void FindServerAlias(ConnectionRecord* connection, const uint16_t* server, const uint16_t* address) {
  unistrncpy(connection->serverName, server, 128);
  connection->serverName[128] = 0;
  unistrncpy(connection->networkAddress, address, 4096);
  connection->networkAddress[4096] = 0;
}

// Supplies an empty name in every case, so a buffer of one unit is enough.
int SQLGetAppName(uint16_t* buffer) {
  if (buffer) buffer[0] = 0;
  return 0;
}

// Completes the parsed record step by step. Order matters: the user name is looked up in the data
// source before the login name is used, the address is built before an instance name is resolved,
// and the connection options are applied once their entries have values.
void FillAttrStr(ConnectionRecord* connection, ConnectAttributes* attributes, void*,
                 const uint16_t* connectionString, int length) {
  AttributeEntry* entries = attributes->entries;
  const uint16_t* dsn = entries[kKeyDSN].flags & kEntryPresent ? entries[kKeyDSN].text : nullptr;
  // The cut is made in the entry itself, and dsn points to that same text, so the lookups below
  // use the shortened name too.
  if (dsn && unistrlen(dsn) > 32) entries[kKeyDSN].text[32] = 0;
  auto field = [&](int id, const char16_t* defaultText) {
    GetDSNField(connection, dsn, entries, id, KeywordText(id), defaultText);
  };
  // For values taken from the connection or the process: kEntryFilled records that neither the
  // string nor the data source gave them.
  auto fill = [&](int id, const uint16_t* value) {
    storeText(&entries[id], value);
    entries[id].flags |= kEntryPresent | kEntryFilled;
  };
  // Unlike field, this leaves a missing entry unmarked and returns false, so the caller can try
  // another source.
  auto fromDataSource = [&](int id) {
    if (entries[id].flags & kEntryPresent) return true;
    uint16_t value[kEntryTextUnits];
    value[0] = 0;
    if (dsn && dsn[0]) DrvGetWProfileString(connection, dsn, units(KeywordText(id)), units(u""), value, kEntryTextUnits);
    if (value[0]) {
      storeText(&entries[id], value);
      entries[id].flags |= kEntryPresent | kEntryFromDataSource;
    }
    return value[0] != 0;
  };

  // 1. A saved file names the file data source; the directory goes.
  if (entries[kKeySaveFile].flags & kEntryPresent) {
    // Only the part after the last backslash is kept, so "a\b.dsn" becomes "b.dsn".
    const uint16_t* name = unistrrchr(entries[kKeySaveFile].text, '\\');
    storeText(&entries[kKeyFileDSN], name ? name + 1 : entries[kKeySaveFile].text);
    entries[kKeyFileDSN].flags |= kEntryPresent | kEntryFromString;
  } else if (entries[kKeyFileDSN].flags & kEntryPresent) {
    const uint16_t* name = unistrrchr(entries[kKeyFileDSN].text, '\\');
    if (name) {
      // name points into the entry about to be overwritten, and store uses memcpy, so the text
      // goes through a separate buffer to avoid overlapping memory.
      uint16_t copy[kEntryTextUnits];
      unistrcpy(copy, name + 1);
      storeText(&entries[kKeyFileDSN], copy);
    }
  }
  // 2-5. User, database and language.
  fromDataSource(kKeyUID);
  if (!(entries[kKeyDatabase].flags & kEntryPresent)) {
    // The attribute slot holds a pointer to UTF-16 text as an integer. A catalog set there is
    // preferred to the data source's Database, but not to one in the connection string.
    const uint16_t* catalog = reinterpret_cast<const uint16_t*>(connection->attributes[kSlotCurrentCatalog]);
    if (catalog)
      fill(kKeyDatabase, catalog);
    else
      field(kKeyDatabase, u"");
  }
  field(kKeyLanguage, u"(Default)");
  if (!(entries[kKeyUID].flags & kEntryPresent)) {
    uint16_t login[258];
    uxUnicodeFromASCII(login, 257, reinterpret_cast<const unsigned char*>(szUserName));
    // Reached only when neither the string nor the data source named a user.
    fill(kKeyUID, login);
  }
  // 6-7. Workstation and application names reach the connection here.
  if (!(entries[kKeyWSID].flags & kEntryPresent)) {
    if (!fromDataSource(kKeyWSID)) fill(kKeyWSID, szComputerName);
    unistrncpy(connection->workstationId, entries[kKeyWSID].text, 128);
    connection->workstationId[128] = 0;
  }
  if (!(entries[kKeyAPP].flags & kEntryPresent)) {
    uint16_t name[1];
    SQLGetAppName(name);
    if (!fromDataSource(kKeyAPP)) field(kKeyAPP, u"");
    unistrncpy(connection->appName, entries[kKeyAPP].text, 128);
    connection->appName[128] = 0;
  }
  // 8. Failover and the numeric switches.
  field(kKeyAlternateServers, u"");
  field(kKeyConnectionRetryCount, u"");
  field(kKeyConnectionRetryDelay, u"");
  field(kKeyLoadBalancing, u"");
  struct {
    int id;
    const char16_t* defaultText;
    // A pointer to member lets one loop fill a different field of the connection for each row.
    uint32_t ConnectionRecord::*target;
  } numbers[] = {
      {kKeyReportCodePageConversionErrors, u"", &ConnectionRecord::reportConversionErrors},
      {kKeyUseCodePageFallback, u"", &ConnectionRecord::useCodePageFallback},
      {kKeySupportNumericPrecisionGreaterThan38, u"", &ConnectionRecord::numericPrecisionAbove38},
      {kKeyPadVarbinary, u"", &ConnectionRecord::padVarbinary},
      {kKeyEnableSQLWCHAR, u"1", &ConnectionRecord::enableSqlWchar},
      {kKeyEnableBigint, u"0", &ConnectionRecord::enableBigint},
      {kKeyOctetSizeCalculation, u"0", &ConnectionRecord::octetSizeCalculation},
  };
  for (auto& n : numbers) {
    field(n.id, n.defaultText);
    // The number is read from the entry whichever source supplied it, so EnableSQLWCHAR becomes 1
    // when nothing names it.
    connection->*n.target = static_cast<uint32_t>(numberOf(entries[n.id].text));
  }
  // The setup dialog writes this switch as "YES" or "NO".
  field(kKeySnapshotSerializable, u"0");
  connection->snapshotSerializable = SwitchOn(entries[kKeySnapshotSerializable].text, false) ? 1 : 0;
  // 9. Process-wide: the last connect sets them.
  field(kKeyODBCAppCompat, u"off");
  // Just "on", in any case, turns this on; other text, including "1", turns it off.
  ODBCAppCompat = textEqualCi(entries[kKeyODBCAppCompat].text, units(u"on"));
  field(kKeyODBCQIBehavior, u"old");
  ODBCQIBehavior = textEqualCi(entries[kKeyODBCQIBehavior].text, units(u"new"));
  // 10. Debug traces of this connection only.
  {
    uint16_t value[16];
    value[0] = 0;
    if (dsn && dsn[0]) DrvGetWProfileString(connection, dsn, units(u"UxDebugging"), units(u"0"), value, 16);
    // Only the first character is read, so "12" gives 1, and text that does not start with a digit
    // gives 0.
    connection->uxDebugging = value[0] >= '0' && value[0] <= '9' ? value[0] - '0' : 0;
  }
  // 11.
  field(kKeyUseProcForPrepare, u"1");
  field(kKeyQuotedId, u"Yes");
  field(kKeyAnsiNPW, u"Yes");
  // 12. The data source's own Address (the key its setup dialog writes),
  // else the address from its two parts; one without a comma names an
  // instance, resolved later.
  if (!fromDataSource(kKeyAddress)) {
    uint16_t host[kEntryTextUnits], port[kEntryTextUnits];
    host[0] = port[0] = 0;
    if (dsn && dsn[0]) {
      DrvGetWProfileString(connection, dsn, units(KeywordText(kKeyServerIPAddress)), units(u""), host, kEntryTextUnits);
      DrvGetWProfileString(connection, dsn, units(KeywordText(kKeyServerPortNumber)), units(u""), port,
                           kEntryTextUnits);
    }
    uint16_t address[kEntryTextUnits];
    unistrcpy(address, host);
    // Host "db1" and port "1433" become "db1,1433", 8 units. The sum must stay below 4097 to leave
    // room for the terminator; otherwise the port is left off.
    if (port[0] && unistrlen(host) + 1 + unistrlen(port) < kEntryTextUnits) {
      unistrcat(address, units(u","));
      unistrcat(address, port);
    }
    if (address[0]) {
      storeText(&entries[kKeyAddress], address);
      entries[kKeyAddress].flags |= kEntryPresent;
      // Without the default mark, OutputConnString writes the assembled address into the completed
      // string.
      entries[kKeyAddress].flags &= static_cast<uint16_t>(~(kEntryDefault | kEntryFilled));
    }
  }
  // A comma means the port is already given, so only an address without one needs resolving. This
  // also applies to an address from the connection string.
  if ((entries[kKeyAddress].flags & kEntryPresent) && !unistrchr(entries[kKeyAddress].text, ','))
    mapInstanceNameToPort(connection, entries);
  // 13-15.
  field(kKeyDescription, u"");
  fromDataSource(kKeyUID);
  ConvertCheckBoxField(&entries[kKeyQueryLogOn]);
  ConvertCheckBoxField(&entries[kKeyStatsLogOn]);
  ConvertCheckBoxField(&entries[kKeyTrustedConnection]);
  if (entries[kKeyUseProcForPrepare].text[0] == '1' && entries[kKeyUseProcForPrepare].text[1] == 0)
    entries[kKeyUseProcForPrepare].flags |= kEntryDefault;
  // 16-17.
  // A code page a key names stays the application's; without one the
  // server's character set becomes it at login.
  const int32_t given = ucnvGetGivenAppCodePageW(connectionString, length, nullptr);
  // Remembers whether the application chose the code page, since clientCodePage alone cannot tell
  // a chosen 4 from the fallback 4.
  connection->appCodePageGiven = given != kNoCodePage;
  connection->clientCodePage = given != kNoCodePage ? given : 4;
  connection->serverCodePage = connection->clientCodePage;
  // Runs after step 11, which makes sure UseProcForPrepare, QuotedId and AnsiNPW hold at least
  // their defaults.
  SetRegConnectionOptions(connection, entries);
}

}  // namespace tdsw
