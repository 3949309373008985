// Catalog functions against the peer: the procedure each call runs (its
// database prefix, linked-server form and server-cursor form), the
// arguments as they reach the server, the retry of a missing catalog, the
// ODBC 3 names and NOT NULL marks of the result, SQLGetTypeInfo's batches
// and sp_datatype_info, catalog patterns under TDS 4.2, the server cursors
// of statements that use one, and asynchronous calls.
#include <fstream>
#include <functional>

#include <unistd.h>

#include "tdsattr.h"
#include "tdscatalog.h"
#include "tdscolumns.h"
#include "tdscursor.h"
#include "tdsexec.h"
#include "tdsgetdata.h"
#include "tdslogin.h"
#include "tdsnettest.h"
#include "tdsresources.h"

using namespace tdsw;
using tdspeer::Kind;

namespace {

// Drives the driver's catalog entry points over a local connection to a scripted peer and compares
// what the peer received with expected text. The fixture logs in first, through start70 or
// login42; a test then calls a wide catalog function, rpc() decodes the recorded request into one
// readable line, and columnName, nullable and firstColumn read the result that came back. conn,
// stmt, st and peer are shared by the helpers, so none of them works before a login. A result left
// open refuses the next catalog call, which is why tests close the statement between calls.
// PatternTest and PeerLiteralSelect work without a login and check the argument converter and the
// peer's own parser.
std::u16string w(const std::string& s) { return std::u16string(s.begin(), s.end()); }
// The pointer is borrowed from the string, so the string must outlive the driver call. Callers
// therefore keep the text in a named local instead of passing a temporary to a stored pointer.
const uint16_t* u(const std::u16string& s) { return reinterpret_cast<const uint16_t*>(s.c_str()); }

// One RPC parameter as the tests compare it: NULL, text, or a number.
std::string shown(const tdspeer::RpcParam& p) {
  // A named parameter gets its name in front, which is how @ODBCVer=3 appears in the expected
  // calls; positional ones print the bare value.
  std::string out = p.name.empty() ? "" : p.name + "=";
  // NULL is settled before the switch because the integer cases index into value, which a NULL
  // parameter need not fill. It prints without quotes, so it differs from the text 'NULL'.
  if (p.null) return out + "NULL";
  switch (p.type) {
    // The byte goes through uint8_t so that 200 prints as 200 and not as a negative char.
    case 0x30: return out + std::to_string(static_cast<uint8_t>(p.value[0]));
    case 0x34:
      // Low byte first. Without the inner casts a low byte of 0x80 would be sign-extended and
      // overwrite the high byte when the two are combined. Bytes FF FF give 65535, which the outer
      // cast turns into -1.
      return out + std::to_string(static_cast<int16_t>(static_cast<uint8_t>(p.value[0]) |
                                                       (static_cast<uint8_t>(p.value[1]) << 8)));
    case 0x38: {
      int32_t v = 0;
      // Copying the bytes avoids reading an int through a pointer that may not be aligned for it.
      memcpy(&v, p.value.data(), 4);
      return out + std::to_string(v);
    }
    // The value is wrapped in quotes as it stands, without doubling quotes inside it. A value that
    // already has its own, 'TABLE', therefore prints as ''TABLE''.
    default: return out + "'" + p.value + "'";
  }
}

// Base fixture of the tests that talk to a peer. It adds two kinds of login to NetTest, plus
// helpers that turn requests and results into strings, so that a failed comparison shows the whole
// call.
class CatalogTest : public NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    UErrorCode status = U_ZERO_ERROR;
    // One status serves the three calls: ICU functions return at once when it already holds a
    // failure, so the single check after the last open covers them all.
    conn->clientConverter = ucnv_open("UTF-8", &status);
    conn->serverConverter = ucnv_open("windows-1252", &status);
    conn->numericConverter = ucnv_open("ISO-8859-1", &status);
    ASSERT_TRUE(U_SUCCESS(status));
  }
  void TearDown() override {
    // This branch serves login42, the one place that sets loggedIn. The statement is dropped
    // before its connection closes, and stmt is cleared so that the base class does not see a
    // freed handle.
    if (loggedIn) {
      if (stmt) tdsw::SQLFreeStmt(stmt, SQL_DROP);
      stmt = nullptr;
      CloseServerConnection(conn);
    }
    NetTest::TearDown();
  }
  // A 7.0 server of the generation with catalog procedures.
  void start70(tdspeer::Options options = tdspeer::Options(), std::vector<tdspeer::Step> script = {},
               uint16_t major = 8) {
    // Appended to the databases the test listed itself, so both sets exist on the peer. A call for
    // a name outside them, such as nodb, takes the missing-catalog path.
    options.databases.push_back("db");
    options.databases.push_back("a");
    options.databases.push_back("b");
    start(std::move(script), options);
    // These fields are written after start() so that they replace what the login left there. A
    // test that needs other values changes them after start70 returns, as AllTypesTest does with
    // the two enable flags.
    conn->serverFlags |= 0x10000;
    conn->serverMajor = major;
    conn->enableSqlWchar = 1;
    conn->enableBigint = 1;
  }
  // A real 4.2 login.
  void login42(tdspeer::Options options, tdspeer::Profile profile = tdspeer::Profile::Sql42,
               std::vector<tdspeer::Step> script = {}) {
    // Opened for appending, so existing entries stay. A test that logs in several times adds the
    // same section again with the same content. The data source name set next must match the
    // section for TDS=4.2 to apply.
    std::ofstream(home() + "/.odbc.ini", std::ios::app) << "[d42]\nTDS=4.2\n";
    setText(conn->dataSourceName, "d42");
    setText(conn->userName, "alice");
    setText(conn->password, "secret");
    setText(conn->serverName, "srv");
    options.profile = profile;
    peer = std::make_unique<tdspeer::Peer>(std::move(script), options);
    // A fatal assertion inside a helper returns from the helper alone, not from the test that
    // called it. The port is read only after this check has passed.
    ASSERT_TRUE(peer->ok());
    setText(conn->networkAddress, "127.0.0.1," + std::to_string(peer->port()));
    ASSERT_GE(OpenServerConnection(conn, 5), 0) << messages(conn);
    // Set as soon as the connection is open, before the remaining assertions, so that TearDown
    // closes it even when one of them fails.
    loggedIn = true;
    // Guards the tests that follow: with another version in force the driver would take its 7.0
    // paths and the 4.2 expectations would fail for the wrong reason.
    ASSERT_EQ(conn->tdsVersion, 0x42);
    ASSERT_EQ(tdsw::SQLAllocStmt(dbc, &stmt), SQL_SUCCESS);
    // stmt and st are one object, as an ODBC handle and as the driver's record. Tests use st to
    // set or read fields directly.
    st = static_cast<StatementRecord*>(stmt);
  }
  // The procedure and parameters of the RPC numbered from the last (0).
  std::string rpc(size_t fromLast = 0) {
    auto all = peer->requests(Kind::Rpc);
    // The size check also protects the subtraction below, which is unsigned. With two requests,
    // fromLast 0 picks index 1, fromLast 1 picks index 0, and 2 gives "(none)".
    if (all.size() <= fromLast) return "(none)";
    const tdspeer::Request& r = all[all.size() - 1 - fromLast];
    std::vector<tdspeer::RpcParam> params;
    std::string why;
    // The parameter layout depends on the protocol version, so the decoder is told which one the
    // connection speaks. A decoding failure is returned as text, which makes the reason show up in
    // the failed comparison.
    if (!tdspeer::decodeRpcParams(r.payload, &params, &why, conn->tdsVersion == 0x42 ? tdspeer::kTds42
                                                                                       : tdspeer::kTds70))
      return "undecodable: " + why;
    // The recorded text is the procedure name with whatever prefix it was sent with, so
    // db..sp_tables and sp_tables compare as different calls.
    std::string out = r.text + "(";
    for (size_t i = 0; i < params.size(); ++i) out += (i ? ", " : "") + shown(params[i]);
    return out + ")";
  }
  // Type bytes of the latest RPC's parameters, in order. It calls the decoder without a version,
  // unlike rpc(), and needs at least one recorded RPC because it takes the last element unchecked.
  std::vector<uint8_t> rpcTypes() {
    auto all = peer->requests(Kind::Rpc);
    std::vector<tdspeer::RpcParam> params;
    std::string why;
    EXPECT_TRUE(tdspeer::decodeRpcParams(all.back().payload, &params, &why)) << why;
    std::vector<uint8_t> out;
    for (const auto& p : params) out.push_back(p.type);
    return out;
  }
  // Column numbers start at 1, as in ODBC. A number without a column gives "(none)" and not a null
  // dereference.
  std::string columnName(unsigned i) {
    ColumnRecord* r = ColumnAt(st, i);
    return r ? narrow(r->columnName) : "(none)";
  }
  bool nullable(unsigned i) {
    ColumnRecord* r = ColumnAt(st, i);
    // A column that does not exist also reads as not nullable. An EXPECT_FALSE on this says
    // something only when the result is known to have that column, so tests pair it with name or
    // count checks.
    return r && get_bitfield16(r->columnFlags, 1, kFlagNullable);
  }
  // The first column of each row, as text.
  std::vector<std::string> firstColumn() {
    // Fetches until SQL_NO_DATA and leaves the result open, so the caller still has to close the
    // statement. A failed fetch records the failure and ends the loop instead of repeating it
    // forever.
    std::vector<std::string> out;
    for (;;) {
      short rc = tdsw::SQLFetch(stmt);
      if (rc == SQL_NO_DATA) break;
      EXPECT_TRUE(SQL_SUCCEEDED(rc)) << messages(stmt);
      if (!SQL_SUCCEEDED(rc)) break;
      char v[256] = {};
      SQLLEN n = 0;
      EXPECT_TRUE(SQL_SUCCEEDED(tdsw::SQLGetData(stmt, 1, SQL_C_CHAR, v, sizeof v, &n))) << messages(stmt);
      // A NULL cell becomes the text "NULL", because the buffer holds no value then. Longer values
      // are cut to the 255 characters the buffer takes.
      out.push_back(n == SQL_NULL_DATA ? "NULL" : v);
    }
    return out;
  }
  short tables(const char* catalog, const char* schema, const char* table, const char* types) {
    // Null and empty are kept apart: a null argument reaches the driver as a null pointer and ""
    // as a pointer to an empty string. The driver treats them differently, for example a null
    // schema becomes '%' and an empty one stays ''. The locals keep the text alive for the call.
    std::u16string c = catalog ? w(catalog) : u"", s = schema ? w(schema) : u"", t = table ? w(table) : u"",
                   y = types ? w(types) : u"";
    return SQLTablesWide(stmt, catalog ? u(c) : nullptr, SQL_NTS, schema ? u(s) : nullptr, SQL_NTS,
                         table ? u(t) : nullptr, SQL_NTS, types ? u(y) : nullptr, SQL_NTS);
  }
  short columns(const char* catalog, const char* table) {
    // The schema and the column name are passed as null, which is why the expected calls show '%'
    // for the one and NULL for the other.
    std::u16string c = catalog ? w(catalog) : u"", t = w(table);
    return SQLColumnsWide(stmt, catalog ? u(c) : nullptr, SQL_NTS, nullptr, 0, u(t), SQL_NTS, nullptr, 0);
  }
  // Tells TearDown that the connection came from login42 and has to be closed here. A test that
  // closes it itself must reset this, or it would be closed twice.
  bool loggedIn = false;
};

}  // namespace

TEST_F(CatalogTest, AllCatalogsRunUnqualifiedAndACatalogQualifiesTheProcedure) {
  start70();
  ASSERT_EQ(tables("%", "", "", nullptr), SQL_SUCCESS) << messages(stmt);
  // The procedure takes table, schema, catalog, types, while the ODBC call takes catalog first.
  // The '%' passed first therefore shows up third, and no prefix is put on the name.
  EXPECT_EQ(rpc(), "sp_tables('', '', '%', NULL)");
  // Needed before the next catalog call: a statement with an open result refuses it with message
  // 20130.
  ASSERT_EQ(tdsw::SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
  ASSERT_EQ(tables("db", nullptr, "t%", nullptr), SQL_SUCCESS) << messages(stmt);
  // An ODBC 3 application's NULL schema is every schema.
  EXPECT_EQ(rpc(), "db..sp_tables('t%', '%', 'db', NULL)");
  EXPECT_EQ(rpcTypes(), (std::vector<uint8_t>{0xE7, 0xE7, 0xE7, 0xE7}));
  ASSERT_EQ(tdsw::SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
  // A catalog pattern runs the procedure that searches the databases; the
  // table types are fixed-length text there.
  ASSERT_EQ(tables("d%", nullptr, "t", "TABLE"), SQL_SUCCESS) << messages(stmt);
  // The outer quotes come from shown(), the inner ones are part of the value: the plain TABLE was
  // sent as 'TABLE' with its quotes.
  EXPECT_EQ(rpc(), "sp_tableswc('t', '%', 'd%', ''TABLE'')");
  EXPECT_EQ(rpcTypes(), (std::vector<uint8_t>{0xE7, 0xE7, 0xE7, 0xEF}));
  EXPECT_EQ(columnName(1), "TABLE_CAT");
}

TEST_F(CatalogTest, ACatalogThatIsNoPlainNameIsBracketQuotedInThePrefix) {
  tdspeer::Options o;
  // The database has to exist on the peer. Otherwise the driver would repeat the call without a
  // prefix and rpc() would show that second request.
  o.databases = {"my db]x"};
  start70(o);
  ASSERT_EQ(columns("my db]x", "t"), SQL_SUCCESS) << messages(stmt);
  // The space and the bracket force quoting in the prefix, where ] is doubled: my db]x becomes [my
  // db]]x]. The third argument is a value and not an identifier, so it keeps the name unchanged.
  EXPECT_EQ(rpc(), "[my db]]x]..sp_columns('t', '%', 'my db]x', NULL, @ODBCVer=3)");
}

// One table-type argument with the text expected on the wire. sent leaves out the quotes that
// shown() puts around a value.
struct TypeListCase {
  const char* types;
  bool serverCursor;
  const char* sent;
};

TEST_F(CatalogTest, TableTypesBecomeAQuotedList) {
  // An element that already has quotes keeps them, and one without gets them with its spaces kept:
  // VIEW after a blank becomes ' VIEW'. Under a server cursor each quote is doubled once more. A'B
  // is sent as 'A''B' to the procedure and as ''A''''B'' through the cursor. A lone % and the
  // empty string pass through without quotes.
  const TypeListCase cases[] = {
      {"TABLE,VIEW", false, "'TABLE','VIEW'"},
      {"TABLE,VIEW", true, "''TABLE'',''VIEW''"},
      {"%", false, "%"},
      {"", false, ""},
      {"'TABLE', VIEW", false, "'TABLE',' VIEW'"},
      {"'TABLE',VIEW", true, "''TABLE'',''VIEW''"},
      // A quote inside an element cannot end the list's literal.
      {"A'B", false, "'A''B'"},
      {"A'B", true, "''A''''B''"},
  };
  start70();
  for (const TypeListCase& c : cases) {
    SCOPED_TRACE(c.types);
    // Written straight into the option slot, which skips the checks of SQLSetStmtAttr. It is set
    // in both directions because the statement is reused by the next case.
    st->options[StatementOptionSlot(SQL_ATTR_CURSOR_TYPE)] = c.serverCursor ? SQL_CURSOR_STATIC : SQL_CURSOR_FORWARD_ONLY;
    // What the server cursor answers is read by the cursor layer; here the
    // request counts.
    short rc = tables(nullptr, nullptr, "t", c.types);
    // The cursor form may succeed with a warning, so it is held only to not being an error; the
    // direct form has to succeed plainly.
    if (c.serverCursor)
      ASSERT_NE(rc, SQL_ERROR) << messages(stmt);
    else
      ASSERT_EQ(rc, SQL_SUCCESS) << messages(stmt);
    std::string call = rpc();
    // The last comma, blank and quote stand before the types argument, since list elements are
    // joined without a blank. For a call ending in ", '%')" the offset of 3 skips the opening and
    // the 5 also takes off the closing quote and parenthesis, leaving %.
    size_t at = call.rfind(", '");
    EXPECT_EQ(call.substr(at + 3, call.size() - at - 5), c.sent) << call;
    if (c.serverCursor) {
      // rfind with position 0 can match only at the start, so this is a prefix test; the types
      // that follow were compared above.
      EXPECT_EQ(call.rfind("sp_ddopen(0, 'sp_tables', 8, 1, 1, 't', '%', NULL, ", 0), 0u) << call;
    }
    tdsw::SQLFreeStmt(stmt, SQL_CLOSE);
  }
}

TEST_F(CatalogTest, ALinkedServerRunsTheLinkedForm) {
  start70();
  ASSERT_EQ(columns("srv.db", "t"), SQL_SUCCESS) << messages(stmt);
  // The catalog is split at the dot. The part before it goes first, as the server, and db moves to
  // the fourth argument, with no prefix on the procedure.
  EXPECT_EQ(rpc(), "sp_columns_ex('srv', 't', '%', 'db', NULL)");
  tdsw::SQLFreeStmt(stmt, SQL_CLOSE);
  // With METADATA_ID on the dot is part of the name.
  st->metadataId = 1;
  ASSERT_EQ(columns("srv.db", "t"), SQL_SUCCESS) << messages(stmt);
  // The request before the last is the interesting one: the peer has no database named srv.db, so
  // the driver followed it with the unprefixed retry. The absent schema becomes '[%]' here, a
  // literal percent sign, where it is '%' without METADATA_ID.
  EXPECT_EQ(rpc(1), "[srv.db]..sp_columns('t', '[%]', 'srv.db', NULL, @ODBCVer=3)");
}

TEST_F(CatalogTest, AMissingCatalogGivesTheEmptyResultOfTheCurrentDatabase) {
  start70();
  ASSERT_EQ(columns("nodb", "t"), SQL_SUCCESS) << messages(stmt);
  // The first attempt with the prefix, which the peer refuses because it has no such database.
  EXPECT_EQ(rpc(1), "nodb..sp_columns('t', '%', 'nodb', NULL, @ODBCVer=3)");
  // The retry drops the prefix and the catalog and asks for a table named by a single blank. That
  // matches nothing but still brings the columns of the result.
  EXPECT_EQ(rpc(), "sp_columns(' ', '%', NULL, NULL, @ODBCVer=3)");
  SQLSMALLINT count = 0;
  ASSERT_EQ(tdsw::SQLNumResultCols(stmt, &count), SQL_SUCCESS);
  EXPECT_EQ(count, 18);
  // The refusal of the first attempt leaves no message behind, so the application sees an ordinary
  // empty result.
  EXPECT_EQ(messages(stmt), "");
  EXPECT_EQ(tdsw::SQLFetch(stmt), SQL_NO_DATA);
}

TEST_F(CatalogTest, AMissingProcedureReadsAsTheDriversMessage) {
  // The scripted step answers this procedure with server error 2812, the one for a procedure that
  // does not exist, in place of the peer's normal catalog answer.
  std::vector<tdspeer::Step> script = {tdspeer::step(
      Kind::Rpc, "sp_stored_procedures",
      tdspeer::error(2812, 62, 16, "Could not find stored procedure 'sp_stored_procedures'.", tdspeer::kTds70) +
          tdspeer::doneProc(tdspeer::kDoneError))};
  start70(tdspeer::Options(), script);
  std::u16string p = u"p%";
  EXPECT_EQ(SQLProceduresWide(stmt, nullptr, 0, nullptr, 0, u(p), SQL_NTS), SQL_ERROR);
  // The statement carries this one message; the server's 2812 is replaced and not listed beside
  // it.
  EXPECT_EQ(messages(stmt), "20146");
}

// One input of ConvertArgument. pattern and metadataId are passed on as they are, generation sets
// the server flag, linked fills the first argument slot, and code selects the catalog function.
// out and wildcard are the expected text and return value.
struct PatternCase {
  const char* name;
  const char* text;
  bool pattern;
  bool metadataId;
  bool generation;
  bool linked;
  uint8_t code;
  const char* out;
  int wildcard;
};
// Lets a failed case print its name instead of the raw bytes of the struct.
std::ostream& operator<<(std::ostream& os, const PatternCase& c) { return os << c.name; }

// Derived from TdsTest, not from CatalogTest: the converter is called directly on a bare
// connection record, so no peer or login is involved.
class PatternTest : public TdsTest, public ::testing::WithParamInterface<PatternCase> {};

TEST_P(PatternTest, ConvertsTheArgument) {
  const PatternCase& c = GetParam();
  conn->serverFlags = c.generation ? 0x10000 : 0;
  CatalogCall call{};
  call.functionCode = c.code;
  static const uint16_t kServer[] = {'s', 0};
  // A first argument that is not null is what makes the converter treat the call as one for a
  // linked server; the text itself is just a placeholder.
  call.argValues[0] = c.linked ? kServer : nullptr;
  std::u16string in = w(c.text);
  uint16_t out[128];
  uint16_t* cursor = out;
  EXPECT_EQ(ConvertArgument(u(in), static_cast<int>(in.size()), c.pattern, &call, conn, &cursor, c.metadataId),
            c.wildcard);
  EXPECT_EQ(narrow(out), c.out);
  // The cursor must end one unit past the terminator, where a following argument could be written.
  // For a[_]b that is five characters plus one, so out + 6.
  EXPECT_EQ(cursor, out + strlen(c.out) + 1);
}

// The return value is 1 when the input has a wildcard that is not escaped. That is why a\_b
// outside pattern mode gives 1: the backslash is an ordinary character there and the underscore
// counts. In pattern mode an escaped wildcard goes in brackets, an opening bracket becomes [[], an
// unknown escape stays whole, and a backslash at the end is dropped. A linked server, and table
// privileges without the server flag, get the bare character without brackets.
INSTANTIATE_TEST_SUITE_P(
    Arguments, PatternTest,
    ::testing::Values(PatternCase{"EscapedUnderscore", "a\\_b", true, false, true, false, kCatTables, "a[_]b", 0},
                      PatternCase{"MetadataUnderscore", "a_b", true, true, true, false, kCatTables, "a[_]b", 1},
                      PatternCase{"PlainWildcards", "a_b%", true, false, true, false, kCatTables, "a_b%", 1},
                      PatternCase{"EscapedPercent", "a\\%", true, false, true, false, kCatColumns, "a[%]", 0},
                      PatternCase{"EscapedBackslash", "a\\\\b", true, false, true, false, kCatTables, "a\\b", 0},
                      PatternCase{"OpenBracket", "[x", true, false, true, false, kCatTables, "[[]x", 0},
                      PatternCase{"OtherEscape", "a\\qb", true, false, true, false, kCatTables, "a\\qb", 0},
                      PatternCase{"TrailingBackslash", "ab\\", true, false, true, false, kCatTables, "ab", 0},
                      PatternCase{"OldServerPrivileges", "a\\_b", true, false, false, false, kCatTablePrivileges,
                                  "a_b", 0},
                      PatternCase{"OldServerTables", "a\\_b", true, false, false, false, kCatTables, "a[_]b", 0},
                      PatternCase{"Linked", "a\\_b", true, false, true, true, kCatTables, "a_b", 0},
                      PatternCase{"NotAPattern", "a\\_b", false, false, true, false, kCatPrimaryKeys, "a\\_b", 1},
                      PatternCase{"NotAPatternMetadata", "a_b", false, true, true, false, kCatPrimaryKeys, "a[_]b",
                                  1}),
    [](const ::testing::TestParamInfo<PatternCase>& i) { return std::string(i.param.name); });

TEST_F(CatalogTest, PatternsReachTheServerInItsLikeForm) {
  start70();
  ASSERT_EQ(tables(nullptr, nullptr, "a\\_b", nullptr), SQL_SUCCESS) << messages(stmt);
  // The same conversion as in PatternTest, now through the whole call: the C++ literal is a\_b,
  // and the server sees its own escape, a[_]b.
  EXPECT_EQ(rpc(), "sp_tables('a[_]b', '%', NULL, NULL)");
  tdsw::SQLFreeStmt(stmt, SQL_CLOSE);
  st->metadataId = 1;
  ASSERT_EQ(tables(nullptr, nullptr, "a_b", nullptr), SQL_SUCCESS) << messages(stmt);
  // With METADATA_ID on the underscore needs no escape to be literal. The null schema is bracketed
  // as well, giving '[%]'.
  EXPECT_EQ(rpc(), "sp_tables('a[_]b', '[%]', NULL, NULL)");
}

TEST_F(CatalogTest, StatisticsSendTheIndexArguments) {
  start70();
  std::u16string t = u"t";
  ASSERT_EQ(SQLStatisticsWide(stmt, nullptr, 0, nullptr, 0, u(t), SQL_NTS, SQL_INDEX_ALL, SQL_QUICK), SQL_SUCCESS)
      << messages(stmt);
  // SQL_INDEX_ALL maps to 'N', not unique only, and SQL_QUICK to 'Q'. The second call below shows
  // the opposite values, 'Y' and 'E'.
  EXPECT_EQ(rpc(), "sp_statistics('t', NULL, NULL, '%', 'N', 'Q')");
  // The two flags travel as fixed-length text.
  EXPECT_EQ(rpcTypes(), (std::vector<uint8_t>{0xE7, 0xE7, 0xE7, 0xE7, 0xEF, 0xEF}));
  tdsw::SQLFreeStmt(stmt, SQL_CLOSE);
  ASSERT_EQ(SQLStatisticsWide(stmt, nullptr, 0, nullptr, 0, u(t), SQL_NTS, SQL_INDEX_UNIQUE, SQL_ENSURE),
            SQL_SUCCESS);
  EXPECT_EQ(rpc(), "sp_statistics('t', NULL, NULL, '%', 'Y', 'E')");
  EXPECT_EQ(columnName(8), "ORDINAL_POSITION");
  EXPECT_EQ(columnName(10), "ASC_OR_DESC");
}

TEST_F(CatalogTest, SpecialColumnsOutsideTheRowScopeAreEmpty) {
  tdspeer::Options o;
  // A row is available on purpose. If the first call below named the real table the peer could
  // return it, so the emptiness has to come from the argument sent.
  o.catalogRows["sp_special_columns"] = {{"1", "id", "4", "int", "10", "4", "0", "1"}};
  start70(o);
  std::u16string t = u"t";
  ASSERT_EQ(SQLSpecialColumnsWide(stmt, SQL_BEST_ROWID, nullptr, 0, nullptr, 0, u(t), SQL_NTS, SQL_SCOPE_SESSION,
                                  SQL_NULLABLE),
            SQL_SUCCESS);
  // Session scope replaces the table name by '+', while the remaining arguments are built as
  // usual. SQL_NULLABLE is sent as 'U', and SQL_NO_NULLS in the second call as 'O'.
  EXPECT_EQ(rpc(), "sp_special_columns('+', NULL, NULL, 'R', 'T', 'U', @ODBCVer=3)");
  tdsw::SQLFreeStmt(stmt, SQL_CLOSE);
  // A serializable transaction keeps the table.
  conn->attributes[kSlotTxnIsolation] = SQL_TXN_SERIALIZABLE;
  ASSERT_EQ(SQLSpecialColumnsWide(stmt, SQL_BEST_ROWID, nullptr, 0, nullptr, 0, u(t), SQL_NTS,
                                  SQL_SCOPE_TRANSACTION, SQL_NO_NULLS),
            SQL_SUCCESS);
  EXPECT_EQ(rpc(), "sp_special_columns('t', NULL, NULL, 'R', 'T', 'O', @ODBCVer=3)");
  EXPECT_EQ(columnName(5), "COLUMN_SIZE");
  EXPECT_FALSE(nullable(2));
  // With the real table name in the request the configured row comes back, which shows that the
  // difference lies in the first argument.
  EXPECT_EQ(firstColumn(), (std::vector<std::string>{"1"}));
}

TEST_F(CatalogTest, ForeignKeysAcrossCatalogsAreEmpty) {
  start70();
  std::u16string a = u"a", b = u"b", p = u"p", f = u"f";
  ASSERT_EQ(SQLForeignKeysWide(stmt, u(a), SQL_NTS, nullptr, 0, u(p), SQL_NTS, u(b), SQL_NTS, nullptr, 0, u(f),
                               SQL_NTS),
            SQL_SUCCESS)
      << messages(stmt);
  // The keys lie in catalogs a and b, so the primary-key table is sent as an empty name, which no
  // table has. The call still runs in a, so the result has its usual columns.
  EXPECT_EQ(rpc(), "a..sp_fkeys('', NULL, 'a', 'f', NULL, NULL)");
  tdsw::SQLFreeStmt(stmt, SQL_CLOSE);
  // Without a primary-key catalog the foreign key's is used.
  ASSERT_EQ(SQLForeignKeysWide(stmt, nullptr, 0, nullptr, 0, u(p), SQL_NTS, u(b), SQL_NTS, nullptr, 0, u(f), SQL_NTS),
            SQL_SUCCESS);
  // The catalog b serves both as the prefix and as the primary-key catalog in third place. The
  // last argument, the foreign key's own catalog, stays NULL.
  EXPECT_EQ(rpc(), "b..sp_fkeys('p', NULL, 'b', 'f', NULL, NULL)");
  EXPECT_EQ(columnName(1), "PKTABLE_CAT");
  EXPECT_EQ(columnName(6), "FKTABLE_SCHEM");
}

TEST_F(CatalogTest, ResultsCarryOdbc3NamesAndNotNullMarks) {
  tdspeer::Options o;
  o.catalogRows["sp_tables"] = {{"db", "dbo", "t", "TABLE", std::nullopt}};
  start70(o);
  ASSERT_EQ(tables(nullptr, nullptr, "t", nullptr), SQL_SUCCESS) << messages(stmt);
  EXPECT_EQ(columnName(1), "TABLE_CAT");
  // The base name is renamed together with the column name, so both ways of asking for it agree.
  EXPECT_EQ(narrow(ColumnAt(st, 1)->baseColumnName), "TABLE_CAT");
  EXPECT_EQ(columnName(2), "TABLE_SCHEM");
  EXPECT_EQ(columnName(3), "TABLE_NAME");
  EXPECT_EQ(st->catalogFunction, kCatTables);
  EXPECT_EQ(firstColumn(), (std::vector<std::string>{"db"}));
  tdsw::SQLFreeStmt(stmt, SQL_CLOSE);
  ASSERT_EQ(columns(nullptr, "t"), SQL_SUCCESS);
  EXPECT_EQ(columnName(7), "COLUMN_SIZE");
  EXPECT_EQ(columnName(10), "NUM_PREC_RADIX");
  EXPECT_EQ(columnName(11), "NULLABLE");
  EXPECT_FALSE(nullable(11));
  EXPECT_FALSE(nullable(3));
  // A column that stays nullable shows that the marks are set for particular columns and not for
  // the whole result.
  EXPECT_TRUE(nullable(12));
}

TEST_F(CatalogTest, ArgumentsAreChecked) {
  start70();
  std::u16string t = u"t";
  // A negative length other than SQL_NTS is refused before the text is used.
  EXPECT_EQ(SQLPrimaryKeysWide(stmt, nullptr, 0, nullptr, 0, u(t), -5), SQL_ERROR);
  EXPECT_EQ(messages(stmt), "20165");
  // One character over the limit of 128 for a name that is not a pattern.
  std::u16string longName(129, u'x');
  EXPECT_EQ(SQLPrimaryKeysWide(stmt, nullptr, 0, nullptr, 0, u(longName), SQL_NTS), SQL_ERROR);
  EXPECT_EQ(messages(stmt), "20165");
  // A pattern may be longer by its escapes.
  std::u16string escaped = std::u16string(127, u'x') + u"\\_";
  EXPECT_EQ(tables(nullptr, nullptr, std::string(escaped.begin(), escaped.end()).c_str(), nullptr), SQL_SUCCESS);
  // Option values and the names a function cannot do without.
  const struct {
    // Held as a callable so that the table can list the calls and the loop below run them one
    // after another, each against the same statement.
    std::function<short()> call;
    const char* id;
  } refused[] = {
      {[&] { return SQLStatisticsWide(stmt, nullptr, 0, nullptr, 0, u(t), SQL_NTS, 7, SQL_QUICK); }, "20703"},
      {[&] { return SQLStatisticsWide(stmt, nullptr, 0, nullptr, 0, u(t), SQL_NTS, SQL_INDEX_ALL, 7); }, "20704"},
      {[&] { return SQLStatisticsWide(stmt, nullptr, 0, nullptr, 0, nullptr, 0, SQL_INDEX_ALL, SQL_QUICK); }, "20705"},
      {[&] { return SQLSpecialColumnsWide(stmt, 9, nullptr, 0, nullptr, 0, u(t), SQL_NTS, 0, 0); }, "20706"},
      {[&] { return SQLSpecialColumnsWide(stmt, SQL_ROWVER, nullptr, 0, nullptr, 0, u(t), SQL_NTS, 3, 0); }, "20707"},
      {[&] { return SQLSpecialColumnsWide(stmt, SQL_ROWVER, nullptr, 0, nullptr, 0, u(t), SQL_NTS, 0, 2); }, "20702"},
      {[&] { return SQLPrimaryKeysWide(stmt, nullptr, 0, nullptr, 0, nullptr, 0); }, "20705"},
      {[&] {
         return SQLForeignKeysWide(stmt, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0);
       },
       "20705"},
  };
  // The result of the tables call above is still open here. Getting each argument's own message
  // and not 20130 shows that arguments are checked before the statement's state.
  for (const auto& r : refused) {
    EXPECT_EQ(r.call(), SQL_ERROR) << r.id;
    EXPECT_EQ(messages(stmt), r.id);
  }
  std::string state;
  // Looks at the record of the last refused call, the one with both table names null.
  EXPECT_NE(record(1, &state).find("Invalid use of null pointer"), std::string::npos);
  EXPECT_EQ(state, "HY009");
  tdsw::SQLFreeStmt(stmt, SQL_CLOSE);
  // The longest catalog of wildcards, each written in brackets.
  st->metadataId = 1;
  // Each wildcard becomes three characters in brackets, so 128 of them need 384. This exercises
  // the largest expansion in two arguments at once.
  ASSERT_EQ(columns(std::string(128, '%').c_str(), std::string(128, '_').c_str()), SQL_SUCCESS) << messages(stmt);
  // Twelve characters are enough to see that the last request has no prefix: the catalog does not
  // exist, so this is the retry.
  EXPECT_EQ(rpc().substr(0, 12), "sp_columns('");
  st->metadataId = 0;
  // An open result is in the way.
  EXPECT_EQ(SQLPrimaryKeysWide(stmt, nullptr, 0, nullptr, 0, u(t), SQL_NTS), SQL_ERROR);
  EXPECT_EQ(messages(stmt), "20130");
  // One request from the long pattern and two from the call just above, the attempt and its retry.
  // The refused calls sent nothing.
  EXPECT_EQ(peer->requests(Kind::Rpc).size(), 3u);
}

TEST_F(CatalogTest, TypeInfoForADateTypeOnVersion8RunsTheProcedure) {
  start70();
  ASSERT_EQ(SQLGetTypeInfoWide(stmt, SQL_TYPE_DATE), SQL_SUCCESS) << messages(stmt);
  // 91 is the ODBC code SQL_TYPE_DATE, passed through as an integer parameter and followed by the
  // named version.
  EXPECT_EQ(rpc(), "sp_datatype_info(91, @ODBCVer=3)");
  EXPECT_EQ(firstColumn(), std::vector<std::string>{});
  // The types a Python client asks for while it connects.
  for (int type : {SQL_VARCHAR, SQL_WVARCHAR, SQL_VARBINARY, SQL_TYPE_TIMESTAMP}) {
    // Closes the result of the previous round, or of the date call on the first one, so that the
    // next call is accepted.
    tdsw::SQLFreeStmt(stmt, SQL_CLOSE);
    ASSERT_EQ(SQLGetTypeInfoWide(stmt, static_cast<SQLSMALLINT>(type)), SQL_SUCCESS) << type << messages(stmt);
    EXPECT_EQ(rpc(), "sp_datatype_info(" + std::to_string(type) + ", @ODBCVer=3)");
    EXPECT_EQ(columnName(3), "COLUMN_SIZE");
    EXPECT_EQ(columnName(11), "FIXED_PREC_SCALE");
    EXPECT_EQ(columnName(12), "AUTO_UNIQUE_VALUE");
    EXPECT_FALSE(nullable(16));
    EXPECT_EQ(firstColumn().size(), 1u) << type;
  }
}

TEST_F(CatalogTest, TypeInfoForOldApplicationsAndServerCursors) {
  start70();
  // An ODBC 2 application's date-time codes, without the ODBC version.
  conn->connFlags |= kConnOdbc2;
  ASSERT_EQ(SQLGetTypeInfoWide(stmt, SQL_TYPE_TIMESTAMP), SQL_SUCCESS) << messages(stmt);
  // The ODBC 3 code 93 is turned into 11, the ODBC 2 code for a timestamp, and @ODBCVer is left
  // out.
  EXPECT_EQ(rpc(), "sp_datatype_info(11)");
  EXPECT_EQ(firstColumn(), std::vector<std::string>{"datetime"});
  tdsw::SQLFreeStmt(stmt, SQL_CLOSE);
  // Version 7 with wide characters asks the server for every type too.
  conn->connFlags &= ~kConnOdbc2;
  conn->serverMajor = 7;
  // SQL_ALL_TYPES is 0. The other combinations, tried in AllTypesTest, are answered by a batch of
  // literals without any RPC.
  ASSERT_EQ(SQLGetTypeInfoWide(stmt, SQL_ALL_TYPES), SQL_SUCCESS) << messages(stmt);
  EXPECT_EQ(rpc(), "sp_datatype_info(0, @ODBCVer=3)");
  EXPECT_EQ(firstColumn().size(), 6u);
  tdsw::SQLFreeStmt(stmt, SQL_CLOSE);
  // Under a server cursor the procedure is opened as one.
  st->options[StatementOptionSlot(SQL_ATTR_CONCURRENCY)] = SQL_CONCUR_LOCK;
  EXPECT_NE(SQLGetTypeInfoWide(stmt, SQL_VARCHAR), SQL_ERROR) << messages(stmt);
  // The six NULLs stand between the fixed arguments and the procedure's own, of which 12 is
  // SQL_VARCHAR.
  EXPECT_EQ(rpc(), "sp_ddopen(0, 'sp_datatype_info', 8, 1, 1, NULL, NULL, NULL, NULL, NULL, NULL, 12, @ODBCVer=3)");
}

TEST_F(CatalogTest, TypeInfoRefusesTypesOutsideTheSet) {
  start70();
  EXPECT_EQ(SQLGetTypeInfoWide(stmt, -80), SQL_ERROR);
  // A type far below the known range has a message of its own; -20 and 50 get the general one.
  EXPECT_EQ(messages(stmt), "20178");
  EXPECT_EQ(SQLGetTypeInfoWide(stmt, -20), SQL_ERROR);
  EXPECT_EQ(messages(stmt), "20195");
  EXPECT_EQ(SQLGetTypeInfoWide(stmt, 50), SQL_ERROR);
  EXPECT_EQ(messages(stmt), "20195");
  // The refusals happen in the driver, before anything is sent.
  EXPECT_TRUE(peer->requests(Kind::Rpc).empty());
}

// A server version and the two connection switches, with the type names expected for SQL_ALL_TYPES
// in exact order.
struct AllTypesCase {
  const char* name;
  uint16_t major;
  bool wide;
  bool bigint;
  std::vector<std::string> types;
};
std::ostream& operator<<(std::ostream& os, const AllTypesCase& c) { return os << c.name; }

class AllTypesTest : public CatalogTest, public ::testing::WithParamInterface<AllTypesCase> {};

TEST_P(AllTypesTest, OneRowPerTypeInResourceOrder) {
  const AllTypesCase& c = GetParam();
  start70(tdspeer::Options(), {}, c.major);
  // These replace the 1 that start70 put in both, so they must come after it.
  conn->enableSqlWchar = c.wide;
  conn->enableBigint = c.bigint;
  ASSERT_EQ(SQLGetTypeInfoWide(stmt, SQL_ALL_TYPES), SQL_SUCCESS) << messages(stmt);
  // The list is built from the driver's own text and sent as a language batch, so no procedure
  // runs.
  EXPECT_TRUE(peer->requests(Kind::Rpc).empty());
  SQLSMALLINT count = 0;
  tdsw::SQLNumResultCols(stmt, &count);
  EXPECT_GE(count, 16);
  EXPECT_EQ(columnName(1), "TYPE_NAME");
  EXPECT_EQ(columnName(3), "COLUMN_SIZE");
  EXPECT_FALSE(nullable(2));
  EXPECT_EQ(firstColumn(), c.types);
}

// The run of types that the cases share. The narrow cases list "char" next to "nchar" earlier on
// and therefore start from the second element.
const std::vector<std::string> kCommonTail = {
    "char",  "numeric",          "numeric() identity", "decimal", "money",    "smallmoney",    "decimal() identity",
    "int",   "int identity",     "smallint",           "smallint identity",   "float",         "real",
    "datetime", "smalldatetime"};
// Appends the parts in order and keeps duplicates. That matters because "float" is expected twice,
// once in the common part and once at the end.
std::vector<std::string> joined(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Version 7 has bigint switched on and still lists none, so the server version decides first.
// Version 9 adds the (max) types and xml. With wide characters on, the wide names come near the
// front; with them off they follow their narrow counterparts.
INSTANTIATE_TEST_SUITE_P(
    Versions, AllTypesTest,
    ::testing::Values(
        AllTypesCase{"Version8Wide", 8, true, true,
                     joined({{"sql_variant", "uniqueidentifier", "ntext", "nvarchar", "sysname", "nchar", "bit",
                              "tinyint", "tinyint identity", "bigint", "bigint identity", "image", "varbinary",
                              "binary", "timestamp", "text"},
                             kCommonTail,
                             {"varchar", "float"}})},
        AllTypesCase{"Version9Narrow", 9, false, true,
                     joined({{"sql_variant", "uniqueidentifier", "bit", "tinyint", "tinyint identity", "bigint",
                              "bigint identity", "varbinary(max)", "image", "varbinary", "binary", "timestamp",
                              "varchar(max)", "text", "xml", "ntext", "nvarchar(max)", "char", "nchar"},
                             std::vector<std::string>(kCommonTail.begin() + 1, kCommonTail.end()),
                             {"varchar", "nvarchar", "sysname", "float"}})},
        AllTypesCase{"Version7WithoutBigint", 7, false, true,
                     joined({{"uniqueidentifier", "bit", "tinyint", "tinyint identity", "image", "varbinary",
                              "binary", "timestamp", "text", "ntext", "char", "nchar"},
                             std::vector<std::string>(kCommonTail.begin() + 1, kCommonTail.end()),
                             {"varchar", "nvarchar", "sysname", "float"}})}),
    [](const ::testing::TestParamInfo<AllTypesCase>& i) { return std::string(i.param.name); });

TEST_F(CatalogTest, WideTypesWithoutWideCharactersAreEmpty) {
  start70();
  conn->enableSqlWchar = 0;
  ASSERT_EQ(SQLGetTypeInfoWide(stmt, SQL_WVARCHAR), SQL_SUCCESS) << messages(stmt);
  // Nothing is asked of the server's procedure: with wide characters off, a wide type has no rows,
  // yet the result keeps its named columns.
  EXPECT_TRUE(peer->requests(Kind::Rpc).empty());
  EXPECT_EQ(columnName(3), "COLUMN_SIZE");
  EXPECT_EQ(firstColumn(), std::vector<std::string>{});
  tdsw::SQLFreeStmt(stmt, SQL_CLOSE);
  conn->enableSqlWchar = 1;
  conn->serverMajor = 9;
  ASSERT_EQ(SQLGetTypeInfoWide(stmt, SQL_LONGVARCHAR), SQL_SUCCESS) << messages(stmt);
  // One ODBC type can stand for several server types. On version 9 the long character type gives
  // two rows.
  EXPECT_EQ(firstColumn(), (std::vector<std::string>{"text", "varchar(max)"}));
}

TEST_F(CatalogTest, EveryTypeBatchPieceIsALiteralSelect) {
  // Each head alone, and each head with every row piece behind it, parses
  // as one result of the head's columns.
  for (uint32_t headId : {210u, 212u, 214u, 219u, 230u}) {
    const char* head = BuiltInTextOf(headId);
    // Fatal, because a std::string is built from this pointer below and must not be given null.
    ASSERT_NE(head, nullptr) << headId;
    for (uint32_t id : {211u, 213u, 215u, 220u, 221u, 222u, 223u, 224u, 225u, 226u}) {
      std::string text = std::string(head) + BuiltInTextOf(id);
      std::vector<tdspeer::Column> cols;
      std::vector<tdspeer::Row> rows;
      EXPECT_TRUE(tdspeer::literalSelect(text, &cols, &rows)) << headId << "+" << id;
      // The count comes from the head, since the row pieces carry values without names. A piece
      // with a different number of values would not parse.
      EXPECT_EQ(cols.size(), 19u);
    }
    // Both ends are included, which makes 36 pieces, each tried behind the five heads.
    for (uint32_t id = 231; id <= 266; ++id) {
      std::vector<tdspeer::Column> cols;
      std::vector<tdspeer::Row> rows;
      EXPECT_TRUE(tdspeer::literalSelect(std::string(head) + BuiltInTextOf(id), &cols, &rows)) << id;
    }
  }
}

TEST_F(CatalogTest, CatalogPatternsUnderTds42ListProbeAndQuoteTheDatabases) {
  tdspeer::Options o;
  // The names cover the cases apart: plain ones, one with both a quote and a bracket, and one that
  // the login may not use.
  o.databases = {"master", "model", "sales", "a'b]c", "secret"};
  o.noAccessDatabases = {"secret"};
  o.catalogRows["sp_tables"] = {{"sales", "dbo", "t1", "TABLE", std::nullopt}};
  login42(o);
  ASSERT_EQ(tables("%", nullptr, "t%", "TABLE,VIEW"), SQL_SUCCESS) << messages(stmt);
  std::vector<std::string> texts;
  for (const tdspeer::Request& r : peer->requests(Kind::Language)) texts.push_back(r.text);
  // Guards the index arithmetic below. Batches sent while logging in may come before these, so the
  // three are counted from the end.
  ASSERT_GE(texts.size(), 3u);
  const std::string& list = texts[texts.size() - 3];
  const std::string& probe = texts[texts.size() - 2];
  const std::string& query = texts.back();
  // The caller's pattern goes into the listing unchanged, and model is left out there, so it is
  // not probed.
  EXPECT_EQ(list, "select name from master..sysdatabases where name like '%' and name <> 'model'");
  // The name with a quote and a bracket is a literal with the quote doubled
  // and an identifier in brackets with the bracket doubled.
  EXPECT_NE(probe.find("select 'a''b]c' from [a'b]]c]..sysusers where suid=suser_id() "), std::string::npos)
      << probe;
  EXPECT_NE(probe.find("select 'secret' from secret..sysusers"), std::string::npos) << probe;
  EXPECT_NE(query.find("TABLE_QUALIFIER=convert(sysname,'a''b]c')"), std::string::npos) << query;
  EXPECT_NE(query.find("from [a'b]]c]..sysusers u,[a'b]]c]..sysusers u1,[a'b]]c]..sysobjects o"), std::string::npos);
  EXPECT_NE(query.find("[a'b]]c]..sysprotects"), std::string::npos);
  // The requested types are reduced to the letters of the object types: TABLE and VIEW become
  // 'UV', and charindex keeps the objects whose letter is in that string.
  EXPECT_NE(query.find("o.name like 't%' and u1.name like '%' and charindex(substring(o.type,1,1),'UV')"),
            std::string::npos);
  // The database the login may not use is left out.
  EXPECT_EQ(query.find("'secret'"), std::string::npos);
  EXPECT_NE(query.find("sales..sysobjects"), std::string::npos);
  // The last sixteen characters are exactly this clause. It sorts by table type, then catalog,
  // schema and name, the order ODBC requires.
  EXPECT_EQ(query.substr(query.size() - 16), "order by 4,1,2,3");
  EXPECT_EQ(columnName(1), "TABLE_CAT");
  EXPECT_EQ(firstColumn(), (std::vector<std::string>{"sales"}));
  EXPECT_TRUE(peer->requests(Kind::Rpc).empty());
}

// A 916 message names the database last, after the login: that name, as
// the server compares names, is the one left out, whatever else the text
// quotes and whatever the order of the messages.
TEST_F(CatalogTest, The916MessageLeavesOutTheDatabaseItNamesLast) {
  const struct {
    const char* name;
    std::vector<std::string> databases;
    std::vector<std::string> refused;
    std::string login;
    std::vector<std::string> kept;
  } cases[] = {
      {"LoginNamedLikeADatabase", {"accounting", "sales", "zeta"}, {"zeta"}, "accounting", {"accounting", "sales"}},
      {"NamesDifferingInCase", {"pubs", "PUBS"}, {"PUBS"}, "u", {"pubs"}},
      {"TheOtherOfThem", {"pubs", "PUBS"}, {"pubs"}, "u", {"PUBS"}},
      {"LaterMessageForAnEarlierDatabase", {"a", "b", "c"}, {"c", "a"}, "b", {"b"}},
      // The message doubles a quote of the name: the whole name, never a
      // listed name that is only its tail, in its case or another.
      {"QuotedNameWithAnotherAsItsTail", {"b", "a'b"}, {"a'b"}, "u", {"b"}},
      {"QuotedNameWithAnotherAsItsTailInAnotherCase", {"B", "a'b"}, {"a'b"}, "u", {"B"}},
      {"NameEndingInAQuote", {"x", "x'"}, {"x'"}, "u", {"x"}},
  };
  // A name as the batch quotes it: a literal doubles its quotes, an
  // identifier that is not plain goes in brackets.
  auto literal = [](const std::string& d) {
    std::string out;
    // Both branches are strings so that the conditional has one type.
    for (char ch : d) out += ch == '\'' ? std::string("''") : std::string(1, ch);
    return out;
  };
  auto identifier = [](const std::string& d) {
    // Enough for the names in this table, whose only special character is the quote. A case with a
    // blank or a bracket in a name would need more here.
    return d.find('\'') == std::string::npos ? d : "[" + d + "]";
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> all = c.databases;
    // The driver's batch covers master too, ahead of the names under test. It is left out of kept
    // below because that loop walks c.databases.
    all.insert(all.begin(), "master");
    std::string probe;
    tdspeer::Bytes answer;
    // Spells out the batch the driver should send. The same text selects the scripted answer and
    // is checked against the recorded request further down.
    for (const std::string& d : all)
      probe += "select '" + literal(d) + "' from " + identifier(d) + "..sysusers where suid=suser_id() ";
    // The refusals in the order given, then the rows of the others.
    for (const std::string& d : c.refused)
      answer += tdspeer::error(916, 1, 14,
                               "Server user '" + c.login + "' is not a valid user in database '" + literal(d) + "'.",
                               tdspeer::kTds42) +
                tdspeer::done(tdspeer::kDoneError | tdspeer::kDoneMore);
    // The earlier done tokens carry the more bit, which tells the driver to read on; this one
    // lacks it and ends the answer.
    answer += tdspeer::done();
    tdspeer::Options o;
    o.databases = all;
    login42(o, tdspeer::Profile::Sql42, {tdspeer::step(Kind::Language, probe, answer)});
    ASSERT_EQ(tables("%", nullptr, "t%", nullptr), SQL_SUCCESS) << messages(stmt);
    std::vector<std::string> texts;
    for (const tdspeer::Request& r : peer->requests(Kind::Language)) texts.push_back(r.text);
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts[texts.size() - 2].rfind(probe, 0), 0u) << texts[texts.size() - 2];
    const std::string& query = texts.back();
    std::vector<std::string> kept;
    // A database counts as kept when the final query reads from it in either of its two forms. The
    // search minds case, so pubs and PUBS are told apart. A name that is the tail of another does
    // not match by accident: [a'b]..sysusers has a bracket between b and the dots.
    for (const std::string& d : c.databases)
      if (query.find("from " + identifier(d) + "..sysobjects") != std::string::npos ||
          query.find(identifier(d) + "..sysusers u,") != std::string::npos)
        kept.push_back(d);
    EXPECT_EQ(kept, c.kept) << query;
    tdsw::SQLFreeStmt(stmt, SQL_DROP);
    stmt = nullptr;
    CloseServerConnection(conn);
    // The loop does TearDown's work for each login itself. Clearing the flag and stmt keeps
    // TearDown from releasing them again after the last case.
    loggedIn = false;
    peer.reset();
  }
}

TEST_F(CatalogTest, ACatalogPatternMatchingNothingUsable42RunsTheEmptyProcedure) {
  tdspeer::Options o;
  o.databases = {"master", "secret"};
  o.noAccessDatabases = {"secret"};
  login42(o);
  ASSERT_EQ(tables("sec%", nullptr, nullptr, nullptr), SQL_SUCCESS) << messages(stmt);
  // The pattern finds only a database that the login may not use, so no query over databases is
  // left to build. The procedure with an empty name, sent as plain text, supplies the columns
  // without rows.
  EXPECT_EQ(peer->requests(Kind::Language).back().text, "sp_tables ''");
  EXPECT_EQ(firstColumn(), std::vector<std::string>{});
}

TEST_F(CatalogTest, Tds42SendsEightBitArguments) {
  tdspeer::Options o;
  o.databases = {"master", "db", "my_db"};
  // The 6.5 profile still speaks TDS 4.2 but receives RPCs, which is what this test decodes.
  login42(o, tdspeer::Profile::Sql65);
  // The accented letter is written as a wide literal because w() widens byte by byte and would
  // split a multi-byte character.
  std::u16string c = u"db", t = u"t\u00e9";
  ASSERT_EQ(SQLColumnsWide(stmt, u(c), SQL_NTS, nullptr, 0, u(t), SQL_NTS, nullptr, 0), SQL_SUCCESS)
      << messages(stmt);
  // The one wide character arrives as two bytes, its UTF-8 form.
  EXPECT_EQ(rpc(), "db..sp_columns('t\xc3\xa9', '%', 'db', NULL, @ODBCVer=3)");
  tdsw::SQLFreeStmt(stmt, SQL_CLOSE);
  // An escaped wildcard names one database, without its escape.
  ASSERT_EQ(tables("my\\_db", nullptr, "t", nullptr), SQL_SUCCESS) << messages(stmt);
  EXPECT_EQ(rpc(), "my_db..sp_tables('t', '%', 'my_db', NULL)");
  // With its wildcard escaped the catalog is a plain name, so listing the databases would be
  // needless.
  for (const tdspeer::Request& r : peer->requests(Kind::Language))
    EXPECT_EQ(r.text.find("sysdatabases"), std::string::npos) << r.text;
}

// Needs no fixture. It pins down the parser that the test of the type batches relies on: a parser
// that accepted too much would make that test pass without meaning.
TEST(PeerLiteralSelect, RefusesWhatIsNotASelectOfLiterals) {
  std::vector<tdspeer::Column> cols;
  std::vector<tdspeer::Row> rows;
  // Names and types come from the first select alone; the later ones give bare values in the same
  // order.
  ASSERT_TRUE(tdspeer::literalSelect("select A=convert(int,1),B=convert(varchar(9),'x''y') union all select 2,NULL",
                                     &cols, &rows));
  ASSERT_EQ(rows.size(), 2u);
  // The doubled quote in the literal reads back as one, and NULL is a cell without a value.
  EXPECT_EQ(*rows[0][1], "x'y");
  EXPECT_FALSE(rows[1][1].has_value());
  // In order: no column name or type, a second select with too many values, union without all, an
  // unterminated literal, another kind of statement, a clause after the values, and a bare word.
  for (const char* bad : {"select 1", "select A=convert(int,1) union all select 1,2",
                          "select A=convert(int,1) union select 2", "select A=convert(int,'x", "update t set a=1",
                          "select A=convert(int,1) where 1=1", "select A=convert(int,1) union all select x"})
    EXPECT_FALSE(tdspeer::literalSelect(bad, &cols, &rows)) << bad;
}

TEST_F(CatalogTest, AnotherStatementsPendingRowsKeepTheConnectionBusy) {
  tdspeer::Options o;
  o.tableMode = true;
  start70(o);
  SQLHSTMT other = nullptr;
  ASSERT_EQ(tdsw::SQLAllocStmt(dbc, &other), SQL_SUCCESS);
  std::u16string q = u"select * from t";
  // The rows are left unread, which is what keeps the connection occupied.
  ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirectWide(other, u(q), SQL_NTS))) << messages(other);
  EXPECT_EQ(tables(nullptr, nullptr, "t", nullptr), SQL_ERROR);
  EXPECT_EQ(messages(stmt), "20152");
  // The type call is held to the same rule as the other catalog functions, with the same message.
  EXPECT_EQ(SQLGetTypeInfoWide(stmt, SQL_VARCHAR), SQL_ERROR);
  EXPECT_EQ(messages(stmt), "20152");
  EXPECT_TRUE(peer->requests(Kind::Rpc).empty());
  // This handle belongs to the test alone, so it is dropped here and not by the fixture.
  tdsw::SQLFreeStmt(other, SQL_DROP);
}

namespace {

// The requests in the order they came: language batches by their text,
// RPCs by the procedure's name in brackets.
std::vector<std::string> arrivals(tdspeer::Peer& peer) {
  std::vector<std::string> out;
  // Asks for requests of any kind, because the order between batches and RPCs is the point. Kinds
  // other than these two are skipped.
  for (const tdspeer::Request& r : peer.requests()) {
    if (r.kind == Kind::Language) out.push_back(r.text);
    if (r.kind == Kind::Rpc) out.push_back("[" + r.text + "]");
  }
  return out;
}

}  // namespace

// A catalog call runs under the statement's session settings: they go
// before its request, once, and a manual-commit transaction is begun
// without a look at any text.
TEST_F(CatalogTest, CatalogCallsSendTheStatementsOptionsFirst) {
  start70();
  conn->serverFlags &= ~0x2000u;
  conn->attributes[kSlotAutocommit] = SQL_AUTOCOMMIT_OFF;
  // An integer attribute travels in the pointer argument itself; nothing is read through it.
  ASSERT_EQ(tdsw::SQLSetStmtAttrWide(stmt, SQL_ATTR_MAX_ROWS, reinterpret_cast<SQLPOINTER>(10), 0), SQL_SUCCESS);
  ASSERT_EQ(tables(nullptr, nullptr, "t", nullptr), SQL_SUCCESS) << messages(stmt);
  ASSERT_EQ(tdsw::SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
  ASSERT_EQ(SQLGetTypeInfoWide(stmt, SQL_TYPE_DATE), SQL_SUCCESS) << messages(stmt);
  ASSERT_EQ(tdsw::SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
  // A session text size other than the statement's is set before a type
  // batch as well.
  conn->textSizeDefault = 4096;
  ASSERT_EQ(SQLGetTypeInfoWide(stmt, SQL_ALL_TYPES), SQL_SUCCESS) << messages(stmt);
  std::vector<std::string> got = arrivals(*peer);
  // Two procedure calls and one type batch, with one settings batch before the first and one
  // before the last. The second call adds nothing because the session already had its settings.
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0], "BEGIN TRAN SET ROWCOUNT 10 ");
  EXPECT_EQ(got[1], "[sp_tables]");
  EXPECT_EQ(got[2], "[sp_datatype_info]");
  EXPECT_EQ(got[3], "SET TEXTSIZE 2147483647");
  EXPECT_EQ(got[4].rfind("select ", 0), 0u) << got[4];
  // The connection remembers the value in force, and this is what lets the second call skip it.
  EXPECT_EQ(conn->sessionRowCount, 10u);
  EXPECT_TRUE(conn->connFlags & kConnManualTransaction);
}

// A refused setting fails the catalog call before its request goes out.
TEST_F(CatalogTest, ARefusedOptionFailsTheCatalogCall) {
  start70({}, {reply("SET ROWCOUNT 3", tdspeer::error(102, 1, 15, "Incorrect syntax.", tdspeer::kTds70) +
                                            tdspeer::done(tdspeer::kDoneError))});
  ASSERT_EQ(tdsw::SQLSetStmtAttrWide(stmt, SQL_ATTR_MAX_ROWS, reinterpret_cast<SQLPOINTER>(3), 0), SQL_SUCCESS);
  EXPECT_EQ(tables(nullptr, nullptr, "t", nullptr), SQL_ERROR);
  // 102 is the server's own error number, so the application sees why the setting failed.
  EXPECT_EQ(firstNative(SQL_HANDLE_STMT, stmt), 102);
  EXPECT_TRUE(peer->requests(Kind::Rpc).empty());
  // A refused value is not recorded, so the session still counts as having no row limit.
  EXPECT_EQ(conn->sessionRowCount, 0u);
}

namespace {

// Catalog calls on statements that use a server cursor: the procedure is
// opened as a static read-only cursor and its rows are fetched through it.
class CatalogCursorTest : public CatalogTest {
 protected:
  void SetUp() override {
    CatalogTest::SetUp();
    const tdspeer::Cell none;
    // Three rows, so that fetching through a cursor takes several steps and the end of the data is
    // reached.
    tables3 = {{"db", "dbo", "t1", "TABLE", none}, {"db", "dbo", "t2", "TABLE", none}, {"db", "dbo", "v1", "VIEW", none}};
  }
  void set(SQLINTEGER attribute, SQLULEN value) {
    // The fatal assertion leaves this helper alone; the test goes on and fails at its next check.
    ASSERT_TRUE(SQL_SUCCEEDED(tdsw::SQLSetStmtAttrWide(stmt, attribute, reinterpret_cast<SQLPOINTER>(value), 0)))
        << messages(stmt);
  }
  // Column 3 of every row, row by row with SQLFetch or SQLFetchScroll.
  std::vector<std::string> thirdColumn(bool scroll) {
    std::vector<std::string> out;
    // The bound turns a cursor that does not report its end into a failed comparison instead of a
    // hang. Three rows need four fetches.
    for (int guard = 0; guard < 20; ++guard) {
      short rc = scroll ? tdsw::SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0) : tdsw::SQLFetch(stmt);
      if (rc == SQL_NO_DATA) break;
      EXPECT_TRUE(SQL_SUCCEEDED(rc)) << messages(stmt);
      if (!SQL_SUCCEEDED(rc)) break;
      char v[64] = {};
      SQLLEN n = 0;
      EXPECT_TRUE(SQL_SUCCEEDED(tdsw::SQLGetData(stmt, 3, SQL_C_CHAR, v, sizeof v, &n))) << messages(stmt);
      out.push_back(n == SQL_NULL_DATA ? "NULL" : v);
    }
    return out;
  }
  size_t requestsOf(const std::string& procedure) {
    size_t n = 0;
    // Counts exact names, so a procedure called with a database prefix would not be counted under
    // its bare name.
    for (const tdspeer::Request& r : peer->requests(Kind::Rpc)) n += r.text == procedure;
    return n;
  }
  std::vector<tdspeer::Row> tables3;
};

// The cursor attributes asked for, how the rows are fetched, and what the call must return:
// result, message, SQLSTATE and request.
struct CursorCatalogCase {
  SQLULEN type;
  SQLULEN concurrency;
  bool scroll;
  short result;
  const char* messages;
  const char* state;
  const char* request;
};

TEST_F(CatalogCursorTest, TablesOpenAStaticCursorAndFetchThroughIt) {
  // Also serves as the marker for the cases that use a cursor; the flag below is derived by
  // comparing the expected request with it.
  static const char kOpen[] = "db..sp_ddopen(0, 'sp_tables', 8, 1, 1, 't%', '%', 'db', NULL)";
  const CursorCatalogCase cases[] = {
      // The server gives a static cursor where a keyset one was asked.
      {SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_READ_ONLY, false, SQL_SUCCESS_WITH_INFO, "20455", "01S02", kOpen},
      {SQL_CURSOR_STATIC, SQL_CONCUR_READ_ONLY, true, SQL_SUCCESS, "", "", kOpen},
      {SQL_CURSOR_STATIC, SQL_CONCUR_LOCK, false, SQL_SUCCESS_WITH_INFO, "20456", "01S02", kOpen},
      // A forward-only read-only statement, as most applications leave it,
      // runs the procedure itself.
      {SQL_CURSOR_FORWARD_ONLY, SQL_CONCUR_READ_ONLY, false, SQL_SUCCESS, "", "", "db..sp_tables('t%', '%', 'db', NULL)"},
  };
  for (const CursorCatalogCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.concurrency));
    tdspeer::Options o;
    o.catalogRows["sp_tables"] = tables3;
    start70(o);
    set(SQL_ATTR_CURSOR_TYPE, c.type);
    set(SQL_ATTR_CONCURRENCY, c.concurrency);
    ASSERT_EQ(tables("db", nullptr, "t%", nullptr), c.result) << messages(stmt);
    EXPECT_EQ(messages(stmt), c.messages);
    std::string state;
    // Called for the state it writes. With no message the string stays empty, as the plain success
    // cases expect.
    firstNative(SQL_HANDLE_STMT, stmt, nullptr, &state);
    EXPECT_EQ(state, c.state);
    EXPECT_EQ(rpc(), c.request);
    const bool cursor = std::string(c.request) == kOpen;
    // The row status column the cursor adds stays out of sight.
    SQLSMALLINT count = 0;
    ASSERT_EQ(tdsw::SQLNumResultCols(stmt, &count), SQL_SUCCESS);
    EXPECT_EQ(count, 5);
    EXPECT_EQ(columnName(1), "TABLE_CAT");
    EXPECT_EQ(thirdColumn(c.scroll), (std::vector<std::string>{"t1", "t2", "v1"}));
    // Both sides are truth values: a cursor case needs at least three fetch requests for its three
    // rows, and the direct case must stay below that.
    EXPECT_EQ(requestsOf("sp_cursorfetch") >= 3u, cursor);
    ASSERT_EQ(tdsw::SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS) << messages(stmt);
    // Closing the statement has to release the server's cursor exactly once, and must not send a
    // close when none was opened.
    EXPECT_EQ(requestsOf("sp_cursorclose"), cursor ? 1u : 0u);
    EXPECT_TRUE(peer->errors().empty());
    closeSocket();
  }
}

TEST_F(CatalogCursorTest, ALinkedServersPrimaryKeysOpenWithSpCursoropen) {
  tdspeer::Options o;
  o.catalogRows["sp_primarykeys"] = {{"db", "dbo", "t", "id", "1", "pk_t"}};
  start70(o);
  set(SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_KEYSET_DRIVEN);
  std::u16string catalog = u"srv.db", table = u"t";
  ASSERT_EQ(SQLPrimaryKeysWide(stmt, u(catalog), SQL_NTS, nullptr, 0, u(table), SQL_NTS), SQL_SUCCESS_WITH_INFO)
      << messages(stmt);
  EXPECT_EQ(messages(stmt), "20455");
  // A linked server's procedure is opened through sp_cursoropen and not sp_ddopen. The catalog is
  // split as in the direct form, with srv first and db last.
  EXPECT_EQ(rpc(), "sp_cursoropen(0, 'sp_primarykeys', 8, 1, 1, 'srv', 't', NULL, 'db')");
  EXPECT_EQ(thirdColumn(true), std::vector<std::string>{"t"});
  EXPECT_FALSE(nullable(4));
  ASSERT_EQ(tdsw::SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS) << messages(stmt);
  EXPECT_EQ(requestsOf("sp_cursorclose"), 1u);
}

// held and request differ in the last case, where the type procedure runs inside sp_ddopen: the
// peer holds by the inner name but records the outer one.
struct AsyncCatalogCase {
  const char* name;
  bool serverCursor;
  const char* held;     // the procedure whose answer waits
  const char* request;  // the request it came in
  short result;
};

// An asynchronous catalog call sends its request once; while the answer
// waits the same call goes on and another one is out of sequence.
TEST_F(CatalogCursorTest, AnAsynchronousCallIsContinuedWithoutASecondRequest) {
  const AsyncCatalogCase cases[] = {
      {"columns", false, "sp_columns", "sp_columns", SQL_SUCCESS},
      {"columns on a cursor", true, "sp_ddopen", "sp_ddopen", SQL_SUCCESS_WITH_INFO},
      {"type info", false, "sp_datatype_info", "sp_datatype_info", SQL_SUCCESS},
      {"type info on a cursor", true, "sp_datatype_info", "sp_ddopen", SQL_SUCCESS_WITH_INFO},
  };
  for (const AsyncCatalogCase& c : cases) {
    SCOPED_TRACE(c.name);
    const bool typeInfo = std::string(c.held) == "sp_datatype_info";
    tdspeer::Options o;
    o.catalogRows["sp_columns"] = {{"db", "dbo", "t", "id", "4", "int", "10", "4", "0", "10", "0", tdspeer::Cell(),
                                    tdspeer::Cell(), "4", tdspeer::Cell(), tdspeer::Cell(), "1", "NO"}};
    o.catalogHoldProcedure = c.held;
    start70(o);
    if (c.serverCursor) set(SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_KEYSET_DRIVEN);
    set(SQL_ATTR_ASYNC_ENABLE, SQL_ASYNC_ENABLE_ON);
    // A call that waited for the held answer would end with the timeout.
    set(SQL_ATTR_QUERY_TIMEOUT, 10);
    // Continues the call by making it again. columns() builds new strings every time, so the
    // driver receives different pointers on each round and must go on with the request already
    // sent.
    auto call = [&] { return typeInfo ? SQLGetTypeInfoWide(stmt, SQL_INTEGER) : columns(nullptr, "t"); };
    ASSERT_EQ(call(), SQL_STILL_EXECUTING) << messages(stmt);
    // Waits until the peer really has the request and is holding the answer. The next call is then
    // certain to find nothing to read.
    ASSERT_TRUE(peer->waitHeld(5000));
    EXPECT_EQ(call(), SQL_STILL_EXECUTING) << messages(stmt);
    // Another catalog function waits its turn.
    EXPECT_EQ(typeInfo ? columns(nullptr, "t") : tables(nullptr, nullptr, "t", nullptr), SQL_ERROR);
    EXPECT_EQ(messages(stmt), "20162");
    std::string state;
    firstNative(SQL_HANDLE_STMT, stmt, nullptr, &state);
    EXPECT_EQ(state, "HY010");
    peer->release();
    // Polls for about two seconds at most. If the answer does not come, rc is still
    // SQL_STILL_EXECUTING and the assertion after the loop reports it.
    short rc = SQL_STILL_EXECUTING;
    for (int i = 0; i < 2000 && rc == SQL_STILL_EXECUTING; ++i) {
      rc = call();
      if (rc == SQL_STILL_EXECUTING) usleep(1000);
    }
    ASSERT_EQ(rc, c.result) << messages(stmt);
    EXPECT_EQ(requestsOf(c.request), 1u);
    // Has to stand before the first fetch, since fetching through a cursor sends further requests.
    EXPECT_EQ(peer->requests(Kind::Rpc).size(), 1u);
    EXPECT_EQ(columnName(typeInfo ? 3 : 1), typeInfo ? "COLUMN_SIZE" : "TABLE_CAT");
    EXPECT_FALSE(nullable(typeInfo ? 2 : 5));
    // The rows come once the call is done; fetches wait for their answer too.
    std::vector<std::string> got;
    // The limit covers both the rounds spent waiting and the rows fetched.
    for (int i = 0; i < 4000; ++i) {
      rc = tdsw::SQLFetch(stmt);
      if (rc == SQL_STILL_EXECUTING) {
        usleep(1000);
        continue;
      }
      if (rc == SQL_NO_DATA) break;
      ASSERT_TRUE(SQL_SUCCEEDED(rc)) << messages(stmt);
      char v[64] = {};
      SQLLEN n = 0;
      // Reading a column can be asynchronous too, so it is repeated with the same arguments until
      // it finishes.
      for (int k = 0; k < 2000; ++k) {
        rc = tdsw::SQLGetData(stmt, 1, SQL_C_CHAR, v, sizeof v, &n);
        if (rc != SQL_STILL_EXECUTING) break;
        usleep(1000);
      }
      ASSERT_TRUE(SQL_SUCCEEDED(rc)) << messages(stmt);
      got.push_back(v);
    }
    // One row in both variants; a row read twice during the polling would show up here as a second
    // element.
    EXPECT_EQ(got, std::vector<std::string>{typeInfo ? "int" : "db"});
    closeSocket();
  }
}

}  // namespace
