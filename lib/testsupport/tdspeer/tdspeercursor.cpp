// The peer's server cursors: the cursor procedures as a server answers
// them. An open describes the result with a trailing hidden status column
// and returns the handle, the granted options and the row count as output
// parameters; a fetch returns rows whose last column is the row status (1
// a row, 2 a deleted row); sp_cursor deletes, refreshes and positions;
// sp_cursorclose of an unknown handle fails with 16909.
#include <algorithm>

#include "tdspeer.h"

namespace tdspeer {

namespace {

// Fetch types of sp_cursorfetch and sp_cursor operations.
const int32_t kFirst = 0x1, kNext = 0x2, kPrior = 0x4, kLast = 0x8, kAbsolute = 0x10, kRelative = 0x20,
              kInfo = 0x100;
const int32_t kOpUpdate = 0x1, kOpDelete = 0x2, kOpInsert = 0x4, kOpRefresh = 0x8, kOpSingle = 0x20,
              kOpPlaceholder = 0x10000;

int32_t intValue(const RpcParam& p) { return cursorInt(p); }

Column rowStatusColumn() {
  Column c;
  c.name = "ROWSTAT";
  c.type = Type::Int4;
  c.nullable = false;
  return c;
}

// The procedure's end: the outputs, the status, DONEPROC.
Bytes finish(const RpcCall& call, const std::vector<int32_t>& outputs, int32_t status, uint8_t version, bool more,
             uint16_t doneStatus = 0) {
  Bytes out;
  size_t k = 0;
  for (const RpcParam& p : call.params) {
    if (!(p.status & 1)) continue;
    int32_t v = k < outputs.size() ? outputs[k] : intValue(p);
    ++k;
    out += returnValue(p, le32(static_cast<uint32_t>(v)), version);
  }
  return out + returnStatus(status) + doneProc(static_cast<uint16_t>(doneStatus | (more ? kDoneMore : 0)));
}

}  // namespace

int32_t cursorInt(const RpcParam& p) {
  if (p.null || p.value.empty()) return 0;
  uint32_t v = 0;
  for (size_t i = 0; i < p.value.size() && i < 4; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(p.value[i])) << (8 * i);
  if (p.value.size() == 1) return static_cast<int8_t>(v);
  if (p.value.size() == 2) return static_cast<int16_t>(v);
  return static_cast<int32_t>(v);
}

const Step* Peer::cursorHold() {
  if (!cursorHoldNext_.exchange(false)) return nullptr;
  cursorHoldStep_.hold = true;
  return &cursorHoldStep_;
}

bool Peer::cursorReply(const RpcCall& call, uint8_t version, bool more, Bytes* out,
                       const std::vector<Column>* openColumns, const std::vector<Row>* openRows,
                       const CursorKeys* keys) {
  const std::string& name = call.procedure;
  if (name.rfind("sp_cursor", 0) != 0) return false;
  const std::vector<RpcParam>& params = call.params;
  if (!options_.cursorHoldProcedure.empty() && name == options_.cursorHoldProcedure) cursorHoldNext_ = true;
  bool bench = options_.cursorBenchRows > 0 && !openColumns;
  std::vector<Column> cols = options_.cursorColumns;
  std::vector<Row> table = options_.cursorRows;
  if (openColumns) {
    cols = *openColumns;
    table = *openRows;
  } else if (bench) {
    cols = {{"id", Type::Int4}, {"name", Type::VarChar, 20}};
  } else if (cols.empty()) {
    cols = tableColumns(version);
    table = tableRows();
  }
  int64_t total = bench ? static_cast<int64_t>(options_.cursorBenchRows) : static_cast<int64_t>(table.size());
  std::vector<Column> described = cols;
  described.push_back(rowStatusColumn());
  std::string why;

  // The rows from position on (1-based), at most count of them.
  auto rows = [&](const ServerCursor& cur, int64_t position, int64_t count, Bytes* body) -> int64_t {
    int64_t sent = 0;
    for (int64_t n = position; n < position + count && n >= 1 && n <= total; ++n, ++sent) {
      if (bench) {
        Row cells = {Cell("123456"), Cell("abcdefghijklmnop"), Cell("1")};
        row(described, cells, version, body, &why);
        continue;
      }
      const bool deleted =
          std::find(options_.deletedRows.begin(), options_.deletedRows.end(), static_cast<unsigned>(n)) !=
              options_.deletedRows.end() ||
          std::find(cur.deleted.begin(), cur.deleted.end(), static_cast<unsigned>(n)) != cur.deleted.end();
      Row cells = deleted ? Row(cols.size()) : table[static_cast<size_t>(n - 1)];
      cells.resize(cols.size());
      cells.push_back(Cell(deleted ? "2" : "1"));
      if (!row(described, cells, version, body, &why)) break;
    }
    return sent;
  };

  if (name == "sp_cursorprepare") {
    // handle OUT, definitions, statement, options, scroll options OUT,
    // concurrency OUT: the prepared handle and the result's description.
    const int32_t scroll = params.size() > 4 ? intValue(params[4]) : 0;
    const int32_t concurrency = params.size() > 5 ? intValue(params[5]) : 1;
    int32_t prepared = 0;
    {
      std::lock_guard<std::mutex> g(mutex_);
      prepared = nextCursor_++;
      preparedCursors_.push_back(prepared);
    }
    *out = columns(described, version) + doneInProc(kDoneMore) +
           finish(call, {prepared, scroll & 0x1F, concurrency & 0xF}, 0, version, more);
    return true;
  }
  if (name == "sp_cursorunprepare") {
    *out = finish(call, {}, 0, version, more);
    return true;
  }
  if (name == "sp_cursorexecute") {
    // A handle sp_cursorprepare gave: then as an open, the outputs behind it.
    const int32_t prepared = params.empty() ? 0 : intValue(params[0]);
    std::lock_guard<std::mutex> g(mutex_);
    if (std::find(preparedCursors_.begin(), preparedCursors_.end(), prepared) == preparedCursors_.end()) {
      *out = error(16945, 1, 16, "The cursor was not declared.", version) +
             finish(call, {}, 1, version, more, kDoneError);
      return true;
    }
  }
  if (name == "sp_cursoropen" || name == "sp_cursorexecute") {
    // [prepared handle,] handle OUT, statement or handle OUT, scroll options
    // OUT, concurrency OUT, row count OUT: the options sit at 2 and 3 in both.
    const int32_t scroll = params.size() > 2 ? intValue(params[2]) : 0;
    const int32_t concurrency = params.size() > 3 ? intValue(params[3]) : 1;
    if (options_.cursorWithoutCursor) {
      Bytes body = info(16954, 1, 10, "Executing SQL directly; no cursor.", version) + columns(cols, version);
      for (int64_t n = 1; n <= total && !bench; ++n) row(cols, table[static_cast<size_t>(n - 1)], version, &body, &why);
      *out = body + doneInProc(kDoneCount | kDoneMore, 0xC1, static_cast<uint32_t>(bench ? 0 : total)) +
             finish(call, {0, scroll, concurrency, -1}, 0, version, more);
      return true;
    }
    int32_t handle = 0;
    {
      std::lock_guard<std::mutex> g(mutex_);
      handle = nextCursor_++;
      cursors_[handle] = ServerCursor();
      if (openColumns) {
        cursors_[handle].own = true;
        cursors_[handle].cols = cols;
        cursors_[handle].table = table;
      }
      if (keys) {
        cursors_[handle].keyed = true;
        cursors_[handle].keys = *keys;
      }
    }
    // The options granted: the type and concurrency bits without the
    // request flags; a dynamic cursor does not count its rows.
    const int32_t grantedScroll = scroll & 0x1F;
    const int32_t grantedConcurrency = concurrency & 0xF;
    const int32_t count = (grantedScroll & 0x2) ? -1 : static_cast<int32_t>(total);
    // The columns of table t, and the hidden status column.
    std::vector<ColInfo> infos;
    // Over the engine, only a keyed cursor's table columns can change; the
    // rest are expressions (0x04).
    for (size_t i = 0; i < cols.size(); ++i) {
      const bool base = !openColumns || (keys && i < keys->base.size() && keys->base[i]);
      infos.push_back({static_cast<uint8_t>(i + 1), 1, static_cast<uint8_t>(base ? 0 : 0x04), ""});
      if (keys && base) described[i].updatable = 1;
    }
    infos.push_back({static_cast<uint8_t>(described.size()), 0, 0x10, ""});
    *out = columns(described, version) + tabName({options_.cursorTableName}, version) + colInfo(infos, version) +
           doneInProc(kDoneMore) + finish(call, {handle, grantedScroll, grantedConcurrency, count}, 0, version, more);
    return true;
  }

  const int32_t handle = params.empty() ? 0 : intValue(params[0]);
  std::unique_lock<std::mutex> g(mutex_);
  auto it = cursors_.find(handle);
  if (it == cursors_.end() || (name == "sp_cursorclose" && options_.cursorGoneOnClose)) {
    g.unlock();
    *out = error(16909, 1, 16, "The cursor identifier value provided is not valid.", version) +
           finish(call, {}, 1, version, more, kDoneError);
    return true;
  }
  ServerCursor& cur = it->second;
  if (cur.own) {
    bench = false;
    cols = cur.cols;
    table = cur.table;
    total = static_cast<int64_t>(table.size());
    described = cols;
    described.push_back(rowStatusColumn());
  }

  if (name == "sp_cursorclose") {
    cursors_.erase(it);
    g.unlock();
    *out = finish(call, {}, 0, version, more);
    return true;
  }
  if (name == "sp_cursoroption") {
    g.unlock();
    *out = finish(call, {}, 0, version, more);
    return true;
  }
  if (name == "sp_cursorfetch") {
    const int32_t type = params.size() > 1 ? intValue(params[1]) : kNext;
    const int32_t rowNumber = params.size() > 2 ? intValue(params[2]) : 0;
    const int32_t count = params.size() > 3 ? intValue(params[3]) : 1;
    if (type == kInfo) {
      const int64_t position = cur.position;
      g.unlock();
      *out = finish(call, {static_cast<int32_t>(position), static_cast<int32_t>(total)}, 0, version, more);
      return true;
    }
    // As a server scrolls: before the start (0) NEXT is the first rowset and
    // after the end (total + 1) a step back reaches the last rows; a move
    // back that passes the first row from inside the first rowset's reach
    // stops at the first rowset, and only one from row 1 leaves the cursor
    // before the start.
    const int64_t current = cur.position < 1 ? 0 : (cur.position > total ? total + 1 : cur.position);
    auto back = [&](int64_t target, int64_t step) -> int64_t {
      if (target >= 1) return target;
      return current > 1 && step <= count ? 1 : 0;
    };
    int64_t position = 1;
    switch (type) {
      case kFirst: position = 1; break;
      case kNext: position = current < 1 ? 1 : current + cur.rows; break;
      case kPrior: position = back(current - count, count); break;
      case kLast: position = std::max<int64_t>(1, total - count + 1); break;
      case kAbsolute: position = rowNumber >= 0 ? rowNumber : total + rowNumber + 1; break;
      case kRelative:
        position = rowNumber < 0 ? back(current + rowNumber, -static_cast<int64_t>(rowNumber)) : current + rowNumber;
        break;
      default:
        g.unlock();
        *out = error(16902, 1, 16, "Invalid fetch type.", version) + finish(call, {}, 1, version, more, kDoneError);
        return true;
    }
    if (position < 1 && type != kFirst) position = std::max<int64_t>(position, 0);
    if (position > total + 1) position = total + 1;
    // FIRST with no rows stands before the first row.
    if (type == kFirst && count == 0) position = 0;
    cur.position = position;
    cur.rows = count;
    Bytes body;
    if (bench && count > 0 && position >= 1 && position + count - 1 <= total) {
      if (benchRowsetSize_ != count) {
        benchRowset_.clear();
        rows(cur, 1, count, &benchRowset_);
        benchRowsetSize_ = count;
      }
      body = benchRowset_;
      g.unlock();
      *out = body + doneInProc(kDoneCount | kDoneMore, 0xC1, static_cast<uint32_t>(count)) +
             finish(call, {}, 0, version, more);
      return true;
    }
    const int64_t sent = rows(cur, position, count, &body);
    g.unlock();
    *out = body + doneInProc(kDoneCount | kDoneMore, 0xC1, static_cast<uint32_t>(sent)) +
           finish(call, {}, 0, version, more);
    return true;
  }
  if (name == "sp_cursor") {
    const int32_t operation = params.size() > 1 ? intValue(params[1]) : 0;
    const int32_t rowArg = params.size() > 2 ? intValue(params[2]) : 0;
    if (operation == kOpPlaceholder) {
      g.unlock();
      *out = finish(call, {}, 0, version, more);
      return true;
    }
    const int32_t op = operation & ~kOpSingle;
    // The rowset rows the call names: one, or all of them for row 0.
    std::vector<int64_t> targets;
    if (rowArg == 0) {
      for (int64_t n = 0; n < cur.rows; ++n)
        if (cur.position + n >= 1 && cur.position + n <= total) targets.push_back(cur.position + n);
    } else if (cur.position + rowArg - 1 >= 1 && cur.position + rowArg - 1 <= total) {
      targets.push_back(cur.position + rowArg - 1);
    }
    if (op & kOpRefresh) {
      Bytes body;
      for (int64_t n : targets) rows(cur, n, 1, &body);
      g.unlock();
      *out = body + doneInProc(kDoneCount | kDoneMore, 0xC1, static_cast<uint32_t>(targets.size())) +
             finish(call, {}, 0, version, more);
      return true;
    }
    uint32_t affected = 0;
    if (op & kOpDelete) {
      for (int64_t n : targets) {
        if (std::find(cur.deleted.begin(), cur.deleted.end(), static_cast<unsigned>(n)) == cur.deleted.end()) {
          cur.deleted.push_back(static_cast<unsigned>(n));
          ++affected;
        }
      }
    } else if (op & (kOpUpdate | kOpInsert)) {
      affected = static_cast<uint32_t>(op & kOpInsert ? 1 : targets.size());
    }
    g.unlock();
    *out = (op & (kOpDelete | kOpUpdate | kOpInsert) ? doneInProc(kDoneCount | kDoneMore, 0, affected) : Bytes()) +
           finish(call, {}, 0, version, more);
    return true;
  }
  g.unlock();
  *out = error(2812, 62, 16, "Could not find stored procedure '" + name + "'.", version) +
         finish(call, {}, 1, version, more, kDoneError);
  return true;
}

}  // namespace tdspeer
