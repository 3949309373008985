// Orphans as a 7.0 server keeps them for long values written before the
// statement that uses them: "declare @h int exec @h=sp_createorphan
// '<table>.<column>' WRITETEXT BULK <table>.<column> @h" makes orphan n
// (answered with RETURNSTATUS n) and the next bulk data (a 4-byte length,
// -1 for NULL, then the bytes) is its value; "UPDATETEXT BULK
// <table>.<column> n NULL 0" appends the next bulk data to it. A
// statement naming orphans by {fn gettext(n)}, {fn getimage(n)} or
// {fn getnext(n)} is recorded with each escape resolved to "orphan(n)";
// "begin tran", "sp_droporphans" and "commit tran" are recorded as events
// in the order they came. Every session numbers its orphans from 1001.
// In SQL mode the statement runs on the engine with each orphan's value
// bound in its place, inside the transaction the batches name.
#include <cctype>
#include <cstdlib>

#include "tdspeer.h"

namespace tdspeer {

struct OrphanStore {
  struct Session {
    int32_t next = 1001;
    // The orphan the next bulk data goes to (0: none), and whether it is
    // appended.
    int32_t pending = 0;
    bool append = false;
    std::map<int32_t, Orphan> orphans;
    std::vector<std::string> events;
    std::vector<OrphanStatement> statements;
  };
  std::map<int, Session> sessions;
};

namespace {

bool startsWithWord(const std::string& text, size_t at, const std::string& word) {
  if (text.size() - at < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[at + i])) != std::tolower(static_cast<unsigned char>(word[i])))
      return false;
  return true;
}

size_t skipBlanks(const std::string& text, size_t at) {
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
  return at;
}

// An unsigned decimal at at; its end, or npos.
size_t number(const std::string& text, size_t at, int32_t* out) {
  size_t e = at;
  while (e < text.size() && std::isdigit(static_cast<unsigned char>(text[e]))) ++e;
  if (e == at || e - at > 9) return std::string::npos;
  *out = static_cast<int32_t>(std::strtol(text.substr(at, e - at).c_str(), nullptr, 10));
  return e;
}

// A name up to a blank.
size_t name(const std::string& text, size_t at, std::string* out) {
  size_t e = at;
  while (e < text.size() && !std::isspace(static_cast<unsigned char>(text[e]))) ++e;
  *out = text.substr(at, e - at);
  return e;
}

// " WITH LOG" or nothing, then the end of the text.
bool endsWell(const std::string& text, size_t at) {
  at = skipBlanks(text, at);
  if (startsWithWord(text, at, "WITH LOG")) at = skipBlanks(text, at + 8);
  return at == text.size();
}

Bytes syntaxError(const std::string& near, uint8_t version) {
  return error(102, 1, 15, "Incorrect syntax near '" + near + "'.", version) + done(kDoneError);
}

}  // namespace

bool Peer::orphanReply(Connection* c, const Request& r, uint8_t version, Bytes* out) {
  if (r.kind != Kind::Language || version == kTds42) return false;
  std::string text = r.text;
  while (!text.empty() && (std::isspace(static_cast<unsigned char>(text.back())) || text.back() == ';'))
    text.pop_back();
  size_t at = skipBlanks(text, 0);
  static const std::string kCreate = "declare @h int exec @h=sp_createorphan '";
  static const std::string kUpdate = "UPDATETEXT BULK ";
  static const std::string kDrop = "sp_droporphans commit tran";
  static const std::string kTail = " exec sp_droporphans commit tran";
  static const char* const kEscapes[] = {"{fn gettext(", "{fn getimage(", "{fn getnext("};
  const bool begin = startsWithWord(text, at, "begin tran ");
  const size_t body = begin ? skipBlanks(text, at + 11) : at;
  bool escaped = false;
  for (const char* e : kEscapes) escaped = escaped || text.find(e) != std::string::npos;
  // The 4.2 form names a pointer (0x...), this one an orphan's number.
  bool update = false;
  if (startsWithWord(text, body, kUpdate)) {
    std::string column;
    size_t e = skipBlanks(text, name(text, body + kUpdate.size(), &column));
    update = e < text.size() && std::isdigit(static_cast<unsigned char>(text[e]));
  }
  if (!startsWithWord(text, body, kCreate) && !update && !startsWithWord(text, body, kDrop) && !escaped) return false;

  std::unique_lock<std::mutex> g(mutex_);
  if (!orphanStore_) orphanStore_ = std::make_shared<OrphanStore>();
  OrphanStore::Session& session = orphanStore_->sessions[c->id];
  if (begin) session.events.push_back("begin tran");
  if (startsWithWord(text, body, kCreate)) {
    // The literal, its quotes doubled, then the command that names the
    // same column.
    std::string literal;
    size_t i = body + kCreate.size();
    for (; i < text.size(); ++i) {
      if (text[i] == '\'') {
        if (i + 1 < text.size() && text[i + 1] == '\'') {
          literal += '\'';
          ++i;
          continue;
        }
        break;
      }
      literal += text[i];
    }
    std::string column;
    static const std::string kWrite = "' WRITETEXT BULK ";
    if (i >= text.size() || !startsWithWord(text, i, kWrite)) {
      *out = syntaxError(text.substr(i), version);
      return true;
    }
    size_t e = name(text, i + kWrite.size(), &column);
    e = skipBlanks(text, e);
    if (column != literal || !startsWithWord(text, e, "@h") || !endsWell(text, e + 2)) {
      *out = syntaxError(column, version);
      return true;
    }
    const int32_t n = session.next++;
    session.orphans[n].name = column;
    session.pending = n;
    session.append = false;
    session.events.push_back("create " + std::to_string(n) + " " + column);
    *out = returnStatus(n) + done();
    if (begin && !options_.sqlDatabase.empty()) {
      g.unlock();
      Bytes begun;
      sqlStatement(c, "begin tran", {}, version, false, &begun);
    }
    return true;
  }
  if (update) {
    std::string column;
    int32_t n = 0;
    size_t e = name(text, body + kUpdate.size(), &column);
    e = number(text, skipBlanks(text, e), &n);
    if (e == std::string::npos || !startsWithWord(text, e, " NULL 0") || !endsWell(text, e + 7)) {
      *out = syntaxError(text.substr(body), version);
      return true;
    }
    auto found = session.orphans.find(n);
    if (found == session.orphans.end() || found->second.name != column || found->second.dropped) {
      *out = error(7133, 1, 16, "NULL textptr (text, ntext, or image pointer) passed to UpdateText function.",
                   version) +
             done(kDoneError);
      return true;
    }
    session.pending = n;
    session.append = true;
    session.events.push_back("append " + std::to_string(n));
    *out = done();
    return true;
  }
  bool drop = startsWithWord(text, body, kDrop) && skipBlanks(text, body + kDrop.size()) == text.size();
  if (!drop) {
    // The statement that uses the orphans, then the same drop and commit.
    std::string statement = text.substr(body);
    if (statement.size() > kTail.size() && statement.compare(statement.size() - kTail.size(), kTail.size(), kTail) == 0) {
      statement.resize(statement.size() - kTail.size());
      drop = true;
    }
    OrphanStatement used;
    // The engine of SQL mode runs the statement with each orphan's value
    // as a parameter of it.
    const bool engine = !options_.sqlDatabase.empty();
    std::string engineText;
    std::vector<RpcParam> values;
    for (size_t i = 0; i < statement.size();) {
      size_t next = std::string::npos;
      size_t escapeLength = 0;
      size_t kind = 0;
      for (size_t k = 0; k < 3; ++k) {
        size_t f = statement.find(kEscapes[k], i);
        if (f < next) {
          next = f;
          escapeLength = std::string(kEscapes[k]).size();
          kind = k;
        }
      }
      if (next == std::string::npos) engineText += statement.substr(i);
      else engineText += statement.substr(i, next - i);
      if (next == std::string::npos) {
        used.text += statement.substr(i);
        break;
      }
      used.text += statement.substr(i, next - i);
      int32_t n = 0;
      size_t e = number(statement, next + escapeLength, &n);
      if (e == std::string::npos || statement.compare(e, 2, ")}") != 0 || !session.orphans.count(n) ||
          session.orphans[n].dropped) {
        *out = error(7134, 1, 16, "The orphan named in '" + statement.substr(next, 24) + "' does not exist.", version) +
               done(kDoneError);
        return true;
      }
      used.text += "orphan(" + std::to_string(n) + ")";
      used.orphans.push_back(n);
      if (engine) {
        const Orphan& o = session.orphans[n];
        RpcParam value;
        value.name = "@orphan" + std::to_string(values.size() + 1);
        value.type = kind == 0 ? 0x23 : kind == 1 ? 0x22 : 0x63;
        value.null = o.null;
        if (kind != 2) value.value = o.data;
        else if (!fromUtf16le(o.data.data(), o.data.size(), &value.value)) value.null = true;
        engineText += value.name;
        values.push_back(std::move(value));
      }
      i = e + 2;
    }
    if (engine) {
      for (auto& o : session.orphans) o.second.dropped = true;
      session.pending = 0;
      g.unlock();
      out->clear();
      if (begin) sqlStatement(c, "begin tran", {}, version, false, out);
      sqlStatement(c, engineText, values, version, false, out);
      if (drop) {
        out->append(done(kDoneMore, 0xE0));
        if (c->trancount > 0) sqlStatement(c, "commit tran", {}, version, false, out);
      }
      finishBatch(out);
      return true;
    }
    session.statements.push_back(used);
    session.events.push_back("statement");
    const uint16_t command = startsWithWord(used.text, 0, "UPDATE") ? 0xC5 : 0xC3;
    *out = done(kDoneMore | kDoneCount, command, options_.orphanStatementRows);
    if (!drop) {
      out->append(done());
      return true;
    }
    out->append(done(kDoneMore, 0xE0));
  } else {
    *out = done(kDoneMore, 0xE0);
  }
  for (auto& o : session.orphans) o.second.dropped = true;
  session.pending = 0;
  session.events.push_back("sp_droporphans");
  session.events.push_back("commit tran");
  if (!options_.sqlDatabase.empty() && c->trancount > 0) {
    g.unlock();
    Bytes ended;
    sqlStatement(c, "commit tran", {}, version, false, &ended);
  }
  out->append(done(0, 0xD5));
  return true;
}

void Peer::orphanBulk(Connection* c, const Request& r) {
  std::lock_guard<std::mutex> g(mutex_);
  if (!orphanStore_ || !orphanStore_->sessions.count(c->id)) return;
  OrphanStore::Session& session = orphanStore_->sessions[c->id];
  // A message ended with the ignore bit is dropped by the server.
  for (auto p = packets_.rbegin(); p != packets_.rend(); ++p) {
    if (p->connection != c->id) continue;
    if (p->packet.status & 0x02) {
      session.events.push_back("ignored bulk");
      session.pending = 0;
      return;
    }
    break;
  }
  if (!session.pending) return;
  Orphan& o = session.orphans[session.pending];
  session.pending = 0;
  const Bytes& b = r.payload;
  if (b.size() < 4) {
    errors_.push_back("connection " + std::to_string(c->id) + ": bulk data without its length");
    return;
  }
  const uint32_t length = static_cast<uint8_t>(b[0]) | static_cast<uint32_t>(static_cast<uint8_t>(b[1])) << 8 |
                          static_cast<uint32_t>(static_cast<uint8_t>(b[2])) << 16 |
                          static_cast<uint32_t>(static_cast<uint8_t>(b[3])) << 24;
  if (length == 0xFFFFFFFFu ? b.size() != 4 : b.size() - 4 != length) {
    errors_.push_back("connection " + std::to_string(c->id) + ": bulk data of " + std::to_string(b.size() - 4) +
                      " bytes behind the length " + std::to_string(length));
    return;
  }
  ++o.fills;
  if (length == 0xFFFFFFFFu) {
    o.null = true;
    o.data.clear();
  } else if (session.append) {
    o.data += b.substr(4);
  } else {
    o.null = false;
    o.data = b.substr(4);
  }
}

std::map<int32_t, Orphan> Peer::orphans(int connection) {
  std::lock_guard<std::mutex> g(mutex_);
  if (!orphanStore_ || !orphanStore_->sessions.count(connection)) return {};
  return orphanStore_->sessions[connection].orphans;
}

std::vector<std::string> Peer::orphanEvents(int connection) {
  std::lock_guard<std::mutex> g(mutex_);
  if (!orphanStore_ || !orphanStore_->sessions.count(connection)) return {};
  return orphanStore_->sessions[connection].events;
}

std::vector<OrphanStatement> Peer::orphanStatements(int connection) {
  std::lock_guard<std::mutex> g(mutex_);
  if (!orphanStore_ || !orphanStore_->sessions.count(connection)) return {};
  return orphanStore_->sessions[connection].statements;
}

}  // namespace tdspeer
