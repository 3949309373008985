/*
 * Plays the service's part of a Kerberos logon: builds its replies, takes the client's requests 3
 * and 4 apart, and makes credential caches and tokens as input. Reading goes in stages:
 * decodeRequest3 or decodeRequest4 splits the packet and yields the cipher, openEncryptedPart
 * decrypts it and verifies the checksum, and decodeAuthenticator or decodeCredPart reads the
 * resulting message. The decoders accept one exact set of fields in one order and stop at the
 * first difference with a text in *why. Output structures may then be partly filled, so they count
 * just after a true result.
 */
#include "peerkrb.h"

#include <dlfcn.h>
#include <string.h>

#include "peerdes.h"

namespace tnspeer {

namespace {

typedef unsigned char* (*Md5Fn)(const unsigned char*, size_t, unsigned char*);

// MD5 is looked up at run time, once, on the first call. The result is null when the library or
// the symbol is missing, so callers test it before use; the library stays loaded, which keeps the
// pointer valid.
Md5Fn md5() {
  static Md5Fn f = [] {
    void* lib = dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL);
    return lib ? reinterpret_cast<Md5Fn>(dlsym(lib, "MD5")) : nullptr;
  }();
  return f;
}

// Goes out both as the version in a packet's header and as the value of the type 5 sub-packets.
const Bytes kVersion = hex("0A 20 01 00");

// Returns false so that a check can end with return fail(...). A caller that fails in turn may
// replace the inner text by its own, as principal does with "fields".
bool fail(std::string* why, const std::string& text) {
  if (why) *why = text;
  return false;
}

// Children of an element expected to be constructed, with the tag checked.
bool expect(const Tlv& t, uint8_t tag, std::vector<Tlv>* kids, std::string* why, const char* what) {
  if (t.tag != tag) return fail(why, std::string(what) + ": tag " + toHex(u8(t.tag)));
  if (!derChildren(t.content, kids)) return fail(why, std::string(what) + ": malformed content");
  return true;
}
// The single element inside a context tag.
bool inner(const Tlv& t, uint8_t tag, Tlv* out, std::string* why, const char* what) {
  std::vector<Tlv> kids;
  if (!expect(t, tag, &kids, why, what)) return false;
  // An explicit context tag wraps one element; an empty wrapper or a second element is an error.
  if (kids.size() != 1) return fail(why, std::string(what) + ": not one element");
  *out = kids[0];
  return true;
}
bool integer(const Tlv& t, uint8_t tag, int32_t* v, std::string* why, const char* what) {
  Tlv i;
  if (!inner(t, tag, &i, why, what)) return false;
  if (i.tag != 0x02 || i.content.empty() || i.content.size() > 4) return fail(why, std::string(what) + ": no INTEGER");
  // DER integers are signed, so the first byte carries the sign: 01 00 is 256, and FF 7F is -1 *
  // 256 + 127 = -129. Four bytes at most fit int32_t, and multiplying avoids shifting a negative
  // value.
  int32_t n = static_cast<signed char>(i.content[0]);
  for (size_t k = 1; k < i.content.size(); k++) n = n * 256 + static_cast<unsigned char>(i.content[k]);
  *v = n;
  return true;
}
bool text(const Tlv& t, uint8_t tag, std::string* v, std::string* why, const char* what) {
  Tlv s;
  if (!inner(t, tag, &s, why, what)) return false;
  if (s.tag != 0x1B) return fail(why, std::string(what) + ": no GeneralString");
  *v = s.content;
  return true;
}
bool time(const Tlv& t, uint8_t tag, std::string* v, std::string* why, const char* what) {
  Tlv s;
  if (!inner(t, tag, &s, why, what)) return false;
  if (s.tag != 0x18) return fail(why, std::string(what) + ": no GeneralizedTime");
  *v = s.content;
  return true;
}
// PrincipalName: name type and its strings.
bool principal(const Tlv& t, uint8_t tag, int32_t* type, std::vector<std::string>* names, std::string* why,
               const char* what) {
  Tlv seq;
  std::vector<Tlv> kids, strings;
  if (!inner(t, tag, &seq, why, what) || !expect(seq, 0x30, &kids, why, what)) return false;
  // The order matters: the size test guards both kids[0] and the kids[1] read further down.
  if (kids.size() != 2 || !integer(kids[0], 0xA0, type, why, what)) return fail(why, std::string(what) + ": fields");
  Tlv list;
  if (!inner(kids[1], 0xA1, &list, why, what) || !expect(list, 0x30, &strings, why, what)) return false;
  names->clear();
  for (const Tlv& s : strings) {
    if (s.tag != 0x1B) return fail(why, std::string(what) + ": no GeneralString");
    names->push_back(s.content);
  }
  return true;
}
// EncryptedData [0] etype, [2] cipher.
bool encrypted(const Tlv& t, uint8_t tag, int32_t* etype, Bytes* cipher, std::string* why) {
  Tlv seq;
  std::vector<Tlv> kids;
  if (!inner(t, tag, &seq, why, "EncryptedData") || !expect(seq, 0x30, &kids, why, "EncryptedData")) return false;
  // Exactly two fields: an EncryptedData that also has the optional key version number, [1], is
  // refused here.
  if (kids.size() != 2 || !integer(kids[0], 0xA0, etype, why, "etype")) return fail(why, "EncryptedData fields");
  Tlv o;
  if (!inner(kids[1], 0xA2, &o, why, "cipher") || o.tag != 0x04) return fail(why, "cipher");
  *cipher = o.content;
  return true;
}
// The first element of plain, with the padding behind it zero.
bool top(const Bytes& plain, uint8_t tag, std::vector<Tlv>* kids, std::string* why, const char* what) {
  size_t at = 0;
  Tlv app, seq;
  if (!derRead(plain, &at, &app)) return fail(why, std::string(what) + ": malformed");
  // The cipher works in blocks of 8, so at most 7 zero bytes can follow the element; 8 would be a
  // whole extra block. After the 24 bytes of confounder and MD5, a 45-byte element has 3.
  if (plain.size() - at >= 8 || plain.find_first_not_of('\0', at) != Bytes::npos)
    return fail(why, std::string(what) + ": padding");
  return inner(app, tag, &seq, why, what) && expect(seq, 0x30, kids, why, what);
}

}  // namespace

// The length counts the value alone, without the 4 bytes of length and type. It has 16 bits, so a
// value must stay below 65536 bytes.
Bytes netAuthSubPacket(uint16_t type, const Bytes& value) {
  return u16(static_cast<unsigned>(value.size())) + u16(type) + value;
}

Bytes netAuthService(uint16_t number, uint32_t error, const std::vector<Bytes>& subPackets) {
  Bytes b = u16(number) + u16(static_cast<unsigned>(subPackets.size())) + u32(error);
  for (const Bytes& s : subPackets) b += s;
  return b;
}

Bytes netAuthPacket(uint8_t errorFlags, const std::vector<Bytes>& services) {
  Bytes body = kVersion + u16(static_cast<unsigned>(services.size())) + u8(errorFlags);
  for (const Bytes& s : services) body += s;
  // The packet length covers everything, the 6 being the 4 marker bytes and the length field
  // itself. For kerberosReply3 the sub-packet is 8 bytes, its service 16 and the body 23, so the
  // length is 29.
  return hex("DE AD BE EF") + u16(static_cast<unsigned>(body.size() + 6)) + body;
}

Bytes kerberosReply1(const std::string& offer) {
  return netAuthPacket(0, {netAuthService(4, 0, {netAuthSubPacket(5, kVersion), netAuthSubPacket(4, u32(0))}),
                           netAuthService(1, 0, {netAuthSubPacket(5, kVersion), netAuthSubPacket(0, offer)})});
}

Bytes kerberosReply2(const std::string& service, const std::string& host) {
  return netAuthPacket(0, {netAuthService(1, 0, {netAuthSubPacket(0, service), netAuthSubPacket(0, host)})});
}

// A nonzero code shows up twice, as the packet's error flag and as the error of service 1.
Bytes kerberosReply3(uint16_t code) {
  return netAuthPacket(code ? 1 : 0, {netAuthService(1, code, {netAuthSubPacket(5, kVersion)})});
}

// Reads one element with a single-byte tag at *at and moves *at behind it; on failure *at and *out
// stay as they were.
bool derRead(const Bytes& b, size_t* at, Tlv* out) {
  size_t p = *at;
  if (p + 2 > b.size()) return false;
  uint8_t tag = static_cast<uint8_t>(b[p]);
  size_t length = static_cast<uint8_t>(b[p + 1]);
  size_t header = 2;
  if (length & 0x80) {
    size_t n = length & 0x7F;
    // In the long form the low 7 bits tell how many length bytes follow: 82 01 2C is a length of
    // 300 with a 4-byte header. Zero, the indefinite form that DER does not allow, and more than
    // two bytes are refused.
    if (n == 0 || n > 2 || p + 2 + n > b.size()) return false;
    length = 0;
    for (size_t i = 0; i < n; i++) length = length << 8 | static_cast<uint8_t>(b[p + 2 + i]);
    header += n;
  }
  // Compared by subtraction, which cannot wrap because the header is already known to fit.
  if (length > b.size() - p - header) return false;
  out->tag = tag;
  out->content = b.substr(p + header, length);
  // The element with its tag and length, for parts passed on or compared as they were encoded,
  // such as tickets.
  out->whole = b.substr(p, header + length);
  *at = p + header + length;
  return true;
}

// Empty content gives no children and succeeds; leftover bytes that form no element make the whole
// call fail.
bool derChildren(const Bytes& content, std::vector<Tlv>* out) {
  out->clear();
  size_t at = 0;
  while (at < content.size()) {
    Tlv t;
    if (!derRead(content, &at, &t)) return false;
    out->push_back(t);
  }
  return true;
}

// Both are needed for the MD5 checksum; the CRC form of openEncryptedPart manages with DES.
bool haveKerberosCrypto() { return haveDes() && md5(); }

uint32_t peerCrc32(const Bytes& b) {
  // Unlike the common CRC-32, the register starts at 0 and is not inverted at the end, as
  // Kerberos's DES-CBC-CRC uses it. Empty input and runs of zero bytes therefore give 0, and the
  // single byte 01 gives 77073096.
  uint32_t crc = 0;
  for (unsigned char c : b) {
    crc ^= c;
    for (int i = 0; i < 8; i++) crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return crc;
}

// The plaintext is an 8-byte confounder, the checksum (16 bytes of MD5 or 4 of CRC) and the
// message. *message keeps the zero padding at its end, which top() later checks, and is set after
// the checksum matched.
bool openEncryptedPart(const unsigned char key[8], const Bytes& cipher, bool useMd5, Bytes* message,
                       std::string* why) {
  size_t sum = useMd5 ? 16 : 4;
  if (cipher.size() % 8 || cipher.size() < 8 + sum) return fail(why, "cipher length " + std::to_string(cipher.size()));
  Bytes plain;
  if (!desCbc(key, cipher, false, &plain)) return fail(why, "no DES");
  // The vector is the key: the first block's plaintext is XORed with it.
  for (int i = 0; i < 8; i++) plain[i] = static_cast<char>(plain[i] ^ key[i]);
  Bytes field = plain.substr(8, sum);
  // The checksum was taken over the whole plaintext, confounder and padding included, with its own
  // field zero, so the field is cleared in a copy before computing it again.
  Bytes zeroed = plain;
  for (size_t i = 0; i < sum; i++) zeroed[8 + i] = 0;
  Bytes expected;
  if (useMd5) {
    unsigned char d[16];
    if (!md5()) return fail(why, "no MD5");
    md5()(reinterpret_cast<const unsigned char*>(zeroed.data()), zeroed.size(), d);
    expected.assign(reinterpret_cast<char*>(d), 16);
  } else {
    uint32_t c = peerCrc32(zeroed);
    // The CRC travels low byte first: 77073096 becomes 96 30 07 77.
    expected = u8(c & 0xFF) + u8((c >> 8) & 0xFF) + u8((c >> 16) & 0xFF) + u8(c >> 24);
  }
  if (field != expected) return fail(why, "checksum " + toHex(field) + " expected " + toHex(expected));
  *message = plain.substr(8 + sum);
  return true;
}

bool decodeRequest3(const Bytes& payload, ApRequest* out, std::string* why) {
  // 47 bytes stand before the AP-REQ; testing the size first keeps the fixed offsets below in
  // range.
  if (payload.size() < 47 || payload.compare(0, 4, hex("DE AD BE EF")) != 0) return fail(why, "request 3 header");
  size_t total = static_cast<uint8_t>(payload[4]) << 8 | static_cast<uint8_t>(payload[5]);
  size_t sub = static_cast<uint8_t>(payload[43]) << 8 | static_cast<uint8_t>(payload[44]);
  // The two lengths must agree with each other and with the payload: an AP-REQ of 500 bytes has
  // sub 500 and total 547.
  if (total != payload.size() || sub + 47 != total) return fail(why, "request 3 lengths");
  // Same layout as netAuthPacket builds: version, one service, flags 0, then service 1 with four
  // sub-packets. The last two hold the address at offset 39 and the AP-REQ, whose length is at 43
  // and type at 45.
  if (payload.substr(6, 33) != hex("0A 20 01 00 00 01 00 00 01 00 04 00 00 00 00 00 02 00 03 00 02 00 04 00 04 "
                                   "00 00 00 04 00 04 00 01") ||
      payload.substr(45, 2) != hex("00 01"))
    return fail(why, "request 3 fixed bytes");
  out->address = payload.substr(39, 4);
  Bytes apReq = payload.substr(47);
  size_t at = 0;
  Tlv app, seq;
  std::vector<Tlv> kids;
  // at has to reach the end, so bytes behind the AP-REQ are an error.
  if (!derRead(apReq, &at, &app) || at != apReq.size()) return fail(why, "AP-REQ framing");
  if (!inner(app, 0x6E, &seq, why, "AP-REQ") || !expect(seq, 0x30, &kids, why, "AP-REQ")) return false;
  if (kids.size() != 5) return fail(why, "AP-REQ fields");
  int32_t pvno = 0, type = 0;
  if (!integer(kids[0], 0xA0, &pvno, why, "pvno") || !integer(kids[1], 0xA1, &type, why, "msg-type")) return false;
  if (pvno != 5 || type != 14) return fail(why, "AP-REQ pvno or type");
  Tlv options, ticket;
  if (!inner(kids[2], 0xA2, &options, why, "ap-options") || !inner(kids[3], 0xA3, &ticket, why, "ticket"))
    return false;
  out->apOptions = options.whole;
  out->ticket = ticket.whole;
  return encrypted(kids[4], 0xA4, &out->etype, &out->cipher, why);
}

bool decodeAuthenticator(const Bytes& plain, Authenticator* out, std::string* why) {
  std::vector<Tlv> kids;
  if (!top(plain, 0x62, &kids, why, "Authenticator")) return false;
  // With six fields tagged A0 to A5, the optional checksum has to be present, and the optional
  // subkey and sequence number must not be.
  if (kids.size() != 6) return fail(why, "Authenticator fields");
  std::vector<std::string> names;
  if (!integer(kids[0], 0xA0, &out->vno, why, "vno") || !text(kids[1], 0xA1, &out->crealm, why, "crealm") ||
      !principal(kids[2], 0xA2, &out->nameType, &names, why, "cname"))
    return false;
  if (names.size() != 1) return fail(why, "cname strings");
  out->cname = names[0];
  Tlv sum;
  std::vector<Tlv> sumKids;
  if (!inner(kids[3], 0xA3, &sum, why, "cksum") || !expect(sum, 0x30, &sumKids, why, "cksum")) return false;
  Tlv octets;
  if (sumKids.size() != 2 || !integer(sumKids[0], 0xA0, &out->cksumType, why, "cksumtype") ||
      !inner(sumKids[1], 0xA1, &octets, why, "checksum") || octets.tag != 0x04)
    return fail(why, "cksum fields");
  out->checksum = octets.content;
  Tlv cusec;
  if (!inner(kids[4], 0xA4, &cusec, why, "cusec") || cusec.tag != 0x02) return fail(why, "cusec");
  // Kept as the INTEGER's content bytes, so the encoding itself can be compared.
  out->cusec = cusec.content;
  return time(kids[5], 0xA5, &out->ctime, why, "ctime");
}

bool decodeRequest4(const Bytes& payload, KrbCred* out, std::string* why) {
  if (payload.size() < 25 || payload.compare(0, 4, hex("DE AD BE EF")) != 0) return fail(why, "request 4 header");
  size_t total = static_cast<uint8_t>(payload[4]) << 8 | static_cast<uint8_t>(payload[5]);
  if (total != payload.size()) return fail(why, "request 4 length");
  // The 19 bytes again follow netAuthPacket's layout, here with one sub-packet in service 1; they
  // include its length and type.
  if (payload.substr(6, 19) != hex("0A 20 01 00 00 01 00 00 01 00 01 00 00 00 00 02 33 00 01"))
    return fail(why, "request 4 fixed bytes");
  // These two bytes belong to the run just compared, so subLength is 0x0233, 563, whatever size
  // the KRB-CRED has; that size comes from the packet length.
  out->subLength = static_cast<uint16_t>(static_cast<uint8_t>(payload[21]) << 8 | static_cast<uint8_t>(payload[22]));
  Bytes cred = payload.substr(25);
  size_t at = 0;
  Tlv app, seq;
  std::vector<Tlv> kids;
  if (!derRead(cred, &at, &app) || at != cred.size()) return fail(why, "KRB-CRED framing");
  if (!inner(app, 0x76, &seq, why, "KRB-CRED") || !expect(seq, 0x30, &kids, why, "KRB-CRED")) return false;
  if (kids.size() != 4) return fail(why, "KRB-CRED fields");
  // Version and message type are handed to the caller as read, where decodeRequest3 checks them
  // itself.
  if (!integer(kids[0], 0xA0, &out->pvno, why, "pvno") || !integer(kids[1], 0xA1, &out->msgType, why, "msg-type"))
    return false;
  Tlv tickets;
  std::vector<Tlv> list;
  if (!inner(kids[2], 0xA2, &tickets, why, "tickets") || !expect(tickets, 0x30, &list, why, "tickets") ||
      list.size() != 1)
    return fail(why, "tickets");
  out->tgt = list[0].whole;
  return encrypted(kids[3], 0xA3, &out->etype, &out->cipher, why);
}

// Expects the credentials of one ticket. The message has ticket-info [0], timestamp [2] and usec
// [3], so a nonce [1] is refused.
bool decodeCredPart(const Bytes& plain, CredPart* out, std::string* why) {
  std::vector<Tlv> kids;
  if (!top(plain, 0x7D, &kids, why, "EncKrbCredPart")) return false;
  if (kids.size() != 3) return fail(why, "EncKrbCredPart fields");
  Tlv infos;
  std::vector<Tlv> list, info;
  if (!inner(kids[0], 0xA0, &infos, why, "ticket-info") || !expect(infos, 0x30, &list, why, "ticket-info") ||
      list.size() != 1 || !expect(list[0], 0x30, &info, why, "KrbCredInfo"))
    return fail(why, "ticket-info");
  if (!time(kids[1], 0xA2, &out->timestamp, why, "timestamp")) return false;
  Tlv usec;
  if (!inner(kids[2], 0xA3, &usec, why, "usec") || usec.tag != 0x02) return fail(why, "usec");
  out->usec = usec.content;
  // The ten fields are tags 0 to 6 and 8 to 10: the renewal time [7] has to be absent, which is
  // why info[7] is read with tag A8.
  if (info.size() != 10) return fail(why, "KrbCredInfo has " + std::to_string(info.size()) + " fields");
  Tlv key, keyValue, flags;
  std::vector<Tlv> keyKids;
  if (!inner(info[0], 0xA0, &key, why, "key") || !expect(key, 0x30, &keyKids, why, "key") || keyKids.size() != 2 ||
      !integer(keyKids[0], 0xA0, &out->keyType, why, "keytype") ||
      !inner(keyKids[1], 0xA1, &keyValue, why, "keyvalue") || keyValue.tag != 0x04)
    return fail(why, "key");
  out->key = keyValue.content;
  // Reused for both names: the client's must be of type 1 with one string, the server's of type 0
  // with any number of strings.
  int32_t type = 0;
  std::vector<std::string> names;
  if (!text(info[1], 0xA1, &out->prealm, why, "prealm") ||
      !principal(info[2], 0xA2, &type, &names, why, "pname") || names.size() != 1 || type != 1)
    return fail(why, "pname");
  out->pname = names[0];
  if (!inner(info[3], 0xA3, &flags, why, "flags")) return false;
  out->flags = flags.whole;
  if (!time(info[4], 0xA4, &out->authtime, why, "authtime") ||
      !time(info[5], 0xA5, &out->starttime, why, "starttime") || !time(info[6], 0xA6, &out->endtime, why, "endtime") ||
      !text(info[7], 0xA8, &out->srealm, why, "srealm") || !principal(info[8], 0xA9, &type, &out->sname, why, "sname"))
    return false;
  if (type != 0) return fail(why, "sname type");
  Tlv addrs, addr;
  std::vector<Tlv> addrList, addrKids;
  if (!inner(info[9], 0xAA, &addrs, why, "caddr") || !expect(addrs, 0x30, &addrList, why, "caddr") ||
      addrList.size() != 1 || !expect(addrList[0], 0x30, &addrKids, why, "HostAddress") || addrKids.size() != 2 ||
      !integer(addrKids[0], 0xA0, &out->addressType, why, "addr-type") ||
      !inner(addrKids[1], 0xA1, &addr, why, "address") || addr.tag != 0x04)
    return fail(why, "caddr");
  out->address = addr.content;
  return true;
}

Bytes credentialCacheV4(const CacheEntries& e) {
  auto counted = [](const std::string& s) { return u32(static_cast<uint32_t>(s.size())) + s; };
  // The count covers the name's parts but not the realm written after it: krbtgt with its realm as
  // instance counts 2.
  auto principalOf = [&](const std::vector<std::string>& parts) {
    Bytes b = u32(1) + u32(static_cast<uint32_t>(parts.size())) + counted(e.realm);
    for (const auto& p : parts) b += counted(p);
    return b;
  };
  // times must point to four values: authentication, start, end and renewal limit. After them come
  // a zero byte, the ticket flags, zero addresses, zero authorization data, the ticket and an
  // empty second ticket.
  auto credential = [&](const std::vector<std::string>& server, uint16_t type, const std::string& key,
                        const uint32_t* times, const Bytes& ticket) {
    Bytes b = principalOf({e.client}) + principalOf(server) + u16(type) + counted(key);
    for (int i = 0; i < 4; i++) b += u32(times[i]);
    b += u8(0) + u32(0x40000000) + u32(0) + u32(0) + counted(ticket) + counted("");
    return b;
  };
  // Fixed times keep the bytes the same on each run; the ticket ends 36000 seconds, ten hours,
  // after its start.
  const uint32_t tgtTimes[4] = {1700000000, 1700000000, 1700036000, 1700600000};
  // The header's length 00 0C covers the tag, its own length and 8 bytes of value. The default
  // principal comes next, then the credentials; the service is listed twice, under key types 1 and
  // 3, with the same ticket and times but its own key each.
  return hex("05 04 00 0C 00 01 00 08 00 00 00 00 00 00 00 00") + principalOf({e.client}) +
         credential({"krbtgt", e.realm}, e.tgtKeyType, e.tgtKey, tgtTimes, e.tgtTicket) +
         credential({e.service, e.host}, 1, e.serviceKey, e.serviceTimes, e.serviceTicket) +
         credential({e.service, e.host}, 3, e.serviceKey3, e.serviceTimes, e.serviceTicket);
}

Bytes gssToken(const Bytes& ticket) {
  // Writes the shortest length form, in the three forms derRead accepts: 100 is 64, 200 is 81 C8
  // and 300 is 82 01 2C. Content must stay below 65536 bytes.
  auto tlv = [](uint8_t tag, const Bytes& content) {
    size_t n = content.size();
    Bytes length = n < 128 ? u8(static_cast<unsigned>(n)) : n < 256 ? u8(0x81) + u8(static_cast<unsigned>(n))
                                                                     : u8(0x82) + u16(static_cast<unsigned>(n));
    return u8(tag) + length + content;
  };
  // Version 5 and type 14 are the values decodeRequest3 demands. ticket must be a complete
  // element, as it goes into its context tag unchanged; the authenticator is 40 filler bytes, not
  // a real cipher.
  Bytes apReq = tlv(0x6E, tlv(0x30, tlv(0xA0, hex("02 01 05")) + tlv(0xA1, hex("02 01 0E")) +
                                        tlv(0xA2, hex("03 05 00 20 00 00 00")) + tlv(0xA3, ticket) +
                                        tlv(0xA4, tlv(0x30, tlv(0xA0, hex("02 01 10")) +
                                                                tlv(0xA2, tlv(0x04, repeat('\x5A', 40)))))));
  // GSS-API framing: the Kerberos mechanism's object identifier, the two bytes 01 00 that mark an
  // AP-REQ, then the request. Those two bytes are no DER element, so derChildren cannot split this
  // content.
  return tlv(0x60, tlv(0x06, hex("2A 86 48 86 F7 12 01 02 02")) + hex("01 00") + apReq);
}

}  // namespace tnspeer
