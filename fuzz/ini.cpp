// The INI store over a private .odbc.ini.
//
// Input: the first line names one write, its fields separated by tabs:
// "section<TAB>key<TAB>value" writes the value, "section<TAB>key" deletes the
// entry, "section" alone deletes the section. The rest of the input is the
// file, read through the name ".odbc.ini" (ODBCINI points into a private
// directory).
//
// Checks:
// - no listed section name holds a line feed (a header ends with its line);
// - on a file of plain lines (headers "[name]", blank lines, comments,
//   "key = value" lines; names of printable ASCII) the listings and lookups
//   give exactly the file's sections, keys and values, the first occurrence
//   winning, an empty value reading as missing; a key is listed with the
//   blanks before its '=', and found by that name as by the key without them;
// - a write that succeeds reads back as written (an empty value as missing),
//   and one into a listed section lists no section more;
//   a write or delete that fails posts an error and leaves the file as it was;
// - every key that could be listed and read before the write reads the same
//   after it, but for the one written;
// - lookups into exact-size buffers cut values as documented;
// - lookups through the index give what the plain scan gives (result and
//   buffer), for the listed names and for pieces of every line of the file
//   in other cases and with blanks round them, into a roomy and a tiny buffer.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fuzzsupport.h"
#include "zuerror.h"
#include "zuini.h"
#include "zustrcmp.h"

namespace {

const char* const kFile = ".odbc.ini";
const char* const kDefault = "\x01-default-\x01";
const ZUSIZE_T kBig = 1 << 16;

std::string path() { return fuzz::home() + "/.odbc.ini"; }

std::string fileText() {
  std::ifstream in(path(), std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A new file (a new inode) for every input; the cache is told to read it.
void putFile(const std::string& text) {
  std::string tmp = path() + ".new";
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) || close(fd) != 0 ||
      rename(tmp.c_str(), path().c_str()) != 0) {
    perror("writing the INI file");
    abort();
  }
  ZuIniFileCache* c = zuPrivateProfileInit(kFile);
  FUZZ_CHECK(c != nullptr, "cannot open the INI file: " + fuzz::errorNumbers());
  c->stamp = ZuIniStamp();  // the same size and time as the file before is no reason to keep its text
  zuPrivateProfileTerm(c);
}

// Names of a list: NUL-ended names, the list ended by an empty one.
std::vector<std::string> names(const char* buf, int32_t len) {
  std::vector<std::string> out;
  if (len <= 0) return out;
  const char* p = buf;
  const char* end = buf + len;
  while (p < end && *p) {
    size_t n = strnlen(p, static_cast<size_t>(end - p));
    out.emplace_back(p, n);
    p += n + 1;
  }
  return out;
}

std::vector<std::string> sections() {
  std::vector<char> buf(kBig);
  int32_t n = zuGetPrivateProfileString(nullptr, nullptr, "", buf.data(), kBig, kFile);
  return names(buf.data(), n);
}

std::vector<std::string> keys(const std::string& section) {
  std::vector<char> buf(kBig);
  int32_t n = zuGetPrivateProfileString(section.c_str(), nullptr, "", buf.data(), kBig, kFile);
  return names(buf.data(), n);
}

// The value, or kDefault when the lookup gave the default.
std::string lookup(const std::string& section, const std::string& key) {
  std::vector<char> buf(kBig);
  int32_t n = zuGetPrivateProfileString(section.c_str(), key.c_str(), kDefault, buf.data(), kBig, kFile);
  FUZZ_CHECK(n >= 0 && static_cast<ZUSIZE_T>(n) < kBig && buf[static_cast<size_t>(n)] == 0,
             "lookup [" + section + "] " + fuzz::show(key) + " returned " + std::to_string(n));
  return std::string(buf.data(), static_cast<size_t>(n));
}

// The same lookup into buffers of exactly the value's size and one less.
void checkCut(const std::string& section, const std::string& key, const std::string& value) {
  for (size_t size : {value.size() + 1, value.size()}) {
    if (size == 0) continue;
    char* buf = new char[size];
    int32_t n = zuGetPrivateProfileString(section.c_str(), key.c_str(), kDefault, buf, static_cast<ZUSIZE_T>(size),
                                          kFile);
    std::string got(buf, strnlen(buf, size));
    delete[] buf;
    bool fits = size > value.size();
    FUZZ_CHECK(n == static_cast<int32_t>(fits ? value.size() : size) && got == value.substr(0, size - 1),
               "lookup of " + fuzz::show(key) + " into " + std::to_string(size) + " bytes: " + std::to_string(n) +
                   " " + fuzz::show(got) + ", value " + fuzz::show(value));
  }
}

bool sameName(const std::string& a, const std::string& b) {
  return strEqualCi(reinterpret_cast<const unsigned char*>(a.data()), static_cast<ZUSIZE_T>(a.size()),
                    reinterpret_cast<const unsigned char*>(b.data()), static_cast<ZUSIZE_T>(b.size())) != 0;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }
std::string lowered(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}
// A listed key keeps the blanks before its '='; the key is the name without
// them, and a key asked for is taken without blanks round it.
std::string keyName(const std::string& name) {
  size_t b = 0, e = name.size();
  while (b < e && (isBlank(name[b]) || name[b] == '\r')) b++;
  while (e > b && isBlank(name[e - 1])) e--;
  return name.substr(b, e - b);
}
bool sameKey(const std::string& a, const std::string& b) { return lowered(keyName(a)) == lowered(keyName(b)); }

// What a file of plain lines holds: sections in file order (the first of a
// name counts), their keys in order (the first of a key counts; each as
// listed, with the blanks before its '=') and values.
struct Model {
  struct Section {
    std::string name;
    std::vector<std::pair<std::string, std::string>> entries;
  };
  std::vector<Section> sections;
  std::vector<std::string> headers;  // every header, repeated ones too
};

bool printableName(const std::string& s) {
  if (s.empty() || s.size() > 200) return false;
  for (unsigned char c : s)
    if (c < 0x20 || c >= 0x7F) return false;
  return true;
}

// False when the file has a line of any other kind.
bool plainModel(const std::string& text, Model* m) {
  std::map<std::string, size_t> seen;
  Model::Section* current = nullptr;
  bool ignore = false;  // inside a repeated section
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    at = nl == std::string::npos ? text.size() : nl + 1;
    if (line.find('\0') != std::string::npos) return false;
    size_t b = 0;
    while (b < line.size() && (isBlank(line[b]) || line[b] == '\r')) b++;
    if (b == line.size()) continue;  // blank
    if (line[b] == ';' || line[b] == '#') {
      if (line.find('\r') != std::string::npos) return false;
      continue;
    }
    if (line[0] == '[') {
      size_t close = line.find(']');
      if (close == std::string::npos) return false;
      std::string name = line.substr(1, close - 1);
      for (size_t i = close + 1; i < line.size(); i++)
        if (!isBlank(line[i]) && line[i] != '\r') return false;
      if (name.find('[') != std::string::npos) return false;
      if (!name.empty() && !printableName(name)) return false;
      m->headers.push_back(name);
      if (name.empty()) {  // holds nothing anyone can ask for
        current = nullptr;
        ignore = true;
        continue;
      }
      std::string low = lowered(name);
      if (seen.count(low)) {
        ignore = true;
        current = nullptr;
        continue;
      }
      seen[low] = m->sections.size();
      m->sections.push_back({name, {}});
      current = &m->sections.back();
      ignore = false;
      continue;
    }
    if (b > 0 && line[b] == '[') return false;
    size_t eq = line.find('=');
    if (eq == std::string::npos || line.find('\r') != std::string::npos) return false;
    std::string key = line.substr(b, eq - b);
    if (!printableName(keyName(key))) return false;
    size_t v = eq + 1;
    while (v < line.size() && (isBlank(line[v]) || line[v] == '=')) v++;
    std::string value = line.substr(v);
    if (value.size() > 2000) return false;
    if (ignore) continue;
    if (!current) return false;  // an entry before any header
    bool dup = false;
    for (auto& e : current->entries) dup = dup || sameKey(e.first, key);
    if (!dup) current->entries.push_back({key, value});
  }
  return true;
}

void checkModel(const Model& m, const std::string& text) {
  std::vector<std::string> listed = sections();
  std::vector<std::string> nonEmpty;
  for (const std::string& s : listed)
    if (!s.empty()) nonEmpty.push_back(s);
  std::vector<std::string> want;
  for (const std::string& h : m.headers)
    if (!h.empty()) want.push_back(h);
  std::string shown;
  for (const std::string& s : listed) shown += fuzz::show(s) + " ";
  FUZZ_CHECK(nonEmpty == want, "sections listed " + shown + "in " + fuzz::show(text));
  for (const Model::Section& s : m.sections) {
    // A repeated key may be listed again or not; the first occurrence counts.
    std::vector<std::string> k;
    for (const std::string& x : keys(s.name)) {
      bool again = false;
      for (const std::string& y : k) again = again || sameKey(x, y);
      if (!again) k.push_back(x);
    }
    std::vector<std::string> wantKeys;
    for (auto& e : s.entries) wantKeys.push_back(e.first);
    std::string ks;
    for (const std::string& x : k) ks += fuzz::show(x) + " ";
    FUZZ_CHECK(k == wantKeys, "keys of [" + s.name + "] listed " + ks + "in " + fuzz::show(text));
    for (auto& e : s.entries) {
      std::string expected = e.second.empty() ? kDefault : e.second;
      // The listed name and the key without its blanks find the same.
      for (const std::string& name : {e.first, keyName(e.first)}) {
        std::string got = lookup(s.name, name);
        FUZZ_CHECK(got == expected, "[" + s.name + "] " + fuzz::show(name) + " reads " + fuzz::show(got) +
                                        ", the file has " + fuzz::show(e.second) + " in " + fuzz::show(text));
      }
      if (!e.second.empty()) checkCut(s.name, e.first, e.second);
    }
  }
}

// Pieces of the text's lines a caller might ask for: what stands between
// '[' and ']', what stands before '='; each also upper- and lower-cased and
// with blanks round it.
std::vector<std::string> askedNames(const std::string& text, bool sections, size_t most) {
  std::vector<std::string> raw = {"", "Missing"};
  for (const std::string& s : ::sections()) raw.push_back(s);
  for (size_t at = 0; at < text.size();) {
    size_t nl = text.find('\n', at);
    std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    at = nl == std::string::npos ? text.size() : nl + 1;
    if (sections) {
      size_t o = line.find('[');
      size_t c = line.find(']', o == std::string::npos ? 0 : o);
      if (o != std::string::npos && c != std::string::npos) raw.push_back(line.substr(o + 1, c - o - 1));
    } else if (size_t eq = line.find('='); eq != std::string::npos) {
      raw.push_back(line.substr(0, eq));
    }
  }
  std::vector<std::string> out;
  for (std::string n : raw) {
    n.resize(strnlen(n.c_str(), n.size()));  // C texts end at a NUL
    std::string up = n, low = n;
    for (char& c : up) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    for (char& c : low) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    for (const std::string& v : {n, up, low, " " + n + "\t"}) {
      bool have = false;
      for (const std::string& o : out) have = have || o == v;
      if (!have) out.push_back(v);
      if (out.size() >= most) return out;
    }
  }
  return out;
}

// The result and the whole buffer of a lookup, through the index or the scan.
std::string answer(const char* section, const char* key, ZUSIZE_T size, bool indexed) {
  zuIniIndexed = indexed;
  std::vector<char> buf(size + 1, '\x7f');
  int32_t n = zuGetPrivateProfileString(section, key, kDefault, buf.data(), size, kFile);
  zuIniIndexed = true;
  return std::to_string(n) + ":" + std::string(buf.data(), buf.size());
}

void checkIndex(const std::string& text) {
  const std::vector<std::string> secs = askedNames(text, true, 24);
  const std::vector<std::string> keys = askedNames(text, false, 48);
  for (ZUSIZE_T size : {ZUSIZE_T(4096), ZUSIZE_T(3)})
    FUZZ_CHECK(answer(nullptr, nullptr, size, true) == answer(nullptr, nullptr, size, false),
               "the section lists differ in " + fuzz::show(text));
  for (const std::string& s : secs) {
    FUZZ_CHECK(answer(s.c_str(), nullptr, 4096, true) == answer(s.c_str(), nullptr, 4096, false),
               "the key lists of [" + fuzz::show(s) + "] differ in " + fuzz::show(text));
    for (const std::string& k : keys)
      for (ZUSIZE_T size : {ZUSIZE_T(512), ZUSIZE_T(2)}) {
        std::string indexed = answer(s.c_str(), k.c_str(), size, true);
        std::string scanned = answer(s.c_str(), k.c_str(), size, false);
        FUZZ_CHECK(indexed == scanned, "[" + fuzz::show(s) + "] " + fuzz::show(k) + " reads " +
                                           fuzz::show(indexed.substr(0, 40)) + " through the index, " +
                                           fuzz::show(scanned.substr(0, 40)) + " by the scan, in " +
                                           fuzz::show(text));
      }
  }
}

struct Known {
  std::string section, key, value;
};

// Every listed key of every listed section and what it reads.
std::vector<Known> everything() {
  std::vector<Known> out;
  for (const std::string& s : sections()) {
    if (s.empty()) continue;
    for (const std::string& k : keys(s))
      if (!k.empty()) out.push_back({s, k, lookup(s, k)});
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::begin();
  fuzz::Input in(data, size);
  std::string command = in.line();
  const std::string text = in.rest();
  std::vector<std::string> fields;
  for (size_t at = 0;;) {
    size_t tab = command.find('\t', at);
    fields.push_back(command.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
    fields.back().resize(strnlen(fields.back().c_str(), fields.back().size()));  // C texts end at a NUL
    if (tab == std::string::npos || fields.size() == 3) break;
    at = tab + 1;
  }
  putFile(text);

  for (const std::string& s : sections())
    FUZZ_CHECK(s.find('\n') == std::string::npos, "section " + fuzz::show(s) + " listed from " + fuzz::show(text));
  Model m;
  if (plainModel(text, &m)) checkModel(m, text);
  checkIndex(text);

  const std::vector<Known> before = everything();
  const std::vector<std::string> listedBefore = sections();
  const std::string& section = fields[0];
  const char* key = fields.size() > 1 ? fields[1].c_str() : nullptr;
  const char* value = fields.size() > 2 ? fields[2].c_str() : nullptr;
  fuzz::begin();
  int ok = zuWritePrivateProfileString(section.c_str(), key, value, kFile);
  const std::string what = "write [" + fuzz::show(section) + "] " + (key ? fuzz::show(key) : "(section)") + " = " +
                           (value ? fuzz::show(value) : "(delete)") + " into " + fuzz::show(text);
  if (!ok) {
    FUZZ_CHECK(fuzz::errors().getCount() > 0 || fuzz::errors().isMemoryPending(), "failed silently: " + what);
    FUZZ_CHECK(fileText() == text, "failed but changed the file: " + what + "\n  now " + fuzz::show(fileText()));
  } else if (key && value) {
    // A write into a listed section finds it: no second header.
    bool wasListed = false;
    for (const std::string& s : listedBefore) wasListed = wasListed || sameName(s, section);
    if (wasListed)
      FUZZ_CHECK(sections().size() == listedBefore.size(),
                 "added a header for a listed section: " + what + "\n  file " + fuzz::show(fileText()));
    std::string got = lookup(section, key);
    FUZZ_CHECK(got == (*value ? std::string(value) : std::string(kDefault)),
               "reads back " + fuzz::show(got) + " after " + what + "\n  file " + fuzz::show(fileText()));
    if (*value) checkCut(section, key, value);
  }

  for (const Known& k : before) {
    if (sameName(k.section, section) && (!key || sameName(keyName(k.key), keyName(key)))) continue;
    std::string got = lookup(k.section, k.key);
    FUZZ_CHECK(got == k.value, "[" + k.section + "] " + fuzz::show(k.key) + " read " + fuzz::show(k.value) +
                                   ", after " + what + " reads " + fuzz::show(got) + "\n  file " +
                                   fuzz::show(fileText()));
  }
  return 0;
}
