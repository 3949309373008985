// Keyset-driven and static cursors. A keyset result keeps every ROWID of
// the query and reads the row the application stands on again by a
// one-row select; a static result spools every row at execution into the
// statement's temporary file and reads rows back from it.
#include "or8keyset.h"

#include <cstring>
#include <new>

#include "baseerr.h"
#include "or8connection.h"
#include "or8fetch.h"
#include "or8lob.h"
#include "or8sqltext.h"
#include "or8statement.h"
#include "zumemory.h"
#include "zutmpfile.h"

namespace {

// The protocol's statuses the fetch takes as rows.
const int16_t kNoData = 100, kLongPending = 99;
// Server errors the caching keeps going through.
const int32_t kNullInAggregate = 24347, kValueTruncated = 1406, kNullFetched = 1405;
// ODBC numbers of this file.
const uint16_t kOptionChanged = 9, kGeneralWarning = 2;
// Row statuses of a positioned row.
const uint16_t kRowPresent = 0, kRowDeleted = 1, kRowMissing = 3;

bool isLobType(uint16_t t) { return t >= 112 && t <= 114; }

// ---- the scanner of the two texts ----

enum TokenKind { kWord, kNumber, kQuoted, kOpen, kClose, kOther };
// start and end are offsets into the scanned text, end exclusive. A parenthesis carries the depth
// outside it: in "f ( a )" both parentheses have depth 0 and the a has depth 1.
struct Token {
  uint32_t start = 0, end = 0;
  TokenKind kind = kOther;
  uint32_t depth = 0;  // parentheses around it
};

bool isWordChar(unsigned short c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
         c == '#' || c > 127;
}
bool isSpace(unsigned short c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// Walks the text once, front to back, keeping an offset and a depth. It holds the caller's pointer
// without copying, so the text must outlive the scanner, and a second look from the start needs a
// new one. Blanks and comments yield no tokens. Quoted text comes out as kQuoted, which is()
// refuses, so a literal 'FROM' is not taken for the keyword.
class Scanner {
 public:
  Scanner(const unsigned short* text, uint32_t length) : t_(text), n_(length) {}
  // The next token; false at the end of the text.
  bool next(Token* out) {
    skipBlanks();
    if (at_ >= n_) return false;
    Token k;
    k.start = at_;
    const unsigned short c = t_[at_];
    if (c == '\'' || c == '"') {
      // A literal or a quoted name; a doubled quote stays inside.
      at_++;
      while (at_ < n_) {
        if (t_[at_++] != c) continue;
        if (at_ < n_ && t_[at_] == c) {
          at_++;
          continue;
        }
        break;
      }
      k.kind = kQuoted;
    } else if (isWordChar(c)) {
      while (at_ < n_ && isWordChar(t_[at_])) at_++;
      k.kind = c >= '0' && c <= '9' ? kNumber : kWord;
    } else if (c == '.' && at_ + 1 < n_ && t_[at_ + 1] >= '0' && t_[at_ + 1] <= '9') {
      at_++;
      while (at_ < n_ && isWordChar(t_[at_])) at_++;
      k.kind = kNumber;
    } else {
      at_++;
      k.kind = c == '(' ? kOpen : c == ')' ? kClose : kOther;
    }
    // The order gives both parentheses of a pair the outer depth: a closing one lowers depth_
    // before it is recorded, an opening one raises it afterwards. A closing one without a partner
    // leaves depth_ at 0 instead of wrapping the unsigned count to a huge value.
    if (k.kind == kClose && depth_) depth_--;
    k.depth = depth_;
    if (k.kind == kOpen) depth_++;
    k.end = at_;
    *out = k;
    return true;
  }
  // The token is the keyword (ASCII, any case).
  bool is(const Token& k, const char* word) const {
    // The letters of the text are raised to capitals but those of word are not, so word has to be
    // given in capitals. The final test refuses a longer token: "FROMAGE" agrees with "FROM" for
    // four letters, but i stops short of k.end.
    if (k.kind != kWord) return false;
    uint32_t i = k.start;
    for (; *word; word++, i++) {
      if (i >= k.end) return false;
      unsigned short c = t_[i];
      if (c >= 'a' && c <= 'z') c = static_cast<unsigned short>(c - 32);
      if (c != static_cast<unsigned char>(*word)) return false;
    }
    return i == k.end;
  }

 private:
  void skipBlanks() {
    for (;;) {
      while (at_ < n_ && isSpace(t_[at_])) at_++;
      if (at_ + 1 < n_ && t_[at_] == '-' && t_[at_ + 1] == '-') {
        while (at_ < n_ && t_[at_] != '\n') at_++;
      } else if (at_ + 1 < n_ && t_[at_] == '/' && t_[at_ + 1] == '*') {
        at_ += 2;
        while (at_ + 1 < n_ && !(t_[at_] == '*' && t_[at_ + 1] == '/')) at_++;
        // Steps over the closing mark; a block comment that is not closed swallows the rest of the
        // text.
        at_ = at_ + 2 < n_ ? at_ + 2 : n_;
      } else {
        return;
      }
    }
  }
  const unsigned short* t_;
  uint32_t n_;
  uint32_t at_ = 0;
  uint32_t depth_ = 0;
};

int concatAscii(ZuStringW* out, const char* text) {
  for (; *text; text++)
    if (out->concat(static_cast<unsigned short>(static_cast<unsigned char>(*text)))) return 1;
  return 0;
}

const char* const kAggregates[] = {"COUNT", "AVG", "MIN", "MAX", "GLB", "LUB", "STDDEV", "VARIANCE", "SUM"};

// The 32-bit offsets of the spool, kept in the slots of a plain array.
int addOffset(ZuArray* a, uint32_t v) { return a->add(reinterpret_cast<const ZuObject*>(static_cast<uintptr_t>(v))); }
// The slot's pointer value is the offset itself and points at nothing, so it must not be
// dereferenced or deleted as an object.
uint32_t offsetAt(const ZuArray& a, ZUSIZE_T i) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(a.at(i)));
}


}  // namespace

// One scanner serves both passes: the first finds the query's own FROM, the second goes on from
// there and checks the ORDER BY. out is touched after both have passed. "SELECT a, b FROM t WHERE
// c = 1" becomes " SELECT ROWID FROM t WHERE c = 1". Besides 1 and 2 for a refused text, it
// returns 3 when out cannot take the result.
int or8RowIdQueryText(const unsigned short* text, uint32_t length, ZuStringW* out) {
  Scanner s(text, length);
  Token k;
  if (!s.next(&k)) return 1;
  if (!s.is(k, "SELECT")) return 2;
  // The select list up to the FROM of the query itself.
  bool haveFrom = false;
  Token previous = k;
  Token from;
  while (s.next(&k)) {
    // An aggregate counts when a parenthesis follows its name, so a plain column called MAX
    // passes. Neither this test nor the DISTINCT one looks at the depth, so a subquery in the
    // select list that uses them is refused too.
    if (k.kind == kOpen)
      for (const char* a : kAggregates)
        if (s.is(previous, a)) return 1;
    if (s.is(k, "DISTINCT")) return 1;
    // A FROM inside parentheses, as in a subquery of the select list or in EXTRACT(YEAR FROM d),
    // has depth 1 or more and is not the query's own.
    if (!k.depth && s.is(k, "FROM")) {
      haveFrom = true;
      from = k;
      break;
    }
    previous = k;
  }
  if (!haveFrom) return 1;
  // An ORDER BY by position would sort by ROWID's neighbours.
  bool ordered = false;
  previous = from;
  while (s.next(&k)) {
    if (!ordered && !k.depth && s.is(previous, "ORDER") && s.is(k, "BY")) ordered = true;
    // The test is broader than a position: once the outer ORDER BY is seen, a number at whatever
    // depth refuses the query, so ORDER BY NVL(a, 0) also ends up as a static cursor.
    if (ordered && k.kind == kNumber) return 1;
    previous = k;
  }
  out->unInitialize();
  if (out->initialize(static_cast<ZUSIZE_T>(length - from.start + 16)) || concatAscii(out, " SELECT ROWID ") ||
      out->concat(text + from.start, length - from.start))
    return 3;
  return 0;
}

int or8KeysetSelectText(const unsigned short* text, uint32_t length, ZuStringW* out) {
  Scanner s(text, length);
  Token k, previous;
  uint32_t first = length, stop = length;
  bool forUpdate = false, stopped = false;
  // The scan runs on past the cut, because FOR UPDATE may follow it: "SELECT a FROM t WHERE b = 2
  // FOR UPDATE" is cut before WHERE, yet the result is " SELECT a FROM t WHERE ROWID = :n1 FOR
  // UPDATE". When no such clause stands at depth 0, stop stays at length and the text is kept to
  // its end.
  while (s.next(&k)) {
    if (first == length) first = k.start;
    if (!k.depth) {
      const bool pair = (s.is(k, "BY") && (s.is(previous, "ORDER") || s.is(previous, "GROUP"))) ||
                        (s.is(k, "UPDATE") && s.is(previous, "FOR"));
      if (s.is(k, "UPDATE") && s.is(previous, "FOR")) forUpdate = true;
      if (!stopped && (pair || s.is(k, "WHERE") || s.is(k, "HAVING"))) {
        stopped = true;
        // A two-word clause is recognised at its second word, so the cut goes back to the start of
        // the first.
        stop = pair ? previous.start : k.start;
      }
    }
    previous = k;
  }
  while (stop > first && isSpace(text[stop - 1])) stop--;
  out->unInitialize();
  if (out->initialize(static_cast<ZUSIZE_T>(stop - first + 40)) || out->concat(static_cast<unsigned short>(' ')) ||
      out->concat(text + first, stop - first) || concatAscii(out, " WHERE ROWID = :n1") ||
      (forUpdate && concatAscii(out, " FOR UPDATE")))
    return 1;
  return 0;
}

// ---- keyset-driven results ----

int Or8Statement::substituteRowIdForSelectList() {
  // Returns 0 with the ROWID query prepared on curCursor and described as one column. A return of
  // 1 sends keysetSetUp to a static cursor, which prepares the statement's own text again, so a
  // failed attempt may leave the changed query on the cursor.
  uint32_t length = 0;
  while (keysetText && keysetText[length]) length++;
  if (!length) return 1;
  ZuStringW query;
  const int rc = or8RowIdQueryText(keysetText, length, &query);
  if (rc == 2) addOdbcError(BASE_ERR_GENERAL);
  if (rc == 3) ramAddMemoryError();
  if (rc) return 1;
  // A cursor that ran the query before cannot describe a text it has not
  // parsed yet: the query goes on a fresh one.
  if (curCursor && curCursor->state && closeStmt(&curCursor)) {
    oraConnection()->oracleError();
    return 1;
  }
  if (!curCursor && openCursor()) return 1;
  if (prepareText(query.data, static_cast<uint32_t>(query.length))) return 1;
  // The server must accept the query; only the ROWID column comes back.
  bool placeholders = false;
  if (describeThroughServer(curCursor, &placeholders)) {
    or8DropLastError();
    return 1;
  }
  if (placeholders && prepareText(query.data, static_cast<uint32_t>(query.length))) return 1;
  const int32_t count = curCursor->getDescribeCount(2, nullptr, 0);
  if (count < 0) {
    processStdErrors(TTC_FAILED);
    or8DropLastError();
    return 1;
  }
  return count == 1 ? 0 : 1;
}

int Or8Statement::cacheRowids(TTCStmt* cursor) {
  const uint32_t batch = OR8_ROWID_BATCH;
  // One batch of ROWIDs, their indicators and lengths, for this call only.
  auto* area = static_cast<unsigned char*>(ramMalloc(batch * (OR8_ROWID_BYTES + 4)));
  if (!area) {
    ramAddMemoryError();
    return 1;
  }
  cursor->flags &= static_cast<uint8_t>(~TTCStmt::definesSent);
  TTCDefine* define = cursor->defineCount ? cursor->defineAt(0) : nullptr;
  // A failure is kept instead of returned, because the define may still point into the area and
  // has to be detached below before the area is freed.
  int failed = fetchRowIds(cursor, &define, area);
  // The define keeps no pointer into the area once it is gone.
  for (;;) {
    const int16_t rc = cursor->defineByPos(&define, 1, nullptr, static_cast<int32_t>(OR8_ROWID_BYTES), 11, 0, 0,
                                           nullptr, nullptr, nullptr);
    if (!rc) break;
    if (processStdErrors(rc) != OR8_RETRY) {
      failed = 1;
      break;
    }
  }
  ramFree(area);
  if (failed) return 1;
  rowIdsCached = 1;
  setResultRowCount(keysetRowIds.getCount());
  return 0;
}

int Or8Statement::fetchRowIds(TTCStmt* cursor, TTCDefine** define, unsigned char* area) {
  Or8Connection* c = oraConnection();
  const uint32_t batch = OR8_ROWID_BATCH;
  // The area is three arrays in a row: the ROWIDs, a 2-byte indicator per row and a 2-byte length
  // per row. The last two are the 4 added to OR8_ROWID_BYTES in cacheRowids.
  auto* indicators = reinterpret_cast<int16_t*>(area + batch * OR8_ROWID_BYTES);
  auto* lengths = reinterpret_cast<uint16_t*>(indicators + batch);
  for (;;) {
    const int16_t rc = cursor->defineByPos(define, 1, area, static_cast<int32_t>(OR8_ROWID_BYTES), 11, 0, 0,
                                           indicators, lengths, nullptr);
    if (!rc) break;
    if (processStdErrors(rc) != OR8_RETRY) return 1;
  }
  const bool oall8 = (c->wireProtocolOptimizations & 16) != 0;
  const bool withRows = (c->wireProtocolOptimizations & 4) != 0;
  for (;;) {
    uint32_t fetched = withRows ? batch : 0;
    const int16_t rc = oall8 ? cursor->stmtExecuteOall8(0, 0, 1, withRows ? &fetched : nullptr)
                             : cursor->stmtExecute(0, 0, withRows ? &fetched : nullptr);
    if (!rc || rc == kNoData) break;
    if (processStdErrors(rc) != OR8_RETRY) return 1;
    or8Sleep(c->asyncSleeptime);
  }
  // A repeated execution starts from an empty list; ROWIDs of the run before would shift the row
  // numbers readKeysetRow looks up.
  releaseRowIds();
  bool fromExecute = withRows;
  uint32_t taken = 0;
  for (;;) {
    if (!fromExecute) {
      for (;;) {
        const int16_t rc = cursor->cursorType == kCursorOall8 ? cursor->stmtFetchOall8(batch, 0)
                                                              : cursor->stmtFetch(batch, 0);
        if (!rc || rc == kNoData) break;
        if (processStdErrors(rc) != OR8_RETRY) return 1;
      }
    }
    fromExecute = false;
    // rowsProcessed is a running total, so the batch is the difference from what was taken. For
    // 4500 rows the totals are 2000, 4000 and 4500, giving batches of 2000, 2000 and 500, and the
    // short one ends the loop. With exactly 4000 rows a third fetch brings 0 and ends it.
    const uint32_t got = cursor->rowsProcessed > taken ? cursor->rowsProcessed - taken : 0;
    if (!got) return 0;
    if (refuseBatch(cursor, got, batch)) return 1;
    const uint32_t n = got < batch ? got : batch;
    for (uint32_t i = 0; i < n; i++) {
      auto* id = new RowId;
      if (!id || keysetRowIds.add(id)) {
        delete id;
        ramAddMemoryError();
        return 1;
      }
      memcpy(id->bytes, area + static_cast<size_t>(i) * OR8_ROWID_BYTES, OR8_ROWID_BYTES);
    }
    taken += got;
    if (got < batch) return 0;
  }
}

int Or8Statement::createKeysetSelect() {
  // keysetCursor is opened once and prepared again on later executions. keysetRowIdBuf is bound by
  // address, so readKeysetRow picks another row by overwriting its bytes and executing; the buffer
  // must not move or be freed while the bind stands.
  Or8Connection* c = oraConnection();
  uint32_t length = 0;
  while (keysetText && keysetText[length]) length++;
  ZuStringW text;
  if (or8KeysetSelectText(keysetText ? keysetText : reinterpret_cast<const unsigned short*>(u""), length, &text)) {
    ramAddMemoryError();
    return 1;
  }
  if (!keysetCursor && c->openStmt(&keysetCursor)) return 1;
  for (;;) {
    const int16_t rc = keysetCursor->stmtPrepare(text.data, static_cast<uint32_t>(text.length));
    if (!rc) break;
    if (processStdErrors(rc) != OR8_RETRY) return 1;
  }
  if (!keysetRowIdBuf) {
    keysetRowIdBuf = static_cast<unsigned char*>(ramCalloc(1, OR8_ROWID_BYTES));
    if (!keysetRowIdBuf) {
      ramAddMemoryError();
      return 1;
    }
  }
  keysetRowIdIndicator = 0;
  TTCBind* bind = keysetCursor->bindCount ? keysetCursor->bindAt(0) : nullptr;
  for (;;) {
    const int16_t rc = keysetCursor->bindByPos(&bind, 1, keysetRowIdBuf, static_cast<int32_t>(OR8_ROWID_BYTES), 11,
                                               &keysetRowIdIndicator, nullptr, nullptr);
    if (!rc) return 0;
    if (processStdErrors(rc) != OR8_RETRY) return 1;
  }
}

void Or8Statement::setResultRowCount(uint32_t rows) {
  errorList.cursorRowCount = static_cast<SQLLEN>(rows);
  cachedRowCount = static_cast<SQLLEN>(rows);
  stmtFlags &= ~RecomputeRowCount;
}

// ---- static results ----

int Or8Statement::cacheAllRows(uint32_t firstRowsArrived) {
  // Spools the result row by row and, within a row, column by column: indicator, length if the
  // column has lengths, then data, with the offset of each added to the column's arrays. If the
  // first column has lengths and a plain slot of 10 bytes, its indicator is at 0, its length at 2
  // and its data at 4, and the next column starts at 14. A return of 0 also covers a cursor cut
  // short by a full spool; 1 means that the execution failed.
  const uint16_t columns = resultColumnCount == ColumnsUnknown ? 0 : resultColumnCount;
  cacheRowCount = 0;
  cacheWriteOffset = 0;
  rowCache.tmpTruncate(1);
  uint32_t lobRoom = 0;
  for (uint16_t k = 1; k <= columns; k++) {
    Or8IRDRecord* r = irdRecord(k);
    r->indicatorOffsets.shrink(0);
    r->lengthOffsets.shrink(0);
    r->dataOffsets.shrink(0);
    if (isLobType(r->oraType) && r->defineLength > lobRoom) lobRoom = r->defineLength;
  }
  unsigned char* work = nullptr;
  if (lobRoom) {
    work = static_cast<unsigned char*>(ramMalloc(lobRoom));
    if (!work) {
      ramAddMemoryError();
      return 1;
    }
  }
  struct Freed {
    unsigned char* p;
    ~Freed() { ramFree(p); }
  } freed{work};

  // The spool's next bytes: 0; 1 when the file refused them (the cursor
  // then ends short); 2 at the 4 GB limit or out of memory, an error of its
  // own, never a wrapped offset.
  bool full = false;
  auto spool = [&](const void* bytes, uint32_t n) -> int {
    // The offset after the bytes must still be one the offset arrays hold.
    if (!zuFitsAddressRange(cacheWriteOffset, uint64_t{n} + 1)) return 2;
    if (n && rowCache.tmpWrite(cacheWriteOffset, bytes, n)) {
      full = true;
      return 1;
    }
    cacheWriteOffset += n;
    return 0;
  };
  auto put = [&](ZuArray* offsets, const void* bytes, uint32_t n) -> int {
    // The offset goes in before the bytes, so a write the file refuses can leave the arrays with
    // entries of an unfinished row. cacheRowCount leaves that row out, and readStaticRow goes by
    // cacheRowCount.
    if (addOffset(offsets, cacheWriteOffset)) {
      ramAddMemoryError();
      return 2;
    }
    return spool(bytes, n);
  };
  const uint32_t rows = fetchRowsPerTrip ? fetchRowsPerTrip : 1;
  bool fromExecute = firstRowsArrived != 0;
  bool ended = false;
  for (;;) {
    if (fromExecute) {
      if (curCursor->rowsProcessed < rows) ended = true;
    } else {
      int16_t rc;
      for (;;) {
        rc = curCursor->cursorType == kCursorOall8 ? curCursor->stmtFetchOall8(rows, 0) : curCursor->stmtFetch(rows, 0);
        if (!rc || rc == kNoData || rc == kLongPending) break;
        const int16_t number = processStdErrors(rc);
        if (number == OR8_RETRY) continue;
        if (number == kNullInAggregate) {
          or8DropLastError();
          break;
        }
        if (number == kValueTruncated) break;
        return 1;
      }
      if (rc == kNoData) ended = true;
    }
    fromExecute = false;
    const uint32_t total = curCursor->rowsProcessed;
    if (total <= cacheRowCount) break;
    // total counts from the start of the result and cacheRowCount is what was spooled before: with
    // 100 rows per fetch, a total of 250 after 200 spooled means 50 rows in the arrays, and the
    // short batch ends the loop.
    const uint32_t inBatch = total - cacheRowCount;
    if (refuseBatch(curCursor, inBatch, rows)) return 1;
    for (uint32_t i = 0; i < inBatch && i < rows; i++) {
      for (uint16_t k = 1; k <= columns; k++) {
        Or8IRDRecord* r = irdRecord(k);
        int rc = put(&r->indicatorOffsets, r->indicators + i, 2);
        if (!rc && r->lengths) rc = put(&r->lengthOffsets, r->lengths + i, 2);
        if (!rc) {
          const uint16_t t = r->oraType;
          if (or8IsLongType(t)) {
            uint32_t n = 0;
            if (r->data) memcpy(&n, r->data, 4);
            const uint32_t room = r->defineLength;
            if (n > room) n = room;
            rc = put(&r->dataOffsets, &n, 4);
            if (!rc) rc = spool(r->data + 4, n);
          } else if (isLobType(t)) {
            uint32_t n = 0;
            // A null LOB is spooled as length 0 without a read through its locator. Four bytes of
            // room are held back, because readStaticRow puts the length in front of the value in a
            // slot of defineLength bytes: with 4000, at most 3996 bytes of value are kept.
            if (r->indicators[i] != -1 && r->data) {
              if (readLobValue(r, r->data + static_cast<size_t>(i) * (r->define ? r->define->stride() : r->defineLength), work,
                               r->defineLength >= 4 ? r->defineLength - 4 : 0, &n))
                return 1;
            }
            rc = put(&r->dataOffsets, &n, 4);
            if (!rc) rc = spool(work, n);
          } else {
            const unsigned char* slot = r->data ? r->data + static_cast<size_t>(i) * or8RowStride(r) : nullptr;
            // The whole slot is spooled, whatever the value's length, as readStaticRow reads
            // defineLength bytes back. A column without data still gets an offset, so that its
            // array stays in step with the rows.
            rc = slot ? put(&r->dataOffsets, slot, r->defineLength) : put(&r->dataOffsets, nullptr, 0);
          }
        }
        if (rc == 2) return 1;
        if (rc) break;
      }
      if (full) break;
      cacheRowCount++;
    }
    if (full) {
      // A spool that cannot grow ends the static cursor, not the execution.
      or8DropLastError();
      addOdbcWarning(kOptionChanged);
      setResultRowCount(cacheRowCount);
      return 0;
    }
    cacheRowCount = total;
    if (ended || inBatch < rows) break;
  }
  setResultRowCount(cacheRowCount);
  return 0;
}

// Copies up to room bytes of the LOB behind the locator into work; a longer value is cut there.
// The source is borrowed from the pool and goes back after a failed read too. more enters getData
// as 0, which lets it read straight into the memory it is given, and the test on n stops a loop
// that would make no progress.
int Or8Statement::readLobValue(Or8IRDRecord* r, const unsigned char* locator, unsigned char* work, uint32_t room,
                               uint32_t* got) {
  *got = 0;
  auto* source = static_cast<ZuLobSource*>(streamPools().getSource(ZU_SOURCE_DRIVER));
  if (!source) {
    ramAddMemoryError();
    return 1;
  }
  const int32_t page = r->oraType == 112 && r->lob ? static_cast<int32_t>(r->lob->codePage) : 0;
  int failed = source->reset(this, r->lob, locator, page);
  while (!failed && *got < room) {
    ZUSIZE_T n = 0;
    int more = 0;
    failed = source->getData(work + *got, room - *got, &n, &more);
    *got += static_cast<uint32_t>(n);
    if (!more || !n) break;
  }
  streamPools().freeSource(source, ZU_SOURCE_DRIVER);
  return failed ? 1 : 0;
}

// ---- positioning ----

int Or8Statement::fetchRandomRow(SQLULEN row, uint16_t* rowStatus, uint16_t) {
  *rowStatus = kRowMissing;
  // Both readers leave kRowMissing in place and return 0 for a row outside the result, so a caller
  // has to look at the status as well as at the return value.
  if (!keysetMode) return readStaticRow(row, rowStatus);
  return readKeysetRow(row, rowStatus);
}

int Or8Statement::readStaticRow(SQLULEN row, uint16_t* rowStatus) {
  // Rows are numbered from 1. The row is put back into the first slot of the column arrays and
  // presented as a batch of one, which is what translateRow then works on.
  if (row < 1 || row > cacheRowCount) return 0;
  const ZUSIZE_T i = static_cast<ZUSIZE_T>(row - 1);
  const uint16_t columns = resultColumnCount == ColumnsUnknown ? 0 : resultColumnCount;
  for (uint16_t k = 1; k <= columns; k++) {
    Or8IRDRecord* r = irdRecord(k);
    if (i >= r->indicatorOffsets.getCount() || i >= r->dataOffsets.getCount()) return failNoCursor();
    if (rowCache.tmpRead(offsetAt(r->indicatorOffsets, i), r->indicators, 2)) return 1;
    if (r->lengths) {
      if (i >= r->lengthOffsets.getCount()) return failNoCursor();
      if (rowCache.tmpRead(offsetAt(r->lengthOffsets, i), r->lengths, 2)) return 1;
    }
    if (!r->data) continue;
    const uint32_t at = offsetAt(r->dataOffsets, i);
    if (or8IsLongType(r->oraType) || isLobType(r->oraType)) {
      // The length, then the value behind it in the column's first slot.
      uint32_t n = 0;
      if (rowCache.tmpRead(at, &n, 4)) return 1;
      // defineLength leaves out the 4-byte length for a long column and includes it for a LOB: at
      // 100, room is 104 or 100, and the longest value accepted is 100 or 96 bytes. A larger n is
      // refused, as the next read would run past the slot.
      const uint32_t room = isLobType(r->oraType) ? r->defineLength : r->defineLength + 4;
      if (n > (room >= 4 ? room - 4 : 0)) return failNoCursor();
      if (rowCache.tmpRead(at, r->data, n + 4)) return 1;
    } else if (rowCache.tmpRead(at, r->data, r->defineLength)) {
      return 1;
    }
  }
  // The spool keeps no cut marks: the last batch's would be stale here.
  if (cutCodes)
    for (uint16_t k = 1; k <= columns; k++) cutCodes[static_cast<size_t>(k - 1) * cutRows] = 0;
  rowsInBatch = 1;
  batchRow = 0;
  if (translateRow()) return 1;
  *rowStatus = kRowPresent;
  return 0;
}

int Or8Statement::readKeysetRow(SQLULEN row, uint16_t* rowStatus) {
  Or8Connection* c = oraConnection();
  if (!keysetCursor || !keysetRowIdBuf) return failNoCursor();
  if (row < 1 || row > keysetRowIds.getCount()) return 0;
  memcpy(keysetRowIdBuf, static_cast<const RowId*>(keysetRowIds.at(static_cast<ZUSIZE_T>(row - 1)))->bytes,
         OR8_ROWID_BYTES);
  const bool oall8 = (c->wireProtocolOptimizations & 16) != 0;
  // The define arrays hold fetchRowsPerTrip rows.
  const uint32_t room = fetchRowsPerTrip ? fetchRowsPerTrip : 1;
  // Asks for at most two rows and for no more than the arrays hold: 1 when fetchRowsPerTrip is 1,
  // 2 when it is 50. With 0 the execute is asked for no rows and the loop after it fetches them.
  const uint32_t asked = (c->wireProtocolOptimizations & 4) ? (room < 2 ? room : 2) : 0;
  const uint32_t commit = static_cast<uint32_t>(c->autoCommitSelectOption);
  int16_t status;
  for (;;) {
    uint32_t fetched = asked;
    status = oall8 ? keysetCursor->stmtExecuteOall8(0, commit, 1, asked ? &fetched : nullptr)
                   : keysetCursor->stmtExecute(0, commit, asked ? &fetched : nullptr);
    if (!status || status == kNoData) break;
    const int16_t number = processStdErrors(status);
    if (number == OR8_RETRY) continue;
    if (number == kNullFetched) {
      or8DropLastError();
      status = 0;
      break;
    }
    return 1;
  }
  if (!asked) {
    for (;;) {
      const uint32_t n = room < 2 ? room : 2;
      status = keysetCursor->cursorType == kCursorOall8 ? keysetCursor->stmtFetchOall8(n, 0)
                                                        : keysetCursor->stmtFetch(n, 0);
      if (!status || status == kNoData || status == kLongPending) break;
      // Only "no data" says the row is gone; a lost connection or any other
      // failure is the fetch's error, not a deleted row.
      if (processStdErrors(status) != OR8_RETRY) return 1;
    }
  }
  // No row came back for a ROWID that the keyset query had returned: it is reported as deleted,
  // and the call itself succeeds.
  if (!keysetCursor->rowsProcessed) {
    *rowStatus = kRowDeleted;
    return 0;
  }
  if (refuseBatch(keysetCursor, keysetCursor->rowsProcessed, room)) return 1;
  rowsInBatch = keysetCursor->rowsProcessed;
  batchRow = 0;
  stateFlags |= StateFirstRows;
  if (translateRow()) return 1;
  *rowStatus = kRowPresent;
  return 0;
}

int Or8Statement::failNoCursor() {
  addOdbcError(BASE_ERR_GENERAL, ORA_MSG_NO_CURSOR);
  return 1;
}

// ---- execution of the two kinds ----

int Or8Statement::keysetSetUp() {
  // Leaves curCursor ready for one of two runs: with the ROWID query or, when that cannot be used,
  // with the statement's own text for a static cursor. In the second case a warning tells the
  // application that its cursor type changed, and the text is prepared again because curCursor may
  // hold the ROWID query by then.
  const Or8Connection* c = oraConnection();
  // Literals made binds would be numbered wrong in the changed select list.
  if (!literalBinds.getCount() && !substituteRowIdForSelectList()) return 0;
  options.cursorType = SQL_CURSOR_STATIC;
  addOdbcWarning(kOptionChanged);
  if ((stmtFlags & ColumnsDescribed) && (stateFlags & StateLongColumns) && c->staticCursorsForLongData)
    stmtFlags &= ~ColumnsDescribed;
  keysetMode = 0;
  staticMode = 1;
  const ZuStringW* text = parser ? parser->getText() : nullptr;
  if (!text) return failNoCursor();
  return prepareText(text->data, static_cast<uint32_t>(text->length));
}

int Or8Statement::executeKeyset() {
  if (cacheRowids(curCursor) || createKeysetSelect() || defineColumns(0)) return 1;
  stateFlags |= StateExecuted;
  resetFetchPositions();
  return 0;
}

// Runs the statement and spools its result. A return of 0 has two meanings: with forwardOnly false
// the rows are in the spool, with forwardOnly true the static cursor was given up and the
// statement has to run again forward-only. The caller must test the flag before it reads rows.
int Or8Statement::executeStatic(bool* forwardOnly) {
  Or8Connection* c = oraConnection();
  *forwardOnly = false;
  auto giveUp = [&](uint16_t warning, uint16_t message) {
    if (message)
      addOdbcWarning(warning, message);
    else
      addOdbcWarning(warning);
    options.cursorType = SQL_CURSOR_FORWARD_ONLY;
    staticMode = 0;
    *forwardOnly = true;
    // Defined again for the forward-only run.
    return defineColumns(0);
  };
  if (defineColumns(0)) return 1;
  if (!c->staticCursorsForLongData && (stateFlags & StateLongColumns)) return giveUp(kOptionChanged, 0);
  const uint32_t type = parser->StmtType;
  const bool query = type == ORA_STMT_SELECT || type == ORA_STMT_WITH;
  const bool defined = curCursor->defineCount > 0;
  const bool withRows = (c->wireProtocolOptimizations & 4) && defined;
  const uint32_t rows = fetchRowsPerTrip ? fetchRowsPerTrip : 1;
  const uint32_t commit =
      static_cast<uint32_t>(type == ORA_STMT_SELECT ? c->autoCommitSelectOption : c->autoCommitOption);
  uint32_t fetched = 0;
  for (;;) {
    fetched = withRows ? rows : 0;
    const int16_t rc = (c->wireProtocolOptimizations & 16)
                           ? curCursor->stmtExecuteOall8(query ? 0 : 1, commit, defined ? 1 : 0,
                                                          withRows ? &fetched : nullptr)
                           : curCursor->stmtExecute(0, commit, withRows ? &fetched : nullptr);
    if (!rc || rc == kNoData) break;
    if (processStdErrors(rc) != OR8_RETRY) return 1;
  }
  stateFlags |= StateExecuted;
  ZuErrorList* list = ZuErrorKeeper::getErrorList();
  // An entry added to the error list during the caching gives the static cursor up even though
  // cacheAllRows returned 0. A full spool gets here that way: cacheAllRows posts warning 9, the
  // count grows, and giveUp adds warning 2.
  const ZUSIZE_T before = list ? list->getCount() : 0;
  if (cacheAllRows(withRows && fetched ? 1 : 0)) return 1;
  if (list && list->getCount() != before) return giveUp(kGeneralWarning, ORA_MSG_STATIC_ABANDONED);
  resetFetchPositions();
  return 0;
}
