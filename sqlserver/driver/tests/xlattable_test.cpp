// Single-byte translation through the byte table against the translation
// through UTF-16 it replaces: every byte of every pair of single-byte pages
// the driver can meet, in both directions, with the same result, bytes,
// length, messages and substitution mark.
#include <unicode/ucnv.h>

#include <set>
#include <string>
#include <vector>

#include "tdscodepage.h"
#include "tdsconvert.h"
#include "tdstest.h"
#include "tdsxlattable.h"

using namespace tdsw;

namespace {

UConverter* open(const char* name) {
  UErrorCode status = U_ZERO_ERROR;
  UConverter* converter = ucnv_open(name, &status);
  return U_SUCCESS(status) ? converter : nullptr;
}

struct Page {
  int32_t number;
  std::string name;  // ICU's canonical name: pages of one converter are tried once
};

// IANA numbers with a converter of one byte per character, one per
// converter.
std::vector<Page> singleBytePages(const std::vector<int32_t>& numbers) {
  std::vector<Page> pages;
  std::set<std::string> seen;
  for (int32_t number : numbers) {
    const char* name = ucnvIANAidToICUname(number);
    if (!name) continue;
    UConverter* c = open(name);
    if (!c) continue;
    UErrorCode status = U_ZERO_ERROR;
    std::string canonical = ucnv_getName(c, &status);
    bool single = ucnv_getMaxCharSize(c) == 1;
    ucnv_close(c);
    if (single && seen.insert(canonical).second) pages.push_back({number, name});
  }
  return pages;
}

// Every client page the driver opens by number, every server character set.
std::vector<Page> clientPages() {
  std::vector<int32_t> numbers;
  for (int32_t i = 0; i < IANAtoICUTableRows; ++i) numbers.push_back(IANAtoICUTable[i].key);
  return singleBytePages(numbers);
}

std::vector<Page> serverPages() {
  std::vector<int32_t> numbers;
  for (int32_t i = 0; i < WindowsToIANATableRows; ++i) numbers.push_back(WindowsToIANATable[i].codePage);
  for (int32_t i = 0; i < UnilibToIANATableRows; ++i) numbers.push_back(UnilibToIANATable[i].codePage);
  return singleBytePages(numbers);
}

struct Outcome {
  int result;
  long length;
  std::string bytes;
  std::string messages;
  uint32_t substitutionSeen;
  bool operator==(const Outcome& o) const {
    return result == o.result && length == o.length && bytes == o.bytes && messages == o.messages &&
           substitutionSeen == o.substitutionSeen;
  }
};

std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

class XlatTableTest : public TdsTest {
 protected:
  void SetUp() override {
    TdsTest::SetUp();
    ASSERT_EQ(tdsw::SQLAllocStmt(dbc, &stmt), SQL_SUCCESS);
    conn->singleByteCodePages = 1;
    conn->tdsVersion = 0x70;
  }
  void TearDown() override {
    if (stmt) tdsw::SQLFreeStmt(stmt, SQL_DROP);
    TdsTest::TearDown();
  }
  // A client and a server page as a login opens them: the recorder on the
  // client's converter, the tables of earlier converters dropped.
  void usePages(const char* client, int32_t clientPage, const char* server, int32_t serverPage) {
    FreeXlatTables(conn);
    if (conn->clientConverter) ucnv_close(conn->clientConverter);
    if (conn->serverConverter) ucnv_close(conn->serverConverter);
    conn->clientConverter = open(client);
    conn->serverConverter = open(server);
    ASSERT_NE(conn->clientConverter, nullptr) << client;
    ASSERT_NE(conn->serverConverter, nullptr) << server;
    conn->clientCodePage = clientPage;
    conn->serverCodePage = serverPage;
    InstallSubstitutionRecorder(conn, conn->clientConverter);
  }
  Outcome run(bool table, const std::string& source, long capacity, int direction) {
    char buffer[320];
    memset(buffer, '#', sizeof buffer);
    long length = static_cast<long>(source.size());
    conn->substitutionSeen = 7;  // each conversion sets or clears it
    FreeErrors(stmt);
    int result = table ? Xlat(conn, stmt, source.data(), buffer, &length, capacity, SQL_VARCHAR, SQL_C_CHAR, direction, 0)
                       : XlatThroughUtf16(conn, stmt, source.data(), buffer, &length, capacity, SQL_VARCHAR,
                                          SQL_C_CHAR, direction, 0);
    Outcome o{result, length, std::string(buffer, sizeof buffer), messages(stmt), conn->substitutionSeen};
    FreeErrors(stmt);
    return o;
  }
  // The table's outcome against the reference's; false (and a failure)
  // when they differ.
  bool same(const std::string& what, const std::string& source, long capacity, int direction) {
    Outcome reference = run(false, source, capacity, direction);
    Outcome table = run(true, source, capacity, direction);
    if (table == reference) return true;
    ADD_FAILURE() << what << " source " << hex(source) << " capacity " << capacity << " direction " << direction
                  << ": table " << table.result << "/" << table.length << "/" << hex(table.bytes.substr(0, 8)) << "/"
                  << table.messages << "/" << table.substitutionSeen << ", through UTF-16 " << reference.result << "/"
                  << reference.length << "/" << hex(reference.bytes.substr(0, 8)) << "/" << reference.messages << "/"
                  << reference.substitutionSeen;
    return false;
  }
  StatementRecord* statement() { return static_cast<StatementRecord*>(stmt); }
  SQLHSTMT stmt = nullptr;
};

TEST_F(XlatTableTest, EveryByteOfEveryPairAsThroughUtf16) {
  const std::vector<Page> clients = clientPages(), servers = serverPages();
  ASSERT_GT(clients.size(), 40u);
  ASSERT_GT(servers.size(), 20u);
  int failures = 0, pairs = 0, untabled = 0;
  for (const Page& client : clients) {
    for (const Page& server : servers) {
      if (client.name == server.name) continue;
      usePages(client.name.c_str(), client.number, server.name.c_str(), server.number);
      const std::string pair = client.name + " and " + server.name;
      for (int direction = 0; direction < 2 && failures < 10; ++direction) {
        UConverter* from = direction == 0 ? conn->clientConverter : conn->serverConverter;
        UConverter* to = direction == 0 ? conn->serverConverter : conn->clientConverter;
        const XlatTable* table = ByteXlatTable(conn, from, to);
        if (!table) {
          ++untabled;
          continue;
        }
        // The bytes of the table in one value, high ones first so that the
        // low ones are the table's too; whole and cut.
        std::string mapped;
        for (int b = 0x80; b < 0x180; ++b)
          if (!(table->map[b & 0xFF] & kXlatSlowByte)) mapped += static_cast<char>(b & 0xFF);
        if (!same(pair, mapped, 300, direction)) ++failures;
        if (!same(pair, mapped, 100, direction)) ++failures;
        // The first bytes left to the converters alone, and behind mapped
        // text (the value of all bytes has them all).
        for (int b = 0, tried = 0; b < 0x100 && tried < 3; ++b) {
          if (!(table->map[b] & kXlatSlowByte)) continue;
          ++tried;
          std::string one(1, static_cast<char>(b));
          if (!same(pair, one, 8, direction)) ++failures;
          if (!same(pair, mapped.substr(0, 3) + one, 8, direction)) ++failures;
        }
        // All bytes, one value.
        std::string all;
        for (int b = 0x80; b < 0x180; ++b) all += static_cast<char>(b & 0xFF);
        if (!same(pair, all, 300, direction)) ++failures;
        ++pairs;
      }
      if (failures >= 10) return;
    }
  }
  printf("%d pairs and directions through the table, %d without one\n", pairs, untabled);
  EXPECT_GT(pairs, 1000);
}

struct RefusalCase {
  const char* name;
  uint32_t reportMode;
  std::string source;
  long capacity;
};

class XlatTableRefusalTest : public XlatTableTest, public ::testing::WithParamInterface<RefusalCase> {};

// The currency sign of windows-1252 has no place in ISO-8859-15: before,
// after and past the cut of translated text, in each reporting mode.
TEST_P(XlatTableRefusalTest, SubstitutionAsThroughUtf16) {
  usePages("windows-1252", 2252, "ISO-8859-15", 111);
  InstallSubstitutionRecorder(conn, conn->serverConverter);
  conn->reportConversionErrors = GetParam().reportMode;
  for (int direction = 0; direction < 2; ++direction) same(GetParam().name, GetParam().source, GetParam().capacity, direction);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, XlatTableRefusalTest,
    ::testing::Values(RefusalCase{"First", 0, "\xa4\xe9x", 16}, RefusalCase{"FirstRefused", 2, "\xa4\xe9x", 16},
                      RefusalCase{"Middle", 0, "ab\xe9\xa4\xe9", 16}, RefusalCase{"MiddleReported", 1, "ab\xe9\xa4\xe9", 16},
                      RefusalCase{"PastTheCut", 0, "\xe9\xe9\xe9\xa4", 3}, RefusalCase{"PastTheCutRefused", 2, "\xe9\xe9\xe9\xa4", 3},
                      RefusalCase{"AtTheCut", 0, "\xe9\xe9\xa4", 3}, RefusalCase{"AtTheCutRefused", 2, "\xe9\xe9\xa4", 3}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// Mapped bytes take no UTF-16 copy: the statement's scratch is never made.
TEST_F(XlatTableTest, MappedTextNeedsNoScratch) {
  usePages("windows-1252", 2252, "ibm-437", 437);
  char buffer[16];
  long length = 5;
  ASSERT_EQ(Xlat(conn, stmt, "ab\x82\x82z", buffer, &length, sizeof buffer, SQL_VARCHAR, SQL_C_CHAR, 1, 0), 0);
  EXPECT_STREQ(buffer, "ab\xe9\xe9z");
  EXPECT_EQ(length, 5);
  EXPECT_EQ(statement()->xlatBuffer, nullptr);
  // Cut: the whole length is reported.
  length = 5;
  ASSERT_EQ(Xlat(conn, stmt, "ab\x82\x82z", buffer, &length, 4, SQL_VARCHAR, SQL_C_CHAR, 1, 0), 1);
  EXPECT_STREQ(buffer, "ab\xe9");
  EXPECT_EQ(length, 5);
  EXPECT_EQ(statement()->xlatBuffer, nullptr);
}

// One table per converter pair and direction, kept; a new converter at the
// same place gets a table of its own.
TEST_F(XlatTableTest, TablesAreBuiltOncePerPair) {
  usePages("windows-1252", 2252, "ibm-437", 437);
  const XlatTable* up = ByteXlatTable(conn, conn->clientConverter, conn->serverConverter);
  const XlatTable* down = ByteXlatTable(conn, conn->serverConverter, conn->clientConverter);
  ASSERT_NE(up, nullptr);
  ASSERT_NE(down, nullptr);
  EXPECT_NE(up, down);
  EXPECT_EQ(ByteXlatTable(conn, conn->clientConverter, conn->serverConverter), up);
  EXPECT_EQ(down->map[0x82], 0xe9);
  EXPECT_EQ(up->map[0xe9], 0x82);
  EXPECT_EQ(up->map[0x80], kXlatSlowByte);  // the euro sign has no place in ibm-437
  ucnv_close(conn->serverConverter);
  conn->serverConverter = open("ibm-850");
  const XlatTable* other = ByteXlatTable(conn, conn->serverConverter, conn->clientConverter);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(other->map[0xd4], 0xc8);  // E grave of ibm-850
  // Pages of more than one byte have no table.
  ucnv_close(conn->serverConverter);
  conn->serverConverter = open("ibm-943");
  EXPECT_EQ(ByteXlatTable(conn, conn->serverConverter, conn->clientConverter), nullptr);
}

// More pairs than slots: the rest is translated through UTF-16, right.
TEST_F(XlatTableTest, PairsBeyondTheSlotsStillTranslate) {
  usePages("windows-1252", 2252, "ibm-437", 437);
  std::vector<UConverter*> kept;
  for (int i = 0; i < kXlatTableSlots; ++i) {
    kept.push_back(open("ibm-850"));
    ASSERT_NE(ByteXlatTable(conn, kept.back(), conn->clientConverter), nullptr);
  }
  EXPECT_EQ(ByteXlatTable(conn, conn->serverConverter, conn->clientConverter), nullptr);
  char buffer[8];
  long length = 2;
  ASSERT_EQ(Xlat(conn, stmt, "\x82z", buffer, &length, sizeof buffer, SQL_VARCHAR, SQL_C_CHAR, 1, 0), 0);
  EXPECT_STREQ(buffer, "\xe9z");
  for (UConverter* c : kept) ucnv_close(c);
}

}  // namespace
