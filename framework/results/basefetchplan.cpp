// The fetch plan's cells and their direct roads. A road is taken only where
// its result is the general conversion's to the byte: the same stores, the
// same lengths, nothing posted; any cell outside that goes back.
#include "basefetchplan.h"

#include <cstring>
#include <new>

#include "basecaps.h"
#include "basedesc.h"
#include "basecvtc.h"
#include "basesqlclass.h"
#include "basestmt.h"
#include "zumemory.h"

namespace {

// Relies on the integer types lying side by side in InternalType. IT_BIT is not covered, and
// chooseRoad tests for it separately.
bool isIntegerType(InternalType t) { return t >= IT_STINYINT && t <= IT_UBIGINT; }
bool isPlainCharSql(int16_t t) {
  return t == SQL_CHAR || t == SQL_VARCHAR || t == SQL_LONGVARCHAR || t == SQL_WCHAR || t == SQL_WVARCHAR ||
         t == SQL_WLONGVARCHAR;
}

// Chooses the direct road for a pair of source and target types, or RoadGeneral. A C type that is
// no number gives -1 and can only take the text road. A double going to a float is left to the
// general conversion.
BaseCellPlan::Road chooseRoad(const BaseCellPlan& p, InternalType source) {
  const InternalType target = baseNumberOfCType(p.cType, p.isUnsigned);
  if (target != static_cast<InternalType>(-1)) {
    if (isIntegerType(source) && (target == IT_BIT || isIntegerType(target))) return BaseCellPlan::RoadInteger;
    if ((source == IT_DOUBLE || source == IT_REAL) && target == IT_DOUBLE) return BaseCellPlan::RoadDouble;
    if (source == IT_REAL && target == IT_REAL) return BaseCellPlan::RoadReal;
    return BaseCellPlan::RoadGeneral;
  }
  if (p.cType == SQL_C_CHAR && source == IT_CHAR && isPlainCharSql(p.sqlType) &&
      baseSqlTypeIn(VELTR_SqlCharacter, p.sqlType))
    return BaseCellPlan::RoadText;
  return BaseCellPlan::RoadGeneral;
}

// Copied with memcpy because the data need not be aligned for T.
template <typename T>
T load(const void* data) {
  T v;
  memcpy(&v, data, sizeof v);
  return v;
}
// The application's buffer may be unaligned as well, for instance inside a packed row.
template <typename T>
void store(void* out, T v) {
  memcpy(out, &v, sizeof v);
}

// The integer as sign and magnitude, as the general conversion reads it.
void readInteger(InternalType t, const void* data, bool* negative, uint64_t* magnitude) {
  // Signed types leave the switch and are split below; unsigned ones return at once. Subtracting
  // in unsigned arithmetic keeps the smallest value exact: INT64_MIN gives magnitude
  // 9223372036854775808 without overflow.
  int64_t s = 0;
  switch (t) {
    case IT_STINYINT: s = load<int8_t>(data); break;
    case IT_UTINYINT: *negative = false, *magnitude = load<uint8_t>(data); return;
    case IT_SSHORT: s = load<int16_t>(data); break;
    case IT_USHORT: *negative = false, *magnitude = load<uint16_t>(data); return;
    case IT_SLONG: s = load<int32_t>(data); break;
    case IT_ULONG: *negative = false, *magnitude = load<uint32_t>(data); return;
    case IT_SBIGINT: s = load<int64_t>(data); break;
    default: *negative = false, *magnitude = load<uint64_t>(data); return;
  }
  *negative = s < 0;
  *magnitude = s < 0 ? 0 - static_cast<uint64_t>(s) : static_cast<uint64_t>(s);
}

unsigned integerSize(InternalType t) {
  switch (t) {
    case IT_STINYINT:
    case IT_UTINYINT:
      return 1;
    case IT_SSHORT:
    case IT_USHORT:
      return 2;
    case IT_SLONG:
    case IT_ULONG:
      return 4;
    default:
      return 8;
  }
}

// For int8_t lo is -128, so magnitude 128 passes when negative and 129 does not. A target with lo
// 0 takes no negative value at all.
bool inRange(bool negative, uint64_t magnitude, int64_t lo, uint64_t hi) {
  if (negative && magnitude) return magnitude <= 0 - static_cast<uint64_t>(lo) && lo < 0;
  return magnitude <= hi;
}

// The integer stored as target when it is in range: its size, else 0.
unsigned storeInteger(bool negative, uint64_t m, InternalType target, void* out) {
  switch (target) {
// Nothing is written before the range test has passed. A negative value is rebuilt as 0 - m and
// narrowed: -5 becomes the byte 0xFB for int8_t.
#define BASE_PLAN_INT(it, T, lo, hi)                                   \
  case it:                                                            \
    if (!inRange(negative, m, lo, hi)) return 0;                      \
    store<T>(out, negative ? static_cast<T>(0 - m) : static_cast<T>(m)); \
    return sizeof(T);
    // Only 0 and 1 fit a bit; other integers go back to the general conversion.
    BASE_PLAN_INT(IT_BIT, uint8_t, 0, 1)
    BASE_PLAN_INT(IT_STINYINT, int8_t, INT8_MIN, INT8_MAX)
    BASE_PLAN_INT(IT_UTINYINT, uint8_t, 0, UINT8_MAX)
    BASE_PLAN_INT(IT_SSHORT, int16_t, INT16_MIN, INT16_MAX)
    BASE_PLAN_INT(IT_USHORT, uint16_t, 0, UINT16_MAX)
    BASE_PLAN_INT(IT_SLONG, int32_t, INT32_MIN, INT32_MAX)
    BASE_PLAN_INT(IT_ULONG, uint32_t, 0, UINT32_MAX)
    BASE_PLAN_INT(IT_SBIGINT, int64_t, INT64_MIN, INT64_MAX)
    BASE_PLAN_INT(IT_UBIGINT, uint64_t, 0, UINT64_MAX)
#undef BASE_PLAN_INT
    default:
      return 0;
  }
}

// The column's type, scale, sign and code page are still the cell's.
bool inputsHold(const BaseCellPlan& p, const BaseRecord* r) {
  // The record can be changed in place, so the same pointer alone does not prove that the cell
  // still fits.
  return p.sqlType == r->type && p.scale == r->scale &&
         p.isUnsigned == ((r->flags & BaseRecord::FlagUnsigned) ? 1 : 0) &&
         p.codePage == static_cast<const BaseIXDRecord*>(r)->codePage;
}

}  // namespace

// Frees the two arrays only; the descriptor records they point to belong to the descriptors.
BaseFetchPlan::~BaseFetchPlan() {
  ramFree(cells);
  ramFree(bound);
}

// A null record matches no column, so cell() rebuilds each entry when it is next asked for, and
// the memory is kept.
void BaseFetchPlan::invalidate() {
  for (uint16_t i = 0; i < capacity; i++) cells[i].record = nullptr;
  boundValid = false;
}

// Makes cells[column] usable. Growth may move the array, so pointers from earlier cell() calls
// must not be kept across it. On failure the old array and capacity stay as they were.
int BaseFetchPlan::reserve(uint16_t column) {
  if (column < capacity) return 0;
  const uint32_t want = column + 1u < 16u ? 16u : column + 1u;
  void* grown = ramRealloc(cells, want * sizeof(BaseCellPlan));
  if (!grown) return 1;
  // The bound columns pointed into the old cells.
  if (grown != cells) boundValid = false;
  cells = static_cast<BaseCellPlan*>(grown);
  // The grown part is raw memory and has to be constructed before cell() compares its fields.
  for (uint32_t i = capacity; i < want; i++) new (&cells[i]) BaseCellPlan();
  capacity = static_cast<uint16_t>(want);
  return 0;
}

// Checks the listed columns one by one, after the key has covered what concerns the whole
// statement. A column bound since then is not noticed here; for that fetchPreamble calls
// invalidateBound when bindings change.
bool BaseFetchPlan::boundStillHolds(const BaseStatement* s) const {
  const BaseAXD* ard = s->currentARD;
  for (uint16_t k = 0; k < boundCount; k++) {
    const BaseBoundColumn& b = bound[k];
    const BaseAXDRecord* r = ard->axdRecord(b.column);
    // Only the record's identity, its type and the fact that it is bound count. Buffer addresses
    // are read from the record at delivery, so a new address does not spoil the list.
    if (r != b.record || !r->dataPtr || r->type != b.boundType || s->ird->record(b.column) != b.result) return false;
    // The cell as cell() would find it: the same inputs, still for this C type.
    if (b.cell && (b.cell->record != b.result || b.cell->cType != b.cType || !inputsHold(*b.cell, b.result)))
      return false;
  }
  return true;
}

// Builds the list of bound columns for getPlannedBoundColumns, or keeps the old one if it still
// holds. Returns 0 when the list can be used and 1 when the caller must walk the descriptor.
int BaseFetchPlan::resolveBound(BaseStatement* s) {
  if (!enabled) {
    boundCount = 0;
    boundValid = false;
    return 1;
  }
  BaseAXD* ard = s->currentARD;
  // The key gathers the statement-wide inputs of the list. A new input used in the loop below must
  // be added here too, or an outdated list would be reused.
  BoundKey key;
  key.ard = ard;
  key.ird = s->ird;
  key.highest = s->highestBoundColumn;
  key.resultColumns = s->resultColumns;
  key.unicodeType = s->appUnicodeType;
  key.slow = s->slowGetData;
  key.streams = s->connection->hasCap(capStreamLongData) ? 1 : 0;
  key.bookmarks = (s->cursorMask() & kBaseMaskFrameworkBookmarks) ? 1 : 0;
  if (boundValid && key == boundKey && boundStillHolds(s)) return 0;
  // Cleared before the rebuild, so a failed allocation cannot leave a half-built list marked as
  // valid.
  boundValid = false;
  boundCount = 0;
  const uint16_t records = ard->getRecordCount();
  const uint16_t stepped = s->highestBoundColumn < s->resultColumns ? s->highestBoundColumn : s->resultColumns;
  // Record 0 is the bookmark, so the highest index is records - 1. With highest bound 8, 5 result
  // columns and 4 records, last is 3.
  const uint16_t last = stepped < records ? stepped : static_cast<uint16_t>(records ? records - 1 : 0);
  if (!records) {
    boundKey = key;
    boundValid = true;
    return 0;
  }
  // Grown first: a later growth would move the cells taken before it.
  if (reserve(last)) return 1;
  // Room for one entry per column up to last, so the loop below never has to grow the list.
  if (last + 1u > boundCapacity) {
    void* grown = ramRealloc(bound, (last + 1u) * sizeof(BaseBoundColumn));
    if (!grown) return 1;
    bound = static_cast<BaseBoundColumn*>(grown);
    boundCapacity = static_cast<uint16_t>(last + 1u);
  }
  const bool frameworkBookmarks = key.bookmarks != 0;
  const bool streams = key.streams != 0;
  for (uint16_t c = 0; c <= last; c++) {
    BaseAXDRecord* r = ard->axdRecord(c);
    // Must skip the same records as baseGetBoundColumns does.
    if (!r || !r->dataPtr) continue;
    BaseBoundColumn& b = bound[boundCount++];
    b = BaseBoundColumn();
    b.record = r;
    b.column = c;
    // The type as bound, possibly SQL_C_DEFAULT, is kept for boundStillHolds; cType below is the
    // resolved one.
    b.boundType = r->type;
    BaseIRDRecord* result = static_cast<BaseIRDRecord*>(s->ird->record(c));
    b.result = result;
    int16_t cType = r->type;
    if (cType == SQL_C_DEFAULT) cType = BaseMapSqlTypeToCType(result ? result->type : 0, 0);
    b.cType = cType;
    b.cpType = s->outputTextType(cType);
    if (c == 0 && frameworkBookmarks) {
      // The value is made from the row number, so the column needs no cell.
      b.bookmark = 1;
      continue;
    }
    b.cell = cell(s, c, cType);
    // Character and binary columns that may be streamed have to pass through the base wrappers.
    const bool streamable = streams && (cType == SQL_C_CHAR || cType == SQL_C_WCHAR || cType == SQL_C_BINARY) &&
                            result && baseIsCharacterOrBinary(result->type);
    b.direct = !s->slowGetData && !streamable;
  }
  // Taking the cells grew nothing (reserved first): the list holds.
  boundKey = key;
  boundValid = true;
  return 0;
}

// Returns the column's cell, rebuilt if its record, C type or inputs differ. The rebuild starts
// from a default cell, so a road chosen for the old inputs does not survive. Null means that there
// is no plan for the column.
BaseCellPlan* BaseFetchPlan::cell(const BaseStatement* s, uint16_t column, int16_t cType) {
  const BaseRecord* r = enabled && s->ird ? s->ird->record(column) : nullptr;
  if (!r) return nullptr;
  if (column >= capacity && reserve(column)) return nullptr;
  BaseCellPlan* p = &cells[column];
  if (p->record != r || p->cType != cType || !inputsHold(*p, r)) {
    *p = BaseCellPlan();
    p->record = r;
    p->cType = cType;
    p->sqlType = r->type;
    p->scale = r->scale;
    p->isUnsigned = (r->flags & BaseRecord::FlagUnsigned) ? 1 : 0;
    p->codePage = static_cast<const BaseIXDRecord*>(r)->codePage;
  }
  return p;
}

// Tries the direct road and returns 1 when the value was delivered. A return of 0 means that
// nothing was stored or posted, so the general conversion can still take the value from the start.
int baseDeliverPlanned(BaseStatement* s, BaseCellPlan* p, BaseOutString* out, const void* data, long length,
                       InternalType type) {
  // The source type is known only once data arrives, so the road is chosen at the first value and
  // again if the type changes.
  if (p->sourceType != type) {
    p->sourceType = type;
    p->road = chooseRoad(*p, type);
    p->target = baseNumberOfCType(p->cType, p->isUnsigned);
  }
  void* to = out->buffer;
  // NULL data and a missing buffer have no direct road.
  if (!to || !data) return 0;
  switch (p->road) {
    case BaseCellPlan::RoadInteger: {
      // The same type on both sides: every value fits as it is.
      if (type == p->target) {
        const unsigned size = integerSize(type);
        memcpy(to, data, size);
        out->setOdbcReturnLen(static_cast<SQLLEN>(size));
        return 1;
      }
      bool negative = false;
      uint64_t magnitude = 0;
      readInteger(type, data, &negative, &magnitude);
      if (negative && magnitude == 0) negative = false;
      // A 32-bit 200 going to an unsigned byte is stored with length 1. For 300 the size is 0, and
      // the general conversion deals with the overflow.
      const unsigned size = storeInteger(negative, magnitude, p->target, to);
      if (!size) return 0;
      out->setOdbcReturnLen(static_cast<SQLLEN>(size));
      return 1;
    }
    case BaseCellPlan::RoadDouble: {
      // Widening a float to a double is exact.
      const double v = type == IT_REAL ? static_cast<double>(load<float>(data)) : load<double>(data);
      store<double>(to, v);
      out->setOdbcReturnLen(8);
      return 1;
    }
    case BaseCellPlan::RoadReal: {
      const double v = load<float>(data);
      store<float>(to, static_cast<float>(v));
      out->setOdbcReturnLen(4);
      return 1;
    }
    case BaseCellPlan::RoadText: {
      // Same code page, read from the start, room for the terminator.
      const int32_t target = s->connection->appCodePage;
      // Code page 0 counts as matching. Ten bytes of text need a buffer of at least 11; with 10
      // the general conversion has to truncate. The upper limit keeps the length within the 32-bit
      // argument below.
      if ((p->codePage != target && p->codePage != 0) || s->deliveredOffset || length < 0 ||
          out->bufferLength <= length || length >= 0xFFFFFFFFL)
        return 0;
      out->setValue(data, static_cast<uint32_t>(length), 1, 1);
      s->consumed = 0;
      return 1;
    }
    default:
      return 0;
  }
}
