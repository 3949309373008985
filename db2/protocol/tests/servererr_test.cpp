// Server errors posted with the server's own encoding.
#include <unicode/ucnv.h>

#include <cstring>
#include <string>

#include "../../../framework/tests/unit/bareconn.h"
#include "baseerr.h"
#include "zutestenv.h"

namespace {

// Errors posted by a test land in the fixture's own list, which is installed after the base class
// has set up and given up before it tears down, so the two nest.
class ServerErrorTest : public ZuTestEnv {
 protected:
  void SetUp() override {
    ZuTestEnv::SetUp();
    ZuErrorKeeper::setErrorList(&list);
  }
  void TearDown() override {
    ZuErrorKeeper::giveUpErrorList();
    ZuTestEnv::TearDown();
  }
  static std::string text(ZuError* e) { return reinterpret_cast<const char*>(e->getErrorText()); }

  BaseErrorList list{nullptr};
};

TEST_F(ServerErrorTest, RecordsCarryTheTrackedRowAndColumn) {
  uint32_t row = 2;
  uint16_t column = 4;
  list.rowNumberSource = &row;
  // Latin-1 text by code page.
  ZuError* e = addNativeError(60, -204, reinterpret_cast<const unsigned char*>("caf\xe9"), int32_t{4});
  ASSERT_EQ(list.count, 1u);
  // The source holds a row index counted from 0 and the record a row number counted from 1, so 2
  // becomes 3. Without a column source the column is -1.
  EXPECT_EQ(e->row, 3);
  EXPECT_EQ(e->column, -1);
  EXPECT_EQ(e->nativeError, -204);
  EXPECT_EQ(e->number, 0);
  EXPECT_EQ(e->stateId, 60);
  EXPECT_FALSE(e->isWarning());
  EXPECT_EQ(text(e), "caf\xc3\xa9");

  // EBCDIC text through the converter the caller opened.
  list.rowNumberSource = nullptr;
  list.columnNumberSource = &column;
  UErrorCode status = U_ZERO_ERROR;
  UConverter* ebcdic = ucnv_open("ibm-500", &status);
  ASSERT_TRUE(U_SUCCESS(status));
  e = addNativeWarning(60, 100, reinterpret_cast<const unsigned char*>("\xc1\xc2\x5a"), ebcdic);
  ucnv_close(ebcdic);
  ASSERT_EQ(list.count, 2u);
  EXPECT_EQ(e->row, -1);
  // Unlike the row, the column is taken as it stands.
  EXPECT_EQ(e->column, 4);
  EXPECT_TRUE(e->isWarning());
  // Byte 5A is ] in code page 500 but ! in 037, so the text shows that the caller's converter was
  // used.
  EXPECT_EQ(text(e), "AB]");
}

class WarningConnection : public BareConnection {
 public:
  explicit WarningConnection(BaseEnv* env) : BareConnection(env) {}
  SQLRETURN call() {
    if (standardEntrance(SQL_API_SQLGETINFO)) return standardExit(SQL_ERROR);
    addNativeWarning(60, 100, reinterpret_cast<const unsigned char*>("no rows"), int32_t{3});
    return standardExit(SQL_SUCCESS);
  }
};

TEST_F(ServerErrorTest, ServerWarningMakesSuccessWithInfo) {
  BaseEnv* env = nullptr;
  ASSERT_EQ(BaseEnv::allocate(5, "uxutltest", &env), SQL_SUCCESS);
  WarningConnection* c = new WarningConnection(env);
  // call() hands SQL_SUCCESS to standardExit; the warning in the connection's list raises it to
  // SQL_SUCCESS_WITH_INFO.
  EXPECT_EQ(c->call(), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(c->errorList.count, 1u);
  delete c;
  EXPECT_EQ(BaseEnv::release(env), SQL_SUCCESS);
}

}  // namespace
