// The SQL mode's PL/SQL: the routines it takes, the call blocks it reads,
// and what a body does on the engine.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "peerplsql.h"

namespace {

using tnspeer::CallBlock;
using tnspeer::Routine;

// Checks a small PL/SQL reader and runner without any network peer: text goes in, and the parsed
// structure or the effect on a SQLite database comes out. The first two tests only parse, taking
// call blocks and CREATE statements that must be accepted or refused. The last one chains the
// steps: a parsed routine is run with an array of values, one per parameter in declaration order,
// and is then judged by its return code, its OUT value and the rows it left.
struct BlockCase {
  const char* text;
  bool ok;
  const char* name;
  // Markers count from 0 in order of appearance, the result's included: for ":V1 :=f(:V2)" the
  // result is 0, the argument 1 and the total 2. A result of -1 means a plain procedure call.
  int result, markers;
  std::vector<int> arguments;  // each argument's marker, -1 for an expression
};

TEST(PeerPlsqlTest, CallBlocks) {
  for (const BlockCase& c : std::vector<BlockCase>{
           {" BEGIN p(:V1, :V2); END;", true, "P", -1, 2, {0, 1}},
           {"BEGIN :V1 :=f(:V2); END;", true, "F", 0, 2, {1}},
           {"BEGIN p; END;", true, "P", -1, 0, {}},
           {"begin app.p(3, :V1, 'a,b'); end;", true, "P", -1, 1, {-1, 0, -1}},
           {"BEGIN p(:V1); END; x", false, "", -1, 0, {}},
           {"BEGIN p(:V1; END;", false, "", -1, 0, {}},
           {"SELECT 1", false, "", -1, 0, {}}}) {
    CallBlock b;
    ASSERT_EQ(tnspeer::parseCallBlock(c.text, &b), c.ok) << c.text;
    // The fields of a refused block are not compared, so the values in those cases are only
    // fillers.
    if (!c.ok) continue;
    EXPECT_EQ(b.name, c.name) << c.text;
    EXPECT_EQ(b.result, c.result) << c.text;
    EXPECT_EQ(b.markers, c.markers) << c.text;
    std::vector<int> markers;
    for (const tnspeer::CallArgument& a : b.arguments) markers.push_back(a.marker);
    EXPECT_EQ(markers, c.arguments) << c.text;
  }
}

TEST(PeerPlsqlTest, Routines) {
  Routine r;
  std::string why;
  ASSERT_TRUE(tnspeer::parseRoutine("CREATE OR REPLACE PROCEDURE p (a IN NUMBER, b OUT VARCHAR2, c IN OUT NUMBER) AS "
                                    "BEGIN b := 'x;y'; c := c + a; END p;",
                                    &r, &why))
      << why;
  EXPECT_EQ(r.name, "P");
  EXPECT_FALSE(r.function);
  ASSERT_EQ(r.arguments.size(), 3u);
  EXPECT_TRUE(r.arguments[0].in && !r.arguments[0].out);
  EXPECT_TRUE(!r.arguments[1].in && r.arguments[1].out);
  EXPECT_TRUE(r.arguments[2].in && r.arguments[2].out);
  // The split at semicolons skips the one inside 'x;y', so the body gives two statements and not
  // three.
  EXPECT_EQ(r.body, (std::vector<std::string>{"b := 'x;y'", "c := c + a"}));
  ASSERT_TRUE(tnspeer::parseRoutine("create function f return NUMBER is begin return 1; end;", &r, &why)) << why;
  EXPECT_TRUE(r.function);
  EXPECT_EQ(r.returns, "NUMBER");
  // In turn these lack the RETURN type, the IS or AS, the BEGIN, and a routine altogether.
  for (const char* bad : {"create function f is begin return 1; end;", "create procedure p begin null; end;",
                          "create procedure p is null; end;", "create table t (a NUMBER)"})
    EXPECT_FALSE(tnspeer::parseRoutine(bad, &r, &why)) << bad;
}

TEST(PeerPlsqlTest, BodyRunsOnTheEngine) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "create table t (id, v); insert into t values (1, 'one')", nullptr, nullptr, nullptr),
            SQLITE_OK);
  Routine r;
  std::string why;
  ASSERT_TRUE(tnspeer::parseRoutine("create procedure p (k IN NUMBER, got OUT VARCHAR2) is begin "
                                    "select v || '!' into got from t where id = k; insert into t values (k + 1, got); "
                                    "end;",
                                    &r, &why));
  // vars[0] is k and vars[1] is got; the OUT slot starts null and is filled by the run.
  std::vector<sqlite3_value*> vars(2, nullptr);
  ASSERT_EQ(tnspeer::evaluate(db, "1", &vars[0], &why), 0) << why;
  sqlite3_value* result = nullptr;
  EXPECT_EQ(tnspeer::runRoutine(db, r, &vars, &result, &why), 0) << why;
  ASSERT_NE(vars[1], nullptr);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_value_text(vars[1])), "one!");
  // The test owns these values, so the old k is freed before the slot is used again.
  sqlite3_value_free(vars[0]);
  vars[0] = nullptr;
  // No row for the SELECT INTO: no data found.
  ASSERT_EQ(tnspeer::evaluate(db, "7", &vars[0], &why), 0) << why;
  EXPECT_EQ(tnspeer::runRoutine(db, r, &vars, &result, &why), 1403);
  // Freeing a null value does nothing in SQLite, so the loop needs no check for empty slots.
  for (sqlite3_value* v : vars) sqlite3_value_free(v);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "select v from t where id = 2", -1, &st, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  // The row with id 2 comes from the first run (k + 1 with k = 1). The text belongs to the
  // statement and must be read before the finalize.
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "one!");
  sqlite3_finalize(st);
  sqlite3_close(db);
}

}  // namespace
