// Server cursors over one table of the engine (SQL mode): the open keeps
// each row's key, the engine's rowid, so that sp_cursor's updates, deletes
// and inserts change the table and a refresh reads the row again, as a
// server's keyset does. Other queries give read-only cursors.
#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "tdspeer.h"

namespace tdspeer {

namespace {

// A cursor becomes keyed when sqlKeyedOpen can run its select again with rowid in front; it hands
// back the rows without that column and the rowids beside them. sqlCursorChange then finds the
// cursor under mutex_, copies its keys, turns rowset rows into cursor rows and runs one SQL
// statement for each of them by rowid. The engine is not called while the lock is held, so the
// cursor is looked up again before its rows are replaced. Row n of the cursor, counted from 1, is
// entry n - 1 of both the rowids and the cached rows, and that numbering must not shift.
const int32_t kOpUpdate = 0x1, kOpDelete = 0x2, kOpInsert = 0x4, kOpRefresh = 0x8, kOpSingle = 0x20;

// Equal but for case, byte by byte. The cast to unsigned char matters: a byte above 0x7F may be a
// negative char, which tolower must not be given.
bool same(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// True when the whole word stands at this offset in either case. The characters on both sides must
// not belong to a word, so "topic" is not "top"; "@from" is not "from" either, although topWords
// reports the offset after the "@".
bool wordAt(const std::string& s, size_t at, const char* word) {
  const std::string w(word);
  if (at + w.size() > s.size() || !same(s.substr(at, w.size()), w)) return false;
  auto inWord = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '@' || c == '#'; };
  return (at == 0 || !inWord(s[at - 1])) && (at + w.size() == s.size() || !inWord(s[at + w.size()]));
}

// The top-level words of a statement, outside quotes, brackets and
// parentheses: their offsets.
std::vector<size_t> topWords(const std::string& s) {
  std::vector<size_t> out;
  int depth = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    // A doubled quote needs no case of its own: 'it''s' reads as two literals side by side and the
    // same text is skipped. An unclosed quote or bracket gives no words at all, which makes
    // simpleSelect refuse the statement.
    if (c == '\'' || c == '"' || c == '[') {
      const char close = c == '[' ? ']' : c;
      const size_t end = s.find(close, i + 1);
      if (end == std::string::npos) return {};
      i = end;
      continue;
    }
    // Words in parentheses have a depth above 0 and are left out, so the "from" of a subquery in
    // the select list is not taken for the statement's own.
    if (c == '(') ++depth;
    if (c == ')') --depth;
    if (depth == 0 && (std::isalpha(static_cast<unsigned char>(c)) || c == '_') &&
        (i == 0 || !(std::isalnum(static_cast<unsigned char>(s[i - 1])) || s[i - 1] == '_')))
      out.push_back(i);
  }
  return out;
}

// "select LIST from TABLE REST" over one table, without DISTINCT, TOP,
// joins, grouping or set operators.
bool simpleSelect(const std::string& statement, std::string* list, std::string* table, std::string* rest) {
  // For "select a, b from t where x = 1" the list is " a, b ", the table "t" and the rest " where
  // x = 1". The outputs may be partly filled when the result is false, so they count only when it
  // is true.
  const std::vector<size_t> words = topWords(statement);
  if (words.empty() || !wordAt(statement, words[0], "select")) return false;
  size_t from = std::string::npos;
  for (size_t w : words) {
    // These words are looked for in the whole statement, behind the table name too. A column with
    // such a name passes only in brackets.
    for (const char* refused : {"distinct", "top", "join", "group", "union", "intersect", "except", "having", "into"})
      if (wordAt(statement, w, refused)) return false;
    if (from == std::string::npos && wordAt(statement, w, "from")) from = w;
  }
  if (from == std::string::npos) return false;
  *list = statement.substr(words[0] + 6, from - words[0] - 6);
  size_t at = from + 4;
  while (at < statement.size() && std::isspace(static_cast<unsigned char>(statement[at]))) ++at;
  const size_t nameStart = at;
  while (at < statement.size() && (std::isalnum(static_cast<unsigned char>(statement[at])) || statement[at] == '_' ||
                                   statement[at] == '.' || statement[at] == '[' || statement[at] == ']' ||
                                   statement[at] == '#'))
    ++at;
  // A subquery after "from" begins with a parenthesis, which leaves the name empty.
  if (at == nameStart) return false;
  *table = statement.substr(nameStart, at - nameStart);
  *rest = statement.substr(at);
  // A second table after a comma is a join.
  for (char c : *rest) {
    // Any comma ahead of the first parenthesis or quote refuses the statement, the one in "order
    // by a, b" included. The scan stops there, so "where x in (1, 2)" passes.
    if (c == ',') return false;
    if (c == '(' || c == '\'') break;
  }
  // A blank list would leave nothing behind the comma of "select rowid," when the open builds its
  // query.
  return list->find_first_not_of(" \t\r\n") != std::string::npos;
}

// A table name as the driver names it: empty (the cursor's one table) or a
// name without brackets that must be the cursor's.
std::string bare(std::string name) {
  std::string out;
  for (char c : name)
    if (c != '[' && c != ']') out += c;
  // Only the part after the last dot counts: "[dbo].[items]" becomes "dbo.items" and then "items".
  const size_t dot = out.rfind('.');
  return dot == std::string::npos ? out : out.substr(dot + 1);
}

}  // namespace

// On false neither *result nor *keys has been touched, so the caller can still open the statement
// another way.
bool Peer::sqlKeyedOpen(Connection* c, const std::string& statement, const std::vector<RpcParam>& values,
                        uint8_t version, SqlResult* result, CursorKeys* keys) {
  std::string list, table, rest;
  if (!simpleSelect(statement, &list, &table, &rest)) return false;
  SqlResult keyed;
  Bytes ignored;
  // The rest of the statement is kept as it is, so its conditions, order and parameters decide the
  // rows as before. Only the collected result is used here, not the reply tokens.
  sqlStatement(c, "select rowid," + list + " from " + table + rest, values, version, true, &ignored, &keyed);
  if (!keyed.query || keyed.cols.size() < 2 || !same(keyed.cols[0].name, "rowid")) return false;
  SqlResult shape;
  // The condition is never true, so this brings the table's column names without any row.
  sqlStatement(c, "select * from " + table + " where 0 = 1", {}, version, true, &ignored, &shape);
  keys->table = table;
  keys->list = list;
  keys->rowids.clear();
  for (Row& r : keyed.rows) {
    // The key is taken out of each row before the row goes back, as the column is erased from cols
    // below; cells and columns must stay in step.
    keys->rowids.push_back(r[0] ? std::strtoll(r[0]->c_str(), nullptr, 10) : 0);
    r.erase(r.begin());
  }
  keyed.cols.erase(keyed.cols.begin());
  keys->base.clear();
  for (const Column& col : keyed.cols) {
    bool base = false;
    // A column counts as the table's own by name alone, in either case. An expression under
    // another name gets false.
    for (const Column& t : shape.cols) base = base || same(t.name, col.name);
    keys->base.push_back(base);
  }
  *result = std::move(keyed);
  return true;
}

// True means that *out holds the complete reply, a refusal included; false leaves the reply to the
// caller. A refresh also returns false, but only after the cursor's rows have been read again.
// When several operation bits are set, insert goes before update and update before delete, and
// just one of them is done.
bool Peer::sqlCursorChange(Connection* c, const RpcCall& call, uint8_t version, bool more, Bytes* out) {
  const std::vector<RpcParam>& params = call.params;
  if (params.size() < 3) return false;
  const int32_t handle = cursorInt(params[0]);
  const int32_t op = cursorInt(params[1]) & ~kOpSingle;
  const int32_t rowArg = cursorInt(params[2]);
  if (!(op & (kOpUpdate | kOpDelete | kOpInsert | kOpRefresh))) return false;
  CursorKeys keys;
  std::vector<Column> cols;
  std::vector<int64_t> targets;  // rowset rows, 1-based in the cursor
  {
    // The lock covers only this block. Keys and targets are copied out because the cursor may be
    // closed while the statements below run.
    std::lock_guard<std::mutex> g(mutex_);
    auto it = cursors_.find(handle);
    if (it == cursors_.end() || !it->second.own) return false;
    const ServerCursor& cur = it->second;
    if (!cur.keyed) {
      if (op & kOpRefresh) return false;
      *out = error(16929, 1, 16, "The cursor is READ ONLY.", version) + returnStatus(1) +
             doneProc(static_cast<uint16_t>(kDoneError | (more ? kDoneMore : 0)));
      return true;
    }
    keys = cur.keys;
    cols = cur.cols;
    const int64_t total = static_cast<int64_t>(cur.table.size());
    // Row 0 means all rows of the last fetch, cut to the rows that exist: position 9 with 5 rows
    // and a total of 10 gives rows 9 and 10. Another number counts from 1 within the fetch, so row
    // 2 is row 10 there. A row outside the cursor gives no target.
    if (rowArg == 0) {
      for (int64_t n = 0; n < cur.rows; ++n)
        if (cur.position + n >= 1 && cur.position + n <= total) targets.push_back(cur.position + n);
    } else if (cur.position + rowArg - 1 >= 1 && cur.position + rowArg - 1 <= total) {
      targets.push_back(cur.position + rowArg - 1);
    }
  }
  const uint16_t last = more ? kDoneMore : 0;
  auto refused = [&](const Bytes& tokens) {
    *out = tokens + returnStatus(1) + doneProc(static_cast<uint16_t>(kDoneError | last));
    return true;
  };
  if (params.size() > 3 && !params[3].null && !params[3].value.empty()) {
    std::string named;
    // For the types 0xE7 and 0xEF a character has two bytes and the first is kept; for others each
    // byte is a character.
    for (size_t i = 0; i < params[3].value.size(); i += (params[3].type == 0xE7 || params[3].type == 0xEF) ? 2 : 1)
      named += params[3].value[i];
    if (!same(bare(named), bare(keys.table)))
      return refused(error(16931, 1, 16, "There are no rows in the current fetch buffer for table '" + named + "'.",
                           version));
  }
  // The values sp_cursor names, "@column" each.
  std::vector<RpcParam> values(params.begin() + (params.size() > 4 ? 4 : params.size()), params.end());
  // The name without its "@" serves twice: "@amount" gives the column [amount] and the marker
  // @amount.
  auto column = [](const RpcParam& p) { return p.name.size() > 1 && p.name[0] == '@' ? p.name.substr(1) : p.name; };
  // Runs one change; false (the reply made) when the engine refused it.
  auto change = [&](const std::string& sql) {
    Bytes tokens;
    // The count is set to -1 first so that one left by an earlier statement can't pass for
    // success. A count of 0 is success too: the statement ran and met no row.
    c->rowcount = -1;
    sqlStatement(c, sql, values, version, true, &tokens);
    if (c->rowcount >= 0) return true;
    refused(tokens);
    return false;
  };
  // Reads the rows again from the table into the cursor; a row gone is
  // deleted.
  auto reread = [&](const std::vector<int64_t>& rows) {
    for (int64_t n : rows) {
      const int64_t rowid = keys.rowids[static_cast<size_t>(n - 1)];
      SqlResult now;
      Bytes ignored;
      // Only the rowid is asked for, not the conditions of the open, so a row that no longer meets
      // them stays in the cursor with its new values.
      sqlStatement(c, "select " + keys.list + " from " + keys.table + " where rowid = " + std::to_string(rowid), {},
                   version, true, &ignored, &now);
      std::lock_guard<std::mutex> g(mutex_);
      auto it = cursors_.find(handle);
      if (it == cursors_.end()) return;
      ServerCursor& cur = it->second;
      if (now.query && !now.rows.empty() && static_cast<size_t>(n - 1) < cur.table.size()) {
        cur.table[static_cast<size_t>(n - 1)] = now.rows[0];
      } else if (std::find(cur.deleted.begin(), cur.deleted.end(), static_cast<unsigned>(n)) == cur.deleted.end()) {
        // The row is only marked, once, and keeps its place in the table, so the rows after it
        // still match their rowids.
        cur.deleted.push_back(static_cast<unsigned>(n));
      }
    }
  };
  if (op & kOpInsert) {
    std::string names, markers;
    for (const RpcParam& p : values) {
      names += (names.empty() ? "[" : ", [") + column(p) + "]";
      markers += (markers.empty() ? "@" : ", @") + column(p);
    }
    // Values @a and @b give "insert into t ([a], [b]) values (@a, @b)". The new row is not added
    // to the cursor's rows or keys.
    const std::string sql = values.empty() ? "insert into " + keys.table + " default values"
                                           : "insert into " + keys.table + " (" + names + ") values (" + markers + ")";
    // The refusal has already been written to *out by change, so the call counts as answered.
    if (!change(sql)) return true;
    *out = doneInProc(kDoneCount | kDoneMore, 0, 1) + returnStatus(0) + doneProc(last);
    return true;
  }
  if (op & kOpUpdate) {
    std::string set;
    for (const RpcParam& p : values) set += (set.empty() ? "[" : ", [") + column(p) + "] = @" + column(p);
    if (set.empty()) return refused(error(16930, 1, 16, "The requested row is not in the fetch buffer.", version));
    uint32_t affected = 0;
    for (int64_t n : targets) {
      if (!change("update " + keys.table + " set " + set + " where rowid = " +
                  std::to_string(keys.rowids[static_cast<size_t>(n - 1)])))
        return true;
      // A row that is gone from the table adds 0, so the count sent can be lower than the number
      // of targets.
      affected += static_cast<uint32_t>(c->rowcount);
    }
    reread(targets);
    *out = doneInProc(kDoneCount | kDoneMore, 0, affected) + returnStatus(0) + doneProc(last);
    return true;
  }
  if (op & kOpDelete) {
    uint32_t affected = 0;
    for (int64_t n : targets) {
      if (!change("delete from " + keys.table + " where rowid = " + std::to_string(keys.rowids[static_cast<size_t>(n - 1)])))
        return true;
      affected += static_cast<uint32_t>(c->rowcount);
    }
    // The deleted rows are not found again, and that is how they get their mark in the cursor.
    reread(targets);
    *out = doneInProc(kDoneCount | kDoneMore, 0, affected) + returnStatus(0) + doneProc(last);
    return true;
  }
  // A refresh: the rows as the table has them now, then the usual reply.
  reread(targets);
  return false;
}

}  // namespace tdspeer
