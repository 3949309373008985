// An Oracle statement on the peer-connected session, and the framework's
// scan and preparation of a text on it.
#pragma once
#include <string>

#include "basesql.h"
#include "or8peertest.h"
#include "or8statement.h"

class PeerStmtTest : public PeerConnTest {
 protected:
  void SetUp() override {
    PeerConnTest::SetUp();
    BaseStatement* s = nullptr;
    ASSERT_EQ(conn->allocStatement(&s), 0);
    st = static_cast<Or8Statement*>(s);
    ASSERT_EQ(st->initialize(), 0) << errorNumbers();
    ASSERT_EQ(conn->setTypeInfoTable(), 0);
  }
  void TearDown() override {
    if (st) st->setToAllocatedState(1);
    delete st;
    PeerConnTest::TearDown();
  }
  int prepare(const std::u16string& text) {
    BaseSqlStringW sql(W(text), static_cast<SQLINTEGER>(text.size()));
    sql.getVerb();
    if (sql.scanSql(BASE_SCAN_MARKERS, nullptr)) return 1;
    st->parameterMarkers = static_cast<uint16_t>(sql.markerOffsets.getCount());
    return st->prepareCompileW(&sql);
  }

  Or8Statement* st = nullptr;
};
