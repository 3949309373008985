// Server information and type information by the server the scripted peer
// plays: the rows of SQLGetTypeInfo by class, version and capabilities, and
// the SQLGetInfo answers that depend on the logon.
#include <cstring>
#include <memory>
#include <string>

#include "basecatalog.h"
#include "basedesc.h"
#include "db2test.h"
#include "logonpeer.h"

namespace {

using logonpeer::Peer;
using logonpeer::Server;

// The second string of a profile is the product ID that the version answers come from: the DbmsVer
// cases expect 09.15.0000 for DSN09015 and 09.70.0000 for SQL09070. Changing a digit here
// therefore moves expected names, sizes and capabilities in the tables below.
const drdapeer::Profile kZos9 = {"QDB2", "DSN09015", "QTDSQL370"};
const drdapeer::Profile kZos8 = {"QDB2", "DSN08015", "QTDSQL370"};
const drdapeer::Profile kLuw9 = {"QDB2/LINUX", "SQL09070", "QTDSQLX86"};
const drdapeer::Profile kLuw8 = {"QDB2/LINUX", "SQL08020", "QTDSQLX86"};
const drdapeer::Profile kLuw6 = {"QDB2/LINUX", "SQL06010", "QTDSQLX86"};
const drdapeer::Profile kISeries4 = {"QAS", "QSQ04020", "QTDSQL400"};
const drdapeer::Profile kISeries6 = {"QAS", "QSQ06010", "QTDSQL400"};

// Each test gets a fixture of its own, calls connect() once to log on to a scripted peer, then
// reads the state that the logon left in conn, either directly or through the small readers below.
class InfoTest : public DB2Test {
 protected:
  // The disconnect goes first, while the peer is still there to answer it; only then is finish()
  // asked whether the conversation went as scripted. The flag keeps a test that never got
  // connected from disconnecting.
  void TearDown() override {
    if (conn && (conn->connectFlags & BASE_CONNECTED)) conn->SQLDisconnect();
    if (peer) {
      EXPECT_TRUE(peer->finish()) << peer->error();
    }
    peer.reset();
    DB2Test::TearDown();
  }
  // Starts the peer before the connection string is built, because the string needs the port the
  // peer listens on. The caller's keys come last and name the database, so that
  // "DB=S1;EnableBigInt=1" both selects it and sets an option.
  SQLRETURN connect(const Server& server, const std::string& keys) {
    peer.reset(new Peer(logonpeer::logon(server)));
    // A peer that could not start ends the logon before conn is touched, so the errorNumbers() of
    // the failing assertion do not explain this case.
    if (!peer->ok()) return SQL_ERROR;
    const std::string cs = "DRIVER={DB2};IP=127.0.0.1;PORT=" + logonpeer::port(*peer) + ";UID=u;PWD=p;" + keys;
    std::u16string in = u16(cs.c_str());
    SQLWCHAR out[1024];
    SQLSMALLINT outLength = 0;
    // SQL_NTS makes the driver find the end of the input by its terminator. The output size is
    // counted in characters, not bytes, and so equals the element count of the array. With no
    // window and SQL_DRIVER_NOPROMPT the logon has to succeed from the string alone.
    return conn->SQLDriverConnectW(nullptr, reinterpret_cast<const SQLWCHAR*>(in.c_str()), SQL_NTS, out, 1024,
                                   &outLength, SQL_DRIVER_NOPROMPT);
  }
  // Joins the names in table order, with a comma before each one but the first. The order is part
  // of the result, so one string comparison checks both which rows exist and where they stand.
  std::string typeNames() {
    std::string names;
    for (uint16_t i = 0; i < conn->typeInfoCount; i++)
      names += (i ? "," : "") + narrow(conn->typeInfoTable[i].typeName);
    return names;
  }
  // Returns the first row whose name matches exactly, or nullptr. The pointer leads into the
  // connection's own table, which a disconnect takes away, so it must not be used after one.
  const BaseTypeInfoW* row(const char* name) {
    for (uint16_t i = 0; i < conn->typeInfoCount; i++)
      if (narrow(conn->typeInfoTable[i].typeName) == name) return &conn->typeInfoTable[i];
    return nullptr;
  }
  // A failed call comes back as text with the error numbers, so the caller's comparison fails and
  // shows the cause. An answer cut to fit returns SQL_SUCCESS_WITH_INFO and counts as a failure
  // too; answers longer than 511 characters need a buffer of their own.
  std::string textInfo(SQLUSMALLINT type) {
    SQLWCHAR buffer[512] = {};
    SQLSMALLINT length = 0;
    if (conn->SQLGetInfoW(type, buffer, sizeof buffer, &length) != SQL_SUCCESS) return "<error " + errorNumbers() + ">";
    return narrow(reinterpret_cast<unsigned short*>(buffer));
  }
  // A number answer into a buffer filled with 0xAA: its value and the bytes
  // written (the rest must keep the fill).
  uint32_t numberInfo(SQLUSMALLINT type, SQLSMALLINT* width) {
    unsigned char buffer[8];
    // The fill marks the bytes that the driver did not write. A stray byte that happens to be 0xAA
    // itself would go unnoticed.
    memset(buffer, 0xAA, sizeof buffer);
    *width = -1;
    // The value returned on failure is one that no case in the table expects, so a refused call
    // cannot pass as an answer.
    if (conn->SQLGetInfoW(type, buffer, sizeof buffer, width) != SQL_SUCCESS) return 0xDEADBEEF;
    // If the driver reports 2 but writes the four bytes 80 00 00 00, buffer[2] no longer holds the
    // fill and the width becomes 99, which fails the caller's width check. A width left at -1
    // turns into a huge index here, so the loop does not run and the -1 reaches the caller.
    for (size_t i = static_cast<size_t>(*width); i < sizeof buffer; i++)
      if (buffer[i] != 0xAA) *width = 99;
    // A two-byte answer has to be read as two bytes: read as four, a 128 would take in the fill
    // and become 0xAAAA0080 on a little-endian machine. Every other width, 99 and -1 included, is
    // read as four bytes.
    if (*width == 2) {
      uint16_t v;
      memcpy(&v, buffer, 2);
      return v;
    }
    uint32_t v;
    memcpy(&v, buffer, 4);
    return v;
  }

  // Owned by the fixture because the connection talks to it long after connect() has returned. A
  // second connect() in the same test would replace it.
  std::unique_ptr<Peer> peer;
};

// A plain TEST without the fixture, since the table is static data and needs neither connection
// nor peer.
TEST(InfoTable, HoldsEveryTypeOnceInOrder) {
  EXPECT_EQ(DB2InfoTable.count, DB2_INFO_ROWS);
  EXPECT_TRUE(baseInfoTableSorted(&DB2InfoTable));
  EXPECT_EQ(DB2InfoTable.next, nullptr);
}

// The rows member is the complete expected list in the form typeNames() builds: comma-separated,
// in table order, without spaces after the commas.
struct TypeCase {
  const char* name;
  Server server;
  const char* keys;
  const char* rows;
};
// GoogleTest finds this overload through the namespace of the argument and prints the case by name
// instead of dumping the bytes of the structure. It has to stay in the same namespace as the type.
void PrintTo(const TypeCase& c, std::ostream* os) { *os << c.name; }

class TypeRowsTest : public InfoTest, public ::testing::WithParamInterface<TypeCase> {};

TEST_P(TypeRowsTest, RowsInOrder) {
  const TypeCase& c = GetParam();
  ASSERT_EQ(connect(c.server, c.keys), SQL_SUCCESS) << errorNumbers();
  // The ids checked next stand in an array parallel to the rows: entry i of typeInfoIds belongs to
  // entry i of typeInfoTable. Sorting or inserting in one without the other would break the
  // lookup.
  EXPECT_EQ(typeNames(), c.rows);
  // Each row is found by its type-name id.
  for (uint16_t i = 0; i < conn->typeInfoCount; i++)
    EXPECT_EQ(conn->typeInfoById(conn->typeInfoIds[i]), &conn->typeInfoTable[i]) << i;
}

// Adjacent string literals join at compile time. The head and the tail end in a comma so that one
// type can be put between them, DOUBLE usually and DECFLOAT for z/OS version 9.
#define BASIC_HEAD "CHAR,VARCHAR,DECIMAL,INTEGER,SMALLINT,"
#define BASIC_TAIL "FLOAT,REAL,DATE,TIME,TIMESTAMP,"
#define BASIC BASIC_HEAD "DOUBLE," BASIC_TAIL "VARCHAR () FOR BIT DATA,CHAR () FOR BIT DATA,NUMERIC"
// Unlike the head and the tail, BASIC, LONGS and GRAPHICS end without a comma, so the cases write
// it themselves: BASIC "," LONGS ",CLOB" ends in NUMERIC,LONG VARCHAR,LONG VARCHAR FOR BIT
// DATA,CLOB.
#define LONGS "LONG VARCHAR,LONG VARCHAR FOR BIT DATA"
#define GRAPHICS "GRAPHIC,VARGRAPHIC,LONG VARGRAPHIC"

// The name of a case becomes the end of its test name and so must be unique and made of letters,
// digits or underscores. Note the two places of BIGINT: a server with the capability has it right
// after the long rows, while EnableBigInt appends it at the very end, after the emulated CLOB.
INSTANTIATE_TEST_SUITE_P(
    Table, TypeRowsTest,
    ::testing::Values(
        // Decimal float and the binary types take the places of DOUBLE and
        // the FOR BIT DATA types, which follow at the end.
        TypeCase{"ZosVersion9",
                 {kZos9, 7, 500, 0, 0},
                 "DB=S1",
                 BASIC_HEAD "DECFLOAT," BASIC_TAIL "VARBINARY,BINARY,NUMERIC,CLOB,BLOB,DBCLOB," LONGS
                            ",BIGINT," GRAPHICS ",ROWID,DOUBLE,VARCHAR () FOR BIT DATA,CHAR () FOR BIT DATA"},
        // Version 8: no BIGINT capability, and no decimal float.
        TypeCase{"ZosVersion8", {kZos8, 7, 500, 0, 0}, "DB=S1", BASIC ",CLOB,BLOB,DBCLOB," LONGS "," GRAPHICS ",ROWID"},
        // A double-byte CCSID other than 1200 leaves DBCLOB out.
        TypeCase{
            "LuwDoubleByte835", {kLuw9, 7, 1208, 835, 1208}, "DB=S1", BASIC ",CLOB,BLOB," LONGS ",BIGINT," GRAPHICS},
        TypeCase{"LuwDoubleByte1200",
                 {kLuw9, 7, 1208, 1200, 1208},
                 "DB=S1",
                 BASIC ",CLOB,BLOB,DBCLOB," LONGS ",BIGINT," GRAPHICS},
        // Without a double-byte CCSID no graphic rows either.
        TypeCase{"LuwNoDoubleByte", {kLuw9, 7, 1208, 0, 1208}, "DB=S1", BASIC ",CLOB,BLOB," LONGS ",BIGINT"},
        // SQLAM 8 and a mixed CCSID of 1208 add XML, in the describe type's form.
        TypeCase{"LuwXml",
                 {kLuw9, 8, 1208, 1200, 1208},
                 "DB=S1",
                 BASIC ",CLOB,BLOB,DBCLOB," LONGS ",BIGINT," GRAPHICS ",XML"},
        TypeCase{
            "LuwXmlMixed37", {kLuw9, 8, 1208, 1200, 37}, "DB=S1", BASIC ",CLOB,BLOB,DBCLOB," LONGS ",BIGINT," GRAPHICS},
        // No LOB capability: the long rows, then CLOB emulated over them.
        TypeCase{"Luw6", {kLuw6, 7, 500, 0, 0}, "DB=S1", BASIC "," LONGS ",CLOB"},
        TypeCase{"Luw6EnableBigInt", {kLuw6, 7, 500, 0, 0}, "DB=S1;EnableBigInt=1", BASIC "," LONGS ",CLOB,BIGINT"},
        TypeCase{"ISeriesV4EnableBigInt",
                 {kISeries4, 7, 37, 0, 0},
                 "LOC=S1;EnableBigInt=1",
                 BASIC "," LONGS ",CLOB,BIGINT"}),
    [](const ::testing::TestParamInfo<TypeCase>& i) { return std::string(i.param.name); });

TEST_F(InfoTest, XmlRowFollowsTheDescribeType) {
  // The server has to be one that lists XML at all, hence SQLAM 8 and a mixed CCSID of 1208. The
  // option value -4 is the ODBC number of SQL_LONGVARBINARY.
  ASSERT_EQ(connect({kLuw9, 8, 1208, 1200, 1208}, "DB=S1;XMLDescribeType=-4"), SQL_SUCCESS) << errorNumbers();
  const BaseTypeInfoW* xml = row("XML");
  ASSERT_NE(xml, nullptr);
  EXPECT_EQ(xml->dataType, SQL_LONGVARBINARY);
  // The literal form changes along with the type: a value described as binary is written as a BLOB
  // literal.
  EXPECT_EQ(narrow(xml->literalPrefix), "BLOB('");
}

struct SizeCase {
  const char* name;
  Server server;
  // Each size holds for a pair of rows, the text type and its FOR BIT DATA counterpart.
  uint32_t charSize, varcharSize, longSize;
};
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }
class TypeSizeTest : public InfoTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(TypeSizeTest, SizesByClass) {
  const SizeCase& c = GetParam();
  ASSERT_EQ(connect(c.server, "LOC=S1"), SQL_SUCCESS) << errorNumbers();
  for (const char* name : {"CHAR", "CHAR () FOR BIT DATA"}) {
    // The row is asserted first because row() gives nullptr for a name that is not listed, and the
    // next line reads through the pointer.
    ASSERT_NE(row(name), nullptr) << name;
    EXPECT_EQ(row(name)->columnSize, c.charSize) << name;
  }
  for (const char* name : {"VARCHAR", "VARCHAR () FOR BIT DATA"}) {
    ASSERT_NE(row(name), nullptr) << name;
    EXPECT_EQ(row(name)->columnSize, c.varcharSize) << name;
  }
  for (const char* name : {"LONG VARCHAR", "LONG VARCHAR FOR BIT DATA"}) {
    ASSERT_NE(row(name), nullptr) << name;
    EXPECT_EQ(row(name)->columnSize, c.longSize) << name;
  }
}

// The classes differ in more than one place: only iSeries has a CHAR longer than 254, and only LUW
// gives the long types another size (32700) than VARCHAR (32672).
INSTANTIATE_TEST_SUITE_P(Table, TypeSizeTest,
                         ::testing::Values(SizeCase{"Zos", {kZos8, 7, 500, 0, 0}, 254, 32704, 32704},
                                           SizeCase{"ISeries", {kISeries6, 7, 37, 835, 0}, 32765, 32698, 32698},
                                           SizeCase{"Luw", {kLuw9, 7, 1208, 1200, 1208}, 254, 32672, 32700}),
                         [](const ::testing::TestParamInfo<SizeCase>& i) { return std::string(i.param.name); });

// The rows carry their marks and the create-parameter texts of the
// driver's catalogue.
TEST_F(InfoTest, RowDetails) {
  // The double-byte CCSID 835 is needed here, since without one the graphic rows read below would
  // not be listed.
  ASSERT_EQ(connect({kISeries6, 7, 37, 835, 0}, "LOC=S1"), SQL_SUCCESS) << errorNumbers();
  const BaseTypeInfoW* graphic = row("GRAPHIC");
  ASSERT_NE(graphic, nullptr) << typeNames();
  EXPECT_EQ(graphic->columnSize, 16382u);
  EXPECT_EQ(row("VARGRAPHIC")->columnSize, 16369u);
  const BaseTypeInfoW* rowid = row("ROWID");
  ASSERT_NE(rowid, nullptr);
  // The marks are those of ODBC: 0 is SQL_NO_NULLS, as a ROWID column cannot hold null, and 1 is
  // SQL_NULLABLE.
  EXPECT_EQ(rowid->nullable, 0);
  EXPECT_EQ(row("CHAR")->nullable, 1);
  EXPECT_EQ(row("CHAR")->attributeBits, 4);
  EXPECT_EQ(row("INTEGER")->attributeBits, 0);
  EXPECT_EQ(row("DECIMAL")->maximumScale, 31);
  EXPECT_EQ(row("TIMESTAMP")->minimumScale, 6);
  // The prefix opens the ODBC escape for a date literal, which the application completes with the
  // value and the closing suffix.
  EXPECT_EQ(narrow(row("DATE")->literalPrefix), "{ d '");
  // The constant counts bytes and the text consists of 16-bit units, hence the half. A row stores
  // only the id of its create-parameter text; the connection turns the id into the words.
  unsigned short text[BASE_RESOURCE_BYTES / 2];
  conn->baseGetDriverResourceStr(row("DECIMAL")->createParamsId, text);
  EXPECT_EQ(narrow(text), "precision,scale");
  conn->baseGetDriverResourceStr(row("VARCHAR")->createParamsId, text);
  EXPECT_EQ(narrow(text), "max length");
  // The disconnect has to stay behind all the row checks, because it drops the table that the row
  // pointers lead into.
  conn->SQLDisconnect();
  EXPECT_EQ(conn->typeInfoTable, nullptr);
  EXPECT_EQ(conn->typeInfoCount, 0);
}

// The numbers after the profile are the SQLAM level and the CCSIDs; the fourth member is the
// double-byte CCSID, with 0 for none, and the last is the mixed one. As the lists above show, the
// SQLAM level and the CCSIDs decide whether graphic, DBCLOB and XML rows exist.
const Server kLuw = {kLuw9, 7, 1208, 1200, 1208};
const Server kZos = {kZos9, 7, 500, 0, 0};
const Server kISeries = {kISeries6, 7, 37, 835, 0};

// The row a DB2 type reads as: the listed one, else (optional) one of the
// rows the list leaves out, else the fixed-length character row.
struct LookupCase {
  const char* name;
  Server server;
  const char* keys;
  // The number may be either form of a type, as 480 and 481 are both floating point: the odd one
  // is the nullable form and must find the same kind of row.
  uint16_t db2Type;
  // The length matters where one DB2 type covers two rows: a float of 4 bytes reads as REAL, one
  // of 8 as DOUBLE.
  long length;
  // The first flag asks for the FOR BIT DATA form of a character row, the fallback row included.
  // The second admits rows that the connection's list leaves out.
  int forBitData, optional;
  const char* row;
  uint32_t columnSize;
  bool listed;  // the row is one of the connection's own
};
void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.name; }
class TypeLookupTest : public InfoTest, public ::testing::WithParamInterface<LookupCase> {};

TEST_P(TypeLookupTest, RowForType) {
  const LookupCase& c = GetParam();
  ASSERT_EQ(connect(c.server, c.keys), SQL_SUCCESS) << errorNumbers();
  const BaseTypeInfoW* r = conn->getTypeInfoFromDB2Type(c.db2Type, c.length, c.forBitData, c.optional);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(narrow(r->typeName), c.row);
  EXPECT_EQ(r->columnSize, c.columnSize);
  // Tells where the row came from by its address: inside the connection's table, end excluded, or
  // in storage elsewhere that holds the optional rows.
  const bool listed = r >= conn->typeInfoTable && r < conn->typeInfoTable + conn->typeInfoCount;
  EXPECT_EQ(listed, c.listed) << typeNames();
  // A listed row is the one its id finds.
  if (listed) {
    // The distance from the start of the table is the row's index, which also selects its id in
    // the parallel array.
    EXPECT_EQ(conn->typeInfoById(conn->typeInfoIds[r - conn->typeInfoTable]), r);
  }
}

// Three servers that each lack something, so that the optional rows come into play: the first and
// the last have no LOB capability, the second has no double-byte CCSID.
const Server kLuwNoLobs = {kLuw6, 7, 500, 0, 0};
const Server kLuwNoDoubleByte = {kLuw9, 7, 1208, 0, 1208};
const Server kISeriesNoLobs = {kISeries4, 7, 37, 0, 0};

// The size tells which CLOB was found: 32700 is the emulated row, 2147483647 would be a real LOB.
// EmulatedClobListed allows optional rows and still gets 32700, so the list wins over them. Type
// 404 on the same server shows the fallback: with optional rows it is BLOB, without them CHAR, and
// with the bit-data flag CHAR () FOR BIT DATA.
INSTANTIATE_TEST_SUITE_P(
    Table, TypeLookupTest,
    ::testing::Values(
        LookupCase{"CharListed", kLuwNoLobs, "DB=S1", 452, 10, 0, 0, "CHAR", 254, true},
        LookupCase{"VarcharForBitData", kLuwNoDoubleByte, "DB=S1", 449, 20, 1, 0, "VARCHAR () FOR BIT DATA", 32672,
                   true},
        LookupCase{"FloatOfFourIsReal", kLuwNoLobs, "DB=S1", 480, 4, 0, 0, "REAL", 7, true},
        LookupCase{"FloatOfEightIsDouble", kLuwNoLobs, "DB=S1", 481, 8, 0, 0, "DOUBLE", 15, true},
        // A type without a name of its own is character data for bit data.
        LookupCase{"UnknownType", kLuwNoLobs, "DB=S1", 999, 4, 0, 1, "CHAR () FOR BIT DATA", 254, true},
        // No LOB capability: CLOB is the emulated row of the list, BLOB only
        // through the optional rows (the real LOB ones).
        LookupCase{"EmulatedClobListed", kLuwNoLobs, "DB=S1", 408, 0, 0, 1, "CLOB", 32700, true},
        LookupCase{"BlobOptional", kLuwNoLobs, "DB=S1", 404, 0, 0, 1, "BLOB", 2147483647, false},
        LookupCase{"BlobNotOptional", kLuwNoLobs, "DB=S1", 404, 0, 0, 0, "CHAR", 254, true},
        LookupCase{"BlobNotOptionalForBitData", kLuwNoLobs, "DB=S1", 404, 0, 1, 0, "CHAR () FOR BIT DATA", 254, true},
        // The real LOB rows follow the DBCLOB rule of the list.
        LookupCase{"DbclobLeftOutLuw", kLuwNoDoubleByte, "DB=S1", 412, 0, 0, 1, "CHAR", 254, true},
        LookupCase{"DbclobOptionalISeries", kISeriesNoLobs, "LOC=S1", 412, 0, 0, 1, "DBCLOB", 1073741824, false},
        // BIGINT is searched even without the optional rows.
        LookupCase{"BigintNotOptional", kLuwNoLobs, "DB=S1", 492, 8, 0, 0, "BIGINT", 20, false},
        LookupCase{"BigintEnabled", kLuwNoLobs, "DB=S1;EnableBigInt=1", 492, 8, 0, 0, "BIGINT", 20, true},
        // Graphic rows a server leaves out keep its class's sizes.
        LookupCase{"VargraphicOptionalLuw", kLuwNoDoubleByte, "DB=S1", 464, 0, 0, 1, "VARGRAPHIC", 16336, false},
        LookupCase{"GraphicOptionalISeries", kISeriesNoLobs, "LOC=S1", 468, 0, 0, 1, "GRAPHIC", 16382, false},
        LookupCase{"GraphicNotOptional", kLuwNoDoubleByte, "DB=S1", 468, 0, 0, 0, "CHAR", 254, true},
        LookupCase{"RowidOptional", kLuwNoDoubleByte, "DB=S1", 904, 40, 0, 1, "ROWID", 40, false},
        LookupCase{"RowidNotOptional", kLuwNoDoubleByte, "DB=S1", 904, 40, 0, 0, "CHAR", 254, true},
        // XML only where the list would hold it.
        LookupCase{"XmlListed", {kLuw9, 8, 1208, 1200, 1208}, "DB=S1", 988, 0, 0, 0, "XML", 2147483647, true},
        LookupCase{"XmlMixed37", {kLuw9, 8, 1208, 1200, 37}, "DB=S1", 988, 0, 0, 1, "CHAR", 254, true},
        LookupCase{"XmlSqlam7", kLuw, "DB=S1", 988, 0, 0, 1, "CHAR", 254, true},
        // Decimal float and the binary types on z/OS from version 9 only.
        LookupCase{"DecfloatZos9", kZos, "LOC=S1", 996, 16, 0, 0, "DECFLOAT", 53, true},
        LookupCase{"BinaryZos9", kZos, "LOC=S1", 912, 10, 0, 0, "BINARY", 255, true},
        LookupCase{"DecfloatLuw", kLuw, "DB=S1", 996, 16, 0, 1, "CHAR", 254, true},
        LookupCase{"VarbinaryZos8", {kZos8, 7, 500, 0, 0}, "LOC=S1", 908, 10, 0, 1, "CHAR", 254, true}),
    [](const ::testing::TestParamInfo<LookupCase>& i) { return std::string(i.param.name); });

TEST_F(InfoTest, TypeLookupNeedsTheLogon) {
  // The rows belong to a logon, so the lookup answers nullptr both before it and after the
  // disconnect, not even giving the character row it otherwise falls back to.
  EXPECT_EQ(conn->getTypeInfoFromDB2Type(452, 1, 0, 1), nullptr);
  ASSERT_EQ(connect(kLuw, "DB=S1"), SQL_SUCCESS) << errorNumbers();
  EXPECT_NE(conn->getTypeInfoFromDB2Type(452, 1, 0, 1), nullptr);
  conn->SQLDisconnect();
  EXPECT_EQ(conn->getTypeInfoFromDB2Type(452, 1, 0, 1), nullptr);
}

// The SQLTables columns: the framework's, with REMARKS as long as the
// server's catalogue holds.
struct RemarksCase {
  const char* name;
  Server server;
  const char* keys;
  // The expected size of the fifth column, index 4; every other column must equal the framework's
  // description.
  int16_t remarksSize;
};
void PrintTo(const RemarksCase& c, std::ostream* os) { *os << c.name; }
class TablesColumnsTest : public InfoTest, public ::testing::WithParamInterface<RemarksCase> {};

TEST_P(TablesColumnsTest, RemarksSizeByClass) {
  const RemarksCase& c = GetParam();
  ASSERT_EQ(conn->tablesColumnInfo, nullptr);
  ASSERT_EQ(connect(c.server, c.keys), SQL_SUCCESS) << errorNumbers();
  const BaseResultColInfo* columns = conn->tablesColumnInfo;
  ASSERT_NE(columns, nullptr);
  // The connection must have a description of its own: writing the server's size into the shared
  // array would change it for other connections as well.
  ASSERT_NE(columns, BASE_TABLES_COL_INFO);
  for (int i = 0; i < NUM_FIELDS_TABLES; i++) {
    EXPECT_EQ(columns[i].name, BASE_TABLES_COL_INFO[i].name) << i;
    EXPECT_EQ(columns[i].sqlType, BASE_TABLES_COL_INFO[i].sqlType) << i;
    EXPECT_EQ(columns[i].nullable, BASE_TABLES_COL_INFO[i].nullable) << i;
    // Index 4 is REMARKS, the one column whose size depends on the server.
    EXPECT_EQ(columns[i].columnSize, i == 4 ? c.remarksSize : BASE_TABLES_COL_INFO[i].columnSize) << i;
  }
  // The framework's own description stays as it was.
  EXPECT_EQ(BASE_TABLES_COL_INFO[4].columnSize, 254);
  conn->SQLDisconnect();
  EXPECT_EQ(conn->tablesColumnInfo, nullptr);
}

// For LUW the size equals the framework's 254, so in that case only the pointer comparison shows
// that the connection made its own description.
INSTANTIATE_TEST_SUITE_P(Table, TablesColumnsTest,
                         ::testing::Values(RemarksCase{"Zos", kZos, "LOC=S1", 762},
                                           RemarksCase{"ISeries", kISeries, "LOC=S1", 2000},
                                           RemarksCase{"Luw", kLuw, "DB=S1", 254}),
                         [](const ::testing::TestParamInfo<RemarksCase>& i) { return std::string(i.param.name); });


struct InfoCase {
  const char* name;
  Server server;
  const char* keys;
  SQLUSMALLINT type;
  uint32_t value;
  // The exact number of bytes the driver must report and write, 2 or 4. An application passes a
  // variable of just that size, so a wider write would overrun it.
  SQLSMALLINT width;
};
void PrintTo(const InfoCase& c, std::ostream* os) { *os << c.name; }
class NumberInfoTest : public InfoTest, public ::testing::WithParamInterface<InfoCase> {};

TEST_P(NumberInfoTest, ValueAndWidth) {
  const InfoCase& c = GetParam();
  ASSERT_EQ(connect(c.server, c.keys), SQL_SUCCESS) << errorNumbers();
  SQLSMALLINT width = 0;
  // The call fills in width as well, so the value has to be fetched before the width is compared.
  EXPECT_EQ(numberInfo(c.type, &width), c.value);
  EXPECT_EQ(width, c.width);
}


// The same server can appear with both DB and LOC because the keyword itself changes the answer:
// string functions on LUW are 0x7ffff through DB and 0xe1d through LOC. An isolation level of NONE
// has no ODBC bit and is reported as read committed. The 2 expected with WithHold is
// SQL_CB_PRESERVE: cursors outlive a commit.
INSTANTIATE_TEST_SUITE_P(
    Table, NumberInfoTest,
    ::testing::Values(
        // Connected through Database: the full function masks on any class.
        InfoCase{"StringFunctionsDatabase", kLuw, "DB=S1", SQL_STRING_FUNCTIONS, 0x7ffff, 4},
        InfoCase{"StringFunctionsDatabaseZos", kZos, "DB=S1", SQL_STRING_FUNCTIONS, 0x7ffff, 4},
        InfoCase{"StringFunctionsLocation", kLuw, "LOC=S1", SQL_STRING_FUNCTIONS, 0xe1d, 4},
        InfoCase{"StringFunctionsZos", kZos, "LOC=S1", SQL_STRING_FUNCTIONS, 0x51fbf, 4},
        InfoCase{"NumericFunctionsISeries", kISeries, "LOC=S1", SQL_NUMERIC_FUNCTIONS, 0x1de7cf, 4},
        InfoCase{"TimeDateISeriesV6", kISeries, "LOC=S1", SQL_TIMEDATE_FUNCTIONS, 0x27fff, 4},
        // 16-bit answers in two bytes.
        // Release 70 of version 9 (the last three digits of the product ID).
        InfoCase{"MaxColumnNameLuw9", kLuw, "DB=S1", SQL_MAX_COLUMN_NAME_LEN, 128, 2},
        InfoCase{"MaxColumnNameLuw8", {kLuw8, 7, 1208, 1200, 1208}, "DB=S1", SQL_MAX_COLUMN_NAME_LEN, 30, 2},
        InfoCase{"MaxColumnNameISeries6", kISeries, "LOC=S1", SQL_MAX_COLUMN_NAME_LEN, 128, 2},
        InfoCase{"MaxSchemaNameZos9", kZos, "LOC=S1", SQL_MAX_SCHEMA_NAME_LEN, 128, 2},
        InfoCase{"MaxColumnsInIndexISeries", kISeries, "LOC=S1", SQL_MAX_COLUMNS_IN_INDEX, 120, 2},
        InfoCase{"CorrelationNameZos", kZos, "LOC=S1", SQL_CORRELATION_NAME, SQL_CN_DIFFERENT, 2},
        InfoCase{"TxnCapable", kLuw, "DB=S1", SQL_TXN_CAPABLE, SQL_TC_DDL_COMMIT, 2},
        InfoCase{"CommitBehaviourWithHold", kLuw, "DB=S1;WithHold=1", SQL_CURSOR_COMMIT_BEHAVIOR, 2, 2},
        InfoCase{"MaxUserNameLen", kLuw, "DB=S1", SQL_MAX_USER_NAME_LEN, 8, 2},
        InfoCase{"MaxTablesInSelect", kLuw, "DB=S1", SQL_MAX_TABLES_IN_SELECT, 15, 2},
        // 32-bit ones in four.
        InfoCase{"MaxStatementLenISeries6", kISeries, "LOC=S1", SQL_MAX_STATEMENT_LEN, 2097152, 4},
        InfoCase{"MaxStatementLenSqlam6", {kLuw9, 6, 1208, 1200, 1208}, "DB=S1", SQL_MAX_STATEMENT_LEN, 32765, 4},
        InfoCase{"ConvertDecimalZos9", kZos, "LOC=S1", SQL_CONVERT_DECIMAL, 0x806b, 4},
        InfoCase{"ConvertVarbinaryZos9", kZos, "LOC=S1", SQL_CONVERT_VARBINARY, 0, 4},
        InfoCase{"AlterTableLuw9", kLuw, "DB=S1", SQL_ALTER_TABLE, 0xf06b, 4},
        InfoCase{"DefaultIsolationSerializable", kLuw, "DB=S1;DefaultIsolationLevel=3 - SERIALIZABLE",
                 SQL_DEFAULT_TXN_ISOLATION, SQL_TXN_SERIALIZABLE, 4},
        InfoCase{"DefaultIsolationNone", kLuw, "DB=S1;DefaultIsolationLevel=4 - NONE", SQL_DEFAULT_TXN_ISOLATION,
                 SQL_TXN_READ_COMMITTED, 4},
        InfoCase{"AsyncModeInterrupt", kLuw, "DB=S1", SQL_ASYNC_MODE, SQL_AM_STATEMENT, 4},
        InfoCase{"MaxIndexSize", kLuw, "DB=S1", SQL_MAX_INDEX_SIZE, 253, 4},
        InfoCase{"CreateTableZos", kZos, "LOC=S1", SQL_CREATE_TABLE, 0x9, 4}),
    [](const ::testing::TestParamInfo<InfoCase>& i) { return std::string(i.param.name); });

struct TextCase {
  const char* name;
  Server server;
  const char* keys;
  SQLUSMALLINT type;
  const char* value;
};
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }
class TextInfoTest : public InfoTest, public ::testing::WithParamInterface<TextCase> {};

TEST_P(TextInfoTest, Value) {
  const TextCase& c = GetParam();
  ASSERT_EQ(connect(c.server, c.keys), SQL_SUCCESS) << errorNumbers();
  // A refused call yields the error text of textInfo() here, which matches no expected value.
  EXPECT_EQ(textInfo(c.type), c.value);
}

// DatabaseName expects the name in upper case although the key gives it in lower case, and
// ServerName expects the host that connect() puts into its string. DescribeParameter is Y or N by
// server version, and the SQLDescribeParam cases of FunctionsTest use the same two servers and
// must agree with it.
INSTANTIATE_TEST_SUITE_P(
    Table, TextInfoTest,
    ::testing::Values(TextCase{"DbmsNameZos", kZos, "LOC=S1", SQL_DBMS_NAME, "UDB DB2 for OS/390 and z/OS"},
                      TextCase{"DbmsNameISeries", kISeries, "LOC=S1", SQL_DBMS_NAME, "UDB DB2 for iSeries and AS/400"},
                      TextCase{"DbmsNameLuw", kLuw, "DB=S1", SQL_DBMS_NAME, "UDB DB2 for Windows, UNIX, and Linux"},
                      TextCase{"DbmsVerLuw", kLuw, "DB=S1", SQL_DBMS_VER, "09.70.0000"},
                      TextCase{"DbmsVerZos", kZos, "DB=S1", SQL_DBMS_VER, "09.15.0000"},
                      TextCase{"ServerName", kLuw, "DB=S1", SQL_SERVER_NAME, "127.0.0.1"},
                      TextCase{"DatabaseName", kLuw, "DB=sample", SQL_DATABASE_NAME, "SAMPLE"},
                      TextCase{"DriverVer", kLuw, "DB=S1", SQL_DRIVER_VER, "05.30.0169 (b0104, U0074)"},
                      TextCase{"QuoteChar", kLuw, "DB=S1", SQL_IDENTIFIER_QUOTE_CHAR, "\""},
                      TextCase{"DescribeParameter", kLuw, "DB=S1", SQL_DESCRIBE_PARAMETER, "Y"},
                      TextCase{"DescribeParameterLuw6", {kLuw6, 7, 500, 0, 0}, "DB=S1", SQL_DESCRIBE_PARAMETER, "N"},
                      TextCase{"RowSizeIncludesLong", kLuw, "DB=S1", SQL_MAX_ROW_SIZE_INCLUDES_LONG, "N"},
                      TextCase{"SchemaTerm", kLuw, "DB=S1", SQL_SCHEMA_TERM, "Creator"},
                      TextCase{"SpecialCharacters", kLuw, "DB=S1", SQL_SPECIAL_CHARACTERS, "@#$"},
                      TextCase{"SearchPatternEscape", kLuw, "DB=S1", SQL_SEARCH_PATTERN_ESCAPE, "\\"}),
    [](const ::testing::TestParamInfo<TextCase>& i) { return std::string(i.param.name); });

// The keyword list is long enough to need more than one buffer's worth.
TEST_F(InfoTest, KeywordsWholeList) {
  ASSERT_EQ(connect(kLuw, "DB=S1"), SQL_SUCCESS) << errorNumbers();
  // Room for 2047 characters and the terminator, four times what textInfo() offers. SQL_SUCCESS
  // below then also proves that nothing was cut off.
  SQLWCHAR buffer[2048] = {};
  SQLSMALLINT length = 0;
  ASSERT_EQ(conn->SQLGetInfoW(SQL_KEYWORDS, buffer, sizeof buffer, &length), SQL_SUCCESS);
  const std::string keywords = narrow(reinterpret_cast<unsigned short*>(buffer));
  // Only the two ends are compared, the first 12 characters and the last 10, so a list that starts
  // late or stops early is noticed.
  EXPECT_EQ(keywords.substr(0, 12), "ADD,ALL,ALTE");
  EXPECT_EQ(keywords.substr(keywords.size() - 10), "YEAR,YEARS");
  // The length is reported in bytes without the terminator, two for each UTF-16 character.
  EXPECT_EQ(static_cast<size_t>(length), keywords.size() * 2);
}

// The free-section pool: statements take sections and give them back.
TEST_F(InfoTest, ConcurrentActivitiesFollowThePool) {
  ASSERT_EQ(connect(kLuw, "DB=S1;DynamicSections=50"), SQL_SUCCESS) << errorNumbers();
  SQLSMALLINT width = 0;
  // The answer is the number of sections free at the moment, and asking does not use one up, so
  // the pool can be changed by hand between the calls.
  EXPECT_EQ(numberInfo(SQL_MAX_CONCURRENT_ACTIVITIES, &width), 50u);
  EXPECT_EQ(width, 2);
  // The section number is read before the pop, since pop_back() returns nothing. Two sections are
  // taken and one is given back, so the answers run 50, 48, 49.
  const uint32_t taken = conn->comm.freeSections.back();
  conn->comm.freeSections.pop_back();
  conn->comm.freeSections.pop_back();
  EXPECT_EQ(numberInfo(SQL_MAX_CONCURRENT_ACTIVITIES, &width), 48u);
  conn->comm.freeSections.push_back(taken);
  EXPECT_EQ(numberInfo(SQL_MAX_CONCURRENT_ACTIVITIES, &width), 49u);
}

struct FunctionCase {
  const char* name;
  Server server;
  SQLUSMALLINT function;
  SQLUSMALLINT supported;
};
void PrintTo(const FunctionCase& c, std::ostream* os) { *os << c.name; }
class FunctionsTest : public InfoTest, public ::testing::WithParamInterface<FunctionCase> {};

TEST_P(FunctionsTest, Supported) {
  const FunctionCase& c = GetParam();
  ASSERT_EQ(connect(c.server, "DB=S1"), SQL_SUCCESS) << errorNumbers();
  // Starts as neither SQL_TRUE (1) nor SQL_FALSE (0), so a call that succeeds without setting the
  // answer fails the comparison.
  SQLUSMALLINT supported = 7;
  ASSERT_EQ(conn->SQLGetFunctions(c.function, &supported), SQL_SUCCESS) << errorNumbers();
  EXPECT_EQ(supported, c.supported);
}

// SQLParamOptions and SQLSetScrollOptions are old calls that ODBC 3 replaced by statement
// attributes, and the driver reports them as not supported. SQLPrepare is there as a plain
// positive, so that an answer of false for everything cannot pass.
INSTANTIATE_TEST_SUITE_P(
    Table, FunctionsTest,
    ::testing::Values(FunctionCase{"DescribeParamReexecute", kLuw, SQL_API_SQLDESCRIBEPARAM, SQL_TRUE},
                      FunctionCase{"DescribeParamWithout", {kLuw6, 7, 500, 0, 0}, SQL_API_SQLDESCRIBEPARAM, SQL_FALSE},
                      FunctionCase{"ParamOptions", kLuw, SQL_API_SQLPARAMOPTIONS, SQL_FALSE},
                      FunctionCase{"SetScrollOptions", kLuw, SQL_API_SQLSETSCROLLOPTIONS, SQL_FALSE},
                      FunctionCase{"Prepare", kLuw, SQL_API_SQLPREPARE, SQL_TRUE},
                      FunctionCase{"ColumnPrivilegesIsNotExported", kLuw, SQL_API_SQLCOLUMNPRIVILEGES, SQL_FALSE}),
    [](const ::testing::TestParamInfo<FunctionCase>& i) { return std::string(i.param.name); });

}  // namespace
