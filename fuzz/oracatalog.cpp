// The Oracle catalog queries over any search arguments and settings, and
// the catalog rows over any dictionary row.
//
// Input: byte 0 picks the work (bits 0-3: 0-9 a row of tables, columns,
// column privileges, table privileges, primary keys, foreign keys,
// procedures, procedure columns, statistics or special columns; 10 and up
// the texts) and byte 1 the settings or the row context. For the texts the
// rest is split at line feeds into the catalog, schema, table, column, the
// three patterns, the foreign-key catalog, schema and table, and the logon
// user (UTF-8 with lone surrogates, fuzz::wide), an empty one absent when
// byte 2 or 3 has its bit; byte 4 the table types, byte 5 the list kind.
// For a row the select columns follow, each a tag byte (0 NULL, 1 a number
// of 4 bytes, else text: a length byte and its bytes).
//
// Checks: a text fails only for a catalog name that is no link name or for
// two catalogs of SQLForeignKeys, with an error posted; every text built
// has its quotes in pairs, and with each literal taken as one token and the
// link suffix taken out it is the text the same call gives for plain
// placeholder arguments, so no argument reaches the SQL but as a literal or
// a link name. Every ODBC column of a row reads (column 0 and the one past
// the last are refused); a text value lies inside a cell or is one of the
// driver's short constants; a wide value is the catalog argument, empty or
// made in the value's room.
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fuzzsupport.h"
#include "or8catalogrows.h"
#include "or8catalogsql.h"
#include "zustrcmp.h"

namespace {

using U16 = std::u16string;

const unsigned short* P(const U16* s) { return s ? reinterpret_cast<const unsigned short*>(s->c_str()) : nullptr; }

bool linkName(const U16* c) {
  if (!c) return true;
  for (char16_t u : *c)
    if (!((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '_' || u == '$' ||
          u == '#' || u == '.' || u == '@'))
      return *c == u"%";
  return true;
}

bool hasSuffix(const U16* c) { return c && !c->empty() && *c != u"%"; }

// Each literal (quote, text with doubled quotes, quote) as one "Q"; an
// unclosed one is left as it is, which the comparison then shows.
U16 tokens(const U16& s, char16_t quote) {
  U16 out;
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] != quote) {
      out += s[i];
      continue;
    }
    size_t j = i + 1;
    for (;;) {
      if (j >= s.size()) return out + s.substr(i);
      if (s[j] == quote) {
        if (j + 1 < s.size() && s[j + 1] == quote) {
          j += 2;
          continue;
        }
        break;
      }
      j++;
    }
    out += u'Q';
    i = j;
  }
  return out;
}

U16 without(U16 s, const U16& part) {
  if (part.empty()) return s;
  for (size_t at; (at = s.find(part)) != U16::npos;) s.erase(at, part.size());
  return s;
}

enum Hook { TABLES, COLUMNS, COLPRIV, TABLEPRIV, PRIMARY, FOREIGN, PROCEDURES, PROCCOLS, STATISTICS, HOOKS };

int build(int h, const Or8CatalogSettings& s, const Or8CatalogArgs& a, Or8CatalogQuery* q) {
  switch (h) {
    case TABLES: return or8TablesSql(s, a, q);
    case COLUMNS: return or8ColumnsSql(s, a, q);
    case COLPRIV: return or8ColumnPrivilegesSql(s, a, q);
    case TABLEPRIV: return or8TablePrivilegesSql(s, a, q);
    case PRIMARY: return or8PrimaryKeysSql(s, a, q);
    case FOREIGN: return or8ForeignKeysSql(s, a, q);
    case PROCEDURES: return or8ProceduresSql(s, a, q);
    case PROCCOLS: return or8ProcedureColumnsSql(s, a, q);
    default: return or8StatisticsSql(s, a, q);
  }
}

U16 units(const ZuStringW& s) { return U16(reinterpret_cast<const char16_t*>(s.data), s.length); }

struct Parts {
  // catalog, schema, table, column, three patterns, fk catalog, schema,
  // table, user
  std::unique_ptr<U16> p[11];
  Or8CatalogArgs args() const {
    Or8CatalogArgs a;
    a.catalog = P(p[0].get());
    a.schema = P(p[1].get());
    a.table = P(p[2].get());
    a.column = P(p[3].get());
    a.schemaPattern = P(p[4].get());
    a.tablePattern = P(p[5].get());
    a.columnPattern = P(p[6].get());
    a.fkCatalog = P(p[7].get());
    a.fkSchema = P(p[8].get());
    a.fkTable = P(p[9].get());
    return a;
  }
};

void texts(uint8_t flags, fuzz::Input& in) {
  std::string raw[11];
  for (std::string& r : raw) r = in.line();
  const uint8_t low = in.byte();
  const uint16_t absent = static_cast<uint16_t>(low | in.byte() << 8);
  const uint8_t types = in.byte();
  const uint8_t kind = in.byte();
  Parts given;
  for (int i = 0; i < 11; i++)
    if (!raw[i].empty() || !(absent & (1 << i))) {
      // The arguments are NUL-terminated: a NUL ends one.
      U16 w = fuzz::wide(raw[i]);
      given.p[i].reset(new U16(w.substr(0, w.find(u'\0'))));
    }
  // The placeholders: one per distinct value, empty and absent kept.
  Parts plain;
  std::map<U16, U16> names;
  for (int i = 0; i < 11; i++) {
    if (!given.p[i]) continue;
    const U16& v = *given.p[i];
    if (v.empty() || i == 0 || i == 7) {
      // Catalogs only add the suffix, which is compared apart.
      if (i != 0 && i != 7) plain.p[i].reset(new U16());
      continue;
    }
    auto it = names.find(v);
    if (it == names.end()) it = names.emplace(v, u"A" + U16(1, static_cast<char16_t>(u'0' + names.size() % 10)) +
                                                     U16(1, static_cast<char16_t>(u'a' + names.size() / 10))).first;
    plain.p[i].reset(new U16(it->second));
  }

  Or8CatalogSettings s;
  s.serverVersion = flags & 1 ? 101000 : flags & 2 ? 90000 : 81700;
  s.useDba = flags & 4;
  s.ignoreCatalogEscapes = flags & 8;
  s.reportRecycleBin = flags & 16;
  s.ignoreDbaPrivileges = flags & 32;
  s.columnsAsChar = flags & 64;
  s.catalogIncludesSynonyms = !(flags & 128);
  s.useCurrentSchema = types & 0x40;
  s.catalogOptions = kind & 4;
  s.logonUser = P(given.p[10].get());
  Or8CatalogArgs a = given.args();
  a.tableTypes = static_cast<uint16_t>(types | (types & 0x80 ? BASE_TT_LOCAL_TEMPORARY : 0));
  a.listKind = kind & 3;
  a.unique = kind >> 3 & 1;
  a.internal = kind >> 4 & 1;
  Or8CatalogArgs b = plain.args();
  b.tableTypes = a.tableTypes;
  b.listKind = a.listKind;
  b.unique = a.unique;
  b.internal = a.internal;

  for (int h = 0; h < HOOKS; h++) {
    fuzz::begin();
    Or8CatalogQuery q;
    const int rc = build(h, s, a, &q);
    const U16* link = h == FOREIGN ? nullptr : given.p[0].get();
    if (h == FOREIGN) {
      const unsigned short* chosen = nullptr;
      fuzz::begin();
      const bool twoCatalogs = or8ForeignKeysCatalog(a, &chosen);
      FUZZ_CHECK(twoCatalogs == fuzz::anyError(), "102 " + fuzz::errorNumbers());
      fuzz::begin();
      if (twoCatalogs) {
        FUZZ_CHECK(rc == 1, "two catalogs built");
        continue;
      }
      link = chosen == P(given.p[0].get()) ? given.p[0].get() : chosen ? given.p[7].get() : nullptr;
    }
    if (!linkName(link)) {
      FUZZ_CHECK(rc == 1, "catalog name accepted in hook " + std::to_string(h));
      continue;
    }
    FUZZ_CHECK(rc == 0, "build fails in hook " + std::to_string(h));
    FUZZ_CHECK(!fuzz::anyError(), "errors " + fuzz::errorNumbers());
    if (q.noQuery) continue;
    FUZZ_CHECK(q.text.capacity > q.text.length && q.text.data[q.text.length] == 0, "unterminated");
    const U16 text = units(q.text);
    size_t quotes = 0;
    for (char16_t u : text) quotes += u == u'\'';
    FUZZ_CHECK(quotes % 2 == 0, "odd quotes in " + fuzz::show(text));

    // The same call with placeholders and no catalog.
    Or8CatalogSettings t = s;
    std::unique_ptr<U16> user;
    // An absent logon user reads as empty.
    if (h == TABLEPRIV && plain.p[4]) {
      const U16 u = given.p[10] ? *given.p[10] : U16();
      const U16& pattern = *given.p[4];
      const bool like = strLike(P(&u), static_cast<ZUSIZE_T>(u.size()), P(&pattern),
                                static_cast<ZUSIZE_T>(pattern.size()), '%', '_', '\\', 1, 0);
      user.reset(new U16(like ? *plain.p[4] : u"Zz"));
    } else if (given.p[10]) {
      if (given.p[10]->empty()) {
        user.reset(new U16());
      } else {
        auto it = names.find(*given.p[10]);
        user.reset(new U16(it != names.end() ? it->second : u"Zz"));
      }
    }
    t.logonUser = P(user.get());
    fuzz::begin();
    Or8CatalogQuery r;
    FUZZ_CHECK(build(h, t, b, &r) == 0, "placeholder build fails in hook " + std::to_string(h));
    U16 mine = tokens(text, u'\'');
    if (hasSuffix(link)) mine = without(mine, u"@" + *link);
    const U16 theirs = tokens(units(r.text), u'\'');
    FUZZ_CHECK(mine == theirs, "hook " + std::to_string(h) + ": " + fuzz::show(text) + "\n  against " +
                                   fuzz::show(units(r.text)));
  }

  // The ROWID probe: quoted identifiers only; the DBA probe.
  fuzz::begin();
  ZuStringW rowid;
  FUZZ_CHECK(or8SpecialColumnsSql(a, &rowid) == 0, "rowid probe");
  U16 expected = u"SELECT ROWID FROM ";
  if (given.p[1] && !given.p[1]->empty()) expected += u"Q.";
  expected += u"Q";
  if (given.p[0] && !given.p[0]->empty()) expected += u"@Q";
  FUZZ_CHECK(tokens(units(rowid), u'"') == expected, fuzz::show(units(rowid)));
  fuzz::begin();
  ZuStringW probe;
  const int rc = or8DbaProbeSql(a.catalog, &probe);
  FUZZ_CHECK((rc == 0) == linkName(given.p[0].get()), "probe " + fuzz::show(units(probe)));
  FUZZ_CHECK((rc != 0) == fuzz::anyError(), "probe errors " + fuzz::errorNumbers());
}

const DataDictionaryType kKinds[] = {DD_TABLES,       DD_COLUMNS,      DD_COLUMN_PRIVILEGES, DD_TABLE_PRIVILEGES,
                                     DD_PRIMARY_KEYS, DD_FOREIGN_KEYS, DD_PROCEDURES,        DD_PROCEDURE_COLUMNS,
                                     DD_STATISTICS,   DD_SPECIAL_COLUMNS};
const uint16_t kColumns[] = {5, 18, 8, 7, 6, 14, 8, 19, 13, 8};

void rows(int which, uint8_t flags, fuzz::Input& in) {
  std::vector<std::string> texts;
  std::vector<Or8CatalogCell> cells;
  while (!in.empty() && cells.size() < 16) {
    Or8CatalogCell c;
    const uint8_t tag = in.byte();
    if (tag == 1) {
      uint32_t v = 0;
      for (int i = 0; i < 4; i++) v = v << 8 | in.byte();
      c.isNull = false;
      c.isNumber = true;
      c.number = static_cast<int32_t>(v);
    } else if (tag != 0) {
      const uint8_t n = in.byte();
      std::string t;
      for (uint8_t i = 0; i < n && !in.empty(); i++) t += static_cast<char>(in.byte());
      texts.push_back(t);
      c.isNull = false;
    }
    cells.push_back(c);
  }
  // Texts in heap blocks of their own, so that a read past one is seen.
  std::vector<std::unique_ptr<unsigned char[]>> blocks;
  size_t t = 0;
  for (Or8CatalogCell& c : cells)
    if (!c.isNull && !c.isNumber) {
      const std::string& s = texts[t++];
      blocks.emplace_back(new unsigned char[s.size() ? s.size() : 1]);
      memcpy(blocks.back().get(), s.data(), s.size());
      c.text = blocks.back().get();
      c.length = static_cast<uint32_t>(s.size());
    }
  static const U16 kCatalog = u"CAT";
  static const U16 kRemark = u"Remark %d of %d";
  Or8CatalogRowContext x;
  x.kind = kKinds[which];
  x.listKind = flags & 3;
  x.characterMode = flags >> 2 & 3;
  x.enableNcharSupport = flags & 16;
  x.smallProcColVarchar = flags & 32;
  x.odbcVersion = flags & 64 ? 2 : 3;
  x.catalog = flags & 128 ? P(&kCatalog) : nullptr;
  x.overloadRemark = P(&kRemark);
  const uint16_t count = static_cast<uint16_t>(cells.size());
  if (x.kind == DD_PROCEDURE_COLUMNS) {
    x.ordinal = static_cast<uint16_t>(flags * 3);
    const uint16_t before = x.ordinal;
    const bool kept = or8KeepProcedureColumnRow(x, cells.data(), count);
    FUZZ_CHECK(kept == (mapOraNameToSqlType(x, cells.data(), count, 5, 6, 8) != -999), "REF CURSOR kept");
    FUZZ_CHECK(x.ordinal <= before + 1, "ordinal jumps");
  }
  const uint16_t n = kColumns[which];
  Or8CatalogValue v;
  FUZZ_CHECK(or8CatalogValue(x, cells.data(), count, 0, &v) == 1, "column 0");
  FUZZ_CHECK(or8CatalogValue(x, cells.data(), count, n + 1, &v) == 1, "past the end");
  for (uint16_t column = 1; column <= n; column++) {
    FUZZ_CHECK(or8CatalogValue(x, cells.data(), count, column, &v) == 0, "column " + std::to_string(column));
    if (v.kind == Or8CatalogValue::Text) {
      bool inside = false;
      for (const Or8CatalogCell& c : cells)
        if (!c.isNull && !c.isNumber && v.text >= c.text && v.text + v.length <= c.text + c.length) inside = true;
      if (!inside)
        FUZZ_CHECK(v.length <= 32 && memchr(v.text, 0, v.length) == nullptr,
                   "text outside the row in column " + std::to_string(column));
      volatile unsigned sum = 0;
      for (uint32_t i = 0; i < v.length; i++) sum = sum + v.text[i];
    } else if (v.kind == Or8CatalogValue::WideText) {
      const bool room = v.wide >= v.scratch && v.wide + v.length < v.scratch + sizeof v.scratch / 2;
      const bool catalog = v.wide == P(&kCatalog) && v.length == kCatalog.size();
      FUZZ_CHECK(room || catalog || v.length == 0, "wide text in column " + std::to_string(column));
      FUZZ_CHECK(v.wide[v.length] == 0, "wide text unterminated");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 4096) return 0;
  fuzz::begin();
  fuzz::Input in(data, size);
  const uint8_t pick = in.byte();
  const uint8_t flags = in.byte();
  const int which = pick & 15;
  if (which >= 10)
    texts(flags, in);
  else
    rows(which, flags, in);
  return 0;
}
