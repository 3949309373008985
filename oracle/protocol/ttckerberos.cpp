// The network-authentication exchange of methods 4 and 5: Kerberos 5 offered,
// the service principal learnt, a service ticket from the GSS library, the
// client's own AP-REQ under the service session key, then the user's
// ticket-granting ticket forwarded in a KRB-CRED. The server's logon relies
// on this exchange; as it delegates the TGT, such connections belong on TLS
// with the server's certificate checked.
#include "ttckerberos.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "boscatalog.h"
#include "ttcserver.h"
#include "zucharconv.h"
#include "zucredcache.h"
#include "zudes.h"
#include "zugss.h"
#include "zumd5.h"
#include "zumemory.h"

// Written by kerberosExchange as the one host address in the forwarded ticket's caddr field, in
// network byte order. The address looked up from the machine name goes only into request 3.
const unsigned char kKerberosCredAddress[4] = {127, 0, 0, 1};

namespace {

// Message numbers that go to record(), or to LoadString for kMsgNoAddress. The codes the server
// sends are kept apart, in kCodeNoCommonService and kCodeServiceRejected, and are mapped to these
// after reply 3.
enum : uint32_t {
  kMsgNetworkServices = 10730,
  kMsgNoAddress = 10733,
  kMsgNoKerberos5 = 10735,
  kMsgNoCommonService = 11607,
  kMsgServiceRejected = 11608,
};

const unsigned char KERBEROS1a[35] = {0xDE, 0xAD, 0xBE, 0xEF, 0x00, 0xA4, 0x0A, 0x20, 0x01, 0x00, 0x00, 0x04,
                                      0x00, 0x00, 0x04, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00,
                                      0x05, 0x0A, 0x20, 0x01, 0x00, 0x00, 0x08, 0x00, 0x01, 0x00, 0x00};
const unsigned char KERBEROS1b[123] = {
    0x00, 0x12, 0x00, 0x01, 0xDE, 0xAD, 0xBE, 0xEF, 0x00, 0x03, 0x00, 0x00, 0x00, 0x04, 0x00, 0x04, 0x00, 0x01,
    0x00, 0x01, 0x00, 0x02, 0x00, 0x01, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x05, 0x0A, 0x20,
    0x01, 0x00, 0x00, 0x02, 0x00, 0x03, 0xE0, 0xE1, 0x00, 0x02, 0x00, 0x06, 0xFC, 0xFF, 0x00, 0x01, 0x00, 0x02,
    0x01, 0x00, 0x09, 0x00, 0x00, 0x4B, 0x45, 0x52, 0x42, 0x45, 0x52, 0x4F, 0x53, 0x35, 0x00, 0x02, 0x00, 0x02,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x05, 0x0A, 0x20, 0x01, 0x00, 0x00, 0x0C, 0x00, 0x01, 0x00, 0x11,
    0x06, 0x10, 0x0C, 0x0F, 0x0A, 0x0B, 0x08, 0x02, 0x01, 0x03, 0x00, 0x03, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x04, 0x00, 0x05, 0x0A, 0x20, 0x01, 0x00, 0x00, 0x03, 0x00, 0x01, 0x00, 0x03, 0x01};
const unsigned char KERBEROS2[50] = {0xDE, 0xAD, 0xBE, 0xEF, 0x00, 0x32, 0x0A, 0x20, 0x01, 0x00, 0x00, 0x01, 0x00,
                                     0x00, 0x01, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x05, 0x0A,
                                     0x20, 0x01, 0x00, 0x00, 0x04, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04,
                                     0x00, 0x04, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00, 0x02, 0x00};
const unsigned char kMagic[4] = {0xDE, 0xAD, 0xBE, 0xEF};
const unsigned char KERBEROS3b[33] = {0x0A, 0x20, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x01, 0x00, 0x04,
                                      0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x03, 0x00, 0x02, 0x00,
                                      0x04, 0x00, 0x04, 0x00, 0x00, 0x00, 0x04, 0x00, 0x04, 0x00, 0x01};
const unsigned char KERBEROS4b[19] = {0x0A, 0x20, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x01, 0x00,
                                      0x01, 0x00, 0x00, 0x00, 0x00, 0x02, 0x33, 0x00, 0x01};
const unsigned char KERBEROS3dMIT[7] = {0x03, 0x05, 0x00, 0x20, 0x00, 0x00, 0x00};
const unsigned char Fixed1a[5] = {0x02, 0x03, 0x00, 0x00, 0x00};
const unsigned char Fixed1bMIT[4] = {0x65, 0xE5, 0x61, 0x41};
// This and the constants down to Fixed2f are complete DER elements with their own tag and length,
// so tagged() has only to put the outer context tag around them.
const unsigned char Fixed1c[3] = {0x02, 0x01, 0x01};
const unsigned char Fixed1d[3] = {0x02, 0x01, 0x05};
const unsigned char Fixed1f[3] = {0x02, 0x01, 0x0E};
const unsigned char Fixed2b[3] = {0x02, 0x01, 0x02};
const unsigned char Fixed2c[3] = {0x02, 0x01, 0x00};
const unsigned char Fixed2d[7] = {0x03, 0x05, 0x00, 0x00, 0x40, 0x00, 0x00};
const unsigned char Fixed2f[3] = {0x02, 0x01, 0x16};
const unsigned char kKrbtgt[] = "krbtgt";

const uint32_t kConnectionIdBytes = 6;
const uint32_t kNameRoom = 128;
// Room for the ticket-granting ticket as read from the credential cache. The service ticket needs
// no buffer of its own, as it is used in place inside the token.
const uint32_t kTicketRoom = 1024;
const uint32_t kTokenRoom = 8192;
// Leaves one byte for the terminator in a 256-byte buffer: service, slash and host together may
// take 255 characters.
const uint32_t kPrincipalRoom = 255;
const uint32_t kPrincipalUnits = 256;
// Reply 2: bytes after the 0xDE up to the first text's length byte.
const uint32_t kReply2Skip = 21;
// Reply 3: bytes after the 0xDE up to the error flags, and from there to the code.
const uint32_t kReply3Flags = 11;
const uint32_t kReply3Code = 6;
const uint16_t kCodeNoCommonService = 12631;
const uint16_t kCodeServiceRejected = 12638;
// The shift binds tighter than the or, so this is kData combined with kNetServices moved up by
// eight bits.
const uint32_t kNetServicesMode = tns::kData | ttc::kNetServices << 8;

// DER tags.
const unsigned char kSequence = 0x30;
const unsigned char kOctets = 0x04;
const unsigned char kGeneralString = 0x1B;
const unsigned char kGeneralizedTime = 0x18;
// Constructed tags in their one-byte form, which holds only for n below 31: context(10) is 0xAA,
// application(14) is 0x6E and application(29) is 0x7D.
inline unsigned char context(unsigned n) { return static_cast<unsigned char>(0xA0 + n); }
inline unsigned char application(unsigned n) { return static_cast<unsigned char>(0x60 + n); }

void wipe(void* p, size_t n) {
  // explicit_bzero is used because the compiler may drop a plain memset on memory that is about to
  // be released.
  if (p && n) explicit_bzero(p, n);
}

bool randomBytes(unsigned char* out, size_t n) {
  // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop goes
  // on until all n are there. On false the buffer may be partly filled and must not be used.
  while (n) {
    ssize_t got = getrandom(out, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    out += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

// One message built backwards. The area pointer handed to the helpers is
// always inside room: the message lives in its upper 2048 bytes.
class Der {
 public:
  ~Der() { wipe(room, sizeof room); }
  // Counts bytes from the end of the message. A mark taken before some fields are written
  // therefore stays valid while the message grows towards the front, and wrap() uses it to find
  // where the enclosed content ends.
  uint32_t mark() const { return used; }
  // Puts data in front of everything written so far, so the last field of a structure has to be
  // added first. When the room runs out, full is set and stays set: later writes do nothing, and
  // callers need to check overflow() only once, at the end.
  void bytes(const unsigned char* data, uint32_t n) {
    if (full || n > kGSSArea - used) {
      full = true;
      return;
    }
    memcpy(end() - used - n, data, n);
    used += n;
  }
  // Wraps everything written since mark.
  void wrap(uint32_t from, unsigned char tag) {
    // A tag and length take at most four bytes here: the tag, 0x82 and two length bytes.
    if (full || kGSSArea - used < 4) {
      full = true;
      return;
    }
    // The area is moved back by from bytes, so that its end falls where the enclosed content ends.
    // putGSSCodeLength then finds the content right-aligned and returns header plus content, to
    // which the untouched tail is added back.
    used = from + putGSSCodeLength(end() - from - kGSSArea, used - from, tag);
  }
  void tagged(unsigned char tag, const unsigned char* data, uint32_t n) {
    uint32_t m = used;
    bytes(data, n);
    wrap(m, tag);
  }
  // [n] GeneralString.
  void text(unsigned n, const unsigned char* data, uint32_t length) {
    uint32_t m = used;
    tagged(kGeneralString, data, length);
    wrap(m, context(n));
  }
  void time(unsigned n, time_t t) {
    // A time always takes 19 bytes: 15 characters, a two-byte GeneralizedTime header and a
    // two-byte context header.
    if (full || kGSSArea - used < 19) {
      full = true;
      return;
    }
    used += putTime(end() - used - kGSSArea, context(n), t);
  }
  // PrincipalName: [0] name-type, [1] SEQUENCE OF the names given.
  void principal(unsigned n, const unsigned char* type, const unsigned char* first, uint32_t firstLength,
                 const unsigned char* second = nullptr, uint32_t secondLength = 0) {
    uint32_t m = used;
    uint32_t names = used;
    if (second) tagged(kGeneralString, second, secondLength);
    tagged(kGeneralString, first, firstLength);
    wrap(names, kSequence);
    wrap(names, context(1));
    tagged(context(0), type, 3);
    wrap(m, kSequence);
    wrap(m, context(n));
  }
  // EncryptedData: [0] etype 1, [2] cipher.
  void encrypted(unsigned n, const unsigned char* cipher, uint32_t length) {
    uint32_t m = used;
    uint32_t c = used;
    tagged(kOctets, cipher, length);
    wrap(c, context(2));
    tagged(context(0), Fixed1c, sizeof Fixed1c);
    wrap(m, kSequence);
    wrap(m, context(n));
  }
  // Valid only while this object lives and nothing more is added, since each write moves the
  // front.
  const unsigned char* front() const { return end() - used; }
  uint32_t length() const { return used; }
  bool overflow() const { return full; }

 private:
  unsigned char* end() { return room + sizeof room; }
  const unsigned char* end() const { return room + sizeof room; }
  unsigned char room[2 * kGSSArea];
  // Never exceeds kGSSArea, which is why the subtraction kGSSArea - used in the checks cannot
  // wrap.
  uint32_t used = 0;
  bool full = false;
};

// A three-byte INTEGER of random content whose first byte stays below 16
// (so that it reads as positive and as a microsecond count).
bool randomMicros(unsigned char out[5]) {
  // The template supplies the INTEGER tag and the length 3; only the three content bytes after
  // them are replaced by random ones.
  memcpy(out, Fixed1a, sizeof Fixed1a);
  if (!randomBytes(out + 2, 3)) return false;
  out[2] &= 0x0F;
  return true;
}

// Asks for the opening token: no token from the other side goes in, and one comes out in the
// caller's buffer.
int defaultToken(ZuGSServices* gss, unsigned char* out, uint32_t room, uint32_t* length) {
  int more = 0;
  return gss->getSecurityToken(nullptr, 0, out, room, length, &more);
}

// The trace file: private temporary directory, never through a link, never
// another user's file, mode 0600.
class KerberosTrace {
 public:
  // Any non-zero flag opens the file; single bits are tested later by kerberosExchange. On every
  // early return fd stays -1, and the other methods then do nothing, so a trace that cannot be
  // opened never stops the logon.
  explicit KerberosTrace(uint32_t flags) {
    if (!flags) return;
    const char* dir = getenv("ZU_TMPDIR");
    if (!dir || !*dir) dir = getenv("TMPDIR");
    if (!dir || !*dir) dir = "/tmp";
    if (snprintf(path, sizeof path, "%s/KerberosTracing.txt", dir) >= static_cast<int>(sizeof path)) return;
    // O_NOFOLLOW refuses a link as the last part of the path, and O_CLOEXEC keeps the descriptor
    // out of programs started later.
    int f = open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (f < 0) return;
    struct stat st;
    // The checks are made on the open descriptor rather than on the path, so they apply to the
    // very file that will be written, even if the name is changed meanwhile.
    if (fstat(f, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
      close(f);
      return;
    }
    fd = f;
  }
  ~KerberosTrace() {
    if (fd >= 0) close(fd);
  }
  bool on() const { return fd >= 0; }
  const char* name() const { return path; }
  void line(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    if (fd < 0) return;
    char text[1024];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // vsnprintf returns the length the full text would have had. A longer text is cut to the 1023
    // characters that are really in the buffer.
    if (n > 0) put(text, static_cast<size_t>(n) < sizeof text ? static_cast<size_t>(n) : sizeof text - 1);
  }
  void wide(const char* head, const unsigned short* text, const char* tail) {
    line("%s", head);
    // A null text prints only head and tail. Characters outside ASCII come out as question marks.
    for (; text && *text; text++) line("%c", *text < 0x80 ? static_cast<char>(*text) : '?');
    line("%s", tail);
  }
  // Length, then the bytes as hexadecimal, 32 a line.
  void bytes(const unsigned char* data, uint32_t n) {
    line("\t%u :\n", n);
    for (uint32_t i = 0; i < n; i++) {
      line("%02x", data[i]);
      // The line ends after 32 bytes or after the last one, so 40 bytes give a line of 32 and a
      // line of 8.
      if (i % 32 == 31 || i + 1 == n) line("\n");
    }
  }

 private:
  // write may take only part of the text, hence the loop. On an error the rest is dropped without
  // a report, since tracing must not make the exchange fail.
  void put(const char* text, size_t n) {
    while (n) {
      ssize_t w = write(fd, text, n);
      if (w <= 0) return;
      text += w;
      n -= static_cast<size_t>(w);
    }
  }
  int fd = -1;
  char path[1024] = "";
};

// Steps of the token walk: a header entered or a whole element skipped;
// whatever is taken out lies within the token.
bool enter(const unsigned char*& p, uint32_t& left) {
  uint32_t length = 0;
  uint32_t header = readCodeAndLength(p, left, &length);
  if (!header) return false;
  p += header;
  left -= header;
  return true;
}
bool skip(const unsigned char*& p, uint32_t& left) {
  uint32_t n = readCodeAndLengthBytes(p, left);
  if (!n) return false;
  p += n;
  left -= n;
  return true;
}

}  // namespace

// A replaceable pointer: kerberosExchange gets its token through it and not from ZuGSServices
// directly. A non-zero return ends the exchange.
int (*ttcGetSecurityToken)(ZuGSServices*, unsigned char*, uint32_t, uint32_t*) = defaultToken;

// The content must already lie in the last length bytes of the area, which ends kGSSArea bytes
// after its start. The header goes right before it, and the returned total is the length to pass
// for the next enclosing tag. A content of 300 bytes (0x012C) gets the tag, 82 01 2C, and returns
// 304. Lengths above 65535 do not fit this form.
uint32_t putGSSCodeLength(unsigned char* area, uint32_t length, unsigned char tag) {
  unsigned char* content = area + kGSSArea - length;
  uint32_t header;
  if (length < 128) {
    content[-1] = static_cast<unsigned char>(length);
    header = 2;
  } else if (length < 256) {
    content[-1] = static_cast<unsigned char>(length);
    content[-2] = 0x81;
    header = 3;
  } else {
    content[-1] = static_cast<unsigned char>(length);
    content[-2] = static_cast<unsigned char>(length >> 8);
    content[-3] = 0x82;
    header = 4;
  }
  // The cast to a signed type matters: negating the unsigned header would give an index of about
  // four billion instead of a small negative one.
  content[-static_cast<int32_t>(header)] = tag;
  return header + length;
}

// Puts data in front of the length bytes already at the end of the area, then wraps both together
// under one tag.
uint32_t putGSSCodeLength(unsigned char* area, uint32_t length, unsigned char tag, const unsigned char* data,
                          uint32_t dataLength) {
  memcpy(area + kGSSArea - length - dataLength, data, dataLength);
  return putGSSCodeLength(area, length + dataLength, tag);
}

// Writes exactly 15 characters in UTC and no terminator; time 0 gives 19700101000000Z. The year is
// taken modulo 10000 so that it normally fills four digits.
void writeTime(time_t time, uint32_t offset, unsigned char* buffer) {
  struct tm t;
  gmtime_r(&time, &t);
  char text[32];
  snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02dZ", (t.tm_year + 1900) % 10000, t.tm_mon + 1, t.tm_mday,
           t.tm_hour, t.tm_min, t.tm_sec);
  memcpy(buffer + offset, text, 15);
}

uint32_t putTime(unsigned char* area, unsigned char tag, time_t time) {
  // The text fills the last 15 bytes of the area, the first header makes it 17 and the outer one
  // 19, the size that Der::time reserves.
  writeTime(time, kGSSArea - 15, area);
  uint32_t n = putGSSCodeLength(area, 15, kGeneralizedTime);
  return putGSSCodeLength(area, n, tag);
}

// Returns how many bytes the length field itself takes, or 0 if it cannot be read. The short form,
// 0x81 and 0x82 are accepted; the indefinite form 0x80 and longer ones are refused. Whether the
// content is really there is not checked here.
uint32_t readLength(const unsigned char* bytes, uint32_t available, uint32_t* length) {
  if (available < 1) return 0;
  if (bytes[0] < 0x80) {
    *length = bytes[0];
    return 1;
  }
  if (bytes[0] == 0x81 && available >= 2) {
    *length = bytes[1];
    return 2;
  }
  if (bytes[0] == 0x82 && available >= 3) {
    *length = static_cast<uint32_t>(bytes[1]) << 8 | bytes[2];
    return 3;
  }
  return 0;
}

uint32_t readCodeAndLength(const unsigned char* bytes, uint32_t available, uint32_t* length) {
  if (available < 2) return 0;
  uint32_t n = readLength(bytes + 1, available - 1, length);
  return n ? n + 1 : 0;
}

// Gives the size of a whole element, header included, or 0 if it would run past the available
// bytes. The header is known to fit, so available - header cannot wrap, whereas header + length is
// formed only after the test.
uint32_t readCodeAndLengthBytes(const unsigned char* bytes, uint32_t available) {
  uint32_t length = 0;
  uint32_t header = readCodeAndLength(bytes, available, &length);
  return header && length <= available - header ? header + length : 0;
}

// The same as readCodeAndLengthBytes for a field that starts with its length and has no tag.
uint32_t readLengthBytes(const unsigned char* bytes, uint32_t available) {
  uint32_t length = 0;
  uint32_t header = readLength(bytes, available, &length);
  return header && length <= available - header ? header + length : 0;
}

// Returns 0, or the number of the step that failed, which the caller puts into its error text. The
// ticket is not copied: the result points into the token, which must stay alive and unchanged as
// long as the ticket is in use. A null token fails at step 1.
int ttcTicketFromToken(const unsigned char* token, uint32_t length, const unsigned char** ticket,
                       uint32_t* ticketLength) {
  const unsigned char* p = token;
  uint32_t left = token ? length : 0;
  if (!enter(p, left)) return 1;  // the outer header
  if (!skip(p, left)) return 2;   // the mechanism
  if (!skip(p, left)) return 3;   // the token identifier (01 00 reads as an empty element)
  if (!enter(p, left)) return 4;  // AP-REQ
  if (!enter(p, left)) return 5;  // its SEQUENCE
  for (int step = 6; step <= 8; step++)
    if (!skip(p, left)) return step;  // pvno, msg-type, ap-options
  if (!enter(p, left)) return 9;      // [3]
  uint32_t n = readCodeAndLengthBytes(p, left);
  if (!n) return 10;
  *ticket = p;
  *ticketLength = n;
  return 0;
}

// The plaintext is eight random bytes, the checksum, the message and zero padding up to a multiple
// of 8. A 100-byte message takes 112 bytes with the 4-byte CRC (8 + 4 + 100) and 128 with MD5 (8 +
// 16 + 100 = 124, rounded up).
int ttcEncryptedPart(const unsigned char* message, uint32_t length, int32_t checksumKind, const unsigned char key[8],
                     unsigned char* out, uint32_t room, uint32_t* outLength) {
  const uint32_t sum = checksumKind == 2 ? 16 : 4;
  const uint32_t prefix = 8 + sum;
  // The first test keeps room - length from wrapping. Seven spare bytes cover the worst rounding,
  // so total never exceeds room.
  if (length > room || room - length < prefix + 7) return 1;
  uint32_t total = (prefix + length + 7) / 8 * 8;
  unsigned char* plain = static_cast<unsigned char*>(ramMalloc(total));
  if (!plain) return 1;
  memset(plain, 0, total);
  // This random first block makes equal messages encrypt differently under the same key.
  if (!randomBytes(plain, 8)) {
    ramFree(plain);
    return 1;
  }
  memcpy(plain + prefix, message, length);
  // The checksum covers the whole buffer, padding included, with its own field still zero. It
  // therefore has to be worked out before it is stored, and after the message is in place.
  if (checksumKind == 2) {
    uint32_t digest[4];
    MD5(plain, total * 8, digest);
    memcpy(plain + 8, digest, 16);
  } else {
    uint32_t crc = updateCRC32(0, plain, total);
    // The CRC is stored with its lowest byte first, whatever the byte order of the machine.
    for (int i = 0; i < 4; i++) plain[8 + i] = static_cast<unsigned char>(crc >> (8 * i));
  }
  DESwCBCEncryptor des;
  memcpy(des.key, key, 8);
  memcpy(des.initialVector, key, 8);
  des.SetKeySchedule(key, 8, DESwCBCEncryptor::ENCRYPTION);
  des.ProcessString(plain, total, out, room);
  wipe(plain, total);
  ramFree(plain);
  wipe(des.key, sizeof des.key);
  wipe(des.subkeys, sizeof des.subkeys);
  *outLength = total;
  return 0;
}

// Sends the parts one after another as a single data packet. With reply set it also waits for the
// answer and leaves it in readBuffer, where kerberosExchange parses it before the next call
// replaces it.
int16_t TTCServer::netAuthCall(const unsigned char* const* parts, const uint32_t* lengths, uint32_t count,
                               bool reply) {
  TTCNetWriteBuffer& w = writeBuffer;
  w.startPacket(tns::kData);
  for (uint32_t i = 0; i < count; i++) w.writeBytes(parts[i], lengths[i]);
  // Tested once after all the parts, so nothing is sent if writing any of them left an error.
  if (w.status) {
    addTTCError(this, w.status, 0);
    return TTC_FAILED;
  }
  if (!reply) {
    if (!connected) return record(ttc::kNotConnected);
    int16_t rc = w.send();
    if (rc) {
      // A lost connection is noted here, so that later calls see it as not connected.
      if (rc == TTC_LOST) connected = 0;
      return record(rc);
    }
    return TTC_OK;
  }
  clearReadState();
  if (callBuffer(kNetServicesMode, nullptr, nullptr, nullptr, this)) return exchangeFailed();
  return TTC_OK;
}

// Every way out is a plain return: the token buffer, both session keys, the cache and the trace
// file are released by destructors. Requests 1 to 3 each wait for their answer, the last message
// does not. All local work, from the token to the address lookup, is done between requests 2 and
// 3.
int16_t TTCServer::kerberosExchange() {
  TTCConnData* d = connData;
  TTCNetReadBuffer& r = readBuffer;

  // Request 1: Kerberos 5 offered under a fresh connection id.
  unsigned char id[kConnectionIdBytes];
  if (!randomBytes(id, sizeof id)) return record(TTC_FAILED);
  id[0] &= 0x0F;
  {
    const unsigned char* parts[] = {KERBEROS1a, id, KERBEROS1b};
    const uint32_t lengths[] = {sizeof KERBEROS1a, sizeof id, sizeof KERBEROS1b};
    if (netAuthCall(parts, lengths, 3, true)) return TTC_FAILED;
  }
  static const char kOffer[] = "KERBEROS5";
  // Parsing is bounded by the smaller of the packet's stated length and the data at hand. It is
  // worked out anew after each reply.
  uint32_t have = r.packetLength < r.dataLength ? r.packetLength : r.dataLength;
  if (!r.buffer || !memmem(r.buffer, have, kOffer, sizeof kOffer - 1)) return record(TTC_FAILED, kMsgNoKerberos5);

  // Request 2: the service principal, "service/host".
  {
    const unsigned char* parts[] = {KERBEROS2};
    const uint32_t lengths[] = {sizeof KERBEROS2};
    if (netAuthCall(parts, lengths, 1, true)) return TTC_FAILED;
  }
  have = r.packetLength < r.dataLength ? r.packetLength : r.dataLength;
  char principal[kPrincipalRoom + 1];
  uint32_t principalLength = 0;
  uint32_t serviceLength = 0;
  {
    // Each text has one length byte, two more bytes and then its characters; one byte separates
    // the first text from the second length byte. With a first length of 6 at offset L, the text
    // is at L + 3 to L + 8, and the second length byte is at L + 10.
    uint32_t at = r.position + kReply2Skip;
    if (at >= have) return record(TTC_PROTOCOL);
    uint32_t first = r.buffer[at];
    at += 3;
    // at is compared with have first, so that have - at cannot wrap when the length from the
    // server is tested.
    if (at > have || first > have - at) return record(TTC_PROTOCOL);
    const unsigned char* firstText = r.buffer + at;
    at += first + 1;
    if (at >= have) return record(TTC_PROTOCOL);
    uint32_t second = r.buffer[at];
    at += 3;
    if (at > have || second > have - at) return record(TTC_PROTOCOL);
    if (first + 1 + second > kPrincipalRoom) return record(TTC_PROTOCOL);
    memcpy(principal, firstText, first);
    principal[first] = '/';
    memcpy(principal + first + 1, r.buffer + at, second);
    // Kept because the cache lookup needs service and host apart: the service is the first
    // serviceLength characters, the host starts one past the slash.
    serviceLength = first;
    principalLength = first + 1 + second;
    principal[principalLength] = 0;
  }

  KerberosTrace trace(d->kerberosTracing);
  trace.wide("MIT Kerberos (", d->gssClient, ")\n");
  trace.line("Service Principal: %s (%u)\n", principal, principalLength);

  ZuGSServices gss(nullptr);
  ZuCredCache cache;
  // Bit 64 lets the credential cache write to the same trace file, but only if that file could be
  // opened.
  if ((d->kerberosTracing & 64) && trace.on()) cache.traceFile = trace.name();
  if (d->gssClient && gss.setGSSClient(d->gssClient)) return TTC_FAILED;
  unsigned short widePrincipal[kPrincipalUnits + 1];
  {
    CharacterConverter* cc = d->converter;
    ZUSIZE_T units = 0, consumed = 0;
    if (!cc || cc->uxAnsiToUCS2(widePrincipal, kPrincipalUnits, reinterpret_cast<unsigned char*>(principal),
                                principalLength, &units, &consumed, codePage, 0) != 0)
      return TTC_FAILED;
    // The array has one unit more than the converter may fill, so the terminator always fits.
    widePrincipal[units < kPrincipalUnits ? units : kPrincipalUnits] = 0;
  }
  if (gss.setServicePrincipalName(widePrincipal)) return TTC_FAILED;
  unsigned char* token = static_cast<unsigned char*>(ramMalloc(kTokenRoom));
  if (!token) return record(TTC_NO_MEMORY);
  struct TokenFree {
    unsigned char* p;
    // Wipes and frees the token on every return. It has to last until the AP-REQ is built, because
    // serviceTicket points into it.
    ~TokenFree() {
      wipe(p, kTokenRoom);
      ramFree(p);
    }
  } tokenFree{token};
  uint32_t tokenLength = 0;
  if (ttcGetSecurityToken(&gss, token, kTokenRoom, &tokenLength)) return TTC_FAILED;
  // The length was set by the token function and is about to bound the parsing, so one larger than
  // the buffer is refused.
  if (tokenLength > kTokenRoom) return record(TTC_PROTOCOL);
  if (d->kerberosTracing & 8) trace.line("\t%u :\n", tokenLength);

  const unsigned char* serviceTicket = nullptr;
  uint32_t serviceTicketLength = 0;
  if (int step = ttcTicketFromToken(token, tokenLength, &serviceTicket, &serviceTicketLength)) {
    char text[24];
    int n = snprintf(text, sizeof text, " Parse token %d", step);
    addTTCError(this, TTC_FAILED, 0)->setMessageText(reinterpret_cast<unsigned char*>(text), static_cast<uint32_t>(n));
    return 1;
  }

  // The credential cache: the setting, KRB5CCNAME, then the per-user default.
  char cacheName[1024];
  if (d->credentialsCacheFile && *d->credentialsCacheFile) {
    uint32_t n = 0;
    // Each wide character is cut down to one byte, and the name stops at 1023 bytes to leave room
    // for the terminator.
    while (d->credentialsCacheFile[n] && n + 1 < sizeof cacheName) {
      cacheName[n] = static_cast<char>(d->credentialsCacheFile[n]);
      n++;
    }
    cacheName[n] = 0;
  } else {
    const char* env = getenv("KRB5CCNAME");
    if (env && *env)
      snprintf(cacheName, sizeof cacheName, "%s", env);
    else
      snprintf(cacheName, sizeof cacheName, "/tmp/krb5cc_%u", static_cast<unsigned>(getuid()));
    // The name found is written back to the connection data, which owns its string. The new copy
    // is made before the old one is freed, so on lack of memory the old setting is still valid.
    unsigned short* stored = ramAllocStrW(reinterpret_cast<const unsigned char*>(cacheName), static_cast<ZUSIZE_T>(strlen(cacheName)));
    if (!stored) return record(TTC_NO_MEMORY);
    ramFree(d->credentialsCacheFile);
    d->credentialsCacheFile = stored;
  }
  // -1 stands for not set and becomes 1, the CRC choice; the value is stored back in the
  // connection data. In ttcEncryptedPart only 2 selects MD5.
  if (d->kerberosChecksum == -1) d->kerberosChecksum = 1;
  const int32_t checksum = d->kerberosChecksum;
  // A cache name in the FILE: form names the file after the prefix.
  const char* cachePath = strncmp(cacheName, "FILE:", 5) == 0 ? cacheName + 5 : cacheName;
  if (cache.init(reinterpret_cast<const unsigned char*>(cachePath))) return TTC_FAILED;

  unsigned char realm[kNameRoom + 1], client[kNameRoom + 1];
  int32_t realmLength = 0, clientLength = 0;
  unsigned char tgt[kTicketRoom];
  uint32_t tgtLength = 0;
  struct Keys {
    unsigned char tgt[8], service[8];
    // Clears both session keys on every return from the exchange.
    ~Keys() { wipe(this, sizeof *this); }
  } keys;
  if (cache.getTicketGrantingTicket(realm, sizeof realm, &realmLength, client, sizeof client, &clientLength, tgt,
                                    sizeof tgt, &tgtLength, keys.tgt, nullptr))
    return TTC_FAILED;
  int32_t times[4] = {0, 0, 0, 0};
  if (cache.getSessionKey(reinterpret_cast<unsigned char*>(principal), serviceLength,
                          reinterpret_cast<unsigned char*>(principal + serviceLength + 1),
                          principalLength - serviceLength - 1, checksum == 1 ? 1 : 3, keys.service, times))
    return TTC_FAILED;
  const uint32_t realmBytes = static_cast<uint32_t>(realmLength);
  const uint32_t clientBytes = static_cast<uint32_t>(clientLength);

  // The authenticator, encrypted, inside the AP-REQ.
  unsigned char cipher[kGSSArea + 32];
  uint32_t cipherLength = 0;
  unsigned char micros[5];
  {
    Der a;
    if (!randomMicros(micros)) return record(TTC_FAILED);
    // The fields go in from [5] down to [0], the reverse of their order in the message, because
    // Der builds from the end.
    a.time(5, time(nullptr));
    a.tagged(context(4), micros, sizeof micros);
    uint32_t m = a.mark();
    uint32_t c = a.mark();
    a.tagged(kOctets, Fixed1bMIT, sizeof Fixed1bMIT);
    a.wrap(c, context(1));
    a.tagged(context(0), Fixed1c, sizeof Fixed1c);
    a.wrap(m, kSequence);
    a.wrap(m, context(3));
    a.principal(2, Fixed1c, client, clientBytes);
    a.text(1, realm, realmBytes);
    a.tagged(context(0), Fixed1d, sizeof Fixed1d);
    // Mark 0 is the end of the message, so these two calls enclose everything written so far.
    a.wrap(0, kSequence);
    a.wrap(0, application(2));
    // One test is enough, as an overflow at any earlier step is remembered. It must come before
    // front() and length() are used.
    if (a.overflow()) return record(TTC_PROTOCOL);
    if (ttcEncryptedPart(a.front(), a.length(), checksum, keys.service, cipher, sizeof cipher, &cipherLength))
      return record(TTC_FAILED);
    trace.line("\t%u :\n", a.length());
    // The trace receives the encrypted bytes, not the plaintext authenticator.
    trace.bytes(cipher, cipherLength);
  }
  Der req;
  req.encrypted(4, cipher, cipherLength);
  {
    uint32_t m = req.mark();
    // The ticket goes in exactly as found in the GSS token; it already carries its own tag and
    // length.
    req.bytes(serviceTicket, serviceTicketLength);
    req.wrap(m, context(3));
  }
  req.tagged(context(2), KERBEROS3dMIT, sizeof KERBEROS3dMIT);
  req.tagged(context(1), Fixed1f, sizeof Fixed1f);
  req.tagged(context(0), Fixed1d, sizeof Fixed1d);
  req.wrap(0, kSequence);
  req.wrap(0, application(14));
  if (req.overflow()) return record(TTC_PROTOCOL);

  // The client's IPv4 address, from the machine name.
  unsigned char address[4];
  {
    const char* machine = d->machineName ? d->machineName : "";
    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    // Asking for IPv4 alone is what makes the later cast to sockaddr_in valid.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* found = nullptr;
    int error = getaddrinfo(machine, nullptr, &hints, &found);
    if (error || !found) {
      if (found) freeaddrinfo(found);
      unsigned char pattern[512];
      const char* module = errorHandler ? static_cast<const char*>(errorHandler->resourceModule) : nullptr;
      // If the message cannot be loaded, the pattern is empty and the error is reported with an
      // empty text.
      if (LoadString(module, static_cast<uint16_t>(kMsgNoAddress), pattern, sizeof pattern) <= 0) pattern[0] = 0;
      // The name and number go in by hand: the text is no format string.
      char text[1024];
      size_t n = 0;
      for (const unsigned char* p = pattern; *p && n + 1 < sizeof text; p++) {
        if (p[0] == '%' && (p[1] == 's' || p[1] == 'd')) {
          char number[16];
          const char* insert = machine;
          if (p[1] == 'd') {
            // An empty result without an error code is reported as EAI_NONAME, so the message
            // never shows 0.
            snprintf(number, sizeof number, "%d", error ? error : EAI_NONAME);
            insert = number;
          }
          n += static_cast<size_t>(snprintf(text + n, sizeof text - n, "%s", insert));
          // snprintf returns the length it would have needed, so a long machine name could carry n
          // past the buffer. It is set back to the last byte, where the terminator goes.
          if (n >= sizeof text) n = sizeof text - 1;
          p++;
        } else {
          text[n++] = static_cast<char>(*p);
        }
      }
      text[n] = 0;
      TTCError* e = addTTCError(this, TTC_FAILED, 0);
      e->setMessageId(kMsgNoAddress);
      e->setMessageText(reinterpret_cast<unsigned char*>(text), static_cast<uint32_t>(n));
      return TTC_FAILED;
    }
    // The address is already in network byte order and is copied byte for byte. If the name has
    // several addresses, the first one is taken.
    memcpy(address, &reinterpret_cast<struct sockaddr_in*>(found->ai_addr)->sin_addr, 4);
    freeaddrinfo(found);
  }

  // Request 3: the AP-REQ.
  {
    // 47 is everything in the packet besides the AP-REQ: 4 magic bytes, 2 for this length, 33
    // fixed, 4 of address and 4 in sub. An AP-REQ of 600 bytes gives 647, sent high byte first as
    // 02 87, while sub begins with 02 58. Changing any of the parts means changing this number.
    uint32_t total = req.length() + 47;
    unsigned char head[2] = {static_cast<unsigned char>(total >> 8), static_cast<unsigned char>(total)};
    unsigned char sub[4] = {static_cast<unsigned char>(req.length() >> 8), static_cast<unsigned char>(req.length()),
                            0x00, 0x01};
    const unsigned char* parts[] = {kMagic, head, KERBEROS3b, address, sub, req.front()};
    const uint32_t lengths[] = {sizeof kMagic, 2, sizeof KERBEROS3b, 4, 4, req.length()};
    if (req.length() + 47 > 0xFFFF) return record(TTC_PROTOCOL);
    if (netAuthCall(parts, lengths, 6, true)) return TTC_FAILED;
  }
  have = r.packetLength < r.dataLength ? r.packetLength : r.dataLength;
  {
    uint32_t flags = r.position + kReply3Flags;
    if (flags >= have) return record(TTC_PROTOCOL);
    // Zero means the server raised no error and the exchange goes on. Otherwise a two-byte code
    // follows, high byte first, and codes other than the two known ones are reported as
    // kMsgNetworkServices.
    if (r.buffer[flags]) {
      uint32_t code = flags + 1 + kReply3Code;
      if (code + 2 > have) return record(TTC_PROTOCOL);
      uint16_t number = tns::be16(r.buffer + code);
      return record(TTC_FAILED, number == kCodeNoCommonService    ? kMsgNoCommonService
                                : number == kCodeServiceRejected ? kMsgServiceRejected
                                                                 : kMsgNetworkServices);
    }
  }

  // The ticket-granting ticket forwarded: EncKrbCredPart, then KRB-CRED.
  {
    Der part;
    unsigned char usec[5];
    if (!randomMicros(usec)) return record(TTC_FAILED);
    part.tagged(context(3), usec, sizeof usec);
    part.time(2, time(nullptr));
    // info and seq start at the same place: one encloses the single KrbCredInfo, the other the
    // list around it and its [0] tag. The fields before this point, [3] and [2], stay outside
    // both.
    uint32_t info = part.mark();
    uint32_t seq = part.mark();
    {
      // [10] caddr: SEQUENCE OF one HostAddress.
      uint32_t a = part.mark();
      uint32_t o = part.mark();
      part.tagged(kOctets, kKerberosCredAddress, sizeof kKerberosCredAddress);
      part.wrap(o, context(1));
      part.tagged(context(0), Fixed2b, sizeof Fixed2b);
      // The first SEQUENCE is the HostAddress itself, the second the list that holds it; both are
      // needed although there is only one address.
      part.wrap(a, kSequence);
      part.wrap(a, kSequence);
      part.wrap(a, context(10));
    }
    // Names the ticket's service as krbtgt with the client's realm as second component, the usual
    // form of a ticket-granting service.
    part.principal(9, Fixed2c, kKrbtgt, sizeof kKrbtgt - 1, realm, realmBytes);
    part.text(8, realm, realmBytes);
    part.time(6, static_cast<time_t>(times[2]));
    part.time(5, static_cast<time_t>(times[0]));
    part.time(4, static_cast<time_t>(times[0]));
    part.tagged(context(3), Fixed2d, sizeof Fixed2d);
    part.principal(2, Fixed1c, client, clientBytes);
    part.text(1, realm, realmBytes);
    {
      uint32_t k = part.mark();
      uint32_t v = part.mark();
      // The server needs this session key to use the forwarded ticket. It leaves the client only
      // inside this part, which is encrypted under the service session key.
      part.tagged(kOctets, keys.tgt, sizeof keys.tgt);
      part.wrap(v, context(1));
      part.tagged(context(0), Fixed1c, sizeof Fixed1c);
      part.wrap(k, kSequence);
      part.wrap(k, context(0));
    }
    part.wrap(seq, kSequence);  // KrbCredInfo
    part.wrap(info, kSequence);
    part.wrap(info, context(0));
    part.wrap(0, kSequence);
    part.wrap(0, application(29));
    if (part.overflow()) return record(TTC_PROTOCOL);
    if (ttcEncryptedPart(part.front(), part.length(), checksum, keys.service, cipher, sizeof cipher, &cipherLength))
      return record(TTC_FAILED);
    trace.bytes(cipher, cipherLength);
  }
  Der cred;
  cred.encrypted(3, cipher, cipherLength);
  {
    uint32_t m = cred.mark();
    // The ticket from the cache is copied whole. The SEQUENCE around it is the list of tickets,
    // here with one entry, matching the one KrbCredInfo above.
    cred.bytes(tgt, tgtLength);
    cred.wrap(m, kSequence);
    cred.wrap(m, context(2));
  }
  cred.tagged(context(1), Fixed2f, sizeof Fixed2f);
  cred.tagged(context(0), Fixed1d, sizeof Fixed1d);
  cred.wrap(0, kSequence);
  cred.wrap(0, application(22));
  if (cred.overflow() || cred.length() + 25 > 0xFFFF) return record(TTC_PROTOCOL);
  // 25 is the 4 magic bytes, 2 for this length and 19 fixed ones. A KRB-CRED of 1000 bytes gives
  // 1025, sent as 04 01.
  uint32_t total = cred.length() + 25;
  unsigned char head[2] = {static_cast<unsigned char>(total >> 8), static_cast<unsigned char>(total)};
  const unsigned char* parts[] = {kMagic, head, KERBEROS4b, cred.front()};
  const uint32_t lengths[] = {sizeof kMagic, 2, sizeof KERBEROS4b, cred.length()};
  // No answer is awaited, so success here means only that the message was sent, not that the
  // server accepted the credentials.
  return netAuthCall(parts, lengths, 4, false);
}
