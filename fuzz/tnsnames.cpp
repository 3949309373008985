// The tnsnames.ora lookup over a file of the fuzzer's making: the input is
// written as tnsnames.ora under a private TNS_ADMIN, and every name that
// stands before a "=" or a "," in it (at most 12) is looked up, with one name
// that is not there.
//
// Checks:
// - a lookup ends with 0 (descriptors or none) or 1, and the file is found;
// - every value taken is a non-empty slice of the file without its comment
//   lines (values are the file's own text);
// - no more descriptors than DESCRIPTION words, no more addresses than
//   ADDRESS words in the file.
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "fuzzsupport.h"
#include "or8tnsnames.h"
#include "zumemory.h"

namespace {

bool nameChar(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
         c == '-';
}

// The file as the lookup reads it: pieces (up to a line feed, at most 4096
// bytes) whose first byte is "#" left out.
std::string withoutComments(const std::string& file) {
  std::string out;
  size_t at = 0;
  while (at < file.size()) {
    size_t end = at;
    while (end < file.size() && end - at < 4096) {
      if (file[end++] == '\n') break;
    }
    if (file[at] != '#') out += file.substr(at, end - at);
    at = end;
  }
  return out;
}

size_t count(const std::string& text, const char* word) {
  size_t n = 0;
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) n++;
  return n;
}

std::vector<std::string> names(const std::string& text) {
  std::vector<std::string> out;
  for (size_t at = 0; at < text.size() && out.size() < 12;) {
    if (!nameChar(static_cast<unsigned char>(text[at]))) {
      at++;
      continue;
    }
    size_t end = at;
    while (end < text.size() && nameChar(static_cast<unsigned char>(text[end]))) end++;
    size_t after = end;
    while (after < text.size() && (text[after] == ' ' || text[after] == '\t' || text[after] == '\n')) after++;
    if (after < text.size() && (text[after] == '=' || text[after] == ',')) out.push_back(text.substr(at, end - at));
    at = end;
  }
  out.push_back("NOT-IN-THE-FILE");
  return out;
}

void checkValue(const unsigned short* v, const std::string& text, const char* what) {
  if (!v) return;
  std::string s;
  for (; *v; v++) {
    FUZZ_CHECK(*v < 0x100, std::string(what) + ": a unit beyond a byte");
    s += static_cast<char>(*v);
  }
  FUZZ_CHECK(!s.empty(), std::string(what) + ": empty value");
  FUZZ_CHECK(text.find(s) != std::string::npos, std::string(what) + " \"" + fuzz::show(s) + "\" is not in the file");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::begin();
  static const std::string dir = [] {
    std::string d = fuzz::home() + "/tns";
    mkdir(d.c_str(), 0700);
    setenv("TNS_ADMIN", d.c_str(), 1);
    return d;
  }();
  std::string file(reinterpret_cast<const char*>(data), size);
  {
    FILE* f = fopen((dir + "/tnsnames.ora").c_str(), "wb");
    if (!f) return 0;
    fwrite(file.data(), 1, file.size(), f);
    fclose(f);
  }
  std::string text = withoutComments(file);
  size_t descriptions = count(text, "DESCRIPTION");
  size_t addressWords = count(text, "ADDRESS");
  for (const std::string& name : names(text)) {
    unsigned short* current = nullptr;
    ZuArray found;
    int again = 0;
    int rc = or8GetServerSection(&current, &found, reinterpret_cast<const unsigned char*>(name.c_str()), &again);
    FUZZ_CHECK(rc == 0 || rc == 1, "lookup of " + name + ": " + std::to_string(rc));
    FUZZ_CHECK(again == 0 && current, "the file was not found");
    FUZZ_CHECK(found.getCount() <= descriptions, "more descriptors than descriptions");
    size_t addresses = 0;
    for (ZUSIZE_T i = 0; i < found.getCount(); i++) {
      auto* d = static_cast<TTCConnData*>(found.at(i));
      checkValue(d->sid, text, "SID");
      checkValue(d->serviceName, text, "SERVICE_NAME");
      checkValue(d->ur, text, "UR");
      checkValue(d->typeOfService, text, "TYPE_OF_SERVICE");
      FUZZ_CHECK(d->serverMode >= 0 && d->serverMode <= 2, "server mode " + std::to_string(d->serverMode));
      for (ZUSIZE_T j = 0; j < d->addresses.getCount(); j++) {
        auto* a = static_cast<TTCAddress*>(d->addresses.at(j));
        checkValue(a->hostName, text, "HOST");
        checkValue(a->portNumber, text, "PORT");
        checkValue(a->protocol, text, "PROTOCOL");
        addresses++;
      }
    }
    FUZZ_CHECK(addresses <= addressWords, "more addresses than ADDRESS words");
    found.deleteContents();
    ramFree(current);
  }
  return 0;
}
