// The rows of cursor replies over a socket without a peer: a combined
// execute with the first fetch, then a fetch, then out-bind values, each
// reading what the input holds as the server's reply.
//
// Input: byte 0: bits 0-1 the server version (81700, 92040, 102010),
// bit 2 longs in memory, bit 3 conversion flags 2, bit 4 time zones kept as
// timestamps, bits 5-7 the piece size of the socket's reads. Byte 1: bits
// 0-2 the number of defines less one, bits 3-5 the rows asked for less one,
// bits 6-7 the number of out binds (3: the older execute and fetch
// calls instead, without out binds). Then one byte per define: its type
// (from kTypes) and, in the high bits, its room. The rest is what the server
// sends: DATA packets of row headers, bit vectors, row data, return
// parameters and status messages.
//
// Checks:
// - every call ends with a status of the exchange, the rows or the values;
// - every stored length is within its item's room (AddressSanitizer
//   watches the row buffers, sized for exactly the rows asked for);
// - every return code marks a cut value or none;
// - the read position never passes the packet's data.
#include <memory>
#include <string>
#include <vector>

#include "fuzzsupport.h"
#include "memorysock.h"
#include "ttcfuzz.h"
#include "ttcserver.h"
#include "ttcstmt.h"
#include "zucharconv.h"
#include "zuconvcache.h"
#include "zudatastream.h"

namespace {

const unsigned char kTypes[24] = {1, 2, 3, 4, 6, 8, 9, 11, 12, 15, 23, 24, 94, 95, 96, 100, 101, 102, 112, 113, 114,
                                  180, 181, 231};
const uint32_t kRooms[8] = {0, 1, 7, 13, 22, 34, 160, 300};
const uint32_t kVersions[4] = {81700, 92040, 102010, 92040};

bool known(int16_t rc) { return ttcfuzz::callStatus(rc) || rc == static_cast<int16_t>(TTC_MSG_NO_MEMORY); }

bool isLong(unsigned char t) { return t == 8 || t == 24 || t == 94 || t == 95; }

struct Column {
  std::vector<unsigned char> buffer;
  std::vector<int16_t> indicators;
  std::vector<uint16_t> lengths;
  std::vector<uint16_t> returnCodes;
  std::vector<ZuMultiMemorySource*> sources;
  std::unique_ptr<TTCStmt> cursor;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::begin();
  fuzz::Input in(data, size);
  uint8_t options = in.byte();
  uint8_t shape = in.byte();
  static const uint32_t kPieces[8] = {1, 3, 11, 64, 1000, 4096, 8192, 65536};
  uint32_t defineCount = (shape & 7) + 1;
  uint32_t rows = ((shape >> 3) & 7) + 1;
  uint32_t outBinds = shape >> 6;
  std::vector<uint8_t> kinds;
  for (uint32_t i = 0; i < defineCount; i++) kinds.push_back(in.byte());
  MemorySock sock(in.rest(), kPieces[(options >> 5) & 7]);

  static CharacterConverter* cc = [] {
    auto* c = new CharacterConverter;
    c->initialize(31);
    return c;
  }();
  ZuICUHandleCache cache{};
  cache.initialize(8);
  TTCErrorHandler handler(nullptr, 106, nullptr);
  TTCConnData conn;
  conn.fetchTswtzAsTimestamp = (options >> 4) & 1;
  TTCServer server;
  server.errorHandler = &handler;
  server.connData = &conn;
  server.connected = 1;
  server.serverVersion = kVersions[options & 3];
  server.conversionFlags = (options & 8) ? 2 : 0;
  server.wireOptimizations[2] = 1;
  server.socket = &sock;
  server.readBuffer.converter = cc;
  server.readBuffer.conversion = &cache;
  {
    TTCStmt stmt(&server);
    FUZZ_CHECK(stmt.oOpenRefCur() == 0, "no buffers");
    if (options & 4) stmt.flags |= TTCStmt::longsInMemory;
    static const unsigned short sql[] = {'S', 'E', 'L', 'E', 'C', 'T', ' ', 'a', ' ', 'F', 'R', 'O', 'M', ' ', 't'};
    FUZZ_CHECK(stmt.stmtPrepare(sql, 15) == 0, "prepare");

    std::vector<Column> columns(defineCount);
    std::vector<TTCDefine*> defines(defineCount, nullptr);
    for (uint32_t i = 0; i < defineCount; i++) {
      unsigned char type = kTypes[(kinds[i] & 31) % 24];
      uint32_t room = kRooms[kinds[i] >> 5];
      if (type == 181 && !conn.fetchTswtzAsTimestamp && room < 27) room = 27;
      if (isLong(type) && (stmt.flags & TTCStmt::longsInMemory) && room < 8) room = 8;
      Column& c = columns[i];
      TTCDefine probe(nullptr);
      probe.validateAndSetType(type, room);
      uint32_t stride = (type == 1 || type == 181) ? (probe.maxLength + 3) & ~3u : probe.maxLength;
      uint32_t slot = stride > room ? stride : room;
      c.buffer.assign(static_cast<size_t>(slot) * rows + (slot ? 0 : 1), 0);
      c.indicators.assign(rows, 0);
      c.lengths.assign(rows, 0);
      c.returnCodes.assign(rows, 7);
      if (isLong(type) && (stmt.flags & TTCStmt::longsInMemory)) {
        for (uint32_t r = 0; r < rows; r++) {
          c.sources.push_back(new ZuMultiMemorySource(256));
          memcpy(&c.buffer[static_cast<size_t>(r) * slot], &c.sources.back(), sizeof(void*));
        }
      }
      // A cursor column's buffer is the statement that takes the cursor.
      void* target = c.buffer.data();
      if (type == 102 || type == 116) {
        c.cursor.reset(new TTCStmt(&server));
        target = c.cursor.get();
      }
      FUZZ_CHECK(stmt.defineByPos(&defines[i], i + 1, target, static_cast<int32_t>(room), type, 31, 1,
                                  c.indicators.data(), c.lengths.data(), c.returnCodes.data()) == 0,
                 "define");
    }

    const bool older = outBinds == 3;
    if (older) {
      outBinds = 0;
      server.wireOptimizations[0] = server.wireOptimizations[1] = 1;
    }
    uint32_t fetch = rows;
    int16_t rc = older ? stmt.stmtExecute(1, 0, &fetch) : stmt.stmtExecuteOall8(1, 0, 1, &fetch);
    FUZZ_CHECK(known(rc), "execute status " + std::to_string(rc));
    TTCNetReadBuffer& r = stmt.readBuffer;
    FUZZ_CHECK(r.position <= r.dataLength, "read past the packet");
    if (rc == 0 && stmt.state == 32) {
      if (!stmt.cursorId) stmt.cursorId = 1;
      r.status = 0;
      rc = older ? stmt.stmtFetch(rows, 0) : stmt.stmtFetchOall8(rows, 0);
      FUZZ_CHECK(known(rc), "fetch status " + std::to_string(rc));
      FUZZ_CHECK(r.position <= r.dataLength, "read past the packet");
    }
    for (uint32_t i = 0; i < defineCount; i++) {
      uint32_t room = static_cast<uint32_t>(defines[i]->bufferLength);
      if (defines[i]->maxLength > room) room = defines[i]->maxLength;
      bool inMemory = (isLong(defines[i]->dataType) && (stmt.flags & TTCStmt::longsInMemory)) || columns[i].cursor;
      for (uint32_t k = 0; k < rows && !inMemory; k++)
        FUZZ_CHECK(columns[i].lengths[k] <= (room > 0xFFFF ? 0xFFFF : room), "length beyond the room");
      // A value's return code says it was cut, or nothing; rows the reply
      // never reached keep what they held.
      for (uint32_t k = 0; k < rows; k++) {
        const uint16_t code = columns[i].returnCodes[k];
        FUZZ_CHECK(code == 0 || code == kTTCValueCut || code == 7, "return code " + std::to_string(code));
      }
    }

    // Out binds of a PL/SQL reply.
    if (outBinds && rc != TTC_LOST && rc != ttc::kNotConnected) {
      stmt.oClose();
      stmt.cursorId = 0;
      stmt.stmtPrepare(sql, 15);
      std::vector<std::vector<unsigned char>> values(outBinds, std::vector<unsigned char>(40));
      std::vector<int16_t> ind(outBinds);
      std::vector<uint16_t> len(outBinds);
      for (uint32_t i = 0; i < outBinds; i++) {
        TTCBind* b = nullptr;
        unsigned char type = i == 0 ? 1 : (i == 1 ? 2 : 101);
        stmt.bindByPos(&b, i + 1, values[i].data(), type == 1 ? 40 : 22, type, &ind[i], &len[i], nullptr);
        if (b) b->direction = 0x10;
      }
      r.status = 0;
      unsigned char code = 0;
      if (r.getByte(&code) == 0) {
        rc = stmt.oall8Results(0, &code);
        FUZZ_CHECK(known(rc), "out-bind status " + std::to_string(rc));
        FUZZ_CHECK(r.position <= r.dataLength, "read past the packet");
        for (uint32_t i = 0; i < outBinds; i++) FUZZ_CHECK(len[i] <= 40, "out-bind length beyond the room");
      }
    }
    stmt.cursorId = 0;
    for (Column& c : columns)
      if (c.cursor) c.cursor->cursorId = 0;
    for (Column& c : columns)
      for (ZuMultiMemorySource* s : c.sources) delete s;
  }
  server.socket = nullptr;
  server.connected = 0;
  cache.clearCache();
  return 0;
}
