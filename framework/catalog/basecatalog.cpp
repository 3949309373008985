// The machinery the catalog functions share: the result objects, the
// argument checks, pattern matching, the copying of driver rows and the
// chains of nested results.
#include "basecatalog.h"

#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "basecvt.h"
#include "basecvtc.h"
#include "basecvtnum.h"
#include "baseerr.h"
#include "basestmt.h"
#include "basestr.h"
#include "zuchar.h"
#include "zumemory.h"
#include "zustrcmp.h"
#include "zustrcopy.h"

namespace {
const int16_t kCharTypes[] = {SQL_CHAR, SQL_VARCHAR, SQL_WCHAR, SQL_WVARCHAR};
// Text columns of driver rows pass through one buffer of this size.
const uint16_t kCopyBufferBytes = 6004;
const uint16_t kErrSequence = 67;

// Tells catalogCopyData which columns to fetch as text. The three negative codes count as text
// only while the driver sets capGraphicAsChar; otherwise such a column is skipped and its target
// stays as it was.
bool isCopiedAsText(const BaseConnection* c, int16_t type) {
  for (int16_t t : kCharTypes)
    if (t == type) return true;
  return (type == -95 || type == -96 || type == -97) && c->hasCap(capGraphicAsChar);
}


// Picks the message for verifyInputLength. An infoType not listed here is reported as a column
// name, so a new kind of name needs its own case.
uint16_t tooLongMessage(uint16_t infoType) {
  switch (infoType) {
    case SQL_MAX_CATALOG_NAME_LEN:
      return BASE_MSG_CATALOG_TOO_LONG;
    case SQL_MAX_SCHEMA_NAME_LEN:
      return BASE_MSG_SCHEMA_TOO_LONG;
    case SQL_MAX_PROCEDURE_NAME_LEN:
      return BASE_MSG_PROCEDURE_TOO_LONG;
    case SQL_MAX_TABLE_NAME_LEN:
      return BASE_MSG_TABLE_TOO_LONG;
    default:
      return BASE_MSG_COLUMN_TOO_LONG;
  }
}

// The data source's identifier rules that argument checks and matching read.
struct NameRules {
  uint32_t identifierCase = 0;
  unsigned short quote = 0;
  unsigned short escape = 0;
  // 0, or 1 when an answer failed.
  int read(BaseConnection* c) {
    if (c->getInfoNumber(SQL_IDENTIFIER_CASE, &identifierCase) || c->getCharInfo(SQL_IDENTIFIER_QUOTE_CHAR, &quote) ||
        c->getCharInfo(SQL_SEARCH_PATTERN_ESCAPE, &escape))
      return 1;
    // A data source without quoted identifiers answers with a blank. Turning it into 0 lets later
    // code test quote as a flag and keeps blanks in names from being taken for quotes.
    if (quote == ' ') quote = 0;
    return 0;
  }
  // The rules of one match; *exact: compare case-sensitively.
  int readForMatch(BaseStatement* s, uint16_t nameColumn, bool* exact) {
    // Matching is exact only if every condition holds: the data source has a quote character, its
    // quoted identifiers are in none of the three case-insensitive classes, and its unquoted ones
    // are not case-sensitive. A name column under capCaseInsensitiveNames is never exact. With any
    // one condition failing, case is ignored.
    BaseConnection* c = s->connection;
    uint32_t quotedCase = 0;
    if (read(c) || c->getInfoNumber(SQL_QUOTED_IDENTIFIER_CASE, &quotedCase)) return 1;
    *exact = !(nameColumn && c->hasCap(capCaseInsensitiveNames)) && quote && quotedCase != SQL_IC_UPPER &&
             quotedCase != SQL_IC_LOWER && quotedCase != SQL_IC_MIXED && identifierCase != SQL_IC_SENSITIVE;
    return 0;
  }
};
}  // namespace

// catalogInit lends these name pointers to the IRD records instead of copying them, so the table
// has to outlive every statement that uses it.
const BaseResultColInfo BASE_TABLES_COL_INFO[NUM_FIELDS_TABLES] = {
    {BASE_CATALOG_NAME("TABLE_CAT"), SQL_VARCHAR, 1, 128},
    {BASE_CATALOG_NAME("TABLE_SCHEM"), SQL_VARCHAR, 1, 128},
    {BASE_CATALOG_NAME("TABLE_NAME"), SQL_VARCHAR, 1, 128},
    {BASE_CATALOG_NAME("TABLE_TYPE"), SQL_VARCHAR, 1, 128},
    {BASE_CATALOG_NAME("REMARKS"), SQL_VARCHAR, 1, 254}};

// A null sorts before any text and two nulls are equal. The result is reduced to -1, 0 or 1,
// whatever size of number the string comparison returns.
int baseCompareCatalogText(const unsigned short* a, const unsigned short* b, int intl) {
  if (!a || !b) return (a != nullptr) - (b != nullptr);
  const int c = intl ? strCompareIntl(a, b) : strCompare(a, b);
  return (c > 0) - (c < 0);
}

// Rows with equal keys fall back on the order they were appended in, which makes the sorted order
// definite. The sequences are compared, not subtracted, because an unsigned difference would wrap.
int BaseCatalogRow::compare(const ZuObject* other) const {
  const auto* o = static_cast<const BaseCatalogRow*>(other);
  if (int c = compareKeys(o)) return c;
  return (sequence > o->sequence) - (sequence < o->sequence);
}

// ---- result objects ----

namespace {
// The array owns its rows and leaves them unordered while they are appended. They come into key
// order only when baseSortCatalogRows lifts the deferral.
void initRows(ZuSortedArray& rows) {
  rows.growth = 512;
  rows.flags = static_cast<unsigned char>(rows.flags | ZuArray::OwnsElements | ZuArray::DeferOrder);
}

// The position is 1-based, so moving it on by one makes it the number of the row just fetched. At
// the end it stays on the last row and status becomes 1; the return value is 0 either way, so
// callers must look at status.
template <class Info>
int fetchNext(Info* info, uint16_t* status) {
  if (info->position < info->rows.getCount()) {
    info->position++;
    *status = 0;
  } else {
    *status = 1;
  }
  return 0;
}

// Row 0 is accepted and places the position before the first row, so the next sequential fetch
// gives row 1. A row past the end leaves the position where it was and sets status 3.
template <class Info>
int fetchAt(Info* info, uint64_t row, uint16_t* status) {
  if (row <= info->rows.getCount()) {
    info->position = static_cast<uint32_t>(row);
    *status = 0;
  } else {
    *status = 3;
  }
  return 0;
}

// The rows go, a saved IRD comes back in place of the one the nested call
// used, and the enclosing objects go with this one.
template <class Info>
void releaseInfo(Info* info) {
  // Deleting the enclosing object at the end runs its own destructor and so takes down the rest of
  // the chain. The IRD must be back in place by then, since an outer object may have a saved IRD
  // of its own to restore.
  info->rows.deleteContents();
  if (BaseIRD* saved = info->savedIRD) {
    BaseStatement* s = info->statement;
    if (s->ird != saved) delete s->ird;
    s->ird = saved;
    info->savedIRD = nullptr;
  }
  delete info->enclosing;
}
}  // namespace

BaseCatalogInfoW::BaseCatalogInfoW(BaseStatement* s, DataDictionaryType type, const BaseResultColInfo* columns)
    : statement(s), dictionaryType(type), columnInfo(columns) {
  initRows(rows);
}

BaseCatalogInfoW::~BaseCatalogInfoW() {
  releaseInfo(this);
}

int BaseCatalogInfoW::fetch(uint16_t* status) { return fetchNext(this, status); }

int BaseCatalogInfoW::fetchRandom(uint64_t row, uint16_t* status) { return fetchAt(this, row, status); }

// The buffer has space for room units and the NUL, so room must be at least units. A larger room
// lets the caller lengthen the text in place, as verifyInputLength does when it adds escapes. The
// text is not read when units is 0. The caller owns the result.
unsigned short* baseCopyUnits(const unsigned short* text, ZUSIZE_T units, ZUSIZE_T room) {
  auto* out = static_cast<unsigned short*>(ramMalloc((room + 1) * sizeof(unsigned short)));
  if (!out) {
    ramAddMemoryError();
    return nullptr;
  }
  if (units) memcpy(out, text, units * sizeof(unsigned short));
  out[units] = 0;
  return out;
}

// The failure flag is sticky: once set, later calls return null without doing anything. A caller
// can therefore copy a run of strings and test the flag once at the end. A null text gives null
// without counting as a failure, so null alone does not mean an error.
unsigned char* baseCatalogNarrowCopy(BaseConnection* c, const unsigned short* text, int* failed) {
  if (!text || *failed) return nullptr;
  unsigned char* out = nullptr;
  uint32_t length = 0;
  const int64_t units = static_cast<int64_t>(strLen(text));
  // A driver whose narrow text is UTF-8 gets names in UTF-8, as it gets its
  // statement text; others get the application's code page.
  const int rc = c->narrowType == zuCPUTF8 ? c->convertFromUTF16(text, units, BASE_CP_UTF8, &out, &length, zuCPUTF8, 1)
                                    : c->convertFromUTF16(text, units, &out, &length);
  if (rc) *failed = 1;
  return out;
}

// The wide counterpart of baseCatalogNarrowCopy, with the same sticky flag and the same meaning of
// null. The byte count includes the NUL, so one memcpy copies the terminator too.
unsigned short* baseCatalogTextCopy(const unsigned short* text, int* failed) {
  if (!text || *failed) return nullptr;
  const ZUSIZE_T bytes = (strLen(text) + 1) * sizeof(unsigned short);
  auto* out = static_cast<unsigned short*>(ramMalloc(bytes));
  if (!out) {
    ramAddMemoryError();
    *failed = 1;
    return nullptr;
  }
  memcpy(out, text, bytes);
  return out;
}

// Takes over the row whatever happens: it is deleted here if the array refuses it, and the caller
// must not touch it after a failure. The sequence is the count before the add, so the first row
// gets 0.
int baseAppendCatalogRow(ZuSortedArray* rows, BaseCatalogRow* row) {
  row->sequence = static_cast<uint32_t>(rows->getCount());
  if (rows->add(row)) {
    delete row;
    return 1;
  }
  return 0;
}

// Both deferral flags have to go before the resort, and rows added later are no longer deferred.
// Fewer than two rows are in order already.
int baseSortCatalogRows(ZuSortedArray* rows) {
  rows->flags = static_cast<unsigned char>(rows->flags & ~(ZuArray::DeferOrder | ZuArray::DeferOrder2));
  return rows->getCount() >= 2 ? rows->realResort() : 0;
}

int BaseCatalogInfoW::appendRow(BaseCatalogRow* row) { return baseAppendCatalogRow(&rows, row); }

int BaseCatalogInfoW::sortRows() { return baseSortCatalogRows(&rows); }

// Only neighbours are compared, so the rows must have been sorted first. compareKeys leaves the
// sequence out, which compare would not, and the earliest row of each group survives. With keys A,
// A, B the second A goes while i stays at 1, then B is compared with the first A and kept.
void BaseCatalogInfoW::deleteDuplicateRows() {
  ZUSIZE_T i = 1;
  while (i < rows.getCount()) {
    const auto* before = static_cast<const BaseCatalogRow*>(rows.at(i - 1));
    if (static_cast<const BaseCatalogRow*>(rows.at(i))->compareKeys(before) == 0)
      rows.deleteAtIndex(i);
    else
      i++;
  }
}

// Position 0 means no row has been fetched yet, and row n lives at index n - 1.
BaseCatalogRow* BaseCatalogInfoW::currentRow() const {
  if (!position || position > rows.getCount()) return nullptr;
  return static_cast<BaseCatalogRow*>(rows.at(position - 1));
}

// The common check for serving a column: there must be a current row and the 1-based column must
// lie within count. Otherwise an error is posted, so a null result needs no further report from
// the caller.
const BaseCatalogRow* BaseCatalogInfoW::servedRow(uint16_t column, uint16_t count) const {
  const BaseCatalogRow* row = currentRow();
  if (row && column >= 1 && column <= count) return row;
  addOdbcError(BASE_ERR_GENERAL);
  return nullptr;
}

namespace {
int convertColumn(BaseStatement* s, uint16_t column, int16_t cType, BaseOutString* out, int32_t wideCodePage,
                  const void* data, long length, InternalType type) {
  BaseRecord* r = s->ird ? s->ird->record(column) : nullptr;
  if (!r) {
    addOdbcError(BASE_ERR_GENERAL);
    return 1;
  }
  // The settings are a copy for this one conversion, so the wide code page can be changed without
  // affecting the statement.
  BaseCvtSettings cfg = baseCvtSettings(s);
  cfg.wcharCodePage = wideCodePage;
  if (baseIsWideCodePage(wideCodePage)) cfg.wcharMaxBytes = 4;
  const unsigned long size = static_cast<unsigned long>(
      baseSqlTypeIn(VELTR_SqlCharacterOrBinary, r->type) ? r->length : static_cast<SQLLEN>(r->precision));
  // The application may have fewer descriptor records than the result has columns. Without a
  // record for this column the conversion gets a null one.
  BaseAXDRecord* ard = column <= s->currentARD->getCount() ? s->currentARD->axdRecord(column) : nullptr;
  return BaseConvertInternalToC(s, cfg, r->type, size, r->scale, 0, cType, out, data, length, type,
                                static_cast<const BaseIXDRecord*>(r)->codePage, ard);
}

int deliverNull(BaseOutString* out, int16_t cType, int32_t wideCodePage) {
  // The width is that of the terminator for the target: 1 byte for narrow text, 2 for UTF-16LE, 1
  // for wide text in another code page, and 0 for a target that is not text.
  const short width = cType == SQL_C_CHAR ? 1 : cType == SQL_C_WCHAR ? (wideCodePage == BASE_CP_UTF16LE ? 2 : 1) : 0;
  return out->setNull(width);
}
}  // namespace

int BaseCatalogInfoW::deliverText(uint16_t column, int16_t cType, BaseOutString* out, int32_t wideCodePage,
                                  const unsigned short* text) {
  if (!text) return deliverNull(out, cType, wideCodePage);
  // The conversion takes its length in bytes, hence two for each UTF-16 unit, without the NUL.
  return convertColumn(statement, column, cType, out, wideCodePage, text, static_cast<long>(strLen(text) * 2), IT_CHAR);
}

int BaseCatalogInfoW::deliverNumber(uint16_t column, int16_t cType, BaseOutString* out, int32_t wideCodePage,
                                    int32_t value, int isNull, int wide) {
  if (isNull) return deliverNull(out, cType, wideCodePage);
  if (wide) return convertColumn(statement, column, cType, out, wideCodePage, &value, 4, IT_SLONG);
  // The value is narrowed to 16 bits here, so callers must pass wide for columns whose values can
  // leave the range -32768 to 32767.
  const int16_t small = static_cast<int16_t>(value);
  return convertColumn(statement, column, cType, out, wideCodePage, &small, 2, IT_SSHORT);
}

int BaseCatalogInfoW::checkColumn(const unsigned short* value, const unsigned short* pattern, uint16_t nameColumn) {
  return baseCheckCatalogColumn(statement, value, pattern, nameColumn);
}

int baseCheckCatalogColumn(BaseStatement* statement, const unsigned short* value, const unsigned short* pattern,
                           uint16_t nameColumn) {
  // No pattern means no restriction, so even a null value passes. Once there is a pattern, a null
  // value never matches. A failure to read the rules also counts as no match.
  if (!pattern) return 1;
  if (!value) return 0;
  NameRules rules;
  bool exact = false;
  if (rules.readForMatch(statement, nameColumn, &exact)) return 0;
  // Under metadata id the argument is a plain name, not a pattern. Without an escape character
  // verifyInputLength could not protect its wildcards, so the comparison must be for equality.
  // With one, the wildcards are already escaped and strLike takes them literally.
  if ((statement->options.flags & BaseStmtOptions::MetadataId) && !rules.escape)
    return exact ? strEqual(value, pattern) : strEqualCi(value, pattern);
  return strLike(value, strLen(value), pattern, strLen(pattern), '%', '_', rules.escape, exact ? 1 : 0, 0);
}

BaseCatalogInfo::BaseCatalogInfo(BaseStatement* s, DataDictionaryType type) : statement(s), dictionaryType(type) {
  initRows(rows);
}

BaseCatalogInfo::~BaseCatalogInfo() {
  releaseInfo(this);
}

int BaseCatalogInfo::fetch(uint16_t* status) { return fetchNext(this, status); }

int BaseCatalogInfo::fetchRandom(uint64_t row, uint16_t* status) { return fetchAt(this, row, status); }

int BaseCatalogInfo::getData(uint16_t, int16_t, BaseOutString*, int32_t) {
  addOdbcError(BASE_ERR_GENERAL);
  return 1;
}

// The narrow form of baseCheckCatalogColumn, with the same rules for null, metadata id and case.
// The wildcard match is told to read the text in the locale's code page.
int BaseCatalogInfo::checkColumn(const unsigned char* value, const unsigned char* pattern, uint16_t nameColumn) {
  if (!pattern) return 1;
  if (!value) return 0;
  NameRules rules;
  bool exact = false;
  if (rules.readForMatch(statement, nameColumn, &exact)) return 0;
  if ((statement->options.flags & BaseStmtOptions::MetadataId) && !rules.escape)
    return exact ? strcmp(reinterpret_cast<const char*>(value), reinterpret_cast<const char*>(pattern)) == 0
                 : strEqualCi(value, pattern);
  return strLike(value, pattern, '%', '_', static_cast<unsigned char>(rules.escape), exact ? 1 : 0, 0, zuCPLocale);
}

// ---- statement operations ----

namespace {
// The strings a pending catalog call keeps for its repeated calls, by
// address, with their statement: the caller's own (in the 8-bit entries a
// conversion made for the one call) are gone by the time the repeated call
// reads them. The 8-bit build keeps the text on the argument stack and
// here only the buffers it was restored into, for the one call.
std::mutex keptMutex;
// The map is created on first use, and callers must hold keptMutex for as long as they use the
// reference.
std::unordered_map<uintptr_t, const BaseStatement*>& keptStrings() {
  static std::unordered_map<uintptr_t, const BaseStatement*> kept;
  return kept;
}

// The arguments mostly alternate between a string and its length, strings at even places.
// SQLSpecialColumns starts with a number, which moves its strings to 1, 3 and 5. SQLStatistics has
// strings at 0, 2 and 4 and ends with two plain numbers, so place 6 must not be taken for an
// address.
bool isStringArgument(uint16_t function, int i) {
  if (function == SQL_API_SQLSPECIALCOLUMNS) return i % 2 == 1 && i < 7;
  if (function == SQL_API_SQLSTATISTICS) return i % 2 == 0 && i < 6;
  return i % 2 == 0;
}

bool isKept(uintptr_t p) {
  std::lock_guard<std::mutex> lock(keptMutex);
  return keptStrings().count(p) != 0;
}

#if WD_BASE_UTF16
// A copy of the string of length units (SQL_NTS: up to its NUL), NUL
// ended; 0 when out of memory.
uintptr_t keepString(const BaseStatement* owner, uintptr_t p, SQLSMALLINT length) {
  const auto* units = reinterpret_cast<const unsigned short*>(p);
  size_t n = 0;
  if (length >= 0)
    n = static_cast<size_t>(length);
  else
    while (units[n]) n++;
  auto* copy = static_cast<unsigned short*>(ramMalloc((n + 1) * sizeof(unsigned short)));
  if (!copy) return 0;
  if (n) memcpy(copy, units, n * sizeof(unsigned short));
  copy[n] = 0;
  const auto kept = reinterpret_cast<uintptr_t>(copy);
  std::lock_guard<std::mutex> lock(keptMutex);
  keptStrings()[kept] = owner;
  return kept;
}
#endif

// Only an address in the map is freed, so a caller's own string passed here is left alone. Erasing
// it under the lock also means that just one caller gets to free it.
void dropKept(uintptr_t p) {
  {
    std::lock_guard<std::mutex> lock(keptMutex);
    if (!keptStrings().erase(p)) return;
  }
  ramFree(reinterpret_cast<void*>(p));
}

// The copies of an earlier call of owner that was left pending.
void dropKeptOf(const BaseStatement* owner) {
  // The addresses are collected and erased under the lock, then freed after it is released, which
  // keeps the time under the lock short.
  std::vector<uintptr_t> mine;
  {
    std::lock_guard<std::mutex> lock(keptMutex);
    for (auto it = keptStrings().begin(); it != keptStrings().end();) {
      if (it->second == owner) {
        mine.push_back(it->first);
        it = keptStrings().erase(it);
      } else {
        ++it;
      }
    }
  }
  for (uintptr_t p : mine) ramFree(reinterpret_cast<void*>(p));
}
}  // namespace

#if !WD_BASE_UTF16
namespace {
// A string argument as the 8-bit build saves it: its UTF-16 units (the
// restored buffer's spare bytes end it), an empty one as one NUL unit so
// that it stays apart from a null one.
void saveString(BaseStatement* s, uintptr_t p, SQLSMALLINT length, ZUSIZE_T* slots) {
  // A null string is saved with 0 bytes and an empty one with 2, so restoring can tell them apart.
  // The slot count is one 4-byte word for each started group of four bytes, plus one: three units
  // make 6 bytes and 3 slots, an empty string 2, a null one 1.
  static const unsigned short kEmpty = 0;
  const auto* units = reinterpret_cast<const unsigned short*>(p);
  size_t n = 0;
  if (units && length >= 0)
    n = static_cast<size_t>(length);
  else if (units)
    while (units[n]) n++;
  if (units && !n) units = &kEmpty;
  const unsigned long bytes = units ? static_cast<unsigned long>((n ? n : 1) * sizeof(unsigned short)) : 0;
  s->asyncSaveInfoStr(reinterpret_cast<const unsigned char*>(units), bytes);
  *slots += (bytes + 3) / 4 + 1;
}

void keepRestored(const BaseStatement* owner, uintptr_t p) {
  std::lock_guard<std::mutex> lock(keptMutex);
  keptStrings()[p] = owner;
}
}  // namespace
#endif

int BaseStatement::catalogRestoreArguments(uintptr_t* args, int count) {
  // On a first call the arguments stay as the application passed them. Only a repeated call has
  // them replaced by what was saved when the earlier one was left pending.
  if (!(stmtFlags & AsyncPending)) return 0;
#if WD_BASE_UTF16
  for (int i = count - 1; i >= 0; i--) args[i] = popArgument();
  return 0;
#else
  // The strings come back from their saved words, in buffers of their own
  // that the call's end frees.
  int failed = 0;
  // The stack gives back the last argument first, so the loop runs downwards to mirror the order
  // in which catalogEntryExit pushed them.
  for (int i = count - 1; i >= 0; i--) {
    if (!isStringArgument(catalogFunction, i) || i + 1 >= count) {
      args[i] = popArgument();
      continue;
    }
    uint64_t bytes = 0;
    // A null result is ambiguous: with 0 bytes the saved argument was null, with a non-zero count
    // its buffer could not be made. The loop goes on after a failure so that the remaining
    // arguments are still taken off the stack.
    char* text = asyncRestoreInfoStr(&bytes, 8);
    args[i] = reinterpret_cast<uintptr_t>(text);
    if (text)
      keepRestored(this, args[i]);
    else if (bytes)
      failed = 1;
  }
  if (failed) {
    // Nothing of the abandoned call stays on the stack.
    while (argumentStack.getCount()) popArgument();
    return 1;
  }
  return 0;
#endif
}

SQLRETURN BaseStatement::catalogEntryExit(int failed, const uintptr_t* args, int count) {
  const uint16_t function = catalogFunction;
#if !WD_BASE_UTF16
  if (!failed && (stmtFlags & AsyncPending)) {
    const ZUSIZE_T depth = argumentStack.getCount();
    ZUSIZE_T expected = depth;
    for (int i = 0; i < count; i++) {
      if (!isStringArgument(function, i) || i + 1 >= count) {
        pushArgument(args[i]);
        expected++;
        continue;
      }
      saveString(this, args[i], static_cast<SQLSMALLINT>(args[i + 1]), &expected);
    }
    // The pushes above are not checked one by one. Comparing the depth reached with the depth
    // expected shows whether any of them failed.
    if (argumentStack.getCount() == expected) {
      // The words hold the strings now: the buffers restored for this
      // call go.
      for (int i = 0; i < count; i++)
        if (isStringArgument(function, i) && args[i] && isKept(args[i])) dropKept(args[i]);
      return standardExit(SQL_STILL_EXECUTING);
    }
    ramAddMemoryError();
    failed = 1;
    while (argumentStack.getCount()) popArgument();
  }
#else
  if (!failed && (stmtFlags & AsyncPending)) {
    uintptr_t saved[16];
    bool fresh[16] = {};
    for (int i = 0; i < count && i < 16 && !failed; i++) {
      saved[i] = args[i];
      // A string kept by an earlier round is pushed again under the same address, so polling a
      // pending call repeatedly makes no new copies. Numbers and null strings also go through
      // unchanged.
      if (!isStringArgument(function, i) || !args[i] || isKept(args[i]) || i + 1 >= count) continue;
      saved[i] = keepString(this, args[i], static_cast<SQLSMALLINT>(args[i + 1]));
      fresh[i] = true;
      if (!saved[i]) {
        ramAddMemoryError();
        failed = 1;
      }
    }
    for (int i = 0; i < count && !failed; i++) failed = pushArgument(saved[i]);
    if (!failed) return standardExit(SQL_STILL_EXECUTING);
    // Only copies made in this round are undone here. Those kept from an earlier round are still
    // in args and are dropped by the loop that ends the call.
    for (int i = 0; i < count && i < 16; i++)
      if (fresh[i] && saved[i]) dropKept(saved[i]);
  }
#endif
  // The call is over: the strings kept for it go.
  for (int i = 0; i < count; i++)
    if (isStringArgument(function, i) && args[i] && isKept(args[i])) dropKept(args[i]);
  if (failed) {
    stmtFlags &= ~AsyncPending;
    resetToAllocated(0, 0);
    return standardExit(SQL_ERROR);
  }
  return standardExit(SQL_SUCCESS);
}

int BaseStatement::catalogPreamble() {
  // A repeated call must find the statement as the pending one left it, so the state checks and
  // the reset below are for new calls only.
  if (stmtFlags & AsyncPending) return 0;
  // No call of this statement is pending: what an abandoned one kept goes.
  dropKeptOf(this);
  if (baseAwaitsData(state)) {
    addOdbcError(kErrSequence);
    return 1;
  }
  if (state == STMT_CURSOR_OPEN && !(connection->workarounds2 & 0x10000)) {
    addOdbcError(BASE_ERR_CURSOR_STATE);
    return 1;
  }
  if (state != STMT_ALLOCATED && resetToAllocated(0, 0)) return 1;
  prepareKind = PREP_CATALOG;
  return 0;
}

int BaseStatement::catalogRemoveFileNameExtension(unsigned short* name) {
  if (!connection->hasCap(capStripTableExtension) || !name) return 0;
  unsigned short* last = nullptr;
  // Only the last dot counts: A.B.DBF becomes A.B. A name without a dot is unchanged.
  for (unsigned short* p = name; *p; p++)
    if (*p == '.') last = p;
  if (last) *last = 0;
  return 0;
}

// Checks one name argument and produces *value, the plain name, and *pattern, the form for
// matching, if the caller wants one. Both are heap copies. They are left untouched when the
// argument sets no restriction, so callers should preset them to null. An error found after the
// copies leaves them in place for the caller to free.
int BaseStatement::verifyInputLength(const unsigned short* text, SQLINTEGER length, uint16_t infoType,
                                     unsigned short** value, unsigned short** pattern) {
  const bool metadata = (options.flags & BaseStmtOptions::MetadataId) != 0;
  uint32_t maximum = 0;
  if (!text) {
    // A null name is an error only under metadata id, and only if the data source gives a maximum
    // length for that kind of name. The column name of the special columns call is exempt.
    if (!metadata) return 0;
    if (currentFunctionId == BASE_FN_SPECIAL_COLUMNS && infoType == SQL_MAX_COLUMN_NAME_LEN) return 0;
    if (connection->getInfoNumber(infoType, &maximum)) return 1;
    if (!maximum) return 0;
    addOdbcError(BASE_ERR_NULL_ARGUMENT);
    return 1;
  }
  NameRules rules;
  if (rules.read(connection)) return 1;
  ZUSIZE_T units = 0;
  if (length == SQL_NTS) {
    units = strLen(text);
  } else if (length < 0) {
    addOdbcError(BASE_ERR_NAME_LENGTH);
    return 1;
  } else {
    units = static_cast<ZUSIZE_T>(length);
  }
  if (metadata) {
    while (units && *text == ' ') {
      text++;
      units--;
    }
    while (units && text[units - 1] == ' ') units--;
  }
  // Noted before normalise strips the quotes, because the folding at the end must leave a quoted
  // name's case alone.
  const bool quotedAsGiven = rules.quote && units >= 2 && text[0] == rules.quote && text[units - 1] == rules.quote;
  // Quotes go; an unquoted name folds under metadata id unless the data
  // source is case-sensitive.
  auto normalise = [&](unsigned short* buffer, ZUSIZE_T n) {
    // An unchanged length means no quotes were removed, which is how an unquoted name is
    // recognised.
    const ZUSIZE_T left = rules.quote ? strRemoveQuotes(buffer, n, rules.quote) : n;
    if (left == n && rules.identifierCase != SQL_IC_SENSITIVE && metadata) strUpper(buffer, n);
    if (left != n) buffer[left] = 0;
    if (infoType == SQL_MAX_TABLE_NAME_LEN) catalogRemoveFileNameExtension(buffer);
  };
  if (!pattern) {
    if (!(*value = baseCopyUnits(text, units, units))) return 1;
    normalise(*value, units);
  } else {
    // A lone % matches everything, so it is treated as no restriction and both results stay unset.
    // Under metadata id it is an ordinary name.
    if (!metadata && units == 1 && text[0] == '%') return 0;
    // Wildcards are literal under metadata id, so each gets an escape: with a backslash as escape,
    // A_B becomes A\_B. The room is doubled because every unit might need one.
    if (metadata && rules.escape) {
      if (!(*pattern = baseCopyUnits(text, 0, units * 2))) return 1;
      ZUSIZE_T n = 0;
      for (ZUSIZE_T i = 0; i < units; i++) {
        if (text[i] == '%' || text[i] == '_') (*pattern)[n++] = rules.escape;
        (*pattern)[n++] = text[i];
      }
      (*pattern)[n] = 0;
      normalise(*pattern, n);
    } else {
      if (!(*pattern = baseCopyUnits(text, units, units))) return 1;
      normalise(*pattern, units);
    }
    const ZUSIZE_T n = strLen(*pattern);
    if (!(*value = baseCopyUnits(*pattern, n, n))) return 1;
    if (rules.escape && !(currentFunctionId == BASE_FN_TABLES && infoType == SQL_MAX_CATALOG_NAME_LEN)) {
      // The value loses every escape; the pattern keeps one only where it
      // still quotes a wildcard or an escape.
      unsigned short* v = *value;
      ZUSIZE_T out = 0;
      // Both loops shorten the text in place, which works because the write index never passes the
      // read index. With a backslash as escape, A\_B gives the value A_B and keeps its pattern,
      // while A\BC becomes ABC in both.
      for (ZUSIZE_T i = 0; i < n; i++) {
        if (v[i] == rules.escape && i + 1 < n) i++;
        v[out++] = v[i];
      }
      v[out] = 0;
      unsigned short* p = *pattern;
      out = 0;
      for (ZUSIZE_T i = 0; i < n; i++) {
        if (p[i] != rules.escape) {
          p[out++] = p[i];
          continue;
        }
        if (i + 1 >= n) break;
        const unsigned short next = p[++i];
        if (next == '%' || next == '_' || next == rules.escape) p[out++] = rules.escape;
        p[out++] = next;
      }
      p[out] = 0;
    }
  }
  if (connection->getInfoNumber(infoType, &maximum)) return 1;
  // The length is taken from the finished value, so blanks, quotes and escapes that were removed
  // do not count towards the limit.
  const ZUSIZE_T characters = zuCharLen(*value);
  // A maximum of 0 is no limit.
  if (maximum && characters > maximum) {
    *addOdbcError(BASE_ERR_NAME_LENGTH, tooLongMessage(infoType)) << static_cast<const unsigned short*>(*value)
                                                                   << maximum;
    return 1;
  }
  // Catches a name that was given a length but came out empty although this kind has no maximum,
  // such as two blanks of length 2 under metadata id.
  if (!maximum && !characters && length != 0 && length != SQL_NTS) {
    addOdbcError(BASE_ERR_NO_SUCH_NAMES);
    return 1;
  }
  if (maximum && (connection->workarounds & 0x400000) && !quotedAsGiven) {
    strUpper(*value);
    if (pattern && *pattern) strUpper(*pattern);
  }
  return 0;
}

int BaseStatement::catalogInit(uint16_t count, const BaseResultColInfo* columns, int16_t sizeRecord) {
  const int32_t codePage = connection->hasCap(capUnicodeCompile) ? BASE_CP_UTF16LE
                           : driverTextEncoding == BASE_TEXT_UTF8 ? 106
                                                                  : connection->appCodePage;
  if (allocArrays(count, 1)) return 1;
  const bool wideTypes =
      connection->hasCap(capWideCatalogTypes) && !(connection->connectFlags & BASE_APP_ANSI);
  for (uint16_t n = 1; n <= count; n++) {
    const BaseResultColInfo& d = columns[n - 1];
    auto* r = static_cast<BaseIRDRecord*>(ird->record(n));
    if (!r) return 1;
    // A name the record owns is freed before the pointer is replaced. Marking the new one as
    // borrowed keeps the constant text from being freed on the next call.
    if (!r->nameBorrowed) ramFree(r->name);
    r->name = const_cast<BaseTextTraits::Unit*>(d.name);
    r->nameBorrowed = 1;
    int16_t t = d.sqlType;
    // Narrow types turn into their wide counterparts only if the driver asks for it and the
    // application is not an ANSI one. Either way the text columns get the code page chosen above.
    if (wideTypes) {
      t = t == SQL_CHAR ? SQL_WCHAR : t == SQL_VARCHAR ? SQL_WVARCHAR : t == SQL_LONGVARCHAR ? SQL_WLONGVARCHAR : t;
      if (t == SQL_WCHAR || t == SQL_WVARCHAR || t == SQL_WLONGVARCHAR) r->codePage = codePage;
    } else if (baseSqlTypeIn(VELTR_SqlCharacter, t)) {
      r->codePage = codePage;
    }
    r->type = t;
    r->precision = d.columnSize;
    r->length = d.columnSize;
    if (baseSqlTypeIn(VELTR_SqlCharacterOrBinary, t)) r->octetLength = d.columnSize;
    r->nullable = d.nullable;
    r->flags = 0;
    r->searchable = 0;
    r->updatable = 0;
  }
  // A negative sizeRecord means there is no such column. This has to follow the loop, which would
  // otherwise overwrite the precision.
  if (connection->hasCap(capCatalogSize1024) && sizeRecord >= 0)
    if (BaseRecord* r = ird->record(static_cast<uint16_t>(sizeRecord))) r->precision = 1024;
  resultColumns = count;
  if (calcPrecisionAndScale()) return 1;
  stmtFlags |= ColumnsDescribed;
  return 0;
}

// Stored rows hold UTF-16, and convertColumn passes the record's code page on to the conversion.
// Character records therefore have to say UTF-16LE before such rows are delivered.
int BaseStatement::correctCatalogCodePages() {
  for (uint16_t n = 1; n <= resultColumns; n++) {
    auto* r = static_cast<BaseIXDRecord*>(ird->record(n));
    if (r && baseSqlTypeIn(VELTR_SqlCharacter, r->type)) r->codePage = BASE_CP_UTF16LE;
  }
  return 0;
}

int BaseStatement::catalogDriverGetData(uint16_t column, int16_t cType, BaseOutString* out, int32_t codePage) {
  // The setting belongs to the whole statement, so it is put back even when the read fails.
  const int32_t saved = readWideCodePage;
  readWideCodePage = codePage;
  const int rc = getData(column, cType, out);
  readWideCodePage = saved;
  return rc;
}

// Copies one column of the driver's current row into a field of a row object, which catalogInfoW's
// column table must describe. A null value or an unsupported type leaves the target untouched and
// still succeeds, so the field needs its default beforehand. Copied text belongs to the target.
int BaseStatement::catalogCopyData(uint16_t column, void* target) {
  const int16_t type = catalogInfoW->columnInfo[column - 1].sqlType;
  if (type == SQL_INTEGER || type == SQL_SMALLINT) {
    int32_t wide = 0;
    int16_t small = 0;
    SQLLEN length = 0;
    const bool isLong = type == SQL_INTEGER;
    BaseOutString out(isLong ? static_cast<void*>(&wide) : static_cast<void*>(&small),
                      static_cast<SQLLEN>(isLong ? 4 : 2), &length, nullptr);
    if (getData(column, isLong ? SQL_C_SLONG : SQL_C_SSHORT, &out)) return 1;
    if (length == SQL_NULL_DATA) return 0;
    if (isLong)
      *static_cast<int32_t*>(target) = wide;
    else
      *static_cast<int16_t*>(target) = small;
    return 0;
  }
  if (!isCopiedAsText(connection, type)) return 0;
  convertedLength = -1;
  unsigned short buffer[kCopyBufferBytes / 2];
  SQLSMALLINT length = 0;
  BaseOutString out(buffer, static_cast<SQLSMALLINT>(kCopyBufferBytes), &length,
                    static_cast<zuCPType>(appUnicodeType));
  if (catalogDriverGetData(column, SQL_C_WCHAR, &out, BASE_CP_UTF16LE)) return 1;
  if (length == SQL_NULL_DATA) return 0;
  // A longer value was cut to the buffer (its warning posted).
  const ZUSIZE_T units =
      static_cast<ZUSIZE_T>(length < 0 ? 0 : length > static_cast<SQLSMALLINT>(kCopyBufferBytes - 2) ? (kCopyBufferBytes - 2) : length) / 2;
  // The reported length can exceed what the buffer holds, so it was limited to 6002 bytes: a value
  // of 8000 bytes is copied as 3001 units, which leaves out the buffer's last unit, the NUL.
  unsigned short* copy = baseCopyUnits(buffer, units, units);
  if (!copy) return 1;
  *static_cast<unsigned short**>(target) = copy;
  return 0;
}

// Reads a text column as UTF-16 from the stored result, from the driver as wide text, or from the
// driver as narrow text that is then converted. A null value is reported as a length of -1, which
// keeps it apart from an empty one.
int BaseStatement::getCharData(uint16_t column, unsigned short* buffer, uint16_t bufferBytes, int16_t* lengthUnits,
                               int fromResult) {
  convertedLength = -1;
  SQLSMALLINT length = 0;
  int rc = 0;
  // A driver whose narrow text is UTF-8 is read wide too: the application's
  // code page may not hold the names.
  if (fromResult || connection->hasCap(capUnicodeCompile) || connection->narrowType == zuCPUTF8) {
    BaseOutString out(buffer, static_cast<SQLSMALLINT>(bufferBytes), &length,
                      static_cast<zuCPType>(appUnicodeType));
    if (fromResult) {
      if (!catalogInfoW) {
        addOdbcError(BASE_ERR_GENERAL);
        return 1;
      }
      rc = catalogInfoW->getData(column, SQL_C_WCHAR, &out, BASE_CP_UTF16LE);
    } else {
      rc = catalogDriverGetData(column, SQL_C_WCHAR, &out, BASE_CP_UTF16LE);
    }
    if (rc) return 1;
    *lengthUnits = length == SQL_NULL_DATA ? -1 : static_cast<int16_t>(length / 2);
    return 0;
  }
  unsigned char narrow[1024];
  BaseOutString out(narrow, static_cast<SQLSMALLINT>(sizeof narrow), &length);
  if (getData(column, SQL_C_CHAR, &out)) return 1;
  if (length == SQL_NULL_DATA) {
    *lengthUnits = -1;
    return 0;
  }
  // The driver may report more than it could store, so the count is held to the 1023 bytes that
  // fit before the NUL.
  const uint32_t bytes = static_cast<uint32_t>(length < 0 ? 0 : length > 1023 ? 1023 : length);
  uint32_t written = 0;
  int truncated = 0;
  if (convertData(connection->appCodePage, narrow, bytes, BASE_CP_UTF16LE, buffer, bufferBytes, &written, &truncated))
    return 1;
  *lengthUnits = static_cast<int16_t>(written / 2);
  return 0;
}

int BaseStatement::catalogDriverExecuted() {
  executeFinalize();
  // A cursor name is needed only if there is a result to fetch from, and a name already set is
  // kept.
  if (resultColumns && !cursorName) return genDfltCursorName();
  return 0;
}

int BaseStatement::catalogDriverFetchComplete() { return setToAllocatedState(0); }

namespace {
// The head of a chain goes; the object it enclosed becomes the head.
template <class Info>
int popHead(Info*& head) {
  Info* info = head;
  if (!info) return 0;
  head = info->enclosing;
  // The link must be cut before the delete, since the destructor deletes whatever it still
  // encloses and would take the new head with it.
  info->enclosing = nullptr;
  delete info;
  return 0;
}
}  // namespace

// Makes info the head of the chain. A nested result gets an IRD of its own and the outer one is
// saved in info, while the outermost result uses the statement's. On failure info is not linked
// and still belongs to the caller.
int BaseStatement::catalogStmtLinkW(BaseCatalogInfoW* info) {
  info->savedColumnCount = resultColumns;
  info->savedIRD = nullptr;
  if (catalogInfoW) {
    BaseIRD* outer = ird;
    if (allocIRD(&ird) || !ird) {
      delete ird;
      ird = outer;
      return 1;
    }
    info->savedIRD = outer;
  }
  resultColumns = 0;
  stmtFlags &= ~ColumnsDescribed;
  info->enclosing = catalogInfoW;
  catalogInfoW = info;
  return 0;
}

// Undoes catalogStmtLinkW: the outer IRD and column count return and the columns count as
// described again. savedIRD is cleared so that the destructor finds nothing left to restore.
// Without a linked object nothing happens.
int BaseStatement::catalogStmtUnlinkW() {
  BaseCatalogInfoW* info = catalogInfoW;
  if (!info) return 0;
  if (info->savedIRD) {
    delete ird;
    ird = info->savedIRD;
  }
  resultColumns = info->savedColumnCount;
  stmtFlags |= ColumnsDescribed;
  info->savedIRD = nullptr;
  info->savedColumnCount = 0;
  return popHead(catalogInfoW);
}

// The narrow chain only takes over ownership here; unlike catalogStmtLinkW, it leaves the IRD and
// the column count alone.
int BaseStatement::catalogStmtLink(BaseCatalogInfo* info) {
  info->enclosing = catalogInfo;
  catalogInfo = info;
  return 0;
}

int BaseStatement::catalogStmtUnlink() { return popHead(catalogInfo); }
