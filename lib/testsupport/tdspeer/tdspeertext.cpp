// Text pointers as a server hands them out: a batch that inserts or
// updates rows and selects TEXTPTR of their text columns gets the row count
// and a result of 16-byte pointers (varbinary(16)); WRITETEXT and
// UPDATETEXT commands are taken with a DONE, and their bulk data (packet
// type 7) is answered in Peer::handle.
#include <cctype>

#include "tdspeer.h"

namespace tdspeer {

namespace {

std::string upper(const std::string& s) {
  std::string u = s;
  for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return u;
}

std::string stripped(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  return b == std::string::npos ? "" : s.substr(b);
}

// The names inside the TEXTPTR(...) items of a select list.
std::vector<std::string> pointerColumns(const std::string& text) {
  std::vector<std::string> names;
  const std::string u = upper(text);
  for (size_t at = u.find("TEXTPTR("); at != std::string::npos; at = u.find("TEXTPTR(", at + 8)) {
    size_t close = u.find(')', at + 8);
    if (close == std::string::npos) break;
    names.push_back(text.substr(at + 8, close - at - 8));
  }
  return names;
}

Bytes withLength(uint8_t token, const Bytes& body) { return u8(token) + le16(static_cast<unsigned>(body.size())) + body; }

// varbinary(16) columns, nullable, and one row per pointer row.
Bytes pointerResult(const std::vector<std::string>& names, unsigned rows, uint8_t version, bool null = false) {
  Bytes out;
  const Bytes format = le16(0) + le16(0x0001) + u8(0x25) + u8(16);
  if (version == kTds42) {
    Bytes n, f;
    for (const std::string& name : names) {
      n += bVarChar(name, version);
      f += format;
    }
    out = withLength(0xA0, n) + withLength(0xA1, f);
  } else {
    out = u8(0x81) + le16(static_cast<unsigned>(names.size()));
    for (const std::string& name : names) out += format + bVarChar(name, version);
  }
  for (unsigned r = 1; r <= rows; ++r) {
    out += u8(0xD1);
    for (unsigned k = 1; k <= names.size(); ++k) out += null ? u8(0) : u8(16) + textPointer(r, k);
  }
  return out;
}

}  // namespace

Bytes textPointer(unsigned row, unsigned column) {
  Bytes p;
  for (unsigned i = 0; i < 16; ++i) p += u8((0xA0 + row * 16 + column * 4 + i) & 0xFF);
  return p;
}

bool textPointerReply(const std::string& text, uint8_t version, unsigned rows, bool nullBeforeUpdate, Bytes* out) {
  const std::string t = upper(stripped(text));
  if (t.rfind("UPDATETEXT BULK ", 0) == 0 || t.find("WRITETEXT BULK ") != std::string::npos) {
    *out = done();
    return true;
  }
  const std::vector<std::string> names = pointerColumns(text);
  if (names.empty()) return false;
  const uint16_t more = kDoneMore | kDoneCount;
  if (t.rfind("INSERT", 0) == 0) {
    // The insert's count, then the pointers of the rows it made.
    *out = done(more, 0xC3, rows) + pointerResult(names, rows, version) + done(kDoneCount, 0xC1, rows);
    return true;
  }
  if (t.rfind("SELECT TEXTPTR(", 0) == 0) {
    const bool update = t.find(" UPDATE ") != std::string::npos;
    *out = pointerResult(names, rows, version, update && nullBeforeUpdate);
    if (update)
      *out += done(more, 0xC1, rows) + done(kDoneCount, 0xC5, rows);
    else
      *out += done(kDoneCount, 0xC1, rows);
    return true;
  }
  return false;
}

}  // namespace tdspeer
