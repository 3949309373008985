// Temporary procedures of prepared statements on old servers: a language
// "create proc NAME(...) as BODY" keeps the procedure, an RPC of its name
// runs the body (the canned table for a SELECT in table mode), and "drop
// proc NAME" forgets it (other drops get the plain answer). Only the names clients make for prepared
// statements ("odbc#...", "#odbc#...") are served here.
#include "tdspeer.h"

namespace tdspeer {

namespace {

std::string lowered(std::string s) {
  for (char& ch : s) ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch + 32 : ch);
  return s;
}

std::string withoutBlanks(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n;");
  return s.substr(b, e - b + 1);
}

bool temporaryName(const std::string& name) {
  return name.compare(0, 5, "odbc#") == 0 || name.compare(0, 6, "#odbc#") == 0;
}

// The name behind a keyword prefix ("create proc ", "drop proc "), up to a
// blank or "(": empty when the text does not start with the prefix.
std::string nameAfter(const std::string& text, const std::string& prefix, size_t* end) {
  if (lowered(text.substr(0, prefix.size())) != prefix) return "";
  size_t at = prefix.size();
  size_t stop = text.find_first_of(" (\t\r\n", at);
  if (stop == std::string::npos) stop = text.size();
  *end = stop;
  return text.substr(at, stop - at);
}

// Where a procedure is kept: names starting with # are the session's own.
std::string procKey(int connection, const std::string& name) {
  return name[0] == '#' ? std::to_string(connection) + ":" + name : name;
}

bool selects(const std::string& body) {
  std::string t = lowered(withoutBlanks(body));
  return t.compare(0, 7, "select ") == 0;
}

}  // namespace

bool Peer::temporaryProcReply(const Request& r, uint8_t version, Bytes* out) {
  if (r.kind == Kind::Language) {
    const std::string text = withoutBlanks(r.text);
    size_t end = 0;
    std::string name = nameAfter(text, "create proc ", &end);
    if (!name.empty() && temporaryName(name)) {
      size_t as = lowered(text).find(" as ", end);
      if (as == std::string::npos) {
        *out = error(156, 1, 15, "Incorrect syntax near the keyword 'as'.", version) + done(kDoneError);
        return true;
      }
      std::lock_guard<std::mutex> g(mutex_);
      const std::string key = procKey(r.connection, name);
      if (temporaryProcs_.count(key)) {
        *out = error(2714, 3, 16, "There is already an object named '" + name + "' in the database.", version) +
               done(kDoneError);
        return true;
      }
      temporaryProcs_[key] = text.substr(as + 4);
      *out = done();
      return true;
    }
    name = nameAfter(text, "drop proc ", &end);
    if (name.empty() || !temporaryName(name)) return false;
    // A name the peer never saw created takes the plain answer.
    std::lock_guard<std::mutex> g(mutex_);
    if (!temporaryProcs_.erase(procKey(r.connection, name))) return false;
    *out = done();
    return true;
  }
  if (r.kind != Kind::Rpc) return false;
  std::vector<RpcCall> calls;
  std::string why;
  if (!decodeRpc(r.payload, version, &calls, &why)) return false;
  bool any = false;
  for (const RpcCall& call : calls) any = any || temporaryName(call.procedure);
  if (!any) return false;
  {
    std::lock_guard<std::mutex> g(mutex_);
    calls_.insert(calls_.end(), calls.begin(), calls.end());
  }
  out->clear();
  for (size_t i = 0; i < calls.size(); ++i) {
    const RpcCall& call = calls[i];
    const uint16_t last = i + 1 < calls.size() ? kDoneMore : 0;
    if (!temporaryName(call.procedure)) {
      *out += callReply(call, version, last != 0);
      continue;
    }
    std::string body;
    bool known = false;
    {
      std::lock_guard<std::mutex> g(mutex_);
      auto it = temporaryProcs_.find(procKey(r.connection, call.procedure));
      known = it != temporaryProcs_.end();
      if (known) body = it->second;
    }
    if (!known) {
      *out += error(2812, 62, 16, "Could not find stored procedure '" + call.procedure + "'.", version) +
              doneProc(kDoneError | last);
      continue;
    }
    if (options_.tableMode && selects(body)) {
      const std::vector<Row> rows = tableRows();
      const std::vector<Column> cols = tableColumns(version);
      *out += columns(cols, version);
      for (const Row& cells : rows)
        if (!row(cols, cells, version, out, &why)) break;
      *out += doneInProc(kDoneCount | kDoneMore, 0xC1, static_cast<uint32_t>(rows.size()));
    } else {
      *out += doneInProc(kDoneCount | kDoneMore, 0xC3, 1);
    }
    *out += returnStatus(0) + doneProc(last);
  }
  return true;
}

std::vector<std::string> Peer::temporaryProcs() {
  std::lock_guard<std::mutex> g(mutex_);
  std::vector<std::string> names;
  for (const auto& p : temporaryProcs_) names.push_back(p.first.substr(p.first.find(':') + 1));
  return names;
}

void Peer::dropSessionProcs(int connection) {
  std::lock_guard<std::mutex> g(mutex_);
  const std::string prefix = std::to_string(connection) + ":";
  for (auto it = temporaryProcs_.begin(); it != temporaryProcs_.end();)
    it = it->first.compare(0, prefix.size(), prefix) == 0 ? temporaryProcs_.erase(it) : std::next(it);
}

}  // namespace tdspeer
