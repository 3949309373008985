// Procedure description against the TNS peer: a synonym resolved through
// its base as "OWNER"."NAME", ORA-06564 answered by one synonym lookup by
// name, a bounded synonym chain, REF CURSOR placeholders written into the
// call, argument names cut at 29 and at most 513 argument rows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "or8peerstmt.h"
#include "peerdescribe.h"

using tnspeer::ArgumentRow;
using tnspeer::Peer;
using tnspeer::Resolved;
using tnspeer::Value;

namespace {

const char kArguments[] =
    "SELECT OVERLOAD,POSITION,DATA_LEVEL,ARGUMENT_NAME,DATA_TYPE,DEFAULT_LENGTH,IN_OUT,DATA_LENGTH,DATA_PRECISION,"
    "DATA_SCALE,LENGTH(ARGUMENT_NAME) FROM SYS.ALL_ARGUMENTS WHERE DATA_LEVEL=0 AND OBJECT_ID=";
const char kSynonyms[] = "SELECT TABLE_OWNER, TABLE_NAME FROM SYS.ALL_SYNONYMS WHERE 1=1";

std::string arguments(int object) { return kArguments + std::to_string(object) + " ORDER BY POSITION"; }

Resolved resolved(int32_t type, int32_t object, const std::string& schema = "", const std::string& part1 = "") {
  Resolved r;
  r.part1Type = type;
  r.objectNumber = object;
  r.schema = schema;
  r.part1 = part1;
  return r;
}

std::vector<std::vector<Value>> rowsOf(const std::vector<ArgumentRow>& rows) {
  std::vector<std::vector<Value>> out;
  for (const ArgumentRow& r : rows) out.push_back(tnspeer::argumentValues(r));
  return out;
}

ArgumentRow argument(int32_t position, const char* name, const char* type, const char* inOut = "IN") {
  ArgumentRow a;
  a.position = position;
  if (name) a.name = name;
  a.dataType = type;
  a.inOut = inOut;
  return a;
}

std::string text8(const unsigned short* t, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; i++) out += static_cast<char>(t[i]);
  return out;
}

class PeerDescribeTest : public PeerStmtTest {
 protected:
  void SetUp() override {
    PeerStmtTest::SetUp();
    conn->connData->dbCodePage = 106;
  }
  // The call prepared (the text goes nowhere yet), then described.
  int describe(const std::string& call, int* hasResults) {
    if (prepare(u16(call.c_str()))) return -1;
    return st->procHasResults(hasResults);
  }
  // Name resolution of name on a cursor of the test's own.
  struct Resolution {
    int rc = -99;
    uint32_t object = 0;
    int kind = -1, synonym = -1;
    std::string member;
  };
  Resolution resolve(const char16_t* name) {
    Resolution out;
    TTCStmt* cursor = nullptr;
    if (conn->openStmt(&cursor)) return out;
    unsigned short member[OR8_MAX_MEMBER + 1];
    uint16_t memberLength = 0;
    ZUSIZE_T n = 0;
    while (name[n]) n++;
    out.rc = st->oraDescribeProc(cursor, W(name), n, &out.object, member, &memberLength, &out.kind, &out.synonym);
    out.member = text8(member, memberLength);
    delete cursor;
    return out;
  }
  std::string callText() { return text8(st->parser->getText()->data, st->parser->getText()->length); }
  std::string argName(uint32_t i) { return text8(st->procArgs->args[i].name, st->procArgs->args[i].nameLength); }

  tnspeer::PeerDescribe d{kPeerVersion};
};

TEST_F(PeerDescribeTest, SynonymIsResolvedThroughItsBaseInQuotes) {
  Peer peer({d.resolve("S", resolved(5, 0, "OWN", "SYN")),
             d.rows(std::string(kSynonyms) + " AND OWNER = 'OWN' AND SYNONYM_NAME = 'SYN'",
                    {{Value("BASE"), Value("PROC")}}),
             d.resolve("\"BASE\".\"PROC\"", resolved(7, 42)),
             d.rows(arguments(42), rowsOf({argument(1, "X", "NUMBER"), argument(2, "Y", "VARCHAR2", "IN/OUT")}))});
  ASSERT_TRUE(open(peer));
  int has = -1;
  ASSERT_EQ(describe("BEGIN S(?, ?); END;", &has), 0) << errorNumbers();
  EXPECT_TRUE(finish(peer));
  EXPECT_EQ(has, 0);
  ASSERT_EQ(st->procArgs->argCount, 2u);
  EXPECT_EQ(argName(1), "Y");
  EXPECT_EQ(st->procArgs->args[1].oraType, 1);
  EXPECT_EQ(st->procArgs->args[1].direction, 2);
  EXPECT_EQ(st->stateFlags & Or8Statement::StateFunction, 0);
  // The description's one cursor went back to the session.
  EXPECT_EQ(server.cursorCache.getCount(), 1u);
  EXPECT_EQ(errors().getCount(), 0u) << errorNumbers();
}

// ORA-06564: a synonym of the name owned by anyone; its base missing too:
// the description fails with 1000.
TEST_F(PeerDescribeTest, MissingObjectLooksForOneSynonymByName) {
  const char kMissing[] = "ORA-06564: object P does not exist";
  Peer peer({d.refuseResolve("P", 6564, kMissing),
             d.rows(std::string(kSynonyms) + " AND SYNONYM_NAME = 'P'", {{Value("OWN"), Value("Q")}}),
             d.refuseResolve("\"OWN\".\"Q\"", 6564, kMissing)});
  ASSERT_TRUE(open(peer));
  const Resolution r = resolve(u"P");
  EXPECT_EQ(r.rc, 1000);
  EXPECT_TRUE(finish(peer));
  ASSERT_EQ(d.names().size(), 2u);
  // The first ORA-06564 is gone; the second stays.
  ASSERT_EQ(errors().getCount(), 1u) << errorNumbers();
  EXPECT_EQ(errors().errorAt(0)->nativeError, 6564);
}

// A synonym found where the name was missing: resolved, the second pass
// succeeds as a package whose member is the rebuilt name.
TEST_F(PeerDescribeTest, MissingObjectFoundAsASynonymOfAPackage) {
  Peer peer({d.refuseResolve("P", 6564, "ORA-06564: object P does not exist"),
             d.rows(std::string(kSynonyms) + " AND SYNONYM_NAME = 'P'", {{Value("OWN"), Value("PKG")}}),
             d.resolve("\"OWN\".\"PKG\"", resolved(9, 7))});
  ASSERT_TRUE(open(peer));
  const Resolution r = resolve(u"P");
  ASSERT_EQ(r.rc, 0)
      << errorNumbers();
  EXPECT_TRUE(finish(peer));
  EXPECT_EQ(r.kind, 5);
  EXPECT_EQ(r.object, 7u);
  EXPECT_EQ(r.synonym, 1);
  EXPECT_EQ(r.member, "\"OWN\".\"PKG\"");
  EXPECT_EQ(errors().getCount(), 0u) << errorNumbers();
}

TEST_F(PeerDescribeTest, SynonymChainStopsAfterSixteenSteps) {
  std::vector<Peer::Step> script;
  std::string name = "S0";
  for (int i = 0; i <= 16; i++) {
    const std::string next = "S" + std::to_string(i + 1);
    script.push_back(d.resolve(name, resolved(5, 0, "OWN", next)));
    if (i == 16) break;
    script.push_back(d.rows(std::string(kSynonyms) + " AND OWNER = 'OWN' AND SYNONYM_NAME = '" + next + "'",
                            {{Value("OWN"), Value(next)}}));
    name = "\"OWN\".\"" + next + "\"";
  }
  Peer peer(script);
  ASSERT_TRUE(open(peer));
  const Resolution r = resolve(u"S0");
  EXPECT_EQ(r.rc, 100);
  EXPECT_TRUE(finish(peer));
  EXPECT_EQ(d.names().size(), 17u);
}

TEST_F(PeerDescribeTest, FunctionReturningARefCursorGetsItsReturnPlaceholder) {
  Peer peer({d.resolve("F", resolved(8, 9)),
             d.rows(arguments(9), rowsOf({argument(0, nullptr, "REF CURSOR", "OUT"), argument(1, "X", "NUMBER")}))});
  ASSERT_TRUE(open(peer));
  int has = -1;
  ASSERT_EQ(describe("BEGIN F(?); END;", &has), 0) << errorNumbers();
  EXPECT_TRUE(finish(peer));
  EXPECT_EQ(has, 1);
  EXPECT_EQ(st->procArgs->args[0].oraType, 116);
  EXPECT_NE(callText().find(" :RC1 := F"), std::string::npos) << callText();
  EXPECT_NE(st->stateFlags & Or8Statement::StateFunction, 0);
}

TEST_F(PeerDescribeTest, TwoRefCursorsWithoutAnArgumentListGetNamedPlaceholders) {
  Peer peer({d.resolve("P", resolved(7, 3)),
             d.rows(arguments(3), rowsOf({argument(1, "A", "REF CURSOR", "OUT"), argument(2, "B", "REF CURSOR", "OUT")}))});
  ASSERT_TRUE(open(peer));
  int has = -1;
  ASSERT_EQ(describe("BEGIN P; END;", &has), 0) << errorNumbers();
  EXPECT_TRUE(finish(peer));
  EXPECT_EQ(has, 1);
  EXPECT_EQ(st->procArgs->refCursorCount, 2);
  EXPECT_NE(callText().find("P(\"A\"=>:C1,\"B\"=>:C2)"), std::string::npos) << callText();
}

// 600 argument rows: the first 513 come in one fetch and describe it; the
// cursor's remaining rows are cancelled when it closes. The names are cut
// at 29 characters.
TEST_F(PeerDescribeTest, LongArgumentListsAreDescribedFromTheFirst513Rows) {
  std::vector<ArgumentRow> rows;
  const std::string longName(40, 'N');
  for (int i = 1; i <= 513; i++) rows.push_back(argument(i, i == 1 ? longName.c_str() : "A", "NUMBER"));
  Peer peer({d.resolve("P", resolved(7, 5)), d.rows(arguments(5), rowsOf(rows), true), d.cancel()});
  ASSERT_TRUE(open(peer));
  int has = -1;
  ASSERT_EQ(describe("BEGIN P; END;", &has), 0) << errorNumbers();
  EXPECT_TRUE(finish(peer));
  EXPECT_EQ(has, 0);
  EXPECT_EQ(st->procArgs->argCount, 513u);
  EXPECT_EQ(argName(0), longName.substr(0, 29));
  EXPECT_EQ(st->procArgs->args[512].oraType, 2);
}

// A name that is neither procedure, function nor package cannot be
// described; nothing is rewritten.
TEST_F(PeerDescribeTest, OtherObjectsAreRefused) {
  Peer peer({d.resolve("T", resolved(2, 11))});
  ASSERT_TRUE(open(peer));
  int has = -1;
  EXPECT_EQ(describe("BEGIN T; END;", &has), 1);
  EXPECT_TRUE(finish(peer));
  EXPECT_EQ(has, -1);
  EXPECT_EQ(callText(), "BEGIN T; END;");
  ASSERT_EQ(errors().getCount(), 1u);
  EXPECT_EQ(state(0), "HY000");
}

}  // namespace

namespace {

// Under ProcedureRetResults the preparation describes the call: with REF
// CURSORs it expects a result; a call that cannot be described prepares
// without one and without the description's error.
TEST_F(PeerDescribeTest, PreparationDescribesCallsUnderProcedureRetResults) {
  conn->procedureRetResults = true;
  Peer peer({d.resolve("P", resolved(7, 3)),
             d.rows(arguments(3), rowsOf({argument(1, "A", "REF CURSOR", "OUT")})),
             d.refuseResolve("Q", 6550, "ORA-06550: line 1, column 7"), d.refuseResolve("R", 1031, "ORA-01031")});
  ASSERT_TRUE(open(peer));
  ASSERT_EQ(prepare(u"BEGIN P; END;"), 0) << errorNumbers();
  EXPECT_EQ(callText(), "BEGIN P(\"A\"=>:C1); END;");
  EXPECT_EQ(st->resultColumnCount, Or8Statement::ColumnsUnknown);
  for (const char16_t* text : {u"BEGIN Q; END;", u"BEGIN R; END;"}) {
    ASSERT_EQ(prepare(text), 0) << errorNumbers();
    EXPECT_EQ(st->resultColumnCount, 0);
    EXPECT_EQ(errors().getCount(), 0u) << errorNumbers();
  }
  EXPECT_TRUE(finish(peer));
}

}  // namespace

namespace {

// The longest type names arrive whole and keep their codes.
TEST_F(PeerDescribeTest, LongTypeNamesAreReadWhole) {
  Peer peer({d.resolve("P", resolved(7, 4)),
             d.rows(arguments(4), rowsOf({argument(1, "A", "TIMESTAMP WITH LOCAL TIME ZONE"),
                                          argument(2, "B", "TIMESTAMP WITH TIME ZONE"),
                                          argument(3, "C", "BINARY_DOUBLE")}))});
  ASSERT_TRUE(open(peer));
  int has = -1;
  ASSERT_EQ(describe("BEGIN P(?, ?, ?); END;", &has), 0) << errorNumbers();
  EXPECT_TRUE(finish(peer));
  ASSERT_EQ(st->procArgs->argCount, 3u);
  EXPECT_EQ(st->procArgs->args[0].oraType, 231);
  EXPECT_EQ(st->procArgs->args[1].oraType, 181);
  EXPECT_EQ(st->procArgs->args[2].oraType, 101);
}

}  // namespace
