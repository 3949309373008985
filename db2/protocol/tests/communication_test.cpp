#include <gtest/gtest.h>

#include <cstring>

#include "drdacommunication.h"
#include "drdanetreadbuffer.h"
#include "drdanetwritebuffer.h"
#include "zumemory.h"

namespace {

char* copy(const char* text) {
  size_t n = strlen(text) + 1;
  char* c = static_cast<char*>(ramMalloc(n));
  memcpy(c, text, n);
  return c;
}

class CommunicationTest : public ::testing::Test {
 protected:
  void declare(const char* className, int16_t version, const char* typeDefinition = nullptr) {
    comm.serverClassName = className ? copy(className) : nullptr;
    comm.typeDefinitionName = typeDefinition ? copy(typeDefinition) : nullptr;
    comm.serverVersion = version;
    comm.setServerInfo();
  }
  // Every capability flag, in one word per flag.
  std::vector<uint32_t> capabilities() const {
    return {comm.lobCapable,     comm.reexecuteCapable, comm.procedureResultSets, comm.bigintCapable,
            comm.interruptCapable, comm.rowidCapable,   comm.graphicCapable,      comm.catalogProcedures,
            comm.extendedSqlda,  comm.multiRowInput,    comm.atomicChain,         comm.parameterBinding,
            comm.longLobLength};
  }

  DrdaNetReadBuffer r;
  DrdaNetWriteBuffer w;
  DrdaCommunication comm{nullptr, &r, &w};
};

TEST_F(CommunicationTest, ClassByServerClassName) {
  struct Case {
    const char* name;
    int16_t serverClass;
  };
  const Case cases[] = {{"qdb2", 3},         {"QDB2", 3},       {"QAS", 8},   {"QDB2/LINUX", 4},
                        {"QDB2/LINUXX", 1},  {"QDB2/LINUX390", 7}, {"QDB2/6000", 2}, {"QDB2/SUN", 5},
                        {"qdb2/hpux", 6},    {"QDB2/NT", 1},    {"Apache Derby", 1}, {"", 1}};
  for (const Case& c : cases) EXPECT_EQ(DrdaCommunication::serverClassOf(c.name), c.serverClass) << c.name;
  EXPECT_EQ(DrdaCommunication::serverClassOf(nullptr), 1);
}

TEST_F(CommunicationTest, LevelsAndCapabilitiesByVersion) {
  declare("QDB2", 10, "QTDSQL370");
  EXPECT_EQ(comm.serverClass, 3);
  EXPECT_EQ(comm.serverLevel, 72);
  EXPECT_EQ(comm.interruptCapable, 1u);
  EXPECT_EQ(comm.bigintCapable, 0u);
  EXPECT_EQ(comm.bigEndian, 1u);
  EXPECT_EQ(r.serverBigEndian, 1u);
  EXPECT_EQ(w.hexFloat, 1u);
  EXPECT_EQ(comm.serverInfoSet, 1u);
  comm.reset();

  declare("QDB2/LINUX", 10);
  EXPECT_EQ(comm.serverLevel, 137);
  EXPECT_EQ(comm.longLobLength, 0u);
  EXPECT_EQ(comm.bigintCapable, 1u);
  EXPECT_EQ(comm.rowFetch, 0u);
  EXPECT_EQ(comm.serverCommitBehaviour, 1);
  // No type definition name from the server: the order of the one the
  // logon sent (QTDSQLASC, big-endian), in both buffers.
  EXPECT_EQ(comm.bigEndian, 1u);
  EXPECT_EQ(r.serverBigEndian, 1u);
  EXPECT_EQ(w.serverBigEndian, 1u);
  EXPECT_EQ(w.hexFloat, 0u);
  comm.reset();
  declare("QDB2/LINUX", 10, "QTDSQLX86");
  EXPECT_EQ(comm.bigEndian, 0u);
  EXPECT_EQ(r.serverBigEndian, 0u);
  EXPECT_EQ(w.serverBigEndian, 0u);
  comm.reset();

  declare("QDB2/LINUX", 9, "qtdsqlx86");
  EXPECT_EQ(comm.serverLevel, 137);
  EXPECT_EQ(comm.longLobLength, 1u);
  comm.reset();

  declare("QAS", 6);
  EXPECT_EQ(comm.serverLevel, 15);
  EXPECT_EQ(comm.multiRowInput, 1u);
  EXPECT_EQ(comm.longLobLength, 1u);
  comm.reset();
  comm.serverRelease = 25;
  declare("QAS", 5);
  EXPECT_EQ(comm.serverLevel, 12);
  EXPECT_EQ(comm.multiRowInput, 0u);
  EXPECT_EQ(comm.lobCapable, 1u);
}

// A server of the LUW class whose product is not the class's own (Derby
// answers "CSS10140") takes rows of input one EXCSQLSTT each: no multi-row
// input and no atomic chain, whatever its version. The class's own product
// and a server that named none keep both.
TEST_F(CommunicationTest, OtherProductOfTheClassTakesNoMultiRowInput) {
  const struct {
    const char* productId;
    uint32_t multiRow;
  } cases[] = {{"CSS10140", 0}, {"SQL10050", 1}, {"SQL09070", 1}, {nullptr, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.productId ? c.productId : "none");
    comm.reset();
    comm.productId = c.productId ? copy(c.productId) : nullptr;
    declare(nullptr, 10);
    EXPECT_EQ(comm.serverLevel, 137);
    EXPECT_EQ(comm.multiRowInput, c.multiRow);
    EXPECT_EQ(comm.atomicChain, c.multiRow);
    EXPECT_EQ(comm.lobCapable, 1u);
  }
  comm.reset();
}

TEST_F(CommunicationTest, ReconnectElsewhereKeepsNoCapability) {
  declare("QDB2", 9, "QTDSQLASC");
  comm.reset();
  EXPECT_EQ(capabilities(), std::vector<uint32_t>(13, 0));
  declare("QAS", 4);
  EXPECT_EQ(comm.serverLevel, 1);
  // Only what iSeries sets for every version.
  std::vector<uint32_t> expected(13, 0);
  expected[3] = expected[11] = 1;  // BIGINT, parameter binding
  EXPECT_EQ(capabilities(), expected);
  EXPECT_EQ(w.hexFloat, 0u);
}

// A server that announces no interrupt target must not inherit the previous
// server's token length and address.
TEST_F(CommunicationTest, ResetForgetsTheInterruptTargetAndSecurityData) {
  comm.interruptToken = static_cast<unsigned char*>(ramMalloc(8));
  comm.interruptTokenLength = 8;
  comm.cancelHost = copy("db.example");
  comm.cancelPort = copy("446");
  comm.securityData = static_cast<unsigned char*>(ramMalloc(4));
  comm.securityDataLength = 4;
  comm.securityMechanism = 9;
  comm.queryBlockSize = 65535;
  comm.reset();
  EXPECT_EQ(comm.interruptToken, nullptr);
  EXPECT_EQ(comm.interruptTokenLength, 0);
  EXPECT_EQ(comm.cancelHost, nullptr);
  EXPECT_EQ(comm.cancelPort, nullptr);
  EXPECT_EQ(comm.securityData, nullptr);
  EXPECT_EQ(comm.securityDataLength, 0u);
  // Settings the next connect sets again stay.
  EXPECT_EQ(comm.securityMechanism, 9);
  EXPECT_EQ(comm.queryBlockSize, 65535u);
}

TEST_F(CommunicationTest, InitialValues) {
  DrdaCommunication fresh;
  EXPECT_EQ(fresh.ddmCcsid, 500);
  EXPECT_EQ(fresh.clientDbcsCcsid, 1200);
  EXPECT_EQ(fresh.clientMbcsCcsid, 1208);
  EXPECT_EQ(fresh.ccsidFor65535, -1);
  EXPECT_EQ(fresh.securityMechanism, 3);
  EXPECT_EQ(fresh.validateCertificate, 1);
  EXPECT_EQ(fresh.xmlDescribeType, -10);
  EXPECT_EQ(fresh.protocolVersion, 8);
  EXPECT_EQ(fresh.queryBlockSize, 32767u);
  EXPECT_EQ(fresh.autocommit, 1u);
  EXPECT_EQ(fresh.rowFetch, 1u);
  char text[64];
  EXPECT_EQ(fresh.getLocalIPV6Address(text, sizeof text), 0);
}

}  // namespace
