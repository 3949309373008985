// The scripted DRDA peer of the protocol tests: a thread on a loopback
// listener that reads request chains, checks their command code points
// against a script, records their bytes and answers with scripted reply
// chains. Its DSS/DDM codec is written here from the formats, apart from
// the driver's own, so that the tests do not restate the code they check.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "loopback.h"

namespace drdapeer {

using Bytes = std::string;

Bytes u8(unsigned v);
Bytes u16(unsigned v);
Bytes u32(uint32_t v);
Bytes hex(const char* digits);  // "D0 41" (blanks ignored)
std::string toHex(const Bytes& b);
// Printable ASCII in CCSID 500 (letters, digits, blank and . , / - _ ( ) :).
Bytes ebcdic(const std::string& ascii);

// A DDM object: LL and code point, in the extended form (0x8008 and a
// 4-byte data length) when it does not fit 32767 bytes.
Bytes object(uint16_t codePoint, const Bytes& data);
// LL 0x8004: the data runs to the end of the DSS.
Bytes streamed(uint16_t codePoint, const Bytes& data);

struct Dss {
  uint8_t type = 2;  // 2 reply, 3 object, 4 encrypted object
  uint8_t flags = 0; // 0x40 chained, 0x10 same correlation id
  uint16_t correlation = 1;
  Bytes payload;     // objects, without any segment header
};
// One DSS on the wire: 32767-byte segments, continuation headers of 2 bytes.
Bytes frame(const Dss& dss);
// The DSSs in order, the chained flag set on all but the last.
Bytes chain(std::vector<Dss> dsss);

struct ParsedDss {
  uint8_t type = 0;
  uint8_t flags = 0;
  uint16_t correlation = 0;
  Bytes payload;                         // segment headers removed
  std::vector<uint16_t> segmentLengths;  // as on the wire, 0xFFFF included
};
// Reads one chain from the front of wire; false with the reason when the
// bytes are not one. *used: the bytes of the chain.
bool parseChain(const Bytes& wire, std::vector<ParsedDss>* out, size_t* used, std::string* why);

struct ParsedObject {
  uint16_t codePoint = 0;
  uint16_t ll = 0;  // as on the wire
  Bytes data;
};
bool parseObjects(const Bytes& payload, std::vector<ParsedObject>* out, std::string* why);

// A command DSS as the peer reads it: the command's code point and its
// parameters (the objects inside the first object of the payload), and the
// objects that follow it in the same DSS.
struct Command {
  uint16_t codePoint = 0;
  std::vector<ParsedObject> parameters;
  // The first parameter of that code point, or null.
  const ParsedObject* find(uint16_t cp) const;
  size_t count(uint16_t cp) const;
};
bool parseCommand(const ParsedDss& dss, Command* out, std::string* why);
// The token of a Kerberos SECCHK chain: the one object of the object DSS
// that follows the command; empty when the chain is not of that shape.
Bytes secchkToken(const std::vector<ParsedDss>& request);

// Replies of the logon.
Bytes accsecrd(uint16_t secmec, const Bytes& serverKey = Bytes());
Bytes secchkrm(uint8_t checkCode, uint16_t svrcod = 0);

// DES-CBC with PKCS #5 padding through the system's crypto library (loaded
// by name for the tests only). False when it is not there.
bool desCbc(const unsigned char key[8], const unsigned char iv[8], const Bytes& in, bool encrypt, Bytes* out);
bool haveDes();

// The server side of the key agreement through the same library: the DRDA
// group's prime and generator, and base^exponent mod modulus as width
// big-endian bytes (false when the library is not there).
extern const Bytes kDhPrime;
extern const Bytes kDhGenerator;
bool modExp(const Bytes& base, const Bytes& exponent, const Bytes& modulus, size_t width, Bytes* out);
bool haveBn();

// Server identities the replies carry.
struct Profile {
  std::string srvclsnm;
  std::string prdid;
  std::string typdefnam;
};
extern const Profile kDb2zOS;   // QDB2, DSN09015
extern const Profile kDb2LUW;   // QDB2/LINUX, SQL09070
extern const Profile kDb2iSeries;  // QAS
// EXCSATRD and ACCRDBRM of a profile (strings in CCSID 500).
Bytes excsatrd(const Profile& p);
Bytes accrdbrm(const Profile& p);

class Peer {
 public:
  // Makes the reply from the request chain (a check the test does itself,
  // such as accepting or refusing a security token).
  using Responder = std::function<Bytes(const std::vector<ParsedDss>& request)>;
  struct Step {
    // First code point of each DSS of the expected request chain; empty:
    // any chain. A step without request only sends.
    std::vector<uint16_t> expect;
    bool readRequest = true;
    std::shared_ptr<const Bytes> reply;
    // The reply waits until release() is called.
    bool holdReply = false;
    // Bytes per send (0: all at once).
    uint32_t sendPiece = 0;
    // The peer closes the connection after this step.
    bool closeAfter = false;
    // Before this step: the connection is closed and the next one accepted.
    bool acceptAgain = false;
    // Used in place of reply when set.
    Responder respond;
  };
  static Step step(std::vector<uint16_t> expect, Bytes reply);
  static Step respondTo(std::vector<uint16_t> expect, Responder respond);

  explicit Peer(std::vector<Step> script);
  ~Peer();  // stops the thread
  bool ok() const { return listener_.ok(); }
  std::string address() const { return listener_.address(); }
  void release();
  // Waits for the script to end, not for the client to close; false with
  // error() set when it failed.
  bool finish();
  std::string error();
  // The request chains received, in order.
  std::vector<Bytes> received();
  // The same, as DSSs.
  std::vector<std::vector<ParsedDss>> requests();
  // Connections accepted so far.
  int connections() const { return connections_.load(); }
  int fd() const { return fd_; }

 private:
  void run();
  // The script; the connection still open after it, else -1.
  int play();
  bool readChain(Bytes* out);
  bool sendAll(const Bytes& b, uint32_t piece);
  void setError(const std::string& e);

  zutest::Listener listener_;
  std::vector<Step> script_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable released_;
  std::condition_variable ended_;
  bool release_ = false;
  std::atomic<int> fd_{-1};
  std::atomic<int> connections_{0};
  std::vector<Bytes> received_;
  std::string error_;
  bool done_ = false;  // the script ended
};

}  // namespace drdapeer
