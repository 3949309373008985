/*
 * Parses a small subset of PL/SQL and runs it on SQLite. parseRoutine turns a CREATE text into a
 * Routine, which RoutineBook keeps by name, and parseCallBlock takes apart the block that calls
 * one. runRoutine then executes the body statement by statement, each rewritten as SQL with the
 * routine's arguments as bound parameters. Run failures come back as an ORA number with its text.
 * dictionarySql has to run on a connection before describe, which fills the temporary tables it
 * makes.
 */
#include "peerplsql.h"

#include <sqlite3.h>

#include <cctype>

namespace tnspeer {

namespace {

std::string upperOf(std::string s) {
  for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && isspace(static_cast<unsigned char>(s[a]))) a++;
  while (b > a && isspace(static_cast<unsigned char>(s[b - 1]))) b--;
  return s.substr(a, b - a);
}

bool identChar(char c) { return isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '#'; }

// Reads words, quoted texts and single characters of a text in turn.
struct Scanner {
  // Held by reference, so the scanned text must outlive the scanner.
  const std::string& s;
  size_t at = 0;
  void blanks() {
    while (at < s.size() && isspace(static_cast<unsigned char>(s[at]))) at++;
  }
  // An unquoted word comes back in upper case, a quoted one as written and without its quotes. The
  // result is empty when no word starts here or the closing quote is missing; the position then
  // stays put, past the blanks.
  std::string word() {
    blanks();
    size_t b = at;
    if (at < s.size() && s[at] == '"') {
      size_t e = s.find('"', at + 1);
      if (e == std::string::npos) return "";
      at = e + 1;
      return s.substr(b + 1, e - b - 1);
    }
    while (at < s.size() && identChar(s[at])) at++;
    return upperOf(s.substr(b, at - b));
  }
  bool is(const char* w) {
    // A failed probe restores the position, so callers can try one keyword after another. take()
    // differs: it leaves the blanks skipped even when the character is not there.
    const size_t keep = at;
    if (word() == w) return true;
    at = keep;
    return false;
  }
  bool take(char c) {
    blanks();
    if (at < s.size() && s[at] == c) {
      at++;
      return true;
    }
    return false;
  }
};

bool fail(std::string* why, const std::string& what) {
  if (why) *why = what;
  return false;
}

// Splits at the commas and semicolons outside quotes and parentheses.
std::vector<std::string> split(const std::string& s, char at) {
  std::vector<std::string> parts;
  std::string part;
  int depth = 0;
  char quote = 0;
  for (char c : s) {
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '(') {
      depth++;
    } else if (c == ')') {
      depth--;
    } else if (c == at && depth == 0) {
      parts.push_back(trim(part));
      part.clear();
      continue;
    }
    // Quotes and parentheses stay in the part; the separator alone is dropped. A doubled quote
    // inside a literal closes and reopens it, so 'it''s; so' is not cut at the semicolon.
    part += c;
  }
  // A blank tail is dropped, so "a; b;" gives two parts, while a blank part between two separators
  // is kept as an empty string.
  if (!trim(part).empty()) parts.push_back(trim(part));
  return parts;
}

// The text with each variable named as the engine's parameter :NAME.
std::string withParameters(const std::string& s, const Routine& r) {
  std::string out;
  char quote = 0;
  for (size_t i = 0; i < s.size();) {
    const char c = s[i];
    if (quote) {
      out += c;
      if (c == quote) quote = 0;
      i++;
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = c;
      out += c;
      i++;
      continue;
    }
    if (identChar(c) && !isdigit(static_cast<unsigned char>(c))) {
      size_t e = i;
      while (e < s.size() && identChar(s[e])) e++;
      const std::string w = s.substr(i, e - i);
      // A word after '.' is a column of some table and one after ':' is a parameter already, so
      // both stay as they are. With an argument ID, "t.id = id" becomes "t.id = :ID".
      const bool named = i > 0 && (s[i - 1] == '.' || s[i - 1] == ':');
      bool variable = false;
      for (const RoutineArgument& a : r.arguments) variable |= a.name == upperOf(w);
      out += variable && !named ? ":" + upperOf(w) : w;
      i = e;
      continue;
    }
    out += c;
    i++;
  }
  return out;
}

int variableAt(const Routine& r, const std::string& name) {
  for (size_t i = 0; i < r.arguments.size(); i++)
    if (r.arguments[i].name == upperOf(trim(name))) return static_cast<int>(i);
  return -1;
}

int engineFailure(sqlite3* db, std::string* why) {
  *why = std::string("ORA-06502: PL/SQL: ") + sqlite3_errmsg(db);
  return 6502;
}

// Prepares text with the variables bound.
int prepared(sqlite3* db, const std::string& text, const Routine& r, const std::vector<sqlite3_value*>& vars,
             sqlite3_stmt** st, std::string* why) {
  // On success the caller owns *st and must finalize it; on failure *st is null and nothing is
  // left to release. SQLite reports success without a statement for blank text, hence the extra
  // test of *st.
  const std::string t = withParameters(text, r);
  if (sqlite3_prepare_v2(db, t.c_str(), static_cast<int>(t.size()), st, nullptr) != SQLITE_OK || !*st) {
    if (*st) sqlite3_finalize(*st);
    *st = nullptr;
    *why = "ORA-06550: PLS-00103: " + std::string(sqlite3_errmsg(db));
    return 6550;
  }
  for (size_t i = 0; i < r.arguments.size(); i++) {
    // The index is 0 for an argument the statement does not mention. A null slot is left unbound,
    // which SQLite reads as NULL.
    const int at = sqlite3_bind_parameter_index(*st, (":" + r.arguments[i].name).c_str());
    if (at > 0 && vars[i]) sqlite3_bind_value(*st, at, vars[i]);
  }
  return 0;
}

// Replaces an owned value by a copy of v, with NULL stored as a null pointer. A column's value is
// valid only until its statement is stepped or finalized, so callers must assign before doing
// either.
void assign(sqlite3_value** slot, sqlite3_value* v) {
  sqlite3_value_free(*slot);
  *slot = v && sqlite3_value_type(v) != SQLITE_NULL ? sqlite3_value_dup(v) : nullptr;
}

}  // namespace

// Looks at the opening words alone, so a text accepted here can still be refused by parseRoutine.
bool isCreateRoutine(const std::string& sql) {
  Scanner sc{sql};
  if (!sc.is("CREATE")) return false;
  if (sc.is("OR") && !sc.is("REPLACE")) return false;
  const std::string w = sc.word();
  return w == "PROCEDURE" || w == "FUNCTION";
}

bool parseRoutine(const std::string& sql, Routine* r, std::string* why) {
  Scanner sc{sql};
  *r = Routine();
  if (!sc.is("CREATE")) return fail(why, "not a CREATE");
  if (sc.is("OR") && !sc.is("REPLACE")) return fail(why, "OR without REPLACE");
  const std::string kind = sc.word();
  if (kind != "PROCEDURE" && kind != "FUNCTION") return fail(why, "not a routine");
  r->function = kind == "FUNCTION";
  r->name = sc.word();
  if (r->name.empty()) return fail(why, "no name");
  if (sc.take('(')) {
    // The list ends at the first ')'. That suits parameter types, which PL/SQL declares without a
    // length in parentheses.
    const size_t close = sql.find(')', sc.at);
    if (close == std::string::npos) return fail(why, "no ')'");
    for (const std::string& a : split(sql.substr(sc.at, close - sc.at), ',')) {
      Scanner as{a};
      RoutineArgument arg;
      arg.name = as.word();
      // No keyword or a plain IN leaves the defaults (in, not out), IN OUT sets both, and OUT
      // alone clears in.
      if (as.is("IN")) {
        arg.out = as.is("OUT");
      } else if (as.is("OUT")) {
        arg.in = false;
        arg.out = true;
      }
      as.is("NOCOPY");
      arg.type = as.word();
      if (arg.name.empty() || arg.type.empty()) return fail(why, "argument " + a);
      r->arguments.push_back(arg);
    }
    sc.at = close + 1;
  }
  if (r->function) {
    if (!sc.is("RETURN")) return fail(why, "a function without RETURN");
    r->returns = sc.word();
  }
  if (!sc.is("IS") && !sc.is("AS")) return fail(why, "no IS or AS");
  if (!sc.is("BEGIN")) return fail(why, "no BEGIN");
  // The body ends at the last END.
  const std::string u = upperOf(sql);
  // Searches backwards for an END that is a word of its own: in "END ADD_VENDOR;" the END inside
  // VENDOR is passed over and the one before the name is taken. Upper-casing goes byte by byte and
  // keeps the length, so offsets in u hold for sql too.
  size_t end = u.rfind("END");
  while (end != std::string::npos && end > sc.at &&
         ((end > 0 && identChar(u[end - 1])) || (end + 3 < u.size() && identChar(u[end + 3]))))
    end = u.rfind("END", end - 1);
  if (end == std::string::npos || end < sc.at) return fail(why, "no END");
  r->body = split(sql.substr(sc.at, end - sc.at), ';');
  return true;
}

// Markers are numbered by their order of appearance, not by name. "BEGIN :r := f(:a, 1, :b); END;"
// gives result 0, the arguments marker 1, expression "1" and marker 2, and markers 3. On false the
// block may be partly filled.
bool parseCallBlock(const std::string& sql, CallBlock* c) {
  Scanner sc{sql};
  *c = CallBlock();
  if (!sc.is("BEGIN")) return false;
  auto marker = [&]() {
    if (!sc.take(':')) return false;
    sc.word();
    return true;
  };
  const size_t keep = sc.at;
  if (marker()) {
    if (!sc.take(':') || !sc.take('=')) return false;
    c->result = c->markers++;
  } else {
    sc.at = keep;
  }
  c->name = sc.word();
  if (c->name.empty()) return false;
  while (sc.take('.')) c->name = sc.word();  // the owner's name goes
  if (sc.take('(')) {
    int depth = 1;
    const size_t from = sc.at;
    // depth starts at 1 for the parenthesis already taken. The loop stops one past its match, so
    // the arguments are the i - 1 - from characters after it; "f()" yields no parts and thus no
    // arguments.
    size_t i = from;
    char quote = 0;
    for (; i < sql.size() && depth; i++) {
      const char ch = sql[i];
      if (quote) {
        if (ch == quote) quote = 0;
      } else if (ch == '\'') {
        quote = ch;
      } else if (ch == '(') {
        depth++;
      } else if (ch == ')') {
        depth--;
      }
    }
    if (depth) return false;
    for (const std::string& a : split(sql.substr(from, i - 1 - from), ',')) {
      CallArgument arg;
      if (!a.empty() && a[0] == ':') {
        arg.marker = c->markers++;
      } else {
        arg.expression = a;
      }
      c->arguments.push_back(arg);
    }
    sc.at = i;
  }
  // Blanks may follow the last semicolon, but any other text makes the block unfit.
  return sc.take(';') && sc.is("END") && sc.take(';') && (sc.blanks(), sc.at == sql.size());
}

void RoutineBook::put(const Routine& r) {
  std::lock_guard<std::mutex> g(mutex_);
  routines_[r.name] = r;
}

// Hands out a copy made under the lock, so a caller can run the routine while another session
// replaces it. *r is untouched when the name is unknown.
bool RoutineBook::find(const std::string& name, Routine* r) const {
  std::lock_guard<std::mutex> g(mutex_);
  auto it = routines_.find(name);
  if (it == routines_.end()) return false;
  *r = it->second;
  return true;
}

namespace {

// DECODE(x, k1, v1, ..., [default]): NULL matches NULL, as the server has it.
void decodeFunction(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  // i steps over key and value pairs, and an argument left over is the default: DECODE(x, 1, 'a',
  // 'z') tests argument 1, then stops at 3 and returns 'z'. Without a leftover the result is NULL.
  int i = 1;
  for (; i + 1 < argc; i += 2) {
    const bool bothNull = sqlite3_value_type(argv[0]) == SQLITE_NULL && sqlite3_value_type(argv[i]) == SQLITE_NULL;
    bool same = bothNull;
    if (!bothNull && sqlite3_value_type(argv[0]) != SQLITE_NULL && sqlite3_value_type(argv[i]) != SQLITE_NULL) {
      // SQLite tries to read text as a number here, so '1' matches 1 and '01' matches '1'. If
      // either side stays text, both are compared as text.
      const bool numbers = sqlite3_value_numeric_type(argv[0]) != SQLITE_TEXT &&
                           sqlite3_value_numeric_type(argv[i]) != SQLITE_TEXT;
      if (numbers) {
        same = sqlite3_value_double(argv[0]) == sqlite3_value_double(argv[i]);
      } else {
        const unsigned char* a = sqlite3_value_text(argv[0]);
        const unsigned char* b = sqlite3_value_text(argv[i]);
        same = a && b && std::string(reinterpret_cast<const char*>(a)) == reinterpret_cast<const char*>(b);
      }
    }
    if (same) {
      sqlite3_result_value(ctx, argv[i + 1]);
      return;
    }
  }
  if (i < argc)
    sqlite3_result_value(ctx, argv[i]);
  else
    sqlite3_result_null(ctx);
}

// CONCAT(a, b): a NULL side counts as empty.
void concatFunction(sqlite3_context* ctx, int, sqlite3_value** argv) {
  std::string out;
  for (int k = 0; k < 2; k++)
    if (const unsigned char* t = sqlite3_value_text(argv[k])) out += reinterpret_cast<const char*>(t);
  sqlite3_result_text(ctx, out.c_str(), static_cast<int>(out.size()), SQLITE_TRANSIENT);
}

}  // namespace

// Temporary tables belong to one connection, so each session needs its own call. A second call on
// the same connection fails, as the tables exist by then.
bool RoutineBook::dictionarySql(sqlite3* db, std::string* why) {
  sqlite3_create_function(db, "decode", -1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, decodeFunction, nullptr,
                          nullptr);
  sqlite3_create_function(db, "concat", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, concatFunction, nullptr,
                          nullptr);
  char* message = nullptr;
  const int rc = sqlite3_exec(db,
                              "CREATE TEMP TABLE peer_routines (object_name, object_type, object_id);"
                              "CREATE TEMP TABLE peer_arguments (object_id, object_name, position, argument_name, "
                              "data_type, in_out, data_length, data_precision, data_scale, radix);",
                              nullptr, nullptr, &message);
  if (rc != SQLITE_OK && why) *why = message ? message : "engine error";
  sqlite3_free(message);
  return rc == SQLITE_OK;
}

bool RoutineBook::describe(sqlite3* db, std::string* why) const {
  // The routines are copied first so that the lock is not held during the engine's work.
  std::vector<Routine> all;
  {
    std::lock_guard<std::mutex> g(mutex_);
    for (const auto& r : routines_) all.push_back(r.second);
  }
  if (sqlite3_exec(db, "DELETE FROM temp.peer_routines; DELETE FROM temp.peer_arguments", nullptr, nullptr, nullptr) !=
      SQLITE_OK) {
    *why = sqlite3_errmsg(db);
    return false;
  }
  sqlite3_stmt* object = nullptr;
  sqlite3_stmt* argument = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO temp.peer_routines VALUES (?, ?, ?)", -1, &object, nullptr);
  sqlite3_prepare_v2(db, "INSERT INTO temp.peer_arguments VALUES (?, ?, ?, ?, ?, ?, ?, NULL, NULL, ?)", -1, &argument,
                     nullptr);
  bool ok = object && argument;
  // The number is raised before use, so the first routine gets 90001. It ties a routine's row to
  // its argument rows and is dealt out afresh in name order, so it can change between calls once
  // routines are added.
  int id = 90000;
  // Bindings survive sqlite3_reset, so each parameter is bound again for each row, NULLs included;
  // otherwise a value of the previous argument would show through.
  auto add = [&](const Routine& r, int position, const char* name, const std::string& type, const char* inOut) {
    const bool number = type == "NUMBER" || type == "INTEGER" || type == "PLS_INTEGER" || type == "BINARY_INTEGER";
    sqlite3_reset(argument);
    sqlite3_bind_int(argument, 1, id);
    sqlite3_bind_text(argument, 2, r.name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(argument, 3, position);
    if (name)
      sqlite3_bind_text(argument, 4, name, -1, SQLITE_TRANSIENT);
    else
      sqlite3_bind_null(argument, 4);
    sqlite3_bind_text(argument, 5, type.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(argument, 6, inOut, -1, SQLITE_STATIC);
    // Precision and scale are literal NULLs in the INSERT, so parameter 7 is the data length and
    // parameter 8 the radix.
    if (number) {
      sqlite3_bind_int(argument, 7, 22);
      sqlite3_bind_int(argument, 8, 10);
    } else {
      sqlite3_bind_null(argument, 7);
      sqlite3_bind_null(argument, 8);
    }
    ok = ok && sqlite3_step(argument) == SQLITE_DONE;
  };
  for (const Routine& r : all) {
    if (!ok) break;
    id++;
    sqlite3_reset(object);
    sqlite3_bind_text(object, 1, r.name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(object, 2, r.function ? "FUNCTION" : "PROCEDURE", -1, SQLITE_STATIC);
    sqlite3_bind_int(object, 3, id);
    ok = sqlite3_step(object) == SQLITE_DONE;
    // A function's value is its argument 0, without a name.
    if (r.function) add(r, 0, nullptr, r.returns, "OUT");
    for (size_t k = 0; k < r.arguments.size(); k++) {
      const RoutineArgument& a = r.arguments[k];
      add(r, static_cast<int>(k + 1), a.name.c_str(), a.type, a.in && a.out ? "IN/OUT" : a.out ? "OUT" : "IN");
    }
  }
  // The message is read before the statements are finalized, since those calls may replace it.
  if (!ok) *why = sqlite3_errmsg(db);
  sqlite3_finalize(object);
  sqlite3_finalize(argument);
  return ok;
}

// The empty Routine has no arguments, so no word of the expression is turned into a parameter.
// *value must be null or an owned value on entry, because assign frees it.
int evaluate(sqlite3* db, const std::string& expression, sqlite3_value** value, std::string* why) {
  std::vector<sqlite3_value*> none;
  Routine r;
  sqlite3_stmt* st = nullptr;
  if (int rc = prepared(db, "SELECT " + expression, r, none, &st, why)) return rc;
  const int rc = sqlite3_step(st);
  if (rc == SQLITE_ROW) assign(value, sqlite3_column_value(st, 0));
  sqlite3_finalize(st);
  return rc == SQLITE_ROW ? 0 : engineFailure(db, why);
}

// vars needs one slot for each of the routine's arguments, in their order, as both binding and
// assignment index it by argument. Values assigned before an error stay in place.
int runRoutine(sqlite3* db, const Routine& r, std::vector<sqlite3_value*>* vars, sqlite3_value** result,
               std::string* why) {
  for (const std::string& statement : r.body) {
    Scanner sc{statement};
    const std::string first = sc.word();
    if (first == "NULL" && (sc.blanks(), sc.at == statement.size())) continue;
    sqlite3_stmt* st = nullptr;
    if (first == "RETURN") {
      // RETURN ends the run, and its expression is evaluated as a one-row SELECT.
      if (int rc = prepared(db, "SELECT " + statement.substr(sc.at), r, *vars, &st, why)) return rc;
      const int rc = sqlite3_step(st);
      if (rc == SQLITE_ROW) assign(result, sqlite3_column_value(st, 0));
      sqlite3_finalize(st);
      return rc == SQLITE_ROW ? 0 : engineFailure(db, why);
    }
    const size_t keep = sc.at;
    if (sc.take(':') && sc.take('=')) {
      const int target = variableAt(r, first);
      if (target < 0) {
        *why = "ORA-06550: PLS-00201: identifier '" + first + "' must be declared";
        return 6550;
      }
      // "x := x + 1" runs as a SELECT of ":X + 1"; the old value is bound before assign replaces
      // it.
      if (int rc = prepared(db, "SELECT " + statement.substr(sc.at), r, *vars, &st, why)) return rc;
      const int rc = sqlite3_step(st);
      if (rc == SQLITE_ROW) assign(&(*vars)[static_cast<size_t>(target)], sqlite3_column_value(st, 0));
      sqlite3_finalize(st);
      if (rc != SQLITE_ROW) return engineFailure(db, why);
      continue;
    }
    sc.at = keep;
    // SELECT list INTO variables FROM ...: the row's values go to them.
    std::vector<int> into;
    std::string text = statement;
    const std::string u = upperOf(statement);
    // The test for SELECT keeps an INSERT INTO out of this path. "SELECT a, b INTO x, y FROM t"
    // runs as "SELECT a, b FROM t" with the places of x and y in into; without a FROM the variable
    // list reaches to the end.
    const size_t i = first == "SELECT" ? u.find(" INTO ") : std::string::npos;
    if (i != std::string::npos) {
      size_t from = u.find(" FROM ", i);
      if (from == std::string::npos) from = u.size();
      for (const std::string& v : split(statement.substr(i + 6, from - i - 6), ',')) {
        into.push_back(variableAt(r, v));
        if (into.back() < 0) {
          *why = "ORA-06550: PLS-00201: identifier '" + upperOf(v) + "' must be declared";
          return 6550;
        }
      }
      text = statement.substr(0, i) + statement.substr(from);
    }
    if (int rc = prepared(db, text, r, *vars, &st, why)) return rc;
    // Without INTO, a statement's rows are stepped through and dropped so that it runs to its end.
    int rc = sqlite3_step(st);
    if (!into.empty()) {
      if (rc == SQLITE_ROW) {
        for (size_t k = 0; k < into.size() && static_cast<int>(k) < sqlite3_column_count(st); k++)
          assign(&(*vars)[static_cast<size_t>(into[k])], sqlite3_column_value(st, static_cast<int>(k)));
        // The values are taken before this second step, which invalidates the first row. A second
        // row gives 1422 although the variables are already set.
        if (sqlite3_step(st) == SQLITE_ROW) {
          sqlite3_finalize(st);
          *why = "ORA-01422: exact fetch returns more than requested number of rows";
          return 1422;
        }
        sqlite3_finalize(st);
        continue;
      }
      sqlite3_finalize(st);
      if (rc == SQLITE_DONE) {
        *why = "ORA-01403: no data found";
        return 1403;
      }
      return engineFailure(db, why);
    }
    while (rc == SQLITE_ROW) rc = sqlite3_step(st);
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE) return engineFailure(db, why);
  }
  // Reaching the end of the body without a RETURN is normal for a procedure and an error for a
  // function.
  if (r.function) {
    *why = "ORA-06503: PL/SQL: Function returned without value";
    return 6503;
  }
  return 0;
}

}  // namespace tnspeer
