// TNS packet buffers: one packet each, the reader reassembling whole packets
// from the socket, the writer building them in place; both carry the TTC
// marshalling primitives, which cross packet boundaries.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "zudeadline.h"
#include "zuobject.h"

class CharacterConverter;
class ZuSock;
struct ZuICUHandleCache;

namespace tns {
const uint32_t kHeader = 8;          // length, checksum, type, flags, header checksum
const uint32_t kDataFlags = 2;       // DATA packets: the flags after the header
const uint16_t kDefaultSdu = 4086;
const uint8_t kConnect = 1;
const uint8_t kAccept = 2;
const uint8_t kRefuse = 4;
const uint8_t kRedirect = 5;
const uint8_t kData = 6;
const uint8_t kResend = 11;
const uint8_t kMarker = 12;
const uint16_t kMoreData = 0x0020;
const uint16_t kEndOfFile = 0x0040;

// Packet lengths and reply fields are big-endian.
inline uint16_t be16(const unsigned char* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
}  // namespace tns

// Statuses of the transport and the primitives (signed 16-bit).
enum : int16_t {
  TTC_OK = 0,
  TTC_FAILED = -1,         // conversion failed (primitives); failure recorded (calls)
  TTC_TIMEOUT = -2,        // the caller's deadline passed while waiting for a packet
  TTC_LOST = -4,
  TTC_PROTOCOL = -5,
  TTC_INVALID = -10,
  TTC_NOTHING_TO_SEND = -12,
  TTC_BREAK = -13,
  TTC_CUT = -99,           // a value longer than the caller's room: cut, the stream kept in step
  TTC_NO_MEMORY = -999,
  TTC_BAD_LENGTH = -1426,
};

// Whole packets on a socket that a second thread also writes to (the break
// marker of a cancel): held for one packet's write, never across an exchange.
class TTCSendLock {
 public:
  void lock() {
    waiting.fetch_add(1);
    std::unique_lock<std::mutex> hold(mutex);
    freed.wait(hold, [this] { return !held; });
    held = true;
    waiting.fetch_sub(1);
  }
  // The lock by the deadline (0: waits as long as it takes); false without it.
  // A flag under a plain mutex and a condition variable: a timed lock of a
  // mutex is not seen by the thread checker.
  bool lockUntil(int64_t deadlineMs) {
    if (!deadlineMs) {
      lock();
      return true;
    }
    waiting.fetch_add(1);
    const int64_t left = deadlineMs - zuMonotonicMs();
    std::unique_lock<std::mutex> hold(mutex);
    const bool got = freed.wait_for(hold, std::chrono::milliseconds(left > 0 ? left : 0), [this] { return !held; });
    if (got) held = true;
    waiting.fetch_sub(1);
    return got;
  }
  void unlock() {
    {
      std::lock_guard<std::mutex> hold(mutex);
      held = false;
    }
    freed.notify_one();
  }
  // Threads waiting for the lock at this moment.
  int32_t waiters() const { return waiting.load(); }

 private:
  std::mutex mutex;
  std::condition_variable freed;
  bool held = false;
  std::atomic<int32_t> waiting{0};
};

// What every buffer of one session shares about the request in progress, so
// that no call reads a reply meant for another: a request or reply left
// half done puts the session out of step for good, and a query time-out
// sends the break and waits a grace period for the server's answer to it.
struct TTCWire {
  TTCSendLock* sendLock = nullptr;
  // > 0: a read past its deadline sends the break and waits this many
  // milliseconds more for the answer; 0: the time-out ends the session.
  int64_t breakGraceMs = 0;
  // Until then a read waits for the answer to a break that is out (0 none).
  std::atomic<int64_t> breakDeadline{0};
  // A break is out and its reset not yet read: data that arrives before
  // the server's marker is the rest of the interrupted reply.
  std::atomic<int32_t> breakSent{0};
  // A deadline of the current request passed.
  std::atomic<int32_t> timedOut{0};
  // The break out was a cancel's (another thread's), not a time-out's.
  std::atomic<int32_t> cancelled{0};
  // The session can no longer tell where a reply ends.
  std::atomic<int32_t> outOfStep{0};

  // A new request: its deadline rules, a break still unanswered keeps its wait.
  // Every call enters and leaves through here and the flags are nearly
  // always clear: read first, so that the locked store is paid only when
  // one is set.
  void beginRequest(int64_t graceMs) {
    breakGraceMs = graceMs;
    if (timedOut.load(std::memory_order_relaxed)) timedOut = 0;
    if (!breakSent && cancelled.load(std::memory_order_relaxed)) cancelled = 0;
  }
  void lose() { outOfStep = 1; }
};

// A marker packet (type, value: 1 break, 2 reset) on the socket by itself,
// whatever a write buffer holds, under lock when there is one (taken by
// lockDeadline, 0: however long); 0, -2 (the send timed out), -4, or -12
// when the lock did not come in time (nothing sent).
int16_t ttcSendMarker(ZuSock* socket, TTCSendLock* lock, uint8_t type, uint8_t value, int64_t lockDeadline);

// Failures after which the reply cannot be read on to its end.
bool ttcLeavesReplyUnread(int16_t code);

class TTCNetBuffer : public ZuObject {
 public:
  TTCNetBuffer() = default;
  ~TTCNetBuffer() override;
  TTCNetBuffer(const TTCNetBuffer&) = delete;
  TTCNetBuffer& operator=(const TTCNetBuffer&) = delete;

  // Counters 0, the packet buffer freed.
  void reset();
  // Counters cleared, a 512-byte buffer.
  int16_t initialize();
  // -1 beyond capacity.
  int16_t setPosition(uint32_t pos);
  // Texts from now on in this code page.
  void useCharSet(int32_t cs) { takeCharSet(cs); }

  CharacterConverter* converter = nullptr;  // the connection's, not owned
  // The connection's conversion state for the string primitives, not owned;
  // without one they fail with -1.
  ZuICUHandleCache* conversion = nullptr;
  int32_t charSet = 4;
  int32_t maxCharSize = 1;
  ZuSock* socket = nullptr;  // not owned
  TTCWire* wire = nullptr;   // the session's, not owned; may be null
  unsigned char* buffer = nullptr;
  uint32_t capacity = 0;
  uint32_t position = 0;
  uint32_t dataLength = 0;
  int16_t status = 0;
  uint16_t packetLength = 0;
  uint8_t packetType = tns::kData;
  uint16_t readSize = 0;
  // Whether bytes below 0x80 of charSet read as the same UTF-16 units (not
  // so for EBCDIC and UTF-16 pages): 1 yes, 0 no, -1 not probed yet.
  int8_t asciiState = 1;

 protected:
  // A new packet buffer of size bytes (1 for 0); -999 with the memory error.
  int16_t allocate(uint16_t size);
  void takeCharSet(int32_t cs);
  bool asciiTransparent();
};

class TTCNetReadBuffer : public TTCNetBuffer {
 public:
  TTCNetReadBuffer() = default;
  ~TTCNetReadBuffer() override;

  int16_t initialize(int32_t charSet, uint16_t size);
  // The next whole packet; surplus bytes of the socket read start the next.
  int16_t receive();

  // Monotonic milliseconds after which receive stops waiting with -2; 0:
  // waits as long as the socket does. The session's deadline is the
  // socket's (ZuSock::deadlineMs); the earlier of the two rules.
  uint64_t deadline = 0;
  static uint64_t nowMs();
  // A deadline the given seconds from now; 0 for 0.
  static uint64_t deadlineAfter(uint32_t seconds);

  // Fixed width.
  int16_t getByte(unsigned char* b);
  int16_t get2Bytes(unsigned char* out);
  int16_t get3Bytes(unsigned char* out);
  int16_t get4Bytes(unsigned char* out);
  int16_t get2BytesR(uint16_t* v);
  int16_t get3BytesR(uint32_t* v);  // the low 24 bits; the caller zeroes the high byte
  int16_t get4BytesR(uint32_t* v);
  int16_t readS16(int16_t* v);
  int16_t readS32(int32_t* v);

  // Length-prefixed integers.
  int16_t readUB2(uint16_t* v, int extra = 0);
  int16_t readUB4(uint32_t* v, int extra = 0);
  int16_t readSB2(int16_t* v);
  int16_t readSB4(int32_t* v);
  int16_t skipUB2();
  int16_t skipSB2();
  int16_t skipUB4();
  int16_t skipSB4();

  // Counted data.
  int16_t readBytes(unsigned char* dst, uint32_t n);
  int16_t skipBytes(uint32_t n);
  int16_t readBytesPtr(unsigned char* scratch, uint32_t n, const unsigned char** p);
  int16_t readRemainingBytesPtr(uint32_t* count, const unsigned char** p);
  int16_t readBytesPtrSB(unsigned char* scratch, const unsigned char** p);

  // Strings. A piece longer than the room left is cut and its excess
  // skipped: -99 then, the stream in step. *length: the bytes stored.
  int16_t readVCS(unsigned char* dst, uint32_t cap, uint32_t* length = nullptr);
  // Into capUnits + 1 units, terminated.
  int16_t readVCS(unsigned short* dst, uint32_t capUnits, int32_t* outLen);
  int16_t skipVCS();
  int16_t skipCLR();
  int16_t readRID(unsigned char* out);

  uint16_t carryCount = 0;
  unsigned char* carryBuffer = nullptr;

 private:
  // The continuation rule: the next packet's payload, or the stored failure.
  int16_t nextPacket();
  // The earliest of the waits that bound this read (0 none).
  int64_t waitLimit() const;
  // The read's time is up: true when a break went out and the read waits
  // on for its answer, false when the session is out of step.
  bool expired();
  // Stores the failure; one that leaves the reply unread puts the session out of step.
  int16_t fail(int16_t code);
  int16_t getFixed(unsigned char* out, uint32_t n);
  int16_t readLength(uint32_t limit, bool sign, int extra, uint32_t* magnitude, bool* negative);
  int16_t gatherVCS(unsigned char* dst, uint32_t cap, uint32_t* length);
};

class TTCNetWriteBuffer : public TTCNetBuffer {
 public:
  int16_t initialize(int32_t charSet, uint16_t size);
  // Starts a request: DATA with flags 0, or a MARKER.
  void startPacket(uint8_t type);
  // The packet in one socket write, under sendLock when there is one.
  int16_t send();
  void setMoreData();

  TTCSendLock* sendLock = nullptr;  // the session's, not owned

  int16_t insertByte(unsigned char b);
  int16_t write2Bytes(const unsigned char* in);
  int16_t write3Bytes(const unsigned char* in);
  int16_t write4Bytes(const unsigned char* in);
  int16_t write2BytesR(uint16_t v);
  int16_t write3BytesR(uint32_t v);
  int16_t write4BytesR(uint32_t v);
  int16_t writeUB4(uint32_t v);
  int16_t writeSB4(int32_t v);
  int16_t writeSB4Ptr(int32_t v);
  int16_t writeBytes(const unsigned char* src, uint32_t n);
  // The chunks of a chunked value, without its 0xFE and closing 0: pieces of
  // 255 bytes, never one of 254, whose length byte a reader that takes 0xFE
  // for the marker everywhere would misread.
  int16_t writeChunks(const unsigned char* src, uint32_t n);
  int16_t writeVCS(const unsigned char* src, int32_t n);
  int16_t writeVCS(const unsigned char* src);
  int16_t writeString(const unsigned char* text, int32_t n, int asVCS);
  int16_t writeString(const unsigned char* text, int asVCS);
  int16_t writeString(const unsigned short* text, int32_t nUnits, int asVCS);
  int16_t writeGSSCodeLength(unsigned char tag, uint32_t len);
  int16_t fillU8(unsigned char b, uint32_t count);

 private:
  // Sends a full packet flagged "more data" and starts the next.
  int16_t flushFull();
  // Packets of the request in the write buffer went out ahead of its last:
  // abandoning it leaves the server waiting for the rest.
  bool partial = false;
};
