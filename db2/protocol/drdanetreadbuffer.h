// The reply buffer: takes one whole reply chain off the socket, then hands
// it to the request layer object by object, decrypting encrypted DSSs when
// it reaches them.
#pragma once
#include <cstdint>

#include "drdanetbuffer.h"

// Messages the reader posts: driver resource 1202 (a read beyond the
// reply) and 8348 ("08S01", the reply is not a well-formed data stream).
const uint16_t DRDA_RES_READ_BEYOND = 1202;
const uint16_t DRDA_ERR_PROTOCOL = 8348;
// The ODBC error number of "08S01".
const uint16_t DRDA_ERR_LINK_FAILURE = 21;
// The most bytes one reply chain may hold: the longest LOB value (2 GB)
// and the rest of its reply fit, and every offset into the reply stays
// well below the 4 GB that 32 bits address. A server that sends more is
// not followed: the reply is a protocol error and the wire is given up.
const uint64_t DRDA_REPLY_MAX_BYTES = 0xC0000000ull;

// One DDM object as the request layer sees it.
struct CodePoint {
  uint16_t codePoint = 0;
  uint16_t length = 0;      // with the 4 header bytes, as far as 16 bits hold it
  // Read position at which the object ends, past the continuation headers
  // that lie inside it.
  uint32_t endOffset = 0;
  uint64_t extendedLength = 0;
  uint32_t extended = 0;    // 1: read through extendedLength
  uint16_t correlationId = 0;
  // 1: LL 0x8004, the data runs to the end of the DSS; extendedLength holds
  // all of it, length only what lies in the segment at hand.
  uint32_t streamed = 0;
};

class DrdaNetReadBuffer : public DrdaNetBuffer {
 public:
  DrdaNetReadBuffer();

  // One reply chain into the paged buffer, read position 0 after it. With
  // wait = 1 a short wait that ends before the reply's first byte gives 0
  // with *pending = 1; the next call starts over.
  int bufferReply(int wait, int* pending);
  int processDSSHeader();
  int readCodePoint(CodePoint* point);
  int peekCodePoint(CodePoint* point);
  int peekDSSCodePoint(CodePoint* point);

  int readU16(uint16_t* v);
  int readS16(int16_t* v);
  int readU32(uint32_t* v);
  int readS32(int32_t* v);
  int readS64(int64_t* v);
  int readHostU16(uint16_t* v);
  int readHostS32(int32_t* v);
  int readHostS64(int64_t* v);
  void convertU16(uint16_t* v, const unsigned char** p);
  void convertHostS32(int32_t* v, const unsigned char** p);
  int readF32(float* v);
  int readF64(double* v);

  // n bytes of character data into target (targetSize bytes). Never writes
  // beyond targetSize: a cut text posts warning 01004 and stops at a whole
  // character. A NUL follows when there is room.
  int readString(uint16_t fromCcsid, uint16_t toCcsid, unsigned char* target, uint32_t n, uint32_t targetSize,
                 uint32_t* outLength);
  int readDBCString(uint16_t toCcsid, unsigned char* target, uint32_t n, uint32_t targetSize, uint32_t* outLength);
  int readErrorString(unsigned char* target, uint32_t mixedLength, uint32_t singleLength, uint32_t targetSize,
                      uint16_t toCcsid, uint32_t* outLength);

  // The EBCDIC tables (by EBCDIC byte): A 500 to 1252, B 500 to Latin-1,
  // C 37 to Latin-1.
  static const unsigned char* tableA();
  static const unsigned char* tableB();
  static const unsigned char* tableC();

  uint32_t bytesReceived = 0;
  uint32_t bytesFramed = 0;
  uint32_t readAhead = 0;
  uint32_t streamedLength = 0;
  uint32_t counting = 0;
  // Set when another buffer drained this buffer's reply off the shared
  // socket: the next bufferReply returns it as it is.
  uint32_t alreadyBuffered = 0;
  uint16_t defaultSbcsCcsid = 0;
  uint16_t defaultMbcsCcsid = 0;
  uint16_t defaultDbcsCcsid = 0;
  // Set by a protocol error: the rest of the stream cannot be trusted.
  uint32_t unusable = 0;
  // The cap this buffer holds a reply to (tests lower it).
  uint64_t replyLimit = DRDA_REPLY_MAX_BYTES;

 private:
  // bufferReply's reading of the chain.
  int takeReply(int wait, int* pending);
  int receive(uint32_t n, int wait);
  int protocolError();
  void resetCcsids();
  // Segment ends from the read position on, followed without moving it.
  struct SegmentWalk {
    uint32_t end;  // where the segment at hand ends
    bool more;     // a continuation header lies at end
  };
  // Steps over the continuation header at walk->end; 1 when none is there.
  int nextSegment(SegmentWalk* walk);
  // *to = the offset n data bytes after from; with out, the bytes are copied.
  int walkData(uint32_t from, uint64_t n, SegmentWalk* walk, uint32_t* to, unsigned char* out);
  int parseObjectHeader(CodePoint* point, int consume);
  int readBytes(unsigned char* out, uint32_t n);
  int readNumber(uint64_t* v, int n, int bigEndian);
  // Data bytes of the DSS whose header is at start (all segments).
  int dssDataLength(uint32_t start, uint32_t* length, uint32_t* headers);
  int decryptSingle(uint32_t headerStart);
  int decryptContinued(uint32_t headerStart);
  void noteStreamed(uint32_t headerStart);
};
