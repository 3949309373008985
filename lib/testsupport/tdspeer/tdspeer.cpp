/*
 * Runs a TDS server inside a test process: one thread accepts connections, and every connection
 * gets a thread of its own in serve. There the bytes are put back into packets and messages,
 * recorded, decoded and passed to handle, which looks for an answer in the script first and then
 * in a chain of built-in responders. Most answers are token strings that are cut into packets and
 * sent packet by packet, so that a waiting attention can stop them in between. The script's used
 * marks, the records and the connection list are shared between these threads and the test under
 * mutex_, which is not recursive: a method that locks it must not be called with it held.
 */
#include "tdspeer.h"

#include <algorithm>

#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

namespace tdspeer {

namespace {

// Trailing semicolons go with the trailing blanks, so "select 1 ;\n" and "select 1" compare equal
// in match.
std::string trimmed(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n;");
  return e < b ? "" : s.substr(b, e - b + 1);
}

// The word must end after six letters: "SELECT @@version" and "select*" pass, "selected" does not.
bool isSelect(const std::string& s) {
  std::string t = trimmed(s);
  if (t.size() < 6) return false;
  // Setting bit 0x20 folds ASCII capitals to lower case: 'S' is 0x53 and becomes 0x73, 's'.
  for (size_t i = 0; i < 6; i++)
    if ((t[i] | 0x20) != "select"[i]) return false;
  return t.size() == 6 || t[6] == ' ' || t[6] == '\t' || t[6] == '\n' || t[6] == '\r' || t[6] == '@' || t[6] == '*';
}

// Replaces the file's old content but refuses a symbolic link as the last part of the path. False
// also covers a write that stopped half way, which leaves a shortened file behind.
bool writeFile(const std::string& path, const Bytes& b) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  size_t at = 0;
  while (at < b.size()) {
    // A write may take fewer bytes than offered, so the loop goes on from where it stopped; a
    // signal merely repeats the call.
    ssize_t n = write(fd, b.data() + at, b.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    at += static_cast<size_t>(n);
  }
  close(fd);
  return at == b.size();
}

}  // namespace

Step step(Kind kind, const std::string& text, Bytes reply) {
  Step s;
  s.kind = kind;
  s.text = text;
  s.reply = std::move(reply);
  return s;
}

// Members are initialised in the order the class declares them. So listener_ has to stand before
// options_, whose initialiser moves the options away, and script_ before used_, which takes its
// size from it.
Peer::Peer(std::vector<Step> script, Options options)
    : listener_(AF_INET, options.listenDelayMs <= 0),
      options_(std::move(options)),
      script_(std::move(script)),
      used_(script_.size(), false) {
  // Started last, when the members the thread uses exist. Without a usable listener no thread
  // runs, and stop then has none to join.
  if (listener_.ok()) acceptThread_ = std::thread([this] { acceptLoop(); });
}

Peer::~Peer() { stop(); }

void Peer::stop() {
  // The exchange lets one caller through, so the destructor does nothing after an explicit stop.
  if (stopping_.exchange(true)) return;
  if (acceptThread_.joinable()) {
    // The accept waits in poll: a connection of our own wakes it.
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s >= 0) {
      sockaddr_in a = {};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(static_cast<uint16_t>(port()));
      connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
      close(s);
    }
    // Joined before the list is taken below: from here on no new connection can be added to open_.
    acceptThread_.join();
  }
  std::list<std::unique_ptr<Connection>> all;
  {
    // serve closes its descriptor and sets fd to -1 under the same mutex, so the shutdown cannot
    // hit a number that has been reused since. It ends a recv or send that a connection's thread
    // is blocked in.
    std::lock_guard<std::mutex> g(mutex_);
    for (auto& c : open_)
      if (c->fd >= 0) shutdown(c->fd, SHUT_RDWR);
    all.swap(open_);
  }
  // Joined with the mutex released, because serve takes it on its way out and would otherwise wait
  // for good. The connections live on in the local list until their threads, which hold plain
  // pointers to them, have ended.
  for (auto& c : all)
    if (c->thread.joinable()) c->thread.join();
}

void Peer::acceptLoop() {
  if (options_.listenDelayMs > 0) {
    // Waits in steps of 10 ms, so that stop need not sit out the whole delay.
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(options_.listenDelayMs);
    while (!stopping_.load() && std::chrono::steady_clock::now() < until) usleep(10000);
    if (stopping_.load() || !listener_.listen()) return;
  }
  while (!stopping_.load()) {
    int fd = listener_.accept();
    if (fd < 0) continue;
    // This may be the connection stop made to wake the accept; it is closed without a number or a
    // record.
    if (stopping_.load()) {
      close(fd);
      break;
    }
    std::lock_guard<std::mutex> g(mutex_);
    // Threads of connections that ended are joined here, so that a
    // long-running peer does not keep them.
    for (auto it = open_.begin(); it != open_.end();) {
      // serve stores done while it holds mutex_. Whoever sees it true under the mutex knows that
      // the thread needs the lock no more, so the join here cannot deadlock.
      if ((*it)->done.load()) {
        (*it)->thread.join();
        it = open_.erase(it);
      } else {
        ++it;
      }
    }
    auto c = std::make_unique<Connection>();
    c->id = ++accepted_;
    c->fd = fd;
    // The list owns the object through a pointer, so raw stays good while the list changes. The
    // descriptor and the number are set before the thread that reads them starts.
    Connection* raw = c.get();
    open_.push_back(std::move(c));
    raw->thread = std::thread([this, raw] { serve(raw); });
  }
}

void Peer::serve(Connection* c) {
  // A client silent for longer than this ends its connection, as recv then fails and the loop
  // below breaks; 0 means no limit.
  struct timeval tv = {options_.ioTimeoutSeconds, 0};
  setsockopt(c->fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(c->fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  // The attention comes as urgent data: inline, it stays whole in the
  // stream and in the recording.
  int one = 1;
  setsockopt(c->fd, SOL_SOCKET, SO_OOBINLINE, &one, sizeof one);
  // Small replies go out at once, not after the client's delayed ACK.
  setsockopt(c->fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // Long values at execution come as one bulk message of their size.
  Reassembler in(65535, 256u << 20);
  // These hold until the login: handle then overwrites both with the record's version and the
  // granted size.
  uint8_t version = kTds70;
  unsigned packetSize = 4096;
  bool loggedIn = false;
  char buffer[8192];
  bool open = true;
  while (open) {
    ssize_t n = recv(c->fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    in.feed(buffer, static_cast<size_t>(n));
    // One recv may bring part of a packet or several packets, so all that is complete is taken
    // before reading again.
    for (;;) {
      PacketRecord p;
      p.connection = c->id;
      Message m;
      bool complete = false;
      std::string why;
      int rc = in.next(&p.packet, &complete, &m, &why);
      if (rc == 0) break;
      if (rc < 0) {
        fail(c, why);
        open = false;
        break;
      }
      // A client must keep to the size granted at login; the peer notes a
      // larger packet and still serves it.
      if (loggedIn && p.packet.length > packetSize)
        fail(c, "packet of " + std::to_string(p.packet.length) + " bytes above the granted " +
                    std::to_string(packetSize));
      {
        // Recorded before the answer goes out: a client that has its reply can rely on finding its
        // packets in the record.
        std::lock_guard<std::mutex> g(mutex_);
        packets_.push_back(std::move(p));
      }
      if (!complete) continue;
      if (!handle(c, m, &version, &packetSize)) {
        open = false;
        break;
      }
      // Set after handle has stored the granted size, so the login's own packets are not measured
      // against it.
      if (m.type == kLogin7Packet || m.type == kLogin42Packet) loggedIn = true;
    }
  }
  dropSessionProcs(c->id);
  if (c->sql) sqlEnd(c);
  // Descriptor, done and the notice change under one lock: stop sees either an open descriptor or
  // -1, and waitIdle cannot miss the wake-up between its check and its wait.
  std::lock_guard<std::mutex> g(mutex_);
  close(c->fd);
  c->fd = -1;
  c->done.store(true);
  idle_.notify_all();
}

void Peer::fail(Connection* c, const std::string& why) {
  std::lock_guard<std::mutex> g(mutex_);
  errors_.push_back("connection " + std::to_string(c->id) + ": " + why);
}

// Takes the first step in script order that fits, not strictly the next one. An empty step text
// fits any request of its kind. Two steps for "select 1" answer the first and the second such
// batch in turn, but a repeating step keeps hiding later ones with the same text. The pointer
// leads into script_, which must therefore not be resized while the peer runs.
const Step* Peer::match(Kind kind, const std::string& text) {
  std::lock_guard<std::mutex> g(mutex_);
  const std::string t = trimmed(text);
  for (size_t i = 0; i < script_.size(); i++) {
    const Step& s = script_[i];
    if (s.kind != kind || (used_[i] && !s.repeat)) continue;
    if (!s.text.empty() && trimmed(s.text) != t) continue;
    used_[i] = true;
    return &s;
  }
  return nullptr;
}

// Answers one whole message; false tells serve to close the connection. The request is decoded by
// the version in force, which a login replaces for the messages after it.
bool Peer::handle(Connection* c, const Message& m, uint8_t* version, unsigned* packetSize) {
  Request r;
  std::string why;
  if (!decodeRequest(m, *version, &r, &why)) {
    fail(c, why);
    return false;
  }
  r.connection = c->id;
  {
    std::lock_guard<std::mutex> g(mutex_);
    requests_.push_back(r);
  }
  const Step* s = nullptr;
  Bytes tokens;
  switch (r.kind) {
    case Kind::Login: {
      *version = r.login.version;
      unsigned granted = options_.packetSize;
      // The option wins over the client's wish, and that over the default of the version. The
      // result is kept within 512 and 32767: a wish for 100 is granted 512, and no wish under 7.0
      // gives 4096.
      if (!granted) granted = r.login.packetSize ? r.login.packetSize : (*version == kTds42 ? 512 : 4096);
      if (granted < 512) granted = 512;
      if (granted > 32767) granted = 32767;
      *packetSize = granted;
      // For a login the text is the user name, so a step can be meant for one user.
      s = match(Kind::Login, r.text);
      tokens = s ? s->reply : loginReply(r.login, granted);
      c->user = r.login.user;
      c->database = options_.database;
      break;
    }
    case Kind::Language:
    case Kind::Rpc: {
      s = match(r.kind, r.text);
      // stream and cannedRows send their packets themselves, so these replies bypass the step
      // handling, saving and counting further down.
      if (!s && options_.streamBytes && r.kind == Kind::Language && trimmed(r.text) == "stream") return stream(c);
      // Set-up and information batches get a server's answer before any
      // canned one.
      const bool session = !s && r.kind == Kind::Language && servesSession() &&
                           sessionReply(c, r.text, *version, &tokens);  // tdspeersetup.cpp
      if (!s && !session && (options_.narrowRows || options_.textBytes) && r.kind == Kind::Language &&
          isSelect(r.text))
        return cannedRows(c, *packetSize, *version);
      // The first branch that applies answers, so the order is the priority. An empty branch means
      // that its condition has already filled tokens. With sqlDatabase set, sqlReply takes all
      // that is left, and the branches after it serve peers without a database.
      if (s)
        tokens = s->reply;
      else if (session)
        ;
      else if ((options_.sqlDatabase.empty() || c->sql) && orphanReply(c, r, *version, &tokens))  // tdspeerorphan.cpp
        ;
      else if (!options_.sqlDatabase.empty())
        tokens = sqlReply(c, r, *version);  // tdspeersql.cpp
      else if (r.kind == Kind::Language && !refusal(r.text, *version).empty())
        tokens = refusal(r.text, *version);
      else if (describeReply(r, *version, &tokens))
        ;
      else if (temporaryProcReply(r, *version, &tokens))  // tdspeerprep42.cpp
        ;
      else if (options_.textPointers && r.kind == Kind::Language &&
               textPointerReply(r.text, *version, options_.textPointerRows, options_.textNullBeforeUpdate, &tokens))
        ;
      else if (catalogReply(r, *version, &tokens))
        ;
      else if (options_.tableMode && r.kind == Kind::Language && isSelect(r.text))
        tokens = resultSet(tableColumns(*version), tableRows(), *version);
      else if (r.kind == Kind::Rpc)
        tokens = rpcReply(r, *version);
      else if (options_.tableMode)
        tokens = tableModeDone(r.text);
      else
        tokens = done();
      break;
    }
    case Kind::Attention:
      {
        // replySent is what sendReply last counted, so the record tells how far a reply had gone
        // when its cancellation was read.
        std::lock_guard<std::mutex> lock(mutex_);
        attentions_.push_back(AttentionRecord{c->id, c->replySent});
      }
      s = match(Kind::Attention, "");
      tokens = s ? s->reply : done(kDoneAttention);
      break;
    case Kind::Bulk:
      // The data of a WRITETEXT or UPDATETEXT: kept as it came.
      orphanBulk(c, r);
      tokens = done(kDoneCount, 0, 1);
      break;
    case Kind::Other:
      fail(c, "packet type " + std::to_string(r.type) + " is not served");
      return false;
  }
  // A silent step sends nothing at all, yet may still close the connection.
  if (s && s->silent) return !s->closeAfter;
  if (s && s->replyDelayMs) usleep(static_cast<useconds_t>(s->replyDelayMs) * 1000);
  const size_t size = s && s->packetSize ? s->packetSize : *packetSize;
  // rawWire goes out as it stands, without packet headers being added. Otherwise the spid is 50
  // plus the connection number, so the first connection sees 51.
  const Bytes wire =
      s && !s->rawWire.empty() ? s->rawWire : packetize(kReplyPacket, tokens, size, static_cast<uint16_t>(50 + c->id));
  if (s) save(s, tokens, wire);
  // Chosen after save, so this step steers how the reply is sent without being written out as a
  // scripted one.
  if (!s && r.kind == Kind::Rpc) s = cursorHold();
  // An attention's answer does not go through sendReply, which would set replySent back and could
  // drop the rest at another waiting attention.
  if (r.kind != Kind::Attention) return sendReply(c, wire, s, kindName(r.kind));
  if (!send(c, wire)) {
    fail(c, "the client went away during a reply to a " + std::string(kindName(r.kind)) + " request");
    return false;
  }
  return !(s && s->closeAfter);
}

// A request can carry several calls, and their replies follow one another in one message. All but
// the last get more = true, which sets the more bit in their closing DONEPROC.
Bytes Peer::rpcReply(const Request& r, uint8_t version) {
  std::vector<RpcCall> calls;
  std::string why;
  if (!decodeRpc(r.payload, version, &calls, &why)) return returnStatus(1) + doneProc(kDoneError);
  {
    std::lock_guard<std::mutex> g(mutex_);
    calls_.insert(calls_.end(), calls.begin(), calls.end());
  }
  Bytes out;
  for (size_t i = 0; i < calls.size(); ++i) out += callReply(calls[i], version, i + 1 < calls.size());
  return out;
}

Bytes Peer::callReply(const RpcCall& call, uint8_t version, bool more) {
  const uint16_t last = more ? kDoneMore : 0;
  const std::vector<RpcParam>& params = call.params;
  std::string why;
  // Procedures set up by the test come before the built-in ones, so they can replace even
  // sp_prepare.
  for (const Procedure& p : options_.procedures)
    if (p.name == call.procedure) return procedureReply(p, call, version, more);
  Bytes cursor;
  if (positionedFailure(call, version, more, &cursor)) return cursor;
  if (textCursorReply(call, version, more, &cursor)) return cursor;  // text and image cursors
  if (catalogCursorReply(call, version, more, &cursor)) return cursor;  // tdspeercatcursor.cpp
  if (cursorReply(call, version, more, &cursor)) return cursor;
  if (call.procedure == "sp_prepare") {
    int32_t handle = 0;
    {
      std::lock_guard<std::mutex> g(mutex_);
      // The counter belongs to the peer, not to a connection: a handle prepared on one connection
      // is known on the others too.
      handle = nextHandle_++;
    }
    return returnValueInt("", handle) + returnStatus(0) + doneProc(last);
  }
  const bool execute = call.procedure == "sp_execute";
  if (execute) {
    bool known = false;
    if (!params.empty() && params[0].value.size() == 4) {
      // The handle is little-endian: 01 02 00 00 gives 513. Each byte goes through uint8_t first,
      // as a negative char would spread its sign over the higher bytes.
      int32_t handle = static_cast<int32_t>(static_cast<uint8_t>(params[0].value[0]) |
                                            (static_cast<uint8_t>(params[0].value[1]) << 8) |
                                            (static_cast<uint8_t>(params[0].value[2]) << 16) |
                                            (static_cast<uint8_t>(params[0].value[3]) << 24));
      std::lock_guard<std::mutex> g(mutex_);
      known = handle > 0 && handle < nextHandle_;
    }
    if (!known) return error(8179, 2, 16, "Could not find prepared statement", version) + returnStatus(1) +
                      doneProc(kDoneError | last);
  }
  const bool select = call.procedure == "sp_executesql" && !params.empty() && isSelect(params[0].value);
  if ((execute || select) && options_.tableMode) {
    std::vector<Row> rows = tableRows();
    Bytes out = columns(tableColumns(version), version);
    for (const Row& cells : rows) {
      if (!row(tableColumns(version), cells, version, &out, &why)) break;
    }
    // DONEINPROC carries the more bit in any case, since the return status and DONEPROC still
    // follow.
    return out + doneInProc(kDoneCount | kDoneMore, 0xC1, static_cast<uint32_t>(rows.size())) + returnStatus(0) +
           doneProc(last);
  }
  return returnStatus(0) + doneProc(last);
}

std::vector<RpcCall> Peer::rpcCalls() {
  std::lock_guard<std::mutex> g(mutex_);
  return calls_;
}

bool Peer::send(Connection* c, const Bytes& wire) {
  size_t at = 0;
  while (at < wire.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error; without it SIGPIPE could
    // end the whole test process.
    ssize_t n = ::send(c->fd, wire.data() + at, wire.size() - at, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += static_cast<size_t>(n);
  }
  return true;
}

// Looks at the next unread byte without taking it, so serve later reads the attention packet
// whole. This holds while replies are sent between whole requests, when that byte is a packet's
// type.
bool Peer::attentionWaiting(Connection* c) {
  unsigned char first = 0;
  return recv(c->fd, &first, 1, MSG_PEEK | MSG_DONTWAIT) == 1 && first == kAttentionPacket;
}

// Sends the reply packet by packet under a step's delays, hold and cut. True keeps the connection,
// also after a cancelled reply; false closes it.
bool Peer::sendReply(Connection* c, const Bytes& wire, const Step* s, const char* kind) {
  size_t at = 0, limit = s && s->closeAfterBytes ? s->closeAfterBytes : wire.size();
  bool held = false;
  c->replySent = 0;
  while (at < wire.size()) {
    // The hold comes once, before the first packet that starts at or beyond holdAtBytes; with 0
    // nothing goes out before it.
    if (s && s->hold && !held && at >= s->holdAtBytes) {
      held = true;
      if (!holdReply(c)) return true;  // cancelled: the rest goes unsent
    }
    // One packet (by its length field; the rest when that cannot be read).
    size_t n = wire.size() - at;
    if (n >= 4) {
      // The length is high byte first: 02 00 is 512. A value below the 8-byte header or beyond the
      // rest, as raw bytes may hold, sends the rest in one go; a 0 would otherwise keep the loop
      // from advancing.
      size_t length = (static_cast<unsigned char>(wire[at + 2]) << 8) | static_cast<unsigned char>(wire[at + 3]);
      if (length >= 8 && length < n) n = length;
    }
    if (at > 0) {
      if (s && s->delayMs) usleep(static_cast<useconds_t>(s->delayMs) * 1000);
      // The client cancelled: what was left goes unsent.
      if (attentionWaiting(c)) return true;
    }
    // The cut may fall inside a packet: with a limit of 1000 and packets of 512 bytes, 512 and
    // then 488 go out before the close.
    if (at + n > limit) n = limit - at;
    if (!send(c, wire.substr(at, n))) {
      fail(c, "the client went away during a reply to a " + std::string(kind) + " request");
      return false;
    }
    at += n;
    c->replySent = at;
    if (at >= limit && limit < wire.size()) return false;  // the close in mid-reply
  }
  return !(s && s->closeAfter);
}

bool Peer::stream(Connection* c) {
  const size_t payloadSize = 8192 - 8;
  // Five-byte tokens, running on across the packet boundaries, then a DONE.
  const Bytes token = returnStatus(0x01020304), end = done();
  // Rounded down to whole tokens, so that the DONE begins at a token boundary.
  const uint64_t tokens = options_.streamBytes / token.size() * token.size();
  const uint64_t total = tokens + end.size();
  uint8_t number = 1;
  Bytes wire, run;
  wire.reserve(8192);
  // One token longer than a payload, so a full slice can begin at any byte of a token. The second
  // packet needs that: 8184 leaves 4 when divided by 5, so it starts at a token's last byte.
  for (size_t i = 0; i < payloadSize + token.size(); ++i) run += token[i % token.size()];
  for (uint64_t at = 0; at < total;) {
    size_t n = total - at < payloadSize ? static_cast<size_t>(total - at) : payloadSize;
    bool last = at + n == total;
    wire = u8(kReplyPacket) + u8(last ? kEndOfMessage : 0) + be16(static_cast<unsigned>(n + 8)) + be16(0) +
           u8(number++) + u8(0);
    // The client cancelled: the rest goes unsent, the attention is answered.
    if (at > 0 && attentionWaiting(c)) return true;
    // A packet made of tokens alone is copied as one slice; one that reaches into the DONE is put
    // together byte by byte.
    if (at + n <= tokens) {
      wire.append(run, static_cast<size_t>(at % token.size()), n);
      at += n;
    } else {
      for (size_t i = 0; i < n; ++i, ++at) wire += at < tokens ? token[at % token.size()] : end[at - tokens];
    }
    if (!send(c, wire)) return false;
  }
  return true;
}

// Sends head, count copies of unit and tail as one message while holding a single packet in
// memory. unit must not be empty, and packetSize must exceed the 8-byte header.
bool Peer::sendRepeated(Connection* c, unsigned packetSize, const Bytes& head, const Bytes& unit, uint64_t count,
                        const Bytes& tail) {
  const size_t payloadSize = packetSize - 8;
  const uint64_t body = static_cast<uint64_t>(unit.size()) * count;
  const uint64_t total = head.size() + body + tail.size();
  // The units laid out once beyond a packet's length: every packet's run
  // is a slice of it.
  Bytes run;
  while (run.size() < payloadSize + unit.size()) run += unit;
  uint8_t number = 1;
  Bytes wire;
  wire.reserve(packetSize);
  for (uint64_t at = 0; at < total;) {
    if (at > 0 && attentionWaiting(c)) return true;
    size_t n = total - at < payloadSize ? static_cast<size_t>(total - at) : payloadSize;
    wire = u8(kReplyPacket) + u8(at + n == total ? kEndOfMessage : 0) + be16(static_cast<unsigned>(n + 8)) + be16(0) +
           u8(number++) + u8(0);
    size_t left = n;
    while (left) {
      // Wraps round while at is still within head, but is read only in the branches behind it.
      uint64_t inBody = at - head.size();
      size_t k;
      if (at < head.size()) {
        k = std::min<size_t>(left, static_cast<size_t>(head.size() - at));
        wire.append(head, static_cast<size_t>(at), k);
      } else if (inBody < body) {
        k = static_cast<size_t>(std::min<uint64_t>(left, body - inBody));
        // Starts where the previous packet left off in the unit. With a head of 30 bytes, a
        // payload of 504 and a unit of 16, the first packet takes 474 body bytes and the second
        // begins at byte 10 of a unit.
        wire.append(run, static_cast<size_t>(inBody % unit.size()), k);
      } else {
        size_t t = static_cast<size_t>(inBody - body);
        k = std::min(left, tail.size() - t);
        wire.append(tail, t, k);
      }
      at += k;
      left -= k;
    }
    if (!send(c, wire)) return false;
  }
  return true;
}

bool Peer::cannedRows(Connection* c, unsigned packetSize, uint8_t version) {
  if (options_.narrowRows) {
    std::vector<Column> cols{{"id", Type::Int4}, {"name", Type::VarChar, 20}};
    Bytes one;
    std::string why;
    if (!row(cols, {Cell("123456"), Cell("abcdefghijklmnop")}, version, &one, &why)) return false;
    return sendRepeated(c, packetSize, columns(cols, version), one, options_.narrowRows,
                        done(kDoneCount, 0xC1, static_cast<uint32_t>(options_.narrowRows)));
  }
  // One text column: its description, the row's text pointer and length,
  // the bytes, the end. Under 4.2 the name and the format are tokens of
  // their own and the table name is 8-bit.
  const Bytes format = le16(0) + le16(1) + u8(0x23) + le32(0x7FFFFFFF) + le16(1);
  // The lengths count what follows: 2 for the length byte and "x", and one more than format for
  // the 8-bit "t".
  Bytes head = version == kTds42
                   ? u8(0xA0) + le16(2) + bVarChar("x", version) + u8(0xA1) + le16(static_cast<unsigned>(format.size() + 1)) +
                         format + "t"
                   : u8(0x81) + le16(1) + format + utf16le("t") + bVarChar("x", version);
  head += u8(0xD1) + u8(16) + Bytes(16, '\x11') + Bytes(8, '\x22') + le32(static_cast<uint32_t>(options_.textBytes));
  const Bytes unit("0123456789abcdef");
  // What does not fill a unit goes into the tail: 100 bytes are 6 units and "0123".
  return sendRepeated(c, packetSize, head, unit, options_.textBytes / 16,
                      unit.substr(0, options_.textBytes % 16) + done(kDoneCount, 0xC1, 1));
}

void Peer::save(const Step* s, const Bytes& tokens, const Bytes& wire) {
  if (options_.saveDir.empty()) return;
  std::string name;
  {
    std::lock_guard<std::mutex> g(mutex_);
    char n[32];
    // The counter also moves on for a step with its own name, so an unnamed reply after one named
    // reply is reply-002.
    snprintf(n, sizeof n, "reply-%03d", ++saved_);
    name = s->saveAs.empty() ? n : s->saveAs;
  }
  const std::string base = options_.saveDir + "/" + name;
  if (!writeFile(base + ".packets", wire) || !writeFile(base + ".tokens", tokens)) {
    std::lock_guard<std::mutex> g(mutex_);
    errors_.push_back("could not write " + base);
  }
}

// Names the configured database, whatever the client asked for, and reports the granted size that
// serve then checks packets against.
Bytes Peer::loginReply(const Login& login, unsigned granted) const {
  const uint8_t v = login.version;
  const Bytes refused = refusal(login);
  if (!refused.empty()) return refused;
  const std::string& db = options_.database;
  Bytes out = envChange(1, db, "master", v) + info(5701, 2, 0, "Changed database context to '" + db + "'.", v) +
              envChange(2, "us_english", "", v) + info(5703, 1, 0, "Changed language setting to us_english.", v);
  if (v != kTds42) out += envChange(3, "iso_1", "", v);
  const std::string size = std::to_string(granted);
  return out + profileAck(v) + envChange(4, size, size, v) + done();
}

// Names must match exactly; *out is left as it was for an unknown one.
bool profileNamed(const std::string& name, Profile* out) {
  static const struct {
    const char* name;
    Profile profile;
  } kNames[] = {{"9.0", Profile::Sql90}, {"8.0", Profile::Sql80}, {"7.0", Profile::Sql70}, {"7.0-old", Profile::Sql70Old},
                {"6.5", Profile::Sql65}, {"6.0", Profile::Sql60}, {"4.2", Profile::Sql42}};
  for (const auto& n : kNames)
    if (name == n.name) {
      *out = n.profile;
      return true;
    }
  return false;
}

namespace {

bool olderThan70(Profile p) { return p == Profile::Sql65 || p == Profile::Sql60 || p == Profile::Sql42; }

// What follows "use " with its quotes or brackets taken off; empty when
// the batch changes no database.
std::string usedDatabase(const std::string& batch) {
  size_t at = 0;
  for (;;) {
    at = batch.find("use ", at);
    if (at == std::string::npos) return "";
    // Accepts "use " at the start or behind a blank, so the one inside "reuse " is passed over.
    // Capitals are not recognised.
    if (at == 0 || batch[at - 1] == ' ') break;
    at += 4;
  }
  at += 4;
  while (at < batch.size() && batch[at] == ' ') ++at;
  if (at >= batch.size()) return "";
  const char open = batch[at];
  const char close = open == '[' ? ']' : open == '"' ? '"' : ' ';
  if (close != ' ') ++at;
  std::string name;
  for (; at < batch.size(); ++at) {
    if (batch[at] == close || (close == ' ' && (batch[at] == ';' || batch[at] == '\n'))) {
      // A doubled closing character stands for itself.
      if (close != ' ' && at + 1 < batch.size() && batch[at + 1] == close) {
        // For example, [a]]b] gives a]b.
        name += close;
        ++at;
        continue;
      }
      break;
    }
    name += batch[at];
  }
  return name;
}

}  // namespace

// An empty result means that the login is accepted. The protocol is checked first, then the user,
// then the database, and the first objection is the answer.
Bytes Peer::refusal(const Login& login) const {
  const uint8_t v = login.version;
  if (v != kTds42 && (options_.refuseTds70 || olderThan70(options_.profile))) {
    // The old servers' ERROR: its number in the first four bytes, high
    // byte first, and nothing a 7.0 client could read further.
    Bytes payload = hex("00 00 0F A2 01 10") + le16(0);
    return u8(0xAA) + le16(static_cast<unsigned>(payload.size())) + payload + done(kDoneError);
  }
  if (!options_.user.empty() && (login.user != options_.user || login.password != options_.password))
    return error(18456, 1, 14, "Login failed for user '" + login.user + "'.", v) + done(kDoneError);
  if (!options_.refuseDatabase.empty() && login.database == options_.refuseDatabase)
    return error(4060, 1, 11, "Cannot open database \"" + login.database + "\" requested by the login.", v) +
           error(18456, 1, 14, "Login failed for user '" + login.user + "'.", v) + done(kDoneError);
  return Bytes();
}

Bytes Peer::refusal(const std::string& batch, uint8_t v) const {
  // The option is tested first because a batch without a "use" yields an empty name, which would
  // equal an empty option.
  if (options_.refuseDatabase.empty() || usedDatabase(batch) != options_.refuseDatabase) return Bytes();
  return error(911, 1, 16, "Database '" + options_.refuseDatabase + "' does not exist.", v) + done(kDoneError);
}

Bytes Peer::profileAck(uint8_t v) const {
  // Stays null for a profile without a case, so a new profile needs its own line below.
  const char* version = nullptr;
  switch (options_.profile) {
    case Profile::Default: return loginAck(v);
    case Profile::Sql90: version = "09 00 05 77"; break;
    case Profile::Sql80: version = "08 00 07 F7"; break;
    case Profile::Sql70: version = "07 00 02 6F"; break;
    case Profile::Sql70Old: version = "07 00 01 00"; break;
    case Profile::Sql65: version = "06 32 00 C9"; break;
    case Profile::Sql60: version = "06 00 79 00"; break;
    case Profile::Sql42: version = "04 02 00 00"; break;
  }
  return loginAck(v, "SQL Server", hex(version));
}

// Cells in tableRows follow this order. Only the name's type depends on the version.
std::vector<Column> Peer::tableColumns(uint8_t version) {
  Column id{"id", Type::Int4};
  Column name{"name", version == kTds42 ? Type::VarChar : Type::NVarChar, 20};
  Column amount{"amount", Type::DecimalN};
  amount.precision = 10;
  amount.scale = 2;
  Column when{"created", Type::DateTime};
  Column rank{"rank", Type::IntN, 2};
  return {id, name, amount, when, rank};
}

std::vector<Row> Peer::tableRows() {
  // The NULLs stand in amount and rank, which are nullable by the default of Column.
  return {{"1", "alpha", "12.50", "2024-01-02 03:04:05.000", "10"},
          {"2", "beta", std::nullopt, "2024-02-29 23:59:59.997", std::nullopt},
          {"3", "gamma", "-7.25", "1999-12-31", "-3"}};
}

// This and the other readers return copies made under the mutex, so a test may walk them while
// connections still add records.
std::vector<PacketRecord> Peer::packets() {
  std::lock_guard<std::mutex> g(mutex_);
  return packets_;
}

std::vector<Request> Peer::requests() {
  std::lock_guard<std::mutex> g(mutex_);
  return requests_;
}

std::vector<Request> Peer::requests(Kind kind) {
  std::vector<Request> out;
  // requests() locks for itself, so no lock is held here; its result is a copy, so moving out of
  // it leaves the record whole.
  for (Request& r : requests())
    if (r.kind == kind) out.push_back(std::move(r));
  return out;
}

std::vector<std::string> Peer::errors() {
  std::lock_guard<std::mutex> g(mutex_);
  return errors_;
}

// A repeating step is not listed even when no request ever matched it.
std::vector<Step> Peer::unused() {
  std::lock_guard<std::mutex> g(mutex_);
  std::vector<Step> out;
  for (size_t i = 0; i < script_.size(); i++)
    if (!used_[i] && !script_[i].repeat) out.push_back(script_[i]);
  return out;
}

// False when the time runs out first. With no connection accepted yet it returns true at once, so
// it says nothing about a client still to come.
bool Peer::waitIdle(int timeoutMs) {
  std::unique_lock<std::mutex> g(mutex_);
  return idle_.wait_for(g, std::chrono::milliseconds(timeoutMs), [this] {
    for (auto& c : open_)
      if (!c->done.load()) return false;
    return true;
  });
}

}  // namespace tdspeer
