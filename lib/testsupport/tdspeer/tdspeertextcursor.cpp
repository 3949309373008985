// Server cursors over a table with TEXT and IMAGE columns, as a server
// answers the cursor procedures for it (TDS 7.0). sp_cursoroption option 1
// makes a column come as its 16-byte text pointer only (a 1-byte length and
// the pointer), option 3 as the value again (text pointer, timestamp,
// 4-byte length, data). Fetches and refreshes send each row with the hidden
// row-status column at its end.
#include "tdspeer.h"
#include "tdspeerrpc.h"

namespace tdspeer {

namespace {

// Cursor calls are answered here from a table held in the options, without the SQL engine. An open
// makes a TextCursor under a new handle; later calls find it by that handle, change its column
// options, move its position or send its rows again, and a close erases it. All of this happens
// under mutex_. The metadata goes out only with the open, so the bytes of rowOf must keep to the
// column order and types that metadata announced.
const int32_t kFirst = 0x1, kNext = 0x2, kPrior = 0x4, kLast = 0x8, kAbsolute = 0x10, kRelative = 0x20,
              kInfo = 0x100;
const int32_t kOpRefresh = 0x8;
const int32_t kPointerOnly = 1, kTextData = 3;

// A parameter that is missing, null or shorter than 4 bytes gives the caller's default, so short
// calls need no checks of their own.
int32_t intArg(const std::vector<RpcParam>& params, size_t i, int32_t otherwise) {
  if (i >= params.size() || params[i].null || params[i].value.size() < 4) return otherwise;
  return static_cast<int32_t>(get32le(params[i].value, 0));
}

// The outputs of the call in order (the declared values where none is
// given), the status and DONEPROC.
Bytes procedureEnd(const RpcCall& call, const std::vector<int32_t>& outputs, int32_t status, uint8_t version,
                   bool more, uint16_t doneStatus = 0) {
  Bytes out;
  size_t k = 0;
  for (const RpcParam& p : call.params) {
    if (!(p.status & 1)) continue;
    // k counts output parameters only: with outputs at parameters 0 and 2, outputs[1] goes to
    // parameter 2.
    const int32_t v = k < outputs.size() ? outputs[k] : intArg({p}, 0, 0);
    ++k;
    out += returnValue(p, le32(static_cast<uint32_t>(v)), version);
  }
  return out + returnStatus(status) + doneProc(static_cast<uint16_t>(doneStatus | (more ? kDoneMore : 0)));
}

Bytes metadata(const std::vector<TextCursorColumn>& cols, const std::string& table, uint8_t version) {
  // One column more than the table has, for the row status that rowOf puts at the end of every
  // row.
  Bytes out = u8(0x81) + le16(static_cast<unsigned>(cols.size() + 1));
  for (const TextCursorColumn& c : cols) {
    if (c.kind == 'i') {
      out += le16(0) + le16(0x0008) + u8(0x38);
    } else {
      const Bytes name = utf16le(table);
      // The length before the table name counts characters, not bytes: "notes" is 10 bytes in
      // UTF-16 and goes with a length of 5.
      out += le16(0) + le16(0x0009) + u8(c.kind == 't' ? 0x23 : 0x22) + le32(0x7FFFFFFF) +
             le16(static_cast<unsigned>(name.size() / 2)) + name;
    }
    out += bVarChar(c.name, version);
  }
  return out + le16(0) + le16(0) + u8(0x38) + bVarChar("ROWSTAT", version);
}

// Row n (1-based) of the table with the row-status column.
Bytes rowOf(const std::vector<TextCursorColumn>& cols, const Row& cells, unsigned n, const std::vector<bool>& pointerOnly) {
  // The pointer depends only on the row number and the column number, so a refresh sends the same
  // pointers as the fetch did.
  Bytes out = u8(0xD1);
  for (size_t k = 0; k < cols.size(); ++k) {
    // A row with fewer cells than columns is filled up with nulls.
    const Cell& cell = k < cells.size() ? cells[k] : Cell();
    if (cols[k].kind == 'i') {
      // An integer goes without a length byte, so there is no way to show a null and it goes as 0.
      out += le32(static_cast<uint32_t>(cell ? std::stol(*cell) : 0));
      continue;
    }
    if (!cell) {
      out += u8(0);
      continue;
    }
    out += u8(16) + textPointer(n, static_cast<unsigned>(k + 1));
    // The client must know from the option it set that nothing follows the pointer, as the
    // metadata is not sent again.
    if (k < pointerOnly.size() && pointerOnly[k]) continue;
    out += Bytes(8, '\x01') + le32(static_cast<uint32_t>(cell->size())) + *cell;
  }
  return out + le32(1);
}

}  // namespace

// False, with *out untouched, when no text columns are set, the version is not 7.0 or the name
// does not begin with sp_cursor. Past that point each call is answered here. The handle is checked
// before the procedure's name, so an unknown sp_cursor procedure with a bad handle gets error
// 16909, not 2812.
bool Peer::textCursorReply(const RpcCall& call, uint8_t version, bool more, Bytes* out) {
  const std::vector<TextCursorColumn>& cols = options_.textCursorColumns;
  const std::string& name = call.procedure;
  if (cols.empty() || version != kTds70 || name.rfind("sp_cursor", 0) != 0) return false;
  const std::vector<RpcParam>& params = call.params;
  const std::vector<Row>& table = options_.textCursorRows;
  const int64_t total = static_cast<int64_t>(table.size());
  std::lock_guard<std::mutex> g(mutex_);
  if (name == "sp_cursoropen") {
    const int32_t handle = nextCursor_++;
    TextCursor& cur = textCursors_[handle];
    cur.pointerOnly.assign(cols.size(), false);
    std::vector<ColInfo> infos;
    for (size_t i = 0; i < cols.size(); ++i) infos.push_back({static_cast<uint8_t>(i + 1), 1, 0, ""});
    // Column numbers start at 1, so the row status column comes right after the last real one.
    infos.push_back({static_cast<uint8_t>(cols.size() + 1), 0, 0x10, ""});
    *out = metadata(cols, options_.cursorTableName, version) + tabName({options_.cursorTableName}, version) +
           colInfo(infos, version) + doneInProc(kDoneMore) +
           procedureEnd(call, {handle, intArg(params, 2, 1) & 0x1F, intArg(params, 3, 1) & 0xF,
                               static_cast<int32_t>(total)},
                        0, version, more);
    return true;
  }
  auto it = textCursors_.find(intArg(params, 0, 0));
  if (it == textCursors_.end()) {
    *out = error(16909, 1, 16, "The cursor identifier value provided is not valid.", version) +
           procedureEnd(call, {}, 1, version, more, kDoneError);
    return true;
  }
  TextCursor& cur = it->second;
  auto rows = [&](int64_t from, int64_t count) {
    Bytes body;
    int64_t sent = 0;
    for (int64_t n = from; n < from + count; ++n) {
      // Rows outside the table are skipped and not counted: from 4 with count 3 and a total of 5,
      // rows 4 and 5 go out with a count of 2.
      if (n < 1 || n > total) continue;
      body += rowOf(cols, table[static_cast<size_t>(n - 1)], static_cast<unsigned>(n), cur.pointerOnly);
      ++sent;
    }
    return body + doneInProc(kDoneCount | kDoneMore, 0xC1, static_cast<uint32_t>(sent));
  };
  if (name == "sp_cursoroption") {
    const int32_t option = intArg(params, 1, 0);
    const int32_t column = intArg(params, 2, 0);
    // Other options and column numbers out of range change nothing, yet the call still ends with
    // status 0.
    if ((option == kPointerOnly || option == kTextData) && column >= 1 &&
        static_cast<size_t>(column) <= cols.size())
      cur.pointerOnly[static_cast<size_t>(column - 1)] = option == kPointerOnly;
    *out = procedureEnd(call, {}, 0, version, more);
  } else if (name == "sp_cursorfetch") {
    const int32_t type = intArg(params, 1, kNext);
    const int32_t at = intArg(params, 2, 0);
    const int32_t count = intArg(params, 3, 1);
    // This type reports position and total and returns early, so that the position and row count
    // of the last fetch stay as they are.
    if (type == kInfo) {
      *out = procedureEnd(call, {static_cast<int32_t>(cur.position), static_cast<int32_t>(total)}, 0, version, more);
      return true;
    }
    // With 10 rows and a count of 3, a next after position 1 goes to 4, a prior from there back to
    // 1, and last to 8. The result may lie outside the table: prior from 2 gives -1, and of the
    // rows -1 to 1 only row 1 is sent.
    int64_t position = type == kFirst      ? 1
                       : type == kNext     ? std::max<int64_t>(1, cur.position + cur.rows)
                       : type == kPrior    ? cur.position - count
                       : type == kLast     ? total - count + 1
                       : type == kAbsolute ? at
                       : type == kRelative ? cur.position + at
                                           : 1;
    cur.position = position;
    // The number asked for is kept, not the number sent. The following next and a refresh of all
    // rows both reckon with it.
    cur.rows = count;
    *out = rows(position, count) + procedureEnd(call, {}, 0, version, more);
  } else if (name == "sp_cursor") {
    const int32_t operation = intArg(params, 1, 0);
    const int32_t row = intArg(params, 2, 0);
    Bytes body;
    // Row 0 sends the whole last fetch again, another number just that row of it, counted from 1.
    // Operations without the refresh bit are acknowledged and change nothing.
    if (operation & kOpRefresh) body = row ? rows(cur.position + row - 1, 1) : rows(cur.position, cur.rows);
    *out = body + procedureEnd(call, {}, 0, version, more);
  } else if (name == "sp_cursorclose") {
    // cur and the rows lambda refer to the erased cursor, so neither may be used after this.
    textCursors_.erase(it);
    *out = procedureEnd(call, {}, 0, version, more);
  } else {
    *out = error(2812, 62, 16, "Could not find stored procedure '" + name + "'.", version) +
           procedureEnd(call, {}, 1, version, more, kDoneError);
  }
  return true;
}

}  // namespace tdspeer
