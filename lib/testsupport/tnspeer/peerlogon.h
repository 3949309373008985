// The peer's side of the logon: the three logon calls decoded field by
// field, the session-key reply under the peer's own verifier, the password
// decrypted and compared, and the replies that end a logon (status, a
// warning before the status, or an error).
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "peercursor.h"
#include "tnspeer.h"

namespace tnspeer {

// One logon call (0x52, 0x51 or 0x3A) as the client sent it.
struct LogonCall {
  uint8_t function = 0;
  int32_t userLength = 0;
  int32_t passwordLength = 0;
  int32_t machineLength = 0;
  int32_t processUserLength = 0;  // UTF-16 units
  uint8_t keyFlag1 = 0;           // the two bytes set in the session-key call
  uint8_t keyFlag2 = 0;
  Bytes user, password, terminal, machine, processUser, program;
};
// Decodes the payload of a logon call; the strings as VCS when vcsStrings,
// else as plain bytes (the process user is what lies between the machine
// name and the program name). False with the reason for anything that does
// not follow the layout.
bool decodeLogonCall(const Bytes& payload, bool vcsStrings, LogonCall* out, std::string* why);

// Replies that end a logon call: the status, a warning followed by the
// status, an error with its text.
Bytes logonStatus(bool version10 = false);
Bytes logonWarning(int16_t number, const std::string& text, bool version10 = false);
Bytes logonError(uint16_t number, const std::string& text, bool version10 = false);

// A logon the peer serves: user and password it expects, the session key
// it drew at construction, and the calls it received.
class PeerLogon {
 public:
  // multiByte: the wire set is above 798; vcsStrings: the strings travel
  // as VCS (the negotiated flags' bit 1).
  PeerLogon(std::u16string user, std::string password, bool multiByte, bool vcsStrings);

  // The 0x52 step: the call is decoded and checked, the reply carries the
  // session key under the verifier (16 hexadecimal characters, upper case
  // unless lowerCase) with the given key length, then the status.
  Peer::Step sessionKeyStep(bool lowerCase = false, uint16_t keyLength = 16, bool version10 = false);
  // The 0x51 step: the password is decrypted and compared; the right one
  // draws reply, a wrong one error 1017.
  Peer::Step passwordStep(Bytes reply, bool version10 = false);
  // The 0x3A step of external credentials.
  Peer::Step externalStep(Bytes reply);
  // The data-type negotiation, answered as a server does: the logon then
  // follows the wire set and flags the client declared (multi-byte above
  // 798, VCS strings with bit 1) instead of those given at construction.
  Peer::Step dataTypesStep();
  // The version call, its banner as VCS when the strings travel so.
  Peer::Step versionStep(uint32_t number);
  // The string form the data-type step learnt, for the steps that follow it.
  std::shared_ptr<const WireForm> wireForm() const { return form_; }

  // What the peer received, in order (after Peer::finish).
  std::vector<LogonCall> calls() const;
  // The password the 0x51 call carried, as decrypted.
  std::string receivedPassword() const;
  const std::string& sessionKey() const { return state_->sessionKey; }

 private:
  struct State {
    std::u16string user;
    std::string password;
    bool multiByte = false;
    bool vcsStrings = false;
    std::string sessionKey;
    mutable std::mutex mutex;
    std::vector<LogonCall> calls;
    std::string received;
    bool passwordRight = false;
  };
  Peer::Expect expectCall(uint8_t function);
  std::shared_ptr<State> state_;
  std::shared_ptr<WireForm> form_ = std::make_shared<WireForm>();
};

}  // namespace tnspeer
