// The 8-bit build's descriptor names: UTF-8 inside, UTF-16 at the wide
// entry points in both directions.
#include "bareconn.h"
#include "basedesc.h"
#include "baseenv.h"
#include "zutestenv.h"

namespace {

using Base8DescTest = ZuTestEnv;

// Sets a name through the wide call, checks the stored UTF-8, then reads it back once whole and
// once cut.
TEST_F(Base8DescTest, NamesCrossTheWideEntryPointsAsUtf16) {
  BaseEnv* env = nullptr;
  ASSERT_EQ(BaseEnv::allocate(5, "uxutltest", &env), SQL_SUCCESS);
  BareConnection* c = new BareConnection(env);
  c->threadingModel = BASE_THREAD_PER_CONNECTION;
  {
    BaseIPDWR ipd(c, nullptr);
    ASSERT_EQ(ipd.setCount(1), 0);
    // "Grüße" as UTF-16, given by its byte length.
    const SQLWCHAR name[] = {'G', 'r', 0xFC, 0xDF, 'e'};
    // The array has no terminator, so the 10-byte length alone marks the end.
    ASSERT_EQ(ipd.SQLSetDescFieldW(1, SQL_DESC_NAME, const_cast<SQLWCHAR*>(name), sizeof name), SQL_SUCCESS);
    // The literal is split because "\x9fe" would read as one hex escape.
    EXPECT_STREQ(reinterpret_cast<const char*>(ipd.record(1)->name), "Gr\xc3\xbc\xc3\x9f" "e");
    SQLWCHAR out[8] = {};
    SQLINTEGER length = 0;
    ASSERT_EQ(ipd.SQLGetDescFieldW(1, SQL_DESC_NAME, out, sizeof out, &length), SQL_SUCCESS);
    EXPECT_EQ(length, 10);
    for (int i = 0; i < 5; i++) EXPECT_EQ(out[i], name[i]) << i;
    EXPECT_EQ(out[5], 0);
    SQLSMALLINT units = 0;
    // Here lengths count characters: room for 3 holds two plus the terminator, while units still
    // reports all 5.
    ASSERT_EQ(ipd.SQLGetDescRecW(1, out, 3, &units, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(units, 5);
    EXPECT_EQ(out[1], 'r');
    EXPECT_EQ(out[2], 0);
  }
  delete c;
  EXPECT_EQ(BaseEnv::release(env), SQL_SUCCESS);
}

}  // namespace
