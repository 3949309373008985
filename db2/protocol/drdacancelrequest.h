// The interrupt of a statement that runs on the server, sent over a second
// connection: EXCSAT, then INTRDBRQS with the interrupt token the server
// gave the statement's own connection at logon.
#pragma once
#include <cstdint>

#include "drdalogin.h"

class DrdaSocket;

// The server refused the interrupt token (INTTKNRM).
const uint16_t DRDA_MSG_INTERRUPT_REFUSED = 8319;

class DrdaCancelRequest : public DrdaLoginRequest {
 public:
  explicit DrdaCancelRequest(DrdaCommunication* communication, DrdaNetReadBuffer* readBuffer = nullptr,
                             DrdaNetWriteBuffer* writeBuffer = nullptr)
      : DrdaLoginRequest(communication, readBuffer, writeBuffer) {}

  // Buffers EXCSAT (correlation id 1, chained) and INTRDBRQS (id 2). 0 or 1.
  int writeCancelRequest(const unsigned char* token, uint16_t tokenLength);
  int writeINTRDBRQS(const unsigned char* token, uint16_t tokenLength);
  // Sends the chain and waits for the whole reply. 0 or 1.
  int submitRequest();

  int processCodePoint(CodePoint* point, int* more, int* failed) override;
};

// The cancel exchange on a socket and buffers the caller has opened and
// bound: a second protocol state with what the interrupt needs of the
// connection's (its cancel address, CCSIDs and TLS settings, no
// credentials), the request, its reply. 0 when the server took the
// interrupt; 1 with the errors on the thread's current list.
int drdaSendCancel(const DrdaCommunication& connection, DrdaSocket* socket, DrdaNetReadBuffer* readBuffer,
                   DrdaNetWriteBuffer* writeBuffer);
