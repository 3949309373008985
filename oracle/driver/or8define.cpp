// Column definition: one batch buffer for every result column's indicator,
// length and value arrays, and each column defined on the server cursor
// over its areas.
#include <cstring>
#include <new>

#include "baseerr.h"
#include "or8connection.h"
#include "or8fetch.h"
#include "or8sqltext.h"
#include "or8statement.h"
#include "zudatastream.h"
#include "zumemory.h"

namespace {

bool isLobType(uint16_t t) { return t >= 112 && t <= 114; }
// Rounds up to the next multiple of to, which must not be 0: 10 with 4 gives 12, and 12 stays 12.
uint64_t align(uint64_t at, uint32_t to) { return (at + to - 1) / to * to; }

// The bytes of one LONG column's single-row buffer behind its room word.
uint32_t longRoom(const Or8IRDRecord* r, bool staticMode, uint32_t defaultLongBytes) {
  if (!staticMode) return defaultLongBytes;
  // In static mode the define length includes the 4-byte room word, so 104 leaves 100 bytes;
  // lengths below 4 leave none instead of wrapping.
  return r->defineLength >= 4 ? r->defineLength - 4 : 0;
}

}  // namespace

// Reads only noData from the incoming plan, which defineColumns sets beforehand, and replaces the
// rest. The record itself changes later, in defineColumn.
int Or8Statement::planColumn(uint16_t k, uint32_t rows, Or8ColumnPlan* plan) {
  const Or8Connection* c = oraConnection();
  const Or8IRDRecord* r = irdRecord(k);
  const bool inMemory = c->storeLongsInMemory && !staticMode;
  Or8ColumnPlan p;
  p.oraType = r->oraType == 104 ? 11 : r->oraType;
  p.defineLength = r->defineLength;
  p.noData = plan->noData;
  const uint64_t n = rows;
  switch (p.oraType) {
    case 2: case 4: case 6: case 11: case 23:
      p.lengths = true;
      break;
    case 1: case 181:
      p.lengths = true;
      // Each row reserves a multiple of 4: 10 rows of 30 bytes take 320, while the define length
      // stays 30.
      if (!p.noData && p.defineLength) p.valueBytes = n * align(p.defineLength, 4);
      break;
    case 96:
      // Rows of either call family carry each value's length: a server
      // may pad CHAR to characters, shorter than the define length.
      p.lengths = true;
      break;
    case 101:
      p.valueAlign = 8;
      break;
    case 8: case 24: case 94: case 95:
      if (inMemory) {
        p.longInMemory = true;
        p.defineLength = 2000000000u;
      } else {
        p.longRoom = longRoom(r, staticMode, c->defaultLongDataBuffLen);
        // Room for one row only, whatever the batch size, plus the leading word that defineColumn
        // fills with longRoom.
        p.valueBytes = 4 + uint64_t{p.longRoom};
        p.defineLength = p.longRoom;
      }
      break;
    case 112: case 113: case 114:
      p.valueBytes = n * kTTCLocatorRoom;
      if (staticMode && !scanProcedureCall) {
        // The static case reserves the larger of a locator and the value with 4 extra bytes per
        // row, and keeps the described define length.
        const uint64_t wide = n * (uint64_t{r->defineLength} + 4);
        if (wide > p.valueBytes) p.valueBytes = wide;
      } else {
        p.defineLength = kTTCLocatorRoom;
      }
      break;
    default:
      break;
  }
  // Nothing is reserved for values here, yet the indicators and any lengths still get their areas.
  if (p.noData) {
    p.valueBytes = 0;
    p.defineLength = 0;
  } else if (!p.valueBytes && !p.longInMemory) {
    p.valueBytes = p.defineLength ? n * p.defineLength : 5;
    if (!p.defineLength) p.defineLength = 5;
  }
  *plan = p;
  return 0;
}

// Hands out offsets, not pointers, because the buffer is allocated only once all columns are
// placed. Ten rows of type 2 with 22 bytes put indicators at 0, lengths at 20 and values at 40,
// and return 260, from where the next column is aligned.
uint64_t Or8Statement::placeColumn(uint64_t at, uint32_t rows, const Or8ColumnPlan& p, Or8ColumnAreas* out) {
  const uint64_t two = 2ull * rows;
  at = align(at, 4);
  out->indicators = at;
  at += two;
  // Text columns keep their values in front of their lengths.
  const bool valuesFirst = p.oraType == 1 || p.oraType == 181;
  if (valuesFirst && p.valueBytes) {
    at = align(at, 4);
    out->values = at;
    at += p.valueBytes;
  }
  if (p.lengths) {
    at = align(at, 4);
    out->lengths = at;
    at += two;
  }
  if (!valuesFirst && p.valueBytes) {
    at = align(at, p.valueAlign);
    out->values = at;
    at += p.valueBytes;
  }
  return at;
}

int Or8Statement::defineColumns(int cacheOnly) {
  Or8Connection* c = oraConnection();
  if (!resultColumnCount && !scanProcedureCall) return 0;
  if (resultColumnCount == ColumnsUnknown || !(stmtFlags & ColumnsDescribed)) {
    // The setting is put back before the result is looked at, so a failed describe can't leave it
    // changed.
    const int32_t saved = describeCacheOnly;
    describeCacheOnly = cacheOnly ? 1 : 0;
    const int rc = calcNumResultCols();
    describeCacheOnly = saved;
    if (rc) return 1;
    // Not in the cache: nothing to define before the execute.
    if (resultColumnCount == ColumnsUnknown) return 0;
  }
  TTCStmt* cursor = keysetMode ? keysetCursor : curCursor;
  if (!cursor) {
    addOdbcError(BASE_ERR_GENERAL, ORA_MSG_NO_CURSOR);
    return 1;
  }
  // Cleared here because defineColumn only sets it; a redefine without in-memory LONGs must not
  // keep the old flag.
  cursor->flags &= static_cast<uint8_t>(~TTCStmt::longsInMemory);
  const uint16_t columns = resultColumnCount;
  if (!columns) return 0;
  const uint32_t rows = fetchRowsPerTrip ? fetchRowsPerTrip : 1;
  const TTCServer* sv = c->server;
  const TTCConnData* cd = c->connData;
  const bool utf8Database = sv && sv->conversionFlags == 2 && cd && cd->dbCharSetId == 871;
  const ZUSIZE_T described = cursor->descriptions ? cursor->descriptions->getCount() : 0;

  // The columns' plans in one array with their places.
  auto* plans = static_cast<Or8ColumnPlan*>(ramCalloc(columns, sizeof(Or8ColumnPlan) + sizeof(Or8ColumnAreas)));
  if (!plans) {
    ramAddMemoryError();
    return 1;
  }
  auto* areas = reinterpret_cast<Or8ColumnAreas*>(plans + columns);
  uint64_t total = 0;
  for (uint16_t k = 1; k <= columns; k++) {
    Or8IRDRecord* r = irdRecord(k);
    Or8ColumnPlan& p = plans[k - 1];
    // The block comes merely zeroed, so constructing in place is what applies any member defaults,
    // and it must come before noData is set.
    new (&p) Or8ColumnPlan();
    new (&areas[k - 1]) Or8ColumnAreas();
    if (k <= described) {
      const auto* d = static_cast<const TTCDesc*>(cursor->descriptions->at(k - 1));
      if (d && or8IsLongType(d->dataType)) r->oraType = d->dataType;
      // A column this kind of cursor describes with length 0 has no value to fetch, so it gets no
      // value area.
      if (d && !d->maxLength && cursor->cursorType == kCursorOall8) p.noData = true;
    }
    if (utf8Database && (r->oraType == 1 || r->oraType == 96) &&
        (r->charSetId < 870 || r->charSetId > 873) && r->charSetId != 1000 && r->charSetId != 2000)
      r->defineLength *= 2;
    planColumn(k, rows, &p);
    total = placeColumn(total, rows, p, &areas[k - 1]);
  }
  // Behind the columns: one return code per value, marking those the
  // protocol cut to their room.
  total = align(total, 4);
  // Ten rows and three columns need 60 bytes here, 2 for each value.
  const uint64_t cutAt = total;
  total += 2ull * rows * columns;
  ramFree(batchBuffer);
  // Both members are cleared before the size check, so an early return leaves no pointer to the
  // freed buffer in them.
  batchBuffer = nullptr;
  cutCodes = nullptr;
  if (total > 0x7FFFFFFFull) {
    ramFree(plans);
    ramAddMemoryError();
    return 1;
  }
  batchBuffer = static_cast<unsigned char*>(ramCalloc(1, static_cast<size_t>(total ? total : 1)));
  if (!batchBuffer) {
    ramFree(plans);
    ramAddMemoryError();
    return 1;
  }
  cutCodes = reinterpret_cast<uint16_t*>(batchBuffer + cutAt);
  cutRows = rows;
  int failed = 0;
  for (uint16_t k = 1; k <= columns && !failed; k++) failed = defineColumn(cursor, k, plans[k - 1], areas[k - 1]);
  ramFree(plans);
  return failed;
}

// Turns the planned offsets into pointers inside batchBuffer, so defineColumns must have allocated
// the buffer and placed the columns first.
int Or8Statement::defineColumn(TTCStmt* cursor, uint16_t k, const Or8ColumnPlan& p, const Or8ColumnAreas& a) {
  Or8Connection* c = oraConnection();
  Or8IRDRecord* r = irdRecord(k);
  unsigned char* base = batchBuffer;
  r->oraType = p.oraType;
  r->defineLength = p.defineLength;
  r->indicators = reinterpret_cast<int16_t*>(base + a.indicators);
  r->lengths = p.lengths ? reinterpret_cast<uint16_t*>(base + a.lengths) : nullptr;
  r->data = p.valueBytes ? base + a.values : nullptr;
  void* buffer = r->data;
  int32_t length = static_cast<int32_t>(p.defineLength);
  TTCLob* lob = nullptr;
  if (p.longInMemory) {
    // The holder block outlives a redefine: its source is reset and initialised again instead of
    // being fetched anew.
    if (!r->longHolder) {
      r->longHolder = static_cast<ZuDataSource**>(ramCalloc(1, sizeof(ZuDataSource*)));
      if (!r->longHolder) {
        ramAddMemoryError();
        return 1;
      }
    }
    if (!*r->longHolder) {
      *r->longHolder = streamPools().getSource(ZU_SOURCE_MULTI_MEMORY);
      if (!*r->longHolder) {
        ramAddMemoryError();
        return 1;
      }
    } else {
      (*r->longHolder)->reset();
      (*r->longHolder)->init();
    }
    // Here data points to the holder, not into the batch buffer, and the cursor gets that same
    // address.
    r->data = reinterpret_cast<unsigned char*>(r->longHolder);
    buffer = r->longHolder;
    cursor->flags |= TTCStmt::longsInMemory;
  } else if (or8IsLongType(p.oraType) && r->data) {
    // The room goes in the buffer's first word.
    memcpy(r->data, &p.longRoom, 4);
  } else if (isLobType(p.oraType)) {
    if (makeColumnLob(cursor, r)) return 1;
    lob = r->lob;
  }
  if (p.noData) buffer = nullptr;
  r->curIndicator = r->indicators;
  r->curLength = r->lengths;
  r->curData = r->data;
  // The cursor's own item at this position is redefined; a new cursor gets new ones.
  r->define = k <= cursor->defineCount ? cursor->defineAt(k - 1u) : nullptr;
  // Repeats the same define as long as error handling answers OR8_RETRY; any other answer fails
  // the column.
  for (;;) {
    // Column 3 with 10 rows uses return codes 20 to 29. LOB columns pass null, as they pass their
    // holder instead.
    const int16_t rc = cursor->defineByPos(&r->define, k, buffer, length, p.oraType, static_cast<int16_t>(r->charSetId),
                                           static_cast<char>(r->charSetForm), r->indicators, r->lengths,
                                           lob ? nullptr : cutCodes + static_cast<size_t>(k - 1) * cutRows, lob);
    if (!rc) return 0;
    if (c->processStdErrors(rc) != OR8_RETRY) return 1;
  }
}

int Or8Statement::makeColumnLob(TTCStmt* cursor, Or8IRDRecord* r) {
  Or8Connection* c = oraConnection();
  r->releaseLob();
  r->lob = new TTCLob(cursor);
  if (!r->lob) return 1;
  // Only type 112 gets a character set; defineColumn must have stored oraType in the record before
  // this test.
  if (r->oraType == 112) {
    const TTCConnData* cd = c->connData;
    const TTCServer* sv = c->server;
    if (r->charSetForm == 2) {
      r->lob->charSetId = cd ? cd->ncharSetId : 0;
      r->lob->codePage = static_cast<uint32_t>(cd ? cd->ncharCodePage : 0);
    } else {
      r->lob->charSetId = cd ? cd->dbCharSetId : 0;
      // Conversion kind 2 takes the server's page; otherwise an override of -1 selects the
      // application's page, and other values the database's, or 0 without connection data.
      const int32_t page = sv && sv->conversionFlags == 2 ? sv->codePage
                           : c->codePageOverride == -1    ? c->appCodePage
                                                          : (cd ? cd->dbCodePage : 0);
      r->lob->codePage = static_cast<uint32_t>(page);
    }
  }
  r->lob->charSetForm = r->charSetForm;
  return 0;
}

int Or8Statement::unbindFlds() { return 0; }
