// The test stand-in for the dialog library: instead of a window it follows
// the script that TDSDIALOG_SCRIPT names, one command a line:
//   record FILE     what the driver handed over, written to FILE
//   set ID TEXT     the entry of keyword id ID becomes TEXT, marked present
//   return N        the dialog's result (1 confirmed, 0 cancelled, -1 failed)
// It knows the record only by its byte offsets, as a real dialog would.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

const size_t kEntries = 60, kEntrySize = 8196, kEntryUnits = 4097, kFocus = 393468, kCompletion = 393470,
             kResultFlags = 393472, kMessage = 401732, kMessageUnits = 513;

uint16_t get16(const unsigned char* r, size_t at) { return static_cast<uint16_t>(r[at] | (r[at + 1] << 8)); }
void put16(unsigned char* r, size_t at, uint16_t v) {
  r[at] = static_cast<unsigned char>(v);
  r[at + 1] = static_cast<unsigned char>(v >> 8);
}

// UTF-16 units at `at` (at most max) as UTF-8.
std::string text(const unsigned char* r, size_t at, size_t max) {
  std::string out;
  for (size_t i = 0; i < max; ++i) {
    unsigned u = get16(r, at + 2 * i);
    if (!u) break;
    if (u < 0x80) {
      out += static_cast<char>(u);
    } else if (u < 0x800) {
      out += static_cast<char>(0xC0 | (u >> 6));
      out += static_cast<char>(0x80 | (u & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (u >> 12));
      out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (u & 0x3F));
    }
  }
  return out;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int sqlserver_connect_dialog_backend(void* window, void* record,
                                                                                      const char* driverName) {
  const char* script = getenv("TDSDIALOG_SCRIPT");
  if (!script || !record) return -1;
  std::ifstream in(script);
  if (!in) return -1;
  unsigned char* r = static_cast<unsigned char*>(record);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    if (command == "record") {
      std::string file;
      words >> file;
      std::ofstream out(file);
      out << "window=" << (window ? "yes" : "no") << "\n"
          << "driver=" << (driverName ? driverName : "") << "\n"
          << "kind=" << get16(r, 0) << "\n"
          << "focus=" << get16(r, kFocus) << "\n"
          << "completion=" << get16(r, kCompletion) << "\n"
          << "result=" << get16(r, kResultFlags) << "\n";
      for (size_t id = 0; id < 48; ++id) {
        const size_t at = kEntries + kEntrySize * id;
        if (get16(r, at) & 0x01) out << "entry" << id << "=" << text(r, at + 2, kEntryUnits) << "\n";
      }
      out << "message=" << text(r, kMessage, kMessageUnits) << "\n";
    } else if (command == "set") {
      size_t id = 48;
      words >> id;
      if (id >= 48) return -1;
      std::string value;
      std::getline(words >> std::ws, value);
      const size_t at = kEntries + kEntrySize * id;
      size_t i = 0;
      for (; i < value.size() && i + 1 < kEntryUnits; ++i) put16(r, at + 2 + 2 * i, static_cast<unsigned char>(value[i]));
      put16(r, at + 2 + 2 * i, 0);
      put16(r, at, static_cast<uint16_t>(get16(r, at) | 0x01));
    } else if (command == "return") {
      int result = -1;
      words >> result;
      return result;
    }
  }
  return -1;
}
