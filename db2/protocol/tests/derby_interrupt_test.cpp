// Derby and the interrupt of a running request: the server does not take
// INTRDBRQS, and the exchange that asks ends by its deadline either way, so
// that a query time-out against Derby loses the connection instead of
// waiting on it.
#include <chrono>
#include <string>

#include "derbysession.h"
#include "drdacancelrequest.h"
#include "zudeadline.h"

namespace {

testing::Environment* const kDerby = testing::AddGlobalTestEnvironment(new drdatest::DerbyEnvironment);

using drdatest::DerbySessionTest;

TEST_F(DerbySessionTest, InterruptIsRefusedWithinItsDeadline) {
  drdatest::DrdaProxy proxy;
  logon(proxy, "", {1});
  DrdaSocket second;
  DrdaNetReadBuffer sr;
  DrdaNetWriteBuffer sw;
  ASSERT_EQ(second.initialize(ZU_PROTOCOL_TCPIP), 0);
  second.setDeadline(zuDeadlineAfter(2), DRDA_ERR_TIMEOUT);
  const std::string address = "127.0.0.1," + portText;
  ASSERT_EQ(second.openPipe(reinterpret_cast<const unsigned char*>(address.c_str())), 0) << errorNumbers();
  ASSERT_EQ(sw.initialize(), 0);
  ASSERT_EQ(sr.initialize(), 0);
  second.bind(&sw);
  second.bind(&sr);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(drdaSendCancel(comm, &second, &sr, &sw), 1);
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 3.0);
  EXPECT_GT(errors().getCount(), 0u);
  sw.reset();
  sr.reset();
  second.closePipe();
}

}  // namespace
