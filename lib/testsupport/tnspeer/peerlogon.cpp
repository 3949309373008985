/*
 * Plays the server during logon: it takes the client's logon calls apart, records them and builds
 * the scripted steps that answer them. The steps share one state. The data-type step settles the
 * character width and string form that later steps use, and the session key drawn at construction
 * is both sent to the client and used to open the password it returns. Data types therefore come
 * first, then the session key, then the password.
 */
#include "peerlogon.h"

#include <errno.h>
#include <sys/socket.h>

#include <random>

#include "peerconnect.h"
#include "peerdes.h"

namespace tnspeer {

namespace {

// The client must send exactly these two texts. Their lengths, 7 and 17, stand as plain numbers in
// decodeLogonCall and must change with them.
const char kTerminal[] = "unknown";
const char kProgram[] = "VELTR ODBC Oracle";

// "pointer" byte (1 for a non-zero number) and the SB4.
bool pointerAndNumber(Reader& r, int32_t* v, const char* field, std::string* why) {
  uint8_t p = 0;
  if (!r.byte(&p) || !r.sb(v, 4)) {
    *why = std::string(field) + ": cut short";
    return false;
  }
  // The byte must agree with the number: 1 before 5 and 0 before 0 pass, 0 before 5 fails.
  if (p != (*v != 0 ? 1 : 0)) {
    *why = std::string(field) + ": pointer byte " + std::to_string(p) + " for " + std::to_string(*v);
    return false;
  }
  return true;
}

bool number(Reader& r, int32_t want, const char* field, std::string* why) {
  int32_t v = 0;
  if (!r.sb(&v, 4) || v != want) {
    *why = std::string(field) + ": not " + std::to_string(want);
    return false;
  }
  return true;
}

// With a wanted value of 0 this also demands a zero pointer byte.
bool fixedPointer(Reader& r, int32_t want, const char* field, std::string* why) {
  int32_t v = 0;
  if (!pointerAndNumber(r, &v, field, why)) return false;
  if (v != want) {
    *why = std::string(field) + ": " + std::to_string(v) + " for " + std::to_string(want);
    return false;
  }
  return true;
}

// Continues after partial sends and interrupting signals; a closed connection gives false rather
// than a SIGPIPE.
bool sendAll(int fd, const Bytes& b) {
  size_t at = 0;
  while (at < b.size()) {
    ssize_t n = ::send(fd, b.data() + at, b.size() - at, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

// Lengths and fixed fields come first, the strings after them in the same order. The function
// number is stored, not judged, so one decoder serves all the logon calls. why must not be null,
// and c should be fresh, because strings that are absent are not cleared.
bool decodeLogonCall(const Bytes& payload, bool vcsStrings, LogonCall* c, std::string* why) {
  if (payload.size() < 3 || static_cast<uint8_t>(payload[0]) != 3 || payload[2] != 0) {
    *why = "not a function call";
    return false;
  }
  c->function = static_cast<uint8_t>(payload[1]);
  Reader r(payload, 3);
  uint8_t b = 0;
  if (!pointerAndNumber(r, &c->userLength, "user length", why) ||
      !pointerAndNumber(r, &c->passwordLength, "password length", why) || !number(r, 0, "row 4", why) ||
      !number(r, 0, "row 4", why) || !number(r, 0, "row 4", why))
    return false;
  if (!r.byte(&b) || b != 0) {
    *why = "row 5";
    return false;
  }
  if (!fixedPointer(r, 7, "terminal length", why) ||
      !pointerAndNumber(r, &c->machineLength, "machine length", why) ||
      !pointerAndNumber(r, &c->processUserLength, "process user length", why) || !number(r, 4096, "row 9", why) ||
      !fixedPointer(r, 0, "row 10", why) || !fixedPointer(r, 17, "program length", why) ||
      !number(r, 0, "row 12", why) || !number(r, 0, "row 12", why) || !fixedPointer(r, 0, "row 13", why))
    return false;
  if (!r.byte(&c->keyFlag1) || !number(r, 16, "row 15", why) || !r.byte(&c->keyFlag2)) {
    *why = "rows 14 to 16";
    return false;
  }
  auto text = [&](int32_t length, Bytes* out, const char* field) {
    // A string of length 0 is left out of the call altogether, so nothing may be read for it.
    if (length == 0) return true;
    bool ok = vcsStrings ? r.vcs(out) : r.bytes(static_cast<size_t>(length), out);
    if (!ok) *why = std::string(field) + ": cut short";
    return ok;
  };
  if (!text(c->userLength, &c->user, "user") || !text(c->passwordLength, &c->password, "password") ||
      !text(7, &c->terminal, "terminal") || !text(c->machineLength, &c->machine, "machine"))
    return false;
  if (vcsStrings) {
    if (!text(c->processUserLength, &c->processUser, "process user") || !text(17, &c->program, "program"))
      return false;
  } else {
    size_t left = payload.size() - r.at();
    // Keeps left - 17 from wrapping round.
    if (left < 17) {
      *why = "program: cut short";
      return false;
    }
    // Without length bytes, the process user is whatever lies between the machine name and the
    // last 17 bytes: with 25 left, it takes 8.
    if (!r.bytes(left - 17, &c->processUser) || !r.bytes(17, &c->program)) return false;
  }
  if (!r.done()) {
    *why = "bytes after the program name";
    return false;
  }
  // Only VCS strings carry a length of their own that could disagree with the field; the plain
  // ones were cut by the field itself.
  if (vcsStrings && (c->user.size() != static_cast<size_t>(c->userLength) ||
                     c->password.size() != static_cast<size_t>(c->passwordLength) ||
                     c->machine.size() != static_cast<size_t>(c->machineLength))) {
    *why = "a string's length differs from its field";
    return false;
  }
  if (c->terminal != kTerminal || c->program != kProgram) {
    *why = "terminal \"" + c->terminal + "\", program \"" + c->program + "\"";
    return false;
  }
  return true;
}

Bytes logonStatus(bool version10) {
  Status s;
  s.version10 = version10;
  return errorMessage(s);
}

// The status follows the warning in the same payload.
Bytes logonWarning(int16_t number, const std::string& text, bool version10) {
  return warningMessage(number, text) + logonStatus(version10);
}

Bytes logonError(uint16_t number, const std::string& text, bool version10) {
  return serverError(number, text, version10);
}

PeerLogon::PeerLogon(std::u16string user, std::string password, bool multiByte, bool vcsStrings)
    : state_(std::make_shared<State>()) {
  state_->user = std::move(user);
  state_->password = std::move(password);
  state_->multiByte = multiByte;
  state_->vcsStrings = vcsStrings;
  std::random_device random;
  // One key for the object's lifetime, so the password is opened with the same key the client was
  // sent.
  for (int i = 0; i < 8; i++) state_->sessionKey += static_cast<char>(random() & 0xFF);
}

Peer::Expect PeerLogon::expectCall(uint8_t function) {
  Peer::Expect e = Peer::call(function);
  std::shared_ptr<State> s = state_;
  e.match = [s](const Bytes& payload) {
    LogonCall c;
    std::string why;
    std::lock_guard<std::mutex> g(s->mutex);
    if (!decodeLogonCall(payload, s->vcsStrings, &c, &why)) return "logon call: " + why;
    // Only this call has its password opened. One that cannot be decrypted counts as wrong, not as
    // a malformed call: it is still recorded, and passwordStep then sends the refusal.
    if (c.function == 0x51) {
      std::string password;
      s->passwordRight = decryptPassword(s->sessionKey, c.password, &password) && password == s->password;
      s->received = password;
    }
    s->calls.push_back(c);
    return std::string();
  };
  return e;
}

Peer::Step PeerLogon::sessionKeyStep(bool lowerCase, uint16_t keyLength, bool version10) {
  std::shared_ptr<State> s = state_;
  auto build = [s, lowerCase, keyLength, version10](bool multiByte, bool vcsStrings) {
    std::string verifier, text;
    if (!passwordVerifier(s->user, s->password, multiByte, &verifier) ||
        !sessionKeyText(verifier, s->sessionKey, &text))
      text = std::string(16, 'X');  // the client then fails to decode it
    // Only A to F change, by the ASCII distance of 32: A (65) becomes a (97).
    if (lowerCase)
      for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'F' ? c + 32 : c);
    // Cuts the text or pads it with zeros, so the length announced and the bytes sent agree for
    // any keyLength.
    text.resize(keyLength, '0');
    // The length as a UB2 with one byte between its length byte and its
    // value when strings travel as VCS.
    Bytes value = ub2(keyLength);
    // For a length of 16, 01 10 becomes 01 00 10.
    Bytes length = vcsStrings ? value.substr(0, 1) + u8(0) + value.substr(1) : value;
    return dataPacket(u8(8) + length + text + logonStatus(version10));
  };
  // The reply in the form given at construction; served, in the form the
  // negotiation settled by then.
  Peer::Step step = Peer::step(expectCall(0x52), build(s->multiByte, s->vcsStrings));
  // Only the two negotiated flags are copied under the lock. build reads the user, password and
  // session key without it, so these must not change after construction.
  step.custom = [s, build](int fd) {
    bool multiByte, vcsStrings;
    {
      std::lock_guard<std::mutex> g(s->mutex);
      multiByte = s->multiByte;
      vcsStrings = s->vcsStrings;
    }
    return sendAll(fd, build(multiByte, vcsStrings));
  };
  return step;
}

Peer::Step PeerLogon::dataTypesStep() {
  Peer::Step step = Peer::step(Peer::any(), dataPacket(dataTypesReply()));
  std::shared_ptr<State> s = state_;
  std::shared_ptr<WireForm> form = form_;
  step.expect.match = [s, form](const Bytes& payload) -> std::string {
    // 02, the wire set twice (little-endian), the flags.
    if (payload.size() < 6 || static_cast<unsigned char>(payload[0]) != 2) return "not a data-type request";
    // Low byte first: 1F 03 is 799 and selects the multi-byte form, 1E 03 is 798 and does not.
    const uint16_t wireSet = static_cast<uint16_t>(static_cast<unsigned char>(payload[1]) |
                                                   static_cast<unsigned char>(payload[2]) << 8);
    std::lock_guard<std::mutex> g(s->mutex);
    s->multiByte = wireSet > 798;
    s->vcsStrings = (static_cast<unsigned char>(payload[5]) & 2) != 0;
    // Passes the string form on to whoever else holds this shared object.
    form->vcsStrings = s->vcsStrings;
    return std::string();
  };
  return step;
}

Peer::Step PeerLogon::versionStep(uint32_t number) {
  Peer::Step step = Peer::step(Peer::call(0x3B), Bytes());
  std::shared_ptr<State> s = state_;
  // Built when sent, because the string form may still change between making the step and serving
  // it.
  step.custom = [s, number](int fd) {
    bool vcsStrings;
    {
      std::lock_guard<std::mutex> g(s->mutex);
      vcsStrings = s->vcsStrings;
    }
    return sendAll(fd, dataPacket(versionReply(number, "Oracle Database", vcsStrings)));
  };
  return step;
}

// The match callback decides whether the password is right and this step's sender reads the
// verdict, so matching must run first. The caller's reply goes out only for the right password.
Peer::Step PeerLogon::passwordStep(Bytes reply, bool version10) {
  Peer::Step step = Peer::step(expectCall(0x51), Bytes());
  std::shared_ptr<State> s = state_;
  Bytes refusal = logonError(1017, "ORA-01017: invalid username/password; logon denied", version10);
  step.custom = [s, reply, refusal](int fd) {
    bool right;
    {
      std::lock_guard<std::mutex> g(s->mutex);
      right = s->passwordRight;
    }
    return sendAll(fd, dataPacket(right ? reply : refusal));
  };
  return step;
}

// No password is checked here: once the call decodes, the given reply is sent.
Peer::Step PeerLogon::externalStep(Bytes reply) { return Peer::step(expectCall(0x3A), dataPacket(reply)); }

std::vector<LogonCall> PeerLogon::calls() const {
  std::lock_guard<std::mutex> g(state_->mutex);
  return state_->calls;
}

// The password as decrypted from the client's call, kept even when it was wrong, so a test can see
// what arrived.
std::string PeerLogon::receivedPassword() const {
  std::lock_guard<std::mutex> g(state_->mutex);
  return state_->received;
}

}  // namespace tnspeer
