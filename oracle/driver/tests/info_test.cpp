// The driver's information table and its computed answers, the functions
// it reports, its browse rows and its failover key lists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "or8info.h"
#include "or8test.h"
#include "zumemory.h"

namespace {

// Checks what the driver tells the framework about itself: information values, supported
// functions, failover key lists and browse rows. Answers that are computed go through ask(), which
// turns a value of whatever kind into one string, so a table row can state it. Since answers can
// depend on the keys read by init() and on the server version, a test sets these on the connection
// before it asks.
class Or8InfoTest : public Or8Test {
 protected:
  // The computed answer: a number, or the text with a leading "T:".
  std::string ask(uint16_t type) {
    void* value = nullptr;
    BaseInfoValType kind = BASE_INFO_NOT_FOUND;
    EXPECT_EQ(conn->getAskedForInfo(type, &value, &kind), 0);
    if (kind == BASE_INFO_TEXT) {
      // The text belongs to the caller, so it is copied into t before ramFree releases it.
      std::string t = "T:" + narrow(static_cast<unsigned short*>(value));
      ramFree(value);
      return t;
    }
    // A number travels in the pointer itself and is not an address, so it is neither followed nor
    // freed. The result is kind, colon, value: "1:19" is kind 1 with 19.
    return std::to_string(kind) + ":" + std::to_string(reinterpret_cast<uintptr_t>(value));
  }
  std::vector<std::string> items(const unsigned short* list) {
    std::vector<std::string> out;
    // Items lie one after another, each with its terminator, and an empty one ends the walk; a
    // list with an empty item in the middle would be cut short here.
    while (*list) {
      out.push_back(narrow(list));
      while (*list) list++;
      list++;
    }
    return out;
  }
};

TEST_F(Or8InfoTest, TableIsSortedAndEveryAskedRowIsAnswered) {
  ASSERT_EQ(conn->infoTable, &Or8InfoTable);
  EXPECT_EQ(Or8InfoTable.count, OR8_INFO_ROWS);
  EXPECT_TRUE(baseInfoTableSorted(&Or8InfoTable));
  for (uint32_t i = 0; i < Or8InfoTable.count; i++) {
    const BaseInfoRow& r = Or8InfoTable.rows[i];
    if (r.kind != BASE_INFO_ASK_DRIVER) continue;
    void* value = nullptr;
    BaseInfoValType kind = BASE_INFO_NOT_FOUND;
    EXPECT_EQ(conn->getAskedForInfo(r.infoType, &value, &kind), 0);
    EXPECT_NE(kind, BASE_INFO_NOT_FOUND) << r.infoType;
    if (kind == BASE_INFO_TEXT) ramFree(value);
  }
  // A type the table does not ask for is left to the framework.
  void* value = reinterpret_cast<void*>(7);
  BaseInfoValType kind = BASE_INFO_NOT_FOUND;
  EXPECT_EQ(conn->getAskedForInfo(SQL_DATA_SOURCE_NAME, &value, &kind), 0);
  EXPECT_EQ(kind, BASE_INFO_NOT_FOUND);
  // The pointer value 7 is only a mark: it shows that the call wrote nothing.
  EXPECT_EQ(value, reinterpret_cast<void*>(7));
}

TEST_F(Or8InfoTest, ComputedAnswersFollowTheKeysAndTheVersion) {
  // Versions pack their parts into decimal digits: 92040 reads 9.2.0.4.0 and 81000 reads
  // 8.1.0.0.0. The name limit goes from 30 to 128 between 121020 and 122010. Scroll options are an
  // ODBC bit mask, 19 being forward-only 1, keyset 2 and static 16; without scrollable cursors
  // only the 1 remains.
  struct Case {
    const char* keys;
    uint32_t version;
    uint16_t type;
    const char* answer;
  };
  const std::string u16 = "0:", u32 = "1:", size = "2:";
  for (const Case& c : {
           Case{"", 92040, SQL_DBMS_VER, "T:09.02.0000 Oracle 9.2.0.4.0"},
           Case{"", 81000, SQL_DBMS_VER, "T:08.01.0000 Oracle 8.1.0.0.0"},
           Case{"", 81000, SQL_DRIVER_VER, "T:05.30.0157 (B0108, U0075)"},
           Case{"", 92040, SQL_SCROLL_OPTIONS, "1:19"},
           Case{"EnableScrollableCursors=0", 92040, SQL_SCROLL_OPTIONS, "1:1"},
           Case{"EnableScrollableCursors=0", 92040, SQL_FETCH_DIRECTION, "1:1"},
           Case{"EnableScrollableCursors=0", 92040, SQL_STATIC_CURSOR_ATTRIBUTES1, "1:0"},
           Case{"EnableScrollableCursors=0", 92040, SQL_STATIC_CURSOR_ATTRIBUTES2, "1:0"},
           Case{"EnableScrollableCursors=0", 92040, SQL_KEYSET_CURSOR_ATTRIBUTES1, "1:0"},
           Case{"EnableScrollableCursors=0", 92040, SQL_KEYSET_CURSOR_ATTRIBUTES2, "1:0"},
           Case{"", 92040, SQL_KEYSET_CURSOR_ATTRIBUTES2, "1:37097"},
           Case{"", 92040, SQL_STATIC_CURSOR_ATTRIBUTES2, "1:37001"},
           Case{"", 92040, SQL_ODBC_API_CONFORMANCE, "0:1"},
           Case{"EnableDescribeParam=1", 92040, SQL_ODBC_API_CONFORMANCE, "0:2"},
           Case{"EnableDescribeParam=1", 92040, SQL_DESCRIBE_PARAMETER, "T:Y"},
           Case{"", 92040, SQL_DESCRIBE_PARAMETER, "T:N"},
           Case{"ProcedureRetResults=1", 92040, SQL_MULT_RESULT_SETS, "T:Y"},
           Case{"ProcedureRetResults=1", 92040, SQL_BATCH_SUPPORT, "1:4"},
           Case{"", 81000, SQL_CONVERT_CHAR, "1:192767"},
           Case{"", 92040, SQL_CONVERT_VARCHAR, "1:193023"},
           Case{"", 92040, SQL_MAX_STATEMENT_LEN, "2:65536"},
           Case{"", 102010, SQL_MAX_STATEMENT_LEN, "2:0"},
           Case{"SlowSpecialColumns=1", 92040, OR8_INFO_SLOW_SPECIAL_COLUMNS, "0:65535"},
           Case{"Host=dbhost", 92040, SQL_SERVER_NAME, "T:dbhost"},
           Case{"", 92040, SQL_SERVER_NAME, "T:"},
           Case{"", 121020, SQL_MAX_TABLE_NAME_LEN, "0:30"},
           Case{"", 122010, SQL_MAX_TABLE_NAME_LEN, "0:128"},
           Case{"", 102010, SQL_MAX_COLUMN_NAME_LEN, "0:30"},
           Case{"", 190000, SQL_MAX_COLUMN_NAME_LEN, "0:128"},
           Case{"", 92040, SQL_MAX_SCHEMA_NAME_LEN, "0:30"},
           Case{"", 122010, SQL_MAX_SCHEMA_NAME_LEN, "0:128"},
       }) {
    // Each row reads the keys anew on the same connection, so one row's switch does not reach the
    // next. The version comes after init() so that the row's own value is the one in force.
    ASSERT_EQ(init(c.keys), 0);
    conn->connData->serverVersion = c.version;
    EXPECT_EQ(ask(c.type), c.answer) << c.keys << " " << c.version << " " << c.type;
  }
  // Counter values depend on earlier work, so only the labels are checked.
  const std::string stats = ask(OR8_INFO_DESC_CACHE);
  EXPECT_EQ(stats.rfind("T:DescCacheStatements: ", 0), 0u) << stats;
  EXPECT_NE(stats.find(", DescCacheLookups: "), std::string::npos);
  EXPECT_NE(stats.find(", DescCacheHits: "), std::string::npos);
  EXPECT_NE(stats.find(", DescCacheFull: "), std::string::npos);
}

TEST_F(Or8InfoTest, FunctionsReported) {
  auto supported = [&](uint16_t id) {
    // 7 is neither SQL_TRUE nor SQL_FALSE, so an answer that was never written fails either way.
    uint16_t s = 7;
    EXPECT_EQ(conn->isFunctionSupported(id, &s), 0);
    return s;
  };
  for (uint16_t id : {4, 9, 11, 13, 16, 21, 24, 40, 41, 43, 45, 47, 49, 52, 56, 59, 63, 65, 70, 72, 1001, 1003, 1012,
                      1014, 1016, 1021})
    EXPECT_EQ(supported(id), SQL_TRUE) << id;
  for (uint16_t id : {1, 2, 3, 10, 14, 15, 22, 23, 42, 46, 50, 51, 57, 64, 71, 73, 1002, 1013, 1015, 1022})
    EXPECT_EQ(supported(id), SQL_FALSE) << id;
  EXPECT_EQ(supported(SQL_API_SQLDESCRIBEPARAM), SQL_FALSE);
  ASSERT_EQ(init("EnableDescribeParam=1"), 0);
  EXPECT_EQ(supported(SQL_API_SQLDESCRIBEPARAM), SQL_TRUE);
}

TEST_F(Or8InfoTest, FailoverListsRunInParallel) {
  EXPECT_EQ(items(conn->getFailoverAttributes()),
            (std::vector<std::string>{"HOSTNAME", "*PORTNUMBER", "*SID", "*SERVICENAME"}));
  // Empty items end a list, so the parallel lists are walked by count.
  const unsigned short* s = conn->getFailoverShortAttributes();
  const unsigned short* d = conn->getFailoverDefaultValues();
  std::vector<std::string> shorts, defaults;
  // One index names one key in all three lists: at 1 stand *PORTNUMBER, *PORT and 1521, while SID
  // at 2 has an empty short name and an empty default.
  for (int i = 0; i < 4; i++) {
    shorts.push_back(narrow(s));
    defaults.push_back(narrow(d));
    while (*s) s++;
    while (*d) d++;
    s++;
    d++;
  }
  EXPECT_EQ(shorts, (std::vector<std::string>{"HOST", "*PORT", "", "*SN"}));
  EXPECT_EQ(defaults, (std::vector<std::string>{"", "1521", "", ""}));
  // After four items each list must end in a further zero, the empty string that closes it.
  EXPECT_EQ(*s, 0);
  EXPECT_EQ(*d, 0);
}

// Every browse row has its prompt in the catalogue, and so have the names
// the framework reads.
TEST_F(Or8InfoTest, BrowseRowsAndTheirPrompts) {
  ASSERT_EQ(conn->browseTableCount, NUM_ROWS_SETUPINFO);
  // The list is installed for the resource lookups and given up after them. The checks between are
  // EXPECTs, which go on after a failure; an ASSERT there would return with the list still
  // installed.
  ZuErrorKeeper::setErrorList(&conn->errorList);
  unsigned short out[BASE_RESOURCE_BYTES / sizeof(unsigned short)];
  int level0 = 0;
  for (uint16_t i = 0; i < conn->browseTableCount; i++) {
    const BrowseEntry& e = conn->browseTable[i];
    // Cleared for each row, or a lookup that writes nothing would pass on the prompt of the row
    // before.
    out[0] = 0;
    conn->getDriverResourceStrW(static_cast<uint16_t>(e.resourceId), out);
    EXPECT_NE(out[0], 0) << narrow(e.longName) << " " << e.resourceId;
    EXPECT_TRUE(e.resourceId == 402 || (e.resourceId >= 300 && e.resourceId <= 356)) << e.resourceId;
    if (e.round == 0) level0++;
  }
  EXPECT_EQ(level0, 2);
  for (uint16_t id : {20101, 20112, 20156, 6013}) {
    out[0] = 0;
    conn->getDriverResourceStrW(id, out);
    EXPECT_NE(out[0], 0) << id;
  }
  ZuErrorKeeper::giveUpErrorList();
  EXPECT_EQ(narrow(conn->browseTable[4].longName), "LogonID");
  EXPECT_EQ(conn->browseTable[4].optional, 0);
}

}  // namespace
