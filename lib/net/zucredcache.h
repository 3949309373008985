// Reader of Kerberos 5 file credential caches (format versions 1 to 4, all
// numbers big-endian) without a Kerberos library: the default principal, its
// ticket-granting ticket with a DES session key, and the DES session key of a
// service's credential. The whole file is kept in memory and read again when
// its modification time moves forward.
//
//   ZuCredCache cc;
//   if (cc.init(path) == 0 && cc.getTicketGrantingTicket(...) == 0) cc.getSessionKey(...);
#pragma once
#include <cstdint>

#include "zuobject.h"

class ZuCredCache : public ZuObject {
 public:
  ZuCredCache() = default;
  ~ZuCredCache() override;
  ZuCredCache(const ZuCredCache&) = delete;
  ZuCredCache& operator=(const ZuCredCache&) = delete;

  // Opens the cache read-only: 0, or 1 when it cannot be opened.
  int init(const unsigned char* path);
  // Brings the image up to date: 0 or 1 (2794).
  int refresh();

  // Realm and name come back NUL-terminated with their lengths; the buffers
  // must be larger than the texts. key receives 8 bytes; times, when not
  // null, the authentication, start, end and renew-until times. 0 or 1.
  int getTicketGrantingTicket(unsigned char* realm, uint32_t realmCapacity, int32_t* realmLength,
                              unsigned char* name, uint32_t nameCapacity, int32_t* nameLength,
                              unsigned char* ticket, uint32_t ticketCapacity, uint32_t* ticketLength,
                              unsigned char* key, int32_t* times);
  // The 8-byte session key (and times) of the credential whose server is
  // first/second, of the encryption type asked for (0: any). 0 or 1.
  int getSessionKey(const unsigned char* first, uint32_t firstLength, const unsigned char* second,
                    uint32_t secondLength, uint32_t encryptionType, unsigned char* key, int32_t* times);

  // The Kerberos name of an encryption type, else its number in decimal.
  // buffer must hold 24 bytes; it is returned.
  static unsigned char* encryptionTypeToString(uint32_t type, unsigned char* buffer);
  static uint32_t readLen(const unsigned char* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
  }

  // Path of a text file trace lines are appended to; null: none. Set by the owner.
  const char* traceFile = nullptr;

  // Read-only views for tests and traces.
  uint32_t imageSize() const { return size; }
  uint8_t formatVersion() const { return version; }

 private:
  struct Reader;
  void trace(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Offset of the first credential (after the head and the default principal): 0 or 1.
  int credentialsStart(Reader& r);

  unsigned char* image = nullptr;
  uint32_t capacity = 0;
  uint32_t size = 0;
  int file = -1;  // open cache file, -1 when none
  int64_t mtimeSeconds = 0;
  int64_t mtimeNanos = 0;
  uint32_t scanOffset = 0;
  uint8_t version = 0;
};
