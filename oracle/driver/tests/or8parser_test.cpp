// The statement parser: classification past comments, the object name and
// its quote repair, argument lists with their parameter slots, the WHERE
// clause and the text edits, with the texts its failures append.
#include <gtest/gtest.h>

#include <string>

#include "boscatalog.h"
#include "or8parser.h"
#include "zumemory.h"
#include "zutestenv.h"

namespace {

// A null text becomes "(null)", so a missing name or clause can be compared as a string; the
// tables use the same word for none.
std::string text(const unsigned short* t) { return t ? narrow(t) : "(null)"; }

// The tests share one pattern: init() gives the parser a statement, the steps under test run, and
// the parser's text, entries and last error are compared as narrow strings.
class Or8ParserTest : public ZuTestEnv {
 protected:
  void SetUp() override {
    ZuTestEnv::SetUp();
    useModuleCatalogue("oradriver", ORA_FRAGMENTS);
  }
  // A parser initialised on sql with the framework's verb.
  int init(const char* sql, int verb) {
    // The UTF-16 text is kept in the fixture, because the ZuStringW below is set on its characters
    // and a local buffer would end with this call.
    src = u16(sql);
    ZuStringW s;
    s.initialize(W(src), src.size());
    return p.initialize(&s, static_cast<ZuSqlVerb>(verb));
  }
  std::string parsed() { return text(p.getText()->data); }
  // What the last error says after the framework's own text.
  std::string lastAppended() {
    if (!errors().getCount()) return "(no error)";
    std::string all = narrow(errors().errorAt(errors().getCount() - 1)->getErrorTextW());
    // Everything up to and including the first "General error" is cut, leaving the detail with its
    // leading space, as in " setStmtType failed". A message without these words comes back whole.
    const std::string general = "General error";
    size_t at = all.find(general);
    return at == std::string::npos ? all : all.substr(at + general.size());
  }
  // "NAME=value*|..." (* a marker), then the slots: "#1=1,2=0".
  std::string entries() {
    std::string out;
    // Entries count from 1. One without a name prints as "-", so "-=:V1*" is an unnamed argument
    // that is a marker.
    for (uint32_t i = 1; i <= p.getArgCount(); i++) {
      if (i > 1) out += "|";
      out += p.getColumnName(i) ? text(p.getColumnName(i)) : "-";
      out += "=" + text(p.getColumnValue(i)) + (p.isOracleMarker(i) ? "*" : "");
    }
    out += "#";
    // A slot is matched to its entry by pointer, and 0 means that it points at no entry.
    // "#1=0,2=2" therefore says that the first marker has no entry of its own and the second one
    // is entry 2.
    for (uint32_t m = 1; m <= p.paramCount; m++) {
      uint32_t found = 0;
      for (uint32_t i = 1; i <= p.getArgCount(); i++)
        if (p.getParamList(m) == p.argAt(i)) found = i;
      out += (m > 1 ? "," : "") + std::to_string(m) + "=" + std::to_string(found);
    }
    return out;
  }

  std::u16string src;
  // initialize() leaves a parser that is already initialised as it is. A test that reuses this one
  // for another statement must first set initialized to 0, or it goes on checking the old text.
  Or8Parser p;
};

// The verbs passed in for texts outside the plain numbers used below: kOther goes with BEGIN,
// DECLARE, MERGE and WITH, kNoWord with texts that open with a comment or a parenthesis. The
// parser has to find the kind of those from the text itself.
const int kOther = 10, kNoWord = 11;

// rc decides which of the last fields are read. A case with rc 1 must have a failure text, since
// it is compared as a string and may not be null.
struct KindCase {
  const char* sql;
  int verb;
  int rc;
  uint32_t kind;        // when rc is 0
  const char* object;   // when rc is 0; null: none
  const char* failure;  // when rc is 1: the appended text, or "(no error)"
};

TEST_F(Or8ParserTest, ClassifiesAndNamesTheObject) {
  // The two lengths sit on either side of the limit: a name of 128 characters is accepted and one
  // of 129 is refused, for a call as well as for a DELETE. These strings must outlive the table,
  // which holds only pointers into them.
  const std::string longName(129, 'n'), maxName(128, 'n');
  const std::string longCall = "BEGIN " + longName + "(:V1); END;", maxCall = "BEGIN " + maxName + "(:V1); END;";
  const std::string longDelete = "DELETE " + longName;
  // For INSERT, UPDATE and calls a token has to follow the name, so "INSERT INTO t", "UPDATE t"
  // and "BEGIN p" fail, while "DELETE t" is complete as it stands. The failure text tells at which
  // step the tokens ran out: "DELETE" and "DELETE FROM" end in different ones.
  const KindCase cases[] = {
      {"/* a */ -- b\n select 1 from dual", kNoWord, 0, ORA_STMT_SELECT, nullptr, nullptr},
      {"-- it's\nCREATE TABLE t (a INT)", kNoWord, 0, ORA_STMT_CREATE, nullptr, nullptr},
      {"/**/ WITH q AS (SELECT 1 FROM dual) SELECT * FROM q", kNoWord, 0, ORA_STMT_WITH, nullptr, nullptr},
      {"(1)", kNoWord, 1, 0, nullptr, " setStmtType failed"},
      {"/* x */", kNoWord, 1, 0, nullptr, " setStmtType no token"},
      // An unterminated comment fails without an error of the parser's own.
      {"/* never closed select 1", kNoWord, 1, 0, nullptr, "(no error)"},
      {"BEGIN EXECUTE IMMEDIATE 'x'; END;", kOther, 0, ORA_STMT_EXEC_IMMEDIATE, nullptr, nullptr},
      {"BEGIN EXECUTE x; END;", kOther, 0, ORA_STMT_UNKNOWN, nullptr, nullptr},
      {"BEGIN EXECUTE", kOther, 1, 0, nullptr, " setStmtType no token"},
      {"BEGIN appuser.p(:V1); END;", kOther, 0, ORA_STMT_PROC, "appuser.p", nullptr},
      {"BEGIN UPDATE t SET a=1; END;", kOther, 0, ORA_STMT_PLSQL, nullptr, nullptr},
      {"declare x number; begin null; end;", kOther, 0, ORA_STMT_PLSQL, nullptr, nullptr},
      {"BEGIN", kOther, 1, 0, nullptr, " setStmtType no token"},
      {"MERGE INTO t USING u ON (1=1)", kOther, 0, ORA_STMT_UNKNOWN, nullptr, nullptr},
      {"BEGIN :V1 := f(:V2); END;", kOther, 0, ORA_STMT_PROC, "f", nullptr},
      {"BEGIN :V1", kOther, 1, 0, nullptr, " setObjectName SP arg marker no token"},
      {"BEGIN :V1 :=", kOther, 1, 0, nullptr, " setObjectName SP no token"},
      {"BEGIN p", kOther, 1, 0, nullptr, " setObjectName no token"},
      {"BEGIN p /* ( */ ; END;", kOther, 0, ORA_STMT_PROC, "p", nullptr},
      {"DELETE t", 3, 0, ORA_STMT_DELETE, "t", nullptr},
      {"DELETE FROM t WHERE a = :V1", 3, 0, ORA_STMT_DELETE, "t", nullptr},
      {"DELETE /* c */ FROM s.t", 3, 0, ORA_STMT_DELETE, "s.t", nullptr},
      {"DELETE", 3, 1, 0, nullptr, " setObjectName DELETE no token"},
      {"DELETE FROM", 3, 1, 0, nullptr, " setObjectName no token"},
      {"INSERT INTO sch.t (a) VALUES (1)", 6, 0, ORA_STMT_INSERT, "sch.t", nullptr},
      {"INSERT INTO t VALUES (1)", 6, 0, ORA_STMT_INSERT, "t", nullptr},
      {"INSERT", 6, 1, 0, nullptr, " setObjectName INSERT no token"},
      {"INSERT INTO t", 6, 1, 0, nullptr, " setObjectName no token"},
      {"UPDATE \"My T\" SET a = 1", 9, 0, ORA_STMT_UPDATE, "\"My T\"", nullptr},
      {"UPDATE t", 9, 1, 0, nullptr, " setObjectName no token"},
      {"SELECT 1 FROM dual", 8, 0, ORA_STMT_SELECT, nullptr, nullptr},
      {"", 8, 1, 0, nullptr, " setObjectName no token"},
      {longCall.c_str(), kOther, 1, 0, nullptr, "Procedure Name Too Long"},
      {maxCall.c_str(), kOther, 0, ORA_STMT_PROC, maxName.c_str(), nullptr},
      {longDelete.c_str(), 3, 1, 0, nullptr, "Procedure Name Too Long"},
  };
  for (const KindCase& c : cases) {
    SCOPED_TRACE(c.sql);
    errors().clear();
    // Each case has a parser of its own, so a failed statement leaves nothing behind for the next.
    Or8Parser fresh;
    std::u16string s16 = u16(c.sql);
    ZuStringW s;
    s.initialize(W(s16), s16.size());
    const int rc = fresh.initialize(&s, static_cast<ZuSqlVerb>(c.verb));
    EXPECT_EQ(rc, c.rc);
    // A failed initialize() must leave the parser uninitialised, so that the steps which need a
    // statement go on refusing it.
    EXPECT_EQ(fresh.initialized, c.rc ? 0 : 1);
    if (rc) {
      EXPECT_EQ(lastAppended(), c.failure);
      continue;
    }
    EXPECT_EQ(errors().getCount(), 0u) << errorNumbers();
    EXPECT_EQ(fresh.StmtType, c.kind);
    EXPECT_EQ(text(fresh.getObjectName()), c.object ? c.object : "(null)");
    if (c.object) {
      EXPECT_EQ(fresh.parseState, ORA_PARSER_OBJECT);
    }
  }
}

// The flag comes from the ":V1 :=" in front of the name. The second text has no assignment, so
// finding the flag still set shows that the second init() did not touch the parser.
TEST_F(Or8ParserTest, MarkerAssignmentIsFlagged) {
  ASSERT_EQ(init("BEGIN :V1 := f(:V2); END;", kOther), 0);
  EXPECT_TRUE(p.argFlags & Or8Parser::ReturnsIntoMarker);
  ASSERT_EQ(init("BEGIN f(:V2); END;", kOther), 0);
  // Already initialised: nothing changes.
  EXPECT_TRUE(p.argFlags & Or8Parser::ReturnsIntoMarker);
  EXPECT_EQ(text(p.getObjectName()), "f");
}

// object is the name after the repair, and result is the whole statement with the repaired name
// written back into it.
struct RepairCase {
  const char* sql;
  const char* object;
  const char* result;
};

// A quote that spans a dot or lacks its partner is completed so that the parts on both sides of
// the dot stand alone: "APPUSER.PROC" in one pair of quotes becomes two quoted parts. A name with
// a lone quote and no dot is left as it is.
TEST_F(Or8ParserTest, RepairsTheQuotesOfAProcedureName) {
  const RepairCase cases[] = {
      {"BEGIN \"APPUSER.PROC\"(:V1); END;", "\"APPUSER\".\"PROC\"", "BEGIN \"APPUSER\".\"PROC\"(:V1); END;"},
      {"BEGIN APPUSER.PROC\"(:V1); END;", "APPUSER.\"PROC\"", "BEGIN APPUSER.\"PROC\"(:V1); END;"},
      {"BEGIN APPUSER\".PROC(:V1); END;", "\"APPUSER\".PROC", "BEGIN \"APPUSER\".PROC(:V1); END;"},
      {"BEGIN \"APPUSER\".\"PROC\"(:V1); END;", "\"APPUSER\".\"PROC\"", "BEGIN \"APPUSER\".\"PROC\"(:V1); END;"},
      {"BEGIN \"PROC(:V1); END;", "\"PROC", "BEGIN \"PROC(:V1); END;"},
      {"BEGIN \"A.B\".C(:V1); END;", "\"A\".\"B\".C", "BEGIN \"A\".\"B\".C(:V1); END;"},
  };
  for (const RepairCase& c : cases) {
    SCOPED_TRACE(c.sql);
    p.initialized = 0;
    ASSERT_EQ(init(c.sql, kOther), 0) << errorNumbers();
    EXPECT_EQ(text(p.getObjectName()), c.object);
    EXPECT_EQ(parsed(), c.result);
    // From here on a double-quoted name is one token.
    EXPECT_EQ(p.quoteChars[1], 0x22);
  }
}

// slots is the size given to initParamList(). A case with rc 1 and no failure text is checked by
// its error number instead.
struct ArgCase {
  const char* sql;
  int verb;
  uint16_t slots;
  int rc;
  const char* entries;  // rc 0
  const char* failure;  // rc 1
};

TEST_F(Or8ParserTest, PopulatesTheArgumentList) {
  // Unquoted names are folded to upper case and lose their qualifier, so s.a becomes A, while a
  // quoted "b" keeps its case. Commas inside quotes or parentheses do not split, and a value keeps
  // the blank before the next keyword, as in "B=5 ". The slot follows the number in the marker,
  // not its place: in p(:V1, 'a,b', f(1, 2), :V3) slot 3 points at entry 4 and slot 2 stays empty.
  const ArgCase cases[] = {
      {"INSERT INTO t (a, b) VALUES (:V1, 'x')", 6, 1, 0, "A=:V1*|B='x'#1=1", nullptr},
      {"INSERT INTO t (\"b\", s.a) VALUES (:V2, :V1)", 6, 2, 0, "b=:V2*|A=:V1*#1=2,2=1", nullptr},
      {"UPDATE t SET t.a = :V1, b = 5 WHERE c = :V2", 9, 2, 0, "A=:V1*|B=5 #1=1,2=0", nullptr},
      {"UPDATE t SET a = 1", 9, 0, 0, "A=1#", nullptr},
      {"UPDATE t SET a = (1), b = 2 WHERE c = 3", 9, 0, 0, "A=(1)|B=2 #", nullptr},
      {"UPDATE t SET a = (SELECT x FROM u WHERE y = :V1), b = :V2 WHERE c = 1", 9, 2, 0,
       "A=(SELECT x FROM u WHERE y = :V1)|B=:V2 *#1=0,2=2", nullptr},
      {"INSERT INTO t VALUES ((1), :V1)", 6, 1, 0, "-=:V1*#1=1", nullptr},
      {"BEGIN p(:V1, 'a,b', f(1, 2), :V3); END;", kOther, 3, 0, "-=:V1*|-='a,b'|-=f(1, 2)|-=:V3*#1=1,2=0,3=4",
       nullptr},
      {"BEGIN :V1 := f(:V2); END;", kOther, 2, 0, "-=:V2*#1=0,2=1", nullptr},
      {"INSERT INTO t (a) VALUES (:V1 + 1)", 6, 1, 1, nullptr, nullptr},
      {"INSERT INTO t VALUES ()", 6, 0, 1, nullptr, " populateArgList iPar == 0"},
      {"BEGIN p; END;", kOther, 0, 1, nullptr, " populateArgList doesn't have args"},
      {"SELECT a FROM t WHERE b = :V1", 8, 1, 1, nullptr, " populateArgList doesn't have args"},
      {"INSERT INTO t SELECT * FROM u", 6, 0, 1, nullptr, " findArgList no INSERT VALUES token"},
      {"INSERT INTO t (a) SELECT 1 FROM dual", 6, 0, 1, nullptr, " findArgList no VALUES token"},
      {"INSERT INTO t (a) VALUES", 6, 0, 1, nullptr, " findArgList no token"},
      {"BEGIN p(:V1; END;", kOther, 1, 1, nullptr, " ORA_PARSER_UNKNOWN"},
      {"UPDATE t SET a", 9, 0, 1, nullptr, " ORA_PARSER_UNKNOWN"},
      // Left without a list of its own: a DELETE has no argument entries.
      {"DELETE FROM t WHERE a = :V1", 3, 1, 0, "#1=0", nullptr},
  };
  for (const ArgCase& c : cases) {
    SCOPED_TRACE(c.sql);
    errors().clear();
    // The parser is shared by the cases, so what the last one left is cleared by hand:
    // initialized, or the old text would stay, then the saved position and the flag for a marker
    // that takes the return value.
    p.initialized = 0;
    p.resumePos[2] = 0;
    p.argFlags = 0;
    ASSERT_EQ(init(c.sql, c.verb), 0) << errorNumbers();
    // The slots must exist before the list is read, because populateArgList() points them at the
    // entries it makes.
    ASSERT_EQ(p.initParamList(c.slots), 0);
    const int rc = p.populateArgList();
    EXPECT_EQ(rc, c.rc) << errorNumbers();
    if (!rc) {
      EXPECT_EQ(errors().getCount(), 0u) << errorNumbers();
      EXPECT_EQ(entries(), c.entries);
    } else if (c.failure) {
      EXPECT_EQ(lastAppended(), c.failure);
    } else {
      EXPECT_EQ(errorNumbers(), "2702");
    }
  }
}

TEST_F(Or8ParserTest, EntryAttributes) {
  ASSERT_EQ(init("INSERT INTO t (a, \"b\", c) VALUES (:V2, :V1, 'x')", 6), 0);
  ASSERT_EQ(p.initParamList(2), 0);
  ASSERT_EQ(p.populateArgList(), 0) << errorNumbers();
  // setColumnInfo() counts entries but getColumnInfo() counts parameter slots. The first value is
  // :V2 and the second :V1, so slot 1 leads to entry 2, and the type 112 and length 4000 stored
  // here are read back below with 1. Slot 3 does not exist, though entry 3 does.
  EXPECT_EQ(p.setColumnInfo(2, 112, 4000, 0, 1, 1), p.argAt(2));
  EXPECT_EQ(p.setColumnInfo(4, 1, 1, 0, 0, 0), nullptr);
  uint16_t type = 0;
  int32_t length = 0;
  int16_t scale = 0;
  uint8_t nullable = 0;
  uint32_t national = 0;
  ASSERT_EQ(p.getColumnInfo(1, &type, &length, &scale, &nullable, &national), 0);
  EXPECT_EQ(type, 112);
  EXPECT_EQ(length, 4000);
  EXPECT_EQ(national, 1u);
  EXPECT_EQ(p.getColumnInfo(3, &type, &length, &scale, &nullable, &national), 1);
  EXPECT_EQ(p.getColumnInfo(0, &type, &length, &scale, &nullable, &national), 1);
  // Names are compared with their case, so the quoted "b" is found at 2 but B is not, and 0 means
  // not found.
  EXPECT_EQ(p.getArgPosition(W(u"b"), 1), 2u);
  EXPECT_EQ(p.getArgPosition(W(u"B"), 1), 0u);
  EXPECT_EQ(p.getArgPosition(W(u"C"), 1), 3u);
  // The call returns 0 for any existing entry, even if it is not marked as a LOB; only a position
  // outside the list is an error. Of these three, entry 2 alone ends up marked, being a marker
  // with a LOB type.
  EXPECT_EQ(p.setOracleLob(2, 113), 0);
  EXPECT_EQ(p.setOracleLob(3, 112), 0);
  EXPECT_EQ(p.setOracleLob(1, 1), 0);
  EXPECT_EQ(p.isOracleLob(2), 1);
  EXPECT_EQ(p.isOracleLob(3), 0);  // a literal is no marker
  EXPECT_EQ(p.isOracleLob(1), 0);
  EXPECT_EQ(p.setOracleLob(9, 112), 1);
  EXPECT_EQ(lastAppended(), " setOracleLob invalid pos");
  // A name is given only to an entry that has none.
  EXPECT_EQ(p.setColumnName(1, W(u"Z"), 1), 0);
  EXPECT_EQ(text(p.getColumnName(1)), "A");
  EXPECT_EQ(p.setColumnName(0, W(u"Z"), 1), 1);
  EXPECT_EQ(lastAppended(), " setColumnName invalid pos");

  ASSERT_EQ(init("BEGIN p(:V1, 2); END;", kOther), 0);
  // Already initialised: the INSERT's list stays.
  p.initialized = 0;
  ASSERT_EQ(init("BEGIN p(:V1, 2); END;", kOther), 0);
  ASSERT_EQ(p.initParamList(1), 0);
  ASSERT_EQ(p.populateArgList(), 0) << errorNumbers();
  EXPECT_EQ(p.getArgPosition(W(u"A"), 1), 0u);  // calls have no names until given
  EXPECT_EQ(p.setColumnName(2, W(u"B"), 1), 0);
  EXPECT_EQ(p.setColumnName(1, W(u"A"), 1), 0);
  EXPECT_EQ(p.getArgPosition(W(u"B"), 1), 2u);

  // Without a list the calls fail with a text of their own, different from the one for a bad
  // position.
  Or8Parser empty;
  errors().clear();
  EXPECT_EQ(empty.setColumnName(1, W(u"A"), 1), 1);
  EXPECT_EQ(lastAppended(), " setColumnName no argList");
  EXPECT_EQ(empty.setOracleLob(1, 112), 1);
  EXPECT_EQ(lastAppended(), " setOracleLob no argList");
}

// The clause runs from the outermost WHERE to the end of the text, with its spelling kept. A WHERE
// inside a literal or parentheses is passed over, and a statement without one gives a null clause
// and still returns 0.
TEST_F(Or8ParserTest, WhereClause) {
  struct {
    const char* sql;
    int verb;
    const char* clause;
  } cases[] = {
      {"SELECT a FROM t WHERE b = 1 ORDER BY a", 8, "WHERE b = 1 ORDER BY a"},
      {"DELETE FROM t where a = :V1", 3, "where a = :V1"},
      {"UPDATE t SET a = 'WHERE' WHERE b = 2", 9, "WHERE b = 2"},
      {"SELECT a FROM (SELECT b FROM t WHERE c = 1) u WHERE d = 2", 8, "WHERE d = 2"},
      {"UPDATE t SET a = (SELECT x FROM u WHERE y = 1) WHERE z = 3", 9, "WHERE z = 3"},
      {"SELECT a FROM t", 8, "(null)"},
      {"INSERT INTO t VALUES (1) ", 6, "(null)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    p.initialized = 0;
    p.resumePos[2] = 0;
    ASSERT_EQ(init(c.sql, c.verb), 0);
    // The second round repeats the call on the state the first one left, and has to find the same
    // clause again.
    for (int round = 0; round < 2; round++) {
      ZuStringW* clause = nullptr;
      ZuTokenW token;
      ASSERT_EQ(p.getWhereClause(&clause, &token), 0);
      EXPECT_EQ(clause ? text(clause->data) : "(null)", c.clause);
      if (clause) {
        EXPECT_EQ(p.parseState, ORA_PARSER_WHERE);
        EXPECT_EQ(p.resumePos[4], token.position);
        EXPECT_EQ(token.length, 5u);
      }
      // The clause belongs to the caller, and each round gets a new one. Deleting the null of a
      // statement without a clause does nothing.
      delete clause;
    }
  }
}

struct SemiCase {
  const char* sql;
  int verb;
  const char* result;
};

// The text is cut at the semicolon, so what follows goes too, but a blank in front of it stays.
// SELECT, DELETE and WITH are cut; a BEGIN block and a CREATE keep theirs, and a semicolon in a
// literal does not count.
TEST_F(Or8ParserTest, RemovesTheTrailingSemicolon) {
  const SemiCase cases[] = {
      {"SELECT 1 FROM dual ; ", 8, "SELECT 1 FROM dual "},
      {"DELETE FROM t;", 3, "DELETE FROM t"},
      {"WITH q AS (SELECT 1 FROM dual) SELECT * FROM q;\n", kOther, "WITH q AS (SELECT 1 FROM dual) SELECT * FROM q"},
      {"BEGIN p; END;", kOther, "BEGIN p; END;"},
      {"CREATE TABLE t (a INT);", 2, "CREATE TABLE t (a INT);"},
      {"SELECT ';' FROM dual", 8, "SELECT ';' FROM dual"},
  };
  for (const SemiCase& c : cases) {
    SCOPED_TRACE(c.sql);
    p.initialized = 0;
    ASSERT_EQ(init(c.sql, c.verb), 0);
    EXPECT_EQ(p.removeSemiColon(), 0);
    EXPECT_EQ(parsed(), c.result);
    EXPECT_EQ(p.getText()->length, strlen(c.result));
  }
}

// With acs 0 a timeout of 0 appends NOWAIT, 10 appends WAIT 10 and -1 changes nothing. With acs 32
// the whole FOR UPDATE clause goes, with its column list and the blanks before it, and the timeout
// of 5 is not written.
TEST_F(Or8ParserTest, WaitTime) {
  struct {
    const char* sql;
    uint16_t acs;
    int32_t timeout;
    const char* result;
  } cases[] = {
      {"SELECT a FROM t FOR UPDATE", 0, 0, "SELECT a FROM t FOR UPDATE NOWAIT"},
      {"SELECT a FROM t FOR UPDATE", 0, 10, "SELECT a FROM t FOR UPDATE WAIT 10"},
      {"SELECT a FROM t FOR UPDATE", 0, -1, "SELECT a FROM t FOR UPDATE"},
      {"SELECT a FROM t FOR UPDATE OF a", 32, 5, "SELECT a FROM t"},
      {"SELECT 'for' FROM t  for update", 32, 5, "SELECT 'for' FROM t"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    p.initialized = 0;
    ASSERT_EQ(init(c.sql, 8), 0);
    EXPECT_EQ(p.setWaitTime(c.acs, c.timeout), 0);
    EXPECT_EQ(parsed(), c.result);
  }
}

TEST_F(Or8ParserTest, ReturnValueAndObjectNameEdits) {
  ASSERT_EQ(init("BEGIN p(:V1); END;", kOther), 0);
  const uint32_t name = p.resumePos[1];
  ASSERT_EQ(p.insertReturnValue(), 0);
  EXPECT_EQ(parsed(), "BEGIN  :RV1 := p(:V1); END;");
  // The inserted " :RV1 := " is nine characters long, and the saved position of the name has to
  // move by as much, or the later steps would look for the name inside the inserted text.
  EXPECT_EQ(p.resumePos[1], name + 9);
  // The list is found behind the moved name.
  ASSERT_EQ(p.initParamList(1), 0);
  ASSERT_EQ(p.populateArgList(), 0);
  EXPECT_EQ(entries(), "-=:V1*#1=1");
  // The length counts the characters of the new name, quotes included: 5 for PKG.Q here and 3 for
  // the quoted Q below.
  ASSERT_EQ(p.replaceObjectName(W(u"PKG.Q"), 5), 0);
  EXPECT_EQ(parsed(), "BEGIN  :RV1 := PKG.Q(:V1); END;");

  p.initialized = 0;
  ASSERT_EQ(init("BEGIN p; END;", kOther), 0);
  ASSERT_EQ(p.insertRefCursorReturnValue(), 0);
  EXPECT_EQ(parsed(), "BEGIN  :RC1 := p; END;");
  ASSERT_EQ(p.replaceObjectName(W(u"\"Q\""), 3), 0);
  EXPECT_EQ(parsed(), "BEGIN  :RC1 := \"Q\"; END;");

  // Only calls are edited.
  p.initialized = 0;
  ASSERT_EQ(init("SELECT 1 FROM dual", 8), 0);
  // For a statement that is not a call both edits succeed and leave the text alone, so a caller
  // need not check the kind first.
  EXPECT_EQ(p.insertReturnValue(), 0);
  EXPECT_EQ(p.replaceObjectName(W(u"X"), 1), 0);
  EXPECT_EQ(parsed(), "SELECT 1 FROM dual");

  p.initialized = 0;
  // The text ends at END without a semicolon, and the replacement runs out of tokens, where "BEGIN
  // p; END;" above could be edited.
  ASSERT_EQ(init("BEGIN p; END", kOther), 0);
  EXPECT_EQ(p.replaceObjectName(W(u"X"), 1), 1);
  EXPECT_EQ(lastAppended(), " replaceObjectName no token");
}

TEST_F(Or8ParserTest, NamedNotationAndArgumentRemoval) {
  ASSERT_EQ(init("BEGIN p(:V1, :V2); END;", kOther), 0);
  ASSERT_EQ(p.findArgList(), 0);
  uint16_t n = 0;
  // findArgList() has to come first; each findNextArg() then makes the next argument the current
  // one, which the calls after it work on. n is its number from 1, and 0 once the list is through.
  ASSERT_EQ(p.findNextArg(&n), 0);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(p.isArgAMarker(W(u":V1"), 3), 1);
  // The last parameter puts the name in double quotes, as the second call shows. Inserting "A=>"
  // in front of :V1 must not upset the walk: the next argument is still number 2.
  ASSERT_EQ(p.insertNotation(W(u"A"), 1, 0), 0);
  ASSERT_EQ(p.findNextArg(&n), 0);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(p.isArgFoundCi(W(u":v2"), 3), 1);
  EXPECT_EQ(p.isArgFound(W(u":v2"), 3), 0);
  ASSERT_EQ(p.insertNotation(reinterpret_cast<const unsigned char*>("b"), 1, 1), 0);
  EXPECT_EQ(parsed(), "BEGIN p(A=>:V1, \"b\"=>:V2); END;");
  ASSERT_EQ(p.findNextArg(&n), 0);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(p.parseState, ORA_PARSER_END);

  // A marker argument goes with one comma: the one behind it, or for the
  // last argument the one in front.
  struct {
    const char* sql;
    uint16_t arg;
    const char* result;
    uint16_t n;
  } removals[] = {
      {"BEGIN p(:V1, :V2); END;", 2, "BEGIN p(:V1 ); END;", 0},
      {"BEGIN p(:V1, :V2, :V3); END;", 2, "BEGIN p(:V1,  :V3); END;", 3},
      {"BEGIN p(:V1); END;", 1, "BEGIN p(); END;", 0},
      {"BEGIN p(:V1, :V2); END;", 1, "BEGIN p( :V2); END;", 2},
  };
  for (const auto& r : removals) {
    SCOPED_TRACE(r.result);
    p.initialized = 0;
    p.resumePos[2] = 0;
    ASSERT_EQ(init(r.sql, kOther), 0);
    ASSERT_EQ(p.findArgList(), 0);
    n = 0;
    while (n < r.arg) ASSERT_EQ(p.findNextArg(&n), 0);
    // n comes back as the old number of the argument behind the removed one: taking 2 out of three
    // gives 3, and taking out the last gives 0.
    ASSERT_EQ(p.deleteCurrentArg(&n), 0);
    EXPECT_EQ(parsed(), r.result);
    EXPECT_EQ(n, r.n);
  }
  // The list is found again where it was.
  ASSERT_EQ(p.findArgList(), 0);
  EXPECT_EQ(p.currentToken.type, static_cast<uint32_t>('('));
  // The string goes in front of the current token, here the opening parenthesis, which is why it
  // lands right behind p. The expected text also rests on the last removal case, whose statement
  // is still in the parser.
  ASSERT_EQ(p.insertString(W(u"0, "), 3), 0);
  EXPECT_EQ(parsed(), "BEGIN p0, ( :V2); END;");
}

TEST_F(Or8ParserTest, StepsBeforeInitialisationFail) {
  Or8Parser fresh;
  uint16_t n = 0;
  ZuStringW* clause = nullptr;
  // The calls run while the table is built. A braced list is evaluated from left to right, so the
  // error at index i belongs to case i, which the loop below relies on.
  struct {
    int rc;
    const char* failure;
  } cases[] = {
      {fresh.findArgList(), " findArgList not initialized"},
      {fresh.findNextArg(&n), " findNextArg not initialized"},
      {fresh.getWhereClause(&clause, nullptr), " getWhereClause not initialized"},
      {fresh.insertNotation(W(u"a"), 1, 0), " insertNotation not initialized"},
      {fresh.insertReturnValue(), " insertReturnValue not initialized"},
      {fresh.insertString(W(u"a"), 1), " insertString not initialized"},
      {fresh.replaceObjectName(W(u"a"), 1), " replaceObjectName not initialized"},
      {fresh.deleteCurrentArg(&n), " deleteCurrentArg not initialized"},
      {Or8Parser::copyToken(&fresh.savedSeparator, nullptr), " no src"},
  };
  EXPECT_EQ(errors().getCount(), sizeof cases / sizeof cases[0]);
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
    EXPECT_EQ(cases[i].rc, 1);
    std::string all = narrow(errors().errorAt(static_cast<ZUSIZE_T>(i))->getErrorTextW());
    EXPECT_NE(all.find(std::string("General error") + cases[i].failure), std::string::npos) << all;
  }
  // Unlike the steps above, this one has nothing to do without a statement and returns 0.
  EXPECT_EQ(fresh.removeSemiColon(), 0);
  EXPECT_EQ(clause, nullptr);
}

TEST_F(Or8ParserTest, OutOfMemoryFailsCleanly) {
  const char* sql = "INSERT INTO t (a, b) VALUES (:V1, 'x')";
  bool passed = false;
  // Each round lets the injected allocation failure come one step later, until a round ends
  // without meeting it. That round must succeed, and the limit of 200 ends the loop if none does.
  for (long k = 0; k < 200 && !passed; k++) {
    SCOPED_TRACE(k);
    errors().clear();
    Or8Parser fresh;
    std::u16string s16 = u16(sql);
    ZuStringW s;
    s.initialize(W(s16), s16.size());
    // The seam is armed only after the statement's own strings are made, so that the failure falls
    // into the parser's three steps.
    zuAllocSeam::failAfter(k);
    int rc = fresh.initialize(&s, static_cast<ZuSqlVerb>(6));
    if (!rc) rc = fresh.initParamList(1);
    if (!rc) rc = fresh.populateArgList();
    // The count is read before the reset, and the reset comes before the checks, so that no
    // injected failure is left for them to meet.
    const long failures = zuAllocSeam::failures();
    zuAllocSeam::reset();
    if (!failures) {
      ASSERT_EQ(rc, 0);
      passed = true;
      continue;
    }
    // A failed allocation may not be swallowed: one of the three steps has to return 1, and 30190
    // has to be among the errors posted.
    EXPECT_EQ(rc, 1);
    EXPECT_NE(errorNumbers().find("30190"), std::string::npos) << errorNumbers();
  }
  EXPECT_TRUE(passed);
}

}  // namespace
