// SQLCAs of replies: what is read, what becomes a diagnostic, and the row
// statuses of parameter arrays.
#include <cstdint>
#include <string>
#include <vector>

#include "requestenv.h"
#include "sqlcard.h"
#include "sqlstate.h"

using drdapeer::Bytes;
using drdapeer::Dss;
using drdapeer::object;
using drdapeer::u32;

namespace {

class SqlcaTest : public RequestEnv {
 protected:
  // Reads one SQLCA directly, as the handlers that carry one do.
  int read(const Sqlca& s, int* failedFlag, int* endOfData) {
    reply(chainOf({sqlcard(s.bytes())}));
    CodePoint point;
    EXPECT_EQ(r.readCodePoint(&point), 0);
    return req.processSQLCA(failedFlag, endOfData);
  }
  DrdaRequest req{&comm};
};

TEST_F(SqlcaTest, NullSqlcaReportsNothing) {
  reply(chainOf({sqlcard("\xff")}));
  req.lastSqlerrd1 = 7;
  EXPECT_EQ(req.processReply(), 0);
  EXPECT_EQ(req.lastSqlerrd1, 0);
  EXPECT_EQ(errorNumbers(), "");
}

TEST_F(SqlcaTest, EndOfDataIsNoDiagnostic) {
  Sqlca s;
  s.sqlcode = 100;
  s.state = "02000";
  s.errd1 = -3;
  int failedFlag = 0, end = 0;
  EXPECT_EQ(read(s, &failedFlag, &end), 0);
  EXPECT_EQ(end, 1);
  EXPECT_EQ(failedFlag, 0);
  EXPECT_EQ(req.lastSqlerrd1, -3);
  EXPECT_EQ(errorNumbers(), "");
  EXPECT_EQ(r.current->position, r.current->totalLength());
}

// A positive SQLCODE of the server's own with SQLSTATE 02000 is "no row"
// too; another positive one stays a warning.
TEST_F(SqlcaTest, PositiveCodeWithNoDataStateIsEndOfData) {
  struct Case {
    int32_t sqlcode;
    const char* state;
    int end;
    size_t diagnostics;
  };
  for (const Case& c : {Case{10000, "02000", 1, 0}, Case{1, "02000", 1, 0}, Case{10000, "01003", 0, 1}}) {
    SCOPED_TRACE(c.sqlcode);
    SCOPED_TRACE(c.state);
    errors().clear();
    Sqlca s;
    s.sqlcode = c.sqlcode;
    s.state = c.state;
    int failedFlag = 0, end = 0;
    EXPECT_EQ(read(s, &failedFlag, &end), 0);
    EXPECT_EQ(end, c.end);
    EXPECT_EQ(failedFlag, 0);
    EXPECT_EQ(errors().getCount(), c.diagnostics);
    EXPECT_EQ(r.current->position, r.current->totalLength());
  }
}

// In an array such a set succeeds with no diagnostic.
TEST_F(SqlcaTest, ArraySetWithNoDataStateSucceeds) {
  Sqlca ok;
  ok.errd3 = 1;
  Sqlca none;
  none.sqlcode = 10000;
  none.state = "02000";
  reply(chainOf({sqlcard(none.bytes()), sqlcard(ok.bytes())}));
  ASSERT_EQ(req.setRowCount(2), 0);
  req.arrayMode = 1;
  EXPECT_EQ(req.processReply(), 0);
  EXPECT_EQ(req.rowStatus[0], DRDA_ROW_SUCCESS);
  EXPECT_EQ(req.rowStatus[1], DRDA_ROW_SUCCESS);
  EXPECT_EQ(errors().getCount(), 0u);
  EXPECT_EQ(req.rowCount, 1);
}

TEST_F(SqlcaTest, ServerErrorFillsTheCatalogueFormatWithItsTokens) {
  useTestCatalogue();
  struct Case {
    const char* message;
    const char* expected;
  };
  const Case cases[] = {
      {"SCHEMA.T1", "SCHEMA.T1 is an undefined name. [||||]"},
      {"A\xff" "B\xff\xff" "D", "A is an undefined name. [B||D||]"},
      // A token that looks like a marker is text, never a marker.
      {"%s2\xff" "X", "%s2 is an undefined name. [X||||]"},
      {"%d1%n\xff%s1", "%d1%n is an undefined name. [%s1||||]"},
  };
  for (const Case& c : cases) {
    errors().deleteContents();
    Sqlca s;
    s.sqlcode = -204;
    s.state = "42704";
    s.message = c.message;
    int failedFlag = 0;
    ASSERT_EQ(read(s, &failedFlag, nullptr), 0);
    EXPECT_EQ(failedFlag, 1);
    ASSERT_EQ(errors().getCount(), 1u);
    ZuError* e = errors().errorAt(0);
    EXPECT_EQ(e->nativeError, -204);
    EXPECT_FALSE(e->isWarning());
    EXPECT_EQ(text(e), c.expected);
  }
}

TEST_F(SqlcaTest, SqlcodeWithoutItsOwnTextNamesTheSqlcode) {
  useTestCatalogue();
  Sqlca s;
  s.sqlcode = -99999;
  s.state = "58004";
  s.message = "TOKEN";
  int failedFlag = 0;
  ASSERT_EQ(read(s, &failedFlag, nullptr), 0);
  ASSERT_EQ(errors().getCount(), 1u);
  EXPECT_EQ(errors().errorAt(0)->nativeError, -99999);
  EXPECT_EQ(text(errors().errorAt(0)), "The server reported SQLCODE -99999. TOKEN");
  EXPECT_EQ(stateOf(errors().errorAt(0)), "58004");
}

// Without a row of its own an SQLCODE keeps the server's reason: its tokens
// follow the text, and its SQLSTATE is reported when it names an error.
TEST_F(SqlcaTest, SqlcodeWithoutARowKeepsTheServersStateAndTokens) {
  useTestCatalogue();
  struct Case {
    int32_t sqlcode;
    const char* state;
    const char* message;
    const char* text;
    const char* reported;  // the SQLSTATE posted
  };
  const Case cases[] = {
      {-20001, "23505", "SQL1\x14T1\x14" "23505", "The server reported SQLCODE -20001. SQL1; T1; 23505", "23505"},
      {-99999, "42X05", "A\xff\xff" "C ", "The server reported SQLCODE -99999. A; C", "42X05"},
      {-99999, "XX000", "", "The server reported SQLCODE -99999.", "XX000"},
      // Success, warning and no-data classes, and what is no SQLSTATE.
      {-99999, "01000", "W", "The server reported SQLCODE -99999. W", "HY000"},
      {-99999, "02000", "", "The server reported SQLCODE -99999.", "HY000"},
      {-99999, "00000", "", "The server reported SQLCODE -99999.", "HY000"},
      {-99999, "4250a", "", "The server reported SQLCODE -99999.", "HY000"},
      {-99999, "42 01", "", "The server reported SQLCODE -99999.", "HY000"},
      // An SQLCODE with a row keeps the table's SQLSTATE (ODBC error 43).
      {-803, "23505", "T1", "", nullptr},
  };
  for (const Case& c : cases) {
    errors().deleteContents();
    Sqlca s;
    s.sqlcode = c.sqlcode;
    s.state = c.state;
    s.message = c.message;
    int failedFlag = 0;
    ASSERT_EQ(read(s, &failedFlag, nullptr), 0);
    EXPECT_EQ(failedFlag, 1);
    ASSERT_EQ(errors().getCount(), 1u);
    ZuError* e = errors().errorAt(0);
    EXPECT_FALSE(e->isWarning());
    EXPECT_EQ(e->nativeError, c.sqlcode);
    if (*c.text) {
      EXPECT_EQ(text(e), c.text) << c.state;
    }
    if (c.reported) {
      EXPECT_EQ(stateOf(e), c.reported) << c.sqlcode << " " << c.state;
    } else {
      EXPECT_EQ(e->stateId, 43);
      EXPECT_NE(stateOf(e), c.state);
    }
  }
}

// A warning without a row of the table reports the server's SQLSTATE when
// it is of the warning class, else the general one.
TEST_F(SqlcaTest, WarningWithoutARowKeepsTheServersWarningState) {
  useTestCatalogue();
  struct Case {
    int32_t sqlcode;
    const char* state;
    const char* reported;
  };
  const Case cases[] = {
      {20001, "01003", "01003"}, {20001, "01ABC", "01ABC"}, {20001, "01a03", "HY000"},
      {20001, "00000", "HY000"}, {20001, "42X05", "HY000"},
      // An SQLCODE with a row keeps the table's SQLSTATE.
      {98, "01003", "HY000"},
  };
  for (const Case& c : cases) {
    errors().deleteContents();
    Sqlca s;
    s.sqlcode = c.sqlcode;
    s.state = c.state;
    s.message = "T1";
    int failedFlag = 0;
    ASSERT_EQ(read(s, &failedFlag, nullptr), 0);
    EXPECT_EQ(failedFlag, 0);
    ASSERT_EQ(errors().getCount(), 1u);
    ZuError* e = errors().errorAt(0);
    EXPECT_TRUE(e->isWarning());
    EXPECT_EQ(e->nativeError, c.sqlcode);
    EXPECT_EQ(stateOf(e), c.reported) << c.sqlcode << " " << c.state;
  }
}

// The same for the warning of one row of an array.
TEST_F(SqlcaTest, ArrayRowWarningKeepsTheServersWarningState) {
  Sqlca ok;
  ok.errd3 = 1;
  Sqlca warning;
  warning.sqlcode = 20001;
  warning.state = "01003";
  reply(chainOf({sqlcard(ok.bytes()), sqlcard(warning.bytes()), sqlcard(ok.bytes())}));
  ASSERT_EQ(req.setRowCount(3), 0);
  req.arrayMode = 1;
  EXPECT_EQ(req.processReply(), 0);
  EXPECT_EQ(req.rowStatus[0], DRDA_ROW_SUCCESS);
  EXPECT_EQ(req.rowStatus[1], DRDA_ROW_WARNING);
  EXPECT_EQ(req.rowStatus[2], DRDA_ROW_SUCCESS);
  ASSERT_EQ(errors().getCount(), 1u);
  EXPECT_TRUE(errors().errorAt(0)->isWarning());
  EXPECT_EQ(errors().errorAt(0)->nativeError, 20001);
  EXPECT_EQ(stateOf(errors().errorAt(0)), "01003");
}

// Many tokens are cut with the text, never written past it.
TEST_F(SqlcaTest, AppendedTokensAreCutInsideTheText) {
  useTestCatalogue();
  Sqlca s;
  s.sqlcode = -99999;
  s.state = "58004";
  s.message = std::string(300, 'a') + "\xff" + std::string(300, 'b');
  s.mixed = true;
  int failedFlag = 0;
  ASSERT_EQ(read(s, &failedFlag, nullptr), 0);
  ASSERT_EQ(errors().getCount(), 1u);
  const std::string head = "The server reported SQLCODE -99999. ";
  const std::string expected = head + std::string(300, 'a') + "; " + std::string(511 - head.size() - 302, 'b');
  EXPECT_EQ(text(errors().errorAt(0)), expected);
}

TEST_F(SqlcaTest, LongTextIsCutInsideItsBuffer) {
  useTestCatalogue();
  Sqlca s;
  s.sqlcode = -204;
  s.state = "42704";
  s.message = std::string(700, 'n') + "\xff" + std::string(700, 'm');
  s.mixed = true;
  int failedFlag = 0;
  ASSERT_EQ(read(s, &failedFlag, nullptr), 0);
  ASSERT_EQ(errors().getCount(), 1u);
  EXPECT_EQ(text(errors().errorAt(0)), std::string(511, 'n'));
}

TEST_F(SqlcaTest, ArrayRowsTakeTheirStatusAndTheErrorBecomesARowWarning) {
  useTestCatalogue();
  Sqlca ok;
  ok.errd3 = 1;
  Sqlca bad;
  bad.sqlcode = -204;
  bad.state = "42704";
  bad.message = "SCHEMA.T1";
  reply(chainOf({sqlcard(ok.bytes()), sqlcard(bad.bytes())}));
  ASSERT_EQ(req.setRowCount(2), 0);
  req.arrayMode = 1;
  EXPECT_EQ(req.processReply(), 0);
  EXPECT_EQ(req.rowStatus[0], DRDA_ROW_SUCCESS);
  EXPECT_EQ(req.rowStatus[1], DRDA_ROW_ERROR);
  ASSERT_EQ(errors().getCount(), 1u);
  ZuError* e = errors().errorAt(0);
  EXPECT_TRUE(e->isWarning());
  EXPECT_EQ(e->row, 2);
  EXPECT_EQ(e->nativeError, -204);
  EXPECT_EQ(req.rowCount, 1);
}

// A row's error in an array keeps the SQLSTATE the server gave it (an
// SQLCODE without a row of the table: the server's own), though the call
// only warns.
TEST_F(SqlcaTest, ArrayRowErrorKeepsTheServersSqlstate) {
  Sqlca ok;
  ok.errd3 = 1;
  Sqlca duplicate;
  duplicate.sqlcode = -20001;
  duplicate.state = "23505";
  reply(chainOf({sqlcard(ok.bytes()), sqlcard(duplicate.bytes())}));
  ASSERT_EQ(req.setRowCount(2), 0);
  req.arrayMode = 1;
  EXPECT_EQ(req.processReply(), 0);
  EXPECT_EQ(req.rowStatus[1], DRDA_ROW_ERROR);
  ASSERT_EQ(errors().getCount(), 1u);
  EXPECT_TRUE(errors().errorAt(0)->isWarning());
  EXPECT_EQ(stateOf(errors().errorAt(0)), "23505");
}

// A reply that ends the unit of work abnormally (ABNUOWRM) and then gives
// the reason in its SQLCA: the server's SQLSTATE is the first diagnostic.
TEST_F(SqlcaTest, ServersReasonComesBeforeTheAbnormalEnd) {
  Sqlca divide;
  divide.sqlcode = -20001;
  divide.state = "22012";
  const Bytes abnormal = object(0x220D, object(0x1149, drdapeer::u16(8)) + object(0x2110, Bytes(18, ' ')));
  reply(chainOf({abnormal, sqlcard(divide.bytes())}));
  EXPECT_EQ(req.processReply(), 1);
  ASSERT_EQ(errors().getCount(), 2u) << errorNumbers();
  EXPECT_EQ(stateOf(errors().errorAt(0)), "22012");
  EXPECT_EQ(errors().errorAt(1)->number, DRDA_MSG_ABNORMAL_END);
}

TEST_F(SqlcaTest, ArrayRowCountStopsAtItsLimit) {
  Sqlca big;
  big.errd3 = 2000000000;
  reply(chainOf({sqlcard(big.bytes()), sqlcard(big.bytes()), sqlcard(big.bytes())}));
  ASSERT_EQ(req.setRowCount(3), 0);
  req.arrayMode = 1;
  EXPECT_EQ(req.processReply(), 0);
  EXPECT_EQ(req.rowCount, INT32_MAX);
  EXPECT_EQ(req.rowCountSet, 1u);
}

// A value that does not fit the type the server chose: the row is sent
// again with parameter descriptions, or the statement runs again once.
class ReexecutingRequest : public DrdaRequest {
 public:
  using DrdaRequest::DrdaRequest;
  int reexecuteWithParamInfos() override {
    runs++;
    sawReexecuting = reexecuting;
    return result;
  }
  int runs = 0;
  uint32_t sawReexecuting = 0;
  int result = 0;
};

TEST_F(SqlcaTest, ParameterTypeMismatchIsRetriedWithDescriptions) {
  comm.reexecuteCapable = 1;
  Sqlca s;
  s.sqlcode = -301;
  s.state = "07006";
  s.message = "1";
  {
    ReexecutingRequest again(&comm);
    reply(chainOf({sqlcard(s.bytes())}));
    CodePoint point;
    ASSERT_EQ(r.readCodePoint(&point), 0);
    int failedFlag = 0;
    EXPECT_EQ(again.processSQLCA(&failedFlag, nullptr), 0);
    EXPECT_EQ(again.runs, 1);
    EXPECT_EQ(again.sawReexecuting, 1u);
    EXPECT_EQ(again.reexecuting, 0u);
    EXPECT_EQ(failedFlag, 0);
    EXPECT_EQ(errorNumbers(), "");
  }
  {
    // In an array only the row is marked.
    ReexecutingRequest again(&comm);
    reply(chainOf({sqlcard(Sqlca().bytes()), sqlcard(s.bytes())}));
    ASSERT_EQ(again.setRowCount(2), 0);
    again.arrayMode = 1;
    EXPECT_EQ(again.processReply(), 0);
    EXPECT_EQ(again.runs, 0);
    EXPECT_EQ(again.rowStatus[0], DRDA_ROW_SUCCESS);
    EXPECT_EQ(again.rowStatus[1], DRDA_ROW_RESEND);
    EXPECT_EQ(errorNumbers(), "");
  }
  {
    // The retry itself fails the same way: posted, not retried again.
    ReexecutingRequest again(&comm);
    again.reexecuting = 1;
    reply(chainOf({sqlcard(s.bytes())}));
    EXPECT_EQ(again.processReply(), 1);
    EXPECT_EQ(again.runs, 0);
    ASSERT_EQ(errors().getCount(), 1u);
    EXPECT_EQ(errors().errorAt(0)->nativeError, -301);
  }
}

TEST_F(SqlcaTest, UpdateWithoutWhereOnZosIsWarning513) {
  comm.serverClass = DRDA_CLASS_ZOS;
  comm.serverVersion = 9;
  Sqlca s;
  s.state = "01504";
  s.warnings = "W   W      ";
  int failedFlag = 0;
  ASSERT_EQ(read(s, &failedFlag, nullptr), 0);
  EXPECT_EQ(failedFlag, 0);
  ASSERT_EQ(errors().getCount(), 1u);
  ZuError* e = errors().errorAt(0);
  EXPECT_TRUE(e->isWarning());
  EXPECT_EQ(e->nativeError, 513);
  EXPECT_EQ(stateOf(e), "01504");
}

TEST_F(SqlcaTest, SqlcodeTable) {
  useTestCatalogue();
  struct Case {
    int32_t sqlcode;
    const char* state;
    const char* message;
    int failedFlag;
    const char* numbers;  // number:native:state id of each diagnostic
    int warnings;
  };
  const Case cases[] = {
      {20, "01000", "", 0, "", 0},
      {237, "01005", "", 0, "", 0},
      {98, "01636", "W", 0, "0:98:60", 1},
      {605, "01550", "I", 1, "0:605:54", 0},
      {-514, "26501", "S", 1, "", 0},
      {-727, "56098", "X", 1, "0:-727:60", 0},
      {-727, "42704", "X", 1, "", 0},
      {-7, "42601", "\nX", 1, "8306:0:60", 0},
      {-7, "42000", "\nX", 1, "0:-7:60", 0},
      {-952, "57014", "", 1, "0:0:65", 0},
      {-952, "57000", "", 1, "0:-952:60", 0},
      {-332, "57017", "", 1, "0:-332:60", 0},
  };
  for (const Case& c : cases) {
    errors().deleteContents();
    Sqlca s;
    s.sqlcode = c.sqlcode;
    s.state = c.state;
    s.message = c.message;
    int failedFlag = 0;
    ASSERT_EQ(read(s, &failedFlag, nullptr), 0) << c.sqlcode;
    EXPECT_EQ(failedFlag, c.failedFlag) << c.sqlcode;
    std::string posted;
    for (ZUSIZE_T i = 0; i < errors().getCount(); i++) {
      ZuError* e = errors().errorAt(i);
      posted += std::to_string(e->number) + ":" + std::to_string(e->nativeError) + ":" + std::to_string(e->stateId);
    }
    EXPECT_EQ(posted, c.numbers) << c.sqlcode << " " << c.state;
    if (errors().getCount() == 1) {
      EXPECT_EQ(errors().errorAt(0)->isWarning(), c.warnings != 0) << c.sqlcode;
    }
  }
  // The relogon was asked for once, and failed.
  EXPECT_EQ(hooks.reconnects, 1);
}

TEST_F(SqlcaTest, SuccessfulRelogonPostsNothing) {
  hooks.reconnectResult = 0;
  Sqlca s;
  s.sqlcode = -332;
  s.state = "57017";
  int failedFlag = 0;
  ASSERT_EQ(read(s, &failedFlag, nullptr), 0);
  EXPECT_EQ(failedFlag, 0);
  EXPECT_EQ(errorNumbers(), "");
}

TEST_F(SqlcaTest, ServerStatesThatOverrideTheTable) {
  struct Case {
    int32_t sqlcode;
    const char* server;
    const char* reported;
  };
  const Case cases[] = {{-302, "22003", "22003"}, {-302, "22001", "22001"}, {-802, "22023", "22018"},
                        {-802, "22012", "22012"}, {-438, "70001", "70001"}, {-545, "23513", "23513"}};
  for (const Case& c : cases) {
    errors().deleteContents();
    Sqlca s;
    s.sqlcode = c.sqlcode;
    s.state = c.server;
    s.message = "T";
    int failedFlag = 0;
    ASSERT_EQ(read(s, &failedFlag, nullptr), 0);
    ASSERT_EQ(errors().getCount(), 1u);
    EXPECT_EQ(stateOf(errors().errorAt(0)), c.reported) << c.sqlcode << " " << c.server;
  }
}

// The two length fields of the messages straddle a segment end; the mixed
// message follows them. Both are read in full.
TEST_F(SqlcaTest, MessageLengthsAcrossASegmentEnd) {
  useTestCatalogue();
  Sqlca s;
  s.sqlcode = -204;
  s.state = "42704";
  s.message = "SCHEMA.T1";
  s.mixed = true;
  Bytes group = s.bytes();
  // Offset of the mixed length in the group: indicator, SQLCODE, SQLSTATE,
  // SQLERRPROC, indicator, SQLERRD, SQLWARN, SQLRDBNAME.
  const uint32_t lengths = 1 + 4 + 5 + 8 + 1 + 24 + 11 + 2 + 6;
  // The DSS header (6), the filler object, the SQLCARD header (4): the
  // mixed length starts 1 byte before the segment ends.
  const uint32_t fillerData = 32767 - 1 - 6 - 4 - 4 - lengths;
  Dss d;
  d.payload = object(0xD003, Bytes(fillerData, 'f')) + sqlcard(group);
  reply(drdapeer::frame(d));
  class Skipper : public DrdaRequest {
   public:
    using DrdaRequest::DrdaRequest;
    int processCodePoint(CodePoint* p, int* more, int* failed) override {
      if (p->codePoint != 0xD003) return DrdaRequest::processCodePoint(p, more, failed);
      readBuffer->current->position = p->endOffset;
      return 0;
    }
  } walker(&comm);
  EXPECT_EQ(walker.processReply(), 1);
  ASSERT_EQ(errors().getCount(), 1u);
  EXPECT_EQ(text(errors().errorAt(0)), "SCHEMA.T1 is an undefined name. [||||]");
  EXPECT_EQ(r.current->position, r.current->totalLength());
}

}  // namespace
