// LOB locators of the host servers: a z/OS or iSeries server sends a LOB
// column or output parameter as a 4-byte locator, and the driver reads the
// value behind it with a one-row probe over SYSIBM.SYSDUMMY1 before the
// application gets it, whole or in pieces.
#include <cstring>
#include <string>
#include <vector>

#include "db2peertest.h"
#include "db2statement.h"
#include "drdahost.h"
#include "drdapeer.h"
#include "logonpeer.h"

namespace {

using drdapeer::Bytes;
using drdapeer::HostServer;
using drdapeer::Peer;

// Sizes of the values behind the locators, one row each; the last row's
// locator column is null.
const std::vector<size_t> kSizes = {0, 1, 32768, 1048576};

std::string letters(size_t n) {
  std::string s(n, 'a');
  for (size_t i = 0; i < n; i++) s[i] = static_cast<char>('a' + i % 26);
  return s;
}

enum class Kind { Clob, Dbclob, Blob };

struct LocatorCase {
  const char* name;
  const drdapeer::Profile* profile;
  Kind kind;
};
void PrintTo(const LocatorCase& c, std::ostream* os) { *os << c.name; }

class LocatorTest : public DB2PeerTest, public ::testing::WithParamInterface<LocatorCase> {
 protected:
  void start() {
    logonpeer::Server s;
    s.profile = *GetParam().profile;
    std::vector<Peer::Step> script = logonpeer::logon(s);
    // Statements, probes, closes and commits; a script longer than the
    // test's talk ends when the driver disconnects.
    for (int i = 0; i < 40; i++) script.push_back(server.step());
    peer = new Peer(script);
    ASSERT_TRUE(peer->ok());
    connectStatement("UID=u;PWD=p");
  }
  // The FD:OCA locator type and the DB2 type of the column or parameter.
  static unsigned locatorType(Kind k) { return k == Kind::Blob ? 0x19 : k == Kind::Clob ? 0x1B : 0x1D; }
  static unsigned locatorDb2Type(Kind k) { return k == Kind::Blob ? 961 : k == Kind::Clob ? 965 : 969; }
  static unsigned locatorCcsid(Kind k) { return k == Kind::Blob ? 0 : k == Kind::Clob ? 500 : 1200; }
  static SQLSMALLINT cType(Kind k) { return k == Kind::Blob ? SQL_C_BINARY : k == Kind::Clob ? SQL_C_CHAR : SQL_C_WCHAR; }
  // Column 1 read whole through SQLGetData in pieces of 4096 bytes, as
  // ASCII; *null when it is null.
  std::string readColumn(Kind k, bool* null) {
    std::string got;
    *null = false;
    const SQLSMALLINT c = cType(k);
    const size_t unit = c == SQL_C_WCHAR ? 2 : 1;
    const size_t terminator = c == SQL_C_BINARY ? 0 : unit;
    for (int calls = 0; calls < 1000; calls++) {
      char buffer[4096];
      SQLLEN length = 0;
      const SQLRETURN rc = st->SQLGetData(1, c, buffer, sizeof buffer, &length);
      if (rc == SQL_NO_DATA) break;
      EXPECT_TRUE(rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) << errorNumbers();
      if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) break;
      if (length == SQL_NULL_DATA) {
        *null = true;
        break;
      }
      size_t n = length == SQL_NO_TOTAL || static_cast<size_t>(length) > sizeof buffer - terminator
                     ? sizeof buffer - terminator
                     : static_cast<size_t>(length);
      n -= n % unit;
      for (size_t i = 0; i < n; i += unit) got += buffer[i];
      if (rc == SQL_SUCCESS) break;
    }
    return got;
  }

  HostServer server;
};

// A query whose column the server sends as locators: each row's value is
// read through a probe of its own, of the text the type and server call
// for, and reaches the application whole; the null column reads as null.
TEST_P(LocatorTest, ColumnValuesAreReadThroughTheirLocators) {
  const Kind k = GetParam().kind;
  Bytes rows;
  for (size_t i = 0; i < kSizes.size(); i++) {
    server.lobs[static_cast<uint32_t>(100 + i)].text = letters(kSizes[i]);
    rows += Bytes("\xff\x00\x00", 3) + drdapeer::u32(static_cast<uint32_t>(100 + i));
  }
  rows += Bytes("\xff\x00\xff", 3);
  server.prepares = {drdapeer::hostSqldard({{locatorDb2Type(k), 4, locatorCcsid(k)}})};
  server.opens = {drdapeer::hostQrydsc({{locatorType(k), 4}}) +
                  drdapeer::object(0x241B, rows + drdapeer::hostEndOfRows())};
  start();
  std::u16string text = u16("SELECT C FROM T");
  ASSERT_EQ(st->SQLExecDirectW(reinterpret_cast<const SQLWCHAR*>(text.c_str()), SQL_NTS), SQL_SUCCESS)
      << errorNumbers();
  for (size_t i = 0; i <= kSizes.size(); i++) {
    SCOPED_TRACE(i);
    ASSERT_EQ(st->SQLFetch(), SQL_SUCCESS) << errorNumbers();
    bool null = false;
    const std::string got = readColumn(k, &null);
    if (i == kSizes.size()) {
      EXPECT_TRUE(null);
      continue;
    }
    EXPECT_FALSE(null);
    EXPECT_EQ(got.size(), kSizes[i]);
    EXPECT_TRUE(got == letters(kSizes[i])) << got.substr(0, 40);
    // A second read of the same value asks the server nothing more.
    const size_t probes = server.locatorsRead.size();
    readColumn(k, &null);
    EXPECT_EQ(server.locatorsRead.size(), probes);
  }
  EXPECT_EQ(st->SQLFetch(), SQL_NO_DATA) << errorNumbers();
  EXPECT_EQ(server.fault, "");
  EXPECT_EQ(server.locatorsRead, (std::vector<uint32_t>{100, 101, 102, 103}));
  const bool iSeries = GetParam().profile == &drdapeer::kDb2iSeries;
  const char* cast = k == Kind::Blob                ? "BLOB(2147483647)"
                     : k == Kind::Clob              ? "CLOB(2147483647)"
                     : iSeries                      ? "DBCLOB(107374183) CCSID 13488"
                                                    : "CLOB(2147483647)";
  ASSERT_FALSE(server.probeTexts.empty());
  EXPECT_EQ(server.probeTexts[0], std::string("SELECT CAST (? AS ") + cast + ") FROM SYSIBM.SYSDUMMY1 FOR FETCH ONLY");
}

// The value behind a locator may itself be null.
TEST_P(LocatorTest, NullBehindALocatorReadsAsNull) {
  const Kind k = GetParam().kind;
  server.lobs[7].null = true;
  server.prepares = {drdapeer::hostSqldard({{locatorDb2Type(k), 4, locatorCcsid(k)}})};
  server.opens = {drdapeer::hostQrydsc({{locatorType(k), 4}}) +
                  drdapeer::object(0x241B, Bytes("\xff\x00\x00", 3) + drdapeer::u32(7) + drdapeer::hostEndOfRows())};
  start();
  std::u16string text = u16("SELECT C FROM T");
  ASSERT_EQ(st->SQLExecDirectW(reinterpret_cast<const SQLWCHAR*>(text.c_str()), SQL_NTS), SQL_SUCCESS)
      << errorNumbers();
  ASSERT_EQ(st->SQLFetch(), SQL_SUCCESS) << errorNumbers();
  bool null = false;
  readColumn(k, &null);
  EXPECT_TRUE(null);
  EXPECT_EQ(server.locatorsRead, (std::vector<uint32_t>{7}));
}

// A probe answered without the value it was asked for fails the read: rows
// that end without a row, or a row whose value the continuation never
// brings.
TEST_P(LocatorTest, ProbeReplyWithoutTheValueFailsTheRead) {
  const Kind k = GetParam().kind;
  struct Case {
    const char* name;
    bool noRow;
    bool withheld;
  } cases[] = {{"no row", true, false}, {"value withheld", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server = HostServer();
    server.lobs[7].text = letters(10);
    server.lobs[7].noRow = c.noRow;
    server.lobs[7].withheld = c.withheld;
    server.prepares = {drdapeer::hostSqldard({{locatorDb2Type(k), 4, locatorCcsid(k)}})};
    server.opens = {drdapeer::hostQrydsc({{locatorType(k), 4}}) +
                    drdapeer::object(0x241B, Bytes("\xff\x00\x00", 3) + drdapeer::u32(7) + drdapeer::hostEndOfRows())};
    start();
    std::u16string text = u16("SELECT C FROM T");
    ASSERT_EQ(st->SQLExecDirectW(reinterpret_cast<const SQLWCHAR*>(text.c_str()), SQL_NTS), SQL_SUCCESS)
        << errorNumbers();
    ASSERT_EQ(st->SQLFetch(), SQL_SUCCESS) << errorNumbers();
    char buffer[64];
    SQLLEN length = 0;
    EXPECT_EQ(st->SQLGetData(1, cType(k), buffer, sizeof buffer, &length), SQL_ERROR);
    std::string numbers;
    for (ZUSIZE_T i = 0; i < st->errorList.getCount(); i++)
      numbers += (numbers.empty() ? "" : ",") + std::to_string(st->errorList.errorAt(i)->number);
    EXPECT_EQ(numbers, "8396");
    EXPECT_EQ(server.fault, "");
    EXPECT_EQ(server.locatorsRead, (std::vector<uint32_t>{7}));
    TearDown();
    SetUp();
  }
}

// A probe whose query the server leaves open is closed on the wire: the
// statement's unit of work goes on and no commit would end it.
TEST_P(LocatorTest, ProbeLeftOpenByTheServerIsClosed) {
  const Kind k = GetParam().kind;
  server.lobs[7].text = letters(10);
  server.lobs[7].leftOpen = true;
  server.prepares = {drdapeer::hostSqldard({{locatorDb2Type(k), 4, locatorCcsid(k)}})};
  server.opens = {drdapeer::hostQrydsc({{locatorType(k), 4}}) +
                  drdapeer::object(0x241B, Bytes("\xff\x00\x00", 3) + drdapeer::u32(7) + drdapeer::hostEndOfRows())};
  start();
  std::u16string text = u16("SELECT C FROM T");
  ASSERT_EQ(st->SQLExecDirectW(reinterpret_cast<const SQLWCHAR*>(text.c_str()), SQL_NTS), SQL_SUCCESS)
      << errorNumbers();
  ASSERT_EQ(st->SQLFetch(), SQL_SUCCESS) << errorNumbers();
  const auto closes = [this] {
    size_t n = 0;
    for (const std::vector<uint16_t>& chain : server.chains)
      for (uint16_t cp : chain) n += cp == 0x2005;
    return n;
  };
  const size_t before = closes();
  bool null = false;
  EXPECT_EQ(readColumn(k, &null), letters(10));
  EXPECT_FALSE(null);
  EXPECT_EQ(closes(), before + 1);
  EXPECT_EQ(server.fault, "");
}

// An output CLOB or DBCLOB parameter of a CALL comes back as a locator:
// the application's buffer gets the value behind it, not the locator.
class LocatorOutputTest : public LocatorTest {};

TEST_P(LocatorOutputTest, OutputParameterGetsTheValueBehindItsLocator) {
  const Kind k = GetParam().kind;
  for (size_t size : {size_t{0}, size_t{1}, size_t{32768}, size_t{1048576}, SIZE_MAX}) {
    SCOPED_TRACE(size);
    const bool nullValue = size == SIZE_MAX;
    server = HostServer();
    if (nullValue)
      server.lobs[55].null = true;
    else
      server.lobs[55].text = letters(size);
    const Bytes dsc = drdapeer::hex("06 76 D0") + Bytes(1, static_cast<char>(locatorType(k))) + drdapeer::u16(4) +
                      drdapeer::hex("06 71 E4 D0 00 01");
    const Bytes dta = drdapeer::hex("FF 00 00") + drdapeer::u32(55);
    server.executions = {{drdapeer::object(0x2413, drdapeer::object(0x0010, dsc) + drdapeer::object(0x147A, dta)),
                          drdapeer::hostSqlcard(0)}};
    start();
    conn->setCap(capOutputParams, true);
    std::u16string text = u16("CALL P(?)");
    ASSERT_EQ(st->SQLPrepareW(reinterpret_cast<const SQLWCHAR*>(text.c_str()), SQL_NTS), SQL_SUCCESS)
        << errorNumbers();
    std::vector<char> out(2 * 1048576 + 16, '\x55');
    SQLLEN length = 0;
    const SQLSMALLINT c = k == Kind::Clob ? SQL_C_CHAR : SQL_C_WCHAR;
    const SQLSMALLINT sqlType = k == Kind::Clob ? SQL_LONGVARCHAR : SQL_WLONGVARCHAR;
    ASSERT_EQ(st->SQLBindParameter(1, SQL_PARAM_OUTPUT, c, sqlType, 2000000, 0, out.data(),
                                   static_cast<SQLLEN>(out.size()), &length),
              SQL_SUCCESS)
        << errorNumbers();
    ASSERT_TRUE(SQL_SUCCEEDED(st->SQLExecute())) << errorNumbers();
    EXPECT_EQ(server.fault, "");
    EXPECT_EQ(server.locatorsRead, (std::vector<uint32_t>{55}));
    if (nullValue) {
      EXPECT_EQ(length, SQL_NULL_DATA);
    } else {
      const size_t unit = c == SQL_C_WCHAR ? 2 : 1;
      ASSERT_EQ(length, static_cast<SQLLEN>(size * unit));
      std::string got;
      for (size_t i = 0; i < size * unit; i += unit) got += out[i];
      EXPECT_TRUE(got == letters(size)) << got.substr(0, 40);
    }
    TearDown();
    SetUp();
  }
}

INSTANTIATE_TEST_SUITE_P(HostServers, LocatorTest,
                         ::testing::Values(LocatorCase{"ZosClob", &drdapeer::kDb2zOS, Kind::Clob},
                                           LocatorCase{"ZosBlob", &drdapeer::kDb2zOS, Kind::Blob},
                                           LocatorCase{"ZosDbclob", &drdapeer::kDb2zOS, Kind::Dbclob},
                                           LocatorCase{"IseriesClob", &drdapeer::kDb2iSeries, Kind::Clob},
                                           LocatorCase{"IseriesDbclob", &drdapeer::kDb2iSeries, Kind::Dbclob}),
                         [](const ::testing::TestParamInfo<LocatorCase>& i) { return std::string(i.param.name); });
INSTANTIATE_TEST_SUITE_P(HostServers, LocatorOutputTest,
                         ::testing::Values(LocatorCase{"ZosClob", &drdapeer::kDb2zOS, Kind::Clob},
                                           LocatorCase{"ZosDbclob", &drdapeer::kDb2zOS, Kind::Dbclob},
                                           LocatorCase{"IseriesClob", &drdapeer::kDb2iSeries, Kind::Clob},
                                           LocatorCase{"IseriesDbclob", &drdapeer::kDb2iSeries, Kind::Dbclob}),
                         [](const ::testing::TestParamInfo<LocatorCase>& i) { return std::string(i.param.name); });

}  // namespace
