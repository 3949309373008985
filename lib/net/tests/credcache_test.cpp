/*
 * Checks the reading of Kerberos credential cache files against images built in memory.
 * CacheWriter appends the fields in file order, the fixture writes the bytes to a file below the
 * test's home directory, and a ZuCredCache is given that path with init and then asked for the
 * ticket-granting ticket and for service keys. The tests change one field, length or file time at
 * a time and compare the error numbers, often the message texts too. The session key tests fetch
 * the ticket-granting ticket first, which loads the file.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "zucredcache.h"
#include "zutestenv.h"

namespace {

// Writes cache files byte by byte, in the layout of the file format.
class CacheWriter {
 public:
  // The 12 counts everything behind it in the header: 2 bytes of tag, 2 of length and 8 of data. A
  // version 4 file thus has 16 bytes before its default principal, the older versions only 2.
  explicit CacheWriter(int version = 4) : version_(version) {
    u8(5);
    u8(static_cast<uint8_t>(version));
    if (version >= 4) {
      u16(12);  // one 12-byte header tag: the KDC time offset
      u16(1);
      u16(8);
      u32(0);
      u32(0);
    }
  }
  CacheWriter& u8(uint8_t v) {
    bytes.push_back(v);
    return *this;
  }
  // Numbers go out with the high byte first in every version, so 0x0102 becomes 01 02.
  CacheWriter& u16(uint16_t v) { return u8(v >> 8).u8(v & 0xFF); }
  CacheWriter& u32(uint32_t v) { return u16(v >> 16).u16(v & 0xFFFF); }
  // The length takes 4 bytes and no NUL follows: "svc" becomes 00 00 00 03 and three letters.
  CacheWriter& counted(const std::string& s) {
    u32(static_cast<uint32_t>(s.size()));
    bytes.insert(bytes.end(), s.begin(), s.end());
    return *this;
  }
  CacheWriter& principal(const std::string& realm, const std::vector<std::string>& components) {
    if (version_ >= 2) u32(1);  // name type
    u32(static_cast<uint32_t>(components.size()));
    counted(realm);
    for (const auto& c : components) counted(c);
    return *this;
  }
  // The defaults describe a ticket-granting ticket that the reader accepts, so a test sets only
  // the fields it is about. The key has the 8 bytes of a DES key, and the four times differ so
  // that a swapped field would show.
  struct Cred {
    std::string clientRealm = "EXAMPLE.TEST";
    std::vector<std::string> client{"alice"};
    std::string serverRealm = "EXAMPLE.TEST";
    std::vector<std::string> server{"krbtgt", "EXAMPLE.TEST"};
    uint16_t type = 1;
    std::string key = "TGTKEY01";
    uint32_t times[4] = {1000, 1001, 2000, 3000};
    uint32_t flags = 0x40000000;  // forwardable only
    std::string ticket = "TGT-TICKET-BYTES";
  };
  CacheWriter& credential(const Cred& c) {
    principal(c.clientRealm, c.client);
    principal(c.serverRealm, c.server);
    u16(c.type);
    // Version 3 alone holds the key type twice. Without the second copy each later field would be
    // read two bytes off.
    if (version_ == 3) u16(c.type);
    counted(c.key);
    for (uint32_t t : c.times) u32(t);
    u8(0);
    u32(c.flags);
    // The address is 127.0.0.1. Its length is passed along because a plain literal would end at
    // the first zero byte.
    u32(1).u16(2).counted(std::string("\x7f\0\0\x01", 4));  // one address
    u32(0);                                                 // no authorisation data
    counted(c.ticket);
    counted("");  // no second ticket
    return *this;
  }
  std::vector<uint8_t> bytes;

 private:
  int version_;
};

CacheWriter::Cred serviceCred(uint16_t type = 1, const std::string& key = "SVCKEY01") {
  CacheWriter::Cred c;
  c.server = {"svc", "host.example.test"};
  c.type = type;
  c.key = key;
  c.times[0] = 1100;
  c.ticket = "SERVICE-TICKET";
  return c;
}

CacheWriter defaultCache(int version = 4) {
  CacheWriter w(version);
  w.principal("EXAMPLE.TEST", {"alice"});
  return w;
}

class CredCacheTest : public ZuTestEnv {
 protected:
  std::string path() const { return home() + "/cc"; }
  // A length below the image's size writes only its beginning, which is how the tests make
  // truncated files.
  void write(const std::vector<uint8_t>& bytes, size_t length = SIZE_MAX) {
    std::ofstream f(path(), std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::min(length, bytes.size()));
  }
  void setMtime(time_t seconds, long nanos = 0) {
    struct timespec ts[2] = {{seconds, nanos}, {seconds, nanos}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, path().c_str(), ts, 0));
  }
  // The default capacities equal the array sizes. Tests pass smaller ones to reach the limits
  // without other buffers.
  int tgt(ZuCredCache& cc, int32_t* times = nullptr, uint32_t realmCap = 64, uint32_t ticketCap = 256) {
    return cc.getTicketGrantingTicket(realm, realmCap, &realmLength, name, sizeof name, &nameLength, ticket,
                                      ticketCap, &ticketLength, key, times);
  }
  int session(ZuCredCache& cc, uint32_t type, unsigned char* out, int32_t* times = nullptr) {
    return cc.getSessionKey(U("svc"), 3, U("host.example.test"), 17, type, out, times);
  }
  std::string text(ZUSIZE_T i) { return narrow(errors().errorAt(i)->getErrorTextW()); }

  unsigned char realm[64] = {}, name[64] = {}, ticket[256] = {}, key[8] = {};
  int32_t realmLength = -1, nameLength = -1;
  uint32_t ticketLength = 0;
};

TEST_F(CredCacheTest, ReadsTicketGrantingTicketAndServiceKeyInEveryVersion) {
  for (int version = 1; version <= 4; version++) {
    SCOPED_TRACE(version);
    errors().clear();
    CacheWriter w = defaultCache(version);
    w.credential(CacheWriter::Cred{}).credential(serviceCred());
    write(w.bytes);
    ZuCredCache cc;
    ASSERT_EQ(0, cc.init(U(path().c_str())));
    int32_t times[4] = {};
    ASSERT_EQ(0, tgt(cc, times)) << errorNumbers();
    EXPECT_EQ(version, cc.formatVersion());
    EXPECT_STREQ("EXAMPLE.TEST", reinterpret_cast<char*>(realm));
    EXPECT_EQ(12, realmLength);
    EXPECT_STREQ("alice", reinterpret_cast<char*>(name));
    EXPECT_EQ(5, nameLength);
    EXPECT_EQ("TGT-TICKET-BYTES", std::string(reinterpret_cast<char*>(ticket), ticketLength));
    EXPECT_EQ(0, memcmp(key, "TGTKEY01", 8));
    EXPECT_EQ(1000, times[0]);
    EXPECT_EQ(3000, times[3]);

    unsigned char sk[8] = {};
    int32_t st[4] = {};
    // Type 0 asks for the service's first credential whatever its type; the second call names type
    // 1 and has to find the same one.
    ASSERT_EQ(0, session(cc, 0, sk, st)) << errorNumbers();
    EXPECT_EQ(0, memcmp(sk, "SVCKEY01", 8));
    EXPECT_EQ(1100, st[0]);
    ASSERT_EQ(0, session(cc, 1, sk));
    EXPECT_EQ("", errorNumbers());
  }
}

TEST_F(CredCacheTest, RefusesCachesTheDesLogonCannotUse) {
  useLibraryCatalogue();
  CacheWriter::Cred aes;
  aes.type = 18;
  aes.key = std::string(32, 'k');
  CacheWriter::Cred renewable;
  // This is the default 0x40000000 with the renewable bit 0x00800000 added.
  renewable.flags = 0x40800000;
  CacheWriter::Cred longKey;
  longKey.key = std::string(16, 'k');
  CacheWriter::Cred crossRealm;
  crossRealm.server = {"krbtgt", "OTHER.TEST"};

  // number is the complete list of reported errors, so a second error fails the case as well. Each
  // part of inText has to occur in the message.
  struct Case {
    const char* what;
    CacheWriter cache;
    const char* number;
    std::vector<std::string> inText;
  };
  std::vector<Case> cases;
  {
    CacheWriter w(4);
    w.principal("EXAMPLE.TEST", {"alice", "admin"}).credential(CacheWriter::Cred{});
    cases.push_back({"two-component default principal", w, "2800", {" 2 "}});
  }
  cases.push_back({"service ticket first", defaultCache().credential(serviceCred()), "2802",
                   {"krbtgt", "svc"}});
  {
    CacheWriter::Cred other;
    other.client = {"bob"};
    cases.push_back({"another client", defaultCache().credential(other), "2802", {"alice", "bob"}});
  }
  {
    CacheWriter::Cred instance;
    instance.client = {"alice", "admin"};
    cases.push_back({"client with instance", defaultCache().credential(instance), "2801", {"2", "1"}});
  }
  cases.push_back({"cross-realm ticket", defaultCache().credential(crossRealm), "2802", {"OTHER.TEST"}});
  cases.push_back({"AES key", defaultCache().credential(aes), "2804",
                   {"des-cbc-crc", "des-cbc-md5", "aes256-cts-hmac-sha1-96"}});
  cases.push_back({"renewable", defaultCache().credential(renewable), "2805", {}});
  cases.push_back({"16-byte DES key", defaultCache().credential(longKey), "2797", {"8", "16"}});
  {
    CacheWriter w(4);
    // Only the first byte changes, from 5 to 4; the rest is a well-formed version 4 image.
    w.bytes[0] = 4;
    cases.push_back({"not a cache", w, "2799", {}});
  }

  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    errors().clear();
    write(c.cache.bytes);
    ZuCredCache cc;
    ASSERT_EQ(0, cc.init(U(path().c_str())));
    // The pattern is not zero, so a key buffer that was cleared is told apart from one that was
    // left alone.
    memset(key, 0xEE, sizeof key);
    EXPECT_EQ(1, tgt(cc));
    ASSERT_EQ(c.number, errorNumbers());
    std::string t = text(0);
    for (const auto& part : c.inText) EXPECT_NE(std::string::npos, t.find(part)) << t;
    // No key is handed out by a refused read.
    EXPECT_EQ(std::string(8, '\xEE'), std::string(reinterpret_cast<char*>(key), 8));
  }
}

TEST_F(CredCacheTest, EveryTruncationIsReportedWithOffsetAndSize) {
  useLibraryCatalogue();
  CacheWriter w = defaultCache();
  w.credential(CacheWriter::Cred{});
  // Runs from the empty file to one byte short of the full 209. Cut 49 ends exactly behind the
  // default principal (16 + 33 bytes) and is reported like the others, because no ticket follows.
  // Each round takes a new ZuCredCache, so no image of an earlier round can answer.
  for (size_t cut = 0; cut < w.bytes.size(); cut++) {
    SCOPED_TRACE(cut);
    errors().clear();
    write(w.bytes, cut);
    ZuCredCache cc;
    ASSERT_EQ(0, cc.init(U(path().c_str())));
    EXPECT_EQ(1, tgt(cc));
    ASSERT_EQ("2796", errorNumbers());
    std::string t = text(0);
    EXPECT_NE(std::string::npos, t.find(" " + std::to_string(cut) + " bytes")) << t;
  }
  // A length field that claims more than remains, in the middle of the file.
  errors().clear();
  CacheWriter::Cred huge;
  huge.ticket = "x";
  CacheWriter h = defaultCache();
  h.credential(huge);
  // Counted from the end: 4 bytes for the empty second ticket's length, 1 for "x", 4 for the
  // length wanted. Its high byte becomes 0xFF, so the length 1 turns into 4,278,190,081.
  size_t at = h.bytes.size() - 4 - 1 - 4;  // the ticket's length field
  h.bytes[at] = 0xFF;
  write(h.bytes);
  ZuCredCache cc;
  ASSERT_EQ(0, cc.init(U(path().c_str())));
  EXPECT_EQ(1, tgt(cc));
  ASSERT_EQ("2796", errorNumbers());
  EXPECT_NE(std::string::npos, text(0).find(std::to_string(h.bytes.size()) + " bytes")) << text(0);
}

TEST_F(CredCacheTest, CallerBuffersMustHoldTheTexts) {
  write(defaultCache().credential(CacheWriter::Cred{}).bytes);
  ZuCredCache cc;
  ASSERT_EQ(0, cc.init(U(path().c_str())));
  // The realm is returned with a NUL and needs 13 bytes. The ticket comes with its length instead,
  // so 16 bytes are enough for it; the last call passes with exactly these two sizes.
  EXPECT_EQ(1, tgt(cc, nullptr, 12));  // realm of 12 bytes and its terminator
  EXPECT_EQ("2798", errorNumbers());
  errors().clear();
  EXPECT_EQ(1, tgt(cc, nullptr, 64, 15));  // ticket of 16 bytes
  EXPECT_EQ("2798", errorNumbers());
  errors().clear();
  EXPECT_EQ(0, tgt(cc, nullptr, 13, 16));
}

TEST_F(CredCacheTest, SessionKeyIsFoundByRecordNotByBytesInsideTickets) {
  useLibraryCatalogue();
  // A ticket whose bytes look like the service's name followed by a key block.
  std::string decoy;
  // The first part is 4 + 3 + 4 + 17 = 28 bytes, the second a type 1 key block of 8 bytes, and the
  // 16 zeros take the place of the four times. It sits in the ticket of another service ahead of
  // the real records, so a search for the name's bytes would meet it first.
  decoy += std::string("\0\0\0\x03svc\0\0\0\x11host.example.test", 28);
  decoy += std::string("\0\x01\0\0\0\x08", 6) + "DECOYKEY";
  decoy += std::string(16, '\0');
  CacheWriter::Cred other = serviceCred();
  other.server = {"other", "host.example.test"};
  other.ticket = decoy;
  CacheWriter::Cred aes = serviceCred(18, std::string(32, 'a'));
  CacheWriter::Cred md5 = serviceCred(3, "MD5KEY01");
  write(defaultCache().credential(CacheWriter::Cred{}).credential(other).credential(aes).credential(md5).bytes);

  ZuCredCache cc;
  ASSERT_EQ(0, cc.init(U(path().c_str())));
  ASSERT_EQ(0, tgt(cc));
  unsigned char sk[8] = {};
  // The AES credential of the same service is stepped over, not refused.
  ASSERT_EQ(0, session(cc, 3, sk)) << errorNumbers();
  EXPECT_EQ(0, memcmp(sk, "MD5KEY01", 8));
  ASSERT_EQ(1, session(cc, 0, sk));  // the first credential of the service has a 32-byte key
  EXPECT_EQ("2797", errorNumbers());
  errors().clear();

  // The decoy is the only key block of type 1 under this name. The real records have types 18 and
  // 3, so the answer is 2803, service found but not with this type, where an unknown service gives
  // 2795.
  ASSERT_EQ(1, session(cc, 1, sk));
  ASSERT_EQ("2803", errorNumbers());
  EXPECT_NE(std::string::npos, text(0).find("des-cbc-crc")) << text(0);
  EXPECT_NE(std::string::npos, text(0).find("des-cbc-md5")) << text(0);
  errors().clear();

  EXPECT_EQ(1, cc.getSessionKey(U("nosvc"), 5, U("host.example.test"), 17, 0, sk, nullptr));
  ASSERT_EQ("2795", errorNumbers());
  EXPECT_NE(std::string::npos, text(0).find("nosvc")) << text(0);
  errors().clear();
  EXPECT_EQ(1, cc.getSessionKey(U("svc"), 3, U("elsewhere"), 9, 0, sk, nullptr));
  ASSERT_EQ("2795", errorNumbers());
  EXPECT_NE(std::string::npos, text(0).find("elsewhere")) << text(0);
}

TEST_F(CredCacheTest, OtherTypeOnlyNamesBothTypes) {
  useLibraryCatalogue();
  write(defaultCache().credential(CacheWriter::Cred{}).credential(serviceCred(1)).bytes);
  ZuCredCache cc;
  ASSERT_EQ(0, cc.init(U(path().c_str())));
  ASSERT_EQ(0, tgt(cc));
  unsigned char sk[8];
  ASSERT_EQ(1, session(cc, 3, sk));
  ASSERT_EQ("2803", errorNumbers());
  // The message names the requested type first and the type found second.
  std::string t = text(0);
  EXPECT_LT(t.find("des-cbc-md5"), t.find("des-cbc-crc")) << t;
}

TEST_F(CredCacheTest, ConfigurationEntriesBeforeTheTicketAreSteppedOver) {
  // Kerberos libraries keep settings in the cache as credentials under this realm. This one has
  // key type 0 and an empty key, so taking it for the first ticket would fail.
  CacheWriter::Cred conf;
  conf.serverRealm = "X-CACHECONF:";
  conf.server = {"krb5_ccache_conf_data", "fast_avail", "krbtgt/EXAMPLE.TEST@EXAMPLE.TEST"};
  conf.type = 0;
  conf.key = "";
  conf.ticket = "yes";
  write(defaultCache().credential(conf).credential(CacheWriter::Cred{}).bytes);
  ZuCredCache cc;
  ASSERT_EQ(0, cc.init(U(path().c_str())));
  ASSERT_EQ(0, tgt(cc)) << errorNumbers();
  EXPECT_EQ(0, memcmp(key, "TGTKEY01", 8));
}

TEST_F(CredCacheTest, ReloadsOnlyWhenTheModificationTimeMovesForward) {
  write(defaultCache().credential(CacheWriter::Cred{}).bytes);
  setMtime(1700000000, 500);
  ZuCredCache cc;
  ASSERT_EQ(0, cc.init(U(path().c_str())));
  ASSERT_EQ(0, tgt(cc));
  EXPECT_EQ(0, memcmp(key, "TGTKEY01", 8));

  CacheWriter::Cred renewed;
  renewed.key = "NEWKEY02";
  renewed.ticket = "NEW-TICKET-LONGER-THAN-BEFORE";
  // Writing stamps the file with the current time, so the old time is put back before the read.
  // The old key then proves that the file was not loaded again, and moving only the nanoseconds
  // from 500 to 900 has to be enough for a reload.
  write(defaultCache().credential(renewed).bytes);
  setMtime(1700000000, 500);  // same time: the image is current
  ASSERT_EQ(0, tgt(cc));
  EXPECT_EQ(0, memcmp(key, "TGTKEY01", 8));
  setMtime(1700000000, 900);  // a new login within the same second
  ASSERT_EQ(0, tgt(cc));
  EXPECT_EQ(0, memcmp(key, "NEWKEY02", 8));
  EXPECT_EQ("NEW-TICKET-LONGER-THAN-BEFORE", std::string(reinterpret_cast<char*>(ticket), ticketLength));

  // A rewrite that became shorter and is damaged: refused, then a good one is read.
  write(defaultCache().credential(CacheWriter::Cred{}).bytes, 30);
  // The 30 bytes end two characters into the default principal's realm, whose text starts at 16 +
  // 4 + 4 + 4 = 28. The next good file gets a later time still, since an older one would not be
  // loaded.
  setMtime(1700000100);
  EXPECT_EQ(1, tgt(cc));
  EXPECT_EQ("2796", errorNumbers());
  errors().clear();
  write(defaultCache().credential(CacheWriter::Cred{}).bytes);
  setMtime(1700000200);
  ASSERT_EQ(0, tgt(cc));
  EXPECT_EQ(0, memcmp(key, "TGTKEY01", 8));
}

TEST_F(CredCacheTest, TraceNamesSizesButNeverCacheBytes) {
  std::string tracePath = home() + "/cc.trace";
  CacheWriter w = defaultCache();
  w.credential(CacheWriter::Cred{}).credential(serviceCred());
  write(w.bytes);
  ZuCredCache cc;
  // Set before init, because the trace is expected to hold init's own line.
  cc.traceFile = tracePath.c_str();
  ASSERT_EQ(0, cc.init(U(path().c_str())));
  ASSERT_EQ(0, tgt(cc));
  unsigned char sk[8];
  ASSERT_EQ(0, session(cc, 0, sk));
  ZuCredCache missing;
  missing.traceFile = tracePath.c_str();
  EXPECT_EQ(1, missing.init(U((home() + "/none").c_str())));

  std::ifstream f(tracePath, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  std::string t = ss.str();
  EXPECT_NE(std::string::npos, t.find("ZuCredCache::init (" + path() + ")\n")) << t;
  EXPECT_NE(std::string::npos, t.find("Read " + std::to_string(w.bytes.size()) + " bytes\n")) << t;
  EXPECT_NE(std::string::npos, t.find("bosFileOpen failed\n")) << t;
  for (const char* secret : {"TGTKEY01", "SVCKEY01", "TGT-TICKET", "SERVICE-TICKET", "alice"})
    EXPECT_EQ(std::string::npos, t.find(secret)) << secret;
  struct stat st;
  ASSERT_EQ(0, stat(tracePath.c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
}

TEST_F(CredCacheTest, MissingFileAndFailedAllocation) {
  ZuCredCache cc;
  // The number init reports is not checked here; what counts is that a later read fails with 2794
  // instead of using a file that was never opened.
  EXPECT_EQ(1, cc.init(U((home() + "/none").c_str())));
  errors().clear();
  EXPECT_EQ(1, tgt(cc));
  EXPECT_EQ("2794", errorNumbers());
  errors().clear();

  write(defaultCache().credential(CacheWriter::Cred{}).bytes);
  ASSERT_EQ(0, cc.init(U(path().c_str())));
  // The very next allocation fails. The seam is reset before anything else runs, and the last read
  // shows that the object stays usable after the failure.
  zuAllocSeam::failAfter(0);
  EXPECT_EQ(1, tgt(cc));
  zuAllocSeam::reset();
  EXPECT_EQ("30190*", errorNumbers());
  errors().clear();
  ASSERT_EQ(0, tgt(cc));
}

TEST_F(CredCacheTest, EncryptionTypeNames) {
  struct {
    uint32_t type;
    const char* name;
  } cases[] = {{0, "none"},          {1, "des-cbc-crc"},  {3, "des-cbc-md5"},
               {7, "7"},             {16, "des3-cbc-sha1"}, {18, "aes256-cts-hmac-sha1-96"},
               {24, "arcfour-hmac-exp"}, {4294967295u, "4294967295"}};
  for (const auto& c : cases) {
    // 24 bytes just hold the longest name here, the 23 characters of "aes256-cts-hmac-sha1-96" and
    // the NUL. Types without a name come out as unsigned decimals.
    unsigned char buffer[24];
    EXPECT_STREQ(c.name, reinterpret_cast<char*>(ZuCredCache::encryptionTypeToString(c.type, buffer)));
  }
  // The top bit is set so that a sign extension in putting the four bytes together would show.
  const unsigned char be[4] = {0x80, 0x01, 0x02, 0x03};
  EXPECT_EQ(0x80010203u, ZuCredCache::readLen(be));
}

}  // namespace
