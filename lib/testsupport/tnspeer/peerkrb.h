// The peer's side of the network-authentication exchange: replies 1 to 3 of
// the service, the client's requests 3 and 4 taken apart with the peer's own
// DER reader, their encrypted parts opened with the crypto library's DES and
// MD5 (bound by name at run time) and the peer's own CRC-32, and a
// credential cache written by hand with DES-typed entries.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tnspeer.h"

namespace tnspeer {

// One network-authentication packet: magic, length, version, the services
// (each service number, sub-packet count, error number, sub-packets).
Bytes netAuthSubPacket(uint16_t type, const Bytes& value);
Bytes netAuthService(uint16_t number, uint32_t error, const std::vector<Bytes>& subPackets);
Bytes netAuthPacket(uint8_t errorFlags, const std::vector<Bytes>& services);
// Reply 1: the authentication service naming offer ("KERBEROS5" or another).
Bytes kerberosReply1(const std::string& offer = "KERBEROS5");
// Reply 2: the two principal texts.
Bytes kerberosReply2(const std::string& service, const std::string& host);
// Reply 3: error flags 0 for code 0, else 1 with the code.
Bytes kerberosReply3(uint16_t code = 0);

// A DER element: tag and content.
struct Tlv {
  uint8_t tag = 0;
  Bytes content;
  Bytes whole;  // header and content
};
// One element at *at (definite short or long form); false when malformed.
bool derRead(const Bytes& b, size_t* at, Tlv* out);
// The elements of a constructed content; false unless they fill it exactly.
bool derChildren(const Bytes& content, std::vector<Tlv>* out);

// Whether DES and MD5 of the crypto library could be bound.
bool haveKerberosCrypto();
// Confounder and checksum checked and removed: the message with its zero
// padding. md5: a 16-byte MD5 field, else a 4-byte CRC-32 one.
bool openEncryptedPart(const unsigned char key[8], const Bytes& cipher, bool md5, Bytes* message, std::string* why);
// The reflected CRC-32 from 0 without inversion.
uint32_t peerCrc32(const Bytes& b);

struct ApRequest {
  Bytes address;   // the client's IPv4 address in request 3
  Bytes apOptions; // the BIT STRING element
  Bytes ticket;    // the Ticket element
  int32_t etype = -1;
  Bytes cipher;
};
bool decodeRequest3(const Bytes& payload, ApRequest* out, std::string* why);

struct Authenticator {
  int32_t vno = -1;
  std::string crealm, cname;
  int32_t nameType = -1, cksumType = -1;
  Bytes checksum;
  Bytes cusec;  // INTEGER content
  std::string ctime;
};
bool decodeAuthenticator(const Bytes& plain, Authenticator* out, std::string* why);

struct KrbCred {
  uint16_t subLength = 0;  // the sub-packet length field of request 4
  int32_t pvno = -1, msgType = -1, etype = -1;
  Bytes tgt;  // the Ticket element
  Bytes cipher;
};
bool decodeRequest4(const Bytes& payload, KrbCred* out, std::string* why);

struct CredPart {
  int32_t keyType = -1;
  Bytes key;
  std::string prealm, pname, srealm;
  std::vector<std::string> sname;
  Bytes flags;
  std::string authtime, starttime, endtime, timestamp;
  Bytes usec;
  int32_t addressType = -1;
  Bytes address;
};
bool decodeCredPart(const Bytes& plain, CredPart* out, std::string* why);

// A version-4 file credential cache: default principal client@realm, its
// TGT (krbtgt/realm) and two credentials of service/host, of key types 1
// and 3, with the keys and tickets given; times of the service entries.
struct CacheEntries {
  std::string realm = "ZUTEST.LOCAL";
  std::string client = "alice";
  std::string service = "svc", host = "host";
  uint16_t tgtKeyType = 1;
  std::string tgtKey = "TGTKEY01";
  std::string serviceKey = "SVCKEY01", serviceKey3 = "SVCKEY03";  // key types 1 and 3
  Bytes tgtTicket, serviceTicket;
  uint32_t serviceTimes[4] = {1700000000, 1700000100, 1700036000, 1700600000};
};
Bytes credentialCacheV4(const CacheEntries& e);

// A GSS initial token around an AP-REQ with the given Ticket element.
Bytes gssToken(const Bytes& ticket);

}  // namespace tnspeer
