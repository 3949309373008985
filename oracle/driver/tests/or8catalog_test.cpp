// The DBA probe on a connection without a server, where every probe is
// refused: the answer is cached once per logon but never for a link, and
// only what the probe posted leaves the list.
#include <gtest/gtest.h>

#include "baseerr.h"
#include "or8catalogsql.h"
#include "or8test.h"

namespace {

const unsigned short* P(const char16_t* s) { return reinterpret_cast<const unsigned short*>(s); }

class Or8CatalogProbeTest : public Or8Test {
 protected:
  void SetUp() override {
    Or8Test::SetUp();
    ZuErrorKeeper::setErrorList(&conn->errorList);
  }
  void TearDown() override {
    ZuErrorKeeper::giveUpErrorList();
    Or8Test::TearDown();
  }
};

TEST_F(Or8CatalogProbeTest, RefusedProbeLeavesOnlyEarlierDiagnostics) {
  ZuErrorList& list = conn->errorList;
  addOdbcWarning(9);
  ASSERT_EQ(list.getCount(), 1u);
  conn->probeNeeded = true;
  conn->dbaViewsUsable = true;
  bool use = true;
  ASSERT_EQ(getDbaStatus(conn, nullptr, &use), 0);
  EXPECT_FALSE(use);
  EXPECT_FALSE(conn->probeNeeded);
  EXPECT_FALSE(conn->dbaViewsUsable);
  ASSERT_EQ(list.getCount(), 1u);
  EXPECT_TRUE(list.errorAt(0)->isWarning());
  EXPECT_EQ(list.errorAt(0)->stateId, 9);
}

TEST_F(Or8CatalogProbeTest, AnswerCachedPerLogonButNotForALink) {
  conn->probeNeeded = false;
  conn->dbaViewsUsable = true;
  // A probe would be refused here: a true answer is the cached one.
  for (const char16_t* catalog : {static_cast<const char16_t*>(nullptr), u"", u"%"}) {
    bool use = false;
    ASSERT_EQ(getDbaStatus(conn, P(catalog), &use), 0);
    EXPECT_TRUE(use);
  }
  bool use = true;
  ASSERT_EQ(getDbaStatus(conn, P(u"LNK"), &use), 0);
  EXPECT_FALSE(use);
  EXPECT_TRUE(conn->dbaViewsUsable);
  EXPECT_FALSE(conn->probeNeeded);
  EXPECT_EQ(conn->errorList.getCount(), 0u);
  // A link probe while the logon's probe is still due leaves it due.
  conn->probeNeeded = true;
  ASSERT_EQ(getDbaStatus(conn, P(u"LNK"), &use), 0);
  EXPECT_TRUE(conn->probeNeeded);
}

TEST_F(Or8CatalogProbeTest, CatalogNameThatIsNoLinkNameIsRefused) {
  conn->probeNeeded = true;
  bool use = true;
  EXPECT_EQ(getDbaStatus(conn, P(u"L' or 'x'='x"), &use), 1);
  ASSERT_EQ(conn->errorList.getCount(), 1u);
  EXPECT_EQ(conn->errorList.errorAt(0)->stateId, 60);
  EXPECT_EQ(conn->errorList.errorAt(0)->number, ORA_MSG_BAD_CATALOG_NAME);
  EXPECT_NE(narrow(conn->errorList.errorAt(0)->getErrorTextW()).find("not a database link name"), std::string::npos)
      << narrow(conn->errorList.errorAt(0)->getErrorTextW());
  EXPECT_TRUE(conn->probeNeeded);
}

// The keys that shape the texts reach the settings.
TEST_F(Or8CatalogProbeTest, SettingsOfTheKeys) {
  Or8CatalogSettings d = or8CatalogSettingsOf(*conn, false);
  EXPECT_FALSE(d.ignoreCatalogEscapes || d.reportRecycleBin || d.ignoreDbaPrivileges || d.columnsAsChar || d.useDba);
  EXPECT_TRUE(d.catalogIncludesSynonyms && d.useCurrentSchema);
  ASSERT_EQ(init("IgnoreCatalogEscapes=1;ReportRecycleBin=1;ColumnsAsChar=1;IgnoreDBAPrivileges=1;"
                 "CatalogIncludesSynonyms=0;UseCurrentSchema=0"),
            0)
      << errorNumbers();
  Or8CatalogSettings s = or8CatalogSettingsOf(*conn, true);
  EXPECT_TRUE(s.ignoreCatalogEscapes && s.reportRecycleBin && s.columnsAsChar && s.ignoreDbaPrivileges && s.useDba);
  EXPECT_FALSE(s.catalogIncludesSynonyms || s.useCurrentSchema);
  EXPECT_EQ(s.logonUser, conn->userId.data);
}

}  // namespace
