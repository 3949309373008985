// The SQL Server driver's own profile reader and writer over a private
// .odbc.ini.
//
// Input: the first line names one write, its fields separated by tabs:
// "section<TAB>key<TAB>value" writes the value, "section<TAB>key" deletes the
// entry, "section" alone deletes the section. The rest of the input is the
// file, read through the name ".odbc.ini" (ODBCINI points into a private
// directory).
//
// Checks, against a model of plain lines (a header "[name]", an entry
// "key=value" with the blanks round both trimmed, anything else a text
// line; a NUL ends the file as the reader sees it):
// - every section's key listing is the model's keys of the first section of
//   that name (without regard to case), in file order;
// - every listed key looks up the model's value of its first entry, a
//   quoted value without its quotes, and cut to a buffer of exact size;
// - a write that succeeds leaves exactly the model's file after the same
//   change (the file untouched when nothing changes) and reads back; a
//   write that fails leaves the file as it was.
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fuzzsupport.h"
#include "tdsini.h"

namespace {

const char* const kFile = ".odbc.ini";
const char* const kDefault = "\n-default-\n";

std::string path() { return fuzz::home() + "/.odbc.ini"; }

std::string fileText() {
  std::ifstream in(path(), std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void putFile(const std::string& text) {
  int fd = open(path().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) || close(fd) != 0) {
    perror("writing the INI file");
    abort();
  }
}

struct Line {
  char type;
  std::string name, value;
};

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

std::vector<Line> model(std::string text) {
  text = text.substr(0, strnlen(text.c_str(), text.size()));
  if (text.empty() || text.back() != '\n') text.push_back('\n');
  std::vector<Line> lines;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    std::string raw = text.substr(start, nl - start);
    std::string s = raw.substr(std::min(raw.find_first_not_of(" \t"), raw.size()));
    size_t close = s.size() > 2 && s[0] == '[' ? s.find(']', 2) : std::string::npos;
    size_t eq = s.empty() ? std::string::npos : s.find('=', 1);
    if (close != std::string::npos) {
      lines.push_back({'S', trim(s.substr(1, close - 1)), ""});
    } else if (eq != std::string::npos) {
      lines.push_back({'E', trim(s.substr(0, eq)), trim(s.substr(eq + 1))});
    } else {
      lines.push_back({'N', "", trim(s)});
    }
  }
  return lines;
}

bool same(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

// Index of the first section of the name, or -1; its first entry of key.
int findSection(const std::vector<Line>& lines, const std::string& section) {
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].type == 'S' && same(lines[i].name, section)) return static_cast<int>(i);
  }
  return -1;
}

int findEntry(const std::vector<Line>& lines, int s, const std::string& key) {
  for (size_t i = static_cast<size_t>(s) + 1; i < lines.size() && lines[i].type != 'S'; ++i) {
    if (lines[i].type == 'E' && same(lines[i].name, key)) return static_cast<int>(i);
  }
  return -1;
}

std::string unquoted(const std::string& v) {
  if (v.size() >= 2 && (v[0] == '\'' || v[0] == '"') && v.back() == v[0]) return v.substr(1, v.size() - 2);
  return v;
}

std::string render(const std::vector<Line>& lines) {
  std::string out;
  for (const Line& l : lines) {
    if (l.type == 'E') out += l.name + "=" + l.value + "\n";
    if (l.type == 'N') out += l.value + "\n";
    if (l.type == 'S') out += "[" + l.name + "]\n";
  }
  return out;
}

// The model's change; false when there is nothing to do.
bool change(std::vector<Line>& lines, const std::string& section, const std::string* key, const std::string* value) {
  int s = findSection(lines, section);
  int e = s >= 0 && key ? findEntry(lines, s, *key) : -1;
  if (key && value) {
    if (s < 0) {
      lines.push_back({'N', "", ""});
      lines.push_back({'S', section, ""});
      lines.push_back({'E', *key, *value});
    } else if (e >= 0) {
      if (lines[static_cast<size_t>(e)].value == *value) return false;
      lines[static_cast<size_t>(e)].value = *value;
    } else {
      size_t at = static_cast<size_t>(s);
      for (size_t i = at + 1; i < lines.size() && lines[i].type != 'S'; ++i) {
        if (lines[i].type == 'E') at = i;
      }
      lines.insert(lines.begin() + static_cast<long>(at) + 1, Line{'E', *key, *value});
    }
    return true;
  }
  if (key) {
    if (e < 0) return false;
    lines[static_cast<size_t>(e)].type = 'D';
    return true;
  }
  if (s < 0) return false;
  lines[static_cast<size_t>(s)].type = 'D';
  for (size_t i = static_cast<size_t>(s) + 1; i < lines.size() && lines[i].type != 'S'; ++i) {
    if (lines[i].type == 'E') lines[i].type = 'D';
  }
  return true;
}

std::string get(const std::string& section, const char* key, int size) {
  std::vector<char> buffer(static_cast<size_t>(size) + 1, '\x7f');
  int n = tdsw::MSSQLGetPrivateProfileString(section.c_str(), key, kDefault, buffer.data(), size, kFile);
  FUZZ_CHECK(n >= 0 && n < size, "result " + std::to_string(n) + " for a buffer of " + std::to_string(size));
  FUZZ_CHECK(buffer[static_cast<size_t>(size)] == '\x7f', "written beyond the buffer");
  return std::string(buffer.data(), static_cast<size_t>(n));
}

// Lookups and listings of every section and key against the model.
void checkReads(const std::vector<Line>& lines) {
  for (size_t s = 0; s < lines.size(); ++s) {
    if (lines[s].type != 'S' || lines[s].name.empty() || findSection(lines, lines[s].name) != static_cast<int>(s))
      continue;
    const std::string& section = lines[s].name;
    std::string want;
    for (size_t i = s + 1; i < lines.size() && lines[i].type != 'S'; ++i) {
      if (lines[i].type == 'E') want += lines[i].name + std::string(1, '\0');
    }
    std::string listed = get(section, nullptr, 1 << 16);
    if (want.empty()) want = std::string(1, '\0');  // an empty section gives one NUL and the result 1
    FUZZ_CHECK(listed == want, "keys of [" + fuzz::show(section) + "]: " + fuzz::show(listed));
    for (size_t i = s + 1; i < lines.size() && lines[i].type != 'S'; ++i) {
      if (lines[i].type != 'E' || findEntry(lines, static_cast<int>(s), lines[i].name) != static_cast<int>(i))
        continue;
      std::string value = unquoted(lines[i].value);
      std::string got = get(section, lines[i].name.c_str(), 1 << 16);
      FUZZ_CHECK(got == value, fuzz::show(section) + "/" + fuzz::show(lines[i].name) + ": " + fuzz::show(got));
      int exact = static_cast<int>(value.size() > 1 ? value.size() - 1 : 1);
      std::string cut = get(section, lines[i].name.c_str(), exact);
      FUZZ_CHECK(cut == value.substr(0, static_cast<size_t>(exact - 1)), "cut: " + fuzz::show(cut));
    }
  }
}

std::vector<std::string> split(const std::string& line) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
    out.push_back(line.substr(start, tab - start));
  out.push_back(line.substr(start));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::begin();
  fuzz::Input in(data, size);
  std::vector<std::string> op = split(in.line());
  // The fields are C strings.
  for (std::string& field : op) field.resize(strlen(field.c_str()));
  std::string text = in.rest();
  putFile(text);
  std::vector<Line> lines = model(text);
  checkReads(lines);

  const std::string& section = op[0];
  const std::string* key = op.size() > 1 ? &op[1] : nullptr;
  const std::string* value = op.size() > 2 ? &op[2] : nullptr;
  if (section.empty()) return 0;
  int rc = tdsw::MSSQLWritePrivateProfileString(section.c_str(), key ? key->c_str() : nullptr,
                                                value ? value->c_str() : nullptr, kFile);
  std::string after = fileText();
  if (rc != 1) {
    FUZZ_CHECK(after == text, "a failed write changed the file");
    return 0;
  }
  std::vector<Line> changed = lines;
  bool changes = change(changed, section, key, value);
  FUZZ_CHECK(after == (changes ? render(changed) : text), "after the write: " + fuzz::show(after));
  std::vector<Line> reread = model(after);
  checkReads(reread);
  if (key && value) {
    std::string got = get(section, key->c_str(), 1 << 16);
    FUZZ_CHECK(got == unquoted(*value), "written " + fuzz::show(*value) + ", read " + fuzz::show(got));
  }
  return 0;
}
