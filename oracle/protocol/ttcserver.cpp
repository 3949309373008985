/*
 * Opens, negotiates and closes one session with an Oracle server over a TCP or TLS socket.
 * serverAttach connects and repeats its CONNECT packet until the listener accepts; sessionBegin
 * must follow it and exchanges protocol, data types and version before it hands over to logon.
 * Every exchange goes through the same pair of buffers, so a reply has to be read before the next
 * request is built. The character set worked out from the protocol reply decides the code page,
 * the string form and the length limits used afterwards. Failures are mostly added to the error
 * list where they arise, while the caller just gets a nonzero code.
 */
#include "ttcserver.h"
#include "ttcstmt.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <new>

#include "baseerr.h"
#include "baseinfo.h"
#include "boscatalog.h"
#include "bospath.h"
#include "zucharconv.h"
#include "zumemory.h"
#include "zusock.h"
#include "zusslsock.h"

namespace {

enum : uint32_t {
  kMsgNoDescriptor = 10700,
  kMsgNoPort = 10701,
  kMsgNoHost = 10702,
  kMsgConnectFailed = 10704,
  kMsgNetworkServices = 10730,
  kMsgOpenFailed = 11603,
  kMsgNoCommonService = 11607,
  kMsgServiceRejected = 11608,
};

int machineName(char* buffer, uint32_t size) { return bosGetMachineName(buffer, size); }
int hostUser(unsigned short* buffer, uint32_t size) { return bosGetHostUser(buffer, size); }

const unsigned char kSessionBeginL1[7] = {6, 5, 4, 3, 2, 1, 0};
// Header bytes of the CONNECT packet up to the connect-data length: the
// basic layout, then the one of the network-authentication logons.
const unsigned char d1[6] = {0x01, 0x34, 0x01, 0x2C, 0x00, 0x00};
const unsigned char d1K[6] = {0x01, 0x39, 0x01, 0x2C, 0x00, 0x00};
// Bytes from the start of a DATA packet to the block of the protocol reply:
// header, data flags, message code, version and one skipped byte.
const uint32_t kProtocolBlock = 13;
// The 0xDE reply: the status byte after 11 more bytes, the code 6 later.
const uint32_t kServicesStatus = 11;
// Counts the bytes between the status byte and the code, so the code starts 7 bytes after the
// status.
const uint32_t kServicesCode = 6;
// The ODBC error index of native errors the application sees as they are.
const uint16_t kNativeErrorIndex = 21;

// Maps the code page an application asks for to a server character set id. It is not the exact
// inverse of kIanaOfSet: 17 and 2024 both give 832, and 832 leads back to 2024 only.
const struct {
  int32_t from;
  uint16_t to;
} kWantedSets[] = {
    {3, 1}, {4, 31}, {5, 32}, {6, 33}, {8, 35}, {9, 36}, {10, 37}, {11, 38}, {13, 40}, {17, 832}, {18, 830},
    {36, 846}, {38, 840}, {39, 9999}, {57, 867}, {104, 9998}, {106, 871}, {109, 47}, {110, 48}, {111, 46},
    {113, 852}, {114, 854}, {1019, 2002}, {2004, 261}, {2009, 10}, {2010, 150}, {2011, 4}, {2024, 832},
    {2026, 865}, {2027, 351}, {2028, 5}, {2030, 180}, {2033, 182}, {2034, 183}, {2035, 181}, {2037, 95},
    {2038, 8}, {2040, 186}, {2042, 327}, {2043, 92}, {2044, 6}, {2045, 386}, {2047, 156}, {2048, 160},
    {2049, 161}, {2050, 390}, {2052, 190}, {2054, 385}, {2055, 184}, {2056, 94}, {2063, 93}, {2085, 9996},
    {2086, 152}, {2087, 197}, {2090, 101}, {2091, 7}, {2092, 189}, {2094, 199}, {2095, 200}, {2096, 98},
    {2097, 9}, {2099, 27}, {2101, 868}, {2102, 96}, {2250, 170}, {2252, 178}, {2253, 174}, {2254, 177},
    {2255, 175}, {2256, 560}, {2257, 179}, {2258, 45}, {2000000858, 28}, {2000000862, 154},
};
// Maps a server character set id to the code page number used for conversion. Several ids share
// one number, such as 5 and 90 for 2028. The Unicode ids 870 to 873 are absent on purpose of the
// lookup: they end at its default, 106.
const struct {
  uint16_t from;
  int32_t to;
} kIanaOfSet[] = {
    {1, 3}, {2, 4}, {4, 2011}, {5, 2028}, {6, 2044}, {7, 2091}, {8, 2038}, {9, 2097}, {10, 2009}, {27, 2099},
    {28, 2000000858}, {31, 4}, {32, 5}, {33, 6}, {34, 7}, {35, 8}, {36, 9}, {37, 10}, {38, 11}, {39, 12},
    {40, 13}, {45, 2258}, {46, 111}, {47, 109}, {48, 110}, {70, 2041}, {90, 2028}, {91, 2044}, {92, 2043},
    {93, 2063}, {94, 2056}, {95, 2037}, {96, 2102}, {97, 2091}, {98, 2096}, {99, 2099}, {100, 2102},
    {101, 2090}, {150, 2010}, {152, 2086}, {154, 2000000862}, {155, 2046}, {156, 2047}, {160, 2048},
    {161, 2049}, {170, 2250}, {171, 2251}, {174, 2253}, {175, 2255}, {177, 2254}, {178, 2252}, {179, 2257},
    {180, 2030}, {181, 2035}, {182, 2033}, {183, 2034}, {184, 2055}, {186, 2040}, {189, 2092}, {190, 2052},
    {197, 2087}, {198, 2093}, {199, 2094}, {200, 2095}, {208, 2098}, {261, 2004}, {301, 2055}, {312, 2063},
    {315, 2043}, {316, 2055}, {320, 2041}, {327, 2042}, {351, 2027}, {352, 2027}, {385, 2054}, {386, 2045},
    {390, 2050}, {560, 2256}, {829, 18}, {830, 18}, {831, 18}, {832, 2024}, {834, 2024}, {837, 18},
    {838, 2024}, {840, 38}, {846, 36}, {850, 113}, {852, 113}, {854, 114}, {865, 2026}, {867, 57},
    {868, 2101}, {1000, 1013}, {2000, 1013}, {2002, 1019}, {9996, 2085}, {9997, 37}, {9998, 104}, {9999, 39},
};

// Wanted sets a server set accepts instead of the fallback (0 ends a list);
// flags2 marks the one wanted set that travels with flags 2.
struct Accepted {
  // Unused places are 0 and are skipped by the search, so that an id of 0 cannot match the
  // padding.
  uint16_t servers[5];
  uint16_t wanted[2];
  uint16_t flags2;
};
// Equal sets need no row, as setCharSet deals with them before it searches here. Server 829 with
// wanted 830 passes with the server's own flags, and 829 with wanted 832 passes with flags 2. The
// row for 832 has no ordinary partner and takes 830 with flags 2 only.
const Accepted kAccepted[] = {
    {{2, 4, 10, 28, 46}, {31, 178}, 0},
    {{160, 390}, {31, 178}, 0},
    {{31}, {178}, 0},
    {{178}, {31}, 0},
    {{23, 154}, {175}, 0},
    {{33, 39, 156}, {177}, 0},
    {{37, 382, 385, 386}, {174}, 0},
    {{47, 197}, {179}, 0},
    {{90}, {5}, 0},
    {{91}, {6}, 0},
    {{97}, {7}, 0},
    {{99}, {27}, 0},
    {{100}, {96}, 0},
    {{146}, {170}, 0},
    {{301, 316}, {184}, 0},
    {{312}, {93}, 0},
    {{315}, {92}, 0},
    {{352}, {351}, 0},
    {{829, 831, 837}, {830}, 832},
    {{832}, {0}, 830},
    {{834, 838}, {832}, 830},
    {{840, 842, 1840, 1842}, {846}, 0},
    {{846}, {840}, 0},
    {{850, 1852}, {852}, 0},
    {{865}, {867}, 0},
    {{867}, {865}, 0},
};

// Whether the server set takes the wanted set; *flags2 when it does so with flags 2.
bool accepted(uint16_t server, uint16_t wanted, bool* flags2) {
  // The wanted id must not be 0, which would equal the flags2 of rows that have none. setCharSet
  // keeps to this: kWantedSets holds no 0, and a wish equal to the server's set never gets here.
  // When no row lists the server, *flags2 stays as the caller set it.
  for (const Accepted& a : kAccepted) {
    bool listed = false;
    for (uint16_t s : a.servers)
      if (s && s == server) listed = true;
    if (!listed) continue;
    *flags2 = wanted == a.flags2;
    if (*flags2) return true;
    for (uint16_t w : a.wanted)
      if (w && w == wanted) return true;
  }
  return false;
}

// A code page without an entry becomes 871. The value -1, which stands for the server's own set,
// is handled by setCharSet and must not be looked up here.
uint16_t wantedSet(int32_t codePage) {
  for (const auto& w : kWantedSets)
    if (w.from == codePage) return w.to;
  return 871;
}

bool isUnicodeNational(uint16_t id) { return id >= 870 && id <= 873; }
bool isUtf16National(uint16_t id) { return id == 1000 || id == 2000; }

// Bind limit of a national set when strings travel as VCS.
int32_t nationalLimit(uint16_t id) {
  // This test has to come first: maxBytesPerChar gives 4 for 872 and 873, which would lower their
  // limit to 1000 instead of 1333.
  if (isUnicodeNational(id)) return 1333;
  if (isUtf16National(id)) return 2000;
  return 4000 / maxBytesPerChar(id);
}

const unsigned char* bytes(const char* text) { return reinterpret_cast<const unsigned char*>(text); }

// Low byte first, as the protocol reply stores the server's set and its element count; the
// national set in the same reply is read high byte first with be16.
uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
using tns::be16;

}  // namespace

// Replaceable hooks that buildConnectPacket calls for the client's names. They return 0 on
// success, and size counts the elements of the buffer, terminator included: bytes here, 16-bit
// units for the user.
int (*ttcGetMachineName)(char* buffer, uint32_t size) = machineName;
int (*ttcGetHostUser)(unsigned short* buffer, uint32_t size) = hostUser;
std::atomic<uint32_t> DescCacheStatements{0};

// The closing 0 is part of the message, since sessionBegin writes the whole array.
const unsigned char kTTCClientBanner[15] = {'J', 'a', 'v', 'a', '_', 'T', 'T', 'C', '-', '8', '.', '2', '.', '0', 0};

// Sent unchanged as the rest of the data types message, after the character set and the conversion
// flags. The declared size is also the number of bytes sent, so it must change together with the
// list; a size too large would send zeros at the end.
const unsigned char testPacket[759] = {
    0x19, 0x06, 0x01, 0x00, 0x00, 0x00, 0x01, 0x01, 0x03, 0x01, 0x01, 0x01, 0x01, 0x01, 0x00, 0x00,
    0x28, 0x10, 0x03, 0x07, 0x03, 0x00, 0x01, 0x00, 0x01, 0x01, 0x01, 0x02, 0x01, 0x01, 0x01, 0x00,
    0x02, 0x02, 0x0A, 0x00, 0x08, 0x08, 0x01, 0x00, 0x0C, 0x0C, 0x0A, 0x00, 0x64, 0x64, 0x01, 0x00,
    0x15, 0x64, 0x01, 0x00, 0x65, 0x65, 0x01, 0x00, 0x16, 0x65, 0x01, 0x00, 0x17, 0x17, 0x01, 0x00,
    0x18, 0x18, 0x01, 0x00, 0x19, 0x19, 0x01, 0x00, 0x1A, 0x1A, 0x01, 0x00, 0x1B, 0x1B, 0x01, 0x00,
    0x1C, 0x1C, 0x01, 0x00, 0x1D, 0x1D, 0x01, 0x00, 0x1E, 0x1E, 0x01, 0x00, 0x1F, 0x1F, 0x01, 0x00,
    0x20, 0x20, 0x01, 0x00, 0x21, 0x21, 0x01, 0x00, 0x0A, 0x0A, 0x01, 0x00, 0x0B, 0x0B, 0x01, 0x00,
    0x22, 0x22, 0x01, 0x00, 0x23, 0x23, 0x01, 0x00, 0x24, 0x24, 0x01, 0x00, 0x25, 0x25, 0x01, 0x00,
    0x26, 0x26, 0x01, 0x00, 0x28, 0x28, 0x01, 0x00, 0x29, 0x29, 0x01, 0x00, 0x2A, 0x2A, 0x01, 0x00,
    0x2B, 0x2B, 0x01, 0x00, 0x2C, 0x2C, 0x01, 0x00, 0x2D, 0x2D, 0x01, 0x00, 0x2E, 0x2E, 0x01, 0x00,
    0x2F, 0x2F, 0x01, 0x00, 0x30, 0x30, 0x01, 0x00, 0x31, 0x31, 0x01, 0x00, 0x32, 0x32, 0x01, 0x00,
    0x33, 0x33, 0x01, 0x00, 0x34, 0x34, 0x01, 0x00, 0x35, 0x35, 0x01, 0x00, 0x36, 0x36, 0x01, 0x00,
    0x37, 0x37, 0x01, 0x00, 0x38, 0x38, 0x01, 0x00, 0x39, 0x39, 0x01, 0x00, 0x3A, 0x3A, 0x01, 0x00,
    0x3B, 0x3B, 0x01, 0x00, 0x3C, 0x3C, 0x01, 0x00, 0x3D, 0x3D, 0x01, 0x00, 0x3E, 0x3E, 0x01, 0x00,
    0x3F, 0x3F, 0x01, 0x00, 0x40, 0x40, 0x01, 0x00, 0x41, 0x41, 0x01, 0x00, 0x42, 0x42, 0x01, 0x00,
    0x43, 0x43, 0x01, 0x00, 0x47, 0x47, 0x01, 0x00, 0x48, 0x48, 0x01, 0x00, 0x49, 0x49, 0x01, 0x00,
    0x4B, 0x4B, 0x01, 0x00, 0x4D, 0x4D, 0x01, 0x00, 0x4E, 0x4E, 0x01, 0x00, 0x4F, 0x4F, 0x01, 0x00,
    0x50, 0x50, 0x01, 0x00, 0x51, 0x51, 0x01, 0x00, 0x52, 0x52, 0x01, 0x00, 0x53, 0x53, 0x01, 0x00,
    0x54, 0x54, 0x01, 0x00, 0x55, 0x55, 0x01, 0x00, 0x56, 0x56, 0x01, 0x00, 0x57, 0x57, 0x01, 0x00,
    0x59, 0x59, 0x01, 0x00, 0x5A, 0x5A, 0x01, 0x00, 0x5C, 0x5C, 0x01, 0x00, 0x5D, 0x5D, 0x01, 0x00,
    0x62, 0x62, 0x01, 0x00, 0x63, 0x63, 0x01, 0x00, 0x67, 0x67, 0x01, 0x00, 0x6B, 0x6B, 0x01, 0x00,
    0x75, 0x75, 0x01, 0x00, 0x78, 0x78, 0x01, 0x00, 0x7C, 0x7C, 0x01, 0x00, 0x7D, 0x7D, 0x01, 0x00,
    0x7E, 0x7E, 0x01, 0x00, 0x7F, 0x7F, 0x01, 0x00, 0x80, 0x80, 0x01, 0x00, 0x81, 0x81, 0x01, 0x00,
    0x82, 0x82, 0x01, 0x00, 0x83, 0x83, 0x01, 0x00, 0x84, 0x84, 0x01, 0x00, 0x85, 0x85, 0x01, 0x00,
    0x86, 0x86, 0x01, 0x00, 0x87, 0x87, 0x01, 0x00, 0x88, 0x88, 0x01, 0x00, 0x89, 0x89, 0x01, 0x00,
    0x8A, 0x8A, 0x01, 0x00, 0x8B, 0x8B, 0x01, 0x00, 0x8C, 0x8C, 0x01, 0x00, 0x8D, 0x8D, 0x01, 0x00,
    0x8E, 0x8E, 0x01, 0x00, 0x8F, 0x8F, 0x01, 0x00, 0x90, 0x90, 0x01, 0x00, 0x91, 0x91, 0x01, 0x00,
    0x94, 0x94, 0x01, 0x00, 0x95, 0x95, 0x01, 0x00, 0x96, 0x96, 0x01, 0x00, 0x97, 0x97, 0x01, 0x00,
    0x99, 0x99, 0x01, 0x00, 0x9D, 0x9D, 0x01, 0x00, 0x9E, 0x9E, 0x01, 0x00, 0x9F, 0x9F, 0x01, 0x00,
    0xA0, 0xA0, 0x01, 0x00, 0xA1, 0xA1, 0x01, 0x00, 0xA2, 0xA2, 0x01, 0x00, 0xA3, 0xA3, 0x01, 0x00,
    0xA4, 0xA4, 0x01, 0x00, 0xA5, 0xA5, 0x01, 0x00, 0xA6, 0xA6, 0x01, 0x00, 0xA7, 0xA7, 0x01, 0x00,
    0xA8, 0xA8, 0x01, 0x00, 0xA9, 0xA9, 0x01, 0x00, 0xAA, 0xAA, 0x01, 0x00, 0xAB, 0xAB, 0x01, 0x00,
    0xAD, 0xAD, 0x01, 0x00, 0xAE, 0xAE, 0x01, 0x00, 0xAF, 0xAF, 0x01, 0x00, 0xB0, 0xB0, 0x01, 0x00,
    0xB1, 0xB1, 0x01, 0x00, 0xB4, 0xB4, 0x01, 0x00, 0xB5, 0xB5, 0x01, 0x00, 0xB6, 0xB6, 0x01, 0x00,
    0xB7, 0xB7, 0x01, 0x00, 0xD0, 0xD0, 0x01, 0x00, 0xE7, 0xE7, 0x01, 0x00, 0xE9, 0xE9, 0x01, 0x00,
    0x03, 0x02, 0x0A, 0x00, 0x04, 0x02, 0x0A, 0x00, 0x05, 0x01, 0x01, 0x00, 0x06, 0x02, 0x0A, 0x00,
    0x07, 0x02, 0x0A, 0x00, 0x09, 0x01, 0x01, 0x00, 0x0D, 0x00, 0x0E, 0x00, 0x0F, 0x17, 0x01, 0x00,
    0x10, 0x00, 0x11, 0x00, 0x12, 0x00, 0x13, 0x00, 0x14, 0x00, 0x15, 0x00, 0x16, 0x00, 0x27, 0x78,
    0x01, 0x5D, 0x01, 0x26, 0x01, 0x00, 0x3A, 0x00, 0x44, 0x02, 0x0A, 0x00, 0x45, 0x00, 0x46, 0x00,
    0x4A, 0x00, 0x4C, 0x00, 0x58, 0x00, 0x5B, 0x02, 0x0A, 0x00, 0x5E, 0x01, 0x01, 0x00, 0x5F, 0x17,
    0x01, 0x00, 0x60, 0x60, 0x01, 0x00, 0x61, 0x60, 0x01, 0x00, 0x66, 0x66, 0x01, 0x00, 0x68, 0x00,
    0x69, 0x00, 0x6A, 0x6A, 0x01, 0x00, 0x6B, 0x00, 0x6C, 0x6D, 0x01, 0x00, 0x6D, 0x6D, 0x01, 0x00,
    0x6E, 0x6F, 0x01, 0x00, 0x6F, 0x6F, 0x01, 0x00, 0x70, 0x70, 0x01, 0x00, 0x71, 0x71, 0x01, 0x00,
    0x72, 0x72, 0x01, 0x00, 0x73, 0x73, 0x01, 0x00, 0x74, 0x66, 0x01, 0x00, 0x76, 0x00, 0x77, 0x00,
    0x79, 0x00, 0x7A, 0x00, 0x7B, 0x00, 0x88, 0x00, 0x8C, 0x00, 0x92, 0x92, 0x01, 0x00, 0x93, 0x00,
    0x98, 0x02, 0x0A, 0x00, 0x99, 0x02, 0x0A, 0x00, 0x9A, 0x02, 0x0A, 0x00, 0x9B, 0x01, 0x01, 0x00,
    0x9C, 0x0C, 0x0A, 0x00, 0xAC, 0x02, 0x0A, 0x00, 0xAE, 0x00, 0xC2, 0xC2, 0x01, 0x00, 0xD3, 0xD3,
    0x01, 0x00, 0xED, 0xED, 0x01, 0x00, 0x00,
};

// The id arrives signed and is compared as unsigned, so ids from 32768 would still match. An
// unlisted id gives 106; 871 is such a case.
int32_t ttcCharSetToIANA(int16_t id) {
  for (const auto& c : kIanaOfSet)
    if (c.from == static_cast<uint16_t>(id)) return c.to;
  return 106;
}

// Gives the divisor for the length limits: 871 counts 3 bytes, so 4000 bytes hold 1333 characters,
// and 873 counts 4, which makes 1000. Ids from 800 that are not named count as 2.
int32_t maxBytesPerChar(uint16_t id) {
  if (id < 800) return 1;
  switch (id) {
    case 830: case 835: case 837: case 842: case 853: case 864: case 870: case 871: case 996: case 998:
    case 9996: case 9997: case 9998: case 9999:
      return 3;
    case 854: case 860: case 861: case 863: case 872: case 873: case 1863:
      return 4;
    default:
      return 2;
  }
}

TTCServer::TTCServer(TTCErrorHandler* handler, uint16_t cursorLimit, uint16_t descLimit, int opt0, int opt1,
                     int opt2, int opt3)
    : errorHandler(handler), cachedCursorLimit(cursorLimit), cachedDescLimit(descLimit) {
  wireOptimizations[0] = opt0;
  wireOptimizations[1] = opt1;
  wireOptimizations[2] = opt2;
  wireOptimizations[3] = opt3;
  // These pointers lead to members of this same object, so a copied or moved TTCServer would still
  // use the lock and wire of the first. Both buffers share one wire, and with it the state of the
  // exchange.
  writeBuffer.sendLock = &sendLock;
  wire.sendLock = &sendLock;
  readBuffer.wire = writeBuffer.wire = &wire;
  if (cachedDescLimit) {
    descriptionCache = new ZuArrayPVoid;  // null when out of memory
    // Keeps the two in step: a nonzero limit means that the table exists.
    if (!descriptionCache) cachedDescLimit = 0;
    DescCacheStatements = 0;
  }
}

// The connection data stays untouched, as it belongs to whoever passed it to serverAttach.
TTCServer::~TTCServer() {
  if (socket) {
    socket->closePipe();
    delete socket;
  }
  wipeEncryptedPassword();
  ramFree(lobBuffer);
  if (descriptionCache) {
    freeDescriptionCache();
    delete descriptionCache;
    DescCacheStatements = 0;
  }
}

// Needs an existing table, which both callers check. It runs from the last entry down, so that
// taking one out does not shift those still to be visited. Entries without users are freed but
// keep their place until deleteContents empties the table.
void TTCServer::freeDescriptionCache() {
  for (ZUSIZE_T i = descriptionCache->getCount(); i-- > 0;) {
    auto* e = static_cast<TTCDescCacheEntry*>(descriptionCache->blockAt(i));
    if (e->refCount) {
      // Statements still read these descriptions: they outlive the table.
      e->orphaned = 1;
      descriptionCache->removeAtIndex(i);
    } else {
      ttcFreeDescCacheEntry(e);
    }
  }
  descriptionCache->deleteContents();
  DescCacheStatements = 0;
}

// Returns TTC_FAILED whatever the code, so a caller can record and return in one statement; the
// specific code, such as TTC_NO_MEMORY, is found only in the error record. A messageId of 0 leaves
// the record's message as it is.
int16_t TTCServer::record(int16_t code, uint32_t messageId, int nativeOnly) {
  TTCError* e = addTTCError(this, code, 0);
  if (messageId) e->setMessageId(messageId);
  if (nativeOnly) e->setNativeOnly(1);
  return TTC_FAILED;
}

// Used after callBuffer fails. An error that is already recorded is kept and marked native only;
// the general connect failure is added just when there is none, so that the cause is not hidden.
int16_t TTCServer::exchangeFailed() {
  if (errorHandler && errorHandler->getLastErrorRecord())
    errorHandler->getLastErrorRecord()->setNativeOnly(1);
  else
    record(TTC_FAILED, kMsgConnectFailed);
  return TTC_FAILED;
}

// Adds no error itself, so callers record first. The socket object survives and serves the next
// serverAttach.
int16_t TTCServer::closeAfterFailure() {
  if (socket) socket->closePipe();
  connected = 0;
  return TTC_FAILED;
}

// Run before each request, so that an old status or leftover bytes of the last reply are not taken
// for the new one.
void TTCServer::clearReadState() {
  readBuffer.status = 0;
  readBuffer.position = readBuffer.dataLength = 0;
}

// A null text adds nothing and counts as success. *used never includes the terminator, and it
// stays unchanged on failure, although bytes behind it may have been overwritten.
bool TTCServer::appendText(char* out, uint32_t room, uint32_t* used, const unsigned short* text) {
  if (!text) return true;
  // The converter comes from connData, which is why serverAttach must set it before it converts
  // the host name.
  CharacterConverter* cc = connData ? connData->converter : nullptr;
  if (!cc || *used >= room) return false;
  ZUSIZE_T written = 0;
  if (cc->uxUCS2ToAnsi(reinterpret_cast<unsigned char*>(out + *used), room - *used, const_cast<unsigned short*>(text),
                       ZUSSIZE_T{-1}, &written, codePage, 0) != 0 ||
      written >= room - *used)
    return false;
  *used += static_cast<uint32_t>(written);
  out[*used] = 0;
  return true;
}

bool TTCServer::appendText(char* out, uint32_t room, uint32_t* used, const char* text) {
  size_t n = strlen(text);
  // Strictly less, to leave a byte for the terminator: with room 10 and 7 used, 2 characters fit
  // and 3 do not. The subtraction relies on *used never exceeding room.
  if (n >= room - *used) return false;
  memcpy(out + *used, text, n + 1);
  *used += static_cast<uint32_t>(n);
  return true;
}

int16_t TTCServer::openSocket(const char* address) {
  if (socket->openPipe(reinterpret_cast<const unsigned char*>(address)) != 0)
    return record(TTC_FAILED, kMsgOpenFailed, 1);
  return TTC_OK;
}

// Returns TTC_OK only once the listener has accepted. It keeps the pointer to data, which must
// therefore outlive the session. Host and port are checked before anything is changed.
int16_t TTCServer::serverAttach(TTCConnData* data, unsigned long) {
  if (!data) return record(TTC_FAILED, kMsgNoDescriptor);
  if (!data->hostName || !*data->hostName) return record(TTC_FAILED, kMsgNoHost);
  if (!data->portNumber || !*data->portNumber) return record(TTC_FAILED, kMsgNoPort);

  // Set early because appendText needs its converter. The earlier data comes back only if the host
  // cannot be converted or copied; later failures leave the new data in place.
  TTCConnData* previous = connData;
  connData = data;
  char address[kTTCAddressRoom + 1];
  uint32_t used = 0;
  // The host takes at most the whole area, the port what the comma leaves.
  if (!appendText(address, kTTCAddressRoom + 1, &used, data->hostName)) {
    connData = previous;
    return record(TTC_FAILED);
  }
  char* host = static_cast<char*>(ramMalloc(used + 1));
  if (!host) {
    connData = previous;
    return record(TTC_NO_MEMORY);
  }
  // Copied before the comma and port are added, so that hostName8 holds the host alone for the
  // HOST= part of the connect descriptor. A host of "db" and port "1521" then become the address
  // "db,1521".
  memcpy(host, address, used + 1);
  ramFree(data->hostName8);
  data->hostName8 = host;
  if (!appendText(address, kTTCAddressRoom + 1, &used, ",") ||
      !appendText(address, kTTCAddressRoom + 1, &used, data->portNumber))
    return record(TTC_FAILED);

  if (!socket) {
    socket = ZuSock::createSocket(data->encryptionMethod ? ZU_PROTOCOL_SSL : ZU_PROTOCOL_TCPIP);
    if (!socket) return record(TTC_NO_MEMORY);
  }
  // A new session: nothing of an earlier one is pending.
  wire.outOfStep = 0;
  wire.breakSent = 0;
  wire.breakDeadline = 0;
  // A deadline set while there was no socket was only stored in requestDeadline, so it is handed
  // over here.
  socket->deadlineMs = requestDeadline;
  if (data->encryptionMethod) {
    // The socket is reused from one attach to the next and its type is fixed when it is created,
    // so one made for plain TCP cannot take the TLS settings; the cast below depends on this test.
    if (socket->getProtocolType() != ZU_PROTOCOL_SSL) return record(TTC_INVALID);
    ZuSSLSock* tls = static_cast<ZuSSLSock*>(socket);
    // The TLS settings go in before the socket opens, since the handshake needs them.
    setSSLMethod(tls, static_cast<ZuEncryptionMethod>(data->encryptionMethod));
    if (data->trustStore && tls->setTrustStore(bytes(data->trustStore), bytes(data->trustStorePassword)))
      return record(TTC_NO_MEMORY);
    if (data->keyStore &&
        tls->setKeyStore(bytes(data->keyStore), bytes(data->keyStorePassword), bytes(data->keyPassword)))
      return record(TTC_NO_MEMORY);
    if (data->hostNameInCertificate && tls->setCertificateHostName(bytes(data->hostNameInCertificate)))
      return record(TTC_NO_MEMORY);
    tls->validateServerCertificate = data->validateServerCertificate;
    if (data->sslLibName) tls->setSSLLibName(bytes(data->sslLibName));
    if (data->cryptoLibName) tls->setCryptoLibName(bytes(data->cryptoLibName));
  }
  if (openSocket(address)) return TTC_FAILED;

  int16_t rc = writeBuffer.initialize(codePage, sdu);
  if (rc) {
    record(rc);
    return closeAfterFailure();
  }
  if (readBuffer.initialize(codePage, sdu)) {
    record(TTC_NO_MEMORY);
    return closeAfterFailure();
  }
  // The initialized buffers still lack the converter and the socket, which both need before the
  // first packet is built.
  for (TTCNetBuffer* b : {static_cast<TTCNetBuffer*>(&writeBuffer), static_cast<TTCNetBuffer*>(&readBuffer)}) {
    b->converter = data->converter;
    b->socket = socket;
  }
  // Means that the pipe is open, not that a session is logged on. serverDetach and dropConnection
  // look at it to decide whether there is something to close.
  connected = 1;
  if (buildConnectPacket() != 0) return closeAfterFailure();

  // The same CONNECT goes to every address a redirect names and again on
  // a resend; a listener that never accepts is given up after a few.
  for (uint32_t rounds = 0;; rounds++) {
    // Resends count as well as redirects. The test precedes the call, so the packet goes out at
    // most kTTCMostRedirects + 1 times.
    if (rounds > kTTCMostRedirects) {
      record(TTC_PROTOCOL);
      return closeAfterFailure();
    }
    clearReadState();
    rc = callBuffer(tns::kConnect, nullptr, nullptr, nullptr, this);
    if (rc) {
      exchangeFailed();
      return closeAfterFailure();
    }
    if (readBuffer.packetType == tns::kAccept) return TTC_OK;
    if (readBuffer.packetType == tns::kResend) continue;
    // An answer that is neither an accept nor a resend is read as a redirect. Only the socket
    // address changes: the descriptor in the packet goes on naming the first host.
    if ((rc = followRedirect(address)) != 0) return rc;
  }
}

// The redirect's HOST= and PORT= replace the address, and the socket opens
// there again. A configured certificate host name stays in force: the
// listener's data must not choose the name the certificate is checked for.
int16_t TTCServer::followRedirect(char* address) {
  TTCNetReadBuffer& r = readBuffer;
  uint16_t length = 0;
  int16_t rc = r.get2BytesR(&length);
  // One byte more than the text, for the terminator that strstr and strchr rely on.
  char* text = rc ? nullptr : static_cast<char*>(ramMalloc(length + 1u));
  if (!rc && !text) {
    record(TTC_NO_MEMORY);
    return closeAfterFailure();
  }
  if (!rc) rc = r.readBytes(reinterpret_cast<unsigned char*>(text), length);
  if (rc) {
    ramFree(text);
    record(rc);
    return closeAfterFailure();
  }
  text[length] = 0;
  // Each value runs from behind its "=" to the next ")". From "(HOST=db2)(PORT=1522)" come the
  // lengths 3 and 4 and the address "db2,1522", 8 characters with the comma. The room test leaves
  // out the terminator, for which the caller's array has one extra byte.
  const char* host = strstr(text, "HOST=");
  const char* port = strstr(text, "PORT=");
  const char* hostEnd = host ? strchr(host + 5, ')') : nullptr;
  const char* portEnd = port ? strchr(port + 5, ')') : nullptr;
  size_t hostLength = hostEnd ? static_cast<size_t>(hostEnd - host - 5) : 0;
  size_t portLength = portEnd ? static_cast<size_t>(portEnd - port - 5) : 0;
  if (!hostEnd || !portEnd || hostLength + 1 + portLength > kTTCAddressRoom) {
    ramFree(text);
    record(TTC_PROTOCOL);
    return closeAfterFailure();
  }
  memcpy(address, host + 5, hostLength);
  address[hostLength] = ',';
  memcpy(address + hostLength + 1, port + 5, portLength);
  address[hostLength + 1 + portLength] = 0;
  ramFree(text);
  if (socket->closePipe() != 0) return record(TTC_FAILED);
  return openSocket(address);
}

// Also renews the program, machine and user names in the connection data; each old one is freed
// only after its successor has been allocated. A nonzero result means that the error is recorded
// and the packet must not be sent.
int16_t TTCServer::buildConnectPacket() {
  TTCConnData* d = connData;
  // A single terminator, thus an empty name, which matches the empty PROGRAM= in the descriptor.
  unsigned short* program = static_cast<unsigned short*>(ramCalloc(1, sizeof(unsigned short)));
  if (!program) {
    record(TTC_NO_MEMORY);
    return TTC_FAILED;
  }
  ramFree(d->programName);
  d->programName = program;
  char* machine = static_cast<char*>(ramCalloc(31, 1));
  if (!machine) {
    record(TTC_NO_MEMORY);
    return TTC_FAILED;
  }
  ramFree(d->machineName);
  d->machineName = machine;
  unsigned short* user = static_cast<unsigned short*>(ramCalloc(65, sizeof(unsigned short)));
  if (!user) {
    record(TTC_NO_MEMORY);
    return TTC_NO_MEMORY;
  }
  ramFree(d->osUser);
  d->osUser = user;
  if (ttcGetMachineName(machine, 31) != 0 || ttcGetHostUser(user, 65) != 0) return record(TTC_FAILED, kMsgConnectFailed);
  // Equal answers mean that both or neither were given; exactly one of SID and service name is
  // needed.
  if ((d->sid != nullptr) == (d->serviceName != nullptr)) return record(TTC_FAILED, kMsgConnectFailed);

  char text[kTTCDescriptorRoom];
  uint32_t n = 0;
  // Once a piece does not fit, ok stays false and the remaining pieces are skipped, so a shortened
  // descriptor is never sent.
  bool ok = appendText(text, sizeof text, &n, "(DESCRIPTION=(CONNECT_DATA=");
  if (ok && d->ur) ok = appendText(text, sizeof text, &n, "(UR=") && appendText(text, sizeof text, &n, d->ur) &&
                        appendText(text, sizeof text, &n, ")");
  if (ok && d->serverMode == 1) ok = appendText(text, sizeof text, &n, "(SERVER=DISPATCHER)");
  if (ok && d->serverMode == 2) ok = appendText(text, sizeof text, &n, "(SERVER=DEDICATED)");
  // The parenthesis opened here, or the one of SERVICE_NAME, is closed by the ")" at the start of
  // the CID piece.
  if (ok && d->sid) ok = appendText(text, sizeof text, &n, "(SID=") && appendText(text, sizeof text, &n, d->sid);
  if (ok && d->serviceName)
    ok = appendText(text, sizeof text, &n, "(SERVICE_NAME=") && appendText(text, sizeof text, &n, d->serviceName);
  // The three closing marks after the user end USER, CID and CONNECT_DATA; the four at the very
  // end close PORT, ADDRESS, ADDRESS_LIST and DESCRIPTION.
  ok = ok && appendText(text, sizeof text, &n, ")(CID=(PROGRAM=)(HOST=") && appendText(text, sizeof text, &n, machine) &&
       appendText(text, sizeof text, &n, ")(USER=") && appendText(text, sizeof text, &n, user) &&
       appendText(text, sizeof text, &n, ")))(ADDRESS_LIST=(ADDRESS=(PROTOCOL=") &&
       appendText(text, sizeof text, &n, d->protocol) && appendText(text, sizeof text, &n, ")(HOST=") &&
       appendText(text, sizeof text, &n, d->hostName8 ? d->hostName8 : "") &&
       appendText(text, sizeof text, &n, ")(PORT=") && appendText(text, sizeof text, &n, d->portNumber) &&
       appendText(text, sizeof text, &n, "))))");
  if (!ok) return record(TTC_FAILED);
  // Comes after the descriptor is built, which thus carries the name as the system gave it; only
  // the stored copy turns to lower case. The 30 leaves out the terminator of the 31 bytes.
  LowerText(reinterpret_cast<unsigned char*>(machine), 30);

  TTCNetWriteBuffer& w = writeBuffer;
  bool kerberos = d->authenticationMethod > 3;
  // Leaves the space of the packet header free; the fields below follow it directly.
  w.position = tns::kHeader;
  w.packetType = tns::kConnect;
  w.status = 0;
  w.writeBytes(kerberos ? d1K : d1, 6);
  w.write2BytesR(sdu);
  w.write2BytesR(0x7FFF);
  w.write2BytesR(kerberos ? 0xC60E : 0x4F98);
  w.write2BytesR(0);
  w.write2BytesR(kerberos ? 0x0100 : 0x0001);
  w.write2BytesR(static_cast<uint16_t>(n));
  // Offset of the descriptor from the start of the packet. The 8 header bytes and the 26 bytes of
  // fields make 34, and the 24 zero bytes of the longer layout make 58. Adding or removing a field
  // must change this figure.
  w.write2BytesR(kerberos ? 58 : 34);
  w.write4BytesR(kerberos ? 512 : 0);
  w.insertByte(kerberos ? 0x61 : 0x04);
  w.insertByte(kerberos ? 0x61 : 0x04);
  if (kerberos) w.fillU8(0, 24);
  int16_t rc = w.writeBytes(reinterpret_cast<const unsigned char*>(text), n);
  if (rc) record(rc);
  return rc;
}

void TTCServer::beginRequest(int64_t deadlineMs, int64_t breakGraceMs) {
  setDeadline(deadlineMs);
  wire.beginRequest(breakGraceMs);
}

void TTCServer::setDeadline(int64_t deadlineMs) {
  // Stored even without a socket, so that serverAttach can pass it to the one it creates.
  requestDeadline = deadlineMs;
  if (socket) socket->deadlineMs = deadlineMs;
}

// Closes without a farewell to the server. Unlike serverDetach it leaves buffers, password and
// description cache alone, so a detach still has work to do afterwards.
void TTCServer::dropConnection() {
  wire.lose();
  if (socket && connected) socket->closePipe();
  connected = 0;
}

// The local cleanup runs even if there is no connection or the farewell fails, so the object can
// be attached again. The result reports a failed send or close on the way.
int16_t TTCServer::serverDetach(unsigned char) {
  int16_t result = TTC_OK;
  if (connected && wire.outOfStep) {
    // Nothing more is said to a server the session lost its step with.
    socket->closePipe();
  } else if (connected) {
    TTCNetWriteBuffer& w = writeBuffer;
    w.position = tns::kHeader;
    w.packetType = tns::kData;
    w.status = 0;
    // Takes the place of the data flags right behind the header; the packet has no other content.
    w.write2BytesR(tns::kEndOfFile);
    if ((result = w.status) == 0) result = w.send();
    if (result) addTTCError(this, result, 0);
    // A session ended in order closes normally; any other close resets.
    auto* tcp = dynamic_cast<ZuTCPIP*>(socket);
    if (tcp && !result) tcp->resetOnClose = 0;
    if (socket->closePipe() != 0) result = TTC_FAILED;
    // Restored at once because the same socket object may be opened again.
    if (tcp) tcp->resetOnClose = 1;
  }
  readBuffer.reset();
  writeBuffer.reset();
  wipeEncryptedPassword();
  autoCommit = -1;
  if (connData) connData->serverVersion = kTTCDefaultServerVersion;
  serverVersion = kTTCDefaultServerVersion;
  connected = 0;
  if (descriptionCache) freeDescriptionCache();
  return result;
}

// Asks without waiting and without consuming anything, so it can be used between requests. A
// missing socket, or one that is not a ZuTCPIP, gives false because nothing can be found out about
// it.
bool TTCServer::socketClosed() const {
  auto* tcp = dynamic_cast<ZuTCPIP*>(socket);
  if (!tcp) return false;
  const int fd = tcp->socketDescriptor();
  if (fd < 0) return true;
  struct pollfd p = {fd, POLLIN | POLLRDHUP, 0};
  int rc;
  while ((rc = poll(&p, 1, 0)) < 0 && errno == EINTR) {
  }
  if (rc < 0) return true;
  if (rc == 0) return false;
  // POLLRDHUP reports that the peer has shut its sending side; this counts as closed even if
  // unread bytes remain.
  if (p.revents & (POLLERR | POLLHUP | POLLNVAL | POLLRDHUP)) return true;
  // Readable: bytes the server sent unasked, or the end of the stream.
  char byte;
  ssize_t n;
  while ((n = recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT)) < 0 && errno == EINTR) {
  }
  // Only an end of stream or a real error means closed. A waiting byte, which the peek leaves in
  // place, or no data at this moment means open.
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

// Chooses the set in which strings travel and derives the code page, flags and bind limits from
// it. Both buffers are switched here, so text handled before this call used the earlier code page.
void TTCServer::setCharSet(uint16_t serverCharSet, unsigned char serverFlags) {
  TTCConnData* d = connData;
  uint16_t wanted = d->wantedCodePage == -1 ? serverCharSet : wantedSet(d->wantedCodePage);
  uint16_t chosen = 871;
  unsigned char flags = 2;
  bool withFlags2 = false;
  // The cases go from exact to general. Server 31 with wanted 178 finds a row in kAccepted and
  // uses 178 with the server's flags; server 870 with wanted 178 uses 871 with flags 1; server 850
  // with wanted 31 fits no case and keeps the defaults, 871 with flags 2.
  if (wanted == serverCharSet || serverCharSet == 1) {
    chosen = serverCharSet;
    flags = serverFlags;
  } else if (serverCharSet >= 870 && serverCharSet <= 872) {
    flags = 1;
  } else if (serverCharSet == 873 || isUtf16National(serverCharSet)) {
    chosen = 873;
    flags = 1;
  } else if (accepted(serverCharSet, wanted, &withFlags2)) {
    chosen = wanted;
    flags = withFlags2 ? 2 : serverFlags;
  }
  d->dbCharSetId = serverCharSet;
  wireCharSet = chosen;
  codePage = charSetToIANA(static_cast<int16_t>(chosen));
  d->dbCodePage = codePage;
  readBuffer.useCharSet(codePage);
  writeBuffer.useCharSet(codePage);
  int32_t widest = d->converter ? d->converter->uxMaxCharSize(codePage) : 0;
  // Never 0, even without a converter or with a code page it does not know.
  maxCharSize = widest > 0 ? widest : 1;
  conversionFlags = flags;
  vcsStrings = flags & 2;
  // With flag 2 the limits count characters, so the 4000 bytes are divided by the widest character
  // of the server's set: 1333 for 871.
  if (flags & 2) {
    ncharBindMax = nationalLimit(d->ncharSetId);
    charBindMax = 4000 / maxBytesPerChar(serverCharSet);
  } else {
    charBindMax = ncharBindMax = 4000;
  }
}

// A network-services reply in place of the protocol reply carries the
// listener side's refusal code; it goes to the application as a native error.
int16_t TTCServer::networkServicesFailure() {
  // Called after callBuffer has failed, so it looks at the raw packet itself. With 10 bytes of
  // header and data flags, the status is at 22 and the code at 29, which takes 31 bytes. A packet
  // of another kind, or one with status 0, is an ordinary failed exchange.
  TTCNetReadBuffer& r = readBuffer;
  const uint32_t first = tns::kHeader + tns::kDataFlags;
  const uint32_t status = first + 1 + kServicesStatus;
  const uint32_t code = status + 1 + kServicesCode;
  uint32_t have = r.packetLength < r.dataLength ? r.packetLength : r.dataLength;
  if (r.buffer && r.packetType == tns::kData && have > status && r.buffer[first] == ttc::kNetServices &&
      r.buffer[status] != 0) {
    if (have < code + 2) {
      record(TTC_PROTOCOL);
      return TTC_FAILED;
    }
    uint16_t number = be16(r.buffer + code);
    uint32_t message = number == 12631 ? kMsgNoCommonService : number == 12638 ? kMsgServiceRejected : kMsgNetworkServices;
    // Drops the record the failed call left, so that the refusal replaces it and does not appear
    // beside it.
    if (errorHandler) errorHandler->removeLastErrorRecord();
    unsigned short text[1024];
    const char* module = errorHandler ? static_cast<const char*>(errorHandler->resourceModule) : nullptr;
    // Without a message text the native error is still reported, with its number and an empty
    // text.
    if (LoadStringW(module, static_cast<uint16_t>(message), text, 1024) <= 0) text[0] = 0;
    addNativeError(kNativeErrorIndex, number, text);
    return TTC_FAILED;
  }
  return exchangeFailed();
}

// The block after the server's protocol version: banner, character set,
// flags and, from version 5, the elements and the national set. Every
// offset is checked against the block, which ends with the packet.
int16_t TTCServer::readProtocolReply() {
  TTCNetReadBuffer& r = readBuffer;
  uint32_t have = r.packetLength < r.dataLength ? r.packetLength : r.dataLength;
  // The position proves that the header, the data flags and the message code have been consumed
  // and the version byte comes next.
  if (!r.buffer || have < kProtocolBlock || r.position != kProtocolBlock - 2) return record(TTC_PROTOCOL);
  unsigned char version = r.buffer[kProtocolBlock - 2];
  const unsigned char* b = r.buffer + kProtocolBlock;
  uint32_t n = have - kProtocolBlock;
  const unsigned char* nul = static_cast<const unsigned char*>(memchr(b, 0, n));
  if (!nul) return record(TTC_PROTOCOL);
  // As an example, a banner of 10 characters puts the set at 11, the flags at 13 and the count at
  // 14. Two elements of 5 bytes fill 16 to 25, so f is 26, and the block needs at least 90 bytes.
  uint32_t at = static_cast<uint32_t>(nul - b) + 1;
  if (n - at < 3) return record(TTC_PROTOCOL);
  uint16_t serverSet = le16(b + at);
  unsigned char flags = b[at + 2];
  at += 3;
  uint16_t national = 0;
  if (version > 4) {
    if (n - at < 2) return record(TTC_PROTOCOL);
    uint32_t count = le16(b + at);
    at += 2;
    // Each size is compared with what remains, n - at, which cannot wrap because at never passes
    // n. A 16-bit count times 5 fits the 32 bits easily.
    if (count * 5 > n - at) return record(TTC_PROTOCOL);
    uint32_t f = at + count * 5;
    // The 64 bytes cover the later of the two places for the national set, 62 and 63.
    if (n - f < 64) return record(TTC_PROTOCOL);
    national = be16(b + f + (b[f + 7] == 0x21 ? 59 : 62));
  }
  r.position = kProtocolBlock + n;
  setCharSet(serverSet, flags);
  if (version > 4) {
    connData->ncharSetId = national;
    connData->ncharCodePage = charSetToIANA(static_cast<int16_t>(national));
  }
  return TTC_OK;
}

int16_t TTCServer::versionCall() {
  TTCNetWriteBuffer& w = writeBuffer;
  w.startPacket(tns::kData);
  w.insertByte(ttc::kFunction);
  w.insertByte(0x3B);
  w.insertByte(0);
  w.insertByte(1);
  w.writeSB4(256);
  w.insertByte(1);
  w.insertByte(1);
  // The writes above are not checked singly; a failure among them shows in status.
  if (w.status) {
    addTTCError(this, w.status, 0);
    return TTC_FAILED;
  }
  clearReadState();
  if (callBuffer(tns::kData | ttc::kParameters << 8, nullptr, nullptr, nullptr, this)) return exchangeFailed();
  TTCNetReadBuffer& r = readBuffer;
  uint16_t length = 0;
  int32_t number = 0;
  int16_t rc = r.readUB2(&length);
  // The version text is not used, but it must be passed over in the form the strings travel in, or
  // the number behind it would be misread.
  if (!rc) rc = vcsStrings ? r.skipVCS() : r.skipBytes(length);
  if (!rc) rc = r.readSB4(&number);
  if (rc) {
    addTTCError(this, rc, 0);
    return TTC_FAILED;
  }
  uint32_t v = static_cast<uint32_t>(number);
  // Turns the packed version into decimal places that can be compared: 0x09200400 gives 90000 +
  // 2000 + 0 + 40 + 0 = 92040. Bits 4 to 7 and 16 to 19 are left out.
  uint32_t decimal = (v & 0xF) + 10 * ((v >> 8) & 0xF) + 100 * ((v >> 12) & 0xF) + 1000 * ((v >> 20) & 0xF) +
                     10000 * (v >> 24);
  connData->serverVersion = serverVersion = decimal;
  return TTC_OK;
}

// Needs a successful serverAttach. The steps build on each other: the protocol reply sets the
// character set that the data types message announces, and the version decides a limit below
// before logon runs.
int16_t TTCServer::sessionBegin(unsigned long logonMode) {
  if (!connData) return record(TTC_INVALID);
  if (connData->authenticationMethod > 3)
    if (int16_t rc = kerberosExchange()) return rc;
  TTCNetWriteBuffer& w = writeBuffer;
  w.startPacket(tns::kData);
  w.insertByte(ttc::kProtocol);
  w.writeBytes(kSessionBeginL1, sizeof kSessionBeginL1);
  w.writeBytes(kTTCClientBanner, sizeof kTTCClientBanner);
  if (w.status) {
    addTTCError(this, w.status, 0);
    return TTC_FAILED;
  }
  clearReadState();
  // Only this exchange checks for a network services refusal, which can arrive in place of the
  // protocol reply.
  if (callBuffer(tns::kData | ttc::kProtocol << 8, nullptr, nullptr, nullptr, this)) return networkServicesFailure();
  if (readProtocolReply()) return TTC_FAILED;

  w.startPacket(tns::kData);
  w.insertByte(ttc::kDataTypes);
  // The set chosen by setCharSet, low byte first and given twice.
  w.insertByte(static_cast<unsigned char>(wireCharSet));
  w.insertByte(static_cast<unsigned char>(wireCharSet >> 8));
  w.insertByte(static_cast<unsigned char>(wireCharSet));
  w.insertByte(static_cast<unsigned char>(wireCharSet >> 8));
  w.insertByte(conversionFlags);
  w.writeBytes(testPacket, sizeof testPacket);
  if (w.status) {
    addTTCError(this, w.status, 0);
    return TTC_FAILED;
  }
  clearReadState();
  if (callBuffer(tns::kData | ttc::kDataTypes << 8, nullptr, nullptr, nullptr, this)) return exchangeFailed();

  if (versionCall()) return TTC_FAILED;
  // Has to wait for versionCall: from 92040 on, national strings may take 4000 inline even when
  // strings travel as VCS, while older servers get the limit of their national set.
  if (!(conversionFlags & 2)) {
    charInlineMax = ncharInlineMax = 4000;
  } else {
    charInlineMax = 4000 / maxBytesPerChar(connData->dbCharSetId);
    ncharInlineMax = connData->serverVersion >= 92040 ? 4000 : nationalLimit(connData->ncharSetId);
  }
  return logon(logonMode);
}
