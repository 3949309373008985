// The SQL Server driver's connection-string parser: the input as UTF-16
// through ParseAttrStr (every keyword accepted), completed by FillAttrStr
// from a private .odbc.ini, written back by OutputConnString and parsed
// again.
//
// Input: the connection string, read as fuzz::wide reads it. A first byte
// of 0x01 makes it a list of NUL-terminated items instead (the rest read as
// UTF-16, ended by an empty item).
//
// Checks:
// - DSN and DRIVER are never both taken from the string;
// - only the list form gives a value that needs braces and holds a "}"
//   (the string form has no escapes: such a text is not read back);
// - the written text parses without error into the same keywords with the
//   same values (those equal to their defaults are left out of it);
// - a value with a ";" or a leading "{" is written in braces;
// - the reported length is the text's, and the text is terminated.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tdsdiag.h"
#include "tdsfuzzhandles.h"
#include "tdshandles.h"
#include "tdskeywords.h"
#include "tdsunistr.h"

namespace {

using Handles = fuzz::TdsHandles;

std::u16string value(const tdsw::AttributeEntry& e) {
  return std::u16string(reinterpret_cast<const char16_t*>(e.text));
}

bool used(const tdsw::AttributeEntry& e) {
  return (e.flags & tdsw::kEntryPresent) && !(e.flags & tdsw::kEntryDefault);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Handles handles;
  fuzz::begin();
  tdsw::ConnectionRecord* conn = static_cast<tdsw::ConnectionRecord*>(handles.dbc);
  bool list = size > 0 && data[0] == 0x01;
  std::u16string text = fuzz::wide(std::string(reinterpret_cast<const char*>(data) + (list ? 1 : 0),
                                               size - (list ? 1 : 0)));
  if (text.size() > 20000) text.resize(20000);
  if (list) text.append(2, u'\0');  // the list ends with an empty item whatever came before
  const uint16_t* units = reinterpret_cast<const uint16_t*>(text.c_str());

  std::unique_ptr<tdsw::ConnectAttributes> first(new tdsw::ConnectAttributes());
  first->head.kind = tdsw::kConnectAttributes;
  first->connection = conn;
  tdsw::ParseAttrStr(units, list ? -1 : static_cast<int>(text.size()), first->entries, ~0u, ~0u);
  FUZZ_CHECK(!((first->entries[tdsw::kKeyDSN].flags & tdsw::kEntryPresent) &&
               (first->entries[tdsw::kKeyDriver].flags & tdsw::kEntryPresent)),
             "DSN and DRIVER both taken from " + fuzz::show(text));
  tdsw::FillAttrStr(conn, first.get(), nullptr, units, list ? -1 : static_cast<int>(text.size()));

  const int kUnits = tdsw::kKeywordEntries * (tdsw::kEntryTextUnits + 64);
  std::vector<uint16_t> out(kUnits + 1, 0xBEEF);
  int length = 0;
  int cut = tdsw::OutputConnString(conn, first->entries, 0, tdsw::kKeywordEntries - 1, out.data(), kUnits, &length, 1);
  FUZZ_CHECK(cut == 0, "output cut at " + std::to_string(length));
  FUZZ_CHECK(out[kUnits] == 0xBEEF, "output wrote past its buffer");
  FUZZ_CHECK(static_cast<size_t>(length) == tdsw::unistrlen(out.data()), "reported length " + std::to_string(length));
  std::u16string written(reinterpret_cast<const char16_t*>(out.data()), length);
  // An item of the list form may hold a value with both a ";" (or a
  // leading "{") and a "}": the string form, without escapes, cannot carry
  // it, so there is nothing to read back.
  for (int id = 0; id < tdsw::kKeywordEntries; id++) {
    std::u16string v = value(first->entries[id]);
    bool braces = v.find(u';') != std::u16string::npos || (!v.empty() && v[0] == u'{');
    if (used(first->entries[id]) && braces && v.find(u'}') != std::u16string::npos) {
      FUZZ_CHECK(list, "keyword " + std::to_string(id) + " holds " + fuzz::show(v) + " from the string form");
      tdsw::FreeErrors(conn);
      return 0;
    }
  }

  std::unique_ptr<tdsw::ConnectAttributes> second(new tdsw::ConnectAttributes());
  FUZZ_CHECK(tdsw::ParseAttrStr(out.data(), length, second->entries, ~0u, ~0u) == 1,
             "written text " + fuzz::show(written) + " does not parse");
  for (int id = 0; id < tdsw::kKeywordEntries; id++) {
    const tdsw::AttributeEntry& a = first->entries[id];
    const tdsw::AttributeEntry& b = second->entries[id];
    bool expected = used(a) && tdsw::KeywordText(id);
    FUZZ_CHECK(expected == ((b.flags & tdsw::kEntryPresent) != 0),
               "keyword " + std::to_string(id) + " in " + fuzz::show(written));
    if (!expected) continue;
    FUZZ_CHECK(value(a) == value(b), "keyword " + std::to_string(id) + ": " + fuzz::show(value(a)) + " read back as " +
                                         fuzz::show(value(b)));
    std::u16string v = value(a);
    if (v.find(u';') != std::u16string::npos || (!v.empty() && v[0] == u'{'))
      FUZZ_CHECK(written.find(u"={" + v + u"}") != std::u16string::npos,
                 "value " + fuzz::show(v) + " without braces in " + fuzz::show(written));
  }
  // Conversion messages of the data-source reads would pile up.
  tdsw::FreeErrors(conn);
  return 0;
}
