// The SQL Server driver's login reply: OpenServerConnection over network
// operations that accept any login and hand out the reply in pieces (the
// replies to a retried login follow in the same input).
//
// Input: an options byte (0x01 ODBCAppCompat on; 0x02 a user of 31
// characters, which forces TDS 7.0; 0x04 a packet size asked for), a
// piece size byte (1 to 256 bytes a read), then the reply bytes as they
// come from the server, packet headers included.
//
// Checks:
// - the result is 0, 1 or -1; logged on only when the input holds a
//   LOGINACK token byte, and never with the socket object gone;
// - the generation bits agree with the server's major version from
//   LOGINACK;
// - the product name, database and language fit their fields;
// - the packet size stays within 512 .. 32767.
#include <sqlext.h>

#include <cstring>
#include <string>

#include "fuzzsupport.h"
#include "tdsdiag.h"
#include "tdshandles.h"
#include "tdskeywords.h"
#include "tdsfakenet.h"
#include "tdslogin.h"
#include "tdspacket.h"
#include "tdssocket.h"
#include "tdsunistr.h"

namespace {

using tdsfake::stream;

// Any address opens; no descriptor is ever made.
uint32_t fakeOpen(tdsw::SocketConnection* s, const uint16_t*, uint32_t* error) {
  *error = 0;
  s->fd = -1;
  return 1;
}

uint32_t fakeClose(tdsw::SocketConnection* s, uint32_t* error) {
  *error = 0;
  s->fd = -1;
  return 1;
}

void setText(uint16_t* field, const char* text) {
  size_t i = 0;
  for (; text[i]; ++i) field[i] = static_cast<unsigned char>(text[i]);
  field[i] = 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = false;
  if (!ready) {
    fuzz::home();
    ready = true;
  }
  fuzz::begin();
  fuzz::Input in(data, size);
  const uint8_t options = in.byte();
  stream.piece = in.byte() + 1u;
  stream.data = in.rest();
  stream.at = 0;
  stream.sometimesEmpty = false;

  SQLHENV env = nullptr;
  SQLHDBC dbc = nullptr;
  if (tdsw::SQLAllocEnv(&env) != SQL_SUCCESS || tdsw::SQLAllocConnect(env, &dbc) != SQL_SUCCESS)
    fuzz::fail(__FILE__, __LINE__, "allocating the handles");
  tdsw::ConnectionRecord* c = static_cast<tdsw::ConnectionRecord*>(dbc);
  tdsw::LoadCommLayer(c);
  tdsfake::install(c->network);
  c->network.openW = fakeOpen;
  c->network.close = fakeClose;
  setText(c->workstationId, "WS");
  setText(c->userName, (options & 0x02) ? "uuuuuuuuuuuuuuuuuuuuuuuuuuuuuuu" : "user");
  setText(c->password, "pw");
  setText(c->networkAddress, "127.0.0.1,1");
  if (options & 0x04) c->attributes[tdsw::kSlotPacketSizeRequested] = 4096;
  tdsw::ODBCAppCompat = (options & 0x01) != 0;

  int16_t rc = tdsw::OpenServerConnection(c, 1);
  FUZZ_CHECK(rc == 0 || rc == 1 || rc == -1, "result " + std::to_string(rc));
  if (rc >= 0) {
    FUZZ_CHECK(stream.data.find('\xAD') != std::string::npos, "logged on without a LOGINACK");
    FUZZ_CHECK(c->socket != nullptr, "logged on without a socket");
    FUZZ_CHECK(c->netFlags & tdsw::kNetLoggedIn, "logged on without the logged-in bit");
    uint32_t generation = c->serverFlags & 0x1C000;
    if (c->serverMajor == 6)
      FUZZ_CHECK(generation == 0x8000 || generation == 0x4000, "6.x with " + std::to_string(generation));
    else if (c->serverMajor >= 7)
      FUZZ_CHECK(generation == 0x10000 || generation == 0x8000, "7+ with " + std::to_string(generation));
    else
      FUZZ_CHECK(generation == 0, "an old server with " + std::to_string(generation));
  } else {
    FUZZ_CHECK(c->socket == nullptr, "a failed login kept its socket");
    FUZZ_CHECK(!(c->netFlags & tdsw::kNetLoggedIn), "a failed login stays logged in");
  }
  FUZZ_CHECK(tdsw::unistrlen(c->serverProductName) <= 128, "product name");
  FUZZ_CHECK(tdsw::unistrlen(c->reportedServerName) <= 129, "reported server name");
  if (c->reportedServerName[0])
    FUZZ_CHECK(stream.data.find('\xAB') != std::string::npos, "a server name without an INFO");
  FUZZ_CHECK(tdsw::unistrlen(c->currentDatabase) <= 128, "database");
  FUZZ_CHECK(tdsw::unistrlen(c->currentLanguage) <= 128, "language");
  FUZZ_CHECK(c->packetSize >= 512 && c->packetSize <= 32767, std::to_string(c->packetSize));
  if (c->socket) tdsw::CloseServerConnection(c);
  tdsw::ODBCAppCompat = false;
  tdsw::SQLFreeConnect(dbc);
  tdsw::SQLFreeEnv(env);
  return 0;
}
