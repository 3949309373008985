// Derby request tests: the driver's own connection state, logged on to the
// plain server through a recording proxy.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "derbyserver.h"
#include "derbywire.h"
#include "drdacommunication.h"
#include "drdalogin.h"
#include "drdaproxy.h"
#include "ownedtext.h"

namespace drdatest {

class DerbySessionTest : public DerbyWireTest {
 protected:
  void SetUp() override {
    DerbyWireTest::SetUp();
    useModuleCatalogue("drdaprotocol", DRDA_FRAGMENTS);
    comm.hooks = &hooks;
  }
  // The proxy records under `record`; the requests use the package Derby
  // ships and the sections given.
  void logon(DrdaProxy& proxy, const std::string& record, std::vector<uint32_t> sections, bool sqlam6 = false) {
    int port = DerbyEnvironment::instance()->plain.port;
    ASSERT_TRUE(proxy.start(port, record));
    ASSERT_EQ(open(ZU_PROTOCOL_TCPIP, proxy.port()), 0) << errorNumbers();
    portText = std::to_string(proxy.port());
    DrdaLogonInput in;
    in.userId = DerbyEnvironment::kUser;
    in.password = DerbyEnvironment::kPassword;
    in.rdbName = DerbyEnvironment::kDatabase;
    in.host = "127.0.0.1";
    in.port = portText.c_str();
    in.useSqlam6 = sqlam6 ? 1 : 0;
    ASSERT_EQ(drdaLogon(&comm, in), 0) << errorNumbers();
    if (!comm.collection) comm.collection = copyText("NULLID");
    if (!comm.packageName) comm.packageName = copyText("KWOS510");
    comm.freeSections = std::move(sections);
  }

  DrdaCommunication comm{&wire, &r, &w};
  QuietHooks hooks;
  std::string portText;
};

}  // namespace drdatest
