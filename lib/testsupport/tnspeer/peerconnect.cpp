/*
 * Encodes the peer's replies for connecting and negotiating, and takes apart or rebuilds what the
 * client sends there. redirect() and resend() return whole packets, while the negotiation
 * functions return bare payloads that the caller still has to wrap. Byte order changes from field
 * to field: values written by le16() go low byte first, and the national character set goes high
 * byte first.
 */
#include "peerconnect.h"

namespace tnspeer {

namespace {

// 2000 is 0x07D0 and becomes D0 07.
Bytes le16(unsigned v) { return u8(v & 0xFF) + u8((v >> 8) & 0xFF); }

}  // namespace

Bytes redirect(const std::string& text) { return packet(REDIRECT, u16(static_cast<unsigned>(text.size())) + text); }

Bytes resend() { return packet(RESEND, Bytes()); }

std::string connectText(const Bytes& body) {
  // Offsets are of the whole packet: the body starts after its 8 bytes.
  if (body.size() < 20) return std::string();
  // The length and offset fields are bytes 24 to 27 of the packet, hence 16 to 19 of the body,
  // high byte first.
  unsigned length = static_cast<unsigned char>(body[16]) << 8 | static_cast<unsigned char>(body[17]);
  unsigned offset = static_cast<unsigned char>(body[18]) << 8 | static_cast<unsigned char>(body[19]);
  // An offset below 8 would point into the header and wrap the unsigned subtraction. For offset 58
  // and length 30 the body must hold at least 80 bytes, and the text starts at index 50.
  if (offset < 8 || body.size() < offset - 8 + length) return std::string();
  return body.substr(offset - 8, length);
}

Bytes protocolReply(const ProtocolReply& r) {
  Bytes b = u8(1) + u8(r.version) + u8(0) + r.banner + u8(0) + le16(r.charSet) + u8(r.flags);
  // Up to version 4 the reply ends with the flags; the elements and the 64-byte block exist only
  // above that.
  if (r.version > 4) {
    b += le16(r.elements);
    for (unsigned i = 0; i < r.elements; i++) b += hex("01 02 03 04 05");
    Bytes f = repeat('\0', 64);
    f[7] = r.bang ? '!' : '?';
    // Both positions leave room for two bytes: 59 and 60, or 62 and 63, the last of the block. The
    // default 2000 is stored as 07 D0.
    size_t at = r.bang ? 59 : 62;
    f[at] = static_cast<char>(r.nationalSet >> 8);
    f[at + 1] = static_cast<char>(r.nationalSet & 0xFF);
    b += f;
  }
  return b;
}

Bytes dataTypesReply() { return u8(2) + hex("01 01 01 00"); }

Bytes versionReply(uint32_t number, const std::string& text, bool vcsText) {
  // The length in front is that of the plain text, also when the text itself goes out as a VCS
  // with its own framing.
  return u8(8) + ub2(static_cast<uint16_t>(text.size())) + (vcsText ? vcs(text) : text) + sb4(static_cast<int32_t>(number));
}

Bytes networkServicesReply(uint8_t status, uint16_t code) {
  return hex("DE AD BE EF 00 20 00 00 00 00 00 00") + u8(status) + repeat('\0', 6) + u16(code);
}

// The parts are joined with OR, so minor and port must stay below 16 and patch below 256 or they
// run into the neighbouring field. 10, 2, 0, 4 gives 0x0A200400, which is 169870336; the low byte
// stays zero.
uint32_t versionNumber(unsigned major, unsigned minor, unsigned patch, unsigned port) {
  return static_cast<uint32_t>(major) << 24 | static_cast<uint32_t>(minor) << 20 | static_cast<uint32_t>(patch) << 12 |
         static_cast<uint32_t>(port) << 8;
}

const Bytes& dataTypeTable() {
  // Decoded from the hex text on the first call and kept until the program ends, so the returned
  // reference stays valid.
  static const Bytes table = hex(
      "19 06 01 00 00 00 01 01 03 01 01 01 01 01 00 00 28 10 03 07 03 00 01 00 01 01 01 02 01 01 01 00"
      "02 02 0A 00 08 08 01 00 0C 0C 0A 00 64 64 01 00 15 64 01 00 65 65 01 00 16 65 01 00 17 17 01 00"
      "18 18 01 00 19 19 01 00 1A 1A 01 00 1B 1B 01 00 1C 1C 01 00 1D 1D 01 00 1E 1E 01 00 1F 1F 01 00"
      "20 20 01 00 21 21 01 00 0A 0A 01 00 0B 0B 01 00 22 22 01 00 23 23 01 00 24 24 01 00 25 25 01 00"
      "26 26 01 00 28 28 01 00 29 29 01 00 2A 2A 01 00 2B 2B 01 00 2C 2C 01 00 2D 2D 01 00 2E 2E 01 00"
      "2F 2F 01 00 30 30 01 00 31 31 01 00 32 32 01 00 33 33 01 00 34 34 01 00 35 35 01 00 36 36 01 00"
      "37 37 01 00 38 38 01 00 39 39 01 00 3A 3A 01 00 3B 3B 01 00 3C 3C 01 00 3D 3D 01 00 3E 3E 01 00"
      "3F 3F 01 00 40 40 01 00 41 41 01 00 42 42 01 00 43 43 01 00 47 47 01 00 48 48 01 00 49 49 01 00"
      "4B 4B 01 00 4D 4D 01 00 4E 4E 01 00 4F 4F 01 00 50 50 01 00 51 51 01 00 52 52 01 00 53 53 01 00"
      "54 54 01 00 55 55 01 00 56 56 01 00 57 57 01 00 59 59 01 00 5A 5A 01 00 5C 5C 01 00 5D 5D 01 00"
      "62 62 01 00 63 63 01 00 67 67 01 00 6B 6B 01 00 75 75 01 00 78 78 01 00 7C 7C 01 00 7D 7D 01 00"
      "7E 7E 01 00 7F 7F 01 00 80 80 01 00 81 81 01 00 82 82 01 00 83 83 01 00 84 84 01 00 85 85 01 00"
      "86 86 01 00 87 87 01 00 88 88 01 00 89 89 01 00 8A 8A 01 00 8B 8B 01 00 8C 8C 01 00 8D 8D 01 00"
      "8E 8E 01 00 8F 8F 01 00 90 90 01 00 91 91 01 00 94 94 01 00 95 95 01 00 96 96 01 00 97 97 01 00"
      "99 99 01 00 9D 9D 01 00 9E 9E 01 00 9F 9F 01 00 A0 A0 01 00 A1 A1 01 00 A2 A2 01 00 A3 A3 01 00"
      "A4 A4 01 00 A5 A5 01 00 A6 A6 01 00 A7 A7 01 00 A8 A8 01 00 A9 A9 01 00 AA AA 01 00 AB AB 01 00"
      "AD AD 01 00 AE AE 01 00 AF AF 01 00 B0 B0 01 00 B1 B1 01 00 B4 B4 01 00 B5 B5 01 00 B6 B6 01 00"
      "B7 B7 01 00 D0 D0 01 00 E7 E7 01 00 E9 E9 01 00 03 02 0A 00 04 02 0A 00 05 01 01 00 06 02 0A 00"
      "07 02 0A 00 09 01 01 00 0D 00 0E 00 0F 17 01 00 10 00 11 00 12 00 13 00 14 00 15 00 16 00 27 78"
      "01 5D 01 26 01 00 3A 00 44 02 0A 00 45 00 46 00 4A 00 4C 00 58 00 5B 02 0A 00 5E 01 01 00 5F 17"
      "01 00 60 60 01 00 61 60 01 00 66 66 01 00 68 00 69 00 6A 6A 01 00 6B 00 6C 6D 01 00 6D 6D 01 00"
      "6E 6F 01 00 6F 6F 01 00 70 70 01 00 71 71 01 00 72 72 01 00 73 73 01 00 74 66 01 00 76 00 77 00"
      "79 00 7A 00 7B 00 88 00 8C 00 92 92 01 00 93 00 98 02 0A 00 99 02 0A 00 9A 02 0A 00 9B 01 01 00"
      "9C 0C 0A 00 AC 02 0A 00 AE 00 C2 C2 01 00 D3 D3 01 00 ED ED 01 00 00"
  );
  return table;
}

Bytes dataTypesRequest(uint16_t wireSet, uint8_t flags) {
  // The wire set is sent twice: for set 178 the request begins 02 B2 00 B2 00, followed by the
  // flags and the table.
  return u8(2) + le16(wireSet) + le16(wireSet) + u8(flags) + dataTypeTable();
}

}  // namespace tnspeer
