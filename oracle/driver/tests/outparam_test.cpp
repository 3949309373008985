// Output parameters after an execute: the server's values in the bind
// buffers go into the application's buffers as its C types, NULL into the
// indicator.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <cstring>
#include <string>

#include "basesql.h"
#include "or8statement.h"
#include "or8test.h"
#include "peernumber.h"

namespace {

class Or8OutParamTest : public Or8Test {
 protected:
  void SetUp() override {
    Or8Test::SetUp();
    conn->errorHandler = new TTCErrorHandler(nullptr, 106, conn);
    server.errorHandler = conn->errorHandler;
    server.sdu = 2048;
    server.cachedDescLimit = 8;
    conn->server = &server;
    conn->connData->serverVersion = 102010;
    server.serverVersion = 102010;
    ASSERT_EQ(conn->setTypeInfoTable(), 0);
    BaseStatement* s = nullptr;
    ASSERT_EQ(conn->allocStatement(&s), 0);
    st = static_cast<Or8Statement*>(s);
    ASSERT_EQ(st->initialize(), 0) << errorNumbers();
    std::u16string w = u"INSERT INTO t VALUES (?, ?, ?)";
    BaseSqlStringW sql(W(w), static_cast<SQLINTEGER>(w.size()));
    sql.getVerb();
    ASSERT_EQ(sql.scanSql(BASE_SCAN_MARKERS, nullptr), 0);
    st->parameterMarkers = 3;
    ASSERT_EQ(st->prepareCompileW(&sql), 0) << errorNumbers();
    ASSERT_EQ(st->currentAPD->setCount(3), 0);
    ASSERT_EQ(st->ipd->setCount(3), 0);
  }
  void TearDown() override {
    if (st) st->setToAllocatedState(1);
    delete st;
    conn->server = nullptr;
    Or8Test::TearDown();
  }
  // Output parameter n bound as SQLBindParameter leaves it.
  void output(uint16_t n, int16_t cType, int16_t sqlType, SQLLEN size, void* data, SQLLEN room, SQLLEN* indicator) {
    BaseAXDRecord* a = st->currentAPD->axdRecord(n);
    a->appType = cType;
    a->dataPtr = data;
    a->octetLength = room;
    a->indicatorPtr = indicator;
    a->octetLengthPtr = indicator;
    Or8IPDRecord* p = st->ipdRecord(n);
    p->type = sqlType;
    p->length = size;
    p->octetLength = size;
    p->precision = static_cast<int16_t>(sqlType == SQL_NUMERIC ? size : 0);
    p->boundParamType = SQL_PARAM_OUTPUT;
    ASSERT_EQ(st->bindParam(n, data, 0, PARAM_CHUNK_COMPLETE), 0) << errorNumbers();
  }
  // What the server's answer leaves in parameter n's bind buffer.
  void answer(uint16_t n, const std::string& value, int16_t indicator = 0) {
    Or8ParamBindInfo& b = st->ipdRecord(n)->bindInfo;
    // VARCHAR and VARRAW values lie after their 2-byte length, as the
    // protocol layer leaves them.
    std::string bytes = value;
    if (b.oraType == 9 || b.oraType == 15) {
      const uint16_t size = static_cast<uint16_t>(value.size());
      bytes = std::string(reinterpret_cast<const char*>(&size), 2) + value;
    }
    ASSERT_GE(b.bufferSize, bytes.size());
    memcpy(st->ipdRecord(n)->dataPtr, bytes.data(), bytes.size());
    b.indicators[0] = indicator;
    b.lengths[0] = static_cast<uint16_t>(value.size());
  }

  TTCServer server;
  Or8Statement* st = nullptr;
};

TEST_F(Or8OutParamTest, ValuesAndNullReachTheApplication) {
  char text[16] = {};
  SQLLEN textLength = 0;
  SQLINTEGER number = 0;
  SQLLEN numberLength = 0;
  char empty[8] = "xxxxxxx";
  SQLLEN emptyLength = 0;
  output(1, SQL_C_CHAR, SQL_VARCHAR, 10, text, sizeof text, &textLength);
  output(2, SQL_C_SLONG, SQL_NUMERIC, 10, &number, sizeof number, &numberLength);
  output(3, SQL_C_CHAR, SQL_VARCHAR, 5, empty, sizeof empty, &emptyLength);
  answer(1, "abc");
  const std::string n = tnspeer::numberBytes("42");
  // A number travels as VARNUM (type 6) with its length in front, or as NUMBER.
  answer(2, st->ipdRecord(2)->bindInfo.oraType == 6 ? std::string(1, static_cast<char>(n.size())) + n : n);
  answer(3, "", -1);
  ASSERT_EQ(st->copyOutputParams(), 0) << errorNumbers();
  EXPECT_STREQ(text, "abc");
  EXPECT_EQ(textLength, 3);
  EXPECT_EQ(number, 42);
  EXPECT_EQ(emptyLength, SQL_NULL_DATA);
}

// A NUMBER output value that does not fit the application's integer: the
// row fails with 22003, which names the parameter once.
TEST_F(Or8OutParamTest, NumberOutOfRangeNamesItsParameter) {
  char chars[16] = {};
  SQLLEN textLength = 0;
  SQLINTEGER number = 0;
  SQLLEN numberLength = 0;
  output(1, SQL_C_CHAR, SQL_VARCHAR, 10, chars, sizeof chars, &textLength);
  output(2, SQL_C_SLONG, SQL_NUMERIC, 12, &number, sizeof number, &numberLength);
  answer(1, "abc");
  const std::string n = tnspeer::numberBytes("12345678901");
  answer(2, st->ipdRecord(2)->bindInfo.oraType == 6 ? std::string(1, static_cast<char>(n.size())) + n : n);
  EXPECT_EQ(st->copyOutputParams(), 1);
  ASSERT_EQ(errors().getCount(), 1u) << errorNumbers();
  EXPECT_EQ(errors().errorAt(0)->stateId, 34);
  const std::string shown = text(0);
  const size_t at = shown.find(" Parameter: 2");
  EXPECT_NE(at, std::string::npos) << shown;
  EXPECT_EQ(shown.find("Parameter:", at + 2), std::string::npos) << shown;
}

}  // namespace
