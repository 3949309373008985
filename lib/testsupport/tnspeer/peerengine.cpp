/*
 * Plays the server's side of the Oracle wire protocol over a SQLite database, so that a client's
 * statements really run and its rows really come back. session() lines up the logon steps and a
 * last conversation step, in which a Conversation with an engine connection of its own answers
 * requests until the client leaves. Its call() picks a handler by function code; prepare() turns
 * the client's SQL into the engine's, bindRow() turns wire values into engine values, and batch()
 * with value() turns rows back into wire bytes. The sessions share one PeerEngine::State, which
 * holds the counts, the noted texts, the LOB storage and the stored routines. A cursor must be
 * parsed before it is executed, and executed before it is fetched from.
 */
#include "peerengine.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "peerconnect.h"
#include "peerkeyset.h"
#include "peerlob.h"
#include "peerlogon.h"
#include "peernumber.h"
#include "peerplsql.h"
#include "peersession.h"

namespace tnspeer {

namespace {

// The decoders and status builders get this number, while session() announces the release through
// versionNumber(10, 2, 0, 1); the two must change together.
const uint32_t kVersion = 102010;  // the server this mode plays: 10.2
const uint16_t kWireSet = 873;     // its database set: UTF-8, what the engine stores
// Offered at connect and used again by reply() to cut answers into packets, and by the LOB
// storage, so that one packet size holds for the whole session.
const uint32_t kSdu = 4086;

// Works byte by byte; the cast to unsigned char matters because std::toupper() is undefined for
// the negative values that UTF-8 bytes above 127 have where char is signed.
std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The word must be given in capitals, since only the text is folded. Leading blanks are skipped,
// and a letter or digit right after the word refuses the match: BEGINNING does not start with
// BEGIN.
bool startsWithWord(const std::string& text, const char* word) {
  size_t at = 0;
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) at++;
  const size_t n = strlen(word);
  if (text.size() - at < n || upper(text.substr(at, n)) != word) return false;
  return at + n == text.size() || !std::isalnum(static_cast<unsigned char>(text[at + n]));
}

// The numbers in "NAME(a, b)".
std::vector<int> typeArguments(const std::string& declared) {
  // "NUMBER(10, -2)" gives 10 and -2, "VARCHAR2(20 CHAR)" gives 20 alone, and a name without
  // parentheses gives an empty list, which declaredType() takes as "no size declared".
  std::vector<int> out;
  size_t open = declared.find('(');
  if (open == std::string::npos) return out;
  const char* p = declared.c_str() + open + 1;
  while (*p) {
    while (*p == ' ' || *p == ',') p++;
    if (*p == '-' || std::isdigit(static_cast<unsigned char>(*p))) {
      char* end = nullptr;
      out.push_back(static_cast<int>(strtol(p, &end, 10)));
      p = end;
    } else {
      // "VARCHAR2(20 CHAR)" and the like: the rest is not a number.
      while (*p && *p != ',' && *p != ')') p++;
      if (*p == ')') break;
    }
  }
  return out;
}

}  // namespace

// Maps a column's declared type to the type, size and name the peer describes. The tests look for
// substrings and the first match wins, so their order is part of the rule: INTEGER is caught by
// INT before the NUMBER branch, NCLOB by CLOB, and NVARCHAR2 is kept out of the CHAR branch to
// reach the last one. An unknown or empty declaration ends there too, as VARCHAR2 of 4000.
DeclaredType declaredType(const std::string& declared) {
  const std::string d = upper(declared);
  const std::vector<int> args = typeArguments(d);
  auto has = [&](const char* w) { return d.find(w) != std::string::npos; };
  DeclaredType t;
  // Only a bare TEXT counts as a CLOB: TEXT(50) passes all the tests and becomes a VARCHAR2 of 50.
  if (has("CLOB") || d == "TEXT" || has("LONG")) {
    t.type = 112;
    t.maxLength = 86;
    t.name = "CLOB";
  } else if (has("BLOB")) {
    t.type = 113;
    t.maxLength = 86;
    t.name = "BLOB";
  } else if (has("TIMESTAMP")) {
    t.type = 180;
    t.maxLength = 11;
    t.name = "TIMESTAMP(6)";
    t.scale = 6;
  } else if (has("DATE")) {
    t.type = 12;
    t.maxLength = 7;
    t.name = "DATE";
  } else if (has("RAW") || has("BINARY")) {
    t.type = 23;
    t.maxLength = args.empty() ? 2000 : args[0];
    t.name = "RAW";
  } else if (has("INT")) {
    t.type = 2;
    t.maxLength = 22;
    t.precision = 38;
    t.name = "NUMBER";
  } else if (has("NUMBER") || has("DECIMAL") || has("NUMERIC")) {
    t.type = 2;
    t.maxLength = 22;
    t.name = "NUMBER";
    if (args.empty()) {
      // This scale marks a number declared without one; dictionaryFunction() tests for the same
      // value to report the scale as NULL.
      t.scale = -127;
    } else {
      // NUMBER(10,2) gets precision 10 and scale 2; NUMBER(5) gets precision 5 and scale 0, as a
      // single argument means whole numbers.
      t.precision = static_cast<uint8_t>(args[0]);
      t.scale = static_cast<int16_t>(args.size() > 1 ? args[1] : 0);
    }
  } else if (has("FLOAT") || has("REAL") || has("DOUBLE")) {
    t.type = 2;
    t.maxLength = 22;
    t.precision = 126;
    t.scale = -127;
    t.name = "FLOAT";
  } else if (has("CHAR") && !has("VARCHAR")) {
    t.type = 96;
    t.maxLength = args.empty() ? 1 : args[0];
    t.name = has("NCHAR") ? "NCHAR" : "CHAR";
    if (has("NCHAR")) {
      // Sized in characters: room for the longest UTF-8 form of each, and
      // values padded to characters, not to the bytes described.
      t.charLength = t.maxLength;
      // NCHAR(10) is described as 40 bytes while charLength stays 10. The order of the two lines
      // matters, as charLength must take the size before it is multiplied.
      t.maxLength *= 4;
    }
  } else {
    t.type = 1;
    t.maxLength = args.empty() ? 4000 : args[0];
    t.name = has("NVARCHAR") ? "NVARCHAR2" : "VARCHAR2";
  }
  return t;
}

// Decodes the wire form of a NUMBER, a head byte with sign and exponent and then base-100 digits,
// into decimal text. The bytes 194, 2, 24, 46 have exponent 194 - 193 = 1 and pairs 1, 23, 45; two
// pairs stand before the point, so the text is 123.45. An empty result means that the bytes are no
// finite number, and bindRow() turns it into ORA-01722.
std::string numberText(const Bytes& n) {
  if (n.empty()) return std::string();
  const uint8_t head = static_cast<uint8_t>(n[0]);
  if (head == 0x80 && n.size() == 1) return "0";
  const bool positive = head & 0x80;
  size_t end = n.size();
  // A negative number closes with a byte 102 that is no digit. The longest ones go without it, so
  // it is tested for rather than assumed. The bytes 62, 96, 102 lose the last one and give 101 -
  // 96 = 5, that is -5.
  if (!positive && end > 1 && static_cast<uint8_t>(n[end - 1]) == 102) end--;
  if (end < 2) return std::string();
  // The weight of the first pair is 100^exponent.
  const int exponent = positive ? head - 193 : 62 - head;
  std::vector<int> pairs;
  for (size_t i = 1; i < end; i++) {
    const int b = static_cast<uint8_t>(n[i]);
    const int digit = positive ? b - 1 : 101 - b;
    // Also stops the infinities: the positive one is 255, 101, whose second byte would be the
    // digit 100.
    if (digit < 0 || digit > 99) return std::string();
    pairs.push_back(digit);
  }
  std::string whole, fraction;
  // Pairs missing before the point are zeros, because trailing zero pairs do not travel: 100 comes
  // as 194, 2, with exponent 1 and the single pair 1, and gives "01" and "00".
  for (int i = 0; i <= exponent; i++) {
    const int d = i < static_cast<int>(pairs.size()) ? pairs[static_cast<size_t>(i)] : 0;
    whole += static_cast<char>('0' + d / 10);
    whole += static_cast<char>('0' + d % 10);
  }
  // With a negative exponent the loop starts below zero and writes a "00" for each skipped pair.
  // Exponent -2 with the pair 12 runs from -1, giving "00" and then "12", so the text is 0.0012.
  for (int i = exponent + 1; i < static_cast<int>(pairs.size()); i++) {
    const int d = i < 0 ? 0 : pairs[static_cast<size_t>(i)];
    fraction += static_cast<char>('0' + d / 10);
    fraction += static_cast<char>('0' + d % 10);
  }
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  size_t lead = 0;
  while (lead + 1 < whole.size() && whole[lead] == '0') lead++;
  // The scan for leading zeros stops before the last digit, so "00" shrinks to "0" and not to
  // nothing; whole is empty when the exponent is negative.
  whole = whole.empty() ? "0" : whole.substr(lead);
  return (positive ? "" : "-") + whole + (fraction.empty() ? "" : "." + fraction);
}

// Encodes the engine's date text as a DATE of 7 bytes or a timestamp of 11. 2024-03-05 14:07:09
// becomes 120, 124, 3, 5, 15, 8, 10: century and year are offset by 100, the time fields by 1.
// Text that cannot be read gives no bytes, which value() sends as NULL.
Bytes dateBytes(const std::string& text, bool timestamp) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  char fraction[16] = {};
  // The three date fields are enough; a missing time stays midnight. Either a blank or a T may
  // part date and time, and the fraction is held to nine digits.
  const int n = sscanf(text.c_str(), "%d-%d-%d%*[ T]%d:%d:%d.%9[0-9]", &y, &mo, &d, &h, &mi, &s, fraction);
  if (n < 3 || y < 1 || y > 9999 || mo < 1 || mo > 12 || d < 1 || d > 31 || h < 0 || h > 23 || mi < 0 || mi > 59 ||
      s < 0 || s > 59)
    return Bytes();
  Bytes b = u8(static_cast<unsigned>(y / 100 + 100)) + u8(static_cast<unsigned>(y % 100 + 100)) + u8(mo) + u8(d) +
            u8(static_cast<unsigned>(h + 1)) + u8(static_cast<unsigned>(mi + 1)) + u8(static_cast<unsigned>(s + 1));
  if (timestamp) {
    // The fraction is padded on the right to nanoseconds: ".5" is read as "5", becomes "500000000"
    // and goes as that number.
    std::string f(fraction);
    f.resize(9, '0');
    b += u32(static_cast<uint32_t>(strtoul(f.c_str(), nullptr, 10)));
  }
  return b;
}

// The reverse of dateBytes(), for bound values. The 13-byte form is accepted, but its last two
// bytes are not used. Other lengths give an empty text. The bytes 120 and 124 give 12000 + 124 -
// 10100 = 2024.
std::string dateText(const Bytes& b) {
  if (b.size() != 7 && b.size() != 11 && b.size() != 13) return std::string();
  auto at = [&](size_t i) { return static_cast<int>(static_cast<uint8_t>(b[i])); };
  char out[96];
  snprintf(out, sizeof out, "%04d-%02d-%02d %02d:%02d:%02d", 100 * at(0) + at(1) - 10100, at(2), at(3), at(4) - 1,
           at(5) - 1, at(6) - 1);
  std::string t(out);
  if (b.size() >= 11) {
    const uint32_t ns = static_cast<uint32_t>(at(7)) << 24 | static_cast<uint32_t>(at(8)) << 16 |
                        static_cast<uint32_t>(at(9)) << 8 | static_cast<uint32_t>(at(10));
    // Whole seconds get no fraction, so a timestamp bound as such equals the text of the same DATE
    // when the engine compares them.
    if (ns) {
      snprintf(out, sizeof out, ".%09u", ns);
      // The fraction starts with a point and is not all zeros, so the loop that trims it ends
      // before the point: ".500000000" becomes ".5".
      std::string f(out);
      while (f.back() == '0') f.pop_back();
      t += f;
    }
  }
  return t;
}

namespace {

// The data object every ROWID of the engine's rows names.
const uint32_t kRowIdObject = 73001;

// The dictionary's functions over declared types.
void dictionaryFunction(sqlite3_context* ctx, int, sqlite3_value** argv) {
  // One function serves ora_type, ora_length, ora_precision and ora_scale. open() registers it
  // four times with the wanted answer's name as user data, and whatever is not one of the first
  // three is answered as the scale.
  const char* what = static_cast<const char*>(sqlite3_user_data(ctx));
  const unsigned char* raw = sqlite3_value_text(argv[0]);
  const DeclaredType t = declaredType(raw ? reinterpret_cast<const char*>(raw) : "");
  if (!strcmp(what, "type")) {
    sqlite3_result_text(ctx, t.name.c_str(), -1, SQLITE_TRANSIENT);
  } else if (!strcmp(what, "length")) {
    // The dictionary view shows 4000 for a LOB, while the column description keeps the smaller
    // size that declaredType() sets.
    sqlite3_result_int(ctx, t.type == 112 || t.type == 113 ? 4000 : t.maxLength);
  } else if (!strcmp(what, "precision")) {
    // A precision of 0 means that none was declared, and the view must then show NULL rather than
    // 0.
    if (t.type == 2 && t.precision)
      sqlite3_result_int(ctx, t.precision);
    else
      sqlite3_result_null(ctx);
  } else if (t.type == 2 && t.scale != -127) {
    sqlite3_result_int(ctx, t.scale);
  } else if (t.type == 180) {
    sqlite3_result_int(ctx, 6);
  } else {
    sqlite3_result_null(ctx);
  }
}

// The dictionary views the catalog functions read, over the engine's schema.
std::string dictionaryViews(const std::string& owner) {
  // Builds the script of TEMP views that open() runs on each connection; such views belong to one
  // connection, so none can be left out of it. Names are shown in capitals, as the server's
  // dictionary keeps them, and the engine's own sqlite tables are hidden.
  const std::string o = "'" + owner + "'";
  const std::string objects =
      "SELECT upper(name) AS name, upper(type) AS type FROM main.sqlite_schema "
      "WHERE type IN ('table','view') AND name NOT LIKE 'sqlite%'";
  // The views ending in WHERE 0 have the right columns but no rows, so a catalog query on them
  // finds nothing instead of failing with ORA-00942. all_objects and all_arguments read the temp
  // tables peer_routines and peer_arguments, which prepare() has the routine book bring up to date
  // before a query that names these views.
  return "CREATE TEMP VIEW dual AS SELECT 'X' AS dummy;"
         "CREATE TEMP VIEW all_users AS SELECT " + o + " AS username, 1 AS user_id;"
         "CREATE TEMP VIEW all_catalog AS SELECT " + o + " AS owner, name AS table_name, type AS table_type FROM (" +
         objects + ");"
         "CREATE TEMP VIEW all_tab_comments AS SELECT " + o +
         " AS owner, name AS table_name, type AS table_type, NULL AS comments FROM (" + objects + ");"
         "CREATE TEMP VIEW all_tables AS SELECT " + o + " AS owner, name AS table_name FROM (" + objects +
         ") WHERE type = 'TABLE';"
         "CREATE TEMP VIEW all_objects AS SELECT " + o +
         " AS owner, name AS object_name, type AS object_type, 'VALID' AS status, NULL AS object_id FROM (" + objects +
         ") UNION ALL SELECT " + o + ", object_name, object_type, 'VALID', object_id FROM temp.peer_routines;"
         "CREATE TEMP VIEW all_arguments AS SELECT " + o +
         " AS owner, object_id, object_name, NULL AS package_name, NULL AS overload, position, 0 AS data_level, "
         "argument_name, data_type, NULL AS type_name, NULL AS default_length, in_out, data_length, data_precision, "
         "data_scale, radix FROM temp.peer_arguments;"
         "CREATE TEMP VIEW all_views AS SELECT " + o + " AS owner, name AS view_name FROM (" + objects +
         ") WHERE type = 'VIEW';"
         "CREATE TEMP VIEW all_db_links AS SELECT NULL AS owner, NULL AS db_link, NULL AS username, NULL AS host WHERE 0;"
         "CREATE TEMP VIEW all_synonyms AS SELECT NULL AS owner, NULL AS synonym_name, NULL AS table_owner, "
         "NULL AS table_name, NULL AS db_link WHERE 0;"
         "CREATE TEMP VIEW all_tab_columns AS SELECT " + o +
         " AS owner, upper(m.name) AS table_name, upper(p.name) AS column_name, ora_type(p.type) AS data_type, "
         "ora_length(p.type) AS data_length, ora_length(p.type) AS char_length, ora_precision(p.type) AS data_precision, "
         "ora_scale(p.type) AS data_scale, CASE WHEN p.\"notnull\" OR p.pk THEN 'N' ELSE 'Y' END AS nullable, "
         "p.cid + 1 AS column_id, p.dflt_value AS data_default FROM main.sqlite_schema m, pragma_table_info(m.name) p "
         "WHERE m.type IN ('table','view') AND m.name NOT LIKE 'sqlite%';"
         "CREATE TEMP VIEW all_tab_privs AS SELECT NULL AS grantor, NULL AS grantee, NULL AS table_schema, "
         "NULL AS table_name, NULL AS privilege, NULL AS grantable WHERE 0;"
         "CREATE TEMP VIEW all_col_privs AS SELECT NULL AS grantor, NULL AS grantee, NULL AS table_schema, "
         "NULL AS table_name, NULL AS column_name, NULL AS privilege, NULL AS grantable WHERE 0;"
         "CREATE TEMP VIEW all_col_comments AS SELECT owner, table_name, column_name, NULL AS comments "
         "FROM all_tab_columns;";
}

// The statement text as the engine takes it: the dictionary's schema name
// dropped (its views live beside the tables) and the USER pseudo-column
// the logon user's name; quoted texts stay as they are.
std::string engineText(const std::string& sql, const std::string& user = std::string()) {
  // For the user SCOTT, "SELECT USER FROM SYS.DUAL" becomes "SELECT 'SCOTT' FROM DUAL". With no
  // user given the USER word is left alone; execute() calls it that way, as it only looks at the
  // first word.
  std::string out;
  out.reserve(sql.size());
  auto word = [&](size_t i) { return std::isalnum(static_cast<unsigned char>(sql[i])) || sql[i] == '_' || sql[i] == '$'; };
  bool quoted = false;
  for (size_t i = 0; i < sql.size(); i++) {
    // A doubled quote inside a literal flips the state twice, so the literal goes on as it should.
    if (sql[i] == '\'') quoted = !quoted;
    // A word begins only where no word character and no dot comes before it, so T.USER and MYSYS.X
    // are left as they are.
    const bool boundary = !quoted && (i == 0 || (!word(i - 1) && sql[i - 1] != '.'));
    if (boundary && sql.size() - i > 4 && upper(sql.substr(i, 4)) == "SYS.") {
      // Three here and one from the loop step over the four characters of "SYS.".
      i += 3;
      continue;
    }
    if (boundary && !user.empty() && sql.size() - i >= 4 && upper(sql.substr(i, 4)) == "USER" &&
        (i + 4 == sql.size() || (!word(i + 4) && sql[i + 4] != '(' && sql[i + 4] != '.'))) {
      out += "'" + user + "'";
      i += 3;
      continue;
    }
    out += sql[i];
  }
  return out;
}

struct OraError {
  uint16_t number;
  std::string text;
};

// Translates the engine's last error into the server's number and text. It reads the message off
// the connection, so it must run before another call on that connection replaces it. "UNIQUE
// constraint failed: T.ID" comes out as ORA-00001 with (T.ID). What no test catches becomes
// ORA-00900 with the engine's words added, which helps to find what SQL it did not take.
OraError mapError(sqlite3* db, int code) {
  const std::string m = sqlite3_errmsg(db);
  // The extended code is needed because unique, primary key and not-null failures share one
  // primary code.
  const int extended = sqlite3_extended_errcode(db);
  (void)code;
  if (extended == SQLITE_CONSTRAINT_UNIQUE || extended == SQLITE_CONSTRAINT_PRIMARYKEY)
    return {1, "ORA-00001: unique constraint (" +
                   upper(m.substr(m.find(':') == std::string::npos ? 0 : m.find(':') + 2)) + ") violated"};
  // The low byte is the primary code, so the variants of a busy or locked result are caught as
  // well.
  if ((extended & 0xFF) == SQLITE_BUSY || (extended & 0xFF) == SQLITE_LOCKED)
    return {54, "ORA-00054: resource busy and acquire with NOWAIT specified or timeout expired"};
  if (extended == SQLITE_CONSTRAINT_NOTNULL) return {1400, "ORA-01400: cannot insert NULL (" + m + ")"};
  if (m.rfind("no such table", 0) == 0) return {942, "ORA-00942: table or view does not exist"};
  if (m.rfind("no such column", 0) == 0)
    return {904, "ORA-00904: \"" + upper(m.substr(m.find(':') + 2)) + "\": invalid identifier"};
  if (m.find("already exists") != std::string::npos) return {955, "ORA-00955: name is already used by an existing object"};
  if (m.find("syntax error") != std::string::npos || m.find("incomplete input") != std::string::npos)
    return {900, "ORA-00900: invalid SQL statement"};
  return {900, "ORA-00900: invalid SQL statement (" + m + ")"};
}

// Fixed notation without a precision gives the shortest digits that read back as the same double,
// so 0.1 stays "0.1". The buffer has room for the largest doubles, whose whole part runs to 309
// digits.
std::string numberOf(double v) {
  char out[400];
  auto r = std::to_chars(out, out + sizeof out, v, std::chars_format::fixed);
  return r.ec == std::errc() ? std::string(out, r.ptr) : std::string();
}

// One value of a bind as it travels (Part of the execute's row data).
struct Reader2 {
  // Borrows the buffer, which must outlive the reader. Its calls return false when the bytes run
  // out, and decodeBinds() then refuses the whole call.
  const Bytes& b;
  size_t at = 0;
  bool byte(uint8_t* v) {
    if (at >= b.size()) return false;
    *v = static_cast<uint8_t>(b[at++]);
    return true;
  }
  bool take(size_t n, Bytes* out) {
    // Subtracting is right because at never passes the size; adding n to at could wrap around for
    // a large n.
    if (b.size() - at < n) return false;
    out->append(b, at, n);
    at += n;
    return true;
  }
  // A length byte and its bytes, the chunked form after 0xFE; null: 0.
  bool value(Bytes* out, bool* null) {
    // 3, A, B, C is the value ABC, and so is the chunked 0xFE, 2, A, B, 1, C, 0, where the zero
    // ends the pieces. A single 0 is NULL.
    out->clear();
    uint8_t n = 0;
    if (!byte(&n)) return false;
    *null = n == 0;
    if (n != 0xFE) return take(n, out);
    for (;;) {
      uint8_t piece = 0;
      if (!byte(&piece)) return false;
      if (!piece) return true;
      if (!take(piece, out)) return false;
    }
  }
};

bool exec(sqlite3* db, const std::string& sql, std::string* why) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return true;
  if (why) *why = message ? message : "engine error";
  // The message is the engine's allocation and must be freed even when the caller passed no place
  // for it; freeing a null one does nothing.
  sqlite3_free(message);
  return false;
}

// How long a session waits for another's lock before its statement fails.
const int kBusyMs = 5000;

}  // namespace

// Held by the PeerEngine and also by each conversation step, so the database and its private
// folder last until the last of them is gone. Sessions may run at the same time, which is why the
// counts and noted texts are reached under the mutex.
struct PeerEngine::State {
  std::mutex mutex;  // counts and texts
  // One LOB call at a time: the storage keeps the answer it is making.
  std::mutex lobMutex;
  // The engine's own connection: the tests' set-up, and what keeps an
  // in-memory database alive while sessions come and go.
  sqlite3* db = nullptr;
  std::string uri;  // what each session opens
  std::string error;
  std::u16string user;
  std::string password;
  PeerLob lob{kVersion, true, kSdu};
  RoutineBook routines;
  Counts counts;
  std::vector<std::string> texts;
  std::atomic<bool> trace{false};
  std::string scratch;  // the private folder of an unnamed database

  // The connection closes before its files are removed. rmdir() takes only an empty folder, so the
  // log, shared-memory and journal files the engine may leave are each named; removing one that is
  // not there does no harm.
  ~State() {
    if (db) sqlite3_close_v2(db);
    if (!scratch.empty()) {
      for (const char* f : {"/engine.db", "/engine.db-wal", "/engine.db-shm", "/engine.db-journal"})
        unlink((scratch + f).c_str());
      rmdir(scratch.c_str());
    }
  }

  // A connection of its own to the database, with the dictionary: each
  // session has one, so that the engine's locks order the sessions.
  sqlite3* open(std::string* why) {
    // The caller owns the connection returned and closes it. On failure the result is null, the
    // reason is in why, and nothing stays open.
    sqlite3* c = nullptr;
    // The URI flag lets a test name a shared in-memory database as a file: address, which the
    // sessions' connections can then open together.
    if (sqlite3_open_v2(uri.c_str(), &c, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI, nullptr) !=
        SQLITE_OK) {
      *why = c ? sqlite3_errmsg(c) : "cannot open the engine";
      // The engine can hand back a connection even when opening failed, and that one must be
      // closed too; closing a null one does nothing.
      sqlite3_close_v2(c);
      return nullptr;
    }
    sqlite3_busy_timeout(c, kBusyMs);
    // A test server's data need not outlive a crash.
    exec(c, "PRAGMA synchronous = OFF", nullptr);
    static const char* kFunctions[] = {"type", "length", "precision", "scale"};
    // The user data pointer is kept by the engine, so it must point at something lasting, here
    // string literals.
    for (const char* f : kFunctions)
      sqlite3_create_function(c, ("ora_" + std::string(f)).c_str(), 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                              const_cast<char*>(f), dictionaryFunction, nullptr, nullptr);
    // The routine book's own SQL runs first and the views after it, since two of the views read
    // the routine tables.
    if (!RoutineBook::dictionarySql(c, why) || !exec(c, dictionaryViews(upper(std::string(user.begin(), user.end()))), why)) {
      sqlite3_close_v2(c);
      return nullptr;
    }
    return c;
  }
  // Takes the counter as a pointer to member, so that one locked increment serves all the counts.
  void count(int Counts::*field) {
    std::lock_guard<std::mutex> g(mutex);
    (counts.*field)++;
  }
  void noteText(const std::string& sql) {
    std::lock_guard<std::mutex> g(mutex);
    texts.push_back(sql);
  }
  void noteCursor(int session, const char* call, int16_t id) {
    // The third session opening its first cursor is noted as "3: open 1".
    const std::string line = std::to_string(session) + ": " + call + " " + std::to_string(id);
    if (trace) fprintf(stderr, "tnspeer: cursor %s\n", line.c_str());
    std::lock_guard<std::mutex> g(mutex);
    cursorCalls.push_back(line);
  }
  std::vector<std::string> cursorCalls;
  // Raised before use, so the sessions are numbered from 1.
  std::atomic<int> sessionSerial{0};
};

PeerEngine::PeerEngine(const std::string& database, std::u16string user, std::string password)
    : state_(std::make_shared<State>()) {
  // A constructor cannot return a failure, so it leaves the reason in error and ok() turns false;
  // a test checks ok() before it uses the engine.
  State& s = *state_;
  s.user = std::move(user);
  s.password = std::move(password);
  s.uri = database;
  if (database == ":memory:") {
    // The sessions share one database with a write-ahead log (readers never
    // wait for a writer, as on the server this plays), which an in-memory
    // one cannot have: a file in a private folder, gone with the engine.
    // The first of the temporary folders named that exists (a test's may
    // be gone before the next sets its own).
    const char* dirs[] = {getenv("ZU_TMPDIR"), getenv("TMPDIR"), "/tmp"};
    for (const char* dir : dirs) {
      if (!dir || !*dir) continue;
      // mkdtemp() writes the folder's real name over the six X characters, so the text must be its
      // own writable copy.
      std::string folder = std::string(dir) + "/tnspeer.XXXXXX";
      if (mkdtemp(&folder[0])) {
        s.scratch = folder;
        break;
      }
      // A folder that cannot be used is not the end: the next is tried and this message is dropped
      // once one succeeds. /tmp is always tried last, so when none works there is a message to
      // report.
      s.error = std::string("cannot make a folder in ") + dir + ": " + strerror(errno);
    }
    if (s.scratch.empty()) return;
    s.error.clear();
    s.uri = s.scratch + "/engine.db";
  }
  s.db = s.open(&s.error);
  std::string why;
  // The log mode is kept in the database file itself, so the connections the sessions open later
  // have it without asking.
  if (s.db && !exec(s.db, "PRAGMA journal_mode = WAL", &why)) s.error = why;
}

PeerEngine::~PeerEngine() = default;

bool PeerEngine::ok() const { return state_->db && state_->error.empty(); }
std::string PeerEngine::error() const { return state_->error; }

void PeerEngine::setTrace(bool on) {
  state_->trace = on;
}

// Runs set-up SQL directly on the engine's own connection, without the rewriting that client
// statements get. Procedures and functions go to the routine book instead, as SQLite has no stored
// routines.
bool PeerEngine::run(const std::string& sql, std::string* why) {
  if (isCreateRoutine(sql)) {
    Routine r;
    if (!parseRoutine(sql, &r, why)) return false;
    state_->routines.put(r);
    return true;
  }
  return exec(state_->db, sql, why);
}

PeerEngine::Counts PeerEngine::counts() const {
  std::lock_guard<std::mutex> g(state_->mutex);
  return state_->counts;
}

std::vector<std::string> PeerEngine::texts() const {
  std::lock_guard<std::mutex> g(state_->mutex);
  return state_->texts;
}

std::vector<std::string> PeerEngine::cursorCalls() const {
  std::lock_guard<std::mutex> g(state_->mutex);
  return state_->cursorCalls;
}

namespace {

// info is what the client is told; declared keeps more, such as the length in characters that
// value() pads an NCHAR to.
struct Column {
  ColumnInfo info;
  DeclaredType declared;
};

// A parsed statement and how far its rows have been read. done set means batch() steps no more;
// pending set means that the engine stands on a row which must be sent before the next step. It
// owns stmt and finalizes it, so cursors are held by unique_ptr or as a local and must not be
// copied.
struct Cursor {
  sqlite3_stmt* stmt = nullptr;
  // Kept from one execute to the next, since a client running the statement again may send values
  // without describing the binds once more.
  std::vector<ItemMeta> binds;
  std::vector<ItemMeta> defines;  // the older calls': the types rows go back in
  std::vector<Column> columns;
  bool query = false;
  bool pending = false;  // a row stepped and not yet sent
  bool done = false;
  bool session = false;  // ALTER SESSION: kept by the peer, not the engine
  bool create = false;   // CREATE PROCEDURE or FUNCTION: kept by the peer
  bool call = false;     // a block that calls one; stmt selects its markers
  CallBlock block;
  // Counts the rows since the last execute, not those of one batch; the status of each fetch
  // carries this running total.
  uint32_t sent = 0;
  // The client's own text rather than the rewritten one; execute() reads the first word and a
  // routine's source from it.
  std::string text;
  ~Cursor() {
    if (stmt) sqlite3_finalize(stmt);
  }
};

// One session's conversation after the logon.
class Conversation {
 public:
  // Installs two callbacks on the connection that point at this object: one looks for a break
  // every 10000 engine steps, the other runs while a lock is awaited. A connection has a single
  // busy handler, so waitForLock() takes the place of the time-out set in open().
  Conversation(PeerEngine::State& s, Peer::Channel& ch, std::shared_ptr<const WireForm> form, sqlite3* db)
      : s_(s), ch_(ch), form_(std::move(form)), db_(db), session_(++s.sessionSerial) {
    sqlite3_progress_handler(db_, 10000, interruptOnBreak, this);
    sqlite3_busy_handler(db_, waitForLock, this);
  }
  ~Conversation() {
    // Both callbacks must go before the object does, as the connection lives longer and would call
    // into freed memory. Setting a time-out replaces the busy handler.
    sqlite3_progress_handler(db_, 0, nullptr, nullptr);
    sqlite3_busy_timeout(db_, kBusyMs);
  }
  bool run();

 private:
  // Empty: the call answered itself.
  bool reply(const Bytes& payload) { return payload.empty() || ch_.send(dataPackets(payload, kSdu)); }
  // An error carries the cursor of the call it ends, as a server's does:
  // the client adopts that id for the statement. rows: those of an array
  // processed before the one that failed.
  Bytes error(uint16_t number, const std::string& text, uint32_t rows = 0) {
    // The status takes its cursor from current_, so a handler must set that before it reports an
    // error; call() starts each request with 0, which stands for no cursor.
    s_.count(&PeerEngine::Counts::errors);
    if (s_.trace) fprintf(stderr, "tnspeer: %s\n", text.c_str());
    Status st;
    // The rows processed before the error: a fetch's rows sent, or the
    // rows of an array the statement ran.
    st.rowCount = rows ? rows : errorRows_;
    st.returnCode = number;
    st.text = text;
    st.version10 = true;
    st.cursorId = current_;
    return errorMessage(st);
  }
  // A long statement stops when the client sends a break (or goes): the
  // break is then answered as any other, as the call's reply.
  static int interruptOnBreak(void* self) {
    auto* c = static_cast<Conversation*>(self);
    struct pollfd p = {c->ch_.fd(), POLLIN, 0};
    if (poll(&p, 1, 0) != 1) return 0;
    unsigned char head[8];
    // The bytes are only peeked at and stay in the socket, so run() later reads the marker as an
    // ordinary packet. Byte 4 of the header is the packet type. Anything but a marker is left for
    // after the statement, and a result of 0 means the client has gone.
    const ssize_t n = recv(c->ch_.fd(), head, sizeof head, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0 || (n == static_cast<ssize_t>(sizeof head) && head[4] == MARKER)) c->interrupted_ = true;
    return c->interrupted_ ? 1 : 0;
  }
  // Another session's lock is waited for up to the engine's time-out, and
  // no longer than until a break comes.
  static int waitForLock(void* self, int count) {
    // Returning 1 makes the engine try the lock again, 0 makes it give up with a busy error. count
    // is 0 at the first call of a wait, which is when the clock starts.
    auto* c = static_cast<Conversation*>(self);
    const auto now = std::chrono::steady_clock::now();
    if (count == 0) c->waitStart_ = now;
    if (now - c->waitStart_ >= std::chrono::milliseconds(kBusyMs)) return 0;
    struct pollfd p = {c->ch_.fd(), POLLIN, 0};
    // The poll doubles as the pause between two tries. Once something is waiting in the socket it
    // returns at once, so a sleep has to take over, or the loop would spin.
    if (poll(&p, 1, 10) == 1) {
      if (interruptOnBreak(self)) return 0;
      // Something else to read: it waits for the statement's reply.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 1;
  }
  Bytes engineError(int code, uint32_t rows = 0) {
    // The failure is then only the stopped statement. An empty answer makes reply() send nothing,
    // and run() answers the break itself.
    if (interrupted_) return Bytes();
    OraError e = mapError(db_, code);
    return error(e.number, e.text, rows);
  }
  Bytes call(const Bytes& request);
  // older: the call came in the older family, whose replies differ.
  Bytes execute(const Oall8Call& c, const OlderCall* older = nullptr);
  Bytes olderCall(const Bytes& request);
  Bytes olderValue(const Column& col, const ItemMeta* define, int i, sqlite3_stmt* stmt);
  Bytes fetch(const Oall8Call& c);
  Bytes describe(const Bytes& request);
  bool prepare(Cursor* cur, const std::string& sql, Bytes* failure);
  void describeColumns(Cursor* cur);
  bool bindRow(Cursor* cur, const std::vector<Bytes>& values, const std::vector<bool>& nulls, Bytes* failure);
  // directions: only the binds whose direction has the in bit travel.
  bool decodeBinds(const Cursor& cur, const Bytes& rows, std::vector<std::vector<Bytes>>* values,
                   std::vector<std::vector<bool>>* nulls, const std::vector<uint8_t>* directions = nullptr);
  bool batch(Cursor* cur, int16_t id, int32_t rows, Bytes* out, bool older = false);
  // The rows of an older call, the end of the reply included.
  Bytes olderRows(Cursor* cur, int16_t id, int32_t rows);
  Bytes value(const Column& col, int i, sqlite3_stmt* stmt);
  // A block that calls a routine: its in values taken from the binds, its
  // out values sent back as the binds' row. The older calls learn each
  // bind's direction first and send the in values after it.
  Bytes runCall(Cursor* cur, int16_t id, std::vector<std::vector<Bytes>> values, std::vector<std::vector<bool>> nulls,
                bool commitAfter, bool older);
  // A writer takes the engine's write lock at once: two sessions never
  // both read and then wait for each other's. A lock it cannot get fails
  // the statement (false, with its reply) after the one wait.
  bool begin(Bytes* failure) {
    // A transaction that is already open is joined, so the session's statements gather in it until
    // a commit or a rollback.
    if (!sqlite3_get_autocommit(db_)) return true;
    const int rc = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) return true;
    *failure = engineError(rc);
    return false;
  }
  void commit() {
    // Outside a transaction the engine would refuse COMMIT, while the server accepts it, so it is
    // skipped.
    if (!sqlite3_get_autocommit(db_)) exec(db_, "COMMIT", nullptr);
  }
  void rollback() {
    if (!sqlite3_get_autocommit(db_)) exec(db_, "ROLLBACK", nullptr);
  }

  PeerEngine::State& s_;
  Peer::Channel& ch_;
  std::shared_ptr<const WireForm> form_;
  sqlite3* db_;  // the session's own connection
  const int session_;  // its number, in the cursor calls noted
  std::map<int16_t, std::unique_ptr<Cursor>> cursors_;
  // Starts at 1 because execute() takes id 0 as a request for a new cursor. Ids only count up and
  // are not given out again after a close.
  int16_t next_ = 1;
  int16_t current_ = 0;  // the cursor of the call being answered
  bool interrupted_ = false;  // by a break: the call gets no reply of its own
  uint32_t errorRows_ = 0;    // rows a fetch sent before its error
  std::chrono::steady_clock::time_point waitStart_;  // of the current lock wait
  bool autocommit_ = false;
  // What ALTER SESSION SET TIME_ZONE last set, given back by the query of the zones.
  std::string zone_ = "+00:00";
};

// Answers requests one after another until the client leaves. The result is false only when a
// break is not followed by its reset; a lost connection or a detach is a normal end.
bool Conversation::run() {
  for (;;) {
    Packet first;
    Bytes request;
    if (!ch_.read(&first, &request)) break;  // gone, or the peer stops
    if (first.type == MARKER) {
      // A break: the server's break, the client's reset, the server's
      // reset, then the cancelled call's error.
      if (request.size() >= 3 && static_cast<uint8_t>(request[2]) == MARKER_BREAK) {
        if (!ch_.send(marker(1, MARKER_BREAK))) break;
        Packet answer;
        Bytes body;
        if (!ch_.read(&answer, &body)) break;
        if (answer.type != MARKER || body.size() < 3 || static_cast<uint8_t>(body[2]) != MARKER_RESET) {
          ch_.fail("no reset after the break: packet type " + std::to_string(answer.type));
          return false;
        }
        if (!ch_.send(marker(1, MARKER_RESET))) break;
        if (!reply(error(1013, "ORA-01013: user requested cancel of current operation"))) break;
      }
      // Any other marker needs no answer.
      continue;
    }
    if (first.type != DATA) break;
    if (request.empty()) break;  // the detach
    const Bytes answer = call(request);
    if (interrupted_) {
      // The break that stopped the statement is read next and answered.
      interrupted_ = false;
      auto it = cursors_.find(current_);
      // Resetting frees the locks the stopped statement held, and marking the cursor as done makes
      // a later fetch report the end of rows instead of running the query from its start.
      if (it != cursors_.end() && it->second->stmt) {
        sqlite3_reset(it->second->stmt);
        it->second->done = true;
        it->second->pending = false;
      }
      continue;
    }
    if (!reply(answer)) break;
  }
  // Clearing the cursors finalizes their statements, so none is still reading when the transaction
  // is undone and the caller closes the connection.
  cursors_.clear();
  // A session that ends without a commit leaves nothing behind.
  rollback();
  return true;
}

// Takes one request apart by its second byte; the first must be 3. The result is the reply's
// payload, or empty when the handler has already written to the client or was stopped by a break.
Bytes Conversation::call(const Bytes& p) {
  current_ = 0;
  if (p.size() < 3 || static_cast<uint8_t>(p[0]) != 3) return error(3115, "ORA-03115: unsupported network datatype or representation");
  const uint8_t f = static_cast<uint8_t>(p[1]);
  switch (f) {
    case LOGOFF:
      return callStatus(true);
    case AUTOCOMMIT_ON:
      autocommit_ = true;
      // Work done before the switch would otherwise wait in the open transaction, so it is
      // committed at once.
      commit();
      return callStatus(true);
    case AUTOCOMMIT_OFF:
      autocommit_ = false;
      return callStatus(true);
    case COMMIT:
      s_.count(&PeerEngine::Counts::commits);
      commit();
      return callStatus(true);
    case ROLLBACK:
      s_.count(&PeerEngine::Counts::rollbacks);
      // Statements are reset first, so that no half-read query is still running on the transaction
      // being undone.
      for (auto& c : cursors_)
        if (c.second->stmt) sqlite3_reset(c.second->stmt);
      rollback();
      return callStatus(true);
    case 0x08:
    case 0x14: {
      int32_t id = 0;
      if (!decodeCursorCall(p, f, &id)) return error(3115, "ORA-03115: unsupported network datatype or representation");
      auto it = cursors_.find(static_cast<int16_t>(id));
      if (it == cursors_.end()) return invalidCursor(kVersion);
      s_.noteCursor(session_, f == 0x08 ? "close" : "cancel", static_cast<int16_t>(id));
      // A close erases the cursor and with it the statement. A cancel only gives up the rows: the
      // parsed statement stays and can be executed again.
      if (f == 0x08)
        cursors_.erase(it);
      else if (it->second->stmt) {
        sqlite3_reset(it->second->stmt);
        it->second->done = true;
        it->second->pending = false;
      }
      return callStatus(true);
    }
    case 0x5E: {
      Oall8Call c;
      std::string why;
      if (!decodeOall8(p, kVersion, form_->vcs(), &c, &why))
        return error(3115, "ORA-03115: unsupported network datatype or representation");
      return c.fetch ? fetch(c) : execute(c);
    }
    case 0x47:
    case 0x05:
      return olderCall(p);
    case 0x60: {
      s_.count(&PeerEngine::Counts::lobCalls);
      // Held until the answer is written, because making the answer and sending it are two steps
      // on the same storage.
      std::lock_guard<std::mutex> g(s_.lobMutex);
      Peer::Step step = s_.lob.call();
      const std::string bad = step.expect.match(p);
      // match() returns an empty text when it took the request and otherwise says what was wrong.
      if (!bad.empty()) return error(22275, "ORA-22275: invalid LOB locator specified");
      // The LOB storage made its answer; the step's writer sends it.
      if (!step.custom(ch_.fd())) ch_.fail("LOB reply not sent");
      return Bytes();
    }
    case 0x62:
      return describe(p);
    case 0x02: {
      // The older family's open: a cursor id for the execute that follows.
      uint32_t options = 0;
      int32_t unused = 0;
      uint8_t function = 0;
      if (!decodeOlderCall(p, &function, &options, &unused))
        return error(3115, "ORA-03115: unsupported network datatype or representation");
      // The new cursor has no statement yet, so executing it without a parse gives ORA-01003.
      const int16_t id = next_++;
      cursors_[id] = std::make_unique<Cursor>();
      s_.noteCursor(session_, "open", id);
      return u8(8) + sb2(id) + callStatus(true);
    }
    default:
      return error(3115, "ORA-03115: unsupported network datatype or representation");
  }
}

// Turns the client's SQL into one engine statement on the cursor. What the peer handles itself
// (routines, call blocks, session settings) gets a stand-alone SELECT instead, so that later calls
// still find a statement. On false, failure holds the full reply and the cursor has no statement.
bool Conversation::prepare(Cursor* cur, const std::string& sql, Bytes* failure) {
  // A cursor may be parsed again with other SQL; the old statement and all that was derived from
  // it go first.
  if (cur->stmt) sqlite3_finalize(cur->stmt);
  cur->stmt = nullptr;
  cur->columns.clear();
  cur->text = sql;
  cur->session = false;
  cur->create = false;
  cur->call = false;
  std::string text = engineText(sql, upper(std::string(s_.user.begin(), s_.user.end())));
  if (isCreateRoutine(sql)) {
    Routine r;
    std::string why;
    if (!parseRoutine(sql, &r, &why)) {
      *failure = error(24344, "ORA-24344: success with compilation error (" + why + ")");
      return false;
    }
    cur->create = true;
    // A query without rows takes the statement's place. The routine is checked here but stored
    // only when execute() runs.
    text = "SELECT 1 WHERE 0";
  } else if (startsWithWord(text, "BEGIN") || startsWithWord(text, "DECLARE")) {
    if (!parseCallBlock(sql, &cur->block)) {
      *failure = error(6550, "ORA-06550: line 1, column 1: PLS-00103: the block is none the peer serves");
      return false;
    }
    cur->call = true;
    // The markers' values, as bound, come back as a row.
    text = "SELECT NULL";
    for (int i = 1; i < cur->block.markers; i++) text += ", NULL";
    if (cur->block.markers) {
      // Two markers give "SELECT ?, ?": bindRow() fills it like any statement and runCall() reads
      // the values back from its single row. Without markers one NULL keeps the text a valid
      // query.
      text = "SELECT ?";
      for (int i = 1; i < cur->block.markers; i++) text += ", ?";
    }
  }
  // The session set-up's own statements: the zone the session keeps, and
  // the query of both zones.
  if (startsWithWord(text, "ALTER") && upper(text).find("SESSION") != std::string::npos) {
    // The zone is set already at the parse: "SET TIME_ZONE = '+02:00'" leaves +02:00 in zone_.
    // Without a quoted value the old zone stays.
    const size_t z = upper(text).find("TIME_ZONE");
    if (z != std::string::npos) {
      const size_t q = text.find('\'', z);
      const size_t e = q == std::string::npos ? q : text.find('\'', q + 1);
      if (e != std::string::npos) zone_ = text.substr(q + 1, e - q - 1);
    }
    text = "SELECT 1 WHERE 0";
    cur->session = true;
  } else if (upper(text).find("TZ_OFFSET") != std::string::npos) {
    // One column for each zone the query names, in its order: the session
    // alone is asked for again after the session changed.
    const std::string u = upper(text);
    std::string list;
    // A query naming SESSIONTIMEZONE and then DBTIMEZONE gives two columns in that order. The word
    // before TIMEZONE decides which is meant, 8 is the length of TIMEZONE, and other uses of it
    // are passed over.
    for (size_t at = u.find("TIMEZONE"); at != std::string::npos; at = u.find("TIMEZONE", at + 8)) {
      const bool session = at >= 7 && u.compare(at - 7, 7, "SESSION") == 0;
      const bool database = at >= 2 && u.compare(at - 2, 2, "DB") == 0;
      if (!session && !database) continue;
      list += std::string(list.empty() ? "" : ", ") +
              (session ? "'" + zone_ + "' AS sessiontimezone" : "'+00:00' AS dbtimezone");
    }
    text = "SELECT " + (list.empty() ? std::string("'+00:00' AS dbtimezone") : list);
  }
  {
    // The dictionary's procedures as they stand now; a query in
    // parentheses, ordered after them, read as the rows of a subquery.
    const std::string u = upper(text);
    // The refresh is done at the parse, and only for texts that name one of these views, so
    // ordinary statements do not pay for it.
    if (u.find("ALL_ARGUMENTS") != std::string::npos || u.find("ALL_OBJECTS") != std::string::npos) {
      std::string why;
      if (!s_.routines.describe(db_, &why)) {
        *failure = error(600, "ORA-00600: internal error (" + why + ")");
        return false;
      }
    }
    size_t lead = 0;
    while (lead < text.size() && isspace(static_cast<unsigned char>(text[lead]))) lead++;
    // "(SELECT a FROM t) ORDER BY 1" becomes "SELECT * FROM (SELECT a FROM t) ORDER BY 1"; the
    // engine does not take a query that begins with a parenthesis.
    if (lead < text.size() && text[lead] == '(' && u.find("SELECT", lead) != std::string::npos)
      text = "SELECT * FROM " + text.substr(lead);
  }
  // Noted before the engine sees it, so texts() also lists statements the engine refuses, but not
  // those turned down further up.
  s_.noteText(sql);
  if (s_.trace) fprintf(stderr, "tnspeer: sql: %s\n", sql.c_str());
  // Only the first statement of the text is compiled; the engine is not asked where it ended.
  const int rc = sqlite3_prepare_v2(db_, text.c_str(), static_cast<int>(text.size()), &cur->stmt, nullptr);
  if (rc != SQLITE_OK) {
    *failure = engineError(rc);
    if (cur->stmt) sqlite3_finalize(cur->stmt);
    cur->stmt = nullptr;
    return false;
  }
  if (!cur->stmt) {
    // Only a comment or blanks.
    *failure = error(900, "ORA-00900: invalid SQL statement");
    return false;
  }
  // The placeholders have a column too, so the column count alone would take a CREATE, an ALTER
  // SESSION or a block for a query.
  cur->query = sqlite3_column_count(cur->stmt) > 0 && !cur->session && !cur->create && !cur->call;
  return true;
}

// Fills the column descriptions from the prepared statement. An expression has no declared type,
// so the caller first steps to a row and sets pending: SELECT 1 + 1 is then seen as an integer and
// described as a NUMBER. Without a row it is described as VARCHAR2(4000).
void Conversation::describeColumns(Cursor* cur) {
  cur->columns.clear();
  const int n = sqlite3_column_count(cur->stmt);
  for (int i = 0; i < n; i++) {
    Column col;
    const char* decl = sqlite3_column_decltype(cur->stmt, i);
    if (decl) {
      col.declared = declaredType(decl);
    } else {
      // An expression: the type of its first value.
      const int t = cur->pending ? sqlite3_column_type(cur->stmt, i) : SQLITE_TEXT;
      col.declared = declaredType(t == SQLITE_INTEGER ? "INTEGER" : t == SQLITE_FLOAT ? "FLOAT" : t == SQLITE_BLOB ? "RAW(2000)" : "VARCHAR2(4000)");
    }
    col.info.type = col.declared.type;
    col.info.maxLength = col.declared.maxLength;
    col.info.precision = col.declared.precision;
    col.info.scale = col.declared.scale;
    col.info.charLength = col.declared.charLength;
    col.info.name = upper(sqlite3_column_name(cur->stmt, i));
    // The ROWID pseudo-column is the engine's row number, sent as a ROWID.
    if (col.info.name == "ROWID" && sqlite3_column_table_name(cur->stmt, i) && (!decl || !strcmp(decl, "INTEGER"))) {
      col.declared.type = 11;
      col.info.type = 11;
      col.info.maxLength = 18;
      col.info.precision = 0;
      col.info.scale = 0;
    }
    // A column straight from a table is nullable as the table says (a key
    // column never is, as the column view reports it).
    const char* table = sqlite3_column_table_name(cur->stmt, i);
    const char* origin = sqlite3_column_origin_name(cur->stmt, i);
    int notNull = 0, key = 0;
    if (table && origin &&
        sqlite3_table_column_metadata(db_, sqlite3_column_database_name(cur->stmt, i), table, origin, nullptr,
                                      nullptr, &notNull, &key, nullptr) == SQLITE_OK &&
        (notNull || key))
      col.info.nullable = 0;
    const uint8_t t = col.info.type;
    col.info.charSetId = t == 1 || t == 96 || t == 112 ? static_cast<int16_t>(kWireSet) : 0;
    col.info.form = t == 1 || t == 96 || t == 112 ? 1 : 0;
    cur->columns.push_back(col);
  }
}

// Splits the row data into one list of values and one of null flags for each row, both in bind
// order whatever the order of travel. A row begins with a byte 7, and the first other byte ends
// the data. false means a value was cut short or malformed.
bool Conversation::decodeBinds(const Cursor& cur, const Bytes& rows, std::vector<std::vector<Bytes>>* values,
                               std::vector<std::vector<bool>>* nulls, const std::vector<uint8_t>* directions) {
  const size_t n = cur.binds.size();
  // Binds longer than the inline limit travel after the others.
  const int32_t limit = form_->vcs() ? 1000 : 4000;
  auto travels = [&](size_t i) { return !directions || i >= directions->size() || ((*directions)[i] & 0x20); };
  // With a limit of 1000, binds of 4000 and 20 bytes travel as the second and then the first. The
  // index kept here puts each value back in its place.
  std::vector<size_t> order;
  for (size_t i = 0; i < n; i++)
    if (cur.binds[i].maxLength <= limit && travels(i)) order.push_back(i);
  for (size_t i = 0; i < n; i++)
    if (cur.binds[i].maxLength > limit && travels(i)) order.push_back(i);
  Reader2 r{rows};
  while (r.at < rows.size() && static_cast<uint8_t>(rows[r.at]) == 7) {
    r.at++;
    std::vector<Bytes> row(n);
    // Binds that do not travel, such as out binds, stay marked as NULL.
    std::vector<bool> rowNulls(n, true);
    for (size_t i : order) {
      const uint8_t type = cur.binds[i].type;
      bool null = true;
      if (type == 11) {
        // A ROWID: its flag, the object, the file, a byte, the block and
        // the row; taken as the engine's row number.
        uint8_t flag = 0;
        if (!r.byte(&flag)) return false;
        if (flag == 0) continue;
        uint32_t parts[5] = {};
        for (int k = 0; k < 5; k++) {
          uint8_t width = 0;
          if (!r.byte(&width)) return false;
          Bytes digits;
          if (k == 2) {
            // The single byte between the file and the block.
            parts[k] = width;
            continue;
          }
          // More than four bytes would not fit the 32-bit part they are gathered in.
          if (width > 4 || !r.take(width, &digits)) return false;
          for (char d : digits) parts[k] = parts[k] << 8 | static_cast<uint8_t>(d);
        }
        // Undoes the split made in value(): block 1 and row 2 give 65536 + 2 = 65538. The number
        // is kept as decimal text, which bindRow() reads back.
        const uint64_t n = static_cast<uint64_t>(parts[3]) << 16 | parts[4];
        row[i] = std::to_string(n);
        null = false;
      } else if (type == 112 || type == 113) {
        // A locator: its length as SB4, then the locator as a value.
        uint8_t lead = 0;
        if (!r.byte(&lead)) return false;
        if (lead == 0) continue;
        Bytes skip;
        // The first length is stepped over without being used, as the locator that follows carries
        // its own.
        if (!r.take(lead & 0x7F, &skip) || !r.value(&row[i], &null)) return false;
      } else if (!r.value(&row[i], &null)) {
        return false;
      }
      rowNulls[i] = null;
    }
    values->push_back(row);
    nulls->push_back(rowNulls);
  }
  return true;
}

bool Conversation::bindRow(Cursor* cur, const std::vector<Bytes>& values, const std::vector<bool>& nulls,
                           Bytes* failure) {
  sqlite3_stmt* st = cur->stmt;
  // The engine takes new values only on a statement that has been reset. Clearing the old ones
  // makes unbound markers NULL, which is why null values can simply be passed over below.
  sqlite3_reset(st);
  sqlite3_clear_bindings(st);
  const int count = sqlite3_bind_parameter_count(st);
  // The statement may have fewer markers than the client sent binds, and the engine would refuse
  // an index past the last marker.
  for (size_t i = 0; i < values.size() && static_cast<int>(i) < count; i++) {
    const int at = static_cast<int>(i) + 1;
    const Bytes& v = values[i];
    if (nulls[i]) continue;
    const uint8_t type = cur->binds[i].type;
    switch (type) {
      case 11:
        sqlite3_bind_int64(st, at, strtoll(v.c_str(), nullptr, 10));
        break;
      case 2:
      case 6: {
        const std::string t = numberText(v);
        if (t.empty()) {
          *failure = error(1722, "ORA-01722: invalid number");
          return false;
        }
        // Up to 18 characters always fit a 64-bit integer and keep their exact value. Longer or
        // fractional numbers are bound as doubles.
        if (t.find('.') == std::string::npos && t.size() < 19)
          sqlite3_bind_int64(st, at, strtoll(t.c_str(), nullptr, 10));
        else
          sqlite3_bind_double(st, at, strtod(t.c_str(), nullptr));
        break;
      }
      case 100:
      case 101: {
        uint64_t bits = 0;
        for (char c : v) bits = bits << 8 | static_cast<uint8_t>(c);
        const unsigned width = type == 101 ? 64 : 32;
        const uint64_t top = uint64_t(1) << (width - 1);
        const uint64_t all = width == 64 ? ~uint64_t(0) : 0xFFFFFFFFu;
        // Undoes the form in which binary floats travel so that their bytes sort like the numbers.
        // A set top bit marks a positive number and is just cleared: BF F0 and zeros become 3F F0
        // and zeros, which is 1.0. Otherwise the number was negative and all its bits were
        // inverted.
        bits = (bits & top) ? bits & ~top : ~bits & all;
        double d;
        if (type == 101) {
          memcpy(&d, &bits, 8);
        } else {
          const uint32_t b32 = static_cast<uint32_t>(bits);
          float f;
          memcpy(&f, &b32, 4);
          d = f;
        }
        sqlite3_bind_double(st, at, d);
        break;
      }
      case 12:
      case 180:
      case 181:
      case 231: {
        const std::string t = dateText(v);
        // Dates are kept in the engine as text, in the form dateBytes() reads, so that bound and
        // stored values compare correctly.
        sqlite3_bind_text(st, at, t.c_str(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
        break;
      }
      case 23:
      case 15:
      case 24:
      case 95:
        sqlite3_bind_blob(st, at, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        break;
      case 112:
      case 113: {
        // The bind holds only a locator; the statement needs what it points to, so the content is
        // taken from the LOB storage now.
        Bytes content = s_.lob.content(v);
        if (type == 112) {
          // A varying-width CLOB holds UTF-16 little-endian units.
          std::u16string units;
          for (size_t k = 0; k + 1 < content.size(); k += 2)
            units += static_cast<char16_t>(static_cast<uint8_t>(content[k]) | static_cast<uint8_t>(content[k + 1]) << 8);
          const std::string t = utf8Of(units);
          sqlite3_bind_text(st, at, t.c_str(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
        } else {
          sqlite3_bind_blob(st, at, content.data(), static_cast<int>(content.size()), SQLITE_TRANSIENT);
        }
        break;
      }
      default:
        sqlite3_bind_text(st, at, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        break;
    }
  }
  return true;
}

Bytes Conversation::value(const Column& col, int i, sqlite3_stmt* st) {
  // The type is read before anything else, since asking the engine for a value as text may convert
  // it and leave its type undefined.
  const int t = sqlite3_column_type(st, i);
  if (t == SQLITE_NULL) return col.info.type >= 112 && col.info.type <= 113 ? u8(0) : u8(0);
  auto text = [&]() {
    // The text is asked for before its length, because the call may convert the value and the
    // length must be that of the converted form.
    const unsigned char* p = sqlite3_column_text(st, i);
    return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(st, i)));
  };
  auto blob = [&]() {
    const void* p = sqlite3_column_blob(st, i);
    return p ? Bytes(static_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(st, i))) : Bytes();
  };
  Bytes v;
  switch (col.info.type) {
    case 11: {
      // The row number as the block (high bits) and the row in it.
      const uint64_t n = static_cast<uint64_t>(sqlite3_column_int64(st, i));
      // Row number 65538 goes as block 1, row 2.
      return rowIdWire({kRowIdObject, 1, static_cast<uint32_t>(n >> 16), static_cast<uint16_t>(n & 0xFFFF)});
    }
    case 2: {
      std::string n = t == SQLITE_INTEGER ? std::to_string(sqlite3_column_int64(st, i))
                                          : numberOf(sqlite3_column_double(st, i));
      // A number stored as text keeps all its digits this way; going through a double would lose
      // those past about 17.
      if (t == SQLITE_TEXT && !numberBytes(text()).empty()) n = text();
      v = numberBytes(n);
      break;
    }
    case 12:
    case 180:
      v = dateBytes(text(), col.info.type == 180);
      // Whole seconds go as the 7 bytes of a DATE.
      if (v.size() == 11 && v.substr(7) == Bytes(4, '\0')) v.resize(7);
      break;
    case 23:
      v = t == SQLITE_BLOB ? blob() : text();
      break;
    case 96:
      v = text();
      if (col.declared.charLength > 0) {
        size_t chars = 0;
        // Counts characters by leaving out UTF-8 continuation bytes, whose top bits are 10. An
        // NCHAR(3) with one two-byte letter has 1 character and gets 2 blanks, 4 bytes in all.
        for (char b : v) chars += (static_cast<unsigned char>(b) & 0xC0) != 0x80;
        if (chars < static_cast<size_t>(col.declared.charLength))
          v.append(static_cast<size_t>(col.declared.charLength) - chars, ' ');
      } else if (v.size() < static_cast<size_t>(col.info.maxLength)) {
        v.resize(static_cast<size_t>(col.info.maxLength), ' ');
      }
      break;
    case 112:
    case 113: {
      // The content stays with the peer and the row carries just a locator; the client reads the
      // LOB by calls of its own.
      const Bytes locator = col.info.type == 112 ? s_.lob.placeText(utf16Of(text())) : s_.lob.place(113, blob());
      return sb2(static_cast<int16_t>(locator.size())) + vcs(locator);
    }
    default:
      v = t == SQLITE_BLOB ? blob() : text();
      break;
  }
  // An empty text goes as NULL, since the server does not tell the two apart.
  return v.empty() ? u8(0) : vcs(v);
}

// Appends up to the asked number of rows. On true, out holds the rows, and cur->done says whether
// the end was met. On false, out is already the whole rest of the reply, or empty after a break,
// and the caller must add no status.
bool Conversation::batch(Cursor* cur, int16_t id, int32_t rows, Bytes* out, bool older) {
  Bytes r;
  int32_t n = 0;
  while (n < rows && !cur->done) {
    // execute() has already stepped to the first row to learn the columns' types; stepping again
    // would lose it.
    if (!cur->pending) {
      const int rc = sqlite3_step(cur->stmt);
      if (rc == SQLITE_DONE) {
        cur->done = true;
        break;
      }
      if (rc != SQLITE_ROW) {
        cur->done = true;
        // The rows fetched go first, then the error with their count.
        errorRows_ = cur->sent;
        // error() reads errorRows_, so it is set just for this call and cleared right after, lest
        // a later error report these rows.
        const Bytes e = engineError(rc);
        errorRows_ = 0;
        *out = e.empty() ? e : r + e;
        return false;
      }
    }
    cur->pending = false;
    if (!n) r += rowHeader(1);
    Bytes values;
    for (size_t i = 0; i < cur->columns.size(); i++)
      values += older ? olderValue(cur->columns[i], i < cur->defines.size() ? &cur->defines[i] : nullptr,
                                   static_cast<int>(i), cur->stmt)
                      : value(cur->columns[i], static_cast<int>(i), cur->stmt);
    r += rowData(values);
    n++;
    // With three rows and batches of three, the first call sends all three and leaves done unset;
    // the next one steps, finds nothing and reports 1403 with a count of 3.
    cur->sent++;
  }
  // A full batch leaves the end for the next call to find.
  if (!cur->done && n == rows) {
    *out = r;
    return true;
  }
  cur->done = true;
  *out = r;
  return true;
}

Bytes Conversation::olderValue(const Column& col, const ItemMeta* define, int i, sqlite3_stmt* st) {
  // Each value of the older calls ends with its indicator.
  const Bytes present = sb2(0), null = sb2(-1);
  const int t = sqlite3_column_type(st, i);
  if (t == SQLITE_NULL) return u8(0) + null;
  // The type the client defined decides over the column's own; without a define the column is sent
  // as described.
  const uint8_t type = define ? define->type : col.info.type;
  const bool text = type == 1 || type == 9 || type == 96 || type == 97;
  if (text && col.info.type == 2) {
    // A NUMBER defined as text goes as its decimal text.
    const std::string n = t == SQLITE_INTEGER ? std::to_string(sqlite3_column_int64(st, i))
                                              : numberText(numberBytes(numberOf(sqlite3_column_double(st, i))));
    return vcs(n) + present;
  }
  if (text && (col.info.type == 12 || col.info.type == 180)) {
    const unsigned char* p = sqlite3_column_text(st, i);
    const std::string v(reinterpret_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(st, i)));
    return (v.empty() ? u8(0) : vcs(v)) + present;
  }
  Bytes v = value(col, i, st);
  // value() sends an empty text as a bare zero byte, and the indicator must then say NULL as well.
  return v + (v == u8(0) ? null : present);
}

Bytes Conversation::olderRows(Cursor* cur, int16_t id, int32_t rows) {
  Bytes r;
  // A row count of 0 still asks for one row. On failure r already ends with the error.
  if (!batch(cur, id, rows > 0 ? rows : 1, &r, true)) return r;
  // Without rows the status alone ends the reply.
  if (r.empty()) return cursorStatus(kVersion, cur->sent, 1403, id);
  return r + returnParameters({0, 0, id}) + cursorStatus(kVersion, cur->sent, cur->done ? 1403 : 0, id);
}

// Serves both older forms: the minimal fetch, answered here, and the general call, which is a
// fetch or is carried over to execute().
Bytes Conversation::olderCall(const Bytes& p) {
  if (p.size() > 1 && static_cast<uint8_t>(p[1]) == 0x05) {
    // The minimal fetch: the cursor and a row count, defines as sent before.
    uint8_t function = 0;
    uint32_t rows = 0;
    int32_t id = 0;
    if (!decodeOlderCall(p, &function, &rows, &id))
      return error(3115, "ORA-03115: unsupported network datatype or representation");
    s_.count(&PeerEngine::Counts::fetches);
    auto it = cursors_.find(static_cast<int16_t>(id));
    if (it == cursors_.end()) return invalidCursor(kVersion);
    current_ = static_cast<int16_t>(id);
    if (!it->second->query || !it->second->stmt) return error(1002, "ORA-01002: fetch out of sequence");
    return olderRows(it->second.get(), static_cast<int16_t>(id), static_cast<int32_t>(rows));
  }
  OlderCall o;
  std::string why;
  if (!decodeOlderExecute(p, kVersion, form_->vcs(), &o, &why)) {
    if (s_.trace) fprintf(stderr, "tnspeer: older call: %s\n", why.c_str());
    return error(3115, "ORA-03115: unsupported network datatype or representation");
  }
  // With neither of these bits set there is nothing to parse or run, so the call is a fetch on an
  // open cursor.
  if (!(o.options & 0x21)) {
    s_.count(&PeerEngine::Counts::fetches);
    auto it = cursors_.find(static_cast<int16_t>(o.cursor));
    if (it == cursors_.end()) return invalidCursor(kVersion);
    Cursor* cur = it->second.get();
    current_ = static_cast<int16_t>(o.cursor);
    if (!cur->query || !cur->stmt) return error(1002, "ORA-01002: fetch out of sequence");
    // Defines are remembered on the cursor, because later fetches may leave them out and still
    // expect rows in these types.
    if (!o.defines.empty()) cur->defines = o.defines;
    return olderRows(cur, static_cast<int16_t>(o.cursor), static_cast<int32_t>(o.rows));
  }
  // An older cursor exists from its open on: a call on id 0 is refused.
  if (o.cursor == 0) return invalidCursor(kVersion);
  // Put into the newer call's shape so that one execute() serves both families; passing the older
  // call along tells it which reply to build.
  Oall8Call c;
  c.options = o.options;
  c.cursor = o.cursor;
  c.parse = o.parse;
  c.sql = o.sql;
  c.rows = static_cast<int32_t>(o.rows);
  c.binds = o.binds;
  c.bindRows = o.bindRows;
  return execute(c, &o);
}

// Parses if asked, takes the binds and then follows one of four ways: storing a routine, calling
// one, opening a query, or running a statement that changes something.
Bytes Conversation::execute(const Oall8Call& c, const OlderCall* older) {
  s_.count(&PeerEngine::Counts::executes);
  int16_t id = static_cast<int16_t>(c.cursor);
  Cursor* cur = nullptr;
  if (id != 0) {
    auto it = cursors_.find(id);
    if (it == cursors_.end()) return invalidCursor(kVersion);
    cur = it->second.get();
    current_ = id;
  }
  // A new cursor is held apart until its statement is prepared, so a failed parse leaves no cursor
  // behind and uses up no id.
  std::unique_ptr<Cursor> fresh;
  if (!cur) {
    if (!c.parse) return invalidCursor(kVersion);
    fresh = std::make_unique<Cursor>();
    cur = fresh.get();
  }
  if (c.parse) {
    Bytes failure;
    if (!prepare(cur, c.sql, &failure)) return failure;
  } else if (!cur->stmt) {
    return error(1003, "ORA-01003: no statement parsed");
  }
  if (fresh) {
    id = next_++;
    cursors_[id] = std::move(fresh);
    s_.noteCursor(session_, "open", id);
  }
  current_ = id;
  if (!c.binds.empty()) cur->binds = c.binds;
  std::vector<std::vector<Bytes>> values;
  std::vector<std::vector<bool>> nulls;
  if (!cur->binds.empty() && !decodeBinds(*cur, c.bindRows, &values, &nulls))
    return error(3115, "ORA-03115: unsupported network datatype or representation");
  if (cur->create) {
    Routine r;
    std::string why;
    // The result needs no check here, since prepare() parsed the same text and would have refused
    // it.
    parseRoutine(cur->text, &r, &why);
    commit();
    s_.routines.put(r);
    return returnParameters({0, 0, id}) + (older ? Bytes() : keyValueList({})) + cursorStatus(kVersion, 0, 0, id);
  }
  // An older call without the execute bit only parses the block; it goes on to the branch that
  // answers a parse.
  if (cur->call && (!older || (c.options & 0x20)))
    return runCall(cur, id, std::move(values), std::move(nulls), (c.options & 0x100) != 0, older != nullptr);
  const std::string head = upper(engineText(cur->text).substr(0, 16));
  // ALTER SESSION is left out: it changes the session alone and must not commit the client's open
  // work.
  const bool ddl = startsWithWord(head, "CREATE") || startsWithWord(head, "DROP") ||
                   (startsWithWord(head, "ALTER") && !cur->session);
  const bool txnWord = startsWithWord(head, "COMMIT") || startsWithWord(head, "ROLLBACK");
  // The older calls' return parameters carry no key/value list.
  const Bytes done = returnParameters({0, 0, id}) + (older ? Bytes() : keyValueList({}));
  if (older && !older->defines.empty()) cur->defines = older->defines;
  if (older && !(c.options & 0x20)) {
    // A parse without execute: the statement is described and nothing runs,
    // so no rows are read and there is no end of them to report.
    if (cur->query) {
      sqlite3_reset(cur->stmt);
      // The single step is there to give describeColumns() a row for the types of expressions; the
      // reset after it drops the row and the read lock.
      const int rc = sqlite3_step(cur->stmt);
      cur->pending = rc == SQLITE_ROW;
      describeColumns(cur);
      sqlite3_reset(cur->stmt);
      cur->pending = false;
      cur->done = false;
      cur->sent = 0;
      if (rc != SQLITE_ROW && rc != SQLITE_DONE) return engineError(rc);
    }
    return done + cursorStatus(kVersion, 0, 0, id);
  }
  if (cur->query) {
    Bytes failure;
    // A query uses only the first row of binds.
    if (!values.empty() && !bindRow(cur, values[0], nulls[0], &failure)) return failure;
    if (values.empty()) sqlite3_reset(cur->stmt);
    // A query reads in the session's transaction when one is open, else on
    // its own: it holds the engine's read lock only while it has rows.
    cur->sent = 0;
    cur->done = false;
    cur->pending = false;
    // The step comes before the description, which needs the first row's types. That row stays
    // pending and is the first one batch() sends.
    const int rc = sqlite3_step(cur->stmt);
    if (rc == SQLITE_ROW)
      cur->pending = true;
    else if (rc == SQLITE_DONE)
      cur->done = true;
    else
      return engineError(rc);
    describeColumns(cur);
    if (older) {
      // No describe information: the client asked for it on its own.
      if (c.options & 0x40) return olderRows(cur, id, c.rows);
      return done + cursorStatus(kVersion, 0, 0, id);
    }
    Bytes reply = describeMessage(kVersion, [&] {
      std::vector<ColumnInfo> infos;
      for (const Column& col : cur->columns) infos.push_back(col.info);
      return infos;
    }());
    if ((c.options & 0x40) && c.rows > 0) {
      Bytes rows;
      // An error before any row goes alone; after some rows it must follow the column description,
      // or the client could not read them. A break leaves rows empty, and then nothing is sent.
      if (!batch(cur, id, c.rows, &rows)) return rows.empty() || !cur->sent ? rows : reply + rows;
      return reply + rows + done + cursorStatus(kVersion, cur->sent, cur->done ? 1403 : 0, id);
    }
    return reply + done + cursorStatus(kVersion, 0, 0, id);
  }
  uint32_t changed = 0;
  if (txnWord) {
    if (startsWithWord(head, "COMMIT")) {
      s_.count(&PeerEngine::Counts::commits);
      commit();
    } else {
      s_.count(&PeerEngine::Counts::rollbacks);
      rollback();
    }
    return done + cursorStatus(kVersion, 0, 0, id);
  }
  // Data definition commits what came before it and itself.
  if (ddl)
    commit();
  else if (!cur->session) {
    Bytes failure;
    if (!begin(&failure)) return failure;
  }
  // An array of binds runs the statement once for each row, and a statement without binds runs
  // once.
  const size_t rounds = values.empty() ? 1 : values.size();
  for (size_t r = 0; r < rounds; r++) {
    Bytes failure;
    if (!values.empty() && !bindRow(cur, values[r], nulls[r], &failure)) return failure;
    if (values.empty()) sqlite3_reset(cur->stmt);
    int rc;
    // Some statements that change data also return rows, and the engine finishes its work only
    // when it is stepped to the end.
    while ((rc = sqlite3_step(cur->stmt)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) {
      // If the third row of an array fails, r is 2 and the client is told that two were processed.
      // Those two stay in the open transaction until the client commits or rolls back.
      Bytes e = engineError(rc, static_cast<uint32_t>(r));
      sqlite3_reset(cur->stmt);
      return e;
    }
    changed += static_cast<uint32_t>(sqlite3_changes(db_));
    sqlite3_reset(cur->stmt);
  }
  // The engine's change count still holds that of the last insert, update or delete, which says
  // nothing about a CREATE or DROP.
  if (ddl) changed = 0;
  if ((c.options & 0x100) || autocommit_ || ddl) commit();
  return done + cursorStatus(kVersion, changed, 0, id);
}

// Checks the call against the stored routine, settles each marker's direction, collects the in
// values as engine values, runs the routine and sends the out values back as one row.
Bytes Conversation::runCall(Cursor* cur, int16_t id, std::vector<std::vector<Bytes>> values,
                            std::vector<std::vector<bool>> nulls, bool commitAfter, bool older) {
  const CallBlock& b = cur->block;
  const size_t n = static_cast<size_t>(b.markers);
  Routine r;
  if (!s_.routines.find(b.name, &r))
    return error(6550, "ORA-06550: line 1, column 7:\nPLS-00201: identifier '" + b.name + "' must be declared");
  if (r.arguments.size() != b.arguments.size() || r.function != (b.result >= 0))
    return error(6550, "ORA-06550: line 1, column 7:\nPLS-00306: wrong number or types of arguments in call to '" +
                           b.name + "'");
  // 0x20 is in, 0x10 is out and both together are in and out. For ":1 := f(:2)" with an in
  // argument the list is 0x10, 0x20. Markers that match no argument count as in.
  std::vector<uint8_t> directions(n, 0x20);
  if (b.result >= 0) directions[static_cast<size_t>(b.result)] = 0x10;
  for (size_t k = 0; k < r.arguments.size(); k++)
    if (b.arguments[k].marker >= 0)
      directions[static_cast<size_t>(b.arguments[k].marker)] =
          static_cast<uint8_t>((r.arguments[k].in ? 0x20 : 0) | (r.arguments[k].out ? 0x10 : 0));
  Bytes head = hex("0B 00") + ub2(static_cast<uint16_t>(n)) + ub2(0) + ub2(0) + ub2(0) + ub2(0) + ub2(0);
  bool anyIn = false;
  for (uint8_t d : directions) {
    head += u8(d);
    anyIn |= (d & 0x20) != 0;
  }
  if (older && anyIn && n) {
    // The client sends the in values on the directions.
    if (!reply(head)) return Bytes();
    // The directions have gone out already and must not be repeated in the final reply.
    head.clear();
    Packet next;
    Bytes rows;
    if (!ch_.read(&next, &rows)) return Bytes();
    // Whatever came with the execute is replaced by the values sent in answer to the directions.
    values.clear();
    nulls.clear();
    if (!decodeBinds(*cur, rows, &values, &nulls, &directions))
      return error(3115, "ORA-03115: unsupported network datatype or representation");
  }
  Bytes failure;
  if (!begin(&failure)) return failure;
  // The values bound, each kept as the engine's value.
  std::vector<sqlite3_value*> in(n, nullptr), vars(r.arguments.size(), nullptr);
  sqlite3_value* result = nullptr;
  // Frees every value held here, null ones included at no harm. out only borrows from vars and
  // result, so it is left out; a second free would be an error.
  auto release = [&] {
    for (sqlite3_value* v : in) sqlite3_value_free(v);
    for (sqlite3_value* v : vars) sqlite3_value_free(v);
    sqlite3_value_free(result);
  };
  if (!values.empty() && !bindRow(cur, values[0], nulls[0], &failure)) return failure;
  if (values.empty()) sqlite3_reset(cur->stmt);
  if (sqlite3_step(cur->stmt) == SQLITE_ROW)
    for (size_t i = 0; i < n; i++) in[i] = sqlite3_value_dup(sqlite3_column_value(cur->stmt, static_cast<int>(i)));
  sqlite3_reset(cur->stmt);
  std::string why;
  int number = 0;
  for (size_t k = 0; k < r.arguments.size() && !number; k++) {
    const RoutineArgument& a = r.arguments[k];
    const CallArgument& ca = b.arguments[k];
    if (ca.marker >= 0) {
      // The argument gets a copy of its own, so that a routine assigning to it does not touch the
      // marker's value and each is freed once.
      if (a.in && in[static_cast<size_t>(ca.marker)]) vars[k] = sqlite3_value_dup(in[static_cast<size_t>(ca.marker)]);
    } else if (a.out) {
      // An out argument needs a marker to come back in; a literal such as 5 has nowhere to take
      // the value.
      why = "ORA-06550: line 1, column 7:\nPLS-00363: expression '" + ca.expression + "' cannot be used as an assignment target";
      number = 6550;
    } else if (a.in) {
      number = evaluate(db_, ca.expression, &vars[k], &why);
    }
  }
  // Runs only if all the arguments were worked out. A number other than 0 is the server's error
  // number and why its text.
  if (!number) number = runRoutine(db_, r, &vars, &result, &why);
  if (number) {
    release();
    return error(static_cast<uint16_t>(number), why);
  }
  // Each out value in the type of its bind, then its indicator.
  std::vector<sqlite3_value*> out(n, nullptr);
  if (b.result >= 0) out[static_cast<size_t>(b.result)] = result;
  for (size_t k = 0; k < r.arguments.size(); k++)
    if (b.arguments[k].marker >= 0 && r.arguments[k].out) out[static_cast<size_t>(b.arguments[k].marker)] = vars[k];
  Bytes row;
  for (size_t i = 0; i < n; i++) {
    if (!(directions[i] & 0x10)) continue;
    if (!out[i]) {
      row += u8(0) + sb2(-1);
      continue;
    }
    sqlite3_stmt* st = nullptr;
    // value() reads from a statement's column, so each out value is passed through a one-column
    // query to reuse it.
    sqlite3_prepare_v2(db_, "SELECT ?", -1, &st, nullptr);
    sqlite3_bind_value(st, 1, out[i]);
    sqlite3_step(st);
    Column col;
    const uint8_t t = i < cur->binds.size() ? cur->binds[i].type : 1;
    // The column's type is cut down to the few forms needed here: numbers, dates, timestamps and
    // raw bytes keep theirs, and everything else goes as text.
    col.info.type = t == 6 || t == 2 || t == 3 ? 2 : t == 12 || t == 180 || t == 23 ? t : 1;
    row += value(col, 0, st) + sb2(0);
    sqlite3_finalize(st);
  }
  // The values may go now that their bytes have been copied into row.
  release();
  if (commitAfter || autocommit_) commit();
  if (!row.empty()) head += rowData(row);
  return head + returnParameters({0, 0, id}) + (older ? Bytes() : keyValueList({})) + cursorStatus(kVersion, 1, 0, id);
}

Bytes Conversation::fetch(const Oall8Call& c) {
  s_.count(&PeerEngine::Counts::fetches);
  const int16_t id = static_cast<int16_t>(c.cursor);
  auto it = cursors_.find(id);
  if (it == cursors_.end()) return invalidCursor(kVersion);
  Cursor* cur = it->second.get();
  current_ = id;
  if (!cur->query || !cur->stmt) return error(1002, "ORA-01002: fetch out of sequence");
  Bytes rows;
  // A row count of 0 or less still fetches one row. On false the rows already end with the error.
  if (!batch(cur, id, c.rows > 0 ? c.rows : 1, &rows)) return rows;
  return rows + cursorStatus(kVersion, cur->sent, cur->done ? 1403 : 0, id);
}

// Describes either a statement sent as text, which is prepared on a temporary cursor and dropped
// on return, or an open cursor by its id, whose columns the last execute worked out.
Bytes Conversation::describe(const Bytes& p) {
  Bytes text;
  int32_t id = 0;
  if (!decodeDescribe(p, &text, &id)) return error(3115, "ORA-03115: unsupported network datatype or representation");
  Cursor scratch;
  Cursor* cur = &scratch;
  if (text.empty()) {
    auto it = cursors_.find(static_cast<int16_t>(id));
    if (it == cursors_.end()) return invalidCursor(kVersion);
    cur = it->second.get();
    if (!cur->query) {
      return u8(8) + describeInfo(kVersion, {}, false) + cursorStatus(kVersion, 0, 0);
    }
    std::vector<ColumnInfo> infos;
    for (const Column& col : cur->columns) infos.push_back(col.info);
    return u8(8) + describeInfo(kVersion, infos, false) + cursorStatus(kVersion, 0, 0);
  }
  Bytes failure;
  if (!prepare(cur, text, &failure)) return failure;
  // Stepping runs the statement, so only one that changes nothing may be stepped. An INSERT with a
  // RETURNING clause has columns too, but must not insert a row just to be described.
  if (cur->query && sqlite3_stmt_readonly(cur->stmt)) {
    // The first row's types decide what expressions are.
    const int rc = sqlite3_step(cur->stmt);
    cur->pending = rc == SQLITE_ROW;
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return engineError(rc);
  }
  std::vector<ColumnInfo> infos;
  if (cur->query) {
    describeColumns(cur);
    for (const Column& col : cur->columns) infos.push_back(col.info);
  }
  return u8(8) + describeInfo(kVersion, infos, false) + cursorStatus(kVersion, 0, 0);
}

}  // namespace

// The steps are in the order the client sends its logon messages. One PeerLogon makes most of them
// and carries what they learn from one to the next, up to the wire form the conversation needs for
// decoding calls.
std::vector<Peer::Step> PeerEngine::session(bool shortAccept) {
  std::shared_ptr<State> s = state_;
  auto logon = std::make_shared<PeerLogon>(s->user, s->password, true, false);
  ProtocolReply p;
  p.charSet = kWireSet;
  std::vector<Peer::Step> steps = {Peer::connect(static_cast<uint16_t>(kSdu), shortAccept),
                                   Peer::step(Peer::any(), dataPacket(protocolReply(p))),
                                   logon->dataTypesStep(),
                                   logon->versionStep(versionNumber(10, 2, 0, 1)),
                                   logon->sessionKeyStep(false, 16, true),
                                   logon->passwordStep(logonStatus(true), true)};
  steps.push_back(conversation(logon->wireForm()));
  return steps;
}

Peer::Step PeerEngine::conversation(std::shared_ptr<const WireForm> leader) {
  std::shared_ptr<State> s = state_;
  auto form = std::make_shared<WireForm>();
  form->leader = std::move(leader);
  Peer::Step rest;
  // Conversation::run() reads its requests itself, the first one included, so the step must not
  // take one away beforehand.
  rest.readRequest = false;
  rest.conversation = [s, form](Peer::Channel& ch) {
    s->count(&Counts::sessions);
    std::string why;
    // Opened when the step runs rather than when it is made, so a session that never starts costs
    // no connection.
    sqlite3* db = s->open(&why);
    if (!db) {
      ch.fail("engine: " + why);
      return false;
    }
    bool ok;
    {
      // The inner block ends the conversation before the close below it, as its destructor still
      // has to take the callbacks off the connection.
      Conversation c(*s, ch, form, db);
      ok = c.run();
    }
    sqlite3_close_v2(db);
    return ok;
  };
  return rest;
}

}  // namespace tnspeer
