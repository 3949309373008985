// A session with a connect descriptor for the connect and negotiation
// tests: fixed machine and user names, UTF-16 settings from ASCII, and a
// socket without a peer that remembers the addresses it was opened on.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "scriptsock.h"
#include "ttcserver.h"
#include "ttctestutil.h"
#include "zucharconv.h"
#include "zumemory.h"
#include "zutestenv.h"

// A heap UTF-16 copy of ASCII text, as the descriptor owns its texts.
inline unsigned short* wdup(const char* ascii) {
  size_t n = strlen(ascii);
  auto* t = static_cast<unsigned short*>(ramMalloc((n + 1) * sizeof(unsigned short)));
  for (size_t i = 0; i <= n; i++) t[i] = static_cast<unsigned char>(ascii[i]);
  return t;
}
inline char* cdup(const char* text) {
  size_t n = strlen(text);
  auto* t = static_cast<char*>(ramMalloc(n + 1));
  memcpy(t, text, n + 1);
  return t;
}
inline void setText(unsigned short** field, const char* ascii) {
  ramFree(*field);
  *field = ascii ? wdup(ascii) : nullptr;
}

struct AddressSock : ScriptSock {
  int openPipe(const unsigned char* address) override {
    opened.push_back(reinterpret_cast<const char*>(address));
    return failOpen ? -1 : 0;
  }
  int closePipe() override {
    closes++;
    return 0;
  }
  std::vector<std::string> opened;
  int closes = 0;
  bool failOpen = false;
};

class SessionTest : public ZuTestEnv {
 protected:
  static const char* machine;
  static int fixedMachine(char* b, uint32_t n) {
    snprintf(b, n, "%s", machine);
    return 0;
  }
  static int fixedUser(unsigned short* b, uint32_t n) {
    const char* u = "appuser";
    for (uint32_t i = 0; i < n; i++)
      if (!(b[i] = static_cast<unsigned char>(u[i]))) break;
    return 0;
  }
  void SetUp() override {
    ZuTestEnv::SetUp();
    useModuleCatalogue("ttcprotocol", TTC_FRAGMENTS);
    savedMachine = ttcGetMachineName;
    savedUser = ttcGetHostUser;
    machine = "dbclient";
    ttcGetMachineName = fixedMachine;
    ttcGetHostUser = fixedUser;
    ASSERT_EQ(cc.initialize(31), 0);
    data.converter = &cc;
    setText(&data.hostName, "dbhost");
    setText(&data.portNumber, "1521");
    setText(&data.sid, "ORCL");
    setText(&data.protocol, "TCP");
  }
  void TearDown() override {
    ttcGetMachineName = savedMachine;
    ttcGetHostUser = savedUser;
    ZuTestEnv::TearDown();
  }
  // The session over a socket without a peer; the session owns it.
  AddressSock* scripted() {
    auto* s = new AddressSock;
    delete server.socket;
    server.socket = s;
    return s;
  }
  int records() {
    int n = 0;
    for (TTCError* e = handler.getLastErrorRecord(); e; e = e->getNext()) n++;
    return n;
  }
  TTCError* last() { return handler.getLastErrorRecord(); }

  int (*savedMachine)(char*, uint32_t) = nullptr;
  int (*savedUser)(unsigned short*, uint32_t) = nullptr;
  CharacterConverter cc;
  TTCConnData data;
  TTCErrorHandler handler{nullptr, 106, nullptr};
  TTCServer server{&handler};
};
inline const char* SessionTest::machine = "dbclient";
