// Code-page identifiers: IANA numbers (MIBenum, or a private number from
// 2000000000 up) and the tables that translate them, compiled into the
// driver; and the application code page of a connection string.
#pragma once
#include <stdint.h>

namespace tdsw {

// Miss value of the number lookups.
const int32_t kNoCodePage = INT32_MIN;  // 0x80000000

struct CodePageNameRow {
  int32_t key;
  const char* name;  // ICU converter name; null for a row without one
};
struct CodePageNumberRow {
  int32_t key;
  int32_t codePage;
};

// Sorted by key, keys unique.
extern const CodePageNameRow IANAtoICUTable[];
extern const int32_t IANAtoICUTableRows;  // 349
extern const CodePageNumberRow UnilibToIANATable[];
extern const int32_t UnilibToIANATableRows;  // 78
extern const CodePageNumberRow WindowsToIANATable[];
extern const int32_t WindowsToIANATableRows;  // 73

// The ICU converter name, null for a number without a row (ucnv_open then
// opens ICU's default converter).
const char* ucnvIANAidToICUname(int32_t ianaNumber);
// kNoCodePage when the code has no row.
int32_t ucnvUnilibToIANA(int32_t unilibCode);
int32_t ucnvWindowsToIANA(int32_t windowsCodePage);
// The application code page of a connection string of `length` units (a
// negative length: NUL-terminated): IANAAppCodePage/IACP, then
// AppCodePage/ACP (older numbering), then the keys of the string's data
// source, of [ODBC] in .odbc.ini, of [ODBC] in odbcinst.ini; -1 or no value
// counts as absent; 4 (ISO 8859-1) by default. A DSN value is handed out
// through dsnOut (when not null) as a new copy; free it with ucnv_free.
int32_t ucnvGetAppCodePageW(const uint16_t* connectionString, int32_t length, uint16_t** dsnOut);
// The same, kNoCodePage where no key names one.
int32_t ucnvGetGivenAppCodePageW(const uint16_t* connectionString, int32_t length, uint16_t** dsnOut);
void ucnv_free(void* pointer);

}  // namespace tdsw
