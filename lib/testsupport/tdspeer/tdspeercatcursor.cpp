// Server cursors over catalog procedures, as a server answers sp_ddopen and
// sp_cursoropen of one: the procedure's columns with a trailing hidden row
// status are described, the handle, the options granted (always static and
// read only, whatever was asked) and the row count come back as output
// parameters, and the rows themselves only through sp_cursorfetch (and
// sp_cursor's refresh of the rowset's rows; its changes are refused, the
// cursor is read only); sp_cursorclose ends the cursor.
#include <algorithm>

#include "tdspeer.h"
#include "tdspeerrpc.h"

namespace tdspeer {

namespace {

// Fetch types are compared whole, never tested as bits.
const int32_t kFirst = 0x1, kNext = 0x2, kPrior = 0x4, kLast = 0x8, kAbsolute = 0x10, kRelative = 0x20,
              kInfo = 0x100;
// The first two are the options an open grants. kOpRefresh is tested as a bit of the operation,
// while kOpPlaceholder must equal the whole of it.
const int32_t kStatic = 0x8, kReadOnly = 0x1, kOpRefresh = 0x8, kOpPlaceholder = 0x10000;

// Reads up to four bytes, low byte first, and zero-extends shorter values: the bytes 05 01 give
// 0x105, or 261. NULL and empty values read as 0.
int32_t int4(const RpcParam& p) {
  if (p.null || p.value.empty()) return 0;
  uint32_t v = 0;
  for (size_t i = 0; i < p.value.size() && i < 4; ++i)
    v |= static_cast<uint32_t>(static_cast<uint8_t>(p.value[i])) << (8 * i);
  return static_cast<int32_t>(v);
}

// The status column must stay last, because rowOf sizes the data cells to one less than this list
// and then appends the status.
std::vector<Column> described(const std::vector<Column>& cols) {
  std::vector<Column> out = cols;
  Column status;
  status.name = "ROWSTAT";
  status.type = Type::Int4;
  status.nullable = false;
  out.push_back(status);
  return out;
}

// The output parameters in the order sent (those with the by-reference
// bit), each with its value or, past the values given, what was sent.
Bytes outputs(const std::vector<RpcParam>& params, const std::vector<int32_t>& values, uint8_t version) {
  Bytes out;
  size_t k = 0;
  for (const RpcParam& p : params) {
    // k moves only on by-reference parameters, so values pair with the outputs and not with
    // parameter positions.
    if (!(p.status & 1)) continue;
    const int32_t v = k < values.size() ? values[k] : int4(p);
    ++k;
    out += returnValue(p, le32(static_cast<uint32_t>(v)), version);
  }
  return out;
}

}  // namespace

Bytes Peer::catalogCursorOpen(const std::string& procedure, const std::vector<RpcParam>& head,
                              const std::vector<Row>& rows, uint8_t version) {
  const std::vector<Column> cols = catalogColumns(procedure);
  const std::vector<Column> all = described(cols);
  int32_t handle = 0;
  {
    // nextCursor_ also numbers the cursors of Peer::cursorReply, so a handle belongs to one kind
    // of cursor only. The lock covers both taking the number and filling the entry.
    std::lock_guard<std::mutex> g(mutex_);
    handle = nextCursor_++;
    CatalogCursor& cur = catalogCursors_[handle];
    cur.procedure = procedure;
    cur.rows = rows;
  }
  std::vector<ColInfo> infos;
  for (size_t i = 0; i < cols.size(); ++i) infos.push_back({static_cast<uint8_t>(i + 1), 0, 0, ""});
  // The hidden mark 0x10 goes on the column number just past the data columns, which is where
  // described() put ROWSTAT.
  infos.push_back({static_cast<uint8_t>(all.size()), 0, 0x10, ""});
  // The values follow the order of the by-reference parameters in head: handle, scroll options,
  // concurrency, row count. Any further output is echoed as it was sent.
  return columns(all, version) + colInfo(infos, version) + doneInProc(kDoneMore) +
         outputs(head, {handle, kStatic, kReadOnly, static_cast<int32_t>(rows.size())}, version) + returnStatus(0) +
         doneProc();
}

// False means the call is not for a catalog cursor and *out is untouched; true means *out holds
// the whole reply, errors included.
bool Peer::catalogCursorReply(const RpcCall& call, uint8_t version, bool more, Bytes* out) {
  const std::string& name = call.procedure;
  if (name != "sp_cursorfetch" && name != "sp_cursorclose" && name != "sp_cursoroption" && name != "sp_cursor")
    return false;
  if (call.params.empty()) return false;
  const int32_t handle = int4(call.params[0]);
  const uint16_t last = more ? kDoneMore : 0;
  // cur points into the shared map, so the lock is held for as long as cur is used; each branch
  // unlocks once it needs only locals.
  std::unique_lock<std::mutex> g(mutex_);
  auto it = catalogCursors_.find(handle);
  if (it == catalogCursors_.end()) return false;
  CatalogCursor& cur = it->second;
  if (name == "sp_cursorclose" || name == "sp_cursoroption") {
    // Erasing leaves cur dangling, so this branch must return without touching it. sp_cursoroption
    // changes nothing and is just acknowledged.
    if (name == "sp_cursorclose") catalogCursors_.erase(it);
    g.unlock();
    *out = outputs(call.params, {}, version) + returnStatus(0) + doneProc(last);
    return true;
  }
  const int64_t total = static_cast<int64_t>(cur.rows.size());
  const std::vector<Column> all = described(catalogColumns(cur.procedure));
  std::string why;
  // Row n (1-based) with its status.
  auto rowOf = [&](int64_t n, Bytes* body) {
    // Works on a copy, and n must lie in 1..total, which both callers check. The resize pads or
    // cuts the row to the data columns so that the "1" lands in ROWSTAT.
    Row cells = cur.rows[static_cast<size_t>(n - 1)];
    cells.resize(all.size() - 1);
    cells.push_back(Cell("1"));
    return row(all, cells, version, body, &why);
  };
  if (name == "sp_cursor") {
    const int32_t operation = call.params.size() > 1 ? int4(call.params[1]) : 0;
    const int32_t rowNumber = call.params.size() > 2 ? int4(call.params[2]) : 0;
    if (operation == kOpPlaceholder) {
      g.unlock();
      *out = outputs(call.params, {}, version) + returnStatus(0) + doneProc(last);
      return true;
    }
    // An operation with the refresh bit counts as a refresh whatever other bits it carries.
    if (!(operation & kOpRefresh)) {
      g.unlock();
      *out = error(16929, 1, 16, "The cursor is READ ONLY.", version) + returnStatus(1) + doneProc(kDoneError | last);
      return true;
    }
    Bytes body;
    uint32_t sent = 0;
    // rowNumber counts from 1 within the last fetched rowset, and 0 means all of it. With position
    // 5, count 3 and rowNumber 2, only k = 1 matches and row 6 is sent.
    for (int64_t k = 0; k < cur.count; ++k) {
      const int64_t n = cur.position + k;
      if ((rowNumber == 0 || rowNumber == k + 1) && n >= 1 && n <= total && rowOf(n, &body)) ++sent;
    }
    g.unlock();
    *out = body + doneInProc(kDoneCount | kDoneMore, 0xC1, sent) + outputs(call.params, {}, version) +
           returnStatus(0) + doneProc(last);
    return true;
  }
  const int32_t type = call.params.size() > 1 ? int4(call.params[1]) : kNext;
  const int32_t number = call.params.size() > 2 ? int4(call.params[2]) : 0;
  const int32_t count = call.params.size() > 3 ? int4(call.params[3]) : 1;
  // Reports the position and the row count without moving the cursor.
  if (type == kInfo) {
    const int32_t position = static_cast<int32_t>(cur.position);
    g.unlock();
    *out = outputs(call.params, {position, static_cast<int32_t>(total)}, version) + returnStatus(0) + doneProc(last);
    return true;
  }
  int64_t position = 1;
  switch (type) {
    case kFirst: position = 1; break;
    // Steps by the count last asked for, not by the rows sent: fetching 4 at a time from 10 rows
    // goes to 1, 5, 9 and then 13, where no rows are left.
    case kNext: position = std::max<int64_t>(1, cur.position + cur.count); break;
    case kPrior: position = cur.position - count; break;
    case kLast: position = total - count + 1; break;
    // Negative numbers count from the end: with 10 rows, -1 is row 10 and -10 is row 1.
    case kAbsolute: position = number >= 0 ? number : total + number + 1; break;
    case kRelative: position = cur.position + number; break;
    default:
      // Leaves before the position is stored, so a bad fetch type does not move the cursor.
      g.unlock();
      *out = error(16902, 1, 16, "Invalid fetch type.", version) + returnStatus(1) + doneProc(kDoneError | last);
      return true;
  }
  if (position < 0) position = 0;
  // Stored even when no row gets sent, since the next relative move and sp_cursor's refresh start
  // from these two.
  cur.position = position;
  cur.count = count;
  Bytes body;
  uint32_t sent = 0;
  // Both ends are clipped to existing rows: position 9 with count 4 out of 10 rows sends rows 9
  // and 10, and the count sent is 2.
  for (int64_t n = std::max<int64_t>(position, 1); n < position + count && n <= total; ++n) {
    if (!rowOf(n, &body)) break;
    ++sent;
  }
  g.unlock();
  *out = body + doneInProc(kDoneCount | kDoneMore, 0xC1, sent) + outputs(call.params, {}, version) + returnStatus(0) +
         doneProc(last);
  return true;
}

}  // namespace tdspeer
