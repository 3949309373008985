// The peer's catalog: the result shapes of the server's catalog procedures
// with scripted rows, sp_datatype_info with a small type table of its own,
// the SELECTs of literals that type batches are made of, and the database
// list, probes and table query of a catalog pattern under 4.2. A server
// cursor opened over a catalog procedure serves its rows through the
// cursor (tdspeercatcursor.cpp).
#include <algorithm>
#include <cctype>
#include <cstring>

#include "tdspeer.h"

namespace tdspeer {

namespace {

// These four helpers keep the column lists below short: each fixes a type and length, so a list
// shows only the names. The 2 and 4 are the byte widths of the nullable integer type.
Column name(const std::string& n) { return Column{n, Type::NVarChar, 128}; }
Column small(const std::string& n) { return Column{n, Type::IntN, 2}; }
Column integer(const std::string& n) { return Column{n, Type::IntN, 4}; }
Column text(const std::string& n, unsigned length = 254) { return Column{n, Type::VarChar, length}; }

// The cast to unsigned char matters, because tolower is undefined for a negative char, which a
// byte above 0x7F can be.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The procedure's name without a database or owner prefix, and the
// database it names (brackets taken away).
std::string baseName(const std::string& rpc, std::string* database) {
  // The first part of the name is gathered here and counts as a database only if a dot follows it.
  // For "master..sp_tables" the scan stops on the first dot with db "master", and the text after
  // the last dot, "sp_tables", is returned.
  std::string db;
  size_t at = 0;
  if (!rpc.empty() && rpc[0] == '[') {
    for (at = 1; at < rpc.size(); ++at) {
      if (rpc[at] == ']') {
        // Inside brackets a doubled ] stands for one: "[a]]b]..sp_tables" names the database a]b.
        if (at + 1 < rpc.size() && rpc[at + 1] == ']') {
          db += ']';
          ++at;
          continue;
        }
        // Steps past the closing bracket, so that the test below finds the dot, if there is one.
        ++at;
        break;
      }
      db += rpc[at];
    }
  } else {
    while (at < rpc.size() && rpc[at] != '.') db += rpc[at++];
  }
  // With no dot after the first part there is no database. The name goes back exactly as it came,
  // brackets included, and the output is cleared so that no old value stays in it.
  if (at >= rpc.size() || rpc[at] != '.') {
    database->clear();
    return rpc;
  }
  *database = db;
  // Cutting at the last dot drops an owner part as well: "[my db].dbo.sp_tables" gives
  // "sp_tables".
  size_t dot = rpc.rfind('.');
  return rpc.substr(dot + 1);
}

// A LIKE match with %, _ and [set] as the server reads them.
bool like(const std::string& value, size_t v, const std::string& pattern, size_t p) {
  // v and p are the positions reached in the value and the pattern. Only % needs a recursive call;
  // the other pattern elements take exactly one character of the value and move both positions on.
  while (p < pattern.size()) {
    char c = pattern[p];
    if (c == '%') {
      // Each possible tail of the value is tried against the rest of the pattern. The bound is <=
      // so that the empty tail is tried too; without it "ab" would not match "ab%".
      for (size_t k = v; k <= value.size(); ++k)
        if (like(value, k, pattern, p + 1)) return true;
      return false;
    }
    if (v >= value.size()) return false;
    if (c == '[') {
      // A set is also the way to write a wildcard as a plain character: a[_]b matches "a_b" but
      // not "axb". A bracket that is never closed matches nothing.
      size_t close = pattern.find(']', p + 1);
      if (close == std::string::npos) return false;
      std::string set = pattern.substr(p + 1, close - p - 1);
      if (set.find(value[v]) == std::string::npos) return false;
      p = close + 1;
      ++v;
      continue;
    }
    if (c != '_' && std::tolower(static_cast<unsigned char>(c)) != std::tolower(static_cast<unsigned char>(value[v])))
      return false;
    ++p;
    ++v;
  }
  // With the pattern used up, the value must be used up too: "abc" does not match "ab".
  return v == value.size();
}

// The literal at text[at] ('...' with doubled quotes); false when none.
bool quoted(const std::string& text, size_t* at, std::string* out) {
  // On success *at is left one past the closing quote. On failure it does not move, which lets a
  // caller try another kind of literal at the same place. 'it''s' gives it's.
  if (*at >= text.size() || text[*at] != '\'') return false;
  out->clear();
  for (size_t i = *at + 1; i < text.size(); ++i) {
    if (text[i] == '\'') {
      if (i + 1 < text.size() && text[i + 1] == '\'') {
        *out += '\'';
        ++i;
        continue;
      }
      *at = i + 1;
      return true;
    }
    *out += text[i];
  }
  // The text ended before a closing quote: *out holds what was read so far, and *at is unchanged.
  return false;
}

// The 19 columns stand in the order of the cells in typeInfoRows, which have no names of their
// own. A column added or moved here needs the same change in every row there.
std::vector<Column> typeInfoColumns() {
  return {name("TYPE_NAME"),      small("DATA_TYPE"),        integer("PRECISION"),      text("LITERAL_PREFIX", 32),
          text("LITERAL_SUFFIX", 32), text("CREATE_PARAMS", 32), small("NULLABLE"),      small("CASE_SENSITIVE"),
          small("SEARCHABLE"),    small("UNSIGNED_ATTRIBUTE"), small("MONEY"),          small("AUTO_INCREMENT"),
          name("LOCAL_TYPE_NAME"), small("MINIMUM_SCALE"),   small("MAXIMUM_SCALE"),    small("SQL_DATA_TYPE"),
          small("SQL_DATETIME_SUB"), integer("NUM_PREC_RADIX"), small("INTERVAL_PRECISION")};
}

// The peer's own type table, written apart from the driver's batches.
std::vector<Row> typeInfoRows(int type, bool odbc3, bool full = false) {
  // An empty optional is a NULL cell; the other cells are written as text, numbers included.
  const Cell n;
  // ODBC 3 numbers the timestamp type 93 where ODBC 2 used 11. Only DATA_TYPE changes with the
  // version; SQL_DATA_TYPE stays 9 with subcode 3.
  const std::string datetime = odbc3 ? "93" : "11";
  // The SQL mode's tables hold every type of the engine's mapping.
  std::vector<Row> more = {
      {"bigint", "-5", "19", n, n, n, "1", "0", "2", "0", "0", "0", "bigint", "0", "0", "-5", n, "10", n},
      {"tinyint", "-6", "3", n, n, n, "1", "0", "2", "1", "0", "0", "tinyint", "0", "0", "-6", n, "10", n},
      {"text", "-1", "2147483647", "'", "'", n, "1", "0", "1", n, "0", n, "text", n, n, "-1", n, n, n},
      {"decimal", "3", "38", n, n, "precision,scale", "1", "0", "2", "0", "0", "0", "decimal", "0", "38", "3", n, "10",
       n},
      {"numeric", "2", "38", n, n, "precision,scale", "1", "0", "2", "0", "0", "0", "numeric", "0", "38", "2", n, "10",
       n},
      {"smallint", "5", "5", n, n, n, "1", "0", "2", "0", "0", "0", "smallint", "0", "0", "5", n, "10", n},
      {"float", "6", "15", n, n, n, "1", "0", "2", "0", "0", "0", "float", n, n, "6", n, "10", n},
      {"real", "7", "7", n, n, n, "1", "0", "2", "0", "0", "0", "real", n, n, "7", n, "10", n},
  };
  std::vector<Row> all = {
      {"nvarchar", "-9", "4000", "N'", "'", "max length", "1", "0", "3", n, "0", n, "nvarchar", n, n, "-9", n, n, n},
      {"varbinary", "-3", "8000", "0x", n, "max length", "1", "0", "2", n, "0", n, "varbinary", n, n, "-3", n, n, n},
      {"char", "1", "8000", "'", "'", "length", "1", "0", "3", n, "0", n, "char", n, n, "1", n, n, n},
      {"int", "4", "10", n, n, n, "1", "0", "2", "0", "0", "0", "int", "0", "0", "4", n, "10", n},
      {"varchar", "12", "8000", "'", "'", "max length", "1", "0", "3", n, "0", n, "varchar", n, n, "12", n, n, n},
      {"datetime", datetime, "23", "'", "'", n, "1", "0", "3", n, "0", n, "datetime", "3", "3", "9", "3", n, n},
  };
  if (full) {
    all.insert(all.end(), more.begin(), more.end());
    // The codes are compared as numbers, since as text "12" would sort before "2". The comparison
    // reads cell 1 without a check, so every row needs a DATA_TYPE.
    std::stable_sort(all.begin(), all.end(), [](const Row& a, const Row& b) { return std::stoi(*a[1]) < std::stoi(*b[1]); });
  }
  // Type 0 asks for all types. Any other value picks the rows with that DATA_TYPE: 12 gives
  // varchar, and 11 gives datetime only when odbc3 is false, because the row carries 93 otherwise.
  if (type == 0) return all;
  std::vector<Row> chosen;
  for (const Row& r : all)
    if (r[1] && std::stoi(*r[1]) == type) chosen.push_back(r);
  return chosen;
}

// Reads the low byte first. The cast to int16_t brings back the sign: bytes F7 FF are 0xFFF7,
// which is -9, the code of nvarchar. The caller must make sure that there are two bytes.
int16_t le16At(const Bytes& b) {
  return static_cast<int16_t>(static_cast<uint8_t>(b[0]) | (static_cast<uint8_t>(b[1]) << 8));
}

}  // namespace

// The names are compared without regard to case, and variants such as sp_tables_ex share the shape
// of the plain procedure. Scripted rows must have their cells in the order given here.
std::vector<Column> catalogColumns(const std::string& procedure) {
  const std::string p = lower(procedure);
  if (p == "sp_tables" || p == "sp_tables_ex" || p == "sp_tableswc")
    return {name("TABLE_QUALIFIER"), name("TABLE_OWNER"), name("TABLE_NAME"), text("TABLE_TYPE", 32),
            text("REMARKS")};
  if (p == "sp_columns" || p == "sp_columns_ex")
    return {name("TABLE_QUALIFIER"), name("TABLE_OWNER"), name("TABLE_NAME"),  name("COLUMN_NAME"),
            small("DATA_TYPE"),      name("TYPE_NAME"),   integer("PRECISION"), integer("LENGTH"),
            small("SCALE"),          small("RADIX"),      small("NULLABLE"),    text("REMARKS"),
            text("COLUMN_DEF"),      small("SQL_DATA_TYPE"), small("SQL_DATETIME_SUB"), integer("CHAR_OCTET_LENGTH"),
            integer("ORDINAL_POSITION"), text("IS_NULLABLE", 3)};
  if (p == "sp_statistics" || p == "sp_indexes")
    return {name("TABLE_QUALIFIER"), name("TABLE_OWNER"), name("TABLE_NAME"), small("NON_UNIQUE"),
            name("INDEX_QUALIFIER"), name("INDEX_NAME"),  small("TYPE"),      small("SEQ_IN_INDEX"),
            name("COLUMN_NAME"),     text("COLLATION", 1), integer("CARDINALITY"), integer("PAGES"),
            text("FILTER_CONDITION", 128)};
  if (p == "sp_special_columns")
    return {small("SCOPE"), name("COLUMN_NAME"), small("DATA_TYPE"), name("TYPE_NAME"),
            integer("PRECISION"), integer("LENGTH"), small("SCALE"), small("PSEUDO_COLUMN")};
  if (p == "sp_pkeys" || p == "sp_primarykeys")
    return {name("TABLE_QUALIFIER"), name("TABLE_OWNER"), name("TABLE_NAME"), name("COLUMN_NAME"),
            small("KEY_SEQ"), name("PK_NAME")};
  if (p == "sp_fkeys" || p == "sp_foreignkeys")
    return {name("PKTABLE_QUALIFIER"), name("PKTABLE_OWNER"), name("PKTABLE_NAME"), name("PKCOLUMN_NAME"),
            name("FKTABLE_QUALIFIER"), name("FKTABLE_OWNER"), name("FKTABLE_NAME"), name("FKCOLUMN_NAME"),
            small("KEY_SEQ"),          small("UPDATE_RULE"),  small("DELETE_RULE"),  name("FK_NAME"),
            name("PK_NAME"),           small("DEFERRABILITY")};
  if (p == "sp_table_privileges" || p == "sp_table_privileges_ex")
    return {name("TABLE_QUALIFIER"), name("TABLE_OWNER"), name("TABLE_NAME"), name("GRANTOR"),
            name("GRANTEE"),         text("PRIVILEGE", 32), text("IS_GRANTABLE", 3)};
  if (p == "sp_column_privileges" || p == "sp_column_privileges_ex")
    return {name("TABLE_QUALIFIER"), name("TABLE_OWNER"), name("TABLE_NAME"), name("COLUMN_NAME"),
            name("GRANTOR"),         name("GRANTEE"),     text("PRIVILEGE", 32), text("IS_GRANTABLE", 3)};
  if (p == "sp_stored_procedures")
    return {name("PROCEDURE_QUALIFIER"), name("PROCEDURE_OWNER"), name("PROCEDURE_NAME"), integer("NUM_INPUT_PARAMS"),
            integer("NUM_OUTPUT_PARAMS"), integer("NUM_RESULT_SETS"), text("REMARKS"), small("PROCEDURE_TYPE")};
  if (p == "sp_sproc_columns")
    return {name("PROCEDURE_QUALIFIER"), name("PROCEDURE_OWNER"), name("PROCEDURE_NAME"), name("COLUMN_NAME"),
            small("COLUMN_TYPE"),   small("DATA_TYPE"),  name("TYPE_NAME"),      integer("PRECISION"),
            integer("LENGTH"),      small("SCALE"),      small("RADIX"),         small("NULLABLE"),
            text("REMARKS"),        text("COLUMN_DEF"),  small("SQL_DATA_TYPE"), small("SQL_DATETIME_SUB"),
            integer("CHAR_OCTET_LENGTH"), integer("ORDINAL_POSITION"), text("IS_NULLABLE", 3)};
  if (p == "sp_datatype_info") return typeInfoColumns();
  // The empty list is how callers learn that a name is no catalog procedure; catalogCall turns
  // such a request down on that sign alone.
  return {};
}

// Builds the whole reply of a procedure call: column description, rows, row count, return status
// and the closing DONEPROC. A row that does not fit its columns stops the program with the reason
// on stderr, so a mistake in scripted rows shows at once and no broken reply is sent.
Bytes catalogResult(const std::string& procedure, const std::vector<Row>& rows, uint8_t version) {
  Bytes out = columns(catalogColumns(procedure), version);
  for (const Row& r : rows) {
    std::string why;
    if (!row(catalogColumns(procedure), r, version, &out, &why)) {
      fprintf(stderr, "tdspeer::catalogResult: %s\n", why.c_str());
      abort();
    }
  }
  // kDoneMore tells the client that the reply goes on after the row count; the return status and
  // the DONEPROC still follow it.
  return out + doneInProc(kDoneCount | kDoneMore, 0xC1, static_cast<uint32_t>(rows.size())) + returnStatus(0) +
         doneProc();
}

// Reads selects of literals joined by "union all". The first select names and types the columns
// and also gives the first row; later ones give bare literals. "select
// A=convert(int,1),B=convert(varchar(9),'x') union all select 2,null" yields columns A and B and
// the rows 1, x and 2, NULL. On false, the two outputs may be partly filled.
bool literalSelect(const std::string& t, std::vector<Column>* cols, std::vector<Row>* rows) {
  size_t at = 0;
  auto blank = [&] {
    while (at < t.size() && std::isspace(static_cast<unsigned char>(t[at]))) ++at;
  };
  // Takes a word only if it matches whole, in any case, so "selected" is not taken for "select".
  // On a mismatch just the leading blanks are consumed, and another word can be tried. w must be
  // given in lower case.
  auto word = [&](const char* w) {
    blank();
    size_t n = strlen(w);
    if (t.size() - at < n || lower(t.substr(at, n)) != w) return false;
    if (at + n < t.size() && (std::isalnum(static_cast<unsigned char>(t[at + n])) || t[at + n] == '_')) return false;
    at += n;
    return true;
  };
  // Tries a quoted string, then null, then a whole number with an optional minus. Numbers stay
  // text, as the cells of a Row are.
  auto literal = [&](Cell* cell) {
    blank();
    std::string s;
    // The comma operator stores the cell first and then makes true the returned value.
    if (quoted(t, &at, &s)) return *cell = s, true;
    if (word("null")) return *cell = std::nullopt, true;
    size_t b = at;
    if (at < t.size() && t[at] == '-') ++at;
    while (at < t.size() && std::isdigit(static_cast<unsigned char>(t[at]))) ++at;
    // Nothing read, or a minus with no digit after it, is no literal.
    if (at == b || (t[b] == '-' && at == b + 1)) return false;
    *cell = t.substr(b, at - b);
    return true;
  };
  cols->clear();
  rows->clear();
  bool head = true;
  for (;;) {
    if (!word("select")) return false;
    Row r;
    for (;;) {
      blank();
      Cell cell;
      // Only the first select has the form NAME=convert(TYPE,LITERAL), so columns are added in
      // this branch alone.
      if (head) {
        size_t eq = t.find('=', at);
        if (eq == std::string::npos) return false;
        std::string n = t.substr(at, eq - at);
        at = eq + 1;
        if (!word("convert")) return false;
        blank();
        if (at >= t.size() || t[at] != '(') return false;
        size_t comma = t.find(',', at);
        if (comma == std::string::npos) return false;
        // The type is the text between the bracket and the first comma, so "varchar(9)" keeps its
        // length. The tests below look only at how it begins: what is neither smallint nor int
        // becomes a VarChar of 128, whatever length was written.
        std::string type = lower(t.substr(at + 1, comma - at - 1));
        at = comma + 1;
        if (!literal(&cell)) return false;
        blank();
        if (at >= t.size() || t[at] != ')') return false;
        ++at;
        if (type.rfind("smallint", 0) == 0)
          cols->push_back(small(n));
        else if (type.rfind("int", 0) == 0)
          cols->push_back(integer(n));
        else
          cols->push_back(text(n, 128));
      } else if (!literal(&cell)) {
        return false;
      }
      r.push_back(cell);
      blank();
      if (at < t.size() && t[at] == ',') {
        ++at;
        continue;
      }
      break;
    }
    // Each select must give as many cells as there are columns. The first one does so by
    // construction; the check is for those after "union all".
    if (r.size() != cols->size()) return false;
    rows->push_back(r);
    head = false;
    blank();
    if (at >= t.size()) return true;
    // "where 0=1" belongs to the select it follows, so only that select's row is taken back. After
    // a single select this leaves the columns with no rows. Nothing but blanks may come after it.
    if (word("where")) {
      blank();
      if (t.compare(at, 3, "0=1") != 0) return false;
      at += 3;
      rows->pop_back();
      blank();
      return at >= t.size();
    }
    if (!word("union") || !word("all")) return false;
  }
}

// Gives the parameter names of a procedure in the order in which unnamed arguments are matched to
// them, so the order within each string matters. A database or owner prefix is ignored, and a
// procedure not in the table gives an empty list.
std::vector<std::string> catalogParamNames(const std::string& procedure) {
  std::string database;
  const std::string base = lower(baseName(procedure, &database));
  static const struct {
    const char* procedure;
    const char* names;
  } kPositions[] = {
      {"sp_tables", "@table_name @table_owner @table_qualifier @table_type"},
      {"sp_columns", "@table_name @table_owner @table_qualifier @column_name @ODBCVer"},
      {"sp_pkeys", "@table_name @table_owner @table_qualifier"},
      {"sp_fkeys", "@pktable_name @pktable_owner @pktable_qualifier @fktable_name @fktable_owner @fktable_qualifier"},
      {"sp_statistics", "@table_name @table_owner @table_qualifier @index_name @is_unique @accuracy"},
      {"sp_special_columns", "@table_name @table_owner @table_qualifier @col_type @scope @nullable @ODBCVer"},
      {"sp_datatype_info", "@data_type @ODBCVer"},
      {"sp_stored_procedures", "@sp_name @sp_owner @sp_qualifier"},
      {"sp_sproc_columns", "@procedure_name @procedure_owner @procedure_qualifier @column_name @ODBCVer"},
  };
  std::vector<std::string> positions;
  for (const auto& k : kPositions)
    if (base == k.procedure) {
      std::string names = k.names;
      // Cuts the string at single blanks: in "@data_type @ODBCVer" the first blank is at 10, so
      // the next name starts at 11. The last name ends with the string.
      for (size_t b = 0; b < names.size();) {
        size_t e = names.find(' ', b);
        if (e == std::string::npos) e = names.size();
        positions.push_back(names.substr(b, e - b));
        b = e + 1;
      }
    }
  return positions;
}

// An unnamed parameter gets the name that belongs to its position in the whole list. Names already
// sent are kept, and parameters beyond the known positions stay unnamed.
void nameCatalogParams(const std::string& procedure, std::vector<RpcParam>* params) {
  const std::vector<std::string> names = catalogParamNames(procedure);
  for (size_t k = 0; k < params->size() && k < names.size(); ++k)
    if ((*params)[k].name.empty()) (*params)[k].name = names[k];
}

// Reads a procedure call written as text, with or without exec, into the parameter form an RPC
// gives, so that catalogCall can serve both. "exec sp_tables 'a%', @table_type = N'TABLE'" gives
// @table_name a% and @table_type TABLE. On false, params may hold the arguments read so far, while
// *procedure is set only on success.
bool languageCall(const std::string& statement, std::string* procedure, std::vector<RpcParam>* params) {
  // A copy is needed because double quotes are rewritten in the text further down.
  std::string t = statement;
  size_t at = 0;
  auto blank = [&] {
    while (at < t.size() && std::isspace(static_cast<unsigned char>(t[at]))) ++at;
  };
  // Dots and brackets count as part of a word, so a name like [db]..sp_tables is read in one
  // piece.
  auto word = [&] {
    blank();
    size_t b = at;
    while (at < t.size() && (std::isalnum(static_cast<unsigned char>(t[at])) || strchr("_@#$.[]", t[at]))) ++at;
    return t.substr(b, at - b);
  };
  std::string name = word();
  if (lower(name) == "exec" || lower(name) == "execute") name = word();
  if (name.empty()) return false;
  std::string database;
  const std::string base = lower(baseName(name, &database));
  const std::vector<std::string> positions = catalogParamNames(base);
  // No known parameter names means that the statement does not call one of the listed procedures.
  if (positions.empty()) return false;
  params->clear();
  for (size_t k = 0;; ++k) {
    blank();
    // The end of the text is the normal way out, also for a call without arguments, which leaves
    // params empty.
    if (at >= t.size()) break;
    RpcParam p;
    // A named argument keeps its own name; one without takes the name at its place in the call.
    // Arguments beyond the known positions stay unnamed.
    if (t[at] == '@') {
      p.name = word();
      blank();
      if (at >= t.size() || t[at] != '=') return false;
      ++at;
      blank();
    } else if (k < positions.size()) {
      p.name = positions[k];
    }
    // Skips the N of N'...', since the value is read the same way with or without it.
    if (at < t.size() && (t[at] == 'N' || t[at] == 'n') && at + 1 < t.size() && t[at + 1] == '\'') ++at;
    std::string text;
    // With QUOTED_IDENTIFIER off, as drivers set it, "..." is a string too.
    if (at < t.size() && t[at] == '"') {
      size_t close = t.find('"', at + 1);
      if (close == std::string::npos) return false;
      // Both quotes become single ones so that quoted() can read the string. One character
      // replaces one, so the position in the text stays valid.
      t.replace(at, 1, "'");
      t.replace(close, 1, "'");
    }
    if (quoted(t, &at, &text)) {
      p.type = 0xE7;
      p.value = text;
    } else {
      std::string v = word();
      if (lower(v) == "null") {
        p.type = 0xE7;
        p.null = true;
      } else {
        if (v.empty()) return false;
        // A bare name stands for itself, as the server takes it.
        if (v.find_first_not_of("-0123456789") != std::string::npos) {
          p.type = 0xE7;
          p.value = v;
          for (const std::string& known : positions)
            if (lower(known) == lower(p.name)) p.name = known;
          params->push_back(p);
          blank();
          if (at < t.size() && t[at] == ',') ++at;
          continue;
        }
        const int n = atoi(v.c_str());
        // The version travels as a single byte, since catalogCall compares the first byte of
        // @ODBCVer with 3. Other numbers go as type 0x34 in two bytes, the form in which
        // catalogCall looks for the data type.
        if (lower(p.name) == "@odbcver") {
          p.type = 0x30;
          p.value = u8(static_cast<unsigned>(n));
        } else {
          p.type = 0x34;
          p.value = le16(static_cast<unsigned>(n));
        }
      }
    }
    // Replaces a name typed in any case with the table's spelling. catalogCall compares names
    // exactly, so without this "@odbcver=3" would not be seen as @ODBCVer.
    for (const std::string& known : positions)
      if (lower(known) == lower(p.name)) p.name = known;
    params->push_back(p);
    blank();
    if (at < t.size() && t[at] == ',') ++at;
  }
  *procedure = name;
  return true;
}

// Sends a request down one of three ways: a batch of exactly one statement that calls a listed
// procedure, an RPC, or a batch known by its text. False means that the request was not answered
// here. A batch read as a call is not tried again as text when catalogCall turns it down.
bool Peer::catalogReply(const Request& r, uint8_t version, Bytes* out) {
  std::string called;
  std::vector<RpcParam> spoken;
  const bool language = r.kind == Kind::Language && splitBatch(r.text).size() == 1 &&
                        languageCall(splitBatch(r.text)[0], &called, &spoken);
  // Spoken as a batch, the procedure's reply is followed by the batch's DONE.
  if (language) {
    if (!catalogCall(r, version, called, spoken, out)) return false;
    finishBatch(out);
    return true;
  }
  if (r.kind == Kind::Rpc) return catalogCall(r, version, r.text, {}, out);
  return catalogBatch(r, version, out);
}

// Answers a catalog procedure however it was called: as an RPC, as text, or through a server
// cursor. It returns false when the parameters cannot be decoded or the name has no catalog
// columns. An unknown database is still an answer, an error reply with true.
bool Peer::catalogCall(const Request& r, uint8_t version, const std::string& called,
                       const std::vector<RpcParam>& spoken, Bytes* out) {
  {
    std::string database;
    std::string procedure = baseName(called, &database);
    std::vector<RpcParam> params = spoken;
    std::string why;
    // An RPC's own parameters, unless the caller decoded them already.
    if (r.kind == Kind::Rpc && !r.payload.empty() && !decodeRpcParams(r.payload, &params, &why, version)) return false;
    // A server cursor over a catalog procedure names it in its second
    // parameter; its rows are then served through the cursor.
    const std::string opener = procedure;
    std::vector<RpcParam> head;
    // The size test protects params[1], which holds the name of the procedure to open.
    const bool cursorForm = (procedure == "sp_ddopen" || procedure == "sp_cursoropen") && params.size() > 1;
    if (cursorForm) {
      procedure = params[1].value;
      // Up to five leading parameters belong to the cursor call and the rest to the catalog
      // procedure: of seven, five go to head and two remain. The minimum keeps a short call of two
      // to four parameters within the list.
      const size_t n = std::min<size_t>(params.size(), 5);
      head.assign(params.begin(), params.begin() + n);
      params.erase(params.begin(), params.begin() + n);
    }
    // Checked after the cursor form is unwrapped, so a cursor opened over an ordinary statement is
    // turned down here as well.
    if (catalogColumns(procedure).empty()) return false;

    const std::string& hold = options_.catalogHoldProcedure;
    // Either name may be set in the option: the catalog procedure itself, or the opener, which
    // then covers any catalog procedure opened through it.
    if (!hold.empty() && (hold == procedure || hold == opener)) cursorHoldNext_ = true;
    // Picks the form of the reply in one place, so the branches below only have to produce rows.
    auto answer = [&](const std::vector<Row>& rows) {
      return cursorForm ? catalogCursorOpen(procedure, head, rows, version) : catalogResult(procedure, rows, version);
    };
    // A database named in the call must be in the configured list, compared without regard to
    // case; otherwise the client gets error 911. A call without a database skips the check.
    if (!database.empty()) {
      bool known = false;
      for (const std::string& d : options_.databases) known = known || lower(d) == lower(database);
      if (!known) {
        *out = error(911, 1, 16, "Could not locate entry in sysdatabases for database '" + database + "'.",
                     version) +
               doneProc(kDoneError);
        return true;
      }
    }
    if (procedure == "sp_datatype_info") {
      int type = 0;
      bool odbc3 = false;
      for (const RpcParam& p : params) {
        // The data type is known by its form, type 0x34 with two bytes, and not by its name. If it
        // is absent, type stays 0 and all types are listed.
        if (p.type == 0x34 && p.value.size() == 2) type = le16At(p.value);
        if (p.name == "@ODBCVer" && !p.value.empty() && static_cast<uint8_t>(p.value[0]) == 3) odbc3 = true;
      }
      *out = answer(typeInfoRows(type, odbc3, !options_.sqlDatabase.empty()));
      return true;
    }
    std::vector<Row> defined;
    // Rows supplied by procedureColumnRows come before scripted ones; when it returns false, the
    // scripted rows below are used.
    if (lower(procedure) == "sp_sproc_columns" && procedureColumnRows(params, &defined)) {
      *out = answer(defined);
      return true;
    }
    // The lookup uses the name as the client spelled it. A procedure with no scripted rows still
    // gets its columns, with an empty result and no error.
    auto scripted = options_.catalogRows.find(procedure);
    *out = answer(scripted == options_.catalogRows.end() ? std::vector<Row>() : scripted->second);
    return true;
  }
}

// Recognises batches by how their text begins, exactly as written, and the first branch that fits
// decides. Unlike catalogCall, it answers with plain result sets and has no procedure status to
// send.
bool Peer::catalogBatch(const Request& r, uint8_t version, Bytes* out) {
  if (r.kind != Kind::Language) return false;
  const std::string& t = r.text;
  std::vector<Column> cols;
  std::vector<Row> rows;
  if (t.rfind("select TYPE_NAME=", 0) == 0) {
    // Once the opening words fit, a batch that cannot be read gets a syntax error as its answer
    // and is not passed on.
    if (!literalSelect(t, &cols, &rows)) {
      *out = error(102, 1, 15, "Incorrect syntax in the type batch.", version) + done(kDoneError);
      return true;
    }
    *out = resultSet(cols, rows, version);
    return true;
  }
  static const std::string kList = "select name from master..sysdatabases where name like ";
  if (t.rfind(kList, 0) == 0) {
    size_t at = kList.size();
    std::string pattern;
    // The position starts right after the fixed text, where the quoted pattern must stand.
    if (!quoted(t, &at, &pattern)) return false;
    // "model" is left out whatever the pattern is, so '%' lists every configured database but that
    // one. With no match the client still gets the name column and no rows.
    for (const std::string& d : options_.databases)
      if (d != "model" && like(d, 0, pattern, 0)) rows.push_back({d});
    *out = resultSet({name("name")}, rows, version);
    return true;
  }
  static const std::string kProbe = "select '";
  // Text that mentions TABLE_QUALIFIER is kept out of this branch even if it begins like a probe.
  if (t.rfind(kProbe, 0) == 0 && t.find("..sysusers where suid=suser_id()") != std::string::npos &&
      t.find("TABLE_QUALIFIER") == std::string::npos) {
    // One probe per database: a row, or 916 for a database the login may
    // not use.
    size_t at = 0;
    Bytes reply;
    // Moving on by 7, the length of "select ", puts the position on the quoted database name.
    // quoted() then moves it past the name, and the search for the next probe starts there. A
    // select without a quoted string ends the loop.
    while ((at = t.find("select ", at)) != std::string::npos) {
      at += 7;
      std::string db;
      if (!quoted(t, &at, &db)) break;
      bool refused = false;
      for (const std::string& d : options_.noAccessDatabases) refused = refused || lower(d) == lower(db);
      // Each probe's part ends with kDoneMore, for a refusal too, so the client reads on to the
      // next one; the plain DONE added after the loop closes the reply. With a second database of
      // two refused, it gets one row, then 916, then the end.
      if (refused)
        reply += error(916, 1, 14, "Server user 'peer' is not a valid user in database '" + db + "'.", version) +
                 done(kDoneError | kDoneMore);
      else {
        const std::vector<Column> probe = {text("", 128)};
        std::string why;
        reply += columns(probe, version);
        if (!row(probe, {db}, version, &reply, &why)) return false;
        reply += done(kDoneCount | kDoneMore, 0xC1, 1);
      }
    }
    *out = reply + done();
    return true;
  }
  // The table query is served from the rows scripted for sp_tables, with the same columns.
  // Conditions in the text are not evaluated: the scripted rows are returned as they are, or none
  // if there is no script.
  if (t.rfind("select TABLE_QUALIFIER=convert(sysname,", 0) == 0 || t == "sp_tables ''") {
    auto scripted = options_.catalogRows.find("sp_tables");
    *out = resultSet(catalogColumns("sp_tables"),
                     scripted == options_.catalogRows.end() ? std::vector<Row>() : scripted->second, version);
    return true;
  }
  return false;
}

}  // namespace tdspeer
