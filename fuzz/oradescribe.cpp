// Procedure description from the argument view's rows and the rewrite of
// the call with a placeholder per REF CURSOR argument, and the dictionary
// queries built from names.
//
// Input: byte 0: bit 0 the call has a return target, bit 1 a replacement
// name, bit 2 the synonym query reads the DBA views; byte 1 the database
// code page (0 UTF-8 871, 1 a code page of 2064 to 2078, else AL16UTF16
// 2000); byte 2 the object kind of the argument query. Then lines: the call
// text (fuzz::wide), the replacement name, the owner, then one line per
// argument row: name bytes, 0x01, DATA_TYPE, 0x01, IN_OUT.
//
// The same rows also come as fetched into the argument query's columns,
// each text's returned length its field's (longer than the column's room
// at will), the name's character count its byte count plus the row's
// index, and an empty field NULL.
//
// Checks, beside: the fetched rows give one record each, whatever their
// lengths, with names of at most 29 units that begin the fetched bytes.
// Checks: records keep at most 29 name units, form 1 or 2, direction 0-2
// and the type code of their type name; the rewrite fails exactly when it
// posts; without REF CURSORs it reports none and leaves the text; with them
// every REF CURSOR is 116, the text only grows (the old text is a
// subsequence of the new one when no name is replaced) and holds :C1 ... in
// order, one per REF CURSOR that is no return value (unless a REF CURSOR's
// name holds ":C" itself); the queries' literals
// hold the names as given; a call names the member written behind its
// package prefix.
#include <cstring>
#include <string>
#include <vector>

#include "fuzzsupport.h"
#include "or8describe.h"
#include "zuerror.h"

namespace {

const unsigned short* U(const std::u16string& s) { return reinterpret_cast<const unsigned short*>(s.data()); }
std::u16string units(const ZuStringW& s) { return std::u16string(reinterpret_cast<const char16_t*>(s.data), s.length); }

bool subsequence(const std::u16string& small, const std::u16string& big) {
  size_t j = 0;
  for (size_t i = 0; i < big.size() && j < small.size(); i++)
    if (big[i] == small[j]) j++;
  return j == small.size();
}

std::u16string doubled(const std::u16string& s) {
  std::u16string out = u"'";
  for (char16_t u : s) {
    out += u;
    if (u == '\'') out += u;
  }
  return out + u"'";
}

void checkQueries(bool dba, const std::u16string& owner, const std::u16string& name, uint8_t kind,
                  const std::string& shown) {
  ZuStringW out;
  int rc = or8SynonymQueryText(dba, U(owner), owner.size(), U(name), name.size(), &out);
  FUZZ_CHECK(rc == 0 || fuzz::anyError(), shown);
  if (!rc) {
    std::u16string want = std::u16string(u"SELECT TABLE_OWNER, TABLE_NAME FROM SYS.") + (dba ? u"DBA" : u"ALL") +
                          u"_SYNONYMS WHERE 1=1";
    if (!owner.empty()) want += u" AND OWNER = " + (owner == u" USER " ? owner : doubled(owner));
    if (!name.empty()) want += u" AND SYNONYM_NAME = " + doubled(name.substr(0, name.find(u'.')));
    FUZZ_CHECK(units(out) == want, "synonym query " + fuzz::show(units(out)) + " of " + shown);
  }
  fuzz::errors().clear();
  ZuStringW query;
  rc = or8ArgumentQueryText(4711, kind, U(name), name.size(), &query);
  FUZZ_CHECK(rc == 0 || fuzz::anyError(), shown);
  if (!rc) {
    const std::u16string q = units(query);
    const std::u16string tail = u" ORDER BY POSITION";
    FUZZ_CHECK(q.size() >= tail.size() && q.compare(q.size() - tail.size(), tail.size(), tail) == 0, shown);
    std::u16string member = name;
    if (member.size() >= 2 && member.front() == '"' && member.back() == '"') member = member.substr(1, member.size() - 2);
    const std::u16string condition = u"4711 AND OBJECT_NAME = " + doubled(member) + tail;
    const bool filtered = kind == 5 && !name.empty();
    FUZZ_CHECK(!filtered || (q.size() >= condition.size() &&
                             q.compare(q.size() - condition.size(), condition.size(), condition) == 0),
               "argument query " + fuzz::show(q) + " of " + shown);
    FUZZ_CHECK(filtered || q.find(u"4711 ORDER BY POSITION") != std::u16string::npos, shown);
  }
  fuzz::errors().clear();
}

// The rows as the argument query fetched them.
void checkFetchedRows(const std::vector<std::string>& rows, int32_t codePage, const std::string& shown) {
  objectType columns[OR8_ARGUMENT_COLUMNS];
  or8ArgumentColumns(columns);
  const uint32_t n = static_cast<uint32_t>(rows.size());
  const uint32_t slots = n ? n : 1;
  std::vector<std::vector<unsigned char>> blocks(OR8_ARGUMENT_COLUMNS);
  std::vector<std::vector<int16_t>> indicators(OR8_ARGUMENT_COLUMNS, std::vector<int16_t>(slots, -1));
  std::vector<std::vector<uint16_t>> lengths(OR8_ARGUMENT_COLUMNS, std::vector<uint16_t>(slots, 0));
  for (uint16_t k = 0; k < OR8_ARGUMENT_COLUMNS; k++) {
    const size_t stride = (columns[k].elementLength + 3u) & ~3u;
    blocks[k].assign(stride * slots, 0);
    columns[k].data = blocks[k].data();
    columns[k].indicators = indicators[k].data();
    columns[k].lengths = lengths[k].data();
  }
  // Text fields into ARGUMENT_NAME, DATA_TYPE and IN_OUT; numbers beside.
  static const uint16_t kTexts[3] = {3, 4, 6};
  for (uint32_t i = 0; i < n; i++) {
    std::string fields[3];
    size_t f = 0;
    for (char c : rows[i]) (c == 1 && f < 2) ? void(f++) : void(fields[f] += c);
    for (int t = 0; t < 3; t++) {
      objectType& c = columns[kTexts[t]];
      if (fields[t].empty()) continue;
      const size_t stride = (c.elementLength + 3u) & ~3u;
      memcpy(c.data + i * stride, fields[t].data(), fields[t].size() < stride ? fields[t].size() : stride);
      c.indicators[i] = 0;
      c.lengths[i] = static_cast<uint16_t>(fields[t].size());
    }
    for (uint16_t k : {1, 7, 8, 9, 10}) {
      const int32_t v = k == 10 ? static_cast<int32_t>(fields[0].size() + i) : static_cast<int32_t>(i) - 2;
      memcpy(columns[k].data + i * 4u, &v, 4);
      columns[k].indicators[i] = (k == 10 && fields[0].empty()) || (k == 9 && i % 3 == 0) ? -1 : 0;
    }
  }
  ProcColInfo info;
  FUZZ_CHECK(or8ArgumentsFromRows(columns, n, codePage, &info) == 0, "memory");
  FUZZ_CHECK(info.argCount == n, "fetched rows " + shown);
  for (uint32_t i = 0; i < info.argCount; i++) {
    const ProcArgument& a = info.args[i];
    FUZZ_CHECK(a.nameLength <= 29 && a.direction <= 2, "fetched row " + shown);
    if (codePage != 2070) {
      // Plain bytes are widened one to one.
      bool plain = true;
      for (char c : rows[i]) plain = plain && static_cast<unsigned char>(c) <= 127;
      for (uint16_t k = 0; plain && k < a.nameLength; k++)
        FUZZ_CHECK(a.name[k] == static_cast<unsigned char>(columns[3].data[i * 32u + k]), "fetched name " + shown);
    }
  }
  fuzz::errors().clear();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  fuzz::begin();
  fuzz::Input in(data, size);
  const uint8_t flags = in.byte();
  const uint8_t page = in.byte();
  const uint8_t kind = in.byte();
  const int32_t codePage = page == 0 ? 871 : page == 1 ? 2070 : 2000;
  const std::string callBytes = in.line();
  const std::u16string call = fuzz::wide(callBytes);
  const std::u16string replacement = fuzz::wide(in.line());
  const std::u16string owner = fuzz::wide(in.line());
  const std::string shown = fuzz::show(callBytes);
  checkQueries(flags & 4, owner, call, kind, shown);
  // A call names the member that follows its package prefix as written.
  const size_t first = call.find(u'.');
  const size_t second = first == std::u16string::npos ? first : call.find(u'.', first + 1);
  const size_t prefix = second != std::u16string::npos ? second + 1 : first != std::u16string::npos ? first + 1 : 0;
  if (prefix && (prefix == call.size() || call[prefix] != '"'))
    FUZZ_CHECK(or8CallNamesMember(U(call), call.size(), U(call) + prefix, call.size() - prefix), shown);
  or8CallNamesMember(U(call), call.size(), U(replacement), replacement.size());
  fuzz::errors().clear();

  std::vector<std::string> rows;
  while (!in.empty() && rows.size() < 40) rows.push_back(in.line());
  ProcColInfo info;
  FUZZ_CHECK(info.allocArguments(static_cast<uint32_t>(rows.size())) == 0, "memory");
  if (!info.args) return 0;
  uint16_t cursors = 0, named = 0;
  // A REF CURSOR's name is written into the call: one holding ":C" adds to
  // the count of placeholders.
  bool markerInName = false;
  for (size_t i = 0; i < rows.size(); i++) {
    std::string fields[3];
    size_t f = 0;
    for (char c : rows[i]) {
      if (c == 1 && f < 2)
        f++;
      else
        fields[f] += c;
    }
    const auto* name = reinterpret_cast<const unsigned char*>(fields[0].data());
    const auto* type = reinterpret_cast<const unsigned char*>(fields[1].data());
    ProcArgument& a = info.args[i];
    or8SetArgument(&a, fields[0].empty() ? nullptr : name, static_cast<uint32_t>(fields[0].size()),
                   fields[0].empty() ? -1 : static_cast<int32_t>(fields[0].size()), codePage, type,
                   static_cast<uint32_t>(fields[1].size()), reinterpret_cast<const unsigned char*>(fields[2].data()),
                   static_cast<uint32_t>(fields[2].size()), static_cast<int64_t>(i) - 3, 7, -1);
    FUZZ_CHECK(fuzz::errors().getCount() == 0, "argument row posted " + fuzz::errorNumbers());
    FUZZ_CHECK(a.nameLength <= 29 && a.charsetForm >= 1 && a.charsetForm <= 2 && a.direction <= 2, shown);
    FUZZ_CHECK(!a.nameLength || !fields[0].empty(), shown);
    uint8_t form = 0;
    FUZZ_CHECK(a.oraType == getNativeDataType(type, static_cast<uint32_t>(fields[1].size()), &form) &&
                   form == a.charsetForm,
               shown);
    if (a.oraType == OR8_TYPE_REF_CURSOR) {
      cursors++;
      if (fields[0].find(":C") != std::string::npos) markerInName = true;
      if (i || a.nameLength) named++;
    }
  }

  checkFetchedRows(rows, codePage, shown);

  ZuStringW text;
  FUZZ_CHECK(!text.initialize(U(call), call.size()), "memory");
  Or8Parser parser;
  // The verb the parser reads a block under.
  if (parser.initialize(&text, static_cast<ZuSqlVerb>(10))) {
    fuzz::errors().clear();
    return 0;
  }
  if (flags & 1) parser.argFlags |= Or8Parser::ReturnsIntoMarker;
  const std::u16string before(reinterpret_cast<const char16_t*>(parser.getText()->data), parser.getText()->length);
  int hasResults = 7;
  const bool replace = (flags & 2) && !replacement.empty();
  const int rc = or8PlaceResultCursors(&parser, &info, replace ? U(replacement) : nullptr, replacement.size(),
                                       &hasResults);
  FUZZ_CHECK((rc != 0) == fuzz::anyError(), "rewrite " + fuzz::errorNumbers() + " " + shown);
  if (rc) return 0;
  const std::u16string after(reinterpret_cast<const char16_t*>(parser.getText()->data), parser.getText()->length);
  FUZZ_CHECK(hasResults == (cursors ? 1 : 0), shown);
  FUZZ_CHECK(info.refCursorCount == cursors, shown);
  if (!cursors) {
    FUZZ_CHECK(replace || after == before, "changed without cursors " + fuzz::show(after) + " of " + shown);
    return 0;
  }
  for (uint32_t i = 0; i < info.argCount; i++) FUZZ_CHECK(info.args[i].oraType != OR8_TYPE_REF_CURSOR, shown);
  if (replace) return 0;
  FUZZ_CHECK(subsequence(before, after), "text lost " + fuzz::show(after) + " of " + shown);
  // The placeholders the rewrite added, in order; the call's own :C names
  // come first in the count.
  if (markerInName) return 0;
  unsigned own = 0;
  for (size_t at = before.find(u":C"); at != std::u16string::npos; at = before.find(u":C", at + 2)) own++;
  unsigned found = 0;
  for (size_t at = after.find(u":C"); at != std::u16string::npos; at = after.find(u":C", at + 2)) found++;
  FUZZ_CHECK(found == own + named, "placeholders " + std::to_string(found) + " of " + std::to_string(named) + " in " +
                                       fuzz::show(after) + " of " + shown);
  if (!own) {
    unsigned next = 1;
    for (size_t at = after.find(u":C"); at != std::u16string::npos; at = after.find(u":C", at + 2)) {
      const std::string digits = std::to_string(next);
      const std::u16string number = u":C" + std::u16string(digits.begin(), digits.end());
      FUZZ_CHECK(after.compare(at, number.size(), number) == 0, "placeholder order in " + fuzz::show(after));
      next++;
    }
  }
  return 0;
}
