/*
 * Builds the process-wide state on demand: home(), begin() and errors() all go through env(),
 * whose first call makes the temporary directory, redirects the environment variables and
 * registers the error list. begin() empties that one list, and errorNumbers() and anyError() read
 * it, so a target collects its results before the next begin(). The Input readers advance one
 * shared pointer, so the order of calls decides which bytes each gets. wide() and show() keep no
 * state.
 */
#include "fuzzsupport.h"

#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>

#include <vector>

#include "zuerror.h"

// Module name of the fuzz programs (each deliverable names its own).
const char* BASEHINST = "uxutlfuzz";

namespace fuzz {

namespace {
struct Environment {
  std::string home;
  ZuErrorList* list = nullptr;
  Environment() {
    const char* base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/zufuzz.XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    // mkdtemp overwrites the X's in place, so it needs a writable, NUL-ended copy.
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) {
      perror("mkdtemp");
      abort();
    }
    home = buf.data();
    setenv("HOME", home.c_str(), 1);
    setenv("ODBCINI", (home + "/.odbc.ini").c_str(), 1);
    setenv("ODBCINST", (home + "/.odbcinst.ini").c_str(), 1);
    setenv("ODBCSYSINI", home.c_str(), 1);
    setenv("ZU_TMPDIR", home.c_str(), 1);
    setenv("KW_INSTALLDIR", home.c_str(), 1);
    unsetenv("ODBC_INI");
    unsetenv("ODBCINSTINI");
    list = new ZuErrorList(nullptr, 1);
    ZuErrorKeeper::setErrorList(list);
  }
  // Removed at a normal exit; a failed check aborts and leaves what the
  // target wrote there for a look.
  ~Environment() { nftw(home.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS); }
  // FTW_DEPTH hands over a directory's contents before the directory itself, which is therefore
  // empty when remove() reaches it; FTW_PHYS keeps the walk from following symbolic links out of
  // the tree.
  static int removeEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }
};

Environment& env() {
  static Environment e;
  return e;
}
}  // namespace

const std::string& home() { return env().home; }

void begin() { env().list->clear(); }

ZuErrorList& errors() { return *env().list; }

std::string errorNumbers() {
  ZuErrorList& l = errors();
  // A pending memory error comes first, as in "memory,2704".
  std::string out = l.isMemoryPending() ? "memory" : "";
  for (ZUSIZE_T i = 0; i < l.getCount(); i++) {
    if (!out.empty()) out += ",";
    out += std::to_string(l.errorAt(i)->number);
  }
  return out;
}

bool anyError() {
  ZuErrorList& l = errors();
  for (ZUSIZE_T i = 0; i < l.getCount(); i++)
    if (!l.errorAt(i)->isWarning()) return true;
  return false;
}

void fail(const char* file, int line, const std::string& what) {
  fprintf(stderr, "\n==== fuzz check failed at %s:%d\n  %s\n", file, line, what.c_str());
  fflush(stderr);
  abort();
}

std::string Input::line() {
  const uint8_t* q = p_;
  while (q < end_ && *q != '\n') q++;
  std::string s(reinterpret_cast<const char*>(p_), static_cast<size_t>(q - p_));
  // Steps over the line feed only if one was found: "a\n\nb" reads as "a", "", "b", and then the
  // input is empty.
  p_ = q < end_ ? q + 1 : q;
  return s;
}

std::string Input::rest() {
  std::string s(reinterpret_cast<const char*>(p_), remaining());
  p_ = end_;
  return s;
}

std::u16string wide(const std::string& bytes) {
  std::u16string out;
  const size_t n = bytes.size();
  auto at = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  // The bounds test makes a sequence cut off by the end of the input fall through to the
  // single-byte case.
  auto cont = [&](size_t i) { return i < n && (at(i) & 0xC0) == 0x80; };
  for (size_t i = 0; i < n;) {
    unsigned char b = at(i);
    if (b >= 0xC2 && b <= 0xDF && cont(i + 1)) {
      out.push_back(static_cast<char16_t>(((b & 0x1F) << 6) | (at(i + 1) & 0x3F)));
      i += 2;
    } else if (b >= 0xE0 && b <= 0xEF && cont(i + 1) && cont(i + 2) && (b != 0xE0 || at(i + 1) >= 0xA0)) {
      // ED A0 80 gives the lone surrogate D800.
      out.push_back(static_cast<char16_t>(((b & 0x0F) << 12) | ((at(i + 1) & 0x3F) << 6) | (at(i + 2) & 0x3F)));
      i += 3;
    } else if (b >= 0xF0 && b <= 0xF4 && cont(i + 1) && cont(i + 2) && cont(i + 3) &&
               (b != 0xF0 || at(i + 1) >= 0x90) && (b != 0xF4 || at(i + 1) < 0x90)) {
      // F0 9F 98 80 gives 1F600; less 0x10000 that is F600, split into D83D and DE00.
      uint32_t c = (static_cast<uint32_t>(b & 0x07) << 18) | ((at(i + 1) & 0x3F) << 12) | ((at(i + 2) & 0x3F) << 6) |
                   (at(i + 3) & 0x3F);
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
      i += 4;
    } else {
      // Consumes just this byte, so those after it are examined afresh: E2 82 41 gives 00E2, 0082,
      // 0041.
      out.push_back(static_cast<char16_t>(b));
      i++;
    }
  }
  return out;
}

std::string show(const std::string& s) {
  std::string out;
  char tmp[8];
  // Unsigned, since a negative char would be sign-extended and print as more than two hex digits.
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      snprintf(tmp, sizeof tmp, "\\x%02X", c);
      out += tmp;
    }
  }
  return "\"" + out + "\"";
}

std::string show(const std::u16string& s) {
  std::string out;
  char tmp[8];
  for (char16_t c : s) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      snprintf(tmp, sizeof tmp, "\\u%04X", static_cast<unsigned>(c));
      out += tmp;
    }
  }
  return "u\"" + out + "\"";
}

}  // namespace fuzz
