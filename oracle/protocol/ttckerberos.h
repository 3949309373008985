// Kerberos 5 network authentication ahead of the negotiation: the DER
// helpers that build the client's messages backwards in a 2048-byte area,
// the readers that walk a GSS token to its Ticket, and the encrypted parts.
#pragma once
#include <cstdint>
#include <ctime>

class ZuGSServices;

// Room of one message built backwards.
const uint32_t kGSSArea = 2048;
// The HostAddress of the forwarded credential's caddr: a fixed value the
// server does not check (the loopback address).
extern const unsigned char kKerberosCredAddress[4];

// Wraps the last length bytes in front of area + kGSSArea in a DER header
// (tag, then the length: one byte below 128, 0x81 n to 255, 0x82 nn above);
// result header plus content. The second form first copies data in front
// of them and wraps both.
uint32_t putGSSCodeLength(unsigned char* area, uint32_t length, unsigned char tag);
uint32_t putGSSCodeLength(unsigned char* area, uint32_t length, unsigned char tag, const unsigned char* data,
                          uint32_t dataLength);
// The 15 GeneralizedTime characters (YYYYMMDDHHMMSSZ, UTC) at buffer + offset.
void writeTime(time_t time, uint32_t offset, unsigned char* buffer);
// A GeneralizedTime wrapped in tag, in front of area + kGSSArea: 19.
uint32_t putTime(unsigned char* area, unsigned char tag, time_t time);

// DER readers: the bytes used (0 for another form or bytes not available).
uint32_t readLength(const unsigned char* bytes, uint32_t available, uint32_t* length);
uint32_t readCodeAndLength(const unsigned char* bytes, uint32_t available, uint32_t* length);
// Header plus content when all of it lies within available, else 0.
uint32_t readCodeAndLengthBytes(const unsigned char* bytes, uint32_t available);
uint32_t readLengthBytes(const unsigned char* bytes, uint32_t available);

// The Ticket of the AP-REQ inside an initial GSS token: 0 with its place,
// or the number (1 to 10) of the step that found no valid element.
int ttcTicketFromToken(const unsigned char* token, uint32_t length, const unsigned char** ticket,
                       uint32_t* ticketLength);

// Confounder, checksum (MD5 when checksumKind is 2, else CRC-32 least
// significant byte first), the message and zero padding to 8, encrypted
// with DES-CBC under key with the key as vector. 0 with *outLength, or 1
// when out is too small or no random bytes can be drawn.
int ttcEncryptedPart(const unsigned char* message, uint32_t length, int32_t checksumKind, const unsigned char key[8],
                     unsigned char* out, uint32_t room, uint32_t* outLength);

// The initial token of the exchange; tests replace it. 0 or 1 (reason posted).
extern int (*ttcGetSecurityToken)(ZuGSServices* gss, unsigned char* out, uint32_t room, uint32_t* length);
