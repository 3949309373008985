// Execute requests against Derby through the recording proxy: an immediate
// INSERT and its duplicate, and a prepared INSERT with integer, UTF-8 text,
// packed decimal and timestamp parameters, read back with Derby's own ij.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "derbyserver.h"
#include "derbysession.h"
#include "derbywire.h"
#include "drdacommunication.h"
#include "drdadescriptor.h"
#include "drdaexecuterequest.h"
#include "drdalogin.h"
#include "ownedtext.h"
#include "drdaproxy.h"
#include "sqlstate.h"
#include "zumemory.h"

namespace {

testing::Environment* const kDerby = testing::AddGlobalTestEnvironment(new drdatest::DerbyEnvironment);

using drdatest::DerbyEnvironment;

// What Derby's ij prints for a query through the network client.
std::string ijQuery(const std::string& home, const std::string& sql) {
  const std::string script = home + "/readback.sql";
  FILE* f = fopen(script.c_str(), "w");
  if (!f) return "<no script>";
  // The semicolon after the query is added here, so callers pass the SQL without one.
  fprintf(f, "connect 'jdbc:derby://127.0.0.1:%d/%s;user=%s;password=%s';\n%s;\ndisconnect;\nexit;\n",
          DerbyEnvironment::instance()->plain.port, DerbyEnvironment::kDatabase, DerbyEnvironment::kUser,
          DerbyEnvironment::kPassword, sql.c_str());
  // Closing flushes the script to disk before the ij process opens it.
  fclose(f);
  // Output is forced to UTF-8 so that non-ASCII column values can be compared byte for byte, and
  // stderr is merged in so that a failed run shows up in the test message.
  const std::string command =
      "/usr/bin/java -Dij.outfile=/dev/stdout -Dderby.ui.codeset=UTF-8 -cp "
      "/usr/share/java/derbyclient.jar:/usr/share/java/derbytools.jar org.apache.derby.tools.ij " +
      script + " 2>&1";
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

// Gives each test a logged-on connection through the proxy and a freshly created, empty table.
// Both tests use the same table name, which works because TearDown drops it.
class DerbyExecuteTest : public drdatest::DerbySessionTest {
 protected:
  void SetUp() override {
    DerbySessionTest::SetUp();
    logon(proxy, home() + "/exec", {1, 2, 3});
    // The server outlives the test: its rows go to a table of its own,
    // made here and dropped at the end (autocommit keeps both).
    DrdaExecuteStatementRequest create(&comm);
    ASSERT_EQ(immediate(create, "create table " + table +
                                    " (id int primary key, name varchar(40), amount decimal(10,2), ts timestamp)"),
              0)
        << errorNumbers();
    // Set only after the create succeeded: GoogleTest runs TearDown even when SetUp fails, and the
    // drop must not run without a table.
    created = true;
  }
  void TearDown() override {
    if (created) {
      DrdaExecuteStatementRequest drop(&comm);
      EXPECT_EQ(immediate(drop, "drop table " + table), 0) << errorNumbers();
    }
    // The drop above needs the connection, so the pipe closes after it, and the proxy stops only
    // once the pipe is closed.
    wire.closePipe();
    proxy.stop();
    DerbySessionTest::TearDown();
  }
  // The result names the stage that failed: 1 for writing, 2 for sending, 3 for the reply. The
  // duplicate test expects 3, which shows that the request went out and the refusal came back in
  // the reply.
  int immediate(DrdaExecuteStatementRequest& req, const std::string& text) {
    if (req.writeEXCSQLIMM(text.c_str(), static_cast<uint32_t>(text.size()))) return 1;
    if (req.submitRequest()) return 2;
    return req.processReply() ? 3 : 0;
  }

  drdatest::DrdaProxy proxy;
  const std::string table = "EXECROWS";
  bool created = false;
};

TEST_F(DerbyExecuteTest, ImmediateInsertCountsItsRowAndTheDuplicateIsRefused) {
  DrdaExecuteStatementRequest req(&comm);
  const std::string insert = "insert into " + table + " values (301, 'immediate', 1.25, null)";
  ASSERT_EQ(immediate(req, insert), 0) << errorNumbers();
  EXPECT_EQ(req.rowCount, 1);
  EXPECT_EQ(errorNumbers(), "");
  // The reply must be consumed to its last byte.
  EXPECT_EQ(r.current->position, r.current->totalLength());

  DrdaExecuteStatementRequest again(&comm);
  EXPECT_EQ(immediate(again, insert), 3);
  ASSERT_GE(errors().getCount(), 1u);
  ZuError* e = errors().errorAt(0);
  EXPECT_EQ(stateOf(e), "23505");
  const std::string text = reinterpret_cast<const char*>(e->getErrorText());
  // Derby's tokens: the constraint and the table.
  EXPECT_NE(text.find(table), std::string::npos) << text;
}

TEST_F(DerbyExecuteTest, PreparedInsertWithParametersReadsBackExactly) {
  DrdaExecuteStatementRequest req(&comm);
  const std::string text = "insert into " + table + " values (?, ?, ?, ?)";
  ASSERT_EQ(req.writePRPSQLSTT(text.c_str(), static_cast<uint32_t>(text.size()), 0, 0, 0), 0);
  // Prepare and describe are both written before the one submitRequest, and their reply supplies
  // the four parameter descriptors used below.
  ASSERT_EQ(req.writeDSCSQLSTT(0), 0);
  ASSERT_EQ(req.submitRequest(), 0) << errorNumbers();
  // The qualified name selects the processReply of DrdaStatementRequest, since this reply answers
  // prepare and describe; the plain call further down handles the execute.
  ASSERT_EQ(req.DrdaStatementRequest::processReply(), 0) << errorNumbers();
  ASSERT_EQ(req.paramDescriptors.getCount(), 4u);
  auto at = [&](ZUSIZE_T i) { return static_cast<DrdaDescriptor*>(req.paramDescriptors.at(i)); };
  // The mask drops the lowest bit, which marks a nullable type in DRDA, so 0x02 and 0x03 both pass
  // as integer.
  EXPECT_EQ(at(0)->drdaType & 0xFE, 0x02);
  EXPECT_EQ(at(2)->drdaType & 0xFE, 0x0E);
  EXPECT_EQ(at(3)->drdaType & 0xFE, 0x24);
  for (ZUSIZE_T i = 0; i < 4; i++) {
    at(i)->paramMode = DRDA_MODE_INPUT;
    at(i)->isNull = 0;
    ASSERT_EQ(at(i)->data.assureSpace(128), 0);
  }
  int32_t id = 302;
  memcpy(at(0)->data.data, &id, 4);
  at(0)->dataLength = 4;
  // The literal is split before the "e" because the escape \x9F would otherwise take that letter
  // as a further hex digit.
  const std::string name = "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC";  // "Grüße €" in UTF-8
  memcpy(at(1)->data.data, name.data(), name.size());
  // The length counts bytes, not characters: these 7 characters take 11 bytes.
  at(1)->dataLength = static_cast<uint32_t>(name.size());
  at(1)->ccsid = 1208;
  InternalDecimal amount = {};
  // The exponent is the number of digits before the decimal point: 4 of the 6 digits 123456 give
  // 1234.56.
  amount.exponent = 4;
  amount.digitCount = 6;
  memcpy(amount.digits, "123456", 6);
  memcpy(at(2)->data.data, &amount, sizeof amount);
  at(2)->dataLength = sizeof amount;
  // Six 16-bit fields fill 12 bytes, so the 32-bit fraction follows without padding. It counts
  // nanoseconds, so 123456000 reads back as .123456.
  struct {
    int16_t year;
    uint16_t month, day, hour, minute, second;
    uint32_t fraction;
  } stamp = {2026, 12, 16, 10, 45, 30, 123456000};
  memcpy(at(3)->data.data, &stamp, sizeof stamp);
  at(3)->dataLength = sizeof stamp;

  ASSERT_EQ(req.execute(nullptr, 0, 0), 0) << errorNumbers();
  ASSERT_EQ(req.submitRequest(), 0) << errorNumbers();
  ASSERT_EQ(req.processReply(), 0) << errorNumbers();
  EXPECT_EQ(req.rowCount, 1);
  EXPECT_EQ(errorNumbers(), "");

  // A separate process reads the row, so the check does not rest on the driver's own decoding of
  // values.
  const std::string shown = ijQuery(home(), "select id, name, amount, ts from " + table + " where id = 302");
  EXPECT_NE(shown.find("302"), std::string::npos) << shown;
  EXPECT_NE(shown.find(name), std::string::npos) << shown;
  EXPECT_NE(shown.find("1234.56"), std::string::npos) << shown;
  EXPECT_NE(shown.find("2026-12-16 10:45:30.123456"), std::string::npos) << shown;
}

}  // namespace
