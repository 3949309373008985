// Connection keywords: the keyword table, the per-connect record of their
// values, the connection-string parser and writer, and the completion of
// the record from the data source's section of .odbc.ini.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <atomic>

#include "tdshandles.h"

namespace tdsw {

enum KeywordId : int {
  kKeySaveFile = 0,
  kKeyFileDSN = 1,
  kKeyDSN = 2,
  kKeyDescription = 3,
  kKeyDriver = 4,
  kKeyServer = 5,
  kKeyUID = 6,
  kKeyPWD = 7,
  kKeyAPP = 8,
  kKeyWSID = 9,
  kKeyDatabase = 10,
  kKeyLanguage = 11,
  kKeyNetwork = 12,
  kKeyAddress = 13,
  kKeyAutoTranslate = 14,
  kKeyQueryLogOn = 15,
  kKeyQueryLogFile = 16,
  kKeyQueryLogTime = 17,
  kKeyStatsLogOn = 18,
  kKeyStatsLogFile = 19,
  kKeyTrustedConnection = 20,
  kKeyRegional = 21,
  kKeyServerIPAddress = 22,
  kKeyServerPortNumber = 23,
  kKeyODBCAppCompat = 24,
  kKeyODBCQIBehavior = 25,
  kKeyAppCodePage = 26,
  kKeyInstallDir = 27,
  kKeyConversionTableLocation = 28,
  kKeyUseProcForPrepare = 29,
  kKeyFallback = 30,
  kKeyQuotedId = 31,
  kKeyAnsiNPW = 32,
  kKeyAttachDBFileName = 33,
  kKeyAlternateServers = 34,
  kKeyConnectionRetryCount = 35,
  kKeyConnectionRetryDelay = 36,
  kKeyLoadBalancing = 37,
  kKeyReportCodePageConversionErrors = 38,
  kKeyUseCodePageFallback = 39,
  kKeyEnableSQLWCHAR = 40,
  kKeySnapshotSerializable = 41,
  kKeySupportNumericPrecisionGreaterThan38 = 42,
  kKeyPadVarbinary = 43,
  kKeyEnableBigint = 45,
  kKeyOctetSizeCalculation = 46,
  kKeywordEntries = 48,
};

// Entry flags.
enum : uint16_t {
  kEntryPresent = 0x01,
  kEntryFromString = 0x02,
  kEntryFromDataSource = 0x04,
  kEntryFilled = 0x08,
  kEntryBrowseOptional = 0x10,
  kEntryBrowseRequested = 0x20,
  kEntryDefault = 0x40,
};

enum { kEntryTextUnits = 4097, kEntryStoredUnits = 4095, kKeywordMaxUnits = 40 };

struct KeywordName {
  const char16_t* text;
  int id;
};
// Long names in id order, then the aliases; the first match wins.
extern const KeywordName s_aLookup[];
extern const int s_aLookupCount;

// The keywords a SQLDriverConnect string may carry (ids 0-31, 32-63), and
// the first step of a browse request.
extern const uint32_t kDriverConnectMask, kDriverConnectMaskHigh, kBrowseMask;

struct AttributeEntry {
  uint16_t flags;
  uint16_t text[kEntryTextUnits];
};

// The record is handed whole to the dialog library: its layout is a
// binary interface (byte offsets fixed; the connection pointer is 8 bytes
// on x86-64 and still ends before the entries).
struct ConnectAttributes {
  HandleHead head;  // kind 7; no diagnostics
  ConnectionRecord* connection;
  unsigned char reserved1[20];
  AttributeEntry entries[kKeywordEntries];
  uint16_t focus;  // the dialog field to select first (kFocus...)
  uint16_t completion;
  uint16_t resultFlags;
  unsigned char reserved2[8258];
  uint16_t messageText[513];  // the failed attempt's diagnostics, one line each
  unsigned char reserved3[258];
};
// resultFlags: the errors are final (no retry), connected, with information.
enum : uint16_t { kResultFinal = 0x01, kResultConnected = 0x04, kResultWithInfo = 0x08 };
enum : uint16_t { kFocusDefault = 30007, kFocusDatabase = 30010, kFocusLanguage = 30011 };
enum { kDialogMessageUnits = 513 };
static_assert(offsetof(ConnectAttributes, head) == 0 && offsetof(ConnectAttributes, connection) == 32 &&
                  offsetof(ConnectAttributes, entries) == 60 && sizeof(AttributeEntry) == 8196 &&
                  offsetof(ConnectAttributes, focus) == 393468 && offsetof(ConnectAttributes, completion) == 393470 &&
                  offsetof(ConnectAttributes, resultFlags) == 393472 &&
                  offsetof(ConnectAttributes, messageText) == 401732 && sizeof(ConnectAttributes) == 403016,
              "the dialog's record layout");

// Process-wide switches of the last connect.
extern std::atomic<bool> ODBCAppCompat;   // "on": start the login at TDS 4.2
extern std::atomic<bool> ODBCQIBehavior;  // "new" quoted-identifier handling

// Texts compared without regard to case.
bool textEqualCi(const uint16_t* a, const uint16_t* b);
// A switch as the setup dialog stores it ("YES"/"NO", any case) or as a
// number (0 off, else on); empty text gives ifEmpty.
bool SwitchOn(const uint16_t* text, bool ifEmpty);
// An entry's text (cut to the units an entry stores); the flags stay.
void storeText(AttributeEntry* entry, const uint16_t* value);

// The keyword's long name, null for an id without one.
const char16_t* KeywordText(int id);
// The id of a keyword of `units` units (case-insensitive), -1 for none.
int LookupKeyword(const uint16_t* key, int units);

// 1 when every item was understood, 0 for a syntax error or an unknown or
// refused keyword. length -1: NUL-terminated items ended by an empty one;
// another negative length: NUL-terminated; items separated by ";".
int ParseAttrStr(const uint16_t* text, int length, AttributeEntry* entries, uint32_t mask, uint32_t maskHigh);
void FillAttrStr(ConnectionRecord* connection, ConnectAttributes* attributes, void* window,
                 const uint16_t* connectionString, int length);
void GetDSNField(ConnectionRecord* connection, const uint16_t* dsn, AttributeEntry* entries, int id,
                 const char16_t* keyword, const char16_t* defaultText);
void ConvertCheckBoxField(AttributeEntry* entry);
// 1 when cut (20410 posted on the connection unless browse).
int OutputConnString(ConnectionRecord* connection, AttributeEntry* entries, int firstId, int lastId,
                     uint16_t* buffer, int bufferMax, int* length, int browse);
int AddToBuffer(void* handle, uint16_t* buffer, int bufferMax, int* length, const uint16_t* text);

// The key of a section of .odbc.ini as UTF-16 (through ISO 8859-1) into
// buffer (size units); the units read.
int DrvGetProfileString(ConnectionRecord* connection, const char* section, const uint16_t* key,
                        const uint16_t* defaultText, uint16_t* buffer, int size);
int DrvGetWProfileString(ConnectionRecord* connection, const uint16_t* section, const uint16_t* key,
                         const uint16_t* defaultText, uint16_t* buffer, int size);
int DrvWriteProfileString(ConnectionRecord* connection, const char* section, const uint16_t* key,
                          const uint16_t* value);
int DrvWriteWProfileString(ConnectionRecord* connection, const uint16_t* section, const uint16_t* key,
                           const uint16_t* value);

void SetRegConnectionOptions(ConnectionRecord* connection, AttributeEntry* entries);
void FindServerAlias(ConnectionRecord* connection, const uint16_t* server, const uint16_t* address);
int SQLGetAppName(uint16_t* buffer);

}  // namespace tdsw
