// Prepare with describe against Derby through the recording proxy: the
// SQLDARD of a real server at SQLAM 7 and 6, and one of 1000 columns that
// spans continued segments. With DRDA_CAPTURE_DIR set, the replies to the
// prepares are written there (sqldard7.reply, sqldard6.reply), the
// fixtures the replay tests and the fuzz seeds are made from.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "derbyserver.h"
#include "derbysession.h"
#include "derbywire.h"
#include "drdacommunication.h"
#include "drdadescriptor.h"
#include "drdalogin.h"
#include "ownedtext.h"
#include "drdapeer.h"
#include "drdaproxy.h"
#include "drdastatementrequest.h"
#include "zumemory.h"

namespace {

testing::Environment* const kDerby = testing::AddGlobalTestEnvironment(new drdatest::DerbyEnvironment);

using drdapeer::Bytes;
using drdatest::DerbyEnvironment;

// The last reply chain of a recording.
Bytes lastChain(const Bytes& wire) {
  Bytes last;
  std::string why;
  for (size_t at = 0; at < wire.size();) {
    std::vector<drdapeer::ParsedDss> chain;
    size_t used = 0;
    if (!drdapeer::parseChain(wire.substr(at), &chain, &used, &why) || used == 0) break;
    last = wire.substr(at, used);
    at += used;
  }
  return last;
}

class DerbyStatementTest : public drdatest::DerbySessionTest {
 protected:
  void logon(drdatest::DrdaProxy& proxy, const std::string& record, bool sqlam6) {
    DerbySessionTest::logon(proxy, record, {1, 2, 3}, sqlam6);
  }
  // PRPSQLSTT with a returned descriptor, sent and walked.
  int prepare(DrdaStatementRequest& req, const std::string& text) {
    if (req.writePRPSQLSTT(text.c_str(), static_cast<uint32_t>(text.size()), 1, 1, 0)) return 1;
    if (req.submitRequest()) return 2;
    return req.processReply() ? 3 : 0;
  }
  static DrdaDescriptor* at(DrdaStatementRequest& req, ZUSIZE_T i) {
    return static_cast<DrdaDescriptor*>(req.paramDescriptors.at(i));
  }
  void capture(const std::string& record, const char* name) {
    const char* dir = getenv("DRDA_CAPTURE_DIR");
    if (!dir || !*dir) return;
    std::ofstream out(std::string(dir) + "/" + name, std::ios::binary);
    out << lastChain(zutest::readFile(record + ".1.reply"));
  }

};

TEST_F(DerbyStatementTest, DescribeOfTheTestTable) {
  for (bool sqlam6 : {false, true}) {
    SCOPED_TRACE(sqlam6 ? "SQLAM 6" : "SQLAM 7");
    errors().clear();
    drdatest::DrdaProxy proxy;
    std::string record = home() + (sqlam6 ? "/s6" : "/s7");
    logon(proxy, record, sqlam6);
    ASSERT_EQ(comm.sqlamLevel, sqlam6 ? 6 : 7);
    DrdaStatementRequest req(&comm);
    const int prepared = prepare(req, "select id, name, amount, ts from t1");
    capture(record, sqlam6 ? "sqldard6.reply" : "sqldard7.reply");
    ASSERT_EQ(prepared, 0) << errorNumbers();
    EXPECT_EQ(r.current->position, r.current->totalLength());
    ASSERT_EQ(req.paramDescriptors.getCount(), 4u);
    struct Column {
      const char* name;
      uint16_t db2Type;
      uint8_t drdaType;
      uint16_t length;
      uint8_t precision;
      uint8_t scale;
    } expected[] = {{"ID", 496, 0x02, 4, 10, 0},
                    {"NAME", 449, 0x3F, 40, 0, 0},
                    {"AMOUNT", 485, 0x0F, 6, 10, 2},
                    {"TS", 393, 0x25, 26, 26, 6}};
    for (int i = 0; i < 4; i++) {
      SCOPED_TRACE(expected[i].name);
      DrdaDescriptor* d = at(req, i);
      EXPECT_STREQ(d->name, expected[i].name);
      EXPECT_EQ(d->unnamed, 0u);
      EXPECT_EQ(d->db2Type, expected[i].db2Type);
      EXPECT_EQ(d->drdaType, expected[i].drdaType);
      EXPECT_EQ(d->length, expected[i].length);
      if (expected[i].precision) {
        EXPECT_EQ(d->precision, expected[i].precision);
      }
      EXPECT_EQ(d->scale, expected[i].scale);
      // The extended describe of SQLAM 7 names the base table.
      EXPECT_STREQ(d->baseTableName, sqlam6 ? "" : "T1");
    }
    EXPECT_EQ(at(req, 1)->ccsid, 1208);
    EXPECT_EQ(at(req, 0)->nullable, 0u);
    EXPECT_EQ(at(req, 1)->nullable, 1u);
    EXPECT_EQ(errorNumbers(), "");
    wire.closePipe();
    proxy.stop();
  }
}

// 1000 columns: the SQLDARD is longer than one segment and takes the
// extended length; every name comes back in order and the walk ends.
TEST_F(DerbyStatementTest, ContinuedSqldardOfAThousandColumns) {
  drdatest::DrdaProxy proxy;
  std::string record = home() + "/wide";
  logon(proxy, record, false);
  std::string text = "select ";
  for (int i = 1; i <= 1000; i++) {
    char column[24];
    snprintf(column, sizeof column, "%s1 as c%04d", i > 1 ? ", " : "", i);
    text += column;
  }
  text += " from sysibm.sysdummy1";
  DrdaStatementRequest req(&comm);
  ASSERT_EQ(prepare(req, text), 0) << errorNumbers();
  EXPECT_EQ(r.current->position, r.current->totalLength());
  ASSERT_EQ(req.paramDescriptors.getCount(), 1000u);
  for (int i = 0; i < 1000; i++) {
    char name[16];
    snprintf(name, sizeof name, "C%04d", i + 1);
    ASSERT_STREQ(at(req, i)->name, name) << i;
  }
  EXPECT_EQ(errorNumbers(), "");
  wire.closePipe();
  proxy.stop();
  Bytes replyChain = lastChain(zutest::readFile(record + ".1.reply"));
  EXPECT_GT(replyChain.size(), 32767u);
  capture(record, "sqldard1000.reply");
}

}  // namespace
