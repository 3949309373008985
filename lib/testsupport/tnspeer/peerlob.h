// The peer's side of the LOB calls (function 0x60): its own decoder of the
// request in both field orders (servers up to version 99999 and newer
// ones), its own coding of character data as UB2 values, and storage of
// its own per locator: temporary LOBs created, appended, written, read,
// measured and freed; LOBs and BFILEs a test placed; BFILEs opened and
// closed.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tnspeer.h"

namespace tnspeer {

// The server versions the LOB tests run against.
const uint32_t kLobProfiles[4] = {81600, 81700, 90000, 100000};

enum : uint32_t {
  LOB_GET_LENGTH = 1,
  LOB_READ = 2,
  LOB_WRITE = 64,
  LOB_FILE_OPEN = 256,
  LOB_CREATE_TEMPORARY = 272,
  LOB_FREE_TEMPORARY = 273,
  LOB_FILE_CLOSE = 512,
  LOB_APPEND = 131072,
};

// The fields of one LOB call.
struct LobCall {
  int32_t locatorLength = 0;
  int32_t destLength = 0;
  int32_t sourceOffset = 0;
  int32_t destOffset = 0;
  uint8_t charSetFlag = 0;
  uint8_t amountFlag = 0;
  uint8_t sb2Flag = 0;
  uint32_t operation = 0;
  Bytes locator;
  uint32_t charSetId = 0;
  uint32_t amount = 0;
  bool hasData = false;
  Bytes data;  // the chunks of message 14 joined
};
bool decodeLobCall(const Bytes& payload, uint32_t version, LobCall* out, std::string* why);

// UB2 values of UTF-16 units: 01 and the unit below 0x100, else 02 and its
// two bytes, high first.
Bytes ub2Values(const std::u16string& units);
// UB2 values back into units: a length byte 0, 1 or 2 and as many bytes
// (threshold free: 02 00 E9 and 01 E9 are both U+00E9).
bool readUb2Values(const Bytes& data, std::u16string* units);
// UTF-16 units as UTF-8 (pairs joined), and back.
std::string utf8Of(const std::u16string& units);
std::u16string utf16Of(const std::string& utf8);

class PeerLob {
 public:
  // sdu: the largest reply packet; varyingClobs: CLOBs it creates carry the
  // varying-width flag (byte 6, 0x80).
  explicit PeerLob(uint32_t version, bool varyingClobs = true, uint32_t sdu = 4086);

  // One LOB call of any operation, served from the storage.
  Peer::Step call();
  std::vector<Peer::Step> calls(size_t n);
  // One LOB call answered with this server error.
  Peer::Step refuse(uint16_t number, const std::string& text);

  // A LOB placed by the test (type 112 CLOB, 113 BLOB, 114 BFILE); its
  // 86-byte locator. A varying-width CLOB holds units, the rest bytes.
  Bytes place(uint8_t type, const Bytes& bytes);
  Bytes placeText(const std::u16string& units);
  // What a locator's LOB holds now (units of a varying-width CLOB as
  // UTF-16 little-endian bytes).
  Bytes content(const Bytes& locator) const;
  bool exists(const Bytes& locator) const;
  bool isOpen(const Bytes& locator) const;

  // Whether the calls seen keep the data they carried (a long stream need
  // not hold it twice).
  void keepCallData(bool keep);

  // The calls seen, in order.
  std::vector<LobCall> seen() const;
  int count(uint32_t operation) const;

 private:
  struct Lob {
    uint8_t type = 0;
    bool varying = false;
    bool temporary = false;
    bool open = false;
    Bytes bytes;
    std::u16string units;
  };
  struct State {
    mutable std::mutex mutex;
    std::map<uint32_t, Lob> lobs;
    uint32_t next = 1;
    std::vector<LobCall> calls;
    bool keepData = true;
    Bytes reply;  // the answer of the call being served
  };
  static uint32_t idOf(const Bytes& locator);
  Bytes locatorFor(uint32_t id, const Lob& lob, size_t length) const;
  std::string serve(const Bytes& payload, bool refuse, uint16_t number, const std::string& text);
  Peer::Step stepFor(bool refuse, uint16_t number, const std::string& text);
  uint32_t version_;
  bool varyingClobs_;
  uint32_t sdu_;
  std::shared_ptr<State> state_;
};

}  // namespace tnspeer
