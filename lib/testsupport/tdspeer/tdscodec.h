// The TDS codec of the test peer: packets, the two login records, the
// requests a client sends and the reply tokens a server writes. Written
// from the formats, apart from the driver's own marshalling, so that a fault
// in one cannot hide in the other.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tdspeer {

using Bytes = std::string;

Bytes u8(unsigned v);
// The byte, the little-endian 16- and 32-bit values at offset i (the caller
// checks the size).
unsigned at8(const Bytes& b, size_t i);
unsigned get16le(const Bytes& b, size_t i);
uint32_t get32le(const Bytes& b, size_t i);
Bytes le16(unsigned v);
Bytes le32(uint32_t v);
Bytes be16(unsigned v);
Bytes hex(const char* digits);  // "FD 00" (blanks ignored)
std::string toHex(const Bytes& b);
// UTF-8 to UTF-16LE; a malformed sequence becomes U+FFFD.
Bytes utf16le(const std::string& utf8);
// UTF-16LE (n bytes) to UTF-8; false on an odd count. Lone surrogates
// become U+FFFD.
bool fromUtf16le(const char* p, size_t n, std::string* utf8);
// 8-bit text (ISO 8859-1) to UTF-8.
std::string fromLatin1(const char* p, size_t n);
// UTF-8 to 8-bit text; characters beyond it become '?'.
Bytes toLatin1(const std::string& utf8);

// Protocol versions as the peer keeps them per connection.
const uint8_t kTds70 = 0x70;
const uint8_t kTds42 = 0x42;

// A text with its 1-byte length in characters: UTF-16 under 7.0, 8-bit
// under 4.2.
Bytes bVarChar(const std::string& s, uint8_t version);

// Packet types.
const uint8_t kLanguagePacket = 1;
const uint8_t kLogin42Packet = 2;
const uint8_t kRpcPacket = 3;
const uint8_t kReplyPacket = 4;
const uint8_t kAttentionPacket = 6;
const uint8_t kBulkPacket = 7;
const uint8_t kLogin7Packet = 16;

// Status bits of the packet header.
const uint8_t kEndOfMessage = 0x01;

struct Packet {
  uint8_t type = 0;
  uint8_t status = 0;
  uint16_t length = 0;  // as on the wire, header included
  uint16_t spid = 0;
  uint8_t number = 0;
  uint8_t window = 0;
  Bytes payload;
};

// A message cut into packets of at most size bytes (header included),
// numbered from 1, end of message on the last. An empty payload still
// makes one packet.
Bytes packetize(uint8_t type, const Bytes& payload, size_t size, uint16_t spid = 0);

// The packets of a message put back together.
struct Message {
  uint8_t type = 0;
  Bytes payload;
  size_t packets = 0;
};

// Packet reassembly over a byte stream: packets are taken one by one as
// their bytes arrive; the packet that carries end of message completes a
// message.
class Reassembler {
 public:
  explicit Reassembler(size_t maxPacket = 32768, size_t maxMessage = 16u << 20)
      : maxPacket_(maxPacket), maxMessage_(maxMessage) {}
  void feed(const char* p, size_t n) { buffer_.append(p, n); }
  // 1: a packet in *packet (and, when it ended one, a message in *message
  // with *complete true); 0: more bytes are needed; -1: the stream is not
  // TDS (*why says how) and nothing more can be taken from it.
  int next(Packet* packet, bool* complete, Message* message, std::string* why);
  size_t buffered() const { return buffer_.size() - at_; }

 private:
  size_t maxPacket_;
  size_t maxMessage_;
  Bytes buffer_;
  size_t at_ = 0;
  Message current_;
  bool broken_ = false;
};

// A login record as the peer reads it (texts in UTF-8).
struct Login {
  uint8_t version = 0;  // kTds70 for LOGIN7, kTds42 for the 4.2 record
  Bytes versionBytes;   // the record's four version bytes as on the wire
  uint32_t packetSize = 0;  // asked for; 0: the server's default
  uint32_t clientVersion = 0;
  uint32_t clientPid = 0;
  uint8_t optionFlags1 = 0;
  uint8_t optionFlags2 = 0;
  uint8_t typeFlags = 0;
  int32_t timeZone = 0;
  std::string host, user, password, app, server, library, language, database, attachFile;
  std::string hostProcess;  // 4.2 only
  Bytes clientId;           // six bytes
};
// The record's payload (no packet header); false with the reason when it is
// malformed. LOGIN7 passwords are unscrambled.
bool decodeLogin7(const Bytes& record, Login* out, std::string* why);
bool decodeLogin42(const Bytes& record, Login* out, std::string* why);
// Records as a client writes them, for tests and seeds: LOGIN7 with
// fixed part 86 and the version bytes 00 00 00 70; the 4.2 record of 567 bytes.
Bytes login7(const Login& in);
Bytes login42(const Login& in);
// The LOGIN7 password rule: nibbles swapped, then XOR 0xA5 (its own
// inverse is XOR first, then the swap).
Bytes scramble(const Bytes& utf16);
Bytes unscramble(const Bytes& wire);

enum class Kind { Login, Language, Rpc, Attention, Bulk, Other };
const char* kindName(Kind k);

struct Request {
  int connection = 0;  // 1 for the first connection the peer accepted
  Kind kind = Kind::Other;
  uint8_t type = 0;
  size_t packets = 0;
  Bytes payload;     // the whole request, packet headers removed
  std::string text;  // language: the batch; RPC: the procedure name (or "#id"); login: the user
  Login login;       // Kind::Login only
};
// Decodes a whole request of a connection speaking version (language text
// is UTF-16 under 7.0, 8-bit under 4.2); false with the reason when the
// request is malformed.
bool decodeRequest(const Message& m, uint8_t version, Request* out, std::string* why);

// ---- reply tokens ----

const uint8_t kDoneMore = 0x01;
const uint8_t kDoneError = 0x02;
const uint8_t kDoneCount = 0x10;
const uint8_t kDoneAttention = 0x20;

Bytes done(uint16_t status = 0, uint16_t command = 0, uint32_t count = 0);
Bytes doneProc(uint16_t status = 0, uint16_t command = 0, uint32_t count = 0);
Bytes doneInProc(uint16_t status = 0, uint16_t command = 0, uint32_t count = 0);
// versionBytes: the four server version bytes behind the program name.
Bytes loginAck(uint8_t version, const std::string& program = "SQL Server", const Bytes& serverVersion = Bytes());
// Types 1 database, 2 language, 3 character set, 4 packet size.
Bytes envChange(uint8_t type, const std::string& newValue, const std::string& oldValue, uint8_t version);
// INFO (0xAB) and ERROR (0xAA) in the layout of the version given.
Bytes info(int32_t number, uint8_t state, uint8_t severity, const std::string& text, uint8_t version,
           const std::string& server = "PEER", const std::string& procedure = "", uint16_t line = 1);
Bytes error(int32_t number, uint8_t state, uint8_t severity, const std::string& text, uint8_t version,
            const std::string& server = "PEER", const std::string& procedure = "", uint16_t line = 1);

// Text, NText and Image are the long types (TEXT, NTEXT, IMAGE): each value
// goes with a text pointer and a timestamp; NText is Text under 4.2.
enum class Type { Int4, IntN, VarChar, NVarChar, DateTime, DecimalN, Float, DateTimeN, VarBinary, Text, NText, Image };
struct Column {
  std::string name;
  Type type = Type::Int4;
  // IntN: 1, 2, 4 or 8; VarChar and VarBinary: the maximum in bytes
  // (1..255); NVarChar: the maximum in characters (sent as bytes); Float:
  // 4 or 8; others: unused.
  unsigned length = 4;
  uint8_t precision = 18;  // DecimalN
  uint8_t scale = 0;       // DecimalN
  bool nullable = true;
  uint16_t userType = 0;
  // The flags' updatable field under 7.0: 0 read-only, 1 read/write, 2
  // unknown.
  uint8_t updatable = 0;
};
// A cell as text: integers in decimal, decimals as "-12.50", floats as
// strtod reads them, date-times as "YYYY-MM-DD hh:mm:ss[.fff]", binary as
// its bytes; nullopt is NULL.
using Cell = std::optional<std::string>;
using Row = std::vector<Cell>;
// COLMETADATA under 7.0; COLNAME and COLFMT under 4.2 (NVarChar is sent
// as VarChar there).
Bytes columns(const std::vector<Column>& cols, uint8_t version);
// One ROW token; false when a cell does not fit its column (too long, not a
// number, out of range, a NULL in a column without a NULL form).
bool row(const std::vector<Column>& cols, const Row& cells, uint8_t version, Bytes* out, std::string* why);
// TABNAME (0xA4): under 7.0 each name as a 2-byte unit count and UTF-16,
// under 4.2 as a 1-byte length and 8-bit text.
Bytes tabName(const std::vector<std::string>& names, uint8_t version);
// COLINFO (0xA5): column, table and status bytes; with status 0x20 the
// name follows (1-byte length; UTF-16 units under 7.0, bytes under 4.2).
struct ColInfo {
  uint8_t column = 0;
  uint8_t table = 0;
  uint8_t status = 0;
  std::string name;
};
Bytes colInfo(const std::vector<ColInfo>& entries, uint8_t version);
// ORDER (0xA9): column numbers, 2 bytes each under 7.0, 1 under 4.2.
Bytes order(const std::vector<unsigned>& columns, uint8_t version);
// A COMPUTE column: the aggregate operator ('M' sum, 'O' avg, 'K' count,
// 'R' max, 'Q' min, '0'..'3' the deviations and variances), the operand's
// column and the column's format (its name may be empty).
struct Aggregate {
  uint8_t op = 'M';
  uint16_t operand = 1;
  Column column;
};
// ALTMETADATA (0x88) under 7.0; ALTNAME (0xA7) and ALTFMT (0xA8) under 4.2.
Bytes computeColumns(uint16_t id, const std::vector<Aggregate>& cols, const std::vector<unsigned>& by,
                     uint8_t version);
// RETURNSTATUS (0x79).
Bytes returnStatus(int32_t value);
// RETURNVALUE (0xAC) of an int output parameter under 7.0.
Bytes returnValueInt(const std::string& name, int32_t value);

// One parameter of an RPC request: its name, status, type byte, type
// information and value (UTF-8 for the UTF-16 types, the raw bytes
// otherwise); null is a NULL value. The reader is in tdspeerrpc.h.
struct RpcParam {
  std::string name;
  uint8_t status = 0;
  uint8_t type = 0;
  bool null = false;
  Bytes value;
  uint32_t maxLength = 0;  // as declared; the fixed types' own length
  uint8_t precision = 0;   // DECIMALN, NUMERICN
  uint8_t scale = 0;
};
// The parameters of the first procedure of an RPC request; false with the
// reason for a malformed one. Under 4.2 the names and 8-bit text are 8-bit.
bool decodeRpcParams(const Bytes& payload, std::vector<RpcParam>* out, std::string* why,
                     uint8_t version = kTds70);

// Columns, rows and a final DONE with the row count.
Bytes resultSet(const std::vector<Column>& cols, const std::vector<Row>& rows, uint8_t version);

// Date-time arithmetic of the DATETIME type: days since 1900-01-01 and
// three-hundredths of a second since midnight.
bool dateTimeValue(const std::string& text, int32_t* days, uint32_t* ticks);

}  // namespace tdspeer
