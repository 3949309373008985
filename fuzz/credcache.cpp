// The reader of Kerberos credential caches.
//
// Input: byte 0 picks the capacities of the output buffers (low four bits
// realm and name, high four bits ticket, from kCapacities); byte 1 is the
// encryption type asked of getSessionKey (0: any); then a service name as
// two counted texts (a length byte and that many bytes each: its first and
// second component). The rest is the cache file.
//
// Checks: every call answers 0 or 1, and 1 only with an error posted; what a
// call answers 0 for fits the buffers given (each of exactly its capacity)
// and is terminated where documented; asking again gives the same answer;
// the names of encryption types fit their 24 bytes.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#include "fuzzsupport.h"
#include "zucredcache.h"
#include "zuerror.h"

namespace {

const uint32_t kCapacities[16] = {1, 2, 5, 8, 12, 13, 16, 17, 32, 64, 100, 255, 256, 1000, 4096, 65536};

void failed(int rc, const char* call) {
  FUZZ_CHECK(rc == 0 || rc == 1, std::string(call) + " answered " + std::to_string(rc));
  if (rc) FUZZ_CHECK(fuzz::errors().getCount() > 0 || fuzz::errors().isMemoryPending(),
                     std::string(call) + " failed without an error");
}

struct Tgt {
  int rc = 0;
  std::string realm, name, ticket, key;
  int32_t times[4] = {};
  bool operator==(const Tgt& o) const {
    return rc == o.rc && realm == o.realm && name == o.name && ticket == o.ticket && key == o.key &&
           memcmp(times, o.times, sizeof times) == 0;
  }
};

Tgt ticketGrantingTicket(ZuCredCache& cc, uint32_t textCap, uint32_t ticketCap) {
  std::unique_ptr<unsigned char[]> realm(new unsigned char[textCap]), name(new unsigned char[textCap]),
      ticket(new unsigned char[ticketCap]), key(new unsigned char[8]);
  int32_t realmLength = -1, nameLength = -1;
  uint32_t ticketLength = 0xFFFFFFFFu;
  Tgt t;
  fuzz::begin();
  t.rc = cc.getTicketGrantingTicket(realm.get(), textCap, &realmLength, name.get(), textCap, &nameLength,
                                    ticket.get(), ticketCap, &ticketLength, key.get(), t.times);
  failed(t.rc, "getTicketGrantingTicket");
  if (t.rc) return t;
  FUZZ_CHECK(realmLength >= 0 && static_cast<uint32_t>(realmLength) < textCap && realm[realmLength] == 0,
             "realm length " + std::to_string(realmLength) + " in " + std::to_string(textCap));
  FUZZ_CHECK(nameLength >= 0 && static_cast<uint32_t>(nameLength) < textCap && name[nameLength] == 0,
             "name length " + std::to_string(nameLength) + " in " + std::to_string(textCap));
  FUZZ_CHECK(ticketLength <= ticketCap, "ticket length " + std::to_string(ticketLength) + " in " +
                                            std::to_string(ticketCap));
  t.realm.assign(reinterpret_cast<char*>(realm.get()), static_cast<size_t>(realmLength));
  t.name.assign(reinterpret_cast<char*>(name.get()), static_cast<size_t>(nameLength));
  t.ticket.assign(reinterpret_cast<char*>(ticket.get()), ticketLength);
  t.key.assign(reinterpret_cast<char*>(key.get()), 8);
  return t;
}

std::string sessionKey(ZuCredCache& cc, const std::string& first, const std::string& second, uint32_t type,
                       int* rc) {
  std::unique_ptr<unsigned char[]> key(new unsigned char[8]);
  std::unique_ptr<int32_t[]> times(new int32_t[4]);
  fuzz::begin();
  *rc = cc.getSessionKey(reinterpret_cast<const unsigned char*>(first.data()), static_cast<uint32_t>(first.size()),
                         reinterpret_cast<const unsigned char*>(second.data()), static_cast<uint32_t>(second.size()),
                         type, key.get(), times.get());
  failed(*rc, "getSessionKey");
  return *rc ? std::string() : std::string(reinterpret_cast<char*>(key.get()), 8);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::begin();
  fuzz::Input in(data, size);
  uint8_t caps = in.byte();
  uint32_t type = in.byte();
  std::string first, second;
  for (std::string* s : {&first, &second}) {
    size_t n = in.byte();
    while (n-- && !in.empty()) s->push_back(static_cast<char>(in.byte()));
  }
  const std::string file = in.rest();
  const uint32_t textCap = kCapacities[caps & 15], ticketCap = kCapacities[caps >> 4];

  // A new file each time: its time and size must not match the one before.
  const std::string path = fuzz::home() + "/krb5cc";
  unlink(path.c_str());
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0 || write(fd, file.data(), file.size()) != static_cast<ssize_t>(file.size()) || close(fd) != 0) {
    perror("writing the cache");
    abort();
  }

  {
    ZuCredCache cc;
    FUZZ_CHECK(cc.init(reinterpret_cast<const unsigned char*>(path.c_str())) == 0,
               "init failed: " + fuzz::errorNumbers());
    Tgt a = ticketGrantingTicket(cc, textCap, ticketCap);
    int rc1, rc2;
    std::string k1 = sessionKey(cc, first, second, type, &rc1);
    Tgt b = ticketGrantingTicket(cc, textCap, ticketCap);
    FUZZ_CHECK(a == b, "the ticket-granting ticket changed between two reads of one image");
    std::string k2 = sessionKey(cc, first, second, type, &rc2);
    FUZZ_CHECK(rc1 == rc2 && k1 == k2, "the session key changed between two reads of one image");
  }
  {
    // A service key asked first, before any ticket-granting ticket.
    ZuCredCache cc;
    FUZZ_CHECK(cc.init(reinterpret_cast<const unsigned char*>(path.c_str())) == 0,
               "init failed: " + fuzz::errorNumbers());
    int rc;
    sessionKey(cc, first, second, type, &rc);
    if (!second.empty()) sessionKey(cc, second, first, 0, &rc);
  }
  unsigned char name[24];
  for (uint32_t t : {type, type << 24 | type, 0xFFFFFFFFu}) {
    memset(name, 0x55, sizeof name);
    unsigned char* r = ZuCredCache::encryptionTypeToString(t, name);
    FUZZ_CHECK(r == name && memchr(name, 0, sizeof name), "encryption type name of " + std::to_string(t));
  }
  return 0;
}
