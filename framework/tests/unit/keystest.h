// The privilege and key catalog calls on the test driver's statements:
// scripted driver rows of up to 14 columns and one way to make each call.
#pragma once
#include <initializer_list>
#include <string>
#include <vector>

#include "catalogtest.h"

enum KeysFunction { KF_COLUMN_PRIVILEGES, KF_TABLE_PRIVILEGES, KF_PRIMARY_KEYS, KF_FOREIGN_KEYS };

// A call refused before the driver is asked: its names (and lengths, see
// KeysTest::call) and the diagnostics it posts.
struct KeysArgumentCase {
  const char* name;
  KeysFunction function;
  std::vector<const char*> names;
  std::vector<SQLSMALLINT> lengths;
  const char* diagnostics;
};

// A point where the driver leaves the call pending count times.
struct KeysResumeCase {
  const char* name;
  int32_t TestDriverKeys::*counter;
  int32_t count;
};

// 31 characters: one more than the fixture's data source allows.
const char kKeysLongName[] = "A123456789012345678901234567890";

class KeysTest : public CatalogTest {
 protected:
  TestConnection* connection(bool wide = true) {
    TestConnection* c = CatalogTest::connection(wide);
    setInfo(SQL_MAX_COLUMN_NAME_LEN, BASE_INFO_U16, 30);
    return c;
  }
  // One driver row, its columns in order; a null text is SQL NULL.
  static void addKeyRow(std::initializer_list<const char*> columns) {
    testDriverAddKeyRow(testDriverControl.keys, columns);
  }
  // The function with its name arguments in order (null: a null pointer;
  // missing ones are null). lengths: the length of each name (SQL_NTS when
  // not given). repeat: the arguments of a repeated call, in their own
  // buffers (the first call's stay valid, as the application keeps them).
  SQLRETURN call(BaseStatement* s, KeysFunction f, std::vector<const char*> names,
                 std::vector<SQLSMALLINT> lengths = {}, int repeat = 0) {
    names.resize(6, nullptr);
    lengths.resize(6, SQL_NTS);
    std::u16string* args = args_[repeat];
    for (int i = 0; i < 6; i++) args[i] = names[i] ? u16(names[i]) : std::u16string();
    auto p = [&](int i) { return names[i] ? reinterpret_cast<const SQLWCHAR*>(args[i].c_str()) : nullptr; };
    const SQLSMALLINT* l = lengths.data();
    switch (f) {
      case KF_COLUMN_PRIVILEGES:
        return s->SQLColumnPrivilegesW(p(0), l[0], p(1), l[1], p(2), l[2], p(3), l[3]);
      case KF_TABLE_PRIVILEGES:
        return s->SQLTablePrivilegesW(p(0), l[0], p(1), l[1], p(2), l[2]);
      case KF_PRIMARY_KEYS:
        return s->SQLPrimaryKeysW(p(0), l[0], p(1), l[1], p(2), l[2]);
      default:
        return s->SQLForeignKeysW(p(0), l[0], p(1), l[1], p(2), l[2], p(3), l[3], p(4), l[4], p(5), l[5]);
    }
  }
  // The call repeated while it is pending, with other arguments (which the
  // framework must not read); the count of repeats in *pending.
  SQLRETURN callUntilDone(BaseStatement* s, KeysFunction f, std::vector<const char*> names, int* pending) {
    SQLRETURN rc = call(s, f, names);
    *pending = 0;
    while (rc == SQL_STILL_EXECUTING && *pending < 8) {
      (*pending)++;
      rc = call(s, f, {"X", "Y", "Z", "W", "V", "U"}, {}, 1);
    }
    return rc;
  }
  // The call fails with the case's diagnostics, the driver unasked and the
  // statement left allocated.
  void expectRefused(BaseStatement* s, const KeysArgumentCase& c) {
    EXPECT_EQ(call(s, c.function, c.names, c.lengths), SQL_ERROR);
    EXPECT_EQ(takeDiagCodes(s->errorList), c.diagnostics);
    EXPECT_EQ(testDriverControl.keys.executeCount, 0);
    EXPECT_EQ(s->catalogInfoW, nullptr);
    EXPECT_EQ(s->state, STMT_ALLOCATED);
  }
  // The recorded arguments of the last hook call.
  static std::vector<std::string> recordedValues(int count) {
    const TestDriverKeys& k = testDriverControl.keys;
    return std::vector<std::string>(k.values, k.values + count);
  }

 private:
  std::u16string args_[2][6];
};
