// Session batches as a server answers them: the option settings, server
// information, case and character-set probes that drivers send after the
// login, and the one-row SELECTs of session values (@@spid, db_name(),
// user_name() ...) that drivers and tools ask. Table, benchmark and SQL
// modes answer them so; scripted mode leaves them to the script.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tdspeer.h"

namespace tdspeer {

namespace {

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// @, # and $ keep names such as @@spid or #t in one piece, and bytes from 0x80 up keep UTF-8
// letters inside their word.
bool wordChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '@' || c == '#' || c == '$' ||
         (static_cast<unsigned char>(c) & 0x80);
}

bool startsStatement(const std::string& w) {
  static const char* const kWords[] = {"select", "insert", "update", "delete",  "exec",     "execute", "set",
                                       "dbcc",   "use",    "if",     "begin",   "commit",   "rollback", "declare",
                                       "print",  "create", "drop",   "alter",   "truncate", "save",     "raiserror",
                                       "waitfor", "grant", "revoke", "return"};
  for (const char* k : kWords)
    if (w == k) return true;
  return false;
}

std::string trimmed(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n;");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n;");
  return s.substr(b, e - b + 1);
}

// Lower case, blanks folded to one, none next to operators and commas.
std::string squeezed(const std::string& s) {
  static const char kTight[] = ",=()<>+-*/&|";
  std::string out;
  bool blank = false;
  for (char c : lower(s)) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      blank = true;
      continue;
    }
    // A blank is written only once the character after it is known, so blanks at either end
    // vanish: "SELECT 1 , 2 " becomes "select 1,2". Text inside quotes is folded as well, so the
    // result serves for matching, not for cutting out names.
    if (blank && !out.empty() && !strchr(kTight, out.back()) && !strchr(kTight, c)) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

// A whole word of s, in any case.
bool hasWord(const std::string& s, const char* word) {
  const std::string l = lower(s);
  const size_t n = strlen(word);
  for (size_t at = l.find(word); at != std::string::npos; at = l.find(word, at + 1))
    if ((at == 0 || !wordChar(l[at - 1])) && (at + n == l.size() || !wordChar(l[at + n]))) return true;
  return false;
}

bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }
// The same for a pattern written as a driver sends it.
bool startsLike(const std::string& s, const char* prefix) { return startsWith(s, squeezed(prefix).c_str()); }

// The items of a select list, cut at commas outside quotes and parentheses.
std::vector<std::string> items(const std::string& list) {
  std::vector<std::string> out;
  std::string cur;
  int depth = 0;
  char quote = 0;
  for (char c : list) {
    // A doubled quote needs no case of its own: it closes and reopens at once, with no comma seen
    // between.
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"' || c == '[') {
      quote = c == '[' ? ']' : c;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      --depth;
    } else if (c == ',' && depth == 0) {
      out.push_back(trimmed(cur));
      cur.clear();
      continue;
    }
    cur += c;
  }
  out.push_back(trimmed(cur));
  return out;
}

std::string unbracketed(std::string s) {
  if (s.size() >= 2 && ((s[0] == '[' && s.back() == ']') || (s[0] == '"' && s.back() == '"') ||
                        (s[0] == '\'' && s.back() == '\'')))
    s = s.substr(1, s.size() - 2);
  return s;
}

}  // namespace

// Cuts a batch into statements at semicolons and, since T-SQL does not require those, at words
// that can begin a statement. first holds the word that opened the current statement and prev the
// last token; the flags record that an insert, update or if has already absorbed its one follow-up
// word. Comments become blanks, and pieces with nothing in them are dropped.
std::vector<std::string> splitBatch(const std::string& t) {
  std::vector<std::string> out;
  std::string cur, first, prev;
  bool insertBody = false, updateSet = false, ifBody = false, createBody = false, routine = false;
  auto flush = [&] {
    std::string s = trimmed(cur);
    if (!s.empty()) out.push_back(s);
    cur.clear();
    first.clear();
    prev.clear();
    insertBody = updateSet = ifBody = createBody = routine = false;
  };
  int depth = 0;
  for (size_t i = 0; i < t.size();) {
    const char c = t[i];
    if (c == '\'' || c == '"' || c == '[') {
      const char close = c == '[' ? ']' : c;
      size_t j = i + 1;
      for (; j < t.size(); ++j) {
        // A doubled closing character stands for itself, so 'it''s' and [a]]b] are each one
        // literal.
        if (t[j] != close) continue;
        if (j + 1 < t.size() && t[j + 1] == close) {
          ++j;
          continue;
        }
        break;
      }
      j = j < t.size() ? j + 1 : j;
      cur.append(t, i, j - i);
      i = j;
      prev = "'";
      continue;
    }
    if (c == '-' && i + 1 < t.size() && t[i + 1] == '-') {
      while (i < t.size() && t[i] != '\n') ++i;
      cur += ' ';
      continue;
    }
    if (c == '/' && i + 1 < t.size() && t[i + 1] == '*') {
      size_t end = t.find("*/", i + 2);
      i = end == std::string::npos ? t.size() : end + 2;
      cur += ' ';
      continue;
    }
    if (c == ';' && depth == 0 && !createBody) {
      flush();
      ++i;
      continue;
    }
    if (wordChar(c)) {
      size_t j = i;
      while (j < t.size() && wordChar(t[j])) ++j;
      const std::string w = lower(t.substr(i, j - i));
      // Only a word outside parentheses splits, so subqueries stay whole.
      bool split = depth == 0 && !createBody && startsStatement(w) && !first.empty();
      // Some statement words continue the statement in hand. An insert takes one select or exec as
      // its source, an update one set, an if one statement as its body: "insert t select 1 select
      // 2" gives "insert t select 1" and "select 2".
      if (split) {
        // A set operator ties the next select to this one: "select 1 union all select 2" stays one
        // statement.
        if (w == "select" && (prev == "union" || prev == "all" || prev == "except" || prev == "intersect"))
          split = false;
        else if (first == "insert" && !insertBody && (w == "select" || w == "exec" || w == "execute"))
          split = false, insertBody = true;
        else if (first == "update" && !updateSet && w == "set")
          split = false, updateSet = true;
        else if (first == "if" && !ifBody)
          split = false, ifBody = true;
        else if (first == "begin" && (prev == "begin"))
          split = false;
      }
      // Must run before w is recorded, as flush clears first and prev, and w then opens the new
      // statement.
      if (split) flush();
      if (first.empty()) first = w;
      if (first == "insert" && w == "values") insertBody = true;
      if (first == "create" && (w == "proc" || w == "procedure" || w == "view" || w == "trigger" || w == "function"))
        routine = true;
      // From the body's "as" on nothing splits until the batch ends, so "create proc p as select
      // 1; select 2" stays whole.
      if (routine && w == "as") createBody = true;
      cur.append(t, i, j - i);
      prev = w;
      i = j;
      continue;
    }
    if (c == '(') ++depth;
    if (c == ')' && depth > 0) --depth;
    if (!std::isspace(static_cast<unsigned char>(c))) prev = std::string(1, c);
    cur += c;
    ++i;
  }
  flush();
  return out;
}

// Gives the token stream its proper ending. A DONE token here is nine bytes, so its status is
// found by counting back from the end; it may still say "more", because statements are answered
// without knowing which is last. A stream with no such token at its end, an empty one included,
// gets a plain DONE.
void finishBatch(Bytes* tokens) {
  if (tokens->size() < 9) {
    *tokens += done();
    return;
  }
  const size_t at = tokens->size() - 9;
  const unsigned token = static_cast<unsigned char>((*tokens)[at]);
  if (token != 0xFD && token != 0xFE && token != 0xFF) {
    *tokens += done();
    return;
  }
  (*tokens)[at + 1] = static_cast<char>((*tokens)[at + 1] & ~kDoneMore);
  // A batch ends with a DONE: a procedure's last DONEPROC is followed by one.
  if (token != 0xFD) {
    (*tokens)[at + 1] = static_cast<char>((*tokens)[at + 1] | kDoneMore);
    *tokens += done();
  }
}

bool Peer::servesSession() const {
  return options_.tableMode || options_.narrowRows || options_.textBytes || options_.textPointers ||
         !options_.sqlDatabase.empty();
}

// Two version bytes and a two-byte build, high byte first; the default profile follows the
// protocol version in use.
Bytes Peer::serverVersionBytes(uint8_t v) const {
  switch (options_.profile) {
    case Profile::Default: return v == kTds42 ? hex("06 32 00 C9") : hex("07 00 02 6F");
    case Profile::Sql90: return hex("09 00 05 77");
    case Profile::Sql80: return hex("08 00 07 F7");
    case Profile::Sql70: return hex("07 00 02 6F");
    case Profile::Sql70Old: return hex("07 00 01 00");
    case Profile::Sql65: return hex("06 32 00 C9");
    case Profile::Sql60: return hex("06 00 79 00");
    case Profile::Sql42: return hex("04 02 00 00");
  }
  return hex("07 00 02 6F");
}

// All or nothing: the reply grows in a local buffer and *out is set only when every statement was
// answered, so after false *out is unchanged.
bool Peer::sessionReply(Connection* c, const std::string& batch, uint8_t version, Bytes* out) {
  Bytes reply;
  const std::vector<std::string> statements = splitBatch(batch);
  if (statements.empty()) return false;
  for (const std::string& s : statements)
    if (!sessionStatement(c, s, version, &reply)) return false;
  finishBatch(&reply);
  *out = reply;
  return true;
}

// Appends the answer to one statement, with "more" left on for finishBatch to settle; false means
// the statement is not answered here. n serves to recognise it, while names and labels come from
// the original text so that their case survives.
bool Peer::sessionStatement(Connection* c, const std::string& statement, uint8_t v, Bytes* out) {
  const std::string n = squeezed(statement);
  const Bytes vb = serverVersionBytes(v);
  char versionText[32];
  // Version bytes 07 00 02 6F give "07.00.0623", as 0x026F is 623.
  snprintf(versionText, sizeof versionText, "%02u.%02u.%04u", at8(vb, 0), at8(vb, 1), at8(vb, 2) << 8 | at8(vb, 3));
  const uint16_t more = kDoneMore | kDoneCount;
  const Column name{"", v == kTds42 ? Type::VarChar : Type::NVarChar, 128};
  auto oneRow = [&](const std::vector<Column>& cols, const Row& r) {
    Bytes b = columns(cols, v);
    std::string why;
    if (!row(cols, r, v, &b, &why)) return false;
    *out += b + done(more, 0xC1, 1);
    return true;
  };
  if (startsWith(n, "set implicit_transactions ")) c->implicitTransactions = n == "set implicit_transactions on";
  if (startsWith(n, "set fmtonly ")) c->fmtOnly = n == "set fmtonly on";
  // No tokens are added for these; a batch of nothing but SETs gets its single DONE from
  // finishBatch.
  if (startsWith(n, "set ") || startsWith(n, "dbcc traceon(")) return true;
  if (startsWith(n, "use ")) {
    // A refusal's last nine bytes are its DONE, which is cut off and replaced by one with "more"
    // set, since further statements may follow.
    const Bytes refused = refusal(statement, v);
    if (!refused.empty()) {
      *out += refused.substr(0, refused.size() - 9) + done(kDoneError | kDoneMore);
      return true;
    }
    const std::string db = unbracketed(trimmed(statement.substr(4)));
    *out += envChange(1, db, c->database, v) + info(5701, 2, 0, "Changed database context to '" + db + "'.", v) +
            done(kDoneMore);
    // Stored last because the change notice above carries the old name too.
    c->database = db;
    return true;
  }
  // With no transaction open the statement does nothing and needs no tokens; with one open it is
  // declined here, and the whole batch with it.
  if (startsLike(n, "if @@trancount>0 commit") || startsLike(n, "if @@trancount>0 rollback")) return c->trancount == 0;
  std::string call = n;
  if (startsWith(call, "exec ")) call = call.substr(5);
  if (startsWith(call, "execute ")) call = call.substr(8);
  if (startsWith(call, "sp_server_info")) {
    // 14 is the length of "sp_server_info". With no number behind it atoi gives 0 and all rows are
    // sent, while "sp_server_info 2" sends the DBMS_VER row alone.
    const int id = atoi(call.c_str() + 14);
    std::vector<Row> rows;
    const std::string product = "SQL Server";
    const Row all[] = {{"1", "DBMS_NAME", product}, {"2", "DBMS_VER", product + " " + versionText},
                       {"10", "OWNER_TERM", "owner"}, {"11", "TABLE_TERM", "table"},
                       {"16", "IDENTIFIER_CASE", "MIXED"}, {"18", "COLLATION_SEQ", "charset=iso_1 sort_order=nocase_iso"},
                       {"500", "SYS_SPROC_VERSION", "07.00.0623"}};
    for (const Row& r : all)
      if (id == 0 || atoi(r[0]->c_str()) == id) rows.push_back(r);
    const std::vector<Column> cols = {{"attribute_id", Type::Int4},
                                      {"attribute_name", Type::VarChar, 60},
                                      {"attribute_value", Type::VarChar, 255}};
    Bytes b = columns(cols, v);
    std::string why;
    for (const Row& r : rows)
      if (!row(cols, r, v, &b, &why)) return false;
    *out += b + doneInProc(more, 0xC1, static_cast<uint32_t>(rows.size())) + returnStatus(0) +
            doneProc(kDoneMore, 0xE0);
    return true;
  }
  // The case probe: this server compares without case.
  if (n == squeezed("select 501,NULL,1 where 'a'='A'"))
    return oneRow({{"", Type::Int4}, {"", Type::IntN, 4}, {"", Type::Int4}}, {"501", std::nullopt, "1"});
  if (startsLike(n, "select 504,c.name,c.description,c.definition from master.dbo.syscharsets"))
    return oneRow({{"", Type::Int4}, {"name", Type::VarChar, 30}, {"description", Type::VarChar, 255},
                   {"definition", Type::VarBinary, 255}},
                  {"504", "iso_1", "ISO 8859-1 (Latin-1) - Western European 8-bit character set.", std::nullopt});
  if (startsLike(n, "select usertype,type,name from systypes where usertype>=")) {
    *out += columns({{"usertype", Type::IntN, 2}, {"type", Type::IntN, 1}, name}, v) + done(more, 0xC1, 0);
    return true;
  }
  if (startsLike(n, "select substring('ny',status/1024&1+1,1) from master..sysdatabases"))
    return oneRow({{"", Type::VarChar, 1}}, {"N"});
  if (!startsWith(n, "select ") || hasWord(n, "from")) return false;
  // A select of session values only.
  std::vector<Column> cols;
  Row values;
  // Works on the original text behind the seven characters of "select "; one unknown item declines
  // the whole select.
  for (std::string item : items(trimmed(statement).substr(7))) {
    std::string label;
    size_t eq = item.find('=');
    // An "=" ahead of any parenthesis or quote splits label from value, as in "v=@@version". Where
    // there is no parenthesis or quote, find gives npos, the largest size_t, and the comparison
    // holds.
    if (eq != std::string::npos && eq > 0 && item.find('(') > eq && item.find('\'') > eq) {
      label = unbracketed(trimmed(item.substr(0, eq)));
      item = trimmed(item.substr(eq + 1));
    } else {
      // Otherwise the word after the last blank is the label: "@@spid as id" gives id and leaves
      // "@@spid as", from which the "as" is dropped. Items with a quote are left whole, since the
      // blank may be inside the literal.
      size_t blank = item.find_last_of(" \t");
      if (blank != std::string::npos && item.find('\'') == std::string::npos) {
        label = unbracketed(trimmed(item.substr(blank + 1)));
        item = trimmed(item.substr(0, blank));
        if (lower(item.substr(item.size() >= 3 ? item.size() - 3 : 0)) == " as") item = trimmed(item.substr(0, item.size() - 3));
      }
    }
    const std::string e = squeezed(item);
    Column col{label, Type::IntN, 4};
    Cell value;
    const int spid = 50 + c->id;
    if (e == "@@spid") {
      col.length = 2;
      value = std::to_string(spid);
    } else if (e == "@@trancount" || e == "@@error" || e == "@@rowcount" || e == "@@nestlevel" || e == "@@options" ||
               e == "@@procid") {
      value = e == "@@trancount" ? std::to_string(c->trancount) : e == "@@rowcount" ? std::to_string(c->rowcount) : "0";
    } else if (e == "@@textsize") {
      value = "2147483647";
    } else if (e == "@@max_precision") {
      col.length = 1;
      value = "38";
    } else if (e == "@@datefirst") {
      col.length = 1;
      value = "7";
    } else if (e == "@@lock_timeout") {
      value = "-1";
    } else if (e == "@@microsoftversion") {
      // The four version bytes as one number: 07 00 02 6F gives 117441135.
      value = std::to_string(static_cast<int32_t>(at8(vb, 0) << 24 | at8(vb, 1) << 16 | (at8(vb, 2) << 8 | at8(vb, 3))));
    } else if (e == "@@identity" || e == "scope_identity()") {
      // Stays NULL while the connection has no identity value; the column is then marked nullable
      // below, before its description is written.
      col = Column{label, Type::DecimalN, 0, 38, 0};
      if (!c->identity.empty()) value = c->identity;
    } else {
      col = name;
      col.name = label;
      if (e == "@@version")
        value = std::string("SQL Server ") + versionText + " (the TDS test peer)";
      else if (e == "@@servername" || e == "serverproperty('servername')")
        value = "PEER";
      else if (e == "@@language")
        value = "us_english";
      else if (e == "db_name()")
        value = c->database;
      else if (e == "user_name()" || e == "user" || e == "current_user" || e == "session_user")
        value = "dbo";
      else if (e == "suser_name()" || e == "suser_sname()" || e == "system_user")
        value = c->user;
      else if (e == "serverproperty('productversion')")
        value = std::to_string(at8(vb, 0)) + "." + std::to_string(at8(vb, 1)) + "." +
                std::to_string(at8(vb, 2) << 8 | at8(vb, 3));
      else if (e == "serverproperty('edition')")
        value = "Test Edition";
      else if (e == "serverproperty('productlevel')")
        value = "RTM";
      else
        return false;
    }
    if (!value && col.type == Type::IntN) return false;
    if (!value && col.type == Type::DecimalN) col.nullable = true;
    cols.push_back(col);
    values.push_back(value);
  }
  return oneRow(cols, values);
}

// The counts of changed rows are worked out from the statements' text alone. Each statement adds
// one DONE with "more" set, and finishBatch settles the last.
Bytes Peer::tableModeDone(const std::string& batch) const {
  Bytes out;
  for (const std::string& s : splitBatch(batch)) {
    const std::string n = squeezed(s);
    const bool insert = startsWith(n, "insert "), update = startsWith(n, "update "), remove = startsWith(n, "delete ");
    if (!insert && !update && !remove) {
      out += done(kDoneMore);
      continue;
    }
    uint32_t rows = 1;
    if (insert) {
      // One row for each parenthesised list after VALUES.
      size_t at = n.find("values");
      if (at != std::string::npos) {
        // The search starts at VALUES, so the column list is not counted, and only parentheses
        // opened at depth zero are: "insert t(a) values (abs(1)),(2)" gives 2. An insert without
        // VALUES stays at 1.
        rows = 0;
        int depth = 0;
        for (size_t i = at; i < n.size(); ++i) {
          if (n[i] == '(' && depth++ == 0) ++rows;
          if (n[i] == ')') --depth;
        }
      }
    } else if (!hasWord(n, "where")) {
      // Without WHERE the whole table counts as changed; with one, the count stays at 1.
      rows = static_cast<uint32_t>(tableRows().size());
    }
    out += done(kDoneMore | kDoneCount, insert ? 0xC3 : update ? 0xC5 : 0xC4, rows);
  }
  finishBatch(&out);
  return out;
}

}  // namespace tdspeer
