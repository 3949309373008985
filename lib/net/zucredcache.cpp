/*
 * Reads a Kerberos credential cache file into memory and takes the ticket-granting ticket, session
 * keys and times out of it. init opens the file; each of the two lookups first calls refresh,
 * which loads a new image only when the file's modification time has moved on, and then walks that
 * image with a bounds-checked Reader. The ticket lookup remembers where the credentials after the
 * ticket begin, and getSessionKey starts there, or at the first credential when no such offset is
 * held. Methods return 0 on success and 1 on failure, and failures are generally posted through
 * addError.
 */
#include "zucredcache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "bosfile.h"
#include "zuerror.h"
#include "zumemory.h"
#include "zustring.h"

namespace {

const uint16_t kErrRead = 2794;
const uint16_t kErrNotFound = 2795;
const uint16_t kErrTruncated = 2796;
const uint16_t kErrKeyLength = 2797;
const uint16_t kErrBuffer = 2798;
const uint16_t kErrNotCache = 2799;
const uint16_t kErrDefaultComponents = 2800;
const uint16_t kErrTgtComponents = 2801;
const uint16_t kErrNotTgt = 2802;
const uint16_t kErrOtherType = 2803;
const uint16_t kErrTgtType = 2804;
const uint16_t kErrRenewable = 2805;

const uint32_t kTicketRenewable = 0x00800000u;
const uint32_t kDesKeyLength = 8;
// Marks "no image loaded yet", so that a file with a very old time stamp is still read the first
// time.
const int64_t kNeverRead = INT64_MIN;

// Realm of the configuration entries a cache keeps among its credentials.
const char kConfigRealm[] = "X-CACHECONF:";

// The length must be that of the whole block, or part of the secrets would stay behind in freed
// memory. explicit_bzero is used since a plain memset before a free may be optimized away.
void wipeAndFree(unsigned char* block, uint32_t length) {
  if (!block) return;
  explicit_bzero(block, length);  // the image holds session keys and tickets
  ramFree(block);
}

// A view into the image that owns nothing. It becomes invalid as soon as refresh replaces the
// image, so it must not be kept between calls.
struct Text {
  const unsigned char* data = nullptr;
  uint32_t length = 0;
  bool equals(const Text& other) const {
    // An empty text may have a null pointer, so memcmp is called only for a length above 0.
    return length == other.length && (length == 0 || memcmp(data, other.data, length) == 0);
  }
  bool equals(const unsigned char* text, uint32_t len) const {
    return length == len && (len == 0 || memcmp(data, text, len) == 0);
  }
};

// The count covers all components while only the first two texts are kept, so callers compare the
// count before relying on them.
struct Principal {
  uint32_t count = 0;
  Text realm;
  Text first;   // components 1 and 2, when present
  Text second;
};

ZuError& operator<<(ZuError& e, const Text& t) { return e << ZuSubString(t.data, t.length); }

}  // namespace

// Bounds-checked reading of the image; every read posts 2796 with the offset
// it needed and the image size when it would go past the end.
struct ZuCredCache::Reader {
  const unsigned char* image;
  uint32_t size;
  uint32_t pos;
  uint8_t version;

  int need(uint32_t n) {
    // Subtracting avoids the overflow that pos + n could have; it relies on pos never passing
    // size. With size 100 and pos 98, a need of 4 exceeds the 2 bytes left, and the error names
    // 102 and 100.
    if (n <= size - pos) return 0;
    uint64_t end = uint64_t(pos) + n;
    if (ZuError* e = addError(kErrTruncated))
      *e << static_cast<uint32_t>(end > UINT32_MAX ? UINT32_MAX : end) << size;
    return 1;
  }
  int u8(uint8_t* v) {
    if (need(1)) return 1;
    *v = image[pos++];
    return 0;
  }
  // High byte first: the bytes 1 and 2 give 258.
  int u16(uint16_t* v) {
    if (need(2)) return 1;
    *v = static_cast<uint16_t>((image[pos] << 8) | image[pos + 1]);
    pos += 2;
    return 0;
  }
  int u32(uint32_t* v) {
    if (need(4)) return 1;
    *v = readLen(image + pos);
    pos += 4;
    return 0;
  }
  int skip(uint32_t n) {
    if (need(n)) return 1;
    pos += n;
    return 0;
  }
  // A 4-byte length followed by that many bytes. Nothing is copied, and the length is checked
  // before the view is formed.
  int text(Text* t) {
    uint32_t len;
    if (u32(&len) || need(len)) return 1;
    t->data = image + pos;
    t->length = len;
    pos += len;
    return 0;
  }
  // Reads the realm and all components, though only two are kept, because the position has to end
  // exactly behind the principal for the next field to be read correctly.
  int principal(Principal* p) {
    if (version >= 2 && skip(4)) return 1;  // name type
    if (u32(&p->count) || text(&p->realm)) return 1;
    // Each component takes at least its 4-byte length, so the loop ends by
    // the end of the image whatever the count says.
    for (uint32_t i = 0; i < p->count; i++) {
      Text c;
      if (text(&c)) return 1;
      if (i == 0) p->first = c;
      if (i == 1) p->second = c;
    }
    return 0;
  }
  int keyBlock(uint16_t* type, Text* key) {
    if (u16(type)) return 1;
    // Version 3 has two more bytes between the type and the key; skipping them in other versions
    // would shift everything that follows.
    if (version == 3 && skip(2)) return 1;
    return text(key);
  }
  // A count, then entries made of a 2-byte type and a counted text. The contents are not used, but
  // the entries must be walked to find where the list ends.
  int counted16List() {
    uint32_t count;
    if (u32(&count)) return 1;
    for (uint32_t i = 0; i < count; i++) {
      Text value;
      if (skip(2) || text(&value)) return 1;
    }
    return 0;
  }
  // From the key-from-second-ticket flag to the end of the credential.
  int restAfterTimes(uint32_t* ticketFlags, Text* ticket) {
    uint32_t flags;
    Text second;
    // The order is that of the file: one flag byte, the ticket flags, two lists, the ticket and
    // the second ticket. The last one is read only to move on to the next credential.
    if (skip(1) || u32(&flags) || counted16List() || counted16List() || text(ticket) || text(&second)) return 1;
    if (ticketFlags) *ticketFlags = flags;
    return 0;
  }
};

ZuCredCache::~ZuCredCache() {
  wipeAndFree(image, capacity);
  if (file >= 0) bosFileClose(file);
}

// Does nothing unless traceFile is set, and a trace file that cannot be opened is ignored. The
// file is opened for each message; O_NOFOLLOW refuses a symbolic link as the last part of the
// path, and a new file is accessible to its owner only.
void ZuCredCache::trace(const char* format, ...) {
  if (!traceFile) return;
  int fd = open(traceFile, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  va_list args;
  va_start(args, format);
  vdprintf(fd, format, args);
  va_end(args);
  close(fd);
}

// Can be called again on a used object: the old file and image are dropped before the new path is
// tried, so a failed open leaves the object empty rather than on the old cache. A null path counts
// as an empty one.
int ZuCredCache::init(const unsigned char* path) {
  const char* p = reinterpret_cast<const char*>(path ? path : reinterpret_cast<const unsigned char*>(""));
  trace("ZuCredCache::init (%s)\n", p);
  if (file >= 0) bosFileClose(file);
  file = -1;
  wipeAndFree(image, capacity);
  image = nullptr;
  capacity = size = scanOffset = 0;
  mtimeSeconds = kNeverRead;
  mtimeNanos = 0;
  char name[BOS_NAME_SIZE];
  size_t n = strlen(p);
  // The name needs room for its terminator too, hence a length equal to the buffer size is already
  // too long.
  if (n >= sizeof name) {
    bosMapError(ENAMETOOLONG, p);
    trace("bosFileOpen failed\n");
    return 1;
  }
  memcpy(name, p, n + 1);
  int fd = 0;
  if (bosFileOpen(name, 0, &fd) || fd < 0) {
    trace("bosFileOpen failed\n");
    file = -1;
    return 1;
  }
  file = fd;
  return 0;
}

// Keeps the current image unless the file is newer. With 100 s and 500 ns remembered, the same
// time returns at once, while 100 s and 501 ns leads to a new read. On failure the old image and
// its time stay, so the next call tries again.
int ZuCredCache::refresh() {
  struct stat st;
  if (file < 0 || fstat(file, &st) != 0) {
    int err = file < 0 ? EBADF : errno;
    trace("fstat failed: %d\n", err);
    if (ZuError* e = addError(kErrRead)) *e << static_cast<int32_t>(err);
    return 1;
  }
  trace("Time\tfile: %lld, last: %lld\n", static_cast<long long>(st.st_mtim.tv_sec),
        static_cast<long long>(mtimeSeconds == kNeverRead ? 0 : mtimeSeconds));
  // Nanoseconds count too: a new login within the same second is a new cache.
  if (mtimeSeconds != kNeverRead &&
      (st.st_mtim.tv_sec < mtimeSeconds || (st.st_mtim.tv_sec == mtimeSeconds && st.st_mtim.tv_nsec <= mtimeNanos)))
    return 0;
  trace("Size\tfile: %lld, last: %u\n", static_cast<long long>(st.st_size), size);
  // Offsets and sizes are 32-bit throughout, so a larger file is refused before its size is
  // narrowed.
  if (st.st_size < 0 || static_cast<uint64_t>(st.st_size) > UINT32_MAX - 1) {
    if (ZuError* e = addError(kErrRead)) *e << static_cast<int32_t>(EFBIG);
    return 1;
  }
  uint32_t want = static_cast<uint32_t>(st.st_size);
  // A new block, so that a failed read leaves the old image as it was.
  auto* block = static_cast<unsigned char*>(ramMalloc(want ? want : 1));
  if (!block) {
    ramAddMemoryError();
    return 1;
  }
  uint32_t done = 0;
  // A read may deliver less than asked for, so it is repeated from the offset reached so far.
  while (done < want) {
    uint32_t got = 0;
    if (bosFileRead(file, done, block + done, want - done, &got)) {
      trace("bosFileRead failed\n");
      wipeAndFree(block, want);
      return 1;
    }
    // The end came before the size that fstat reported, for instance because the file was
    // shortened meanwhile; the partial block is then discarded.
    if (got == 0) break;
    done += got;
  }
  trace("Read %u bytes\n", done);
  if (done < want) {
    int err = errno;
    wipeAndFree(block, want);
    if (ZuError* e = addError(kErrRead)) *e << static_cast<int32_t>(err);
    return 1;
  }
  // From here on nothing can fail, so image, size and time stamp change together.
  wipeAndFree(image, capacity);
  image = block;
  capacity = want;
  size = want;
  mtimeSeconds = st.st_mtim.tv_sec;
  mtimeNanos = st.st_mtim.tv_nsec;
  scanOffset = 0;  // offsets into the old image mean nothing now
  return 0;
}

// Checks the first bytes and leaves the reader at the default principal, which comes before the
// credentials. From version 4 on a counted header lies in between: with a header length of 12 the
// position becomes 2 + 2 + 12 = 16.
int ZuCredCache::credentialsStart(Reader& r) {
  if (size <= 1) {
    if (ZuError* e = addError(kErrTruncated)) *e << static_cast<uint32_t>(2) << size;
    return 1;
  }
  if (image[0] != 5) {
    addError(kErrNotCache);
    return 1;
  }
  // Also kept in the object, because getSessionKey may resume at scanOffset without passing
  // through here and still needs the version to read the fields.
  version = image[1];
  r.version = version;
  r.pos = 2;
  if (version >= 4) {
    uint16_t headerLength;
    if (r.u16(&headerLength) || r.skip(headerLength)) return 1;
  }
  return 0;
}

// Expects the first real credential to be the ticket-granting ticket of the default principal and
// fails otherwise; it does not search further. Realm and name are written early, so they may be
// filled in even when a later check fails.
int ZuCredCache::getTicketGrantingTicket(unsigned char* realm, uint32_t realmCapacity, int32_t* realmLength,
                                         unsigned char* name, uint32_t nameCapacity, int32_t* nameLength,
                                         unsigned char* ticket, uint32_t ticketCapacity, uint32_t* ticketLength,
                                         unsigned char* key, int32_t* times) {
  if (refresh()) return 1;
  Reader r{image, size, 0, 0};
  if (credentialsStart(r)) return 1;

  Principal def;
  if (r.principal(&def)) return 1;
  if (def.count != 1) {
    if (ZuError* e = addError(kErrDefaultComponents)) *e << def.count;
    return 1;
  }
  // The texts and their terminator must fit.
  auto give = [](const Text& t, unsigned char* out, uint32_t capacity, int32_t* length) {
    // Equal sizes are not enough because of the terminator: a realm of 11 characters needs a
    // capacity of 12.
    if (!out || capacity <= t.length) {
      if (ZuError* e = addError(kErrBuffer)) *e << static_cast<uint32_t>(t.length + 1u) << capacity;
      return 1;
    }
    memcpy(out, t.data, t.length);
    out[t.length] = 0;
    if (length) *length = static_cast<int32_t>(t.length);
    return 0;
  };
  if (give(def.realm, realm, realmCapacity, realmLength) || give(def.first, name, nameCapacity, nameLength))
    return 1;

  Principal client, server;
  for (;;) {
    if (r.principal(&client) || r.principal(&server)) return 1;
    // The length without the terminator is compared, since texts in the image have none.
    if (!server.realm.equals(reinterpret_cast<const unsigned char*>(kConfigRealm), sizeof kConfigRealm - 1)) break;
    // A configuration entry, not a credential: step over it.
    uint16_t type;
    Text k, t;
    if (r.keyBlock(&type, &k) || r.skip(16) || r.restAfterTimes(nullptr, &t)) return 1;
  }

  auto mismatch = [](const Text& expected, const Text& found) {
    if (ZuError* e = addError(kErrNotTgt)) *e << expected << found;
    return 1;
  };
  auto wrongCount = [](uint32_t found, uint32_t expected) {
    if (ZuError* e = addError(kErrTgtComponents)) *e << found << expected;
    return 1;
  };
  // The client must be the default principal, and the server must be krbtgt with the default realm
  // as both its second component and its own realm. The counts are checked before the components
  // they vouch for.
  if (client.count != 1) return wrongCount(client.count, 1);
  if (!client.realm.equals(def.realm)) return mismatch(def.realm, client.realm);
  if (!client.first.equals(def.first)) return mismatch(def.first, client.first);
  if (server.count != 2) return wrongCount(server.count, 2);
  if (!server.realm.equals(def.realm)) return mismatch(def.realm, server.realm);
  static const unsigned char kTgs[] = "krbtgt";
  Text tgs{kTgs, 6};
  if (!server.first.equals(tgs)) return mismatch(tgs, server.first);
  if (!server.second.equals(def.realm)) return mismatch(def.realm, server.second);

  // Read apart from the key, unlike in keyBlock, so that an unsupported type is reported as such
  // before the key length is looked at.
  uint16_t type;
  if (r.u16(&type)) return 1;
  if (type != 1 && type != 3) {
    unsigned char found[24];
    if (ZuError* e = addError(kErrTgtType)) *e << "des-cbc-crc" << "des-cbc-md5" << encryptionTypeToString(type, found);
    return 1;
  }
  if (version == 3 && r.skip(2)) return 1;
  Text sessionKey;
  if (r.text(&sessionKey)) return 1;
  if (sessionKey.length != kDesKeyLength) {
    if (ZuError* e = addError(kErrKeyLength)) *e << kDesKeyLength << sessionKey.length;
    return 1;
  }
  // Only the offset is noted. The skip proves that all 16 bytes exist, so the times can be read
  // from there later without another check.
  uint32_t timesAt = r.pos;
  if (r.skip(16)) return 1;
  uint32_t flags;
  Text tgt;
  if (r.restAfterTimes(&flags, &tgt)) return 1;
  if (flags & kTicketRenewable) {
    addError(kErrRenewable);
    return 1;
  }
  if (!ticket || tgt.length > ticketCapacity) {
    if (ZuError* e = addError(kErrBuffer)) *e << tgt.length << ticketCapacity;
    return 1;
  }
  // Nothing secret leaves the image before every check has passed.
  memcpy(ticket, tgt.data, tgt.length);
  if (ticketLength) *ticketLength = tgt.length;
  if (key) memcpy(key, sessionKey.data, kDesKeyLength);
  if (times)
    for (int i = 0; i < 4; i++) times[i] = static_cast<int32_t>(readLen(image + timesAt + 4 * i));
  // Points behind this credential, so that getSessionKey need not walk over it again. It is set
  // only on success and falls back to 0 when a new image is loaded.
  scanOffset = r.pos;
  return 0;
}

// Searches for a credential whose server has exactly the two given components. scanOffset is not
// moved, so each call searches the same range and the order of requests does not matter.
int ZuCredCache::getSessionKey(const unsigned char* first, uint32_t firstLength, const unsigned char* second,
                               uint32_t secondLength, uint32_t encryptionType, unsigned char* key, int32_t* times) {
  if (refresh()) return 1;
  Reader r{image, size, 0, version};
  // Without a usable offset the walk starts at the top of the image, past the header and the
  // default principal.
  if (scanOffset == 0 || scanOffset > size) {
    Principal def;
    if (credentialsStart(r) || r.principal(&def)) return 1;
  } else {
    r.pos = scanOffset;
  }
  bool firstSeen = false;
  bool otherType = false;
  uint16_t foundType = 0;
  while (r.pos < size) {
    Principal client, server;
    if (r.principal(&client) || r.principal(&server)) return 1;
    uint16_t type;
    Text sessionKey, t;
    if (r.keyBlock(&type, &sessionKey)) return 1;
    uint32_t timesAt = r.pos;
    if (r.skip(16)) return 1;
    // Kept apart from the full match, because the final error depends on whether the first
    // component was ever found.
    bool firstMatches = server.count == 2 && server.first.equals(first, firstLength);
    if (firstMatches && server.second.equals(second, secondLength)) {
      // Type 0 accepts whatever type the credential has; any other value must match exactly.
      if (encryptionType == 0 || encryptionType == type) {
        if (sessionKey.length != kDesKeyLength) {
          if (ZuError* e = addError(kErrKeyLength)) *e << kDesKeyLength << sessionKey.length;
          return 1;
        }
        if (key) memcpy(key, sessionKey.data, kDesKeyLength);
        if (times)
          for (int i = 0; i < 4; i++) times[i] = static_cast<int32_t>(readLen(image + timesAt + 4 * i));
        return 0;
      }
      // Not an error yet: a later credential for the same server may have the wanted type. If
      // several have other types, the last one is reported.
      otherType = true;
      foundType = type;
    }
    firstSeen = firstSeen || firstMatches;
    // Moves to the start of the next credential; the loop depends on the position being exact.
    if (r.restAfterTimes(nullptr, &t)) return 1;
  }
  // The most specific cause wins: a server found with another type, then a known first component
  // whose second is missing, and last an unknown first component.
  if (otherType) {
    unsigned char wanted[24], found[24];
    if (ZuError* e = addError(kErrOtherType))
      *e << encryptionTypeToString(encryptionType, wanted) << encryptionTypeToString(foundType, found);
  } else if (ZuError* e = addError(kErrNotFound)) {
    *e << (firstSeen ? ZuSubString(second, secondLength) : ZuSubString(first, firstLength));
  }
  return 1;
}

// The buffer needs 24 bytes: the longest names, such as aes128-cts-hmac-sha1-96, have 23
// characters plus the terminator. It is returned so that the call can stand inside an error
// expression.
unsigned char* ZuCredCache::encryptionTypeToString(uint32_t type, unsigned char* buffer) {
  static const struct {
    uint32_t type;
    const char* name;
  } kNames[] = {{0, "none"},
                {1, "des-cbc-crc"},
                {2, "des-cbc-md4"},
                {3, "des-cbc-md5"},
                {4, "des-cbc-raw"},
                {5, "des3-cbc-sha"},
                {6, "des3-cbc-raw"},
                {8, "des3-hmac-sha1"},
                {16, "des3-cbc-sha1"},
                {17, "aes128-cts-hmac-sha1-96"},
                {18, "aes256-cts-hmac-sha1-96"},
                {23, "arcfour-hmac-md5"},
                {24, "arcfour-hmac-exp"}};
  for (const auto& n : kNames) {
    if (n.type == type) {
      memcpy(buffer, n.name, strlen(n.name) + 1);
      return buffer;
    }
  }
  // A type that is not in the table appears as its number, for example 7 as "7"; at most 10
  // digits, so it fits.
  snprintf(reinterpret_cast<char*>(buffer), 24, "%u", type);
  return buffer;
}
