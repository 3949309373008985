// The dictionary query texts of the catalog hooks. Arguments only ever
// enter as string literals with their quotes doubled (or, for the ROWID
// probe, as quoted identifiers); a catalog name follows a view name as a
// link suffix only when it has the characters of a link name.
#include "or8catalogsql.h"

#include <cstring>

#include "baseerr.h"
#include "zustrcmp.h"
#include "zustrcopy.h"

namespace {

// Recognised by its address, not its characters. An application schema that happens to read " USER
// " lies at another address and is still written as a literal.
const unsigned short kUserOwner[] = {' ', 'U', 'S', 'E', 'R', ' ', 0};
const unsigned short kEmpty[] = {0};

// Null and the empty string count alike as not given. Code that must tell them apart tests the
// pointer itself.
bool given(const unsigned short* v) { return v && *v; }

// Only the exact one-character string "%" qualifies. A longer pattern such as "A%" is not one and
// fails the link character check.
bool isAnyCatalog(const unsigned short* c) { return c && c[0] == '%' && c[1] == 0; }

// appendQualifier writes the catalog unquoted, so this set decides what can reach the query text
// that way. Quotes, spaces, semicolons and non-ASCII letters are outside it.
bool linkCharacter(unsigned short c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
         c == '#' || c == '.' || c == '@';
}

ZUSIZE_T unitsOf(const unsigned short* v) { return v ? strLen(v) : 0; }

// The text under construction; the first failure sticks (already posted).
class Text {
 public:
  // Keeps the three pointers without copying, so the string, settings and catalog must outlive
  // this object. It does not clear the string either: writing goes on after whatever text is
  // already there.
  Text(ZuStringW* s, const Or8CatalogSettings* settings, const unsigned short* catalog)
      : s_(s), settings_(settings), catalog_(catalog) {}
  Text& operator<<(const char* piece) {
    // concat reports failure as nonzero. Once failed_ is set, later pieces are skipped, so a long
    // chain needs no checks and finish() delivers the result.
    if (!failed_) failed_ = s_->concat(reinterpret_cast<const unsigned char*>(piece), static_cast<ZUSIZE_T>(strlen(piece)));
    return *this;
  }
  // Q(x): x as a string literal, its quotes doubled.
  Text& q(const unsigned short* x, ZUSIZE_T units) {
    // units may be shorter than the string, which lets callers quote only the part of a name
    // before its dot. A null x becomes an empty literal.
    if (!failed_) {
      ZuSubStringW sub(x ? x : kEmpty, units);
      failed_ = s_->addQuotedChars(sub, '\'');
    }
    return *this;
  }
  Text& q(const unsigned short* x) { return q(x, unitsOf(x)); }
  // E.
  Text& e() {
    if (!failed_) failed_ = addEscapeIfAppropriate(s_, settings_->ignoreCatalogEscapes);
    return *this;
  }
  // A LIKE comparison with a pattern: the prefix, Q(pattern), E.
  Text& like(const char* prefix, const unsigned short* pattern) { return (*this << prefix).q(pattern).e(); }
  // Chooses the prefix of the view name; the caller writes the rest, as in v() << "_catalog".
  Text& v() { return *this << (settings_->useDba ? "dba" : "all"); }
  Text& l() {
    // Must directly follow the view name and come before any alias: the link suffix belongs to the
    // name.
    if (!failed_) failed_ = appendQualifier(s_, catalog_);
    return *this;
  }
  // V, the view, L and the alias text.
  Text& view(const char* view, const char* alias) {
    if (!failed_) failed_ = addSysTableInfo(s_, settings_->useDba, view, catalog_, alias);
    return *this;
  }
  // BIN(p).
  Text& bin(const char* piece) {
    // The piece brings its own " and " or " where ", so nothing dangles when it is left out. It is
    // written only from server version 101000 on, and only when recycle bin objects are not to be
    // reported.
    if (settings_->serverVersion >= 101000 && !settings_->reportRecycleBin) *this << piece;
    return *this;
  }
  Text& weed(const char* ownerPrefix, const char* namePrefix, const unsigned short* owner, const unsigned short* name,
             bool skipEmpty) {
    if (!failed_)
      failed_ = weedOutUnwantedOwnerAndTableName(s_, ownerPrefix, namePrefix, owner, name,
                                                 settings_->ignoreCatalogEscapes, skipEmpty);
    return *this;
  }
  // The procedure-columns conditions.
  Text& weed(const char* ownerPrefix, const char* namePrefix, const Or8CatalogArgs& args) {
    if (!failed_)
      failed_ = weedOutUnwantedOwnerAndTableName(s_, ownerPrefix, namePrefix, args, settings_->ignoreCatalogEscapes);
    return *this;
  }
  // A name as a quoted identifier, its double quotes doubled.
  Text& identifier(const unsigned short* name) {
    // A quoted identifier keeps its case in Oracle, so the name must be spelled as the dictionary
    // stores it.
    if (!failed_) {
      ZuSubStringW sub(name ? name : kEmpty, unitsOf(name));
      failed_ = s_->addQuotedChars(sub, '"');
    }
    return *this;
  }
  // Back to the empty text (a branch discarded).
  void restart() { s_->length = 0; }
  // Lets a caller find out whether a conditional piece such as bin() wrote anything.
  ZUSIZE_T length() const { return s_->length; }
  // Stores a terminating NUL behind the text without counting it in length. Text appended later
  // therefore overwrites the NUL, which is what allows the condition helpers to finish in the
  // middle of a query.
  int finish() {
    if (failed_) return 1;
    if (s_->ensure(s_->length + 1)) return 1;
    s_->data[s_->length] = 0;
    return 0;
  }

 private:
  ZuStringW* s_;
  const Or8CatalogSettings* settings_;
  const unsigned short* catalog_;
  int failed_ = 0;
};

// The query buffer at its fixed room, with the column table.
int start(Or8CatalogQuery* out, ZUSIZE_T room, const Or8SelectColumn* columns, uint16_t count) {
  // Clears the text, so this must run before the first piece is written. Creating the Text object
  // earlier is fine, as its constructor writes nothing.
  out->columns = columns;
  out->columnCount = count;
  out->text.length = 0;
  return out->text.ensure(room);
}

// Select-list columns.
#define VC(n) {1, n, 12}
#define INT {3, 4, 4}

// Entries of these tables correspond by position to the select list of the matching query. Adding,
// removing or moving a select column means changing the table too, and each UNION branch must keep
// the same number of columns.
const Or8SelectColumn kTableColumns[] = {VC(30), VC(30), VC(20), VC(254)};
const Or8SelectColumn kSchemaColumns[] = {VC(30)};
const Or8SelectColumn kCatalogColumns[] = {VC(128)};
// Twelve entries for the twelve select columns of or8ColumnsSql, from owner to the final
// data_length. The fifth is the length that may be counted in characters, the twelfth is always
// data_length.
const Or8SelectColumn kColumnColumns[] = {VC(30), VC(30), VC(30), VC(40), INT,       {3, 4, 12},
                                          INT,    {96, 1, 1}, VC(254), VC(4000), INT, INT};
const Or8SelectColumn kColPrivColumns[] = {VC(30), VC(30), VC(30), VC(30), VC(40), VC(40), VC(3)};
const Or8SelectColumn kTablePrivColumns[] = {VC(30), VC(30), VC(30), VC(30), VC(40), VC(3)};
const Or8SelectColumn kPrimaryColumns[] = {VC(30), VC(30), VC(30), INT, VC(30)};
const Or8SelectColumn kForeignColumns[] = {VC(30), VC(30), VC(30), VC(30), VC(30),
                                           VC(30), INT,    VC(30), VC(30), VC(30)};
const Or8SelectColumn kProcedureColumns[] = {VC(30), VC(65), INT, VC(40)};
const Or8SelectColumn kProcColColumns[] = {VC(30), VC(62), VC(30), INT, VC(40), INT, INT, INT, INT, INT};
const Or8SelectColumn kStatisticsColumns[] = {VC(30), VC(30), INT, VC(30), VC(30), INT, INT, VC(30), VC(30)};

#undef VC
#undef INT

// Takes the count from the array type, so it follows the table when entries are added. A plain
// pointer does not compile here.
template <size_t N>
constexpr uint16_t countOf(const Or8SelectColumn (&)[N]) {
  return static_cast<uint16_t>(N);
}

// The five privilege words of the system-privilege branches.
const char* const kPrivilegeWords[5] = {"SELECT", "DELETE", "INSERT", "SELECT", "UPDATE"};

}  // namespace

// Exposes the same array, not a copy. Callers must pass this very pointer to get the USER function
// instead of a literal.
const unsigned short* const ORA_CATALOG_USER_OWNER = kUserOwner;

// Null, "%" and the empty string pass, and each of them later yields no link suffix. Any other
// name must consist of link characters throughout; the first one outside the set posts the error
// and returns 1. The query builders that append the catalog unquoted call this before they write
// any text.
int or8CheckCatalogName(const unsigned short* catalog) {
  if (!catalog || isAnyCatalog(catalog)) return 0;
  for (const unsigned short* p = catalog; *p; p++) {
    if (!linkCharacter(*p)) {
      addOdbcError(BASE_ERR_GENERAL, ORA_MSG_BAD_CATALOG_NAME);
      return 1;
    }
  }
  return 0;
}

// Picks the one link that serves both sides of the foreign key query. The primary side's catalog
// wins if its table is given, otherwise the foreign side's is used. With both tables given, an
// empty catalog and fkCatalog "LINK1", the result is "LINK1".
int or8ForeignKeysCatalog(const Or8CatalogArgs& a, const unsigned short** catalog) {
  *catalog = nullptr;
  // A conflict needs both tables and both catalogs, because a catalog without its table is not
  // used. Names differing only in case agree.
  if (given(a.catalog) && given(a.fkCatalog) && given(a.table) && given(a.fkTable) &&
      !strEqualCi(a.catalog, a.fkCatalog)) {
    addOdbcError(BASE_ERR_NO_SUCH_NAMES);
    return 1;
  }
  if (given(a.table)) *catalog = a.catalog;
  if (!given(*catalog) && given(a.fkTable)) *catalog = a.fkCatalog;
  // An empty string left over from the choice above becomes null, so callers see one form of "no
  // catalog".
  if (!given(*catalog)) *catalog = nullptr;
  return 0;
}

// Writes the name as it stands, so the caller must have passed it through or8CheckCatalogName.
// After "all_catalog", the catalog "LINK1" gives "all_catalog@LINK1"; null, empty and "%" add
// nothing and count as success.
int appendQualifier(ZuStringW* out, const unsigned short* catalog) {
  if (!given(catalog) || isAnyCatalog(catalog)) return 0;
  return out->concat(static_cast<unsigned short>('@')) || out->concat(catalog, strLen(catalog));
}

int addDbaOrAll(ZuStringW* out, bool useDba) {
  // The fixed length 3 fits both words; another prefix would need its own length.
  return out->concat(reinterpret_cast<const unsigned char*>(useDba ? "dba" : "all"), 3);
}

// The clause has no leading space because it follows a closing quote or the blank after USER. The
// subtraction leaves out the literal's NUL.
int addEscapeIfAppropriate(ZuStringW* out, bool ignore) {
  static const char kEscape[] = "escape'\\'";
  return ignore ? 0 : out->concat(reinterpret_cast<const unsigned char*>(kEscape), sizeof kEscape - 1);
}

// Trailing blanks of the view name are held back so that the link suffix joins the name itself.
// "_OBJECTS " has n = 9 and name = 8; with useDba, catalog "LINK1" and alias "b " the result is
// "dba_OBJECTS@LINK1 b ".
int addSysTableInfo(ZuStringW* out, bool useDba, const char* view, const unsigned short* catalog, const char* alias) {
  const ZUSIZE_T n = static_cast<ZUSIZE_T>(strlen(view));
  ZUSIZE_T name = n;
  while (name && view[name - 1] == ' ') name--;
  const unsigned char* v = reinterpret_cast<const unsigned char*>(view);
  const unsigned char* s = reinterpret_cast<const unsigned char*>(alias);
  return addDbaOrAll(out, useDba) || out->concat(v, name) || appendQualifier(out, catalog) ||
         out->concat(v + name, n - name) || out->concat(s, static_cast<ZUSIZE_T>(strlen(alias)));
}

// Appends up to two LIKE conditions; a null owner or name adds none. With skipEmpty an empty
// string adds none either. Without it the comparison is with '', which Oracle treats as NULL, so
// no row matches.
int weedOutUnwantedOwnerAndTableName(ZuStringW* out, const char* ownerPrefix, const char* namePrefix,
                                     const unsigned short* owner, const unsigned short* name, bool ignoreEscapes,
                                     bool skipEmpty) {
  // Only the escape setting is filled in, because the calls made here use neither the view prefix,
  // the server version nor a catalog.
  Or8CatalogSettings s;
  s.ignoreCatalogEscapes = ignoreEscapes;
  Text t(out, &s, nullptr);
  if (owner && (!skipEmpty || *owner)) {
    t << ownerPrefix;
    // A pointer comparison on purpose: it tells the shared marker from application text with the
    // same characters.
    if (owner == ORA_CATALOG_USER_OWNER)
      t << " USER ";
    else
      t.q(owner);
    t.e();
  }
  if (name && (!skipEmpty || *name)) {
    // Only the part before the first dot is compared. "PKG.PROC" stops at units = 3 and becomes
    // like 'PKG', so the condition selects the whole package.
    ZUSIZE_T units = 0;
    while (name[units] && name[units] != '.') units++;
    (t << namePrefix).q(name, units).e();
  }
  return t.finish();
}

int weedOutUnwantedOwnerAndTableName(ZuStringW* out, const char* ownerPrefix, const char* namePrefix,
                                     const Or8CatalogArgs& a, bool ignoreEscapes) {
  // The application's schema is always quoted, even when it reads " USER ".
  return weedOutUnwantedOwnerAndTableName(out, ownerPrefix, nullptr, a.schema, nullptr, ignoreEscapes, false) ||
         weedOutUnwantedOwnerAndTableName(out, nullptr, namePrefix, nullptr, a.table, ignoreEscapes, false);
}

// Appends to out without clearing it, so the caller passes an empty string. The same holds for
// or8SpecialColumnsSql.
int or8DbaProbeSql(const unsigned short* catalog, ZuStringW* out) {
  if (or8CheckCatalogName(catalog)) return 1;
  Or8CatalogSettings s;
  Text t(out, &s, catalog);
  (t << "SELECT 1 from sys.dba_catalog").l();
  return t.finish();
}

// The catalog needs no character check here because it is written as a quoted identifier. Schema
// SCOTT and table EMP give SELECT ROWID FROM "SCOTT"."EMP"; the select list alone decides the
// result, so there is no WHERE.
int or8SpecialColumnsSql(const Or8CatalogArgs& a, ZuStringW* out) {
  Or8CatalogSettings s;
  Text t(out, &s, nullptr);
  t << "SELECT ROWID FROM ";
  if (given(a.schema)) t.identifier(a.schema) << ".";
  t.identifier(a.table);
  if (given(a.catalog)) (t << "@").identifier(a.catalog);
  return t.finish();
}

int or8TablesSql(const Or8CatalogSettings& settings, const Or8CatalogArgs& a, Or8CatalogQuery* out) {
  if (or8CheckCatalogName(a.catalog)) return 1;
  Text t(&out->text, &settings, a.catalog);
  switch (a.listKind) {
    // The type list is fixed, so no statement is built: noQuery and the bits in tableTypes carry
    // the answer, and there are no select columns to bind.
    case BASE_LIST_TYPES:
      out->noQuery = true;
      out->tableTypes = BASE_TT_TABLE | BASE_TT_VIEW | BASE_TT_SYSTEM_TABLE | BASE_TT_SYNONYM;
      out->columns = nullptr;
      out->columnCount = 0;
      return 0;
    case BASE_LIST_SCHEMAS:
      if (start(out, ORA_CATALOG_TEXT_UNITS, kSchemaColumns, countOf(kSchemaColumns))) return 1;
      // Without catalogOptions the schemas are all users known to the server; with it, only owners
      // that appear in the catalog view.
      if (!settings.catalogOptions)
        t << "select username from sys.all_users where username<>'_NEXT_USER'";
      else
        (t << "select distinct owner from sys.").v() << "_catalog";
      return t.finish();
    case BASE_LIST_CATALOGS:
      if (start(out, ORA_CATALOG_TEXT_UNITS, kCatalogColumns, countOf(kCatalogColumns))) return 1;
      // Oracle reads '' as NULL, so the second select adds one row without a link name, standing
      // for the local database. The union also removes duplicates.
      t << "select distinct db_link from sys.all_db_links where owner in('PUBLIC',user)"
        << " union select '' from dual";
      return t.finish();
    default:
      break;
  }
  if (start(out, ORA_CATALOG_TEXT_UNITS, kTableColumns, countOf(kTableColumns))) return 1;
  static const unsigned short kPublic[] = {'P', 'U', 'B', 'L', 'I', 'C', 0};
  // An empty schema pattern asks for objects without a schema, which in Oracle are those of
  // PUBLIC. A null pattern stays null and sets no owner condition.
  const unsigned short* S = a.schemaPattern && !*a.schemaPattern ? kPublic : a.schemaPattern;
  const unsigned short* T = a.tablePattern;
  uint16_t bits = a.tableTypes;
  // Internal lookups always include synonyms. The same bit later switches off the system owner
  // conditions of the synonym branches.
  if (bits & BASE_TT_INTERNAL) bits |= BASE_TT_SYNONYM;
  const bool table = bits & BASE_TT_TABLE, view = bits & BASE_TT_VIEW, system = bits & BASE_TT_SYSTEM_TABLE;
  const bool options = settings.catalogOptions != 0;

  t << "select owner,table_name,table_type," << (options ? "comments" : "NULL") << " from sys.";
  (t.v() << (options ? "_tab_comments" : "_catalog")).l() << " where table_type in('~'";
  // The leading '~' keeps the IN list valid and the commas uniform whatever types are asked for.
  // Views alone give in('~','VIEW'); synonyms alone leave just '~', and that select is thrown away
  // below.
  if (table || system) t << ",'TABLE'";
  if (view) t << ",'VIEW'";
  t << ")";
  // A schema pattern replaces the system owner rule. Without one, SYS and SYSTEM are left out
  // unless system tables are wanted; system tables without ordinary tables keep only those two
  // owners, and both together need no condition.
  if (S)
    t.like("and owner like", S);
  else if (!system)
    t << "and owner not in('SYS','SYSTEM')";
  else if (!table)
    t << "and owner in('SYS','SYSTEM')";
  if (T) t.like("and table_name like", T);
  t.bin(" and table_name not like 'BIN$%' ");

  if (bits & BASE_TT_SYNONYM) {
    // The select above has already been written. It is joined to the synonyms if any other type
    // was asked for, else discarded, so that the text begins with the first synonym branch.
    if (table || view || system)
      t << " union all ";
    else
      t.restart();
    // One branch each for synonyms of tables, of views and of objects behind a database link. The
    // third cannot check the remote object, so it only requires a usable link; exists keeps a
    // synonym to one row even when a public and a private link share the name.
    for (int branch = 0; branch < 3; branch++) {
      if (branch) t << " union all ";
      (t << "select a.owner,a.synonym_name,'SYNONYM',NULL from sys.").v() << "_synonyms";
      t.l();
      switch (branch) {
        case 0:
          (t << " a, sys.").v() << "_tables";
          t.l() << " b where a.table_owner=b.owner and a.table_name=b.table_name ";
          break;
        case 1:
          (t << " a, sys.").v() << "_views";
          t.l() << " b where a.table_owner=b.owner and a.table_name=b.view_name ";
          break;
        default:
          (t << " a where exists (select * from sys.").v() << "_db_links";
          t.l() << " b where a.db_link=b.db_link and (b.owner = 'PUBLIC' or b.owner = USER))";
      }
      // Unlike in the first select, this rule applies even beside a schema pattern. For system
      // tables alone, a synonym also counts when its target belongs to SYS or SYSTEM, which brings
      // in PUBLIC synonyms for system objects.
      if (!(bits & BASE_TT_INTERNAL)) {
        if (!system)
          t << "and a.owner not in('SYS','SYSTEM')";
        else if (!table)
          t << "and(a.owner in('SYS','SYSTEM')or a.table_owner in('SYS','SYSTEM'))";
      }
      if (S) t.like("and a.owner like", S);
      if (T) t.like("and a.synonym_name like", T);
      // Tests the synonym's target, as a.table_name is the object it points to.
      t.bin(" and a.table_name not like 'BIN$%' ");
    }
  }
  return t.finish();
}

int or8ColumnsSql(const Or8CatalogSettings& settings, const Or8CatalogArgs& a, Or8CatalogQuery* out) {
  if (or8CheckCatalogName(a.catalog)) return 1;
  if (start(out, ORA_CATALOG_TEXT_UNITS, kColumnColumns, countOf(kColumnColumns))) return 1;
  Text t(&out->text, &settings, a.catalog);
  const bool options = settings.catalogOptions != 0;
  // The character count is read only from server version 90000 on. For a VARCHAR2(10 CHAR) column
  // in a four-byte UTF-8 database it gives 10, while the data_length at the end of the list still
  // gives 40 bytes.
  const bool characters = settings.serverVersion >= 90000 && settings.columnsAsChar;
  t << "select a.owner,a.table_name,a.column_name,data_type," << (characters ? "char_length" : "data_length")
    << ",data_precision,data_scale,nullable,"
    << (options ? "comments,data_default,column_id,data_length from sys." : "NULL,NULL,column_id,data_length from sys.");
  (t.v() << "_tab_columns").l();
  // NULL placeholders in the select list keep column numbers the same in both forms. Only the form
  // with comments needs the second view and its join.
  if (options) {
    (t << " a,sys.").v() << "_col_comments";
    t.l() << " b where a.owner=b.owner and a.table_name=b.table_name and a.column_name=b.column_name ";
  } else {
    // The always true condition lets the optional ones below start with "and", as they do after
    // the join.
    t << " a where 1=1 ";
  }
  if (a.schemaPattern) t.like("and a.owner like", a.schemaPattern);
  if (a.tablePattern) t.like("and a.table_name like", a.tablePattern);
  t.bin(" and a.table_name not like 'BIN$%' ");
  if (a.columnPattern) t.like("and a.column_name like", a.columnPattern);
  // Sorting by owner, table and column_id returns the columns of a table in their defined order.
  t << "order by 1,2,column_id";
  return t.finish();
}

namespace {

// The branches both privilege queries take from the DBA views, each with
// its own ending and " UNION " after it: the logon user as grantee of
// everything (when userBranch), the five system privileges, and the DBA
// role unless IgnoreDBAPrivileges. names: the leading select columns; view:
// the DBA view of the objects.
template <class Ending>
void dbaPrivilegeBranches(Text& t, const Or8CatalogSettings& settings, const char* names, const char* view,
                          bool userBranch, const Ending& ending) {
  // Every branch ends in " UNION ", so the caller must append another select. Each one adds
  // grantor, grantee, privilege and grantable after the leading names: three names make the seven
  // columns of column privileges, two the six of table privileges.
  const unsigned short* user = settings.logonUser ? settings.logonUser : kEmpty;
  if (userBranch) {
    (t << "select " << names << "'SYS',").q(user) << ",'ALL','YES' from sys." << view;
    t.l() << " where owner not in('SYS','SYSTEM')";
    ending();
    t << " UNION ";
  }
  for (int i = 0; i < 5; i++) {
    t << "select " << names << "'SYS',grantee,'" << kPrivilegeWords[i] << "',admin_option from sys." << view;
    (t.l() << " a, sys.dba_sys_privs").l()
        << " b where owner not in('SYS','SYSTEM') and owner = grantee and privilege = '";
    // The first round reports SELECT for holders of EXP_FULL_DATABASE, the fourth for holders of
    // SELECT ANY TABLE, hence the word appears twice in the list. UNION merges rows that come out
    // equal.
    if (i == 0)
      t << "EXP_FULL_DATABASE'";
    else
      t << kPrivilegeWords[i] << " ANY TABLE'";
    ending();
    t << " UNION ";
  }
  if (!settings.ignoreDbaPrivileges) {
    // The two views are not joined on a column: each object is paired with each grantee of the DBA
    // role.
    t << "select " << names << "'SYS',grantee,'ALL','YES' from sys." << view;
    (t.l() << " a, sys.dba_role_privs").l() << " b where owner not in('SYS','SYSTEM') and granted_role = 'DBA'";
    ending();
    t << " UNION ";
  }
}

}  // namespace

int or8ColumnPrivilegesSql(const Or8CatalogSettings& settings, const Or8CatalogArgs& a, Or8CatalogQuery* out) {
  if (or8CheckCatalogName(a.catalog)) return 1;
  if (start(out, ORA_CATALOG_PRIV_TEXT_UNITS, kColPrivColumns, countOf(kColPrivColumns))) return 1;
  Text t(&out->text, &settings, a.catalog);
  const unsigned short* user = settings.logonUser;
  // A null schema means the logon user's own tables. The name is compared with "=", so wildcards
  // in it have no effect.
  const unsigned short* owner = a.schema ? a.schema : user;
  // Shared by the DBA branches and the owner branch, whose views all call the column owner. It
  // captures by reference and writes to the same text at the point where it is called.
  auto ending = [&]() {
    (t << " and table_name =").q(a.table) << " and owner =";
    t.q(owner);
    if (a.columnPattern) t.like(" and column_name like", a.columnPattern);
  };
  if (settings.useDba)
    dbaPrivilegeBranches(t, settings, "owner,table_name,column_name,", "dba_tab_columns",
                         !a.schema || !strCompare(a.schema, user ? user : kEmpty), ending);
  (t << "select owner,table_name,column_name,'SYS',owner,'ALL','YES' from sys.").v()
      << "_tab_columns where owner not in('SYS','SYSTEM')";
  ending();
  // The ALL view of grants names the owner column table_schema, the DBA view owner. That is why
  // the conditions are written out here instead of calling ending().
  t << " UNION " << "select " << (settings.useDba ? "owner" : "table_schema")
    << ",table_name,column_name,grantor,grantee,privilege,grantable from sys.";
  (t.v() << "_col_privs").l() << " where " << "table_name =";
  t.q(a.table) << (settings.useDba ? " and owner =" : " and table_schema =");
  t.q(owner);
  if (a.columnPattern) t.like(" and column_name like", a.columnPattern);
  return t.finish();
}

int or8TablePrivilegesSql(const Or8CatalogSettings& settings, const Or8CatalogArgs& a, Or8CatalogQuery* out) {
  if (or8CheckCatalogName(a.catalog)) return 1;
  if (start(out, ORA_CATALOG_PRIV_TEXT_UNITS, kTablePrivColumns, countOf(kTablePrivColumns))) return 1;
  Text t(&out->text, &settings, a.catalog);
  const unsigned short* user = settings.logonUser ? settings.logonUser : kEmpty;
  // The table and schema are patterns here, unlike in the column privileges query, and a null
  // pattern adds no condition.
  auto ending = [&]() {
    t.bin(" and table_name not like 'BIN$%' ");
    if (a.tablePattern) t.like(" and table_name like", a.tablePattern);
    if (a.schemaPattern) t.like(" and owner like", a.schemaPattern);
  };
  if (settings.useDba)
    dbaPrivilegeBranches(t, settings, "owner,table_name,", "dba_catalog",
                         !a.schemaPattern ||
                             strLike(user, strLen(user), a.schemaPattern, strLen(a.schemaPattern), '%', '_', '\\', 1, 0),
                         ending);
  (t << "select owner,table_name,'SYS',owner,'ALL','YES' from sys.").v()
      << "_catalog where owner not in('SYS','SYSTEM')";
  ending();
  t << " UNION " << "select " << (settings.useDba ? "owner" : "table_schema")
    << ",table_name,grantor,grantee,privilege,grantable from sys.";
  (t.v() << "_tab_privs").l();
  const bool any = a.schemaPattern || a.tablePattern;
  // bin() may or may not write the first condition, so the length tells which word comes next. If
  // it wrote, a pattern follows with " and "; if not, the first pattern opens with " where ", and
  // without patterns there is no WHERE at all.
  const size_t before = t.length();
  t.bin(" where table_name not like 'BIN$%' ");
  if (t.length() != before) {
    if (any) t << " and ";
  } else if (any) {
    t << " where ";
  }
  if (a.tablePattern) t.like("table_name like ", a.tablePattern);
  if (a.schemaPattern) {
    // The blank or " and " depends on whether the table condition came first; the joining word for
    // a lone schema condition was already written above.
    if (settings.useDba)
      t << (a.tablePattern ? " and owner like" : " owner like ");
    else
      t << (a.tablePattern ? " and table_schema like" : " table_schema like ");
    t.q(a.schemaPattern).e();
  }
  return t.finish();
}

int or8PrimaryKeysSql(const Or8CatalogSettings& settings, const Or8CatalogArgs& a, Or8CatalogQuery* out) {
  if (or8CheckCatalogName(a.catalog)) return 1;
  if (start(out, ORA_CATALOG_TEXT_UNITS, kPrimaryColumns, countOf(kPrimaryColumns))) return 1;
  Text t(&out->text, &settings, a.catalog);
  (t << "select a.owner,a.table_name,b.column_name,b.position,a.constraint_name from sys.").v() << "_constraints";
  (t.l() << " a,sys.").v() << "_cons_columns";
  // No blank is needed after the literal 'P', as its closing quote ends the token. The constraint
  // name is joined together with its owner because it is unique only within a schema.
  t.l() << " b where a.owner=b.owner and a.constraint_name=b.constraint_name and a.constraint_type='P'and a.owner=";
  // A null schema becomes the USER function, evaluated by the server; an empty one is still quoted
  // as a literal.
  if (a.schema)
    t.q(a.schema);
  else
    t << "USER ";
  (t << "and a.table_name=").q(a.table);
  return t.finish();
}

int or8ForeignKeysSql(const Or8CatalogSettings& settings, const Or8CatalogArgs& a, Or8CatalogQuery* out) {
  const unsigned short* catalog = nullptr;
  // The conflict between the two catalogs is settled first, then the chosen one is checked. Either
  // step posts its own error.
  if (or8ForeignKeysCatalog(a, &catalog) || or8CheckCatalogName(catalog)) return 1;
  if (start(out, ORA_CATALOG_TEXT_UNITS, kForeignColumns, countOf(kForeignColumns))) return 1;
  Text t(&out->text, &settings, catalog);
  // Aliases a and b are the primary key constraint and its columns, c and d the foreign key side.
  t << "select /*+ RULE */ a.owner,a.table_name,b.column_name,c.owner,c.table_name,d.column_name,b.position,"
       "c.delete_rule,c.constraint_name,a.constraint_name from sys.";
  (t.v() << "_constraints").l() << " a,sys.";
  (t.v() << "_cons_columns").l() << " b,sys.";
  (t.v() << "_constraints").l() << " c,sys.";
  (t.v() << "_cons_columns").l();
  // r_constraint_name and r_owner lead from the foreign key to its primary key. Equal positions
  // pair the columns: without that condition a two-column key would return four rows instead of
  // two.
  t << " d where a.owner=b.owner and a.constraint_name=b.constraint_name and c.owner=d.owner and "
       "c.constraint_name=d.constraint_name and a.constraint_type='P'and c.constraint_type='R'and "
       "a.constraint_name=c.r_constraint_name and a.owner=c.r_owner and b.position=d.position ";
  // Each table given narrows its own side. The primary table alone lists the keys that refer to
  // it, the foreign table alone the keys it holds, and both list the keys between them.
  if (given(a.table)) {
    t << "and a.owner=";
    if (a.schema)
      t.q(a.schema);
    else
      t << "USER ";
    (t << "and a.table_name=").q(a.table);
  }
  if (given(a.fkTable)) {
    t << "and c.owner=";
    if (a.fkSchema)
      t.q(a.fkSchema);
    else
      t << "USER ";
    (t << "and c.table_name=").q(a.fkTable);
  }
  return t.finish();
}

int or8ProceduresSql(const Or8CatalogSettings& settings, const Or8CatalogArgs& a, Or8CatalogQuery* out) {
  if (or8CheckCatalogName(a.catalog)) return 1;
  if (start(out, ORA_CATALOG_TEXT_UNITS, kProcedureColumns, countOf(kProcedureColumns))) return 1;
  Text t(&out->text, &settings, a.catalog);
  // With useCurrentSchema and no schema, the marker makes the owner condition compare with USER.
  // Otherwise a null owner leaves all schemas in.
  const unsigned short* owner = a.schema ? a.schema : settings.useCurrentSchema ? ORA_CATALOG_USER_OWNER : nullptr;
  const unsigned short* name = a.table;
  const bool synonyms = settings.catalogIncludesSynonyms;
  (t << "select a.owner, a.object_name" << ", INSTR(a.object_type, 'PROC'), '1'" << " from sys.").v() << "_objects";
  // INSTR in the select list gives 1 for PROCEDURE and 0 for FUNCTION. The package branches reach
  // the same distinction through min(position), since a function's return value has position 0.
  t.l() << " a" << " where" << " a.object_type IN ('FUNCTION','PROCEDURE')" << " and a.status = 'VALID'";
  // Empty strings are skipped in this query, so an empty schema or name restricts nothing, the
  // same as null.
  t.weed(" and a.owner like", " and a.object_name like", owner, name, true);
  if (synonyms) {
    t << " union all ";
    (t << "select c.owner, c.synonym_name" << ", INSTR(a.object_type, 'PROC'), '1'" << " from sys.").v()
        << "_objects";
    (t.l() << " a" << ", sys.").v() << "_synonyms";
    t.l() << " c" << " where" << " c.table_owner = a.owner and" << " c.table_name = a.object_name and"
          << " a.object_type IN ('FUNCTION','PROCEDURE')" << " and a.status = 'VALID'";
    t.weed(" and c.owner like", " and c.synonym_name like", owner, name, true);
  }
  // Packaged procedures come from their arguments. Grouping by owner and full name folds overloads
  // into one row, with max(overload) showing that there are several.
  t << " union all ";
  t << "select distinct " << "b.owner, CONCAT(b.package_name, '.' || b.object_name)"
    << ", min(b.position), max(b.overload)" << " from sys." << "all_arguments";
  t.l() << " b" << " where" << " b.package_name IS NOT NULL";
  // The name is cut at its dot and compared with the package only, so "PKG.PROC" returns every
  // procedure of PKG.
  t.weed(" and b.owner like", " and b.package_name like", owner, name, true);
  t << " group by " << "b.owner, CONCAT(b.package_name, '.' || b.object_name)";
  if (synonyms) {
    t << " union all ";
    // The synonym takes the place of the package name in the result, and the owner and name
    // conditions apply to the synonym too.
    t << "select distinct " << "c.owner, CONCAT(c.synonym_name, '.' || b.object_name)"
      << ", min(b.position), max(b.overload)" << " from sys." << "all_arguments";
    (t.l() << " b" << ", sys.").v() << "_synonyms";
    t.l() << " c" << " where" << " c.table_owner = b.owner and" << " c.table_name = b.package_name and"
          << " b.package_name IS NOT NULL";
    t.weed(" and c.owner like", " and c.synonym_name like", owner, name, true);
    t << " group by " << "c.owner, CONCAT(c.synonym_name, '.' || b.object_name)";
    t << " union all ";
    t << "select distinct " << "c.owner, c.synonym_name" << ", min(b.position), max(b.overload)" << " from sys."
      << "all_arguments";
    (t.l() << " b" << ", sys.").v() << "_synonyms";
    t.l() << " c" << " where" << " c.owner = b.owner and" << " c.table_owner=b.package_name"
          << " and c.table_name=b.object_name";
    t.weed(" and c.owner like", " and c.synonym_name like", owner, name, true);
    t << " group by " << "c.owner, c.synonym_name";
  }
  return t.finish();
}

int or8ProcedureColumnsSql(const Or8CatalogSettings& settings, const Or8CatalogArgs& a, Or8CatalogQuery* out) {
  if (or8CheckCatalogName(a.catalog)) return 1;
  if (start(out, ORA_CATALOG_TEXT_UNITS, kProcColColumns, countOf(kProcColColumns))) return 1;
  Text t(&out->text, &settings, a.catalog);
  // Shared by all branches so that their columns match. Position 0 is a function's result and gets
  // a fixed name and the code 5; an argument without a name reads UNKNOWN. For the data type
  // UNDEFINED the type name is reported instead. The text ends in a comma, so a view must follow.
  static const char kTail[] =
      "decode(a.position,0,'RETURN_VALUE',decode(a.argument_name,NULL,'UNKNOWN',a.argument_name)),"
      "decode(a.position,0,5,decode(a.in_out,'IN',1,'IN/OUT',2,'OUT',4)),"
      "decode(a.data_type,'UNDEFINED',a.type_name,a.data_type),a.data_precision,a.data_length,"
      "a.data_scale,a.radix,a.position "
      "FROM ALL_ARGUMENTS a,";
  // Uses the form that does not skip empty strings, so an empty schema or name matches nothing
  // here, unlike in or8ProceduresSql.
  auto conditions = [&](const char* ownerPrefix, const char* namePrefix) { t.weed(ownerPrefix, namePrefix, a); };
  t << "(";
  t << "select /*+ RULE */ " << "a.owner,"
    << "decode (b.object_type,'PACKAGE',concat(concat(b.object_name, '.'),a.object_name),b.object_name)," << kTail;
  t.view("_OBJECTS ", "b ");
  // data_level=0 keeps the arguments themselves and drops the rows for the fields or elements
  // inside a composite argument.
  t << "WHERE (b.object_type IN ('PROCEDURE','FUNCTION','PACKAGE')) "
    << "AND b.object_id=a.object_id AND a.data_level=0 ";
  conditions("AND a.owner like ", "AND b.OBJECT_NAME like ");
  if (settings.catalogIncludesSynonyms) {
    t << " union all ";
    t << "select /*+ RULE */ " << "c.owner,"
      << "decode(b.object_type,'PACKAGE',CONCAT(CONCAT(c.synonym_name,'.'),a.object_name),c.synonym_name),"
      << kTail;
    t.view("_OBJECTS ", "b, ").view("_synonyms ", "c ");
    t << "WHERE (c.table_owner=b.owner AND c.table_name=b.object_name) "
      << "AND b.object_type IN ('PROCEDURE','FUNCTION','PACKAGE') "
      << "AND b.object_id=a.object_id AND a.data_level=0 ";
    conditions("AND c.owner like ", "AND c.synonym_NAME like ");
    t << " union all ";
    t << "select /*+ RULE */ " << "c.owner," << "c.synonym_name," << kTail;
    t.view("_synonyms ", "c ");
    t << "WHERE (c.table_owner=a.package_name AND c.table_name=a.object_name) " << "AND a.data_level=0 ";
    conditions("AND c.owner like ", "AND c.synonym_NAME like ");
  }
  // Owner, name and position bring the arguments of a procedure together in call order, the return
  // value first. The running counter kept by or8KeepProcedureColumnRow depends on rows arriving in
  // sequence.
  t << ") order by 1,2,10";
  return t.finish();
}

int or8StatisticsSql(const Or8CatalogSettings& settings, const Or8CatalogArgs& a, Or8CatalogQuery* out) {
  if (or8CheckCatalogName(a.catalog)) return 1;
  if (start(out, ORA_CATALOG_TEXT_UNITS, kStatisticsColumns, countOf(kStatisticsColumns))) return 1;
  Text t(&out->text, &settings, a.catalog);
  // Finds the part of the name before a dot, as the condition helpers do; a null table leaves 0
  // units and gives an empty literal.
  ZUSIZE_T tableUnits = 0;
  if (a.table)
    while (a.table[tableUnits] && a.table[tableUnits] != '.') tableUnits++;
  auto O = [&]() {
    if (a.schema)
      t.q(a.schema);
    else
      t << " USER ";
  };
  auto T = [&]() { t.q(a.table, tableUnits); };
  // Applied to the index branches only. The row for the table itself is not subject to it.
  const char* uniqueOnly = a.unique == 0 ? " and uniqueness='UNIQUE' " : "";
  t << "(";
  // The third column is 0 for a unique index and 1 otherwise. There is one row per index column,
  // numbered by column_position.
  t << "select /*+ RULE */ "
    << "a.table_owner,a.table_name,decode(a.uniqueness,'UNIQUE', 0, 1),a.owner,a.index_name,3,column_position,"
       "column_name,descend "
    << "from sys.";
  t.view("_indexes ", "a, ").view("_ind_columns ", "b ");
  t << "where " << "a.owner=index_owner and a.index_name=b.index_name " << "and a.table_owner=";
  O();
  t << " and a.table_name=";
  T();
  t << uniqueOnly;
  if (settings.catalogIncludesSynonyms) {
    t << " union all " << "select /*+ RULE */ "
      << "c.owner,c.synonym_name,decode(a.uniqueness,'UNIQUE', 0, 1),a.owner,a.index_name,3,b.column_position,"
         "b.column_name,descend "
      << "from sys.";
    t.view("_indexes ", "a, ").view("_ind_columns ", "b, ").view("_synonyms ", "c ");
    // The synonym leads to the table, the table to its indexes. The result shows the synonym's
    // owner and name, but still the real owner and name of the index.
    t << "where " << "c.table_name = a.table_name and c.table_owner= a.table_owner "
      << "and c.table_name = b.table_name and c.table_owner = b.table_owner "
      << "and a.owner= b.index_owner and a.index_name = b.index_name " << "and c.owner=";
    O();
    t << " and c.synonym_name=";
    T();
    t << uniqueOnly;
  }
  // Adds a row for the table or synonym itself, which an internal caller does not get. The NULLs
  // and zeros hold the places of the index columns, since each branch of the union needs nine.
  if (!a.internal) {
    t << " union all " << "select /*+ RULE */ " << "d.owner,d.object_name,0,NULL,NULL,0,0,NULL,NULL "
      << "from sys.";
    t.view("_objects ", "d ");
    t << "where " << "object_type in ('TABLE', 'SYNONYM') " << "and d.owner=";
    O();
    t << " and d.object_name=";
    T();
  }
  // Sorts by uniqueness, index owner, index name and column position, so unique indexes come
  // before the others and the columns of an index stay together in key order.
  t << ") ORDER by 3,4,5,7";
  return t.finish();
}
