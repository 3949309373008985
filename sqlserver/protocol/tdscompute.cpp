// COMPUTE descriptions: built from ALTMETADATA (7.0) or ALTNAME and ALTFMT
// (4.2), found by the compute id an ALTROW names, freed with the results.
#include <string.h>

#include "tdsbyteorder.h"
#include "tdscolumns.h"
#include "tdsdiag.h"
#include "tdspacket.h"
#include "tdsresources.h"
#include "tdstoken.h"

namespace tdsw {

namespace {

// Keeps a statement's compute descriptions as a linked list that starts at the statement's
// computes field. In the 7.0 form one token carries everything: GetAltMetadata gathers it whole
// and then builds the record. In the 4.2 form GetAltColNameInfo must run first, because it creates
// the record with its names, and GetAltColFormat then looks that record up by id and fills in
// operators, operands, formats and by-columns. A record is linked into the list before its columns
// are filled, so one abandoned on an error is still reached and freed by CleanUpComputes.
const char kOperators[] = "OKRQM0123";

// A column without a name of its own takes its aggregate's.
void operatorName(StatementRecord* s, ComputeColumnRecord* r) {
  if (r->column.columnName[0]) return;
  // The test for 0 matters: strchr would find the string's terminating 0 and yield index 9, an
  // operator that is not in the table.
  const char* at = r->op ? strchr(kOperators, r->op) : nullptr;
  if (!at) return;
  // The operator's place in kOperators selects the text, so the order of the string and the
  // resource ids from 500 go together: 'R' is at index 2 and loads 502.
  LoadString(s->connection, s->connection->resources, 500 + static_cast<uint32_t>(at - kOperators),
             r->column.columnName, 129);
}

ComputeRecord* appendCompute(StatementRecord* s, uint16_t columns) {
  ComputeRecord* d = static_cast<ComputeRecord*>(SQLAllocateMemory(s, sizeof(ComputeRecord)));
  if (!d) return nullptr;
  memset(d, 0, sizeof *d);
  // A description without columns still gets an array of one slot, so columns is not null in a
  // linked record.
  d->columns = PlAlloc(s, columns ? columns : 1, 5, sizeof(ComputeColumnRecord));
  if (!d->columns) {
    SQLFreeMemory(s, d);
    return nullptr;
  }
  d->columnCount = columns;
  // New records go to the end, because GetRequestedCompute finds a record by its place in the
  // list.
  ComputeRecord** tail = &s->computes;
  while (*tail) tail = &(*tail)->next;
  *tail = d;
  return d;
}

bool storeComputeColumn(StatementRecord* s, ComputeRecord* d, unsigned index, const ComputeColumnRecord& r) {
  // The array may come back at another address, so the record must take the returned pointer; on
  // null it keeps the old one, which CleanUpComputes still frees.
  PlArray* grown = PlAddNewI(s, d->columns, index, &r);
  if (!grown) return false;
  d->columns = grown;
  return true;
}

// The by-columns array: the count, then the numbers.
bool keepByColumns(StatementRecord* s, ComputeRecord* d, const unsigned char* p, unsigned n, unsigned width) {
  d->byCount = static_cast<uint8_t>(n);
  if (!n) return true;
  d->byColumns = static_cast<uint16_t*>(SQLAllocateMemory(s, (n + 1) * sizeof(uint16_t)));
  if (!d->byColumns) return false;
  d->byColumns[0] = static_cast<uint16_t>(n);
  // The numbers are two bytes wide in the 7.0 form and one byte in 4.2. For the 4.2 bytes 3 and 5
  // the array becomes 2, 3, 5.
  for (unsigned i = 0; i < n; ++i) d->byColumns[i + 1] = width == 2 ? ReadUInt16LE(p + 2 * i) : p[i];
  return true;
}

int16_t malformed(StatementRecord* s, uint8_t token) {
  PostSQLNativeError(s, kMsgProtocolError, token);
  return -1;
}

}  // namespace

ComputeRecord* GetLastCompute(StatementRecord* s) {
  ComputeRecord* d = s->computes;
  while (d && d->next) d = d->next;
  return d;
}

ComputeRecord* GetRequestedCompute(StatementRecord* s, uint16_t id) {
  if (id == 0) return nullptr;
  ComputeRecord* d = s->computes;
  // The id doubles as a position: id 3 follows two links, and the record found there must also
  // carry computeId 3, otherwise the answer is null.
  for (unsigned i = 1; d && i < id; ++i) d = d->next;
  return d && d->computeId == id ? d : nullptr;
}

void CleanUpComputes(StatementRecord* s) {
  s->currentComputeId = 0;
  // The connection's mark is its reader's: another statement may be reading.
  if (s->connection && s->connection->busyOwner.load(std::memory_order_relaxed) == s) s->connection->computeId = 0;
  ComputeRecord* d = s->computes;
  // The list is detached and its count cleared before the first record is freed, so the statement
  // does not point at freed records meanwhile.
  s->computes = nullptr;
  s->computeCount = 0;
  while (d) {
    // The link is read first, since the record holding it is gone by the end of the pass.
    ComputeRecord* next = d->next;
    SQLFreeMemory(s, d->byColumns);
    if (d->rowBuffers) {
      for (unsigned row = 0; row < d->bufferedRows; ++row) {
        if (!d->rowBuffers[row]) continue;
        for (unsigned col = 0; col < d->columnCount; ++col) SQLFreeMemory(s, d->rowBuffers[row][col]);
        SQLFreeMemory(s, d->rowBuffers[row]);
      }
      SQLFreeMemory(s, d->rowBuffers);
    }
    SQLFreeMemory(s, d->columns);
    SQLFreeMemory(s, d);
    d = next;
  }
}

int16_t GetAltMetadata(StatementRecord* s, uint16_t wait) {
  ConnectionRecord* c = s->connection;
  // For this token the length field carries the number of columns, not a byte count.
  const uint16_t count = static_cast<uint16_t>(c->tokenLength);
  if (count > kMaxResultColumns) return malformed(s, 0x88);
  // The whole description is gathered first, so that a no-wait call that
  // is repeated builds it once.
  uint32_t gathered = 0;
  auto take = [&](uint32_t n) -> int16_t {
    // The sum is taken in 64 bits so that it cannot wrap and slip under the limit.
    if (static_cast<uint64_t>(gathered) + n > kMaxDescriptionBytes) return malformed(s, 0x88);
    if (c->tokenBufferSize - gathered < n) {
      void* grown = SQLReAllocateMemory(c, c->tokenBuffer, gathered + n + 2082);
      if (!grown) return -1;
      c->tokenBuffer = static_cast<unsigned char*>(grown);
      c->tokenBufferSize = gathered + n + 2082;
    }
    int16_t rc = getbytes(c, c->tokenBuffer + gathered, n, nullptr, wait);
    // The count advances when the bytes have arrived in full; any other result goes straight back
    // to the caller.
    if (rc == 0) gathered += n;
    return rc;
  };
  int16_t rc = take(3);
  if (rc != 0) return rc;
  unsigned by = c->tokenBuffer[2];
  if (by && (rc = take(2 * by)) != 0) return rc;
  for (unsigned i = 0; i < count; ++i)
    if ((rc = GatherColumn(c, &gathered, 8, wait)) != 0) return rc;
  // Taken after the gathering, because growing the buffer may move it.
  const unsigned char* p = c->tokenBuffer;
  ComputeRecord* d = appendCompute(s, count);
  if (!d) return -1;
  d->computeId = ReadUInt16LE(p);
  d->declaredCount = static_cast<uint8_t>(count);
  if (!keepByColumns(s, d, p + 3, by, 2)) return -1;
  // Columns start behind the id, the by count and the by numbers: with two by-columns that is
  // offset 7.
  uint32_t at = 3 + 2 * by;
  for (unsigned i = 1; i <= count; ++i) {
    ComputeColumnRecord r;
    memset(&r, 0, sizeof r);
    r.op = p[at];
    r.operand = ReadUInt16LE(p + at + 1);
    uint32_t n = GetFormatInfo(s, p + at + 3, gathered - at - 3, &r.column, false);
    uint32_t m = n ? GetColName(s, p + at + 3 + n, gathered - at - 3 - n, &r.column, false) : 0;
    if (!m) return malformed(s, 0x88);
    at += 3 + n + m;
    operatorName(s, &r);
    if (!storeComputeColumn(s, d, i, r)) return -1;
  }
  ++s->computeCount;
  return 0;
}

int16_t GetAltColNameInfo(StatementRecord* s, const unsigned char* p, uint32_t length) {
  if (length < 2) return malformed(s, 0xA7);
  unsigned names = 0;
  for (uint32_t at = 2; at < length; ++names) {
    // A first pass counts the names and checks their bounds before anything is allocated. With
    // length 9 and names of 3 and 2 bytes the offset goes 2, 6, 9 and the count is 2.
    at += 1u + p[at];
    if (at > length) return malformed(s, 0xA7);
  }
  if (names > UINT16_MAX) return malformed(s, 0xA7);
  ComputeRecord* d = appendCompute(s, static_cast<uint16_t>(names));
  if (!d) return -1;
  d->computeId = ReadUInt16LE(p);
  uint32_t at = 2;
  for (unsigned i = 1; i <= names; ++i) {
    ComputeColumnRecord r;
    memset(&r, 0, sizeof r);
    uint32_t n = GetColName(s, p + at, length - at, &r.column, true);
    if (!n) return -1;
    at += n;
    if (!storeComputeColumn(s, d, i, r)) return -1;
  }
  ++s->computeCount;
  return 0;
}

int16_t GetAltColFormat(StatementRecord* s, const unsigned char* p, uint32_t length) {
  if (length < 3) return malformed(s, 0xA8);
  uint16_t id = ReadUInt16LE(p);
  ComputeRecord* d = s->computes;
  while (d && d->computeId != id) d = d->next;
  if (!d) return malformed(s, 0xA8);
  d->declaredCount = p[2];
  uint32_t at = 3;
  for (unsigned i = 1; i <= d->columns->used; ++i) {
    if (length - at < 2) return malformed(s, 0xA8);
    ComputeColumnRecord* r = reinterpret_cast<ComputeColumnRecord*>(d->columns->slot(i));
    // The operand is a single byte here, so the format begins 2 bytes in, against 3 in the 7.0
    // form.
    r->op = p[at];
    r->operand = p[at + 1];
    uint32_t n = GetFormatInfo(s, p + at + 2, length - at - 2, &r->column, true);
    if (!n) return malformed(s, 0xA8);
    at += 2 + n;
    operatorName(s, r);
  }
  if (at >= length) return malformed(s, 0xA8);
  unsigned by = p[at++];
  if (length - at < by) return malformed(s, 0xA8);
  // A repeated format for the same id replaces the earlier by-columns instead of leaking them.
  SQLFreeMemory(s, d->byColumns);
  d->byColumns = nullptr;
  return keepByColumns(s, d, p + at, by, 1) ? 0 : -1;
}

}  // namespace tdsw
