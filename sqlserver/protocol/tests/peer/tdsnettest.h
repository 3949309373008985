// Fixture of the packet and token tests: a connection of the driver whose
// socket is open to the TDS peer and which is marked logged in (the login
// itself is not used here), and a statement on it.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tdsconnect.h"
#include "tdsdiag.h"
#include "tdslogin.h"
#include "tdspacket.h"
#include "tdspeer.h"
#include "tdssocket.h"
#include "tdsstatement.h"
#include "tdstest.h"
#include "tdstoken.h"

// A login text field of the connection from ASCII.
inline void setText(uint16_t* field, const std::string& text) {
  for (size_t i = 0; i <= text.size(); ++i) field[i] = i < text.size() ? static_cast<uint8_t>(text[i]) : 0;
}

// The native error of a handle's first diagnostic, -1 without one.
inline SQLINTEGER firstNative(SQLSMALLINT type, SQLHANDLE handle, std::string* text = nullptr,
                              std::string* state = nullptr) {
  SQLWCHAR s[6] = {}, t[1024] = {};
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  if (tdsw::SQLGetDiagRecWide(type, handle, 1, s, &native, t, 1024, &length) != SQL_SUCCESS) return -1;
  if (text) *text = narrow(reinterpret_cast<const uint16_t*>(t));
  if (state) *state = narrow(reinterpret_cast<const uint16_t*>(s));
  return native;
}

class NetTest : public TdsTest {
 protected:
  void SetUp() override {
    TdsTest::SetUp();
    useDriverCatalogue();
  }
  void TearDown() override {
    closeSocket();
    peer.reset();
    TdsTest::TearDown();
  }
  // The statement dropped and the connection's socket closed (start opens
  // them again).
  void closeSocket() {
    if (stmt) tdsw::SQLFreeStmt(stmt, SQL_DROP);
    stmt = nullptr;
    if (conn && conn->socket) {
      uint32_t e;
      tdsw::ConnectionClose(conn->socket, &e);
      tdsw::SQLFreeMemory(conn, conn->socket);
      conn->socket = nullptr;
    }
  }
  // Starts the peer and opens the connection's socket to it.
  void start(std::vector<tdspeer::Step> script = {}, tdspeer::Options options = tdspeer::Options(),
             uint16_t packetSize = 4096) {
    peer = std::make_unique<tdspeer::Peer>(std::move(script), options);
    ASSERT_TRUE(peer->ok());
    tdsw::LoadCommLayer(conn);
    conn->socket = static_cast<tdsw::SocketConnection*>(tdsw::SQLAllocateMemory(conn, conn->network.objectSize()));
    ASSERT_NE(conn->socket, nullptr);
    conn->socket->fd = -1;
    conn->socket->owner = conn;
    std::string a = "127.0.0.1," + std::to_string(peer->port());
    std::u16string w(a.begin(), a.end());
    uint32_t e = 0;
    ASSERT_EQ(conn->network.openW(conn->socket, reinterpret_cast<const uint16_t*>(w.c_str()), &e), 1u);
    // What the login would have left.
    conn->tdsVersion = 0x70;
    conn->packetSize = packetSize;
    conn->netFlags |= tdsw::kNetLoggedIn;
    conn->attributes[tdsw::kSlotConnectionDead] = 0;
    conn->textSizeDefault = 0;
    ASSERT_EQ(tdsw::SQLAllocStmt(dbc, &stmt), SQL_SUCCESS);
    st = static_cast<tdsw::StatementRecord*>(stmt);
  }
  // Sends the batch and reads its response as after an execution.
  int16_t run(const std::string& text, uint16_t mode = tdsw::kStreamNewResponse) {
    if (send(text) != 0) return -9;
    return tdsw::ProcessTDSStream(st, mode, 0);
  }
  // The peer's answer to a language batch, cut to packetSize (0: the
  // connection's).
  static tdspeer::Step reply(const std::string& text, const tdspeer::Bytes& tokens, size_t packetSize = 0) {
    tdspeer::Step s = tdspeer::step(tdspeer::Kind::Language, text, tokens);
    s.packetSize = packetSize;
    return s;
  }
  // Queues a language batch (UTF-16LE) and sends it.
  int16_t send(const std::string& text, uint16_t wait = 0) {
    std::u16string w(text.begin(), text.end());
    if (tdsw::queuepacket_stmt(conn, st, w.data(), static_cast<int32_t>(2 * w.size()), wait, 1) != 0) return -9;
    return tdsw::sendpacket(conn, st, 1, wait);
  }
  // The composed text and SQLSTATE of a record of the statement.
  std::string record(int n, std::string* state = nullptr, SQLINTEGER* native = nullptr) {
    SQLWCHAR s[6] = {}, text[1024] = {};
    SQLINTEGER nat = 0;
    SQLSMALLINT len = 0;
    if (tdsw::SQLGetDiagRecWide(SQL_HANDLE_STMT, stmt, static_cast<SQLSMALLINT>(n), s, &nat, text, 1024, &len) !=
        SQL_SUCCESS)
      return "(none)";
    if (state) *state = narrow(reinterpret_cast<const uint16_t*>(s));
    if (native) *native = nat;
    return narrow(reinterpret_cast<const uint16_t*>(text));
  }
  // The language batches the peer received, in order.
  std::vector<std::string> batches() {
    std::vector<std::string> out;
    for (const tdspeer::Request& r : peer->requests(tdspeer::Kind::Language)) out.push_back(r.text);
    return out;
  }
  std::unique_ptr<tdspeer::Peer> peer;
  SQLHSTMT stmt = nullptr;
  tdsw::StatementRecord* st = nullptr;
};

// Fixture of the tests that log on to the peer's SQL mode (an embedded
// engine behind the peer's codec) as an application does: the peer, and the
// connection logged on to it.
class SqlModeTest : public TdsTest {
 protected:
  void SetUp() override {
    TdsTest::SetUp();
    useDriverCatalogue();
    tdspeer::Options o;
    o.sqlDatabase = ":memory:";
    peer = std::make_unique<tdspeer::Peer>(std::vector<tdspeer::Step>{}, o);
    ASSERT_TRUE(peer->ok());
    std::string text = "Address=127.0.0.1," + std::to_string(peer->port()) + ";UID=bob;PWD=pw";
    std::u16string in(text.begin(), text.end());
    SQLWCHAR out[1024] = {};
    SQLSMALLINT length = 0;
    std::string failure, state;
    const SQLRETURN rc = tdsw::SQLDriverConnectWide(dbc, nullptr, reinterpret_cast<SQLWCHAR*>(&in[0]), SQL_NTS, out,
                                                    1024, &length, SQL_DRIVER_NOPROMPT);
    if (!SQL_SUCCEEDED(rc)) firstNative(SQL_HANDLE_DBC, dbc, &failure, &state);
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << state << " " << failure;
  }
  void TearDown() override {
    if (conn->socket) tdsw::CloseServerConnection(conn);
    peer.reset();
    TdsTest::TearDown();
  }
  std::unique_ptr<tdspeer::Peer> peer;
};
