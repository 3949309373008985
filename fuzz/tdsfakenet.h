// The network operations of the SQL Server fuzz targets: the server's
// bytes handed out from the input in pieces, writes taken whole, and a
// read that finds nothing more reported as a time-out.
#pragma once
#include <cstring>
#include <string>
#include <utility>

#include "fuzzsupport.h"
#include "tdscolumns.h"
#include "tdspacket.h"
#include "tdssocket.h"

namespace tdsfake {

struct Stream {
  std::string data;
  size_t at = 0;
  size_t piece = 1;
  bool sometimesEmpty = false;
  unsigned polls = 0;
  size_t reads = 0;
};
inline Stream stream;

// The response the fakes hand out next, piece bytes a read.
inline void play(std::string data, size_t piece, bool sometimesEmpty = false) {
  stream.data = std::move(data);
  stream.piece = piece;
  stream.at = 0;
  stream.sometimesEmpty = sometimesEmpty;
  stream.polls = 0;
  stream.reads = 0;
}

inline uint32_t fakeRead(tdsw::SocketConnection* s, unsigned char* buffer, uint32_t readCount, uint32_t readMax,
                         uint32_t, uint32_t* error) {
  *error = 0;
  ++stream.reads;
  size_t left = stream.data.size() - stream.at;
  size_t n = stream.piece < readMax ? stream.piece : readMax;
  if (n < readCount) n = readCount;
  if (readCount == 0 || readCount > readMax || left < readCount) {
    tdsw::setError(s, "Timeout Expired", "recv", 110, -1);
    *error = 110;
    return 0;
  }
  if (n > left) n = left;
  memcpy(buffer, stream.data.data() + stream.at, n);
  stream.at += n;
  return static_cast<uint32_t>(n);
}

inline uint32_t fakeWrite(tdsw::SocketConnection*, const unsigned char*, uint32_t length, uint32_t* error) {
  *error = 0;
  return length;
}

inline uint32_t fakeTransact(tdsw::SocketConnection* s, unsigned char* readBuffer, const unsigned char*, uint32_t,
                             uint32_t readCount, uint32_t readMax, uint32_t timeout, uint32_t* error) {
  return fakeRead(s, readBuffer, readCount, readMax, timeout, error);
}

inline uint32_t fakeCheck(tdsw::SocketConnection*, uint32_t* hasData, uint32_t* error) {
  *error = 0;
  bool has = stream.at < stream.data.size() && !(stream.sometimesEmpty && (++stream.polls & 1));
  if (hasData) *hasData = has;
  return has;
}

// The statement as it waits for the response to a request it sent whole:
// the packet buffers at their login sizes, the conversation owned, no
// result yet.
inline void awaitResponse(tdsw::ConnectionRecord* c, tdsw::StatementRecord* s) {
  // An environment change of the last input may have resized the buffers.
  c->inputBuffer = static_cast<unsigned char*>(tdsw::SQLReAllocateMemory(c, c->inputBuffer, 8192));
  c->outputBuffer = static_cast<unsigned char*>(tdsw::SQLReAllocateMemory(c, c->outputBuffer, 16378));
  if (!c->inputBuffer || !c->outputBuffer) fuzz::fail(__FILE__, __LINE__, "the packet buffers");
  c->attributes[tdsw::kSlotConnectionDead] = 0;
  c->netFlags = tdsw::kNetLoggedIn | tdsw::kNetBusy | tdsw::kNetRequestSent;
  c->attentionAcknowledged = 0;
  c->busyOwner = s;
  c->readingStatement = s;
  tdsw::ResetReadState(c);
  c->unitDelivered = c->unitSettled = 0;
  s->requestBuffer[1] = 1;  // the request went out whole
  s->requestUsed = 0;
  s->stateBits = 0;
  s->resultKind = 0;
  s->rowCount = -1;
  s->describedColumns = 0;
  // No row being read.
  c->colNumber = 0;
  s->nextColumn = 0;
  s->rowsEnded = 0;
  s->colBytesLeft = s->colPadLeft = s->colBytesGiven = 0;
}

// What a response left on the statement goes before the next input.
inline void forgetResponse(tdsw::ConnectionRecord* c, tdsw::StatementRecord* s) {
  tdsw::SQLFreeMemory(s, s->columnInfo);
  s->columnInfo = nullptr;
  tdsw::SQLFreeMemory(s, s->tableNames);
  s->tableNames = nullptr;
  s->tableNameCount = 0;
  tdsw::FreeColumns(s);
  tdsw::CleanUpComputes(s);
  c->busyOwner = nullptr;
}

// Puts the fakes in a connection's table.
inline void install(tdsw::NetworkOperations& n) {
  n.read = fakeRead;
  n.write = fakeWrite;
  n.writeOOB = fakeWrite;
  n.transact = fakeTransact;
  n.checkForData = fakeCheck;
}

// A connection of the driver on the fakes, with the socket record and the
// converters a login leaves for 8-bit text (UTF-8 client, Windows-1252
// server).
inline void attach(tdsw::ConnectionRecord* c) {
  tdsw::LoadCommLayer(c);
  install(c->network);
  auto* socket = static_cast<tdsw::SocketConnection*>(tdsw::SQLAllocateMemory(c, sizeof(tdsw::SocketConnection)));
  if (!socket) fuzz::fail(__FILE__, __LINE__, "the socket record");
  socket->fd = -1;
  socket->owner = c;
  c->socket = socket;
  UErrorCode status = U_ZERO_ERROR;
  c->serverConverter = ucnv_open("windows-1252", &status);
  c->serverCharsetConverter = c->serverConverter;
  c->clientConverter = ucnv_open("UTF-8", &status);
  if (U_FAILURE(status)) fuzz::fail(__FILE__, __LINE__, "opening the converters");
}

}  // namespace tdsfake
