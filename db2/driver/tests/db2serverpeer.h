// A DB2 statement against a scripted server that answers every command of
// a chain under its own correlation id: prepares, describes, executions,
// query opens with their descriptor and data, closes and commits.
#pragma once
#include <chrono>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "db2peertest.h"
#include "db2server.h"
#include "drdapeer.h"
#include "logonpeer.h"

namespace {

class ExecuteTest : public DB2PeerTest {
 protected:
  // The logon, then chains answered by the server; the chain numbered held
  // (from 0) waits for the peer's release.
  void start(int chains, int held = -1) {
    logonpeer::Server luw;
    luw.profile = drdapeer::kDb2LUW;
    std::vector<Peer::Step> script = logonpeer::logon(luw);
    for (int i = 0; i < chains; i++) {
      script.push_back(Peer::respondTo({}, [this](const std::vector<drdapeer::ParsedDss>& r) { return server.answer(r); }));
      script.back().holdReply = i == held;
      if (i != laterAfter) continue;
      // The replies the server held back, sent once released.
      Peer::Step rest = Peer::respondTo({}, [this](const std::vector<drdapeer::ParsedDss>&) { return server.later; });
      rest.readRequest = false;
      rest.holdReply = true;
      script.push_back(rest);
    }
    peer = new Peer(script);
    ASSERT_TRUE(peer->ok());
    ASSERT_EQ(driverConnect("DRIVER={DB2};IP=127.0.0.1;PORT=" + logonpeer::port(*peer) + ";DB=S1;UID=u;PWD=p"),
              SQL_SUCCESS)
        << errorNumbers();
    // As the module's allocation does it.
    BaseStatement* s = nullptr;
    ASSERT_EQ(conn->standardEntrance(BASE_FN_ALLOC_STMT), 0);
    ASSERT_EQ(conn->allocStatement(&s), 0);
    ASSERT_EQ(s->initialize(), 0) << errorNumbers();
    conn->standardExit(SQL_SUCCESS);
    st = static_cast<DB2Statement*>(s);
  }
  SQLRETURN execDirect(const char* text) {
    std::u16string t = u16(text);
    return st->SQLExecDirectW(reinterpret_cast<const SQLWCHAR*>(t.c_str()), SQL_NTS);
  }
  // Calls execDirect again while it returns SQL_STILL_EXECUTING, at most
  // for a few seconds.
  SQLRETURN pollUntilDone(const char* text) {
    SQLRETURN rc = SQL_STILL_EXECUTING;
    for (int i = 0; i < 1000 && rc == SQL_STILL_EXECUTING; i++) {
      rc = execDirect(text);
      if (rc == SQL_STILL_EXECUTING) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return rc;
  }
  SQLRETURN prepare(const char* text) {
    std::u16string t = u16(text);
    return st->SQLPrepareW(reinterpret_cast<const SQLWCHAR*>(t.c_str()), SQL_NTS);
  }
  // The statement's diagnostics as "number state: text", one a line.
  std::string diagnostics() {
    std::string out;
    for (ZUSIZE_T i = 0; i < st->errorList.getCount(); i++) {
      const ZuError* e = st->errorList.errorAt(i);
      unsigned short s[6] = {};
      e->effectiveState(s);
      out += std::to_string(e->number) + " ";
      for (int k = 0; k < 5 && s[k]; k++) out += static_cast<char>(s[k]);
      out += ": " + narrow(e->getErrorTextW()) + "\n";
    }
    return out;
  }
  // Every chain the server answered, without the code points of objects.
  std::vector<std::vector<uint16_t>> commands() {
    std::vector<std::vector<uint16_t>> out;
    for (const std::vector<uint16_t>& c : server.chains) {
      std::vector<uint16_t> k;
      for (uint16_t cp : c)
        if (cp == kPRPSQLSTT || cp == kDSCSQLSTT || cp == kEXCSQLSTT || cp == kEXCSQLIMM || cp == kRDBCMM ||
            cp == DRDA_CP_RDBRLLBCK || cp == kOPNQRY || cp == kCLSQRY)
          k.push_back(cp);
      out.push_back(k);
    }
    return out;
  }

  Server server;
  // The chain (from 0) after which a step sends the server's later replies
  // on release; -1: none.
  int laterAfter = -1;
};

}  // namespace
