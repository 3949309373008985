/*
 * Manages the ODBC descriptors: the application ones that hold buffer bindings, the parameter
 * descriptions (IPD) and the result columns (IRD), the last read through GetIRDField and
 * IrdColumn. The bind calls and the descriptor calls converge on SetADRec and SetIPDRec or on
 * single-field setters, which keep records in a 1-based array per descriptor. GatherBoundParams
 * later pairs application and IPD records into parameter values, and FillBoundColumns writes a
 * fetched row into the bound buffers. Consistency flags and cached strides live in the
 * descriptors, so a change to a binding must clear them.
 */
#include "tdsdesc.h"

#include <string.h>

#include <initializer_list>

#include "tdsbuffers.h"
#include "tdscolumns.h"
#include "tdsdescribe.h"
#include "tdsdiag.h"
#include "tdsgetdata.h"
#include "tdsipdfill.h"
#include "tdspacket.h"
#include "tdsparam.h"
#include "tdsprepare.h"
#include "tdsresources.h"
#include "tdsstatement.h"
#include "tdsunistr.h"

namespace tdsw {

namespace {

enum : uint16_t { kAllocImplicit = 1, kAllocApplication = 2 };
// State of an entry in the connection's descriptor list. A free entry still points to its
// DescriptorRecord, which AllocDesc takes again.
enum : uint16_t { kSlotInUse = 2, kSlotFree = 3 };
enum : uint32_t { kStResultOpen = 0x800, kStTextRefreshed = 0x80000 };
enum : uint32_t { kServerPrecision38 = 0x80, kServerTds70 = 0x10000 };

bool odbc2(const ConnectionRecord* c) { return c->connFlags & kConnOdbc2; }
bool tds70(const ConnectionRecord* c) { return c->serverFlags & kServerTds70; }

// Gives null for a null handle or one of another kind, which callers turn into SQL_INVALID_HANDLE.
// The kind is read through the pointer, so a non-null handle must point to a live handle record.
DescriptorRecord* descriptorOf(SQLHDESC handle) {
  DescriptorRecord* d = static_cast<DescriptorRecord*>(handle);
  if (!d) return nullptr;
  uint32_t k = d->head.kind;
  return k == kImplParamDescriptor || k == kImplRowDescriptor || k == kAppDescriptor ? d : nullptr;
}

void clearDiagnostics(void* handle) {
  if (static_cast<HandleHead*>(handle)->diagFlags & kDiagHasRecords) FreeErrors(handle);
}

short refuseRecord(void* handle, uint16_t id, int record) {
  PostSQLErrorEx(handle, id, -2, record);
  return SQL_ERROR;
}

// Takes internal codes: dates and times as 9 to 11, intervals as 13 to 25. A concise code such as
// 93 must pass through InternalType first or it is refused.
bool acceptedCType(int t) {
  switch (t) {
    case 1: case 2: case 4: case 5: case 7: case 8: case 9: case 10: case 11: case 99:
    case -2: case -6: case -7: case -8: case -11: case -15: case -16: case -17: case -18:
    case -25: case -26: case -27: case -28:
      return true;
    default:
      return IsIntervalCode(t);
  }
}

// The wide character types and the GUID, -11 to -8, need a server with kServerTds70; the other
// codes do not depend on the connection.
bool acceptedIpdType(const ConnectionRecord* c, int t) {
  if (t >= -7 && t <= 7 && t != 0) return true;
  if (t == 11 || t == 12) return true;
  return tds70(c) && t >= -11 && t <= -8;
}

// A descriptor without a statement gives 0, the same value as SQL_UB_OFF. Callers that must tell
// the two apart test d->statement first.
uint16_t bookmarkKind(const DescriptorRecord* d) {
  if (!d->statement) return 0;
  return static_cast<uint16_t>(d->statement->options[StatementOptionSlot(SQL_ATTR_USE_BOOKMARKS)]);
}

// The first allocation has room for at least 5 records: n = 3 asks for 5, n = 12 asks for 12. An
// existing array is returned unchecked, so Record must match the descriptor's kind.
template <typename Record>
PlArray* ensureRecords(DescriptorRecord* d, unsigned n) {
  if (!d->records) {
    d->records = PlAlloc(d, static_cast<uint16_t>(n > 5 ? n : 5), 5, sizeof(Record));
    if (!d->records) return nullptr;
  }
  return d->records;
}

// A record stored at n, the records between the old count and n empty.
template <typename Record>
int storeRecord(DescriptorRecord* d, unsigned n, const Record& r) {
  if (!ensureRecords<Record>(d, n)) return -1;
  Record empty{};
  // With 2 records in use and n = 5, this adds empty records 3 and 4 before 5 is stored. An empty
  // record reads as unbound or, in the IPD, as not described.
  for (unsigned i = d->records->used + 1u; i < n; ++i) {
    // The array returned replaces d->records at every step, so a record pointer fetched before a
    // store must be fetched again afterwards.
    PlArray* grown = PlAddNewI(d, d->records, i, &empty);
    if (!grown) return -1;
    d->records = grown;
  }
  PlArray* grown = PlAddNewI(d, d->records, n, &r);
  if (!grown) return -1;
  d->records = grown;
  return 0;
}

// An unbound record passes whatever its other fields hold, so that an application can set the
// fields one at a time and bind last.
uint16_t checkADRecord(const ADRecord& r) {
  if (!r.dataPointer) return 0;
  if (!acceptedCType(r.type)) return kMsgInconsistentDesc;
  // For a numeric, length holds the precision: precision 5 with scale 2 passes, precision 5 with
  // scale 7 does not.
  if (r.type == SQL_C_NUMERIC && (r.length < 1 || r.length > 38 || r.length < r.scale)) return kMsgPrecisionScale;
  return 0;
}

uint16_t checkIPDRecord(ConnectionRecord* c, const IPDRecord& r) {
  if (r.type == 0) return 0;
  if (!acceptedIpdType(c, r.type)) return kMsgInconsistentDesc;
  // Copies, because CheckSqlPrecScale lowers or replaces out-of-range values for ODBC 2
  // applications; the check must not alter the stored record.
  SQLULEN size = r.columnSize;
  int16_t digits = r.decimalDigits;
  return CheckSqlPrecScale(c, r.type, &size, &digits);
}

bool textColumnType(uint8_t t) { return t == kImage || t == kText || t == kNText; }

}  // namespace

// Folds the concise codes into the internal ranges: 91 to 93 become 9 to 11 and 101 to 113 become
// 13 to 25. So 93 gives 11 and 103 gives 15; other codes pass unchanged. Records hold the internal
// form.
int16_t InternalType(int type) {
  if (type >= 91 && type <= 93) return static_cast<int16_t>(type - 82);
  if (type >= 101 && type <= 113) return static_cast<int16_t>(type - 88);
  return static_cast<int16_t>(type);
}
// The way back for values reported to the application: 11 gives 93 and 25 gives 113.
int16_t ConciseType(int type) {
  if (IsDateTimeCode(type)) return static_cast<int16_t>(type + 82);
  if (IsIntervalCode(type)) return static_cast<int16_t>(type + 88);
  return static_cast<int16_t>(type);
}
bool IsDateTimeCode(int type) { return type >= 9 && type <= 11; }
// Starts at 13 because 12, between the date and the interval codes, is SQL_VARCHAR.
bool IsIntervalCode(int type) { return type >= 13 && type <= 25; }
bool IsWideSql(int type) { return type == SQL_WCHAR || type == SQL_WVARCHAR || type == SQL_WLONGVARCHAR; }

void SetADRecDefaults(ADRecord* r) {
  memset(r, 0, sizeof *r);
  r->type = SQL_C_DEFAULT;
}

// The type stays 0, which the checks and GatherBoundParams read as a parameter not yet described.
void SetIPDRecDefaults(IPDRecord* r) {
  memset(r, 0, sizeof *r);
  r->parameterType = SQL_PARAM_INPUT;
  r->nullable = SQL_NULLABLE;
}

namespace {
// Sets the type, its interval code and the size and scale that go with it. Types without a case
// here, such as 4, keep the size and scale already in the record, so callers with a new record set
// its defaults first.
template <typename Record, typename Size, typename Scale>
void typeDefaults(Record* r, int16_t type, Size& size, Scale& scale) {
  r->intervalCode = 0;
  switch (type) {
    case 2: case 3: size = 38; scale = 0; break;
    case 6: size = 53; break;
    case 7: size = 24; break;
    // The subcode counts from 1: 9 gives 1 for a date, 10 gives 2 for a time, and 11 below gives 3
    // for a timestamp.
    case 9: case 10: r->intervalCode = static_cast<int16_t>(type - 8); scale = 0; break;
    case 11: r->intervalCode = 3; scale = 6; break;
    case -11: size = 16; break;
    case -4: case -3: case -2: case -1: case 1: case 12: size = 1; break;
    default:
      if (IsIntervalCode(type)) {
        // Interval subcodes run from 1 to 13: type 13 gives 1 and type 25 gives 13.
        r->intervalCode = static_cast<int16_t>(type - 12);
        size = 2;
        // These four intervals end in seconds and so get 6 fractional digits; the others have no
        // fraction.
        scale = type == 18 || type == 22 || type == 24 || type == 25 ? 6 : 0;
      }
      break;
  }
  r->type = type;
}
}  // namespace

void SetTypeDefaults(ADRecord* r, int16_t type) { typeDefaults(r, type, r->length, r->scale); }
void SetTypeDefaults(IPDRecord* r, int16_t type) { typeDefaults(r, type, r->columnSize, r->decimalDigits); }

unsigned RecordCount(const DescriptorRecord* d) { return d->records ? d->records->used : 0; }

// The kind is tested before the cast because both record types share the same array field. Record
// 0, the bookmark, is outside the array and gives null here.
ADRecord* ADRecordAt(DescriptorRecord* d, unsigned n) {
  if (d->head.kind != kAppDescriptor || !d->records || n == 0 || n > d->records->used) return nullptr;
  return reinterpret_cast<ADRecord*>(d->records->slot(n));
}

IPDRecord* IPDRecordAt(DescriptorRecord* d, unsigned n) {
  if (d->head.kind != kImplParamDescriptor || !d->records || n == 0 || n > d->records->used) return nullptr;
  return reinterpret_cast<IPDRecord*>(d->records->slot(n));
}

namespace {
// The memset overwrites the records pointer without freeing it, so this is for a new statement or
// one whose descriptors were released. The row descriptor alone starts without kDescConsistent.
void initImplicit(DescriptorRecord* d, StatementRecord* s, uint32_t kind) {
  memset(d, 0, sizeof *d);
  d->head.kind = kind;
  d->connection = s->connection;
  d->statement = s;
  d->allocType = kAllocImplicit;
  d->descFlags = kind == kImplRowDescriptor ? 0 : kDescConsistent;
  d->arraySize = 1;
  d->rowsetSize = 1;
}
}  // namespace

// The ard and apd pointers refer to members of the statement itself, so the StatementRecord must
// not be moved or copied in memory afterwards.
void InitStatementDescriptors(StatementRecord* s) {
  initImplicit(&s->ipd, s, kImplParamDescriptor);
  initImplicit(&s->implicitApd, s, kAppDescriptor);
  initImplicit(&s->ird, s, kImplRowDescriptor);
  initImplicit(&s->implicitArd, s, kAppDescriptor);
  s->ard = &s->implicitArd;
  s->apd = &s->implicitApd;
}

void FreeDescriptorRecords(DescriptorRecord* d) {
  SQLFreeMemory(d, d->records);
  d->records = nullptr;
}

// Application descriptors are detached first, so that their use counts drop while the statement
// still points to them. They remain allocated on the connection; the four embedded ones lose their
// records.
void ReleaseStatementDescriptors(StatementRecord* s) {
  if (s->ard && s->ard != &s->implicitArd) FreeDesc(s->ard, s, 1);
  if (s->apd && s->apd != &s->implicitApd) FreeDesc(s->apd, s, 2);
  DescriptorRecord* own[] = {&s->ipd, &s->implicitApd, &s->ird, &s->implicitArd};
  for (DescriptorRecord* d : own) {
    d->head.diagFlags &= static_cast<uint16_t>(~kDiagKeep);
    FreeErrors(d);
    FreeDescriptorRecords(d);
  }
}

// Zeroes the records in use and keeps the array for the next bindings. The count has to be read
// for the memset before it is reset.
void EmptyDescriptor(DescriptorRecord* d) {
  if (d->records) {
    memset(d->records->slot(1), 0, static_cast<size_t>(d->records->used) * d->records->elementSize);
    d->records->used = 0;
  }
  if (d->head.kind == kAppDescriptor) d->bookmarkRecord.dataPointer = nullptr;
}

// Reuses a free entry's block when there is one, otherwise allocates a block and appends an entry.
// Returns 0, or -1 with the descriptor list unchanged.
int AllocDesc(ConnectionRecord* c, DescriptorRecord** out) {
  PlArray* list = c->descriptors;
  DescriptorEntry e{};
  unsigned slot = 0;
  // When the search stops at a free entry, e still holds its copy, which is used below. With slot
  // 0 the contents of e do not matter.
  for (unsigned i = list ? list->used : 0; i >= 1; --i) {
    GetPl(list, &e, i);
    if (e.state == kSlotFree && e.descriptor) {
      slot = i;
      break;
    }
  }
  DescriptorRecord* d = nullptr;
  if (slot) {
    d = e.descriptor;
    // The record array survives the memset: its count is set to 0 and its pointer put back,
    // otherwise the memory would be lost.
    PlArray* kept = d->records;
    if (kept) kept->used = 0;
    memset(d, 0, sizeof *d);
    d->records = kept;
  } else {
    d = static_cast<DescriptorRecord*>(SQLAllocateMemory(c, sizeof(DescriptorRecord)));
    if (!d) return -1;
  }
  d->head.kind = kAppDescriptor;
  d->connection = c;
  d->descFlags = kDescConsistent;
  d->allocType = kAllocApplication;
  d->rowsetSize = 1;
  d->arraySize = 1;
  if (slot) {
    e.state = kSlotInUse;
    // GetPl delivered a copy of the entry, so the new state has to be written back into the list.
    memcpy(list->slot(slot), &e, sizeof e);
  } else {
    DescriptorEntry added{kSlotInUse, d};
    // A connection without a descriptor list cannot take a new entry; the block is then freed and
    // -1 returned.
    PlArray* grown = list ? PlAddNewI(c, list, list->used + 1u, &added) : nullptr;
    if (!grown) {
      SQLFreeMemory(c, d);
      return -1;
    }
    c->descriptors = grown;
  }
  *out = d;
  return 0;
}

// Frees the descriptor blocks for good, unlike FreeDesc, which keeps them for reuse. Each must be
// detached from the statements before its memory goes, or their ard and apd would dangle.
void ReleaseApplicationDescriptors(ConnectionRecord* c) {
  PlArray* list = c->descriptors;
  if (!list) return;
  for (unsigned i = 1; i <= list->used; ++i) {
    DescriptorEntry e{};
    GetPl(list, &e, i);
    if (!e.descriptor) continue;
    // Statements that still use it go back to their own descriptors.
    FreeDesc(e.descriptor, nullptr, 3);
    FreeDescriptorRecords(e.descriptor);
    SQLFreeMemory(c, e.descriptor);
  }
  // FreeDesc has marked the entries free while they still point to the blocks released above.
  // Clearing them keeps AllocDesc from handing out such a block.
  memset(list->slot(1), 0, static_cast<size_t>(list->used) * list->elementSize);
  list->used = 0;
}

// Has two modes. With a statement given, it only detaches d from that statement: mask bit 1 for
// the ard, bit 2 for the apd. With null, it detaches d from the connection's statements, empties
// it and marks its list entry free for AllocDesc; the memory is not returned.
int FreeDesc(DescriptorRecord* d, StatementRecord* only, unsigned mask) {
  ConnectionRecord* c = d->connection;
  // Each role is counted by itself: a descriptor that is both ard and apd of one statement loses
  // two uses with mask 3. The test keeps the count from going below zero.
  auto release = [&](StatementRecord* s) {
    if ((mask & 1) && s->ard == d) {
      s->ard = &s->implicitArd;
      if (d->useCount) --d->useCount;
    }
    if ((mask & 2) && s->apd == d) {
      s->apd = &s->implicitApd;
      if (d->useCount) --d->useCount;
    }
  };
  if (only) {
    release(only);
    return 0;
  }
  // Under the list lock: other threads' statements come and go meanwhile.
  CriticalSectionEnter(&c->stateLock);
  for (unsigned i = 1; c->statements && i <= c->statements->used; ++i) {
    StatementRecord* s = nullptr;
    GetPl(c->statements, &s, i);
    if (s) release(s);
  }
  CriticalSectionLeave(&c->stateLock);
  d->head.diagFlags &= static_cast<uint16_t>(~kDiagKeep);
  FreeErrors(d);
  // The array stays allocated, since AllocDesc carries it over to the next owner of the block.
  if (d->records) d->records->used = 0;
  PlArray* list = c->descriptors;
  for (unsigned i = 1; list && i <= list->used; ++i) {
    DescriptorEntry e{};
    GetPl(list, &e, i);
    if (e.descriptor == d) {
      e.state = kSlotFree;
      memcpy(list->slot(i), &e, sizeof e);
    }
  }
  return 0;
}

// Returns 0 or a message id, and may change the values passed in. An ODBC 3 application gets the
// error, while for an ODBC 2 one the bad value is replaced by the upper limit and accepted.
uint16_t CheckSqlPrecScale(ConnectionRecord* c, int sqlType, SQLULEN* size, int16_t* digits) {
  const bool old = odbc2(c);
  // The upper limit also replaces a value that is too small: for ODBC 2, size 0 of a character
  // type becomes 8000, or 255 without kServerTds70.
  auto limit = [&](SQLULEN low, SQLULEN high, uint16_t id) -> uint16_t {
    if (*size >= low && *size <= high) return 0;
    if (!old) return id;
    *size = high;
    return 0;
  };
  // Only the upper end is tested, so this helper lets negative digits through.
  auto digitLimit = [&](SQLULEN high) -> uint16_t {
    if (*digits <= static_cast<SQLLEN>(high)) return 0;
    if (!old) return kMsgPrecisionScale;
    *digits = static_cast<int16_t>(high);
    return 0;
  };
  switch (sqlType) {
    case SQL_NUMERIC:
    case SQL_DECIMAL: {
      const bool big = c->serverFlags & kServerPrecision38;
      if (sqlType == SQL_NUMERIC && !big) return kMsgProgramType;
      // The size goes first because the digit limit below depends on its corrected value: for ODBC
      // 2, size 50 with 45 digits becomes 38 and then 38.
      if (uint16_t id = limit(1, big ? 38 : 19, kMsgColumnSize)) return id;
      return digitLimit(big ? *size : 4);
    }
    case SQL_TIMESTAMP:
      if (uint16_t id = limit(1, 23, kMsgColumnSize)) return id;
      return digitLimit(3);
    case SQL_CHAR: case SQL_VARCHAR: case SQL_BINARY: case SQL_VARBINARY: case SQL_WCHAR: case SQL_WVARCHAR:
      // The limit is in bytes. SetIPDRec has already doubled the size of wide types, so 4000
      // characters arrive as 8000 and pass, while 4001 arrive as 8002.
      return limit(1, tds70(c) ? 8000 : 255, kMsgColumnSize);
    case SQL_LONGVARCHAR: case SQL_LONGVARBINARY: case SQL_WLONGVARCHAR:
      // Any nonzero size will do for the long types; 0 is an error for ODBC 3 and becomes the
      // largest 32-bit length for ODBC 2.
      if (*size != 0) return 0;
      if (!old) return kMsgColumnSize;
      *size = 2147483647;
      return 0;
    case SQL_INTEGER: case SQL_SMALLINT: case SQL_FLOAT: case SQL_REAL: case SQL_BIGINT: case SQL_TINYINT:
    case SQL_BIT: case SQL_GUID:
    case SQL_DATE: case SQL_TIME:  // sent as DATETIME whatever their size
      return 0;
    default:
      return kMsgProgramType;
  }
}

uint16_t CheckDescRecConsistency(DescriptorRecord* d, unsigned n) {
  if (d->head.kind == kAppDescriptor) {
    ADRecord* r = ADRecordAt(d, n);
    return r ? checkADRecord(*r) : 0;
  }
  if (d->head.kind == kImplParamDescriptor) {
    IPDRecord* r = IPDRecordAt(d, n);
    return r ? checkIPDRecord(d->connection, *r) : 0;
  }
  return 0;
}

// Stops at the first record that fails and posts its number on the given handle, which need not be
// the descriptor. A row descriptor has nothing to check here and passes.
int CheckDescConsistency(void* handle, DescriptorRecord* d) {
  unsigned count = d->head.kind == kImplRowDescriptor ? 0 : RecordCount(d);
  for (unsigned n = 1; n <= count; ++n) {
    if (uint16_t id = CheckDescRecConsistency(d, n)) {
      PostSQLErrorEx(handle, id, -2, static_cast<int32_t>(n));
      return -1;
    }
  }
  d->descFlags |= kDescConsistent;
  return 0;
}

// The C type must come with dates as 9 to 11 but intervals still as 101 to 113, the form
// SQLBindParameter leaves them in. The internal interval codes 13 to 25 are refused.
bool ValidParamConversion(int cType, int sqlType) {
  // Comes before the C types that convert to everything, so even a character buffer is refused for
  // an SQL type outside -11 to 12.
  if (sqlType < -11 || sqlType > 12) return false;
  auto in = [sqlType](std::initializer_list<int> list) {
    for (int t : list)
      if (t == sqlType) return true;
    return false;
  };
  switch (cType) {
    case 1: case -8: case -2: case 99:
      return true;
    case 2: case 4: case 5: case 7: case 8: case -6: case -7: case -15: case -16: case -17: case -18:
    case -25: case -26: case -27: case -28:
      return in({-10, -9, -8, -7, -6, -5, -1, 1, 2, 3, 4, 5, 6, 7, 12});
    case 9: case 10: case 11:
      return in({-10, -9, -8, -1, 1, 9, 10, 11, 12});
    case -11:
      return in({-11, -10, -9, -8, -1, 1, 12});
    default:
      // Intervals with a single field, such as 103, also convert to the exact numeric types; those
      // with several fields, from 107 on, go only to character types.
      if (cType >= 101 && cType <= 106) return in({-10, -9, -8, -6, -5, -1, 1, 2, 3, 4, 5, 12});
      if (cType >= 107 && cType <= 113) return in({-10, -9, -8, -1, 1, 12});
      return false;
  }
}

// Writes one application record, or removes it. Record 0 is the bookmark and is kept outside the
// array. The handle, a statement or the descriptor, is the one that receives the errors; the type
// may be concise or internal.
short SetADRec(DescriptorRecord* d, void* handle, unsigned n, int16_t type, void* dataPtr, SQLLEN octetLength,
               SQLLEN precision, int16_t scale, SQLLEN* octetLengthPtr, SQLLEN* indicatorPtr, uint16_t bindFlags) {
  StatementRecord* s = d->statement;
  // A null pointer alone means unbind. SQLBindParameter passes a bind flag, so a parameter with a
  // null value pointer still gets its record.
  if (!dataPtr && bindFlags == 0) {
    if (n == 0) {
      d->bookmarkRecord.dataPointer = nullptr;
    } else if (ADRecord* r = ADRecordAt(d, n)) {
      memset(r, 0, sizeof *r);
      // Removing the last record also drops the unbound ones before it: with 1, 2 and 5 bound,
      // unbinding 5 lowers the count to 2.
      if (n == d->records->used) {
        while (d->records->used > 0 && !ADRecordAt(d, d->records->used)->dataPointer) --d->records->used;
      }
    }
  } else {
    ADRecord r;
    SetADRecDefaults(&r);
    SetTypeDefaults(&r, InternalType(type));
    r.dataPointer = dataPtr;
    r.octetLength = octetLength;
    r.octetLengthPointer = octetLengthPtr;
    r.indicatorPointer = indicatorPtr;
    // For dates, times and intervals ODBC's precision is that of the seconds, which a record keeps
    // in scale. The length keeps its default.
    if (IsDateTimeCode(r.type) || IsIntervalCode(r.type)) {
      r.scale = static_cast<int16_t>(precision);
    } else {
      r.scale = scale;
      // A parameter binding has no C precision to give, so the type's default stays: a numeric
      // keeps 38 with the caller's scale.
      if (bindFlags == 0) r.length = precision;
    }
    r.bindFlags = bindFlags;
    if (n == 0) {
      uint16_t kind = bookmarkKind(d);
      bool fits = r.type == SQL_C_BOOKMARK || r.type == SQL_C_VARBOOKMARK;
      // With fixed or variable bookmarks in use, the buffer type must be the matching one. Without
      // a statement or with bookmarks off, either bookmark type is taken.
      if ((kind == SQL_UB_FIXED && r.type != SQL_C_BOOKMARK) || (kind == SQL_UB_VARIABLE && r.type != SQL_C_VARBOOKMARK))
        fits = false;
      if (!fits) return refuseRecord(handle, kMsgRestrictedType, 0);
      d->bookmarkRecord = r;
      return SQL_SUCCESS;
    }
    // Checked before the store, so a refused binding leaves the previous record as it was.
    if (uint16_t id = checkADRecord(r)) return refuseRecord(handle, id, static_cast<int>(n));
    // Must be read before storeRecord, which allocates the array. On the first record the checked
    // binding is all there is, so the whole descriptor counts as consistent.
    bool fresh = !d->records;
    if (storeRecord(d, n, r) != 0) return SQL_ERROR;
    if (fresh) d->descFlags |= kDescConsistent;
  }
  // A bound text column is read again for get-data.
  if (n >= 1 && s && (d == s->ard) && (s->stateBits & kStResultOpen)) {
    ColumnRecord* col = ColumnAt(s, n);
    if (col && textColumnType(col->serverType)) s->stateBits &= ~kStTextRefreshed;
  }
  return SQL_SUCCESS;
}

int StoreIPDRecord(DescriptorRecord* d, unsigned n, const IPDRecord& r) { return storeRecord(d, n, r); }

namespace {

// A parameter description whose server type text would differ: another
// type, another size of a character or binary type, another precision or
// scale of a decimal one.
bool descriptionChanged(int16_t oldType, SQLULEN oldSize, int16_t oldDigits, const IPDRecord& r) {
  if (r.type != oldType) return true;
  switch (r.type) {
    case SQL_CHAR: case SQL_VARCHAR: case SQL_LONGVARCHAR: case SQL_BINARY: case SQL_VARBINARY:
    case SQL_LONGVARBINARY: case SQL_WCHAR: case SQL_WVARCHAR: case SQL_WLONGVARCHAR:
      return r.columnSize != oldSize;
    case SQL_NUMERIC: case SQL_DECIMAL:
      return r.columnSize != oldSize || r.decimalDigits != oldDigits;
    default:
      return false;
  }
}

}  // namespace

// Describes one parameter, or removes the description when both dataPtr is null and bindFlags is
// 0. The data pointer is used only for that test and is not stored, since the IPD holds no
// buffers. The size of a wide type is given in characters and kept in bytes.
short SetIPDRec(DescriptorRecord* d, void* handle, unsigned n, int ioType, int16_t sqlType, void* dataPtr,
                SQLLEN octetLength, SQLULEN columnSize, int16_t decimalDigits, uint16_t bindFlags) {
  ConnectionRecord* c = d->connection;
  if (n == 0) return refuseRecord(handle, kMsgBadDescriptorIndex, 0);
  if (!dataPtr && bindFlags == 0) {
    if (IPDRecord* r = IPDRecordAt(d, n)) {
      memset(r, 0, sizeof *r);
      // Trailing records without a type go as well, and once none is left the array itself is
      // freed.
      if (n == d->records->used) {
        while (d->records->used > 0 && IPDRecordAt(d, d->records->used)->type == 0) --d->records->used;
        if (d->records->used == 0) FreeDescriptorRecords(d);
      }
    }
    return SQL_SUCCESS;
  }
  // Must precede the check, whose limits are in bytes: 10 wide characters are stored as 20.
  if (IsWideSql(sqlType)) columnSize *= 2;
  if (uint16_t id = CheckSqlPrecScale(c, sqlType, &columnSize, &decimalDigits))
    return refuseRecord(handle, id, static_cast<int>(n));
  IPDRecord r;
  // An existing record is the starting point, so fields this call does not set, such as the
  // parameter name, survive a new description.
  if (IPDRecord* old = IPDRecordAt(d, n)) {
    r = *old;
  } else {
    SetIPDRecDefaults(&r);
  }
  // Saved before SetTypeDefaults overwrites them; they decide below whether the description really
  // changed.
  const int16_t oldType = r.type;
  const SQLULEN oldSize = r.columnSize;
  const int16_t oldDigits = r.decimalDigits;
  SetTypeDefaults(&r, sqlType);
  // The low four bits hold the direction, which GatherBoundParams reads, and the next four are
  // kept from the old record.
  r.paramFlags = static_cast<uint16_t>((r.paramFlags & 0xF0) | (ioType & 0x0F));
  // With bindFlags 0 the call comes from SQLSetDescRec, where the value in columnSize is a
  // precision, here that of the seconds.
  if ((IsDateTimeCode(sqlType) || IsIntervalCode(sqlType)) && bindFlags == 0) {
    r.decimalDigits = static_cast<int16_t>(columnSize);
  } else if (sqlType == SQL_BIGINT) {
    // The largest 64-bit integer has 19 digits, so the caller's size and scale are ignored.
    r.columnSize = 19;
    r.decimalDigits = 0;
  } else {
    r.columnSize = columnSize;
    r.decimalDigits = decimalDigits;
  }
  r.octetLength = octetLength;
  r.parameterType = static_cast<uint16_t>(ioType);
  if (storeRecord(d, n, r) != 0) return SQL_ERROR;
  d->descFlags |= kDescConsistent | kDescSetByApplication;
  // Repeating the same binding does not reach ParamDescriptionChanged. When that call fails, the
  // error is returned although the new record is already stored.
  if (d->statement && descriptionChanged(oldType, oldSize, oldDigits, r) &&
      ParamDescriptionChanged(d->statement, n) != 0) {
    // The application looks for diagnostics on the handle it called with, so errors of the
    // statement are transferred when that was a descriptor.
    if (handle != d->statement) XferErrors(handle, d->statement);
    return SQL_ERROR;
  }
  return SQL_SUCCESS;
}

// Builds one value per parameter and row, stored row after row, in an array the caller has to
// free. With nothing bound it returns 0 with a null array and a count of 0; -1 means the memory
// ran out.
int GatherBoundParams(StatementRecord* s, ParamValue** out, unsigned* count, unsigned* sets, unsigned markers) {
  *out = nullptr;
  *count = 0;
  *sets = 1;
  DescriptorRecord* apd = s->apd;
  unsigned n = 0;
  // The leading records with a value and a type; a gap leaves the markers
  // behind it unbound.
  while (n < markers && n < RecordCount(apd) && n < RecordCount(&s->ipd)) {
    ADRecord* a = ADRecordAt(apd, n + 1);
    IPDRecord* p = IPDRecordAt(&s->ipd, n + 1);
    // A null data pointer with an indicator still counts as a value. With 4 markers and parameters
    // 1, 2 and 4 bound, the loop stops at 3 and n is 2.
    if ((!a->dataPointer && !a->indicatorPointer) || p->type == 0) break;
    ++n;
  }
  if (n == 0) return 0;
  // An array size of 0 means one row. The number of rows is capped at 65535, and sets reports the
  // capped figure.
  SQLULEN rows = apd->arraySize ? apd->arraySize : 1;
  if (rows > 65535) rows = 65535;
  ParamValue* values = static_cast<ParamValue*>(SQLAllocateMemory(s, sizeof(ParamValue) * n * rows));
  if (!values) return -1;
  for (SQLULEN row = 1; row <= rows; ++row) {
    for (unsigned i = 1; i <= n; ++i) {
      ADRecord* a = ADRecordAt(apd, i);
      IPDRecord* p = IPDRecordAt(&s->ipd, i);
      SQLLEN length = 0;
      SQLLEN* lengthPointer = nullptr;
      SQLLEN* indicatorPointer = nullptr;
      // The address and the length pointers are worked out anew for each row, as they depend on
      // the bind type and offset.
      void* data = BindOffset(apd, a, p->type, row, &lengthPointer, &indicatorPointer, &length, 0);
      // With n = 3, the first parameter of row 2 is at index 3.
      ParamValue& v = values[(row - 1) * n + (i - 1)];
      // Output values and their lengths go back where the binding points.
      const int16_t ioType = static_cast<int16_t>(p->paramFlags & 0x0F);
      // A record whose direction was never set has 0 in these bits and counts as input.
      v.ioType = ioType ? ioType : SQL_PARAM_INPUT;
      v.outData = data;
      v.bufferLength = a->octetLength;
      v.outIndicator = indicatorPointer ? indicatorPointer : lengthPointer;
      v.cType = a->type;
      v.sqlType = p->type;
      // Back from the stored bytes to characters: 20 becomes 10.
      v.columnSize = IsWideSql(p->type) ? p->columnSize / 2 : p->columnSize;
      v.decimalDigits = p->decimalDigits;
      if (p->type == SQL_DATE || p->type == SQL_TIME) {
        // The server keeps dates and times only as DATETIME: sent as one
        // (ODBC's conversion gives midnight, or today's date), with the full
        // precision so that no date is narrowed to the small form.
        v.sqlType = SQL_TIMESTAMP;
        v.columnSize = 23;
        v.decimalDigits = 0;
      }
      v.data = data;
      v.length = length;
      v.indicator = nullptr;
      v.parameterNumber = static_cast<int16_t>(i);
    }
  }
  *out = values;
  *count = n;
  *sets = static_cast<unsigned>(rows);
  return 0;
}

// Binds through SetADRec with the default precision and scale of the C type, since the call has no
// arguments for them. A null target removes the binding.
short SQLBindCol(SQLHSTMT handle, SQLUSMALLINT column, SQLSMALLINT cType, SQLPOINTER target, SQLLEN bufferLength,
                 SQLLEN* strLenOrInd) {
  StatementRecord* s = statementOf(handle);
  if (!s) return SQL_INVALID_HANDLE;
  StatementEntry entry(s);
  if (column > 4096) return refuseRecord(s, kMsgBadDescriptorIndex, column);
  DescriptorRecord* ard = s->ard;
  // Tested only for the statement's own descriptor, since one allocated by the application has no
  // statement to ask. Unbinding column 0 is allowed with bookmarks off.
  if (column == 0 && target && ard->statement && bookmarkKind(ard) == SQL_UB_OFF)
    return refuseRecord(s, kMsgBadDescriptorIndex, 0);
  // A scratch record that is used only to look up the type's defaults.
  ADRecord shape;
  SetADRecDefaults(&shape);
  SetTypeDefaults(&shape, InternalType(cType));
  // SetADRec takes the seconds precision of these types from its precision argument, so the
  // default scale moves there: a timestamp passes 6 and ends with scale 6.
  if (IsDateTimeCode(shape.type) || IsIntervalCode(shape.type)) shape.length = shape.scale;
  return SetADRec(ard, s, column, cType, target, bufferLength, shape.length, shape.scale, strLenOrInd, strLenOrInd,
                  0);
}

// Stores the SQL side in the IPD first and then the buffer in the application descriptor. If the
// second step fails, the new IPD record remains.
short SQLBindParameter(SQLHSTMT handle, SQLUSMALLINT parameter, SQLSMALLINT ioType, SQLSMALLINT cType,
                       SQLSMALLINT sqlType, SQLULEN columnSize, SQLSMALLINT decimalDigits, SQLPOINTER value,
                       SQLLEN bufferLength, SQLLEN* strLenOrInd) {
  StatementRecord* s = statementOf(handle);
  if (!s) return SQL_INVALID_HANDLE;
  StatementEntry entry(s);
  ConnectionRecord* c = s->connection;
  // Brings the SQL type to the internal form, 93 to 11 for example, and treats a double as a
  // float, so later checks see a single code.
  int sql = sqlType >= 91 && sqlType <= 93 ? sqlType - 82 : sqlType == SQL_DOUBLE ? SQL_FLOAT : sqlType;
  // A date or a time keeps its type here; the request sends it as DATETIME
  // (see GatherBoundParams).
  const bool dateOrTime = sql == SQL_DATE || sql == SQL_TIME;
  bool accepted = (sql >= -7 && sql <= 7 && sql != 0) || dateOrTime || sql == 11 || sql == 12 ||
                  (tds70(c) && sql >= -11 && sql <= -8);
  if (!accepted) {
    // Chooses the message: a standard type that cannot be used here, such as an interval or a wide
    // type without kServerTds70, gets kMsgProgramType; an unknown code such as 50 gets
    // kMsgSqlType.
    bool known = sql == 9 || sql == 10 || (sql >= 101 && sql <= 113) || (sql >= -11 && sql <= -8);
    return refuseRecord(s, known ? uint16_t{kMsgProgramType} : uint16_t{kMsgSqlType}, parameter);
  }
  // Only dates and times are converted. Intervals keep 101 to 113, as ValidParamConversion
  // expects, and SetADRec converts them later.
  int ct = cType >= 91 && cType <= 93 ? cType - 82 : cType;
  if (ct == SQL_C_DEFAULT) ct = DefaultCType(sql);
  if (!ValidParamConversion(ct, sql)) return refuseRecord(s, kMsgRestrictedType, parameter);
  int io = ioType;
  uint16_t flags = kBoundByParameter;
  if (bufferLength == -1) {
    // The ODBC 1 SQLSetParam form.
    io = SQL_PARAM_INPUT;
    // In this form a bit in the size marks an input and output parameter: 0x1000A means size 10 in
    // both directions. The long types are left out because the bit can be part of their real size.
    if ((columnSize & 0x10000) && sql != SQL_LONGVARCHAR && sql != SQL_LONGVARBINARY && sql != SQL_WLONGVARCHAR) {
      columnSize &= ~static_cast<SQLULEN>(0x10000);
      io = SQL_PARAM_INPUT_OUTPUT;
    }
    bufferLength = static_cast<SQLLEN>(columnSize);
    flags = kBoundBySetParam;
  }
  short rc = SetIPDRec(&s->ipd, s, parameter, io, static_cast<int16_t>(sql), value, 0, columnSize, decimalDigits, flags);
  if (rc == SQL_ERROR) return rc;
  short arc = SetADRec(s->apd, s, parameter, static_cast<int16_t>(ct), value, bufferLength, 0, decimalDigits,
                       strLenOrInd, strLenOrInd, flags);
  // A warning from the IPD step is reported only if the second step succeeded without one of its
  // own.
  return arc == SQL_SUCCESS && rc == SQL_SUCCESS_WITH_INFO ? rc : arc;
}

// Sets the main fields of a record in one call. For the IPD the data and length pointers are
// ignored, and a row descriptor is refused because the application cannot modify it.
short SQLSetDescRec(SQLHDESC handle, SQLSMALLINT record, SQLSMALLINT type, SQLSMALLINT subType, SQLLEN length,
                    SQLSMALLINT precision, SQLSMALLINT scale, SQLPOINTER dataPtr, SQLLEN* stringLengthPtr,
                    SQLLEN* indicatorPtr) {
  DescriptorRecord* d = descriptorOf(handle);
  if (!d) return SQL_INVALID_HANDLE;
  clearDiagnostics(d);
  // Joins the type and its subcode into the internal code: SQL_DATETIME with 3 gives 11,
  // SQL_INTERVAL with 1 gives 13.
  int t = type == SQL_DATETIME ? 8 + subType : type == SQL_INTERVAL ? 12 + subType : type;
  if (record < 0) return refuseRecord(d, kMsgBadDescriptorIndex, record);
  if (d->head.kind == kImplParamDescriptor) {
    if (t == SQL_DOUBLE) t = SQL_FLOAT;
    // Its address serves only as a non-null pointer; with null and no bind flags SetIPDRec would
    // remove the record.
    static char marker;
    return SetIPDRec(d, d, static_cast<unsigned>(record), SQL_PARAM_INPUT, static_cast<int16_t>(t), &marker, length,
                     static_cast<SQLULEN>(precision), scale, 0);
  }
  if (d->head.kind == kAppDescriptor)
    return SetADRec(d, d, static_cast<unsigned>(record), static_cast<int16_t>(t), dataPtr, length, precision, scale,
                    stringLengthPtr, indicatorPtr, 0);
  return refuseRecord(d, kMsgModifyIrd, record);
}

// Copies whole records between descriptors of the same kind and only the shared leading fields
// between different kinds. The target's allocation type, connection and statement are its own and
// stay. On a failure partway, the target keeps the records stored so far.
short SQLCopyDesc(SQLHDESC sourceHandle, SQLHDESC targetHandle) {
  DescriptorRecord* from = descriptorOf(sourceHandle);
  DescriptorRecord* to = descriptorOf(targetHandle);
  if (!from || !to) return SQL_INVALID_HANDLE;
  clearDiagnostics(to);
  if (from->head.kind == kImplRowDescriptor) {
    StatementRecord* s = from->statement;
    // A row descriptor has columns to copy only once its statement is prepared or has a result.
    if (!(s->stateBits & (0x100 | kPrepared | kStResultOpen)) && s->resultKind == 0) {
      PostSQLError(to, kMsgNotPrepared);
      return SQL_ERROR;
    }
  }
  if (to->head.kind != kImplParamDescriptor && to->head.kind != kAppDescriptor) {
    PostSQLError(to, kMsgModifyIrd);
    return SQL_ERROR;
  }
  unsigned count = from->head.kind == kImplRowDescriptor ? IrdColumnCount(from->statement) : RecordCount(from);
  if (to->records) to->records->used = 0;
  const bool toIpd = to->head.kind == kImplParamDescriptor;
  if (count && !to->records) {
    to->records = PlAlloc(to, static_cast<uint16_t>(count), 5, toIpd ? sizeof(IPDRecord) : sizeof(ADRecord));
    // The array must have been made for the target's record type, as the stores below write whole
    // records of that size.
    if (!to->records) return SQL_ERROR;
  } else if (count && to->records->elementSize != (toIpd ? sizeof(IPDRecord) : sizeof(ADRecord))) {
    return SQL_ERROR;
  }
  // The five leading fields of a source record.
  struct Lead {
    SQLULEN size;
    SQLLEN octets;
    int16_t type;
    int16_t scale;
    int16_t interval;
    uint16_t nullable;
  };
  auto lead = [&](unsigned n) {
    Lead l{};
    if (from->head.kind == kImplRowDescriptor) {
      const ColumnRecord* r = IrdColumn(from->statement, n);
      // Long data columns report their nullability as unknown; for the others the column's own
      // flag bit decides.
      l = {r->columnSize, r->transferLength, r->sqlType, static_cast<int16_t>(r->scale),
           static_cast<int16_t>(r->intervalCode),
           static_cast<uint16_t>(get_bitfield16(r->columnFlags, 1, kFlagLongData)
                                     ? SQL_NULLABLE_UNKNOWN
                                     : get_bitfield16(r->columnFlags, 1, kFlagNullable))};
    } else if (from->head.kind == kImplParamDescriptor) {
      const IPDRecord* r = IPDRecordAt(from, n);
      l = {r->columnSize, r->octetLength, r->type, r->decimalDigits, r->intervalCode, r->nullable};
    } else {
      const ADRecord* r = ADRecordAt(from, n);
      l = {static_cast<SQLULEN>(r->length), r->octetLength, r->type, r->scale, r->intervalCode, SQL_NULLABLE};
    }
    return l;
  };
  // Going from the last record down, the first store brings the array to its full length and the
  // later ones overwrite empty records: with 3 records, storing 3 creates 1 and 2.
  for (unsigned n = count; n >= 1; --n) {
    int rc;
    if (toIpd && from->head.kind == kImplParamDescriptor) {
      rc = storeRecord(to, n, *IPDRecordAt(from, n));
    } else if (!toIpd && from->head.kind == kAppDescriptor) {
      rc = storeRecord(to, n, *ADRecordAt(from, n));
    } else if (toIpd) {
      Lead l = lead(n);
      IPDRecord r;
      SetIPDRecDefaults(&r);
      r.columnSize = l.size;
      r.octetLength = l.octets;
      r.type = l.type;
      r.decimalDigits = l.scale;
      r.intervalCode = l.interval;
      // Other sources leave the default, SQL_NULLABLE, in place.
      if (from->head.kind == kImplRowDescriptor) r.nullable = l.nullable;
      rc = storeRecord(to, n, r);
    } else {
      // The source has no buffers, so the new application record keeps null pointers and is
      // unbound until the application sets them.
      Lead l = lead(n);
      ADRecord r;
      SetADRecDefaults(&r);
      r.length = static_cast<SQLLEN>(l.size);
      r.octetLength = l.octets;
      r.type = l.type;
      r.scale = l.scale;
      r.intervalCode = l.interval;
      rc = storeRecord(to, n, r);
    }
    if (rc != 0) return SQL_ERROR;
  }
  if (toIpd && from->head.kind != kAppDescriptor) to->rowsProcessedPointer = from->rowsProcessedPointer;
  if (!toIpd && from->head.kind == kAppDescriptor) {
    to->bookmarkRecord = from->bookmarkRecord;
    to->bindType = from->bindType;
    to->bindOffsetPointer = from->bindOffsetPointer;
    to->arraySize = from->arraySize;
    to->rowsetSize = from->rowsetSize;
  }
  // Types that came from an SQL description have not been checked as C types, so the descriptor
  // has to pass CheckDescConsistency again.
  if (!toIpd && from->head.kind != kAppDescriptor) to->descFlags &= static_cast<uint16_t>(~kDescConsistent);
  to->arrayStatusPointer = from->arrayStatusPointer;
  return SQL_SUCCESS;
}

// Descriptor fields.
namespace {

enum : int {
  kHeaderAllocType = SQL_DESC_ALLOC_TYPE,
  kHeaderArraySize = SQL_DESC_ARRAY_SIZE,
  kHeaderArrayStatus = SQL_DESC_ARRAY_STATUS_PTR,
  kHeaderBindOffset = SQL_DESC_BIND_OFFSET_PTR,
  kHeaderBindType = SQL_DESC_BIND_TYPE,
  kHeaderCount = SQL_DESC_COUNT,
  kHeaderRowsProcessed = SQL_DESC_ROWS_PROCESSED_PTR,
};

// Get and set use this differently: a get treats these as header fields only with record 0, a set
// does so for whatever record number is passed.
bool headerField(int field) {
  switch (field) {
    case kHeaderAllocType: case kHeaderArraySize: case kHeaderArrayStatus: case kHeaderBindOffset:
    case kHeaderBindType: case kHeaderCount: case kHeaderRowsProcessed:
      return true;
    default:
      return false;
  }
}

// The generic view of an application or IPD record: size, scale and the
// type fields.
struct RecordView {
  int16_t* type;
  int16_t* scale;
  int16_t* interval;
  SQLLEN* adLength;      // application records
  SQLULEN* ipdSize;      // IPD records
  SQLLEN* octetLength;
  // Exactly one of adLength and ipdSize is set, by viewOf. The view points into the record, so
  // writes reach it directly and the view is stale once the record array changes.
  SQLLEN size() const { return adLength ? *adLength : static_cast<SQLLEN>(*ipdSize); }
  void setSize(SQLLEN v) {
    if (adLength)
      *adLength = v;
    else
      *ipdSize = static_cast<SQLULEN>(v);
  }
};

RecordView viewOf(ADRecord* r) { return {&r->type, &r->scale, &r->intervalCode, &r->length, nullptr, &r->octetLength}; }
RecordView viewOf(IPDRecord* r) {
  return {&r->type, &r->decimalDigits, &r->intervalCode, nullptr, &r->columnSize, &r->octetLength};
}

// ODBC passes integer fields in the pointer argument itself, so the pointer is converted and not
// followed.
SQLLEN valueOf(SQLPOINTER value) { return static_cast<SQLLEN>(reinterpret_cast<intptr_t>(value)); }

}  // namespace

// Writes 2 or 4 bytes, or the full SQLLEN for another width. The memcpy asks no alignment of the
// caller's buffer, and the length is reported even when that buffer is null.
short PutDescValue(void* out, SQLINTEGER* lengthOut, SQLLEN value, int bytes) {
  if (out) {
    if (bytes == 2) {
      int16_t v = static_cast<int16_t>(value);
      memcpy(out, &v, 2);
    } else if (bytes == 4) {
      int32_t v = static_cast<int32_t>(value);
      memcpy(out, &v, 4);
    } else {
      memcpy(out, &value, sizeof value);
    }
  }
  if (lengthOut) *lengthOut = bytes;
  return SQL_SUCCESS;
}

// Buffer and reported lengths are in bytes while the copy counts 16-bit characters, so a 21-byte
// buffer has room for 10.
short PutDescText(void* handle, const uint16_t* text, void* out, SQLINTEGER bufferLength, SQLINTEGER* lengthOut) {
  long bytes = 0;
  int rc = CopyCharsToUserBufferFunc(handle, text, SQL_NTS, static_cast<uint16_t*>(out),
                                     out ? bufferLength / 2 : 0, &bytes);
  // After truncation the length of the whole text is reported, so that the caller can size its
  // buffer: 12 characters give 24 bytes.
  if (lengthOut) *lengthOut = static_cast<SQLINTEGER>(rc == 1 ? 2 * static_cast<long>(unistrlen(text)) : bytes);
  return rc == 1 ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

namespace {

// Default records behind the last one up to record n. 0 or -1.
int appendDefaults(DescriptorRecord* d, unsigned n) {
  for (unsigned i = RecordCount(d) + 1u; i <= n; ++i) {
    int rc;
    if (d->head.kind == kImplParamDescriptor) {
      IPDRecord r;
      SetIPDRecDefaults(&r);
      rc = storeRecord(d, i, r);
    } else {
      ADRecord r;
      SetADRecDefaults(&r);
      rc = storeRecord(d, i, r);
    }
    if (rc != 0) return -1;
  }
  return 0;
}

// Reads one field of an application or IPD record. The fields both kinds share are answered
// through a RecordView, then those of the kind at hand; a field the kind lacks is refused.
short getRecordField(DescriptorRecord* d, int n, int field, SQLPOINTER value, SQLINTEGER bufferLength,
                     SQLINTEGER* lengthOut) {
  ConnectionRecord* c = d->connection;
  const bool ipd = d->head.kind == kImplParamDescriptor;
  ADRecord* ad = nullptr;
  IPDRecord* ip = nullptr;
  if (ipd) {
    if (n == 0) return refuseRecord(d, kMsgBadDescriptorIndex, 0);
    // Must run before the record is looked up, because the filling can create the records being
    // asked for.
    if (AutoIpdApplies(d)) {
      if (AutoFillIPD(d, d) != 0) return SQL_ERROR;
      d->descFlags |= kDescSetByApplication;
    }
    ip = IPDRecordAt(d, static_cast<unsigned>(n));
  } else if (n == 0) {
    if (d->statement && bookmarkKind(d) == SQL_UB_OFF) return refuseRecord(d, kMsgBadDescriptorIndex, 0);
    ad = &d->bookmarkRecord;
  } else {
    ad = ADRecordAt(d, static_cast<unsigned>(n));
  }
  // A number past the last record is not an error but SQL_NO_DATA, so an application can read on
  // until it ends.
  if (!ad && !ip) return SQL_NO_DATA;
  RecordView v = ad ? viewOf(ad) : viewOf(ip);
  const int t = *v.type;
  const bool timed = IsDateTimeCode(t) || IsIntervalCode(t);
  switch (field) {
    case SQL_DESC_TYPE:
      // The verbose type groups the internal codes: 9 to 11 all report 9 and the intervals 10. The
      // subcode is read through its own field.
      return PutDescValue(value, lengthOut, IsDateTimeCode(t) ? 9 : IsIntervalCode(t) ? 10 : t, 2);
    case SQL_DESC_CONCISE_TYPE:
      return PutDescValue(value, lengthOut, ConciseType(t), 2);
    case SQL_DESC_LENGTH:
      // An IPD record keeps the size of a wide type in bytes and reports characters, so 20 is
      // returned as 10.
      return PutDescValue(value, lengthOut, ip && IsWideSql(t) ? v.size() / 2 : v.size(), sizeof(SQLULEN));
    case SQL_DESC_DATETIME_INTERVAL_PRECISION:
      return PutDescValue(value, lengthOut, ip && IsWideSql(t) ? v.size() / 2 : v.size(), 4);
    case SQL_DESC_PRECISION: {
      SQLLEN p = static_cast<int16_t>(v.size());
      // Dates, times and intervals report the seconds precision. For ODBC 3 the approximate types
      // of an IPD report their bits, 24 and 53, whatever size is stored.
      if (timed)
        p = *v.scale;
      else if (ip && !odbc2(c) && t == SQL_REAL)
        p = 24;
      else if (ip && !odbc2(c) && t == SQL_FLOAT)
        p = 53;
      return PutDescValue(value, lengthOut, p, 2);
    }
    case SQL_DESC_SCALE:
      return PutDescValue(value, lengthOut, *v.scale, 2);
    case SQL_DESC_DATETIME_INTERVAL_CODE:
      return PutDescValue(value, lengthOut, *v.interval, 2);
    case SQL_DESC_OCTET_LENGTH: {
      SQLLEN octets = *v.octetLength;
      // Two bytes of UTF-16 can take three in UTF-8, so a length of 20 is reported as 30.
      if ((t == SQL_WCHAR || t == SQL_WVARCHAR) && c->appWcharForm == kWcharUtf8) octets = octets / 2 * 3;
      return PutDescValue(value, lengthOut, octets, sizeof(SQLLEN));
    }
    case SQL_DESC_NUM_PREC_RADIX:
      // Exact numbers count in decimal digits and approximate ones in bits. For other types the
      // call succeeds without writing a value.
      if ((t >= 2 && t <= 5) || (t >= -7 && t <= -5) || t == -150) return PutDescValue(value, lengthOut, 10, 4);
      if (t >= 6 && t <= 8) return PutDescValue(value, lengthOut, 2, 4);
      return SQL_SUCCESS;
    default:
      break;
  }
  if (ad) {
    switch (field) {
      case SQL_DESC_DATA_PTR:
        return PutDescValue(value, lengthOut, reinterpret_cast<intptr_t>(ad->dataPointer), sizeof(void*));
      case SQL_DESC_INDICATOR_PTR:
        return PutDescValue(value, lengthOut, reinterpret_cast<intptr_t>(ad->indicatorPointer), sizeof(void*));
      case SQL_DESC_OCTET_LENGTH_PTR:
        return PutDescValue(value, lengthOut, reinterpret_cast<intptr_t>(ad->octetLengthPointer), sizeof(void*));
      default:
        return refuseRecord(d, kMsgDescField, n);
    }
  }
  switch (field) {
    case SQL_DESC_PARAMETER_TYPE:
      return PutDescValue(value, lengthOut, ip->parameterType, 2);
    case SQL_DESC_NAME:
      return PutDescText(d, ip->name, value, bufferLength, lengthOut);
    case SQL_DESC_UNNAMED:
      return PutDescValue(value, lengthOut, ip->name[0] ? SQL_NAMED : SQL_UNNAMED, 2);
    case SQL_DESC_TYPE_NAME: {
      uint16_t name[40];
      // The range test keeps the text number between 364, for type -11, and 387, for type 12.
      // Other types have no built-in name to look up.
      AsciiText(name, 40, t >= -11 && t <= 12 ? BuiltInTextOf(static_cast<uint32_t>(375 + t)) : nullptr);
      return PutDescText(d, name, value, bufferLength, lengthOut);
    }
    case SQL_DESC_UNSIGNED:
      return PutDescValue(value, lengthOut, UnsignedSqlType(t), 2);
    case SQL_DESC_FIXED_PREC_SCALE:
      return PutDescValue(value, lengthOut, 0, 2);
    case SQL_DESC_CASE_SENSITIVE:
      return PutDescValue(value, lengthOut, (t == 1 || t == 12 || t == -1) && (c->serverFlags & 0x1) ? 1 : 0, 4);
    case SQL_DESC_NULLABLE:
      return PutDescValue(value, lengthOut, SQL_NULLABLE, 2);
    default:
      return refuseRecord(d, kMsgDescField, n);
  }
}

// Writes one field, first creating records up to n if needed; these stay even if the field is then
// refused. Fields that the consistency checks look at clear kDescConsistent.
short setRecordField(DescriptorRecord* d, int n, int field, SQLPOINTER value, SQLINTEGER bufferLength) {
  ConnectionRecord* c = d->connection;
  const bool ipd = d->head.kind == kImplParamDescriptor;
  if (ipd && n == 0) return refuseRecord(d, kMsgBadDescriptorIndex, 0);
  // Records up to n with their defaults.
  if (n > 0 && static_cast<unsigned>(n) > RecordCount(d) && appendDefaults(d, static_cast<unsigned>(n)) != 0)
    return SQL_ERROR;
  // Looked up only after records were appended, since that can replace the array.
  ADRecord* ad = ipd ? nullptr : n == 0 ? &d->bookmarkRecord : ADRecordAt(d, static_cast<unsigned>(n));
  IPDRecord* ip = ipd ? IPDRecordAt(d, static_cast<unsigned>(n)) : nullptr;
  RecordView v = ad ? viewOf(ad) : viewOf(ip);
  const SQLLEN x = valueOf(value);
  const int t = *v.type;
  const bool timed = IsDateTimeCode(t) || IsIntervalCode(t);
  auto changed = [&] { d->descFlags &= static_cast<uint16_t>(~kDescConsistent); };
  auto setConcise = [&](SQLLEN concise) -> short {
    // These codes are the verbose or internal form; a concise date or time type has to be given as
    // 91 to 93.
    if (concise == 9 || concise == 10 || concise == 11) return refuseRecord(d, kMsgInconsistentDesc, n);
    int16_t mapped = InternalType(static_cast<int>(concise));
    // InternalType cuts the value to 16 bits, so 65540 would turn into 4. A value that changed
    // without being one of the mapped concise codes is refused.
    if (concise != mapped && !(concise >= 91 && concise <= 93) && !(concise >= 101 && concise <= 113))
      return refuseRecord(d, kMsgInconsistentDesc, n);
    if (ipd && mapped == SQL_DOUBLE) mapped = SQL_FLOAT;
    bool valid = ipd ? acceptedIpdType(c, mapped) : acceptedCType(mapped);
    if (!valid) return refuseRecord(d, kMsgInconsistentDesc, n);
    // Setting the type also resets the interval code and the size and scale that go with it, so an
    // application should set the type first.
    if (ad)
      SetTypeDefaults(ad, mapped);
    else
      SetTypeDefaults(ip, mapped);
    changed();
    return SQL_SUCCESS;
  };
  switch (field) {
    case SQL_DESC_TYPE:
      // The subcode must already be in the record: with 3 the concise type is 93. With 0 the sum
      // is 90, which is no accepted type and is refused.
      if (x == SQL_DATETIME) return setConcise(90 + *v.interval);
      if (x == SQL_INTERVAL) return setConcise(100 + *v.interval);
      if (x == 11 || (x >= 91 && x <= 93)) return refuseRecord(d, kMsgInconsistentDesc, n);
      return setConcise(x);
    case SQL_DESC_CONCISE_TYPE:
      return setConcise(x);
    case SQL_DESC_LENGTH:
      // Given in characters for a wide IPD type and stored in bytes, the reverse of what
      // getRecordField does.
      v.setSize(ip && IsWideSql(t) ? 2 * x : x);
      changed();
      return SQL_SUCCESS;
    case SQL_DESC_DATETIME_INTERVAL_PRECISION:
      v.setSize(x);
      changed();
      return SQL_SUCCESS;
    case SQL_DESC_PRECISION:
      if (timed)
        *v.scale = static_cast<int16_t>(x);
      else
        v.setSize(static_cast<uint16_t>(x));
      changed();
      return SQL_SUCCESS;
    case SQL_DESC_SCALE:
      *v.scale = static_cast<int16_t>(x);
      changed();
      return SQL_SUCCESS;
    case SQL_DESC_DATETIME_INTERVAL_CODE:
      // Limits the subcode to 1 to 3 for dates and times and to 1 to 13 for intervals. The type
      // itself does not follow a change made here.
      if ((IsDateTimeCode(t) && (x < 1 || x > 3)) || (IsIntervalCode(t) && (x < 1 || x > 13)))
        return refuseRecord(d, kMsgInconsistentDesc, n);
      *v.interval = static_cast<int16_t>(x);
      changed();
      return SQL_SUCCESS;
    // Does not clear kDescConsistent, because neither record check looks at the octet length.
    case SQL_DESC_OCTET_LENGTH:
      *v.octetLength = x;
      return SQL_SUCCESS;
    default:
      break;
  }
  if (ad) {
    switch (field) {
      case SQL_DESC_DATA_PTR: {
        // The whole descriptor must hold together with this record bound.
        void* old = ad->dataPointer;
        static char marker;
        // The check passes over records with a null pointer, so this one gets a non-null address
        // while it runs. Afterwards it takes the new value, or the old one if some record failed.
        ad->dataPointer = &marker;
        int rc = n == 0 ? 0 : CheckDescConsistency(d, d);
        ad->dataPointer = rc == 0 ? value : old;
        // FillBoundColumns must work out the strides, and with checkOnce the conversion, again for
        // the new binding.
        ad->bindFlags &= static_cast<uint16_t>(~kStridesCached);
        return rc == 0 ? SQL_SUCCESS : SQL_ERROR;
      }
      case SQL_DESC_INDICATOR_PTR:
        ad->indicatorPointer = static_cast<SQLLEN*>(value);
        ad->bindFlags &= static_cast<uint16_t>(~(kBoundBySetParam | kStridesCached));
        return SQL_SUCCESS;
      case SQL_DESC_OCTET_LENGTH_PTR:
        ad->octetLengthPointer = static_cast<SQLLEN*>(value);
        ad->bindFlags &= static_cast<uint16_t>(~kStridesCached);
        return SQL_SUCCESS;
      default:
        return refuseRecord(d, kMsgDescField, n);
    }
  }
  switch (field) {
    case SQL_DESC_PARAMETER_TYPE:
      if (x != SQL_PARAM_INPUT && x != SQL_PARAM_INPUT_OUTPUT && x != SQL_PARAM_OUTPUT)
        return refuseRecord(d, kMsgAttributeValue, n);
      ip->parameterType = static_cast<uint16_t>(x);
      // The direction is kept twice: parameterType is what a get returns, and the low bits of
      // paramFlags are what GatherBoundParams uses.
      ip->paramFlags = static_cast<uint16_t>((ip->paramFlags & 0xF0) | x);
      return SQL_SUCCESS;
    case SQL_DESC_NAME: {
      const uint16_t* text = static_cast<const uint16_t*>(value);
      // Names are limited to 128 bytes, which is 64 characters. An odd length loses its last byte:
      // 7 bytes store 3 characters. A null pointer clears the name.
      SQLLEN bytes = !text ? 0 : bufferLength == SQL_NTS ? 2 * static_cast<SQLLEN>(unistrlen(text)) : bufferLength;
      if (bytes < 0 || bytes > 128) return refuseRecord(d, kMsgNameTooLong, n);
      if (bytes) memcpy(ip->name, text, static_cast<size_t>(bytes / 2) * 2);
      ip->name[bytes / 2] = 0;
      return SQL_SUCCESS;
    }
    case SQL_DESC_UNNAMED:
      // Only the unnamed state can be set directly, and doing so erases the name; a parameter
      // becomes named by setting SQL_DESC_NAME.
      if (x != SQL_UNNAMED) return refuseRecord(d, kMsgAttributeValue, n);
      ip->name[0] = 0;
      return SQL_SUCCESS;
    // An IPD has no data pointer: setting the field stores nothing and just asks for the
    // consistency check, as ODBC defines it.
    case SQL_DESC_DATA_PTR:
      return CheckDescConsistency(d, d) == 0 ? SQL_SUCCESS : SQL_ERROR;
    default:
      return refuseRecord(d, kMsgDescField, n);
  }
}

// A smaller count drops the records behind it but keeps their memory; a larger one appends records
// with defaults.
short setCount(DescriptorRecord* d, SQLLEN n) {
  if (n < 0 || n > 65535) return refuseRecord(d, kMsgBadDescriptorIndex, static_cast<int>(n));
  unsigned count = RecordCount(d);
  if (static_cast<unsigned>(n) <= count) {
    if (d->records) d->records->used = static_cast<uint16_t>(n);
    return SQL_SUCCESS;
  }
  return appendDefaults(d, static_cast<unsigned>(n)) == 0 ? SQL_SUCCESS : SQL_ERROR;
}

}  // namespace

// Answers header fields here, row descriptor fields through GetIRDField, and the rest through
// getRecordField. Earlier diagnostics of the descriptor are cleared first.
short SQLGetDescFieldWide(SQLHDESC handle, SQLSMALLINT record, SQLSMALLINT field, SQLPOINTER value,
                          SQLINTEGER bufferLength, SQLINTEGER* lengthOut) {
  DescriptorRecord* d = descriptorOf(handle);
  if (!d) return SQL_INVALID_HANDLE;
  clearDiagnostics(d);
  const uint32_t kind = d->head.kind;
  if (record == 0 && headerField(field)) {
    auto refuse = [&] { return refuseRecord(d, kMsgDescField, 0); };
    switch (field) {
      case kHeaderAllocType:
        return PutDescValue(value, lengthOut, d->allocType, 2);
      case kHeaderArraySize:
        if (kind != kAppDescriptor) return refuse();
        return PutDescValue(value, lengthOut, static_cast<SQLLEN>(d->arraySize), sizeof(SQLULEN));
      case kHeaderArrayStatus:
        return PutDescValue(value, lengthOut, reinterpret_cast<intptr_t>(d->arrayStatusPointer), sizeof(void*));
      case kHeaderBindOffset:
        if (kind != kAppDescriptor) return refuse();
        return PutDescValue(value, lengthOut, reinterpret_cast<intptr_t>(d->bindOffsetPointer), sizeof(void*));
      case kHeaderBindType:
        if (kind != kAppDescriptor) return refuse();
        return PutDescValue(value, lengthOut, static_cast<SQLLEN>(d->bindType), 4);
      case kHeaderCount:
        if (kind == kImplRowDescriptor) {
          SQLLEN count = 0;
          // The count comes from the statement's columns; without any, SQL_NO_DATA is reported as
          // 0.
          short rc = GetIRDField(d, d, 0, SQL_DESC_COUNT, nullptr, 0, nullptr, &count, 53);
          if (rc == SQL_ERROR) return rc;
          return PutDescValue(value, lengthOut, rc == SQL_NO_DATA ? 0 : count, 2);
        }
        // Here the parameters have not been described yet, so the number of markers in the
        // statement stands for the record count.
        if (AutoIpdApplies(d)) return PutDescValue(value, lengthOut, d->statement->markerCount, 2);
        return PutDescValue(value, lengthOut, RecordCount(d), 2);
      case kHeaderRowsProcessed:
        if (kind == kAppDescriptor) return refuse();
        return PutDescValue(value, lengthOut, reinterpret_cast<intptr_t>(d->rowsProcessedPointer), sizeof(void*));
    }
  }
  if (kind == kImplRowDescriptor) {
    SQLLEN number = 0;
    uint16_t text[260];
    bool character = IsCharacterAttribute(field);
    // Text goes to the local buffer first and numbers to number, as the two are handed to the
    // application by different helpers. A negative record number is asked for as record 0.
    short rc = GetIRDField(d, d, static_cast<unsigned>(record < 0 ? 0 : record), field, character ? text : nullptr,
                           sizeof text, nullptr, &number, 53);
    if (rc == SQL_NO_DATA && !d->statement->columnsDescribed && !(d->statement->resultKind == 1)) {
      PostSQLError(d, kMsgNotPrepared);
      return SQL_ERROR;
    }
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) return rc;
    if (character) return PutDescText(d, text, value, bufferLength, lengthOut);
    // The lengths are SQLLEN wide in a descriptor.
    bool wide = field == SQL_DESC_LENGTH || field == SQL_DESC_OCTET_LENGTH || field == SQL_DESC_DISPLAY_SIZE;
    return PutDescValue(value, lengthOut, number, wide ? static_cast<int>(sizeof(SQLLEN)) : IrdFieldBytes(field));
  }
  if (record < 0) return refuseRecord(d, kMsgBadDescriptorIndex, record);
  return getRecordField(d, record, field, value, bufferLength, lengthOut);
}

// A row descriptor accepts only the status array and rows processed pointers; its other fields are
// refused as not modifiable. An application descriptor has no rows processed pointer.
short SQLSetDescFieldWide(SQLHDESC handle, SQLSMALLINT record, SQLSMALLINT field, SQLPOINTER value,
                          SQLINTEGER bufferLength) {
  DescriptorRecord* d = descriptorOf(handle);
  if (!d) return SQL_INVALID_HANDLE;
  clearDiagnostics(d);
  const uint32_t kind = d->head.kind;
  short rc = SQL_SUCCESS;
  bool handled = false;
  if (headerField(field)) {
    handled = true;
    const SQLLEN x = valueOf(value);
    // Fields the IPD does not have are taken as record fields and refused.
    auto ipdRefuse = [&] { return refuseRecord(d, record == 0 ? uint16_t{kMsgBadDescriptorIndex} : uint16_t{kMsgDescField}, record); };
    switch (field) {
      case kHeaderAllocType:
        rc = kind == kImplRowDescriptor ? refuseRecord(d, kMsgModifyIrd, record)
             : kind == kImplParamDescriptor ? ipdRefuse() : refuseRecord(d, kMsgDescField, record);
        break;
      case kHeaderArraySize:
      case kHeaderBindOffset:
      case kHeaderBindType:
        if (kind == kImplRowDescriptor) {
          rc = refuseRecord(d, kMsgModifyIrd, record);
        } else if (kind == kImplParamDescriptor) {
          rc = ipdRefuse();
        } else if (field == kHeaderArraySize) {
          // A rowset or parameter array needs at least one row, so zero and negative sizes are
          // refused and the old size stays.
          if (x <= 0) {
            rc = refuseRecord(d, kMsgAttributeValue, record);
          } else {
            d->arraySize = static_cast<SQLULEN>(x);
          }
        } else if (field == kHeaderBindOffset) {
          d->bindOffsetPointer = static_cast<SQLLEN*>(value);
        } else {
          d->bindType = static_cast<SQLULEN>(x);
        }
        break;
      case kHeaderArrayStatus:
        d->arrayStatusPointer = static_cast<SQLUSMALLINT*>(value);
        break;
      case kHeaderCount:
        rc = kind == kImplRowDescriptor ? refuseRecord(d, kMsgModifyIrd, record) : setCount(d, x);
        break;
      case kHeaderRowsProcessed:
        if (kind == kAppDescriptor)
          rc = refuseRecord(d, kMsgDescField, record);
        else
          d->rowsProcessedPointer = static_cast<SQLULEN*>(value);
        break;
    }
  }
  if (!handled) {
    if (kind == kImplRowDescriptor) return refuseRecord(d, kMsgModifyIrd, record);
    if (record < 0) return refuseRecord(d, kMsgBadDescriptorIndex, record);
    rc = setRecordField(d, record, field, value, bufferLength);
  }
  // Set only after plain success, so a refused field does not mark the descriptor as the
  // application's.
  if (rc == SQL_SUCCESS) d->descFlags |= kDescSetByApplication;
  return rc;
}

// Delivers the current row to the bound columns in ascending order, as the row is read from the
// connection in that order. Returns 0, or 1 if a column gave a warning; 2 and -1 end the row
// early. With checkOnce the conversion is checked only when the strides are computed, otherwise on
// each call.
int16_t FillBoundColumns(StatementRecord* s, uint16_t wait, bool checkOnce) {
  ConnectionRecord* c = s->connection;
  DescriptorRecord* ard = s->ard;
  unsigned count = RecordCount(ard);
  // Without bindings, or with no row being read, there is nothing to deliver.
  if (count == 0 || !(c->netFlags & kNetInRow)) return 0;
  unsigned columns = IrdColumnCount(s);
  // Hidden columns may follow the visible ones in the row.
  const unsigned rowColumns = RowColumnCount(s);
  // Read through the pointer on every call, so the application can move all its buffers between
  // fetches by changing one number.
  SQLLEN offset = ard->bindOffsetPointer ? *ard->bindOffsetPointer : 0;
  int16_t result = 0;
  for (unsigned n = 1; n <= count && n <= columns; ++n) {
    ADRecord* r = ADRecordAt(ard, n);
    if (!r->dataPointer) continue;
    const ColumnRecord* col = IrdColumn(s, n);
    if (!(r->bindFlags & kStridesCached)) {
      if (checkOnce) {
        if (uint16_t id = ValidColumnConversion(col ? col->serverType : 0, r->type)) {
          PostSQLErrorEx(s, id, 0, static_cast<int32_t>(n));
          return -1;
        }
      }
      // Row 1 of the rowset: the strides matter from the second row on.
      int fixed = FixedCTypeSize(r->type);
      // A bind type other than 0 is the size of the application's row structure and serves for
      // data and lengths alike. With column binding, data advances by the C type's fixed size, or
      // by the buffer length when it has none.
      r->dataStride = ard->bindType ? static_cast<SQLLEN>(ard->bindType) : fixed ? fixed : r->octetLength;
      r->lengthStride = ard->bindType ? static_cast<SQLLEN>(ard->bindType) : static_cast<SQLLEN>(sizeof(SQLLEN));
      r->bindFlags |= kStridesCached;
    }
    // The row of the rowset being filled.
    const SQLLEN row = s->fetchRowIndex;
    // The row index counts from 0. For a 20-byte character buffer bound by column, index 2 lies 40
    // bytes on, and its length entry two SQLLEN on.
    const SQLLEN dataAt = offset + row * r->dataStride, lengthAt = offset + row * r->lengthStride;
    void* target = static_cast<char*>(r->dataPointer) + dataAt;
    SQLLEN* length = r->octetLengthPointer ? reinterpret_cast<SQLLEN*>(reinterpret_cast<char*>(r->octetLengthPointer) + lengthAt) : nullptr;
    SQLLEN* indicator = r->indicatorPointer ? reinterpret_cast<SQLLEN*>(reinterpret_cast<char*>(r->indicatorPointer) + lengthAt) : nullptr;
    if (!checkOnce) {
      if (uint16_t id = ValidColumnConversion(col ? col->serverType : 0, r->type)) {
        PostSQLErrorEx(s, id, 1, static_cast<int32_t>(n));
        return -1;
      }
    }
    // Columns without a binding before this one are still in the stream and have to be passed over
    // first.
    if (n > s->nextColumn) {
      int16_t rc = FlushColData(s, static_cast<uint16_t>(n), wait);
      if (rc != 0) return rc;
    }
    // The first two bytes of an SQL_NUMERIC_STRUCT are precision and scale. They are filled from
    // the binding before the conversion, and only if the buffer has room for both.
    if (r->type == SQL_C_NUMERIC && r->octetLength >= 2) {
      static_cast<unsigned char*>(target)[0] = static_cast<unsigned char>(r->length);
      static_cast<unsigned char*>(target)[1] = static_cast<unsigned char>(r->scale);
    }
    int16_t rc = GetColData(s, target, r->octetLength, length, indicator, r->type, col ? col->serverType : 0,
                            static_cast<uint16_t>(n), wait, 1);
    c->unitDelivered = c->unitSettled = 0;
    if (rc == 2 || rc == -1) return rc;
    // A warning such as truncation does not stop the row; it is remembered and returned once the
    // remaining columns are done.
    if (rc == 1) result = 1;
    // While columns remain, hidden ones included, the position moves on and the rest of the row
    // stays unread. After the very last one the row is finished here.
    if (n < rowColumns) {
      s->nextColumn = static_cast<uint16_t>(n + 1);
      s->stateBits |= kStColumnDone;
    } else {
      rc = FinishRowColumns(s, wait);
      if (rc == 2 || rc == -1) return rc;
    }
  }
  return result;
}

}  // namespace tdsw
