// SQL mode: the peer's codec in front of an embedded SQL engine. Batches
// are cut into statements, the T-SQL that drivers and tools send is put
// into the engine's dialect (N'' literals, TOP n, owner prefixes, IDENTITY,
// (max), a few functions), and results go back as TDS columns typed from
// the declared column types, in the client's protocol version, with DONE
// counts and the server's error numbers. Transactions, sp_executesql,
// sp_prepare/sp_execute, procedures of prepared statements and the catalog
// procedures (from the engine's schema) are served too.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>

#include "tdspeer.h"

namespace tdspeer {

// One database for all connections; each session opens its own handle so
// that transactions stay its own. Procedures without # in their name are
// the database's.
struct SqlEngine {
  // The name that the keeper and the sessions open. It stays empty when the scratch file could not
  // be made, and sqlReply then answers with error 4060 instead of opening a handle.
  std::string uri;
  // Held open for the engine's life, so a session that closes its handle is not the last
  // connection to the file. SQLite folds the log back and removes it when the last connection
  // goes.
  sqlite3* keeper = nullptr;
  // ":memory:" lives in a private file of its own, removed at the end: the
  // write-ahead log needs one.
  std::string scratch;
  // Guards procs. CREATE PROC, DROP PROC and the lookup in sqlCall take it before they know which
  // store they need, so it is also held while a session's own # procedures are touched.
  std::mutex mutex;
  // A procedure is kept as source text, not compiled: sqlCall splits the body into statements and
  // translates them at each call, so an error in the body shows up at the call and not at CREATE.
  struct Proc {
    // The names with their @, in the order of the declaration. Values sent without a name get
    // theirs by position in this list.
    std::vector<std::string> params;
    std::string body;
  };
  // Keyed by the lower-case name; a lookup must fold the name first.
  std::map<std::string, Proc> procs;
  // The keeper is closed before the files are removed. Only a scratch database is deleted; a named
  // one stays on disk. A suffix that has no file just makes unlink fail, which is ignored.
  ~SqlEngine() {
    if (keeper) sqlite3_close(keeper);
    if (scratch.empty()) return;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) unlink((scratch + suffix).c_str());
  }
};

// What one connection owns in SQL mode. It is made by the first request in sqlReply and dropped by
// sqlEnd; prepared handles and # procedures go with it.
struct SqlSession {
  // The session's own handle. Since SQLite ties a transaction to its handle, BEGIN on one
  // connection does not cover the statements of another.
  sqlite3* db = nullptr;
  struct Prepared {
    std::vector<std::string> params;
    std::string sql;
  };
  // Handle to parameter names and text. The text is prepared anew at each sp_execute, so no engine
  // statement stays open between requests.
  std::map<int32_t, Prepared> prepared;
  // Starts at 1, so the 0 that sp_execute falls back to when it is called without a handle matches
  // no entry.
  int32_t nextHandle = 1;
  // Procedures whose name starts with #, keyed in lower case like the engine's.
  std::map<std::string, SqlEngine::Proc> procs;
  // Closing the handle rolls back a transaction left open. sqlite3_close refuses while a statement
  // is not finalized, so code that prepares one on this handle has to finalize it on each way out.
  ~SqlSession() {
    if (db) sqlite3_close(db);
  }
};

namespace {

// Works byte by byte and keeps the length, so an offset found in lower(x) can be used in x itself;
// several callers depend on that. The cast is needed because tolower is undefined for negative
// values.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The wide sense of a word: variables, # names and any byte from 0x80 up belong to it, so a UTF-8
// name is not cut in the middle. patternWord() below is the narrow sense used by the rewrites.
bool wordChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '@' || c == '#' || c == '$' ||
         (static_cast<unsigned char>(c) & 0x80);
}

// Semicolons go along with the blanks, at both ends: "select 1 ;" gives "select 1". Text made of
// nothing else gives an empty string.
std::string trimmed(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n;");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n;");
  return s.substr(b, e - b + 1);
}

// The words of a statement's head, lower case.
std::vector<std::string> headWords(const std::string& s, size_t count) {
  std::vector<std::string> out;
  // Stops as soon as enough words are found, so a long statement costs no more than its head.
  // Fewer words than asked for come back when the text ends first; callers must check the size.
  for (size_t i = 0; i < s.size() && out.size() < count;) {
    if (!wordChar(s[i])) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < s.size() && wordChar(s[j])) ++j;
    out.push_back(lower(s.substr(i, j - i)));
    i = j;
  }
  return out;
}

// Takes off one pair of delimiters around the whole name. The size check keeps a lone quote
// character, which is both first and last, from being taken as a pair.
std::string unbracketed(std::string s) {
  if (s.size() >= 2 && ((s[0] == '[' && s.back() == ']') || (s[0] == '"' && s.back() == '"'))) s = s.substr(1, s.size() - 2);
  return s;
}

// The rewrites of translate(), as scans that look at each character a
// bounded number of times (a long word costs linear time, never stack).
// Runs of word characters (as a pattern's \w: ASCII letters, digits, _),
// of blanks and the next "]" are measured once per text.
bool patternWord(char c) {
  // Compares with ASCII ranges rather than isalnum, so the result does not depend on the locale.
  // Unlike wordChar(), '@', '#', '$' and bytes from 0x80 up end a word here.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool digit(char c) { return c >= '0' && c <= '9'; }

// Keeps a reference to the text, not a copy: the string must outlive the Scan and must not change
// while it is in use, or the tables no longer fit it.
struct Scan {
  const std::string& t;
  // For each position, where the run of word characters or blanks that covers it ends (the
  // position itself when it is in no such run), and where the next "]" is. For "ab ]" wordEnd is
  // 2,2,2,3,4, blankEnd is 0,1,3,3,4 and closeAt is 3,3,3,3,4. Offsets are 32 bits wide, so the
  // text must be shorter than 4 GB.
  std::vector<uint32_t> wordEnd, blankEnd, closeAt;
  explicit Scan(const std::string& text) : t(text), wordEnd(text.size() + 1), blankEnd(text.size() + 1),
                                           closeAt(text.size() + 1) {
    const size_t n = t.size();
    // The extra entry at n lets a matcher look up the position just behind the text; there each
    // table says "the end".
    wordEnd[n] = blankEnd[n] = closeAt[n] = static_cast<uint32_t>(n);
    // Filled from the back, because each entry is derived from its right neighbour; one pass is
    // enough. The test comes before the decrement, so the unsigned index runs from n - 1 down to 0
    // without wrapping.
    for (size_t i = n; i-- > 0;) {
      wordEnd[i] = patternWord(t[i]) ? wordEnd[i + 1] : static_cast<uint32_t>(i);
      blankEnd[i] = blank(t[i]) ? blankEnd[i + 1] : static_cast<uint32_t>(i);
      closeAt[i] = t[i] == ']' ? static_cast<uint32_t>(i) : closeAt[i + 1];
    }
  }
  size_t size() const { return t.size(); }
  // Past the end this gives '\0', which is no digit, blank, word character or punctuation the
  // matchers look for. Their loops therefore stop at the end of the text without a bounds check of
  // their own.
  char at(size_t i) const { return i < t.size() ? t[i] : '\0'; }
  // Valid up to and including size(). Matchers pass the position behind a character they have just
  // matched, which is at most that.
  size_t blanks(size_t i) const { return blankEnd[i]; }
  // A word boundary before i (i starts a word).
  bool wordStart(size_t i) const { return i < t.size() && patternWord(t[i]) && (i == 0 || !patternWord(t[i - 1])); }
  // The letters of word at i, without case; the end, or npos.
  size_t literal(size_t i, const char* word) const {
    // Only the text is folded, so word must be given in lower case. Nothing is said about what
    // follows: "topic" matches "top" with end 3, and the caller checks the next character.
    for (; *word; ++word, ++i)
      if (i >= t.size() || std::tolower(static_cast<unsigned char>(t[i])) != *word) return std::string::npos;
    return i;
  }
  // A "[...]" at i: the end behind "]", or npos.
  size_t bracketed(size_t i) const {
    // That at(i) is "[" proves i is inside the text, which makes the index i + 1 valid. A closeAt
    // equal to the size means there is no "]" any more.
    if (at(i) != '[' || closeAt[i + 1] >= t.size()) return std::string::npos;
    return closeAt[i + 1] + 1;
  }
};

const size_t npos = std::string::npos;

// The text with each leftmost match (its end from match(scan, at), npos for
// none) replaced, as a pattern replace does.
std::string rewrite(const std::string& t, size_t (*match)(const Scan&, size_t), const char* replacement) {
  const Scan scan(t);
  std::string out;
  out.reserve(t.size());
  // Everything before this offset is already in out. Matchers look at the original text, so a
  // replacement is not itself matched again within the same pass.
  size_t copied = 0;
  for (size_t i = 0; i < t.size();) {
    const size_t end = match(scan, i);
    // A match of no length counts as none; otherwise i would stand still and the loop would not
    // end.
    if (end == npos || end == i) {
      ++i;
      continue;
    }
    out.append(t, copied, i - copied);
    out += replacement;
    // The scan goes on behind the match, so matches cannot overlap.
    copied = i = end;
  }
  out.append(t, copied, npos);
  return out;
}

// "(" blanks "max" blanks ")".
size_t matchMax(const Scan& s, size_t i) {
  // "varchar(max)" turns into plain "varchar". declared() then finds no length, and columnFor()
  // gives the column the longest one the protocol version can carry. A call such as max(x) is left
  // alone, because the "(" must stand before the word.
  if (s.at(i) != '(') return npos;
  size_t j = s.literal(s.blanks(i + 1), "max");
  if (j == npos) return npos;
  j = s.blanks(j);
  return s.at(j) == ')' ? j + 1 : npos;
}

// A "(" blanks digits blanks "," blanks digits blanks ")" at i: its end.
size_t seedAndStep(const Scan& s, size_t i) {
  // For "(1, 1)" at 0 the result is 6, the position behind ")". Both numbers and the comma are
  // required.
  if (s.at(i) != '(') return npos;
  size_t j = s.blanks(i + 1);
  if (!digit(s.at(j))) return npos;
  while (digit(s.at(j))) ++j;
  j = s.blanks(j);
  if (s.at(j) != ',') return npos;
  j = s.blanks(j + 1);
  if (!digit(s.at(j))) return npos;
  while (digit(s.at(j))) ++j;
  j = s.blanks(j);
  return s.at(j) == ')' ? j + 1 : npos;
}

// A word int, bigint, smallint or integer, blanks (at least one),
// "identity", blanks and an optional seed and step.
size_t matchIdentityColumn(const Scan& s, size_t i) {
  // "id int identity(1,1) primary key" becomes "id integer primary key". The exact word matters:
  // SQLite makes only an INTEGER PRIMARY KEY an alias of the row id, which then numbers the rows
  // by itself and is what last_insert_rowid() reports.
  if (!s.wordStart(i)) return npos;
  size_t j = npos;
  for (const char* type : {"int", "bigint", "smallint", "integer"}) {
    const size_t e = s.literal(i, type);
    // The blank behind the type keeps "int" from matching the start of "integer": at "integer
    // identity" the first candidate is followed by "e" and fails, and the loop goes on to the last
    // one.
    if (e != npos && blank(s.at(e))) {
      j = e;
      break;
    }
  }
  if (j == npos) return npos;
  j = s.literal(s.blanks(j), "identity");
  if (j == npos) return npos;
  j = s.blanks(j);
  const size_t e = seedAndStep(s, j);
  return e != npos ? e : j;
}

// "dbo." or "[dbo]." at i.
size_t dboAt(const Scan& s, size_t i) {
  // The end lies behind the dot, so a caller that drops the match drops the dot too. Without a dot
  // there is no match, and "dbo" as a plain word stays in the text.
  size_t j = s.literal(i, "dbo");
  if (j == npos) j = s.at(i) == '[' ? s.literal(i + 1, "dbo]") : npos;
  return j != npos && s.at(j) == '.' ? j + 1 : npos;
}

// An optional owner ("name." or "[name].") before "dbo." or "[dbo].". A
// name's word ends where the run of word characters ends: only there can a
// "." follow.
size_t matchOwner(const Scan& s, size_t i) {
  // The longer form is tried first. For "master.dbo.t" the run ends at 6, "dbo." follows and the
  // match ends at 11, which leaves "t". Were "dbo." alone looked for, "master." would stay in
  // front.
  size_t owner = s.at(i) == '[' ? s.bracketed(i) : patternWord(s.at(i)) ? s.wordEnd[i] : npos;
  if (owner != npos && s.at(owner) == '.') {
    const size_t e = dboAt(s, owner + 1);
    if (e != npos) return e;
  }
  return dboAt(s, i);
}

// "name.." or "[name]..".
size_t matchDatabase(const Scan& s, size_t i) {
  // "tempdb..t" becomes "t". The engine has one schema here, so the database part of a name is
  // dropped, not checked.
  size_t j = s.at(i) == '[' ? s.bracketed(i) : patternWord(s.at(i)) ? s.wordEnd[i] : npos;
  return j != npos && s.at(j) == '.' && s.at(j + 1) == '.' ? j + 2 : npos;
}

// A word, blanks and "(" (and with closed, blanks and ")").
size_t callAt(const Scan& s, size_t i, const char* name, bool closed) {
  // Without closed the match ends behind "(" and the arguments stay as they are, so a replacement
  // has to bring its own parenthesis: "isnull(a, 0)" turns into "ifnull(a, 0)". The word boundary
  // in front keeps "mylen(" from being taken for "len(".
  if (!s.wordStart(i)) return npos;
  size_t j = s.literal(i, name);
  if (j == npos) return npos;
  j = s.blanks(j);
  if (s.at(j) != '(') return npos;
  if (!closed) return j + 1;
  j = s.blanks(j + 1);
  return s.at(j) == ')' ? j + 1 : npos;
}

size_t matchGetDate(const Scan& s, size_t i) { return callAt(s, i, "getdate", true); }
size_t matchIsNull(const Scan& s, size_t i) { return callAt(s, i, "isnull", false); }
size_t matchLen(const Scan& s, size_t i) { return callAt(s, i, "len", false); }
// Both spellings end up as last_insert_rowid(), which SQLite keeps per connection, so a session
// sees its own inserts. "@@identity" cannot go through callAt(): "@" is no pattern word character
// and the name has no parentheses.
size_t matchIdentityValue(const Scan& s, size_t i) {
  const size_t e = s.literal(i, "@@identity");
  return e != npos ? e : callAt(s, i, "scope_identity", true);
}
size_t matchRowCount(const Scan& s, size_t i) { return s.literal(i, "@@rowcount"); }

// The first "top" n (n in parentheses or not) taken out of the text; n
// into limit.
std::string takeTop(const std::string& t, std::string* limit) {
  // "select top 10 a from t" gives "select a from t" and the limit "10"; translate() later puts
  // the number at the end as a LIMIT clause. When there is no TOP with a number, the text comes
  // back unchanged and limit is not touched.
  const Scan s(t);
  for (size_t i = 0; i < t.size(); ++i) {
    if (!s.wordStart(i)) continue;
    size_t j = s.literal(i, "top");
    if (j == npos) continue;
    j = s.blanks(j);
    if (s.at(j) == '(') j = s.blanks(j + 1);
    const size_t digits = j;
    while (digit(s.at(j))) ++j;
    // A "top" without digits behind it, such as a column of that name, is passed over and the
    // search goes on.
    if (j == digits) continue;
    *limit = t.substr(digits, j - digits);
    j = s.blanks(j);
    if (s.at(j) == ')') ++j;
    return t.substr(0, i) + t.substr(j);
  }
  return t;
}

// T-SQL into the engine's dialect, outside string literals.
std::string translate(const std::string& statement) {
  std::vector<std::pair<bool, std::string>> parts;  // (literal, text)
  std::string code;
  // Cuts the statement into stretches of code and literals. Only the code goes through the
  // rewrites below, so a string such as 'dbo.t' reaches the engine with its text intact.
  for (size_t i = 0; i < statement.size();) {
    // A binary literal 0x... becomes the engine's X'...', kept out of the
    // rewrites below: their patterns recurse once per character of a word.
    if (statement[i] == '0' && i + 1 < statement.size() && (statement[i + 1] == 'x' || statement[i + 1] == 'X') &&
        (i == 0 || !wordChar(statement[i - 1]))) {
      // A bare 0x has no digits at all and becomes X'', the empty blob.
      size_t j = i + 2;
      while (j < statement.size() && std::isxdigit(static_cast<unsigned char>(statement[j]))) ++j;
      // When the hex digits run into another word character, as in 0x12zz, this is no binary
      // literal, and the characters are copied as code one by one.
      if (j == statement.size() || !wordChar(statement[j])) {
        std::string blob = "X'";
        blob.reserve(j - i + 2);
        if ((j - i) % 2) blob += '0';  // 0xABC is 0x0ABC
        blob.append(statement, i + 2, j - i - 2);
        blob += '\'';
        parts.push_back({false, code});
        code.clear();
        parts.push_back({true, blob});
        i = j;
        continue;
      }
    }
    if (statement[i] != '\'') {
      code += statement[i++];
      continue;
    }
    // N'...' is a plain literal here.
    if (!code.empty() && (code.back() == 'N' || code.back() == 'n') &&
        (code.size() == 1 || !wordChar(code[code.size() - 2])))
      code.pop_back();
    // Looks for the closing quote. Two quotes in a row stand for one inside the literal, so
    // 'it''s' stays a single part.
    size_t j = i + 1;
    for (; j < statement.size(); ++j) {
      if (statement[j] != '\'') continue;
      if (j + 1 < statement.size() && statement[j + 1] == '\'') {
        ++j;
        continue;
      }
      break;
    }
    // A literal that is not closed runs to the end of the statement and is handed on as it stands.
    j = j < statement.size() ? j + 1 : j;
    parts.push_back({false, code});
    code.clear();
    parts.push_back({true, statement.substr(i, j - i)});
    i = j;
  }
  parts.push_back({false, code});
  std::string limit;
  std::string out;
  for (auto& part : parts) {
    if (part.first) {
      out += part.second;
      continue;
    }
    // Each rewrite works on the result of the one before. TOP is looked for only until a limit has
    // been found.
    std::string t = part.second;
    if (limit.empty()) t = takeTop(t, &limit);
    t = rewrite(t, matchMax, "");
    t = rewrite(t, matchIdentityColumn, "integer");
    t = rewrite(t, matchOwner, "");
    t = rewrite(t, matchDatabase, "");
    t = rewrite(t, matchGetDate, "CURRENT_TIMESTAMP");
    t = rewrite(t, matchIsNull, "ifnull(");
    t = rewrite(t, matchLen, "length(");
    t = rewrite(t, matchIdentityValue, "last_insert_rowid()");
    t = rewrite(t, matchRowCount, "changes()");
    out += t;
  }
  // INSERT and DELETE without INTO and FROM.
  const std::vector<std::string> head = headWords(out, 2);
  // "insert t values (1)" becomes "insert into t values (1)", and "delete t" becomes "delete from
  // t". The verb is known to be the first word, so the first hit of find() is the verb itself and
  // the offset 6 lies just behind it.
  if (head.size() == 2 && head[0] == "insert" && head[1] != "into") {
    size_t at = lower(out).find("insert") + 6;
    out.insert(at, " into");
  } else if (head.size() == 2 && head[0] == "delete" && head[1] != "from") {
    size_t at = lower(out).find("delete") + 6;
    out.insert(at, " from");
  }
  // Goes to the very end, behind an ORDER BY, where SQLite wants it. The trim takes off a closing
  // semicolon first: "select top 5 a from t order by a;" ends as "select a from t order by a limit
  // 5".
  if (!limit.empty()) out = trimmed(out) + " limit " + limit;
  return out;
}

// The base name of a declared type and its numbers: "decimal(10,2)".
struct Declared {
  std::string base;
  // -1 stands for "not given", which columnFor() tells from a real number by its range checks.
  int n1 = -1, n2 = -1;
};
// SQLite gives no declared type for an expression. A null pointer then yields an empty base, and
// columnFor() types the column by its values.
Declared declared(const char* decl) {
  Declared d;
  if (!decl) return d;
  std::string s = lower(decl);
  size_t open = s.find('(');
  d.base = trimmed(s.substr(0, open));
  if (open != std::string::npos) {
    int a = -1, b = -1;
    // The blanks in the format accept any amount of white space, none included. "varchar(30)"
    // converts one number and leaves the second at -1; "decimal(10,2)" gives 10 and 2.
    if (sscanf(s.c_str() + open + 1, "%d , %d", &a, &b) >= 1) {
      d.n1 = a;
      d.n2 = b;
    }
  }
  return d;
}

// A value as the engine gave it.
struct Value {
  // One of SQLite's type codes. It says which member counts: i for integers, d for floats, s for
  // text and blobs. A Value as constructed is NULL.
  int type = SQLITE_NULL;
  int64_t i = 0;
  double d = 0;
  std::string s;
};

// Decides whether an integer fits the 4 byte column that INT is sent as.
bool in32(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

// The TDS column for a declared type (or, for expressions, for the values).
Column columnFor(const std::string& name, const char* decl, const std::vector<Value>& values, uint8_t v) {
  // The declared type decides first; the values matter for expressions, for types not listed here
  // and for integers too large for INT. The Column returned also steers cellFor(), so both must
  // know the same types. The catalog calls this with no values, which gives the type from the
  // declaration alone.
  const Declared d = declared(decl);
  const std::string& b = d.base;
  const bool old = v == kTds42;
  // 4.2 has neither the wide type nor more than 255 characters, so under it all text is VarChar.
  // Later versions send a narrow column longer than 255 as NVarChar: varchar(300) becomes NVarChar
  // 300 there and VarChar 255 under 4.2.
  auto text = [&](int n, bool wide) {
    // Without a length: what the version can carry (long text is cut at
    // 255 bytes under 4.2).
    if (n <= 0) n = old ? 255 : 4000;
    if (old || !wide) {
      if (n > 255 && !old) return Column{name, Type::NVarChar, static_cast<unsigned>(n > 4000 ? 4000 : n)};
      return Column{name, Type::VarChar, static_cast<unsigned>(n > 255 ? 255 : n)};
    }
    return Column{name, Type::NVarChar, static_cast<unsigned>(n > 4000 ? 4000 : n)};
  };
  // SQLite stores 64 bit integers in a column declared INT. One value outside 32 bits widens the
  // whole column, since all its rows share one type.
  bool wideInts = false;
  for (const Value& x : values)
    if (x.type == SQLITE_INTEGER && !in32(x.i)) wideInts = true;
  // 4.2 gets a decimal of 19 digits and no fraction instead of an 8 byte integer; the largest 64
  // bit value, 9223372036854775807, has exactly 19.
  auto bigint = [&] { return old ? Column{name, Type::DecimalN, 0, 19, 0} : Column{name, Type::IntN, 8}; };
  if (b == "int" || b == "integer") return wideInts ? bigint() : Column{name, Type::IntN, 4};
  if (b == "bigint") return bigint();
  if (b == "smallint") return Column{name, Type::IntN, 2};
  if (b == "tinyint" || b == "bit") return Column{name, Type::IntN, 1};
  if (b == "varchar" || b == "char") return text(d.n1, false);
  if (b == "nvarchar" || b == "nchar") return text(d.n1, true);
  // TEXT, NTEXT and IMAGE carry a value of any length.
  if (b == "ntext") return Column{name, old ? Type::Text : Type::NText};
  if (b == "image") return Column{name, Type::Image};
  if (b == "text" || b == "clob") return Column{name, Type::Text};
  // Precision counts only from 1 to 38 and is 18 otherwise; a scale that is missing or larger than
  // the precision becomes 0. "decimal(10,2)" keeps its numbers, plain "decimal" is sent as 18 and
  // 0.
  if (b == "decimal" || b == "numeric") {
    Column c{name, Type::DecimalN};
    c.precision = static_cast<uint8_t>(d.n1 > 0 && d.n1 <= 38 ? d.n1 : 18);
    c.scale = static_cast<uint8_t>(d.n2 >= 0 && d.n2 <= c.precision ? d.n2 : 0);
    return c;
  }
  // Sent as a decimal with the four fraction digits money has.
  if (b == "money" || b == "smallmoney") return Column{name, Type::DecimalN, 0, 19, 4};
  if (b == "float" || b == "double" || b == "double precision") return Column{name, Type::Float, 8};
  if (b == "real") return Column{name, Type::Float, 4};
  if (b == "datetime" || b == "date" || b == "smalldatetime" || b == "timestamp" || b == "datetime2")
    return Column{name, Type::DateTimeN, 8};
  // A length from 1 to 255 is kept and any other becomes 255; cellFor() cuts the bytes to it.
  if (b == "binary" || b == "varbinary" || b == "image" || b == "blob")
    return Column{name, Type::VarBinary, static_cast<unsigned>(d.n1 > 0 && d.n1 <= 255 ? d.n1 : 255)};
  // An expression: typed by its first value.
  for (const Value& x : values) {
    // NULLs match none of these tests and are passed over: NULL, NULL, 2.5 makes a float column.
    if (x.type == SQLITE_INTEGER) return wideInts ? bigint() : Column{name, Type::IntN, 4};
    if (x.type == SQLITE_FLOAT) return Column{name, Type::Float, 8};
    if (x.type == SQLITE_TEXT) return text(-1, true);
    if (x.type == SQLITE_BLOB) return Column{name, Type::VarBinary, 255};
  }
  // A declared type not listed above, with no value to judge by, goes out as text.
  if (!b.empty()) return text(-1, true);
  // Neither a declared type nor a value, as for "select null": a 4 byte integer, the type the
  // server gives an untyped NULL.
  return Column{name, Type::IntN, 4};
}

// Code points of a UTF-8 text, cut to n of them.
std::string cutText(const std::string& s, size_t n) {
  // Steps by the length that the first byte of each character tells, so a character is kept or
  // dropped whole: "éa" cut to 1 gives the two bytes of "é". A sequence broken off at the end can
  // push the offset past the size, hence the check before substr.
  size_t count = 0, at = 0;
  for (; at < s.size() && count < n; ++count) {
    unsigned c = static_cast<unsigned char>(s[at]);
    at += c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
  }
  return s.substr(0, at < s.size() ? at : s.size());
}

// A date-time text in the codec's form: 'T' as a blank, at most three
// fraction digits; false when it is not one.
bool dateTimeText(std::string s, std::string* out) {
  // Position 10 lies right behind a date of the form 2024-01-02. "2024-01-02T03:04:05.123456"
  // becomes "2024-01-02 03:04:05.123"; the fraction is cut, not rounded.
  if (s.size() > 10 && s[10] == 'T') s[10] = ' ';
  size_t dot = s.find('.');
  if (dot != std::string::npos && s.size() - dot > 4) s = s.substr(0, dot + 4);
  int32_t days;
  uint32_t ticks;
  // The conversion serves only as the test here; the numbers are dropped and the text goes on.
  if (!dateTimeValue(s, &days, &ticks)) return false;
  *out = s;
  return true;
}

// A value as the cell of its column; false when it does not convert.
bool cellFor(const Column& c, const Value& x, Cell* out) {
  // NULL is settled before the type is looked at, so the cases below deal with real values only.
  if (x.type == SQLITE_NULL) {
    *out = std::nullopt;
    return true;
  }
  char buf[64];
  switch (c.type) {
    case Type::Int4:
    case Type::IntN: {
      if (x.type == SQLITE_INTEGER) {
        *out = std::to_string(x.i);
        return true;
      }
      if (x.type == SQLITE_FLOAT) {
        *out = std::to_string(static_cast<int64_t>(x.d));
        return true;
      }
      char* end = nullptr;
      // SQLite lets an INT column hold text. It converts only when the whole text is a number; a
      // rest behind the digits, or no text at all, fails and becomes error 241 in sqlStatement.
      long long v = strtoll(x.s.c_str(), &end, 10);
      if (x.s.empty() || *end) return false;
      *out = std::to_string(v);
      return true;
    }
    case Type::DecimalN:
    case Type::Float: {
      double d = x.type == SQLITE_INTEGER ? static_cast<double>(x.i) : x.d;
      // An integer is written from its digits and does not go through a double, which is exact
      // only up to 2^53. With scale 2 the value 5 gives "5.00".
      if (x.type == SQLITE_INTEGER && c.type == Type::DecimalN) {
        *out = std::to_string(x.i) + (c.scale ? "." + std::string(c.scale, '0') : std::string());
        return true;
      }
      if (x.type == SQLITE_TEXT || x.type == SQLITE_BLOB) {
        char* end = nullptr;
        d = strtod(x.s.c_str(), &end);
        if (x.s.empty() || *end) return false;
      }
      // 17 significant digits are enough to get the same double back. A decimal is rounded to the
      // column's scale instead.
      if (c.type == Type::Float)
        snprintf(buf, sizeof buf, "%.17g", d);
      else
        snprintf(buf, sizeof buf, "%.*f", static_cast<int>(c.scale), d);
      *out = buf;
      return true;
    }
    case Type::DateTime:
    case Type::DateTimeN: {
      std::string t;
      // Dates are stored as text here, so a number in such a column is refused, not interpreted.
      if (x.type != SQLITE_TEXT || !dateTimeText(x.s, &t)) return false;
      *out = t;
      return true;
    }
    case Type::VarBinary: {
      std::string b = x.type == SQLITE_INTEGER ? std::to_string(x.i) : x.s;
      // An empty binary value is sent as NULL, where the VarChar case below sends a blank.
      if (b.empty()) return *out = std::nullopt, true;
      *out = b.substr(0, c.length);
      return true;
    }
    case Type::Image:
      *out = x.type == SQLITE_INTEGER ? std::to_string(x.i) : x.s;
      return true;
    case Type::Text:
    case Type::NText:
    case Type::VarChar:
    case Type::NVarChar: {
      std::string t = x.s;
      if (x.type == SQLITE_INTEGER) t = std::to_string(x.i);
      if (x.type == SQLITE_FLOAT) {
        snprintf(buf, sizeof buf, "%.15g", x.d);
        t = buf;
      }
      // The long types have no length to hold to, so their text goes out uncut.
      if (c.type == Type::Text || c.type == Type::NText) return *out = t, true;
      // The length counts characters, not bytes, so the cut is made by code points.
      t = cutText(t, c.length);
      // The one-byte length of the old types has no empty form: a blank, as
      // servers send it.
      if (t.empty() && c.type == Type::VarChar) t = " ";
      *out = t;
      return true;
    }
  }
  return false;
}

// The engine's error as the server's: number, state, severity, text; and
// whether the batch goes on after it.
struct SqlError {
  int32_t number;
  uint8_t state;
  uint8_t severity;
  std::string text;
  // fail() in sqlStatement hands this back as its result: true lets the next statement of the
  // batch run, as after a constraint error, and false ends the batch.
  bool continues;
};

// The word behind a marker, up to a blank, comma or quote: with "failed: " the message "UNIQUE
// constraint failed: t.a, t.b" gives "t.a". Without the marker the result is empty.
std::string quotedName(const std::string& message, const char* after) {
  size_t at = message.find(after);
  if (at == std::string::npos) return "";
  std::string rest = message.substr(at + strlen(after));
  size_t end = rest.find_first_of(" ,\"");
  return rest.substr(0, end);
}

// The text and the extended code belong to the handle's latest call, so the error has to be mapped
// before the handle is used for anything else. The tests go from special to general: extended
// constraint codes first, then any other constraint, then the wording of the message, since SQLite
// reports missing names and syntax errors under one common code.
SqlError mapError(sqlite3* db, int rc) {
  const std::string m = sqlite3_errmsg(db);
  const int extended = sqlite3_extended_errcode(db);
  if (extended == SQLITE_CONSTRAINT_PRIMARYKEY || extended == SQLITE_CONSTRAINT_UNIQUE) {
    // "UNIQUE constraint failed: t.id"
    std::string column = quotedName(m, "failed: ");
    // The message names the column as "t.id"; the part before the dot is the table. It holds no
    // constraint name, so one is formed from the table: "PK_t" or "UQ_t".
    std::string table = column.substr(0, column.find('.'));
    const bool primary = extended == SQLITE_CONSTRAINT_PRIMARYKEY;
    return {2627, 1, 14,
            std::string("Violation of ") + (primary ? "PRIMARY KEY" : "UNIQUE KEY") + " constraint '" +
                (primary ? "PK_" : "UQ_") + table + "'. Cannot insert duplicate key in object 'dbo." + table + "'.",
            true};
  }
  if (extended == SQLITE_CONSTRAINT_NOTNULL) {
    std::string column = quotedName(m, "failed: ");
    size_t dot = column.find('.');
    return {515, 2, 16,
            "Cannot insert the value NULL into column '" + column.substr(dot + 1) + "', table '" +
                column.substr(0, dot) + "'; column does not allow nulls. INSERT fails.",
            true};
  }
  if (extended == SQLITE_CONSTRAINT_FOREIGNKEY)
    return {547, 0, 16, "The statement conflicted with a FOREIGN KEY constraint.", true};
  // The low byte of an extended code is the primary code, so constraint kinds without a branch
  // above, such as CHECK, end here.
  if ((rc & 0xFF) == SQLITE_CONSTRAINT) return {547, 0, 16, "The statement conflicted with a constraint.", true};
  // rfind with position 0 tests for a prefix. The offsets 15 and 16 are the lengths of the two
  // prefixes, so what is left is the name.
  if (m.rfind("no such table: ", 0) == 0) return {208, 1, 16, "Invalid object name '" + m.substr(15) + "'.", false};
  if (m.rfind("no such column: ", 0) == 0) return {207, 1, 16, "Invalid column name '" + m.substr(16) + "'.", false};
  if (m.find("syntax error") != std::string::npos || m.find("incomplete input") != std::string::npos) {
    // near "x": syntax error
    std::string near;
    size_t q = m.find('"');
    // From near "form": syntax error the word form is taken. A statement that just breaks off has
    // no quoted word in its message, and near stays empty.
    if (q != std::string::npos) near = m.substr(q + 1, m.find('"', q + 1) - q - 1);
    return {102, 1, 15, "Incorrect syntax near '" + near + "'.", false};
  }
  if (m.find("already exists") != std::string::npos) {
    // The message reads "table t already exists" or "index i already exists"; the second marker is
    // tried when the first gives nothing.
    std::string name = quotedName(m, "table ");
    if (name.empty()) name = quotedName(m, "index ");
    return {2714, 6, 16, "There is already an object named '" + name + "' in the database.", false};
  }
  // Reached when busyWait() has given up, after its 10 s or because the client cancelled.
  if ((rc & 0xFF) == SQLITE_LOCKED || (rc & 0xFF) == SQLITE_BUSY)
    return {1222, 51, 16, "Lock request time out period exceeded.", false};
  // Anything not recognized keeps the engine's own wording under the number of a user-defined
  // error, and ends the batch.
  return {50000, 1, 16, m, false};
}

// Compares as is, so both sides must be lower case, as headWords() gives them. A head with fewer
// words than asked for does not match.
bool startsWithWords(const std::vector<std::string>& head, std::initializer_list<const char*> words) {
  size_t i = 0;
  for (const char* w : words) {
    if (i >= head.size() || head[i] != w) return false;
    ++i;
  }
  return true;
}

// A parameter list "@a int, @b varchar(10) = 'x' output": the names.
std::vector<std::string> parameterNames(const std::string& list) {
  std::vector<std::string> names;
  // The depth keeps the comma of "decimal(10,2)" from starting a new item, and atItem lets only
  // the first @ word of an item count: "@a decimal(10,2), @b int" gives @a and @b.
  int depth = 0;
  bool atItem = true;
  for (size_t i = 0; i < list.size(); ++i) {
    const char c = list[i];
    if (c == '(') ++depth;
    if (c == ')') --depth;
    if (c == ',' && depth == 0) atItem = true;
    if (c == '@' && atItem && depth == 0) {
      size_t j = i;
      while (j < list.size() && wordChar(list[j])) ++j;
      names.push_back(list.substr(i, j - i));
      atItem = false;
      // One short of the end of the name, because the loop adds one; the comma behind the name
      // must still be seen.
      i = j - 1;
    }
  }
  return names;
}

// The declared length of each character parameter of a list
// ("@P1 nvarchar(30),@P2 int"): -1 for the other types.
std::vector<int> declaredLengths(const std::string& list) {
  // One entry for each item that starts with @, so that entry k belongs to name k of
  // parameterNames() and to value k of the call. The caller relies on this order.
  std::vector<int> lengths;
  const std::string l = lower(list);
  int depth = 0;
  size_t from = 0;
  // Runs one step past the last character, so that the last item, which has no comma behind it, is
  // closed too.
  for (size_t i = 0; i <= l.size(); ++i) {
    if (i < l.size() && l[i] == '(') ++depth;
    if (i < l.size() && l[i] == ')') --depth;
    if (i < l.size() && (l[i] != ',' || depth != 0)) continue;
    // One item: "@name type" or "@name type(n)".
    const std::string item = trimmed(l.substr(from, i - from));
    from = i + 1;
    if (item.empty() || item[0] != '@') continue;
    size_t k = 0;
    while (k < item.size() && wordChar(item[k])) ++k;
    while (k < item.size() && item[k] == ' ') ++k;
    size_t e = k;
    while (e < item.size() && wordChar(item[e])) ++e;
    const std::string type = item.substr(k, e - k);
    // A character type without parentheses keeps -1 and is not held to any length. A written 0
    // comes back as 0, which sqlCall refuses.
    int n = -1;
    if ((type == "varchar" || type == "nvarchar" || type == "char" || type == "nchar") && e < item.size() &&
        item[e] == '(')
      n = atoi(item.c_str() + e + 1);
    lengths.push_back(n);
  }
  return lengths;
}

int64_t integerOf(const Bytes& b) {
  uint64_t v = 0;
  for (size_t k = 0; k < b.size() && k < 8; ++k) v |= static_cast<uint64_t>(static_cast<unsigned char>(b[k])) << (8 * k);
  // Copies the sign bit into the missing high bytes: FE FF is 0xFFFE and becomes -2. With 8 bytes
  // there is nothing to fill, and a shift by 64 would be undefined. Empty input gives 0.
  if (b.size() < 8 && !b.empty() && (static_cast<unsigned char>(b.back()) & 0x80))
    v |= ~uint64_t{0} << (8 * b.size());
  return static_cast<int64_t>(v);
}

std::string dateTimeOf(const Bytes& b) {
  int32_t days;
  uint32_t ticks;
  if (b.size() == 4) {
    // The 4 byte form holds two 16 bit numbers, days and minutes. The minutes are turned into
    // ticks of 1/300 s, the unit of the 8 byte form, so that the rest serves both.
    days = static_cast<int32_t>(get16le(b, 0));
    ticks = get16le(b, 2) * 60u * 300u;
  } else {
    days = static_cast<int32_t>(get32le(b, 0));
    ticks = get32le(b, 4);
  }
  // Days since 1900-01-01 to a civil date.
  // Days since 1900-01-01 as days since 0000-03-01 of the civil algorithm.
  const int64_t z = static_cast<int64_t>(days) - 25567 + 719468;
  // An era is 400 years, which are 146097 days. The correction for negative z makes the division
  // round down instead of toward zero, so doe is between 0 and 146096.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y0 = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // The year counts from March here, which puts the leap day at its end; mp 0 is March and 11 is
  // February.
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the following civil year. Traced for 0 days: z 693901, era 4,
  // doe 109513, yoe 299, doy 306, mp 10, which gives day 1, month 1 and year 1899 + 1 = 1900.
  const int64_t y = y0 + (m <= 2);
  // Ticks to milliseconds, rounded by adding half of the divisor: 1 tick gives 3 ms, 2 give 7 and
  // 299 give 997. That is the .000, .003, .007 pattern of DATETIME.
  const uint32_t ms = static_cast<uint32_t>((static_cast<uint64_t>(ticks) * 1000 + 150) / 300);
  char out[40];
  snprintf(out, sizeof out, "%04lld-%02u-%02u %02u:%02u:%02u.%03u", static_cast<long long>(y), m, d, ms / 3600000,
           ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
  return out;
}

std::string decimalOf(const RpcParam& p, uint8_t version) {
  const Bytes& b = p.value;
  // A value without any bytes has no sign byte to read, so it is settled here.
  if (b.empty()) return "0";
  unsigned __int128 m = 0;
  bool negative;
  // The first byte is the sign and the rest the magnitude, but the versions differ in both: 4.2
  // marks a negative number with 1 and puts the high byte first, later ones mark it with 0 and put
  // the low byte first.
  if (version == kTds42) {
    negative = b[0] == 1;
    for (size_t k = 1; k < b.size(); ++k) m = m << 8 | static_cast<unsigned char>(b[k]);
  } else {
    negative = b[0] == 0;
    for (size_t k = b.size(); k-- > 1;) m = m << 8 | static_cast<unsigned char>(b[k]);
  }
  std::string digits;
  // Tested at the end, so that zero still gives one digit.
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(m % 10)));
    m /= 10;
  } while (m);
  if (p.scale) {
    // Pads until at least one digit stands before the point: the magnitude 5 with scale 2 becomes
    // "005" and then "0.05"; 12345 becomes "123.45".
    if (digits.size() <= p.scale) digits.insert(0, p.scale + 1 - digits.size(), '0');
    digits.insert(digits.size() - p.scale, ".");
  }
  return (negative ? "-" : "") + digits;
}

// MONEY (high 32 bits first) and SMALLMONEY: ten-thousandths, as text.
std::string moneyOf(const Bytes& b) {
  // Any length other than 8 or 4 leaves this at 0 and gives "0.0000".
  int64_t units = 0;
  if (b.size() == 8)
    units = static_cast<int64_t>(static_cast<uint64_t>(get32le(b, 0)) << 32 | get32le(b, 4));
  else if (b.size() == 4)
    units = static_cast<int32_t>(get32le(b, 0));
  // The sign is taken off in unsigned arithmetic, because negating the smallest 64 bit value would
  // overflow. -12345 units print as "-1.2345".
  const uint64_t magnitude = units < 0 ? 0 - static_cast<uint64_t>(units) : static_cast<uint64_t>(units);
  char out[32];
  snprintf(out, sizeof out, "%s%llu.%04llu", units < 0 ? "-" : "", static_cast<unsigned long long>(magnitude / 10000),
           static_cast<unsigned long long>(magnitude % 10000));
  return out;
}

// Binds an RPC value to a statement's parameter.
void bindValue(sqlite3_stmt* st, int index, const RpcParam& p, uint8_t version) {
  // A NULL is bound as such whatever its type; the value bytes are not looked at.
  if (p.null) {
    sqlite3_bind_null(st, index);
    return;
  }
  switch (p.type) {
    case 0x26: case 0x38: case 0x34: case 0x30: case 0x7F: case 0x32: case 0x68:
      sqlite3_bind_int64(st, index, integerOf(p.value));
      return;
    case 0x6D: case 0x3E: case 0x3B: {
      double d = 0;
      if (p.value.size() == 8) {
        // The integer serves only to put the bytes in order; its bits are then copied into the
        // double, and memcpy does this without breaking the aliasing rules. A length other than 8
        // or 4 binds 0.
        uint64_t bits = static_cast<uint64_t>(integerOf(p.value));
        memcpy(&d, &bits, 8);
      } else if (p.value.size() == 4) {
        uint32_t bits = get32le(p.value, 0);
        float f;
        memcpy(&f, &bits, 4);
        d = f;
      }
      sqlite3_bind_double(st, index, d);
      return;
    }
    case 0x3C: case 0x7A: case 0x6E: {
      const std::string t = moneyOf(p.value);
      // SQLITE_TRANSIENT makes SQLite take its own copy. That is needed because t is gone when
      // this function returns, before the statement is stepped. The other text and blob bindings
      // here do the same.
      sqlite3_bind_text(st, index, t.c_str(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
      return;
    }
    case 0x6A: case 0x6C: case 0x37: case 0x3F: {
      // Bound as text so that no digit is lost in a double; on storing, the engine converts it by
      // the affinity of the target column.
      const std::string t = decimalOf(p, version);
      sqlite3_bind_text(st, index, t.c_str(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
      return;
    }
    case 0x6F: case 0x3D: case 0x3A: {
      const std::string t = dateTimeOf(p.value);
      sqlite3_bind_text(st, index, t.c_str(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
      return;
    }
    case 0x25: case 0x2D: case 0xA5: case 0xAD: case 0x22:
      sqlite3_bind_blob(st, index, p.value.data(), static_cast<int>(p.value.size()), SQLITE_TRANSIENT);
      return;
    // Values of these three types are bound as the text they already are. The remaining types go
    // through fromLatin1() in the default branch. textOf() in sqlCall and paramText() make the
    // same split, so a new text type has to be added in all of them.
    case 0xE7: case 0xEF: case 0x63:
      sqlite3_bind_text(st, index, p.value.c_str(), static_cast<int>(p.value.size()), SQLITE_TRANSIENT);
      return;
    default: {
      const std::string t = fromLatin1(p.value.data(), p.value.size());
      sqlite3_bind_text(st, index, t.c_str(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
      return;
    }
  }
}

// A LIKE pattern of the catalog procedures: %, _ and [set], any case.
bool matches(const std::string& value, size_t v, const std::string& pattern, size_t p) {
  while (p < pattern.size()) {
    const char c = pattern[p];
    if (c == '%') {
      // Tries each possible length for the "%", from nothing up to the whole rest of the value; k
      // may equal the size, so that "%" also matches an empty tail.
      for (size_t k = v; k <= value.size(); ++k)
        if (matches(value, k, pattern, p + 1)) return true;
      return false;
    }
    if (v >= value.size()) return false;
    if (c == '[') {
      size_t close = pattern.find(']', p + 1);
      if (close == std::string::npos) return false;
      if (lower(pattern.substr(p + 1, close - p - 1)).find(static_cast<char>(std::tolower(value[v]))) ==
          std::string::npos)
        return false;
      p = close + 1;
      ++v;
      continue;
    }
    // A backslash makes the next pattern character literal. c still holds the backslash, which is
    // how the next test knows that "\_" has to match a real underscore and not any character.
    if (c == '\\' && p + 1 < pattern.size()) ++p;
    if (pattern[p] != '_' || c == '\\') {
      if (std::tolower(static_cast<unsigned char>(pattern[p])) != std::tolower(static_cast<unsigned char>(value[v])))
        return false;
    }
    ++p;
    ++v;
  }
  // The value must be used up as well: the pattern "a" does not match "ab".
  return v == value.size();
}

// The ODBC description of a column type, as sp_columns reports it.
struct OdbcType {
  int dataType;
  std::string name;
  int precision, length;
  // Cells, because these are NULL for types they do not apply to.
  Cell scale, radix, octets;
  int sqlType;
  Cell sub;
};
OdbcType odbcType(const Column& c, const std::string& declaredBase, bool odbc3) {
  // A column declared without a type has no name to show. "int" agrees with columnFor(), which
  // makes it a 4 byte integer when there are no values.
  const std::string n = declaredBase.empty() ? "int" : declaredBase;
  switch (c.type) {
    case Type::Int4:
    case Type::IntN:
      if (c.length == 1) return {-6, n, 3, 1, "0", "10", std::nullopt, -6, std::nullopt};
      if (c.length == 2) return {5, n, 5, 2, "0", "10", std::nullopt, 5, std::nullopt};
      if (c.length == 8) return {-5, n, 19, 8, "0", "10", std::nullopt, -5, std::nullopt};
      return {4, n, 10, 4, "0", "10", std::nullopt, 4, std::nullopt};
    case Type::VarChar:
      return {12, n, static_cast<int>(c.length), static_cast<int>(c.length), std::nullopt, std::nullopt,
              std::to_string(c.length), 12, std::nullopt};
    case Type::NVarChar:
      // The precision counts characters and the length bytes, two for each character: nvarchar(30)
      // reports 30 and 60.
      return {-9, n, static_cast<int>(c.length), static_cast<int>(2 * c.length), std::nullopt, std::nullopt,
              std::to_string(2 * c.length), -9, std::nullopt};
    case Type::DecimalN:
      return {3, n, c.precision, c.precision + 2, std::to_string(c.scale), "10", std::nullopt, 3, std::nullopt};
    case Type::Float:
      if (c.length == 4) return {7, n, 7, 4, std::nullopt, "10", std::nullopt, 7, std::nullopt};
      return {6, n, 15, 8, std::nullopt, "10", std::nullopt, 6, std::nullopt};
    case Type::DateTime:
    case Type::DateTimeN:
      // Only the first code depends on the ODBC version the client asked for; the sqlType and sub
      // cells are the same for both.
      return {odbc3 ? 93 : 11, n, 23, 16, "3", std::nullopt, std::nullopt, 9, "3"};
    case Type::VarBinary:
      return {-3, n, static_cast<int>(c.length), static_cast<int>(c.length), std::nullopt, std::nullopt,
              std::to_string(c.length), -3, std::nullopt};
    case Type::Text:
      return {-1, n, 2147483647, 2147483647, std::nullopt, std::nullopt, std::string("2147483647"), -1, std::nullopt};
    case Type::NText:
      return {-10, n, 1073741823, 2147483646, std::nullopt, std::nullopt, std::string("2147483646"), -10,
              std::nullopt};
    case Type::Image:
      return {-4, n, 2147483647, 2147483647, std::nullopt, std::nullopt, std::string("2147483647"), -4, std::nullopt};
  }
  return {4, n, 10, 4, "0", "10", std::nullopt, 4, std::nullopt};
}

std::string paramText(const std::vector<RpcParam>& params, const char* name, const std::string& otherwise) {
  for (const RpcParam& p : params)
    if (lower(p.name) == lower(name)) {
      // A parameter sent as NULL counts as not given. One sent empty is returned empty, so callers
      // test for that themselves.
      if (p.null) return otherwise;
      if (p.type == 0xE7 || p.type == 0xEF || p.type == 0x63) return p.value;
      if (p.type == 0x30 || p.type == 0x34 || p.type == 0x38 || p.type == 0x26) return std::to_string(integerOf(p.value));
      return fromLatin1(p.value.data(), p.value.size());
    }
  return otherwise;
}

// The value of an output parameter in the type it was sent with (raw, as
// a value of that type arrives); false when the value does not fit it.
bool outputValue(const Value& x, RpcParam* p, uint8_t v) {
  // Changes the parameter in place. Within a procedure the result serves twice: bindValue() reads
  // it in later statements, and at the end it goes back to the client, so the bytes must look just
  // as if the client had sent them.
  p->null = x.type == SQLITE_NULL;
  if (p->null) {
    p->value.clear();
    return true;
  }
  const uint8_t t = p->type;
  auto textOf = [&] {
    if (x.type == SQLITE_INTEGER) return std::to_string(x.i);
    if (x.type == SQLITE_FLOAT) {
      char buf[64];
      snprintf(buf, sizeof buf, "%.17g", x.d);
      return std::string(buf);
    }
    return x.s;
  };
  if (t == 0xE7 || t == 0xEF || t == 0x63) {
    // maxLength is in bytes, two for each character. The 0x63 type has no such limit and keeps the
    // whole text.
    p->value = t == 0x63 ? textOf() : cutText(textOf(), p->maxLength / 2);
    return true;
  }
  if (t == 0xA7 || t == 0xAF || t == 0x27 || t == 0x2F || t == 0x23) {
    // After the conversion a character is one byte, so cutting by bytes cuts by characters.
    p->value = toLatin1(textOf());
    if (t != 0x23 && p->value.size() > p->maxLength) p->value.resize(p->maxLength);
    return true;
  }
  if (t == 0xA5 || t == 0xAD || t == 0x25 || t == 0x2D || t == 0x22) {
    p->value = textOf();
    if (t != 0x22 && p->value.size() > p->maxLength) p->value.resize(p->maxLength);
    return true;
  }
  // The numeric and date types borrow the result encoder: a column like the parameter is
  // described, the value is turned into its cell and written as a row of one column, and the bytes
  // are taken out of that row.
  Column c{"", Type::IntN, 4};
  switch (t) {
    case 0x30: case 0x32: case 0x68: c.length = 1; break;
    case 0x34: c.length = 2; break;
    case 0x38: c.length = 4; break;
    case 0x7F: c.length = 8; break;
    case 0x26: c.length = p->maxLength; break;
    case 0x6D: case 0x3E: case 0x3B:
      c.type = Type::Float;
      c.length = t == 0x3B || (t == 0x6D && p->maxLength == 4) ? 4 : 8;
      break;
    case 0x6A: case 0x6C: case 0x37: case 0x3F:
      c.type = Type::DecimalN;
      c.precision = p->precision;
      c.scale = p->scale;
      break;
    case 0x6F: case 0x3D:
      // Only the 8 byte form can be written back; a shorter date parameter is reported as not
      // fitting.
      if (t == 0x6F && p->maxLength != 8) return false;
      c.type = Type::DateTimeN;
      break;
    default:
      return false;
  }
  Cell cell;
  Bytes r;
  std::string why;
  if (!cellFor(c, x, &cell) || !row({c}, {cell}, v, &r, &why) || r.size() < 2) return false;
  p->value = r.substr(2);  // past the token and the length
  // A bit knows just 0 and 1, while the column above is a one byte integer: 5 is turned into 1. An
  // empty value is left alone.
  if ((t == 0x68 || t == 0x32) && !p->value.empty()) p->value = u8(p->value[0] != 0 ? 1 : 0);
  return true;
}

// A column of the engine's current row.
void readValue(sqlite3_stmt* st, int k, Value* x) {
  // The type is asked for first, because fetching a value in another form may convert it, after
  // which SQLite no longer defines the type it reports.
  x->type = sqlite3_column_type(st, k);
  if (x->type == SQLITE_INTEGER) x->i = sqlite3_column_int64(st, k);
  if (x->type == SQLITE_FLOAT) x->d = sqlite3_column_double(st, k);
  if (x->type == SQLITE_TEXT || x->type == SQLITE_BLOB) {
    // The pointer is fetched before the byte count, the order SQLite asks for, and the bytes are
    // copied because they are valid only until the next step or finalize.
    const void* p =
        x->type == SQLITE_TEXT ? static_cast<const void*>(sqlite3_column_text(st, k)) : sqlite3_column_blob(st, k);
    x->s.assign(static_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(st, k)));
  }
}

// The last row of a query a procedure assigns from (none when it has no
// rows); false with the error.
bool lastRow(sqlite3* db, const std::string& statement, const std::vector<RpcParam>& params, uint8_t v,
             std::vector<Value>* last, SqlError* e) {
  const std::string sql = translate(statement);
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &st, nullptr);
  // Text without a statement in it, a comment for example, prepares without error but gives no
  // statement. There is no value to assign then, so it counts as an error.
  if (rc != SQLITE_OK || !st) {
    *e = mapError(db, rc == SQLITE_OK ? SQLITE_ERROR : rc);
    sqlite3_finalize(st);
    return false;
  }
  // Parameters are matched by name only, without case. One that finds no value stays unbound,
  // which SQLite reads as NULL.
  for (int k = 1; k <= sqlite3_bind_parameter_count(st); ++k) {
    const char* pname = sqlite3_bind_parameter_name(st, k);
    for (const RpcParam& p : params)
      if (pname && !p.name.empty() && lower(p.name) == lower(pname)) bindValue(st, k, p, v);
  }
  const int ncols = sqlite3_column_count(st);
  last->clear();
  // Each row replaces the one before, so the last one is left, as with an assigning SELECT on the
  // server. No rows leave last empty, and the caller then keeps the old values.
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    last->assign(static_cast<size_t>(ncols), Value());
    for (int k = 0; k < ncols; ++k) readValue(st, k, &(*last)[static_cast<size_t>(k)]);
  }
  if (rc != SQLITE_DONE) *e = mapError(db, rc);
  sqlite3_finalize(st);
  return rc == SQLITE_DONE;
}

// An assignment of a procedure's body: "set @a = x" or "select @a = x,
// @b = y from ...", as the query of the values ("select x, y from ...")
// and the names they go to; false for any other statement.
bool assignment(const std::string& statement, std::string* query, std::vector<std::string>* names) {
  // The patterns are compiled once, on first use. The character behind "=" must not be another
  // "=", so a comparison is not taken for an assignment.
  static const std::regex kSet(R"(^\s*set\s+(@\w+)\s*=([^=][\s\S]*)$)", std::regex::icase);
  static const std::regex kSelect(R"(^\s*select\s+@\w+\s*=[^=])", std::regex::icase);
  static const std::regex kItem(R"((^\s*select\s+|,\s*)(@\w+)\s*=(?!=))", std::regex::icase);
  std::smatch m;
  names->clear();
  if (std::regex_match(statement, m, kSet)) {
    names->push_back(m[1].str());
    *query = "select " + m[2].str();
    return true;
  }
  // The first item must itself be an assignment; a SELECT that begins with a plain column is an
  // ordinary query.
  if (!std::regex_search(statement, kSelect)) return false;
  std::string out;
  auto from = statement.cbegin();
  // Copies the text between the matches and drops each "@a =", keeping the "select" or comma
  // before it. "select @a = x, @b = y from t" gives a query for x and y from t and the names @a
  // and @b, in the order of the query's columns.
  for (std::sregex_iterator it(statement.begin(), statement.end(), kItem), end; it != end; ++it) {
    out.append(from, statement.cbegin() + it->position(0));
    out += (*it)[1].str();
    names->push_back((*it)[2].str());
    from = statement.cbegin() + it->position(0) + it->length(0);
  }
  out.append(from, statement.cend());
  *query = out;
  return true;
}

}  // namespace

// A statement waits for another connection's write in steps of a
// millisecond, for at most 10 s, before it fails with the server's lock
// time-out; an attention from its client (socket at fd, when given) ends
// the wait at once, as a server's cancel does.
int busyWait(void* fd, int tries) {
  // SQLite passes the number of earlier calls for the same lock. 10000 waits of 1000 microseconds
  // make up the 10 s. Returning 0 ends the wait with SQLITE_BUSY, which mapError() turns into
  // error 1222.
  if (tries >= 10000) return 0;
  unsigned char first = 0;
  // MSG_PEEK leaves the byte in the socket, so the cancel packet can still be read in full later.
  // MSG_DONTWAIT keeps the check from blocking when nothing has arrived. The keeper has no client
  // and passes a null pointer.
  if (fd && recv(*static_cast<int*>(fd), &first, 1, MSG_PEEK | MSG_DONTWAIT) == 1 && first == kAttentionPacket)
    return 0;
  usleep(1000);
  return 1;
}

// The engine looks, every so many steps of a statement, for an attention
// from the client (socket at fd); one interrupts the statement, as a
// server stops its query on a cancel.
int attentionArrived(void* fd) {
  // Runs in the middle of a statement, so it must neither block nor use up data. A closed socket
  // makes recv return 0 and does not count as a cancel. A result other than 0 makes SQLite stop
  // the statement with SQLITE_INTERRUPT.
  unsigned char first = 0;
  return recv(*static_cast<int*>(fd), &first, 1, MSG_PEEK | MSG_DONTWAIT) == 1 && first == kAttentionPacket;
}

// Lets go of the session; its destructor closes the handle, which also undoes a transaction still
// open.
void Peer::sqlEnd(Connection* c) { c->sql.reset(); }

Bytes Peer::sqlReply(Connection* c, const Request& r, uint8_t version) {
  {
    // The first request makes the engine. The lock keeps two connections that start together from
    // making two, each with its own scratch database.
    std::lock_guard<std::mutex> g(mutex_);
    if (!sqlEngine_) {
      auto e = std::make_shared<SqlEngine>();
      if (options_.sqlDatabase == ":memory:") {
        const char* dir = getenv("ZU_TMPDIR");
        if (!dir || !*dir) dir = getenv("TMPDIR");
        if (!dir || !*dir) dir = "/tmp";
        std::string name = std::string(dir) + "/tdspeer-XXXXXX";
        // Makes an empty file under a name of its own, which SQLite accepts as a new database. The
        // descriptor is closed at once because SQLite opens the file by name. scratch is set only
        // when this worked, so the engine's destructor removes nothing it did not make.
        const int fd = mkostemp(&name[0], O_CLOEXEC);
        if (fd >= 0) {
          close(fd);
          e->scratch = e->uri = name;
        }
      } else {
        // With the "file:" prefix and SQLITE_OPEN_URI the configured name may carry URI
        // parameters.
        e->uri = "file:" + options_.sqlDatabase;
      }
      if (sqlite3_open_v2(e->uri.c_str(), &e->keeper, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI,
                          nullptr) == SQLITE_OK) {
        // Readers never wait for a writer, and writers wait for each other
        // in the busy handler, not in a lock error.
        sqlite3_busy_handler(e->keeper, busyWait, nullptr);
        // The log mode is stored in the database file, so setting it once through the keeper is
        // enough for the handles opened later.
        sqlite3_exec(e->keeper, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
      }
      sqlEngine_ = e;
    }
  }
  if (!c->sql) {
    // Handed to the connection only when it is fully set up. If the open fails, s goes out of
    // scope and closes the handle, which SQLite can return even on failure, and the next request
    // tries again.
    auto s = std::make_shared<SqlSession>();
    if (sqlEngine_->uri.empty() || sqlite3_open_v2(sqlEngine_->uri.c_str(), &s->db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI, nullptr) != SQLITE_OK)
      return error(4060, 1, 11, "Cannot open the database.", version) + done(kDoneError);
    // Both handlers get the address of the connection's descriptor, not its value, so the
    // Connection must stay in place as long as the handle is open.
    sqlite3_busy_handler(s->db, busyWait, &c->fd);
    // Asks for a cancel every 20000 or so steps of the engine's virtual machine. A smaller number
    // reacts sooner but costs more system calls.
    sqlite3_progress_handler(s->db, 20000, attentionArrived, &c->fd);
    // SQLite leaves foreign keys unchecked unless told otherwise, and the setting belongs to the
    // handle, so each session needs it.
    sqlite3_exec(s->db, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr);
    // A scratch database needs no flush to disk.
    if (!sqlEngine_->scratch.empty()) sqlite3_exec(s->db, "PRAGMA synchronous = OFF", nullptr, nullptr, nullptr);
    c->sql = s;
  }
  Bytes out;
  // The driver's own catalog batches (type table, database list) are the
  // peer catalog's.
  if (r.kind == Kind::Language &&
      (r.text.rfind("select TYPE_NAME=", 0) == 0 || r.text.rfind("select name from master..sysdatabases", 0) == 0) &&
      catalogBatch(r, version, &out))
    return out;
  if (r.kind == Kind::Language) {
    // A false result ends the batch. Statements write their DONE with kDoneMore set, so the end of
    // the reply is left to finishBatch().
    for (const std::string& s : splitBatch(r.text))
      if (!sqlStatement(c, s, {}, version, false, &out)) break;
    finishBatch(&out);
    return out;
  }
  std::vector<RpcCall> calls;
  std::string why;
  // The whole request is decoded before anything runs: if one call in it is malformed, none is
  // carried out.
  if (!decodeRpc(r.payload, version, &calls, &why))
    return error(8009, 1, 16, "The RPC request is malformed: " + why, version) + doneProc(kDoneError);
  {
    std::lock_guard<std::mutex> g(mutex_);
    // The list belongs to the peer and is shared by the connections, hence the lock around this
    // one step.
    calls_.insert(calls_.end(), calls.begin(), calls.end());
  }
  // Calls are told whether another one follows, so that only the last leaves kDoneMore out and
  // ends the reply.
  for (size_t i = 0; i < calls.size(); ++i) out += sqlCall(c, calls[i], version, i + 1 < calls.size());
  return out;
}

// Runs one statement and appends its tokens to out; the result says whether the batch goes on.
// What the engine has no notion of is handled first, in this order: session settings,
// transactions, catalog calls, procedures. The rest is translated and run. With result set, a
// query's columns and rows go there and nothing is written to out for them; inProc chooses the
// DONE kind used inside a procedure.
bool Peer::sqlStatement(Connection* c, const std::string& statement, const std::vector<RpcParam>& params,
                        uint8_t v, bool inProc, Bytes* out, SqlResult* result) {
  // Both kinds are written with kDoneMore, since a statement cannot know whether it is the last.
  auto doneOf = [inProc](uint16_t status, uint16_t command, uint32_t count) {
    return inProc ? doneInProc(status | kDoneMore, command, count) : done(status | kDoneMore, command, count);
  };
  auto fail = [&](const SqlError& e) {
    *out += error(e.number, e.state, e.severity, e.text, v) + doneOf(kDoneError, 0, 0);
    return e.continues;
  };
  // Only plain batch statements are offered to the session handling; inside a procedure, with
  // parameters or for a cursor this step is left out.
  if (params.empty() && !inProc && !result && sessionStatement(c, statement, v, out)) return true;
  const std::vector<std::string> head = headWords(statement, 3);
  if (head.empty()) return true;
  sqlite3* db = c->sql->db;
  // Transactions: BEGIN nests by count, as the server's do.
  if (startsWithWords(head, {"begin", "tran"}) || startsWithWords(head, {"begin", "transaction"})) {
    // Only the outermost BEGIN reaches the engine, because SQLite refuses one inside a
    // transaction; the inner ones are just counted.
    if (c->trancount++ == 0) sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    *out += doneOf(0, 0xD4, 0);
    return true;
  }
  const bool ifOpen = head[0] == "if" && lower(statement).find("@@trancount") != std::string::npos;
  std::vector<std::string> end = head;
  if (ifOpen) {
    // Takes the statement behind the condition: after the "0" the first "c" or "r" starts COMMIT
    // or ROLLBACK. "if @@trancount > 0 commit tran" gives "commit tran". lower() keeps offsets, so
    // the position is valid in the original. If no such letter follows, end is empty and the tests
    // below do not apply.
    size_t at = lower(statement).find_first_of("cr", lower(statement).find('0'));
    end = headWords(at == std::string::npos ? "" : statement.substr(at), 2);
    // No transaction is open, so the condition does not hold: a plain DONE and no error, unlike a
    // bare COMMIT.
    if (c->trancount == 0) {
      *out += doneOf(0, 0, 0);
      return true;
    }
  }
  // The second word is checked so that other forms, a ROLLBACK to a savepoint for instance, pass
  // on to the engine.
  if (!end.empty() && (end[0] == "commit" || end[0] == "rollback") &&
      (end.size() == 1 || end[1] == "tran" || end[1] == "transaction" || end[1] == "work")) {
    if (c->trancount == 0) {
      const bool commit = end[0] == "commit";
      *out += error(commit ? 3902 : 3903, 1, 16,
                    commit ? "The COMMIT TRANSACTION request has no corresponding BEGIN TRANSACTION."
                           : "The ROLLBACK TRANSACTION request has no corresponding BEGIN TRANSACTION.",
                    v) +
              doneOf(kDoneError, 0, 0);
      return true;
    }
    // A ROLLBACK ends all levels at once, a COMMIT only one. After two BEGINs the first COMMIT
    // takes the count from 2 to 1 and does nothing else; the second reaches the engine.
    if (end[0] == "rollback") {
      c->trancount = 0;
      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    } else if (--c->trancount == 0) {
      if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) return fail(mapError(db, SQLITE_ERROR));
    }
    *out += doneOf(0, 0xD5, 0);
    return true;
  }
  // Catalog procedures and procedures of prepared statements in a batch.
  std::string procedure;
  std::vector<RpcParam> spoken;
  if (languageCall(statement, &procedure, &spoken)) {
    Bytes reply;
    std::string database;
    // The engine's schema is asked first, then the peer's own catalog. A call that neither knows
    // is answered as one that succeeded without results.
    if (!sqlCatalog(c, procedure, spoken, v, &reply)) {
      Request asBatch;
      asBatch.kind = Kind::Language;
      asBatch.text = statement;
      if (!catalogCall(asBatch, v, procedure, spoken, &reply)) reply = returnStatus(0) + doneProc();
    }
    // The reply ends in a DONE token of 9 bytes: the token, 2 bytes of status, 2 of command and 4
    // of count. The eighth byte from the end is thus the low byte of the status, where kDoneMore
    // goes, since the batch continues. This needs a reply that ends in such a token.
    reply[reply.size() - 8] = static_cast<char>(reply[reply.size() - 8] | kDoneMore);
    *out += reply;
    return true;
  }
  if (startsWithWords(head, {"create", "proc"}) || startsWithWords(head, {"create", "procedure"})) {
    const std::string l = lower(statement);
    // The name starts behind the second word, which is found in its short or long spelling through
    // head[1].
    size_t nameAt = l.find(head[1]) + head[1].size();
    while (nameAt < statement.size() && std::isspace(static_cast<unsigned char>(statement[nameAt]))) ++nameAt;
    size_t nameEnd = nameAt;
    while (nameEnd < statement.size() && (wordChar(statement[nameEnd]) || strchr("[].", statement[nameEnd]))) ++nameEnd;
    const std::string name = unbracketed(statement.substr(nameAt, nameEnd - nameAt));
    // The first AS between blanks parts the parameter list from the body. What stands before it is
    // read only for the names of the parameters.
    static const std::regex kAs(R"(\sas\s)", std::regex::icase);
    std::smatch m;
    const std::string rest = statement.substr(nameEnd);
    if (name.empty() || !std::regex_search(rest, m, kAs)) return fail({102, 1, 15, "Incorrect syntax near 'as'.", false});
    SqlEngine::Proc proc{parameterNames(m.prefix().str()), m.suffix().str()};
    std::lock_guard<std::mutex> g(sqlEngine_->mutex);
    auto& store = name[0] == '#' ? c->sql->procs : sqlEngine_->procs;
    // An existing procedure is left as it is; the batch ends with the error.
    if (store.count(lower(name)))
      return fail({2714, 3, 16, "There is already an object named '" + name + "' in the database.", false});
    store[lower(name)] = proc;
    *out += doneOf(0, 0, 0);
    return true;
  }
  if (startsWithWords(head, {"drop", "proc"}) || startsWithWords(head, {"drop", "procedure"})) {
    const std::string name = unbracketed(trimmed(statement.substr(lower(statement).find(head[1]) + head[1].size())));
    std::lock_guard<std::mutex> g(sqlEngine_->mutex);
    // The same choice of store as in CREATE: # names belong to the session, the others to the
    // database.
    auto& store = name[0] == '#' ? c->sql->procs : sqlEngine_->procs;
    if (!store.erase(lower(name)))
      return fail({3701, 3, 11, "Cannot drop the procedure '" + name + "', because it does not exist.", true});
    *out += doneOf(0, 0, 0);
    return true;
  }
  // Under implicit transactions the first change opens one.
  static const char* const kChanges[] = {"insert", "update", "delete", "create", "drop", "alter", "truncate"};
  // Under FMTONLY a change is neither made nor checked: a probe of a CREATE
  // whose table exists is no error.
  if (c->fmtOnly)
    for (const char* w : kChanges)
      if (head[0] == w) {
        *out += doneOf(0, 0, 0);
        return true;
      }
  // Done before the statement runs, so the transaction is open even if the statement then fails.
  if (c->implicitTransactions && c->trancount == 0)
    for (const char* w : kChanges)
      if (head[0] == w) {
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        // Counted like an explicit BEGIN, so that the client's next COMMIT finds a transaction and
        // passes it on to the engine.
        c->trancount = 1;
        break;
      }
  const std::string sql = translate(statement);
  sqlite3_stmt* st = nullptr;
  int rc = SQLITE_OK;
  int ncols = 0;
  std::vector<std::vector<Value>> rows;
  // Another connection's schema change can outrun the engine's own
  // re-preparing: the statement is run again, a bounded number of times.
  for (int attempt = 0;; ++attempt) {
    // Compiles only the first statement of the text; splitBatch() has already cut the batch, so
    // one is all there should be.
    rc = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &st, nullptr);
    if (rc != SQLITE_OK) {
      SqlError e = mapError(db, rc);
      sqlite3_finalize(st);
      return fail(e);
    }
    // Nothing but blanks or comments: a DONE and no error.
    if (!st) {
      *out += doneOf(0, 0, 0);
      return true;
    }
    // Parameters by name (any case), else by position.
    const int count = sqlite3_bind_parameter_count(st);
    // SQLite counts parameters from 1 and params from 0. The position is used only for a value
    // sent without a name; one whose name does not occur in the statement is not bound by its
    // place. Parameters left over stay NULL.
    for (int k = 1; k <= count; ++k) {
      const char* pname = sqlite3_bind_parameter_name(st, k);
      const RpcParam* bound = nullptr;
      for (const RpcParam& p : params)
        if (pname && !p.name.empty() && lower(p.name) == lower(pname)) bound = &p;
      if (!bound && static_cast<size_t>(k) <= params.size() && params[k - 1].name.empty()) bound = &params[k - 1];
      if (bound) bindValue(st, k, *bound, v);
    }
    ncols = sqlite3_column_count(st);
    // Queries still run under FMTONLY, because expressions are typed by their values; their rows
    // are dropped further down. Whatever would write is compiled but not stepped.
    if (c->fmtOnly && !sqlite3_stmt_readonly(st)) {
      sqlite3_finalize(st);
      *out += doneOf(0, 0, 0);
      return true;
    }
    // The rows are collected before anything is sent, since a column's type can depend on all its
    // values, and a failure halfway then sends an error instead of half a result.
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      std::vector<Value> r(static_cast<size_t>(ncols));
      for (int k = 0; k < ncols; ++k) readValue(st, k, &r[static_cast<size_t>(k)]);
      rows.push_back(std::move(r));
    }
    // Only a schema change seen before the first row is tried again; with rows already read, a
    // second run would repeat them. The statement stays open on leaving the loop, because the code
    // below still asks it for its columns.
    if (rc != SQLITE_SCHEMA || !rows.empty() || attempt == 100) break;
    sqlite3_finalize(st);
  }
  if (rc != SQLITE_DONE) {
    SqlError e = mapError(db, rc);
    sqlite3_finalize(st);
    return fail(e);
  }
  // Has to be asked before the statement is finalized, as do the column names and declared types.
  const bool changes = !sqlite3_stmt_readonly(st);
  if (ncols > 0) {
    std::vector<Column> cols;
    for (int k = 0; k < ncols; ++k) {
      std::vector<Value> values;
      for (const auto& r : rows) values.push_back(r[static_cast<size_t>(k)]);
      const char* name = sqlite3_column_name(st, k);
      cols.push_back(columnFor(name ? name : "", sqlite3_column_decltype(st, k), values, v));
    }
    sqlite3_finalize(st);
    // After the types have been chosen, so that a metadata request gets the same columns as the
    // real query.
    if (c->fmtOnly) rows.clear();
    Bytes b = columns(cols, v);
    // Set even when there are no rows: sp_cursoropen uses it to tell an empty query from a
    // statement that is none.
    if (result) {
      result->query = true;
      result->cols = cols;
    }
    for (const auto& r : rows) {
      Row cells;
      for (int k = 0; k < ncols; ++k) {
        Cell cell;
        // The rows encoded so far are only in b, which is dropped, so the client sees the error
        // and no part of the result.
        if (!cellFor(cols[static_cast<size_t>(k)], r[static_cast<size_t>(k)], &cell))
          return fail({241, 1, 16, "Conversion failed for the value of column '" + cols[static_cast<size_t>(k)].name + "'.",
                       false});
        cells.push_back(cell);
      }
      std::string why;
      if (!row(cols, cells, v, &b, &why)) return fail({8115, 2, 16, "Arithmetic overflow: " + why, false});
      if (result) result->rows.push_back(cells);
    }
    if (result) return true;
    *out += b + doneOf(kDoneCount, 0xC1, static_cast<uint32_t>(rows.size()));
    c->rowcount = static_cast<int64_t>(rows.size());
    return true;
  }
  sqlite3_finalize(st);
  const std::string& verb = head[0];
  // The count is reported for these three only. sqlite3_changes() keeps the number of the last
  // such statement, so after a CREATE it would still show an older one.
  if (changes && (verb == "insert" || verb == "update" || verb == "delete")) {
    const int n = sqlite3_changes(db);
    c->rowcount = n;
    if (verb == "insert") c->identity = std::to_string(sqlite3_last_insert_rowid(db));
    *out += doneOf(kDoneCount, verb == "insert" ? 0xC3 : verb == "update" ? 0xC5 : 0xC4, static_cast<uint32_t>(n));
    return true;
  }
  *out += doneOf(0, 0, 0);
  return true;
}

// Answers one RPC call. The names are tried in a fixed order: the system procedures for SQL text,
// the cursor calls, stored procedures, the catalog from the engine's schema and the peer's own
// catalog. A stored procedure therefore takes precedence over a catalog procedure of the same
// name. With more set, the closing DONE announces another call.
Bytes Peer::sqlCall(Connection* c, const RpcCall& call, uint8_t v, bool more) {
  const uint16_t last = more ? kDoneMore : 0;
  const std::vector<RpcParam>& params = call.params;
  std::string database;
  std::string name = call.procedure;
  const std::string l = lower(name);
  auto finish = [&](Bytes tokens, int32_t status) { return tokens + returnStatus(status) + doneProc(last); };
  // Runs a text as the inside of a procedure, with the same values for each of its statements, and
  // stops at the first one that ends the batch.
  auto runText = [&](const std::string& text, const std::vector<RpcParam>& values) {
    Bytes tokens;
    for (const std::string& s : splitBatch(text))
      if (!sqlStatement(c, s, values, v, true, &tokens)) break;
    return tokens;
  };
  auto textOf = [&](const RpcParam& p) {
    return p.type == 0xE7 || p.type == 0xEF || p.type == 0x63 ? p.value : fromLatin1(p.value.data(), p.value.size());
  };
  // Values named by the parameter list they were declared with.
  auto named = [](std::vector<RpcParam> values, const std::vector<std::string>& names) {
    // Only values without a name get one, so a name sent by the client stands. Values beyond the
    // declared list stay nameless and are bound by position.
    for (size_t k = 0; k < values.size() && k < names.size(); ++k)
      if (values[k].name.empty()) values[k].name = names[k];
    return values;
  };
  // A character value is held to its declared length, as a server holds
  // it; a length of 0 is refused.
  auto held = [&](std::vector<RpcParam>* values, const std::string& list, Bytes* refusal) {
    const std::vector<int> lengths = declaredLengths(list);
    for (size_t k = 0; k < lengths.size(); ++k) {
      // Refuses the whole call even when no value was sent for that parameter.
      if (lengths[k] == 0) {
        *refusal = error(1001, 1, 15, "Line 1: Length or precision 0 is invalid.", v);
        return false;
      }
      // Cut by characters without an error: "abcde" for nvarchar(3) arrives as "abc".
      if (k < values->size() && lengths[k] > 0 && !(*values)[k].null)
        (*values)[k].value = cutText((*values)[k].value, static_cast<size_t>(lengths[k]));
    }
    return true;
  };
  if (l == "sp_executesql") {
    if (params.empty()) return finish(Bytes(), 0);
    // The first parameter is the statement and the second the declarations; the values follow.
    // With the statement alone the range starts at its end and is empty.
    std::vector<RpcParam> values(params.begin() + (params.size() > 1 ? 2 : 1), params.end());
    if (params.size() > 1) {
      values = named(values, parameterNames(textOf(params[1])));
      Bytes refusal;
      // A refused declaration ends the call with status 1 before any statement has run.
      if (!held(&values, textOf(params[1]), &refusal)) return finish(refusal, 1);
    }
    return finish(runText(textOf(params[0]), values), 0);
  }
  if (l == "sp_prepare" || l == "sp_prepexec") {
    // The parameters are the handle to return, the declarations and the statement.
    if (params.size() < 3) return finish(error(8144, 2, 16, "Procedure " + name + " has too few arguments.", v), 1);
    int32_t handle;
    {
      std::lock_guard<std::mutex> g(mutex_);
      handle = c->sql->nextHandle++;
    }
    // Only stored, not compiled: an error in the statement shows when it is executed.
    c->sql->prepared[handle] = SqlSession::Prepared{parameterNames(textOf(params[1])), textOf(params[2])};
    Bytes tokens;
    if (l == "sp_prepexec") {
      std::vector<RpcParam> values(params.begin() + 3, params.end());
      tokens = runText(textOf(params[2]), named(values, c->sql->prepared[handle].params));
    }
    // The new handle goes back under the name of the first parameter, behind the results that
    // sp_prepexec has produced.
    return tokens + returnValueInt(params[0].name, handle) + returnStatus(0) + doneProc(last);
  }
  if (l == "sp_execute" || l == "sp_unprepare") {
    const int32_t handle = params.empty() ? 0 : static_cast<int32_t>(integerOf(params[0].value));
    auto it = c->sql->prepared.find(handle);
    // The handle is unknown to this session, because it was given to another connection, already
    // released or not sent at all.
    if (it == c->sql->prepared.end())
      return error(8179, 2, 16, "Could not find prepared statement with handle " + std::to_string(handle) + ".", v) +
             returnStatus(1) + doneProc(kDoneError | last);
    if (l == "sp_unprepare") {
      c->sql->prepared.erase(it);
      return finish(Bytes(), 0);
    }
    std::vector<RpcParam> values(params.begin() + 1, params.end());
    return finish(runText(it->second.sql, named(values, it->second.params)), 0);
  }
  // Server cursors over the engine's results: the open runs the query and
  // the cursor keeps its rows; fetches, positions and closes are the peer's.
  if (l == "sp_cursoropen" && params.size() >= 2) {
    std::vector<RpcParam> values;
    // The declarations are the sixth parameter and the values start at the seventh; the ones
    // between the statement and the declarations are the cursor's options.
    if (params.size() > 6) {
      values.assign(params.begin() + 6, params.end());
      values = named(values, parameterNames(textOf(params[5])));
    }
    SqlResult result;
    Bytes failure;
    const std::vector<std::string> statements = splitBatch(textOf(params[1]));
    if (statements.size() != 1)
      return error(16937, 1, 16, "A server cursor is not allowed on a batch of more than one statement.", v) +
             returnStatus(1) + doneProc(kDoneError | last);
    CursorKeys keys;
    // A keyed open is tried first. When it does not take the statement, the query runs once in the
    // ordinary way and its rows become the cursor's.
    const bool keyed = sqlKeyedOpen(c, statements[0], values, v, &result, &keys);
    if (!keyed && !sqlStatement(c, statements[0], values, v, true, &failure, &result))
      return failure + returnStatus(1) + doneProc(kDoneError | last);
    if (!result.query) {
      // Not a query: run directly, as the server does, and no cursor.
      Bytes outputs;
      // Counts the output parameters. The first, the cursor handle, goes back as 0, as there is no
      // cursor; the fourth goes back as -1, since k has already been raised when it is compared
      // with 4; the others keep the value that was sent.
      size_t k = 0;
      for (const RpcParam& p : params)
        if (p.status & 1)
          outputs += returnValue(p, le32(static_cast<uint32_t>(k++ == 0 ? 0 : k == 4 ? -1 : integerOf(p.value))), v);
      return info(16954, 1, 10, "Executing SQL directly; no cursor.", v) + failure + outputs + returnStatus(0) +
             doneProc(last);
    }
    Bytes reply;
    // From here on the peer's cursor code serves the call, with the columns and rows collected
    // here.
    cursorReply(call, v, more, &reply, &result.cols, &result.rows, keyed ? &keys : nullptr);
    return reply;
  }
  if (l.rfind("sp_cursor", 0) == 0 && l != "sp_cursorprepare" && l != "sp_cursorexecute") {
    Bytes reply;
    // A change through the cursor concerns the engine's table, so it is offered to
    // sqlCursorChange() first; what that does not take goes to the general cursor code.
    if (l == "sp_cursor" && sqlCursorChange(c, call, v, more, &reply)) return reply;
    if (cursorReply(call, v, more, &reply)) return reply;
  }
  // Procedures of the session and of the database.
  SqlEngine::Proc proc;
  // The procedure is copied under the lock and run without it. Another connection may drop it
  // meanwhile, and a body that creates or drops procedures can take the same lock.
  bool found = false;
  {
    std::lock_guard<std::mutex> g(sqlEngine_->mutex);
    auto& store = !name.empty() && name[0] == '#' ? c->sql->procs : sqlEngine_->procs;
    auto it = store.find(l);
    if (it != store.end()) proc = it->second, found = true;
  }
  if (found) {
    // The body with its variables: the call's values, changed by the
    // assignments; a RETURN ends it with its status, and each output
    // parameter goes back with its value at the end.
    std::vector<RpcParam> values = named(params, proc.params);
    Bytes tokens;
    int32_t status = 0;
    // Trimmed first, because the pattern below is anchored at both ends and would miss a block
    // followed by a blank or semicolon.
    std::string body = trimmed(proc.body);
    static const std::regex kBlock(R"(^begin\s([\s\S]*)\send$)", std::regex::icase);
    std::smatch block;
    if (std::regex_match(body, block, kBlock)) body = block[1].str();
    for (const std::string& s : splitBatch(body)) {
      const std::vector<std::string> head = headWords(s, 1);
      std::string query;
      std::vector<std::string> names;
      std::vector<Value> last;
      SqlError e{};
      if (!head.empty() && head[0] == "return") {
        // The expression is evaluated as a query, so it may use the variables: with @n at 2,
        // "return @n + 1" gives 3. A bare RETURN, or an expression that fails, leaves the status
        // at 0.
        const std::string rest = trimmed(s.substr(lower(s).find("return") + 6));
        if (!rest.empty() && lastRow(c->sql->db, "select " + rest, values, v, &last, &e) && !last.empty())
          status = static_cast<int32_t>(last[0].type == SQLITE_INTEGER ? last[0].i : strtoll(last[0].s.c_str(), nullptr, 10));
        break;
      }
      if (!assignment(s, &query, &names)) {
        if (!sqlStatement(c, s, values, v, true, &tokens)) break;
        continue;
      }
      // An error is written like that of any statement in the procedure, and its continues flag
      // decides whether the body goes on.
      if (!lastRow(c->sql->db, query, values, v, &last, &e)) {
        tokens += error(e.number, e.state, e.severity, e.text, v) + doneInProc(kDoneError | kDoneMore);
        if (!e.continues) break;
        continue;
      }
      bool fits = true;
      // With no row last is empty, the loop does not run and the variables keep their values.
      // Names are compared without case; one that is no parameter of the procedure is passed over.
      for (size_t k = 0; k < names.size() && k < last.size() && fits; ++k)
        for (RpcParam& p : values)
          if (lower(p.name) == lower(names[k])) fits = fits && outputValue(last[k], &p, v);
      if (!fits) {
        tokens += error(8115, 2, 16, "Arithmetic overflow error converting expression to the variable's type.", v) +
                  doneInProc(kDoneError | kDoneMore);
        break;
      }
      tokens += doneInProc(kDoneMore);
    }
    // Bit 1 of the status marks a parameter passed for output. These go out after the body's
    // results, also when a RETURN or an error ended the body early.
    for (const RpcParam& p : values)
      if (p.status & 1) tokens += returnValue(p, p.null ? std::nullopt : std::optional<Bytes>(p.value), v);
    return finish(tokens, status);
  }
  Bytes reply;
  // The catalog code looks parameters up by name, while clients may send them by position. The
  // copy is given the names and the original stays as sent for the peer's catalog below.
  std::vector<RpcParam> named_ = params;
  nameCatalogParams(name, &named_);
  if (sqlCatalog(c, name, named_, v, &reply)) {
    // The low status byte of the closing DONE, found as in sqlStatement.
    if (more) reply[reply.size() - 8] = static_cast<char>(reply[reply.size() - 8] | kDoneMore);
    return reply;
  }
  // The other catalog procedures as the peer's catalog answers them.
  Request asRpc;
  asRpc.kind = Kind::Rpc;
  // Only the part behind the last dot, so that a call qualified with a database or owner is found
  // too.
  const std::string base = l.substr(l.rfind('.') == std::string::npos ? 0 : l.rfind('.') + 1);
  // An empty column list means the name is no catalog procedure the peer knows, and the call ends
  // in error 2812.
  if (!catalogColumns(base).empty() && catalogCall(asRpc, v, call.procedure, params, &reply)) {
    if (more) reply[reply.size() - 8] = static_cast<char>(reply[reply.size() - 8] | kDoneMore);
    return reply;
  }
  return error(2812, 62, 16, "Could not find stored procedure '" + name + "'.", v) + doneProc(kDoneError | last);
}

// Answers five catalog procedures from SQLite's schema and returns false for any other name,
// leaving out untouched. Each branch collects rows in the column order of catalogColumns(), and
// the end encodes them in one place. Once a procedure is recognized the result is true, also when
// the reply is an error.
bool Peer::sqlCatalog(Connection* c, const std::string& called, const std::vector<RpcParam>& params, uint8_t v,
                      Bytes* out) {
  std::string procedure = lower(called);
  if (procedure.rfind('.') != std::string::npos) procedure = procedure.substr(procedure.rfind('.') + 1);
  const bool tables = procedure == "sp_tables", columnsProc = procedure == "sp_columns",
             keys = procedure == "sp_pkeys", special = procedure == "sp_special_columns",
             statistics = procedure == "sp_statistics";
  if (!tables && !columnsProc && !keys && !special && !statistics) return false;
  sqlite3* db = c->sql->db;
  const std::string qualifier = c->database;
  // The tables and views of the schema, by name.
  std::vector<std::pair<std::string, std::string>> objects;
  {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "select name, type from sqlite_master where type in ('table','view') and name not like "
                           "'sqlite_%' order by type, name",
                       -1, &st, nullptr);
    while (st && sqlite3_step(st) == SQLITE_ROW)
      objects.push_back({reinterpret_cast<const char*>(sqlite3_column_text(st, 0)),
                         reinterpret_cast<const char*>(sqlite3_column_text(st, 1))});
    sqlite3_finalize(st);
  }
  const std::string tablePattern = paramText(params, tables ? "@table_name" : "@table_name", "%");
  const std::string owner = paramText(params, "@table_owner", "%");
  std::vector<Row> rows;
  // Objects have no owner in SQLite; all are shown as dbo, so an owner pattern either lets
  // everything through or nothing.
  const bool ownerOk = owner.empty() || matches("dbo", 0, owner, 0);
  if (statistics) {
    // The table's own row, then each index column in order.
    const std::string table = paramText(params, "@table_name", "");
    const bool uniqueOnly = paramText(params, "@is_unique", "N") == "Y";
    for (const auto& o : objects) {
      // The name is compared as a whole and not as a pattern, so "_" stands for itself here. Views
      // are left out.
      if (lower(o.first) != lower(table) || o.second != "table") continue;
      rows.push_back({qualifier, std::string("dbo"), o.first, std::nullopt, std::nullopt, std::nullopt,
                      std::string("0"), std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                      std::nullopt});
      sqlite3_stmt* list = nullptr;
      const std::string pragma = "pragma index_list(\"" + o.first + "\")";
      sqlite3_prepare_v2(db, pragma.c_str(), -1, &list, nullptr);
      std::vector<std::pair<std::string, bool>> indexes;
      while (list && sqlite3_step(list) == SQLITE_ROW)
        indexes.push_back({reinterpret_cast<const char*>(sqlite3_column_text(list, 1)), sqlite3_column_int(list, 2) != 0});
      sqlite3_finalize(list);
      // Sorted by name, so the order does not depend on how SQLite lists the indexes.
      std::sort(indexes.begin(), indexes.end());
      for (const auto& index : indexes) {
        if (uniqueOnly && !index.second) continue;
        sqlite3_stmt* info = nullptr;
        const std::string columnsOf = "pragma index_info(\"" + index.first + "\")";
        sqlite3_prepare_v2(db, columnsOf.c_str(), -1, &info, nullptr);
        // Starts again for each index; the first column of an index is number 1.
        int seq = 0;
        while (info && sqlite3_step(info) == SQLITE_ROW) {
          // SQLite gives no name for an indexed expression. It is shown with an empty name and
          // still counted, so the numbers of the columns behind it stay right.
          const unsigned char* column = sqlite3_column_text(info, 2);
          rows.push_back({qualifier, std::string("dbo"), o.first, std::string(index.second ? "0" : "1"), o.first,
                          index.first, std::string("3"), std::to_string(++seq),
                          std::string(column ? reinterpret_cast<const char*>(column) : ""), std::string("A"),
                          std::nullopt, std::nullopt, std::nullopt});
        }
        sqlite3_finalize(info);
      }
    }
  } else if (tables) {
    std::string types = lower(paramText(params, "@table_type", ""));
    for (const auto& o : objects) {
      const std::string type = o.second == "view" ? "VIEW" : "TABLE";
      // The filter is a list such as 'TABLE','VIEW'. Looking for the type anywhere inside it makes
      // the quotes and commas irrelevant; an empty list or "%" lets both types through.
      if (!types.empty() && types.find(lower(type)) == std::string::npos && types != "%") continue;
      if (!ownerOk || !matches(o.first, 0, tablePattern, 0)) continue;
      rows.push_back({qualifier, std::string("dbo"), o.first, type, std::nullopt});
    }
  } else {
    const bool odbc3 = paramText(params, "@ODBCVer", "2") == "3";
    const std::string columnPattern = paramText(params, "@column_name", "%");
    for (const auto& o : objects) {
      if (!ownerOk || !matches(o.first, 0, tablePattern, 0)) continue;
      // These two procedures ask for one table: the name must be equal, and the pattern match
      // alone is not enough. Without a table name the "%" equals no table and the result is empty.
      if ((keys || special) && lower(o.first) != lower(tablePattern)) continue;
      sqlite3_stmt* st = nullptr;
      const std::string pragma = "pragma table_info(\"" + o.first + "\")";
      sqlite3_prepare_v2(db, pragma.c_str(), -1, &st, nullptr);
      int ordinal = 0;
      while (st && sqlite3_step(st) == SQLITE_ROW) {
        // Counted before the column filter, so a column keeps its place in the table even when
        // others are not shown.
        ++ordinal;
        const std::string name = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
        const char* decl = reinterpret_cast<const char*>(sqlite3_column_text(st, 2));
        const bool notNull = sqlite3_column_int(st, 3) != 0;
        // The position in the primary key counted from 1, or 0 for a column outside it.
        const int pk = sqlite3_column_int(st, 5);
        // Typed by the same function as query results, so the description agrees with what a
        // select sends in this protocol version.
        const Column col = columnFor(name, decl, {}, v);
        const OdbcType t = odbcType(col, declared(decl).base, odbc3);
        // Key columns are reported as not nullable even where the declaration has no NOT NULL, in
        // which case SQLite's flag is 0.
        const bool nullable = !notNull && pk == 0;
        if (keys) {
          if (pk > 0) rows.push_back({qualifier, std::string("dbo"), o.first, name, std::to_string(pk), "PK_" + o.first});
          continue;
        }
        if (special) {
          if (pk > 0)
            rows.push_back({std::string("1"), name, std::to_string(t.dataType), t.name, std::to_string(t.precision),
                            std::to_string(t.length), t.scale, std::string("1")});
          continue;
        }
        if (!matches(name, 0, columnPattern, 0)) continue;
        // No default and a default differ here: the first is a NULL cell, the second the text of
        // the default as written in the declaration.
        const Cell def = sqlite3_column_type(st, 4) == SQLITE_NULL
                             ? Cell()
                             : Cell(reinterpret_cast<const char*>(sqlite3_column_text(st, 4)));
        rows.push_back({qualifier, std::string("dbo"), o.first, name, std::to_string(t.dataType), t.name,
                        std::to_string(t.precision), std::to_string(t.length), t.scale, t.radix,
                        std::string(nullable ? "1" : "0"), std::nullopt, def, std::to_string(t.sqlType), t.sub,
                        t.octets, std::to_string(ordinal), std::string(nullable ? "YES" : "NO")});
      }
      sqlite3_finalize(st);
    }
    // The columns come in table order, the key has its own: for primary key (b, a) the row of b
    // must come first. The fifth cell is set in each row of this branch, so it can be read without
    // a check.
    if (keys) std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return std::stoi(*a[4]) < std::stoi(*b[4]); });
  }
  // The rows above must have as many cells as this list has columns, in the same order; a change
  // to one needs the other.
  const std::vector<Column> cols = catalogColumns(procedure);
  *out = columns(cols, v);
  std::string why;
  // If a row cannot be encoded, the assignment in this loop replaces all that was written before,
  // so the client gets the error alone and not a result that breaks off.
  for (const Row& r : rows)
    if (!row(cols, r, v, out, &why)) {
      *out = error(50000, 1, 16, "The catalog row does not fit: " + why, v) + doneProc(kDoneError);
      return true;
    }
  *out += doneInProc(kDoneCount | kDoneMore, 0xC1, static_cast<uint32_t>(rows.size())) + returnStatus(0) + doneProc();
  return true;
}

}  // namespace tdspeer
