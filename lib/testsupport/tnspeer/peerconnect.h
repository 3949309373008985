// The peer's side of the connect exchange and the negotiation: listener
// replies, negotiation replies and the check of the data-type request, all
// written from the wire formats.
#pragma once
#include <cstdint>
#include <string>

#include "tnspeer.h"

namespace tnspeer {

// REDIRECT: the 2-byte length and the redirect text.
Bytes redirect(const std::string& text);
// RESEND: a bare header.
Bytes resend();

// The CONNECT body's connect data (from its offset field); empty when the
// body is too short for what its header says.
std::string connectText(const Bytes& body);

// The protocol-negotiation reply payload (message 1).
struct ProtocolReply {
  uint8_t version = 6;
  std::string banner = "x86_64/Linux 2.4.xx";
  uint16_t charSet = 178;  // sent little-endian
  uint8_t flags = 0;
  uint16_t elements = 2;   // five-byte elements (version above 4)
  uint16_t nationalSet = 2000;
  bool bang = true;        // "!" at F + 7: the national set at F + 59, else at F + 62
};
Bytes protocolReply(const ProtocolReply& r);
// The data-type reply payload (message 2) with a few bytes of its own.
Bytes dataTypesReply();
// The version reply payload: message 8, the text length, the text (as a
// VCS when vcsText) and the version number.
Bytes versionReply(uint32_t number, const std::string& text = "Oracle Database", bool vcsText = false);
// A network-services reply that refuses with the code (status non-zero).
Bytes networkServicesReply(uint8_t status, uint16_t code);

// The data-type table the client sends unchanged.
const Bytes& dataTypeTable();
// The data-type request for the wire set and flags, byte for byte.
Bytes dataTypesRequest(uint16_t wireSet, uint8_t flags);
// A version number from its release parts.
uint32_t versionNumber(unsigned major, unsigned minor, unsigned patch, unsigned port);

}  // namespace tnspeer
