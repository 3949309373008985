// Describing without running: the peer answers a metadata probe of one of
// its tables (the FMTONLY wrapper or the always-false WHERE) with the
// columns the select list names and no rows, and sp_sproc_columns with the
// parameters of a procedure it knows.
#include <cctype>

#include "tdspeer.h"

namespace tdspeer {

namespace {

// Lowering keeps the length, so offsets found in the lowered text also hold in the original. The
// unsigned char cast matters because tolower is undefined for negative values.
std::string lowered(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

bool startsWith(const std::string& s, const std::string& head) { return s.compare(0, head.size(), head) == 0; }
// The size test must come first, or the subtraction would wrap for a string shorter than the tail.
bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The ODBC type, precision, length and octet length sp_sproc_columns gives
// a column of the peer's types.
struct Described {
  int dataType;
  std::string typeName;
  int precision, length;
  // Set only for varchar, nvarchar and varbinary; NULL for the other types, text and image among
  // them.
  Cell octets;
};

// The precision of nvarchar counts characters and its length bytes: length 20 gives precision 20,
// length 40 and octets "40". A decimal's length adds two to its precision, for the sign and the
// point.
Described describe(const Column& c) {
  switch (c.type) {
    case Type::Int4: return {4, "int", 10, 4, std::nullopt};
    case Type::IntN:
      if (c.length == 1) return {-6, "tinyint", 3, 1, std::nullopt};
      if (c.length == 2) return {5, "smallint", 5, 2, std::nullopt};
      if (c.length == 8) return {-5, "bigint", 19, 8, std::nullopt};
      return {4, "int", 10, 4, std::nullopt};
    case Type::VarChar:
      return {12, "varchar", static_cast<int>(c.length), static_cast<int>(c.length), std::to_string(c.length)};
    case Type::NVarChar:
      return {-9, "nvarchar", static_cast<int>(c.length), static_cast<int>(2 * c.length),
              std::to_string(2 * c.length)};
    case Type::DateTime: return {11, "datetime", 23, 16, std::nullopt};
    case Type::DecimalN: return {3, "decimal", c.precision, c.precision + 2, std::nullopt};
    case Type::Float:
      if (c.length == 4) return {7, "real", 7, 4, std::nullopt};
      return {6, "float", 15, 8, std::nullopt};
    case Type::DateTimeN: return {11, "datetime", 23, 16, std::nullopt};
    case Type::VarBinary:
      return {-3, "varbinary", static_cast<int>(c.length), static_cast<int>(c.length), std::to_string(c.length)};
    case Type::Text: return {-1, "text", 2147483647, 2147483647, std::nullopt};
    case Type::NText: return {-10, "ntext", 1073741823, 2147483646, std::nullopt};
    case Type::Image: return {-4, "image", 2147483647, 2147483647, std::nullopt};
  }
  return {4, "int", 10, 4, std::nullopt};
}

}  // namespace

// False leaves *out untouched and the request to be answered some other way. True means a reply
// was written, either the description or the error for an unknown column.
bool Peer::describeReply(const Request& r, uint8_t version, Bytes* out) {
  if (r.kind != Kind::Language || options_.tables.empty()) return false;
  std::string t = trim(r.text);
  std::string l = lowered(t);
  // These are matched against the lowered text, so they must be lower case themselves.
  static const std::string kOn = "set fmtonly on ", kOff = " set fmtonly off", kFalse = " where 1=2";
  if (startsWith(l, kOn) && endsWith(l, kOff)) {
    // Cuts the original text and not the lowered one, so that an error can quote a column name as
    // the client spelled it.
    t = trim(t.substr(kOn.size(), t.size() - kOn.size() - kOff.size()));
  } else if (endsWith(l, kFalse)) {
    t = trim(t.substr(0, t.size() - kFalse.size()));
  } else {
    return false;
  }
  // Lowered again because the wrapper was cut off; the offsets found in l below are applied to t.
  l = lowered(t);
  if (!startsWith(l, "select ")) return false;
  const size_t from = l.find(" from ");
  if (from == std::string::npos) return false;
  std::string rest = trim(t.substr(from + 6));
  // The table name ends at the first blank, and whatever follows it is ignored.
  std::string table = rest.substr(0, rest.find_first_of(" \t\r\n"));
  auto found = options_.tables.end();
  for (auto i = options_.tables.begin(); i != options_.tables.end(); ++i)
    if (lowered(i->first) == lowered(table)) found = i;
  if (found == options_.tables.end()) return false;
  std::vector<Column> cols;
  const std::string list = t.substr(7, from - 7);
  // Runs while at <= size, so a trailing comma yields one last empty item, which is then refused
  // as a column name. For "id, name" the items are cut at 0 and 3, and at becomes 9, which ends
  // the loop.
  for (size_t at = 0; at <= list.size();) {
    size_t comma = list.find(',', at);
    if (comma == std::string::npos) comma = list.size();
    std::string item = trim(list.substr(at, comma - at));
    at = comma + 1;
    if (item == "*") {
      // A star adds the table's columns in their order and can stand beside named ones, so "*, id"
      // describes id twice.
      cols.insert(cols.end(), found->second.begin(), found->second.end());
      continue;
    }
    bool known = false;
    for (const Column& c : found->second)
      if (lowered(c.name) == lowered(item)) {
        // Copies the table's own column, so the reply carries the name as configured, whatever
        // case the client used.
        cols.push_back(c);
        known = true;
        break;
      }
    // The first unknown name ends the reply with an error, and the columns collected so far are
    // dropped.
    if (!known) {
      *out = error(207, 1, 16, "Invalid column name '" + item + "'.", version) + done(kDoneError);
      return true;
    }
  }
  *out = columns(cols, version) + done();
  return true;
}

// Appends one row for each parameter of the procedure named by the first parameter, compared
// without case. False means no such procedure is known, and *rows is then unchanged.
bool Peer::procedureColumnRows(const std::vector<RpcParam>& params, std::vector<Row>* rows) {
  if (params.empty() || params[0].null) return false;
  auto found = options_.procedureParams.end();
  for (auto i = options_.procedureParams.begin(); i != options_.procedureParams.end(); ++i)
    if (lowered(i->first) == lowered(params[0].value)) found = i;
  if (found == options_.procedureParams.end()) return false;
  int ordinal = 0;
  for (const ProcedureParam& p : found->second) {
    const Described d = describe(p.column);
    // Cells are positional and follow the column order of sp_sproc_columns. The procedure name is
    // the configured spelling plus ";1", scale is filled only for decimals, and the ordinal starts
    // at 0, so the second parameter gets "1".
    rows->push_back({std::string("db"), std::string("dbo"), found->first + ";1", p.name, std::to_string(p.columnType),
                     std::to_string(d.dataType), d.typeName, std::to_string(d.precision), std::to_string(d.length),
                     p.column.type == Type::DecimalN ? Cell(std::to_string(p.column.scale)) : Cell(std::nullopt),
                     std::string("10"), std::string(p.column.nullable ? "1" : "0"), std::nullopt, std::nullopt,
                     std::to_string(d.dataType), std::nullopt, d.octets, std::to_string(ordinal++),
                     std::string(p.column.nullable ? "YES" : "NO")});
  }
  return true;
}

}  // namespace tdspeer
