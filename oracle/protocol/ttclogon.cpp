// The logon at the end of the session set-up: with user name and password
// the session-key request and the authentication call carrying the password
// encrypted under that key; with external credentials one call. The password
// never travels in clear, and every copy of it, of the verifier, of the
// session key and of the encrypted password is wiped once the exchange ends.
#include <string.h>

#include "ttcencrypt.h"
#include "ttcserver.h"
#include "zucharconv.h"
#include "zumemory.h"
#include "zustrcopy.h"

namespace {

enum : uint32_t {
  kMsgConnectFailed = 10704,
  kMsgLogonMode = 10716,
  kMsgNoUserName = 10734,
};

const unsigned long kSessionKeyCall = 0x52;
const unsigned long kAuthCall = 0x51;
const unsigned long kExternalCall = 0x3A;
// Exchanges: return parameters left for the caller; status after a warning.
const uint32_t kModeParameters = tns::kData | ttc::kParameters << 8;
const uint32_t kModeFinal = tns::kData | ttc::kWarning << 8;

// Room of the user name and the password in the wire code page.
const uint32_t kUserRoom = 32;
const uint32_t kPasswordRoom = 128;
const uint16_t kSessionKeyText = 16;
// The stack room of the process user; longer names take the heap.
const uint32_t kProcessUserRoom = 512;

const unsigned char kTerminal[] = "unknown";
const unsigned char kProgram[] = "VELTR ODBC Oracle";
// The size less one leaves out the closing zero, so "unknown" counts 7 bytes on the wire.
const int32_t kTerminalLength = sizeof kTerminal - 1;
const int32_t kProgramLength = sizeof kProgram - 1;
const int32_t kWriteSize = 4096;
const int32_t kKeySize = 16;

// ORA-01034: the application sees it as the server sent it.
const int16_t kNotAvailable = 1034;

// A null text counts as empty, so optional names need no check of their own before they are
// measured.
uint32_t units(const unsigned short* text) { return text ? static_cast<uint32_t>(strLen(text)) : 0; }

// explicit_bzero, because a plain memset on memory that is freed or left right afterwards may be
// dropped by the compiler.
void wipe(void* p, size_t n) {
  if (p && n) explicit_bzero(p, n);
}

}  // namespace

// Wipes before the free, so that the bytes do not stay behind in the heap, and clears pointer and
// length so that a later call finds nothing to wipe. setEncryptedPwd() calls it before it builds a
// new value, logon() when the exchange has ended.
void TTCServer::wipeEncryptedPassword() {
  wipe(encryptedPassword, encryptedPasswordLength);
  ramFree(encryptedPassword);
  encryptedPassword = nullptr;
  encryptedPasswordLength = 0;
}

// Converts UTF-16 to the wire code page. count is in units, room and *written are in bytes. Empty
// text succeeds with nothing written, even without a converter.
int16_t TTCServer::toWireText(const unsigned short* text, uint32_t count, unsigned char* out, uint32_t room,
                              uint32_t* written) {
  *written = 0;
  if (!count) return TTC_OK;
  CharacterConverter* cc = connData->converter;
  if (!cc) return TTC_FAILED;
  ZUSIZE_T n = 0, consumed = 0;
  if (cc->uxUCS2ToAnsi(out, room, const_cast<unsigned short*>(text), count, &n, &consumed, codePage, 0) != 0)
    return TTC_FAILED;
  *written = static_cast<uint32_t>(n < room ? n : room);
  return TTC_OK;
}

// Builds one logon call in the write buffer. The authentication method first decides which process
// user is named and whether a password goes along; then come the lengths and settings, then the
// texts in the order of their lengths. Absent texts are left out, so a length and its text must be
// changed together.
int16_t TTCServer::buildAuthPacket(unsigned long code) {
  TTCConnData* d = connData;
  if (!d) return record(TTC_INVALID);
  int32_t passwordLength = encryptedPasswordLength;
  int32_t machineLength = d->machineName ? static_cast<int32_t>(strlen(d->machineName)) : 0;
  uint32_t userUnits = units(d->userName);
  const unsigned short* processUser = nullptr;
  uint32_t processUnits = 0;
  switch (d->authenticationMethod) {
    case 1:
      if (userUnits) {
        processUser = d->userName;
        processUnits = userUnits;
      } else {
        // Method 1 without a user name announces no password either.
        passwordLength = 0;
      }
      break;
    case 3:
      processUser = d->osUser;
      processUnits = units(d->osUser);
      break;
    case 5:
      if (userUnits < 1) return record(TTC_FAILED, kMsgNoUserName);
      processUser = d->userName;
      processUnits = userUnits;
      break;
    default:
      passwordLength = 0;
      break;
  }
  // The first call asks for the key under which the password is encrypted later, so it announces
  // none.
  if (code == kSessionKeyCall) passwordLength = 0;

  unsigned char user[kUserRoom];
  uint32_t userLength = 0;
  // Converted before the packet is started, so a name that fails to convert leaves the write
  // buffer as it was.
  if (toWireText(d->userName, userUnits, user, kUserRoom, &userLength)) return TTC_FAILED;

  TTCNetWriteBuffer& w = writeBuffer;
  w.startPacket(tns::kData);
  w.insertByte(ttc::kFunction);
  w.insertByte(static_cast<unsigned char>(code));
  w.insertByte(0);
  // The external call may go without a user name; the two password calls may not.
  if (code != kExternalCall && !userUnits) return record(TTC_FAILED, kMsgConnectFailed);

  // The process user goes in the wire code page; its length field counts
  // UTF-16 units.
  unsigned char stackText[kProcessUserRoom];
  unsigned char* processText = stackText;
  // Four bytes are reserved for each UTF-16 unit: 128 units just fit the 512 bytes of the stack,
  // 129 need 516 and take the heap.
  uint32_t processRoom = processUnits * 4;
  if (processRoom > sizeof stackText) {
    processText = static_cast<unsigned char*>(ramMalloc(processRoom));
    if (!processText) return record(TTC_NO_MEMORY);
  }
  uint32_t processLength = 0;
  if (toWireText(processUser, processUnits, processText, processRoom, &processLength)) {
    if (processText != stackText) ramFree(processText);
    return TTC_FAILED;
  }

  bool keyCall = code == kSessionKeyCall;
  // The results of these writes are not looked at one by one: a failed write stays in the buffer's
  // status, makes the later ones return at once, and is picked up at the end.
  w.writeSB4Ptr(static_cast<int32_t>(userLength));
  w.writeSB4Ptr(passwordLength);
  w.writeSB4(0);
  w.writeSB4(0);
  w.writeSB4(0);
  w.insertByte(0);
  w.writeSB4Ptr(kTerminalLength);
  w.writeSB4Ptr(machineLength);
  w.writeSB4Ptr(static_cast<int32_t>(processUnits));
  w.writeSB4(kWriteSize);
  w.writeSB4Ptr(0);
  w.writeSB4Ptr(kProgramLength);
  w.writeSB4(0);
  w.writeSB4(0);
  w.writeSB4Ptr(0);
  w.insertByte(keyCall ? 1 : 0);
  w.writeSB4(kKeySize);
  w.insertByte(keyCall ? 1 : 0);
  int asVCS = vcsStrings;
  if (userLength) w.writeString(user, static_cast<int32_t>(userLength), asVCS);
  if (passwordLength) w.writeString(encryptedPassword, passwordLength, asVCS);
  w.writeString(kTerminal, kTerminalLength, asVCS);
  if (machineLength)
    w.writeString(reinterpret_cast<const unsigned char*>(d->machineName), machineLength, asVCS);
  if (processUnits && processLength) w.writeString(processText, static_cast<int32_t>(processLength), asVCS);
  int16_t rc = w.writeString(kProgram, kProgramLength, asVCS);
  if (processText != stackText) ramFree(processText);
  return rc ? rc : w.status;
}

// Turns the reply to the session-key call into the encrypted password for the next call. The reply
// must be a length of 16, the 16 key bytes and then an error record; any other shape is a protocol
// error. Each way out wipes the key text and the password it has read or converted so far.
int16_t TTCServer::setEncryptedPwd() {
  TTCNetReadBuffer& r = readBuffer;
  TTCConnData* d = connData;
  uint16_t length = 0;
  int16_t rc = r.readUB2(&length, vcsStrings);
  if (rc) return record(rc);
  if (length != kSessionKeyText) return record(TTC_PROTOCOL);
  wipeEncryptedPassword();
  unsigned char keyText[kSessionKeyText];
  if ((rc = r.readBytes(keyText, kSessionKeyText)) != 0) return record(rc);
  unsigned char end = 0;
  if ((rc = r.getByte(&end)) != 0) {
    wipe(keyText, sizeof keyText);
    return record(rc);
  }
  if (end != ttc::kError) {
    wipe(keyText, sizeof keyText);
    return record(TTC_PROTOCOL);
  }
  // The server's own status comes before the password is touched: a refusal ends here, with no
  // password converted yet.
  if ((rc = processTTIOError(this, nullptr, nullptr, nullptr)) != 0) {
    wipe(keyText, sizeof keyText);
    return rc;
  }

  unsigned char password[kPasswordRoom];
  uint32_t passwordLength = 0;
  if (toWireText(d->password, units(d->password), password, kPasswordRoom, &passwordLength)) {
    wipe(keyText, sizeof keyText);
    wipe(password, sizeof password);
    return TTC_FAILED;
  }
  int multiByte = wireCharSet > 798 ? 1 : 0;
  TTCUCDEncrypt ucd;
  // Three stages: name and password give the verifier, the verifier opens the session key, the
  // session key encrypts the password. A stage without input yields null, so the one test of text
  // covers them all, and each intermediate is deleted as soon as the next stage has used it.
  ByteArray* verifier = ucd.encryptUidPwd(d->userName, units(d->userName), password, passwordLength, multiByte);
  ByteArray* sessionKey = verifier ? ucd.decryptSessionKey(verifier, keyText) : nullptr;
  delete verifier;
  wipe(keyText, sizeof keyText);
  ByteArray* text = sessionKey ? ucd.hexEncryptedPassword(sessionKey, password, passwordLength) : nullptr;
  delete sessionKey;
  wipe(password, sizeof password);
  if (!text) return record(TTC_PROTOCOL);
  encryptedPassword = static_cast<unsigned char*>(ramMalloc(text->length));
  if (!encryptedPassword) {
    delete text;
    record(TTC_NO_MEMORY);
    return static_cast<int16_t>(TTC_MSG_NO_MEMORY);
  }
  memcpy(encryptedPassword, text->data, text->length);
  encryptedPasswordLength = static_cast<uint16_t>(text->length);
  delete text;
  return TTC_OK;
}

// Prepares one call and clears the read state for its reply; the exchange itself is left to
// callBuffer() in logon().
int16_t TTCServer::logonCall(unsigned long code) {
  int16_t rc = buildAuthPacket(code);
  if (rc) {
    addTTCError(this, rc, 0);
    return TTC_FAILED;
  }
  clearReadState();
  return TTC_OK;
}

// The result is TTC_FAILED in each case. The general connect error is recorded just when there is
// no error handler and the exchange itself failed; setEncryptedPwd() has reported its own
// failures.
int16_t TTCServer::logonFailed(bool exchange) {
  if (!errorHandler) {
    if (exchange) record(TTC_FAILED, kMsgConnectFailed);
    return TTC_FAILED;
  }
  TTCError* newest = errorHandler->getLastErrorRecord();
  if (newest && newest->getCode() == kNotAvailable) newest->setNativeOnly(1);
  return TTC_FAILED;
}

int16_t TTCServer::logon(unsigned long mode) {
  uint32_t method = connData->authenticationMethod;
  // Mode 1 takes the password path except with methods 3 and 4. Mode 2 goes external with every
  // method, and method 4 goes external in every mode. So mode 1 with method 4 is external, while
  // mode 1 with method 3 is refused.
  bool withPassword = mode == 1 && method != 3 && method != 4;
  if (!withPassword && mode != 2 && method != 4) return record(TTC_INVALID, kMsgLogonMode);

  // No data found is no success at logon: it is recorded like any error.
  int32_t savedNoData = noDataIsError;
  noDataIsError = 1;
  int16_t rc = TTC_OK;
  if (withPassword) {
    if (logonCall(kSessionKeyCall) == 0) {
      // This exchange leaves the return parameters unread, because setEncryptedPwd() takes the
      // session key from them.
      if (callBuffer(kModeParameters, nullptr, nullptr, nullptr, this) != 0)
        rc = logonFailed(true);
      else if (setEncryptedPwd() != 0)
        rc = logonFailed(false);
      else
        rc = logonCall(kAuthCall);
    } else {
      rc = TTC_FAILED;
    }
  } else {
    rc = logonCall(kExternalCall);
  }
  // Both paths end in this exchange, for the authentication call or the external one. From here on
  // success and failure run through the same clean-up.
  if (rc == TTC_OK && callBuffer(kModeFinal, nullptr, nullptr, nullptr, this) != 0) rc = logonFailed(true);
  noDataIsError = savedNoData;
  wipeEncryptedPassword();
  // The whole capacity is wiped, not just up to position, since an earlier and longer packet may
  // have left bytes further back.
  if (writeBuffer.buffer) wipe(writeBuffer.buffer, writeBuffer.capacity);
  return rc;
}
