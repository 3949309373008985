// The session of one Oracle connection: its socket and packet buffers, the
// listener's connect exchange (CONNECT, REDIRECT, RESEND, REFUSE, ACCEPT),
// the protocol and data-type negotiation with the choice of the wire
// character set, the version call, the logon, the session and transaction
// calls, and the disconnect.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

#include "ttcbuffer.h"
#include "ttcconndata.h"
#include "zuarray.h"

class ZuSock;

// The machine and user names the connect descriptor text carries; tests
// replace them to fix the names.
extern int (*ttcGetMachineName)(char* buffer, uint32_t size);
extern int (*ttcGetHostUser)(unsigned short* buffer, uint32_t size);

// Set to 0 whenever a description cache is made, emptied or destroyed.
extern std::atomic<uint32_t> DescCacheStatements;

// Longest connect descriptor text, and the socket's "host,port" text.
const uint32_t kTTCDescriptorRoom = 2048;
const uint32_t kTTCAddressRoom = 256;
// Redirects plus resends before the connect gives up.
const uint32_t kTTCMostRedirects = 8;
// The client banner of the protocol negotiation, with its NUL.
extern const unsigned char kTTCClientBanner[15];
// The data-type table of the data-type negotiation, sent unchanged.
extern const unsigned char testPacket[759];

// Oracle character set to IANA code page (106 for an id not known) and the
// most bytes one character takes in it.
int32_t ttcCharSetToIANA(int16_t id);
int32_t maxBytesPerChar(uint16_t id);

class TTCServer : public TTCBuffer {
 public:
  TTCServer(TTCErrorHandler* handler = nullptr, uint16_t cursorLimit = 0, uint16_t descLimit = 0, int opt0 = 0,
            int opt1 = 0, int opt2 = 0, int opt3 = 0);
  ~TTCServer() override;

  // 0 with an ACCEPT, -1 with the reason recorded.
  int16_t serverAttach(TTCConnData* data, unsigned long unused = 0);
  int16_t buildConnectPacket();
  // 0, the send status, or -1 when the close fails; nothing sent unless connected.
  int16_t serverDetach(unsigned char unused = 0);
  // The negotiation, the version call and the logon (logonMode 1: user and
  // password, 2: external credentials); 0 when logged on, or -1 with the
  // reason recorded (a logon warning is -1 too, with the warning recorded).
  int16_t sessionBegin(unsigned long logonMode);
  void setCharSet(uint16_t serverCharSet, unsigned char serverFlags);
  // The logon calls: 0x52 (session key), 0x51 (password) or 0x3A (external
  // credentials) into the write buffer; 0, or a failure status.
  int16_t buildAuthPacket(unsigned long code);
  // The session key of the 0x52 reply and the password encrypted under it:
  // 0, -1 or the status of the call's end, or 10699 without memory.
  int16_t setEncryptedPwd();
  static int32_t charSetToIANA(int16_t id) { return ttcCharSetToIANA(id); }

  // Logoff; 0 also when not connected. The caller detaches afterwards.
  int16_t sessionEnd(unsigned long unused = 0);
  // 14 commit, 15 rollback; any other code: 10717 and nothing sent.
  int16_t endTransact(unsigned char code);
  // Autocommit on (non-zero) or off; sent only when it changes the mode.
  int16_t setCommit(uint16_t mode);
  // The break marker, from any thread; 0 or the send status. The reply is
  // read by the interrupted call, which waits for it until answerBy (0: as
  // long as its own deadline allows); the send waits no longer either.
  // record: a failure goes into the session's error records, which only the
  // thread of the running call may touch; another thread passes false.
  int16_t oBreak(int64_t answerBy = 0, bool record = true);
  // The deadline of the request about to start (0 none), on the socket now
  // and on one opened later; with breakGraceMs > 0 a read past it sends the
  // break and waits that long for the answer, else the session is lost.
  void beginRequest(int64_t deadlineMs, int64_t breakGraceMs = 0);
  // Only the deadline, what the request met is kept.
  void setDeadline(int64_t deadlineMs);
  // Out of step or closed: no exchange may start.
  bool lost() const { return wire.outOfStep != 0; }
  // The server closed the socket or it failed, seen without waiting or
  // reading anything; no socket or one of no known kind tells nothing.
  bool socketClosed() const;
  // Closes the socket without a word to the server (the session is lost).
  void dropConnection();
  // Closes the cached cursors on the server, the newest first; always 0.
  int16_t freeCursorCache();

  TTCErrorHandler* errorHandler = nullptr;  // not owned; may be null
  ZuArrayPVoid* descriptionCache = nullptr;
  TTCConnData* connData = nullptr;  // borrowed
  int32_t xaOption = 0;
  unsigned char* encryptedPassword = nullptr;
  unsigned char* lobBuffer = nullptr;
  ZuArrayS32 cursorCache;
  int32_t codePage = 4;
  int32_t maxCharSize = 1;
  int32_t charBindMax = 4000;
  int32_t ncharBindMax = 4000;
  int32_t charInlineMax = 4000;
  int32_t ncharInlineMax = 4000;
  uint16_t encryptedPasswordLength = 0;
  int16_t autoCommit = -1;
  uint16_t wireCharSet = 31;
  uint16_t cachedCursorLimit = 0;
  uint16_t cachedDescLimit = 0;
  unsigned char conversionFlags = 0;  // bit 1: VCS strings, reduced bind limits
  ZuSock* socket = nullptr;           // owned
  int32_t connected = 0;
  int32_t wireOptimizations[4] = {0, 0, 0, 0};
  int16_t serverByteOrder = 0;  // 1: a big-endian server
  uint16_t sdu = tns::kDefaultSdu;
  // Every packet on the socket goes out whole under this lock; markers go
  // out as packets of their own, as the break runs beside the session's calls.
  TTCSendLock sendLock;
  // The request in progress, shared by the buffers of every cursor.
  TTCWire wire;
  int64_t requestDeadline = 0;
  // The decimal version the exchanges compare (the descriptor keeps its own
  // copy); above 99999 replies carry an extra SB4.
  uint32_t serverVersion = kTTCDefaultServerVersion;

 private:
  int16_t record(int16_t code, uint32_t messageId = 0, int nativeOnly = 0);
  // The newest record marked native-only, or 10704 without a handler.
  int16_t exchangeFailed();
  int16_t closeAfterFailure();
  int16_t openSocket(const char* address);
  int16_t followRedirect(char* address);
  void clearReadState();
  // 03 code 00 in a DATA packet, answered by the call status: 0 or -1.
  int16_t functionCall(unsigned char code);
  std::mutex breakLock;  // one break at a time
  void freeDescriptionCache();
  bool appendText(char* out, uint32_t room, uint32_t* used, const unsigned short* text);
  bool appendText(char* out, uint32_t room, uint32_t* used, const char* text);
  int16_t readProtocolReply();
  int16_t networkServicesFailure();
  int16_t versionCall();
  // The network-authentication exchange of methods 4 and 5, ahead of the
  // negotiation: 0, 1 when the service token cannot be parsed, else -1
  // with the reason recorded.
  int16_t kerberosExchange();
  // One network-authentication request from its parts; with reply the
  // answer (0xDE) is read, else the request is only sent.
  int16_t netAuthCall(const unsigned char* const* parts, const uint32_t* lengths, uint32_t count, bool reply);
  int16_t logon(unsigned long mode);
  int16_t logonCall(unsigned long code);
  // 1034 stays the server's own record; without a handler, after an exchange, 10704.
  int16_t logonFailed(bool exchange);
  int16_t toWireText(const unsigned short* text, uint32_t count, unsigned char* out, uint32_t room, uint32_t* written);
  void wipeEncryptedPassword();
};
