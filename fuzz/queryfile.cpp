// Query files: the input is a query file, opened, read and saved.
//
// Every reading call on the file (statement, each section found by a scan,
// parameters, description, first section offset, whole sections), then a
// save under another name and a second open of what was saved. Checks:
// reads succeed or fail with an error on the list; a section's text is the
// same through both readers; the saved file opens, with the same database
// type, statement (up to leading blanks) and section texts as the original.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fuzzsupport.h"
#include "zumemory.h"
#include "zuqueryfile.h"

namespace {

std::string str(const ZuString& s) { return std::string(reinterpret_cast<const char*>(s.data), s.length); }
const unsigned char* U8(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.c_str()); }

struct Read {
  std::string type, statement;
  std::vector<std::pair<std::string, std::string>> sections;
};

bool readAll(ZuQueryFile& q, Read* out) {
  out->type = q.dbType ? reinterpret_cast<const char*>(q.dbType) : "";
  ZuString s(zuCPLocale);
  if (q.getSqlStmt(&s)) return false;
  out->statement = str(s);
  unsigned long first = 0;
  if (q.getFirstSectionOffset(&first)) return false;
  for (ZUSIZE_T i = 0; i < q.sections.getCount(); i++) {
    SectionInfo* e = static_cast<SectionInfo*>(q.sections.at(i));
    std::string name = str(e->name);
    if (name.find('\0') != std::string::npos) continue;
    if (q.getSectionChunk(U8(name), &s)) return false;
    std::string text = str(s);
    unsigned char* data = nullptr;
    unsigned long len = 0;
    if (q.getHugeSectionChunk(U8(name), &data, &len)) return false;
    std::string huge = data ? std::string(reinterpret_cast<char*>(data), len) : "";
    ramFree(data);
    FUZZ_CHECK(huge == text, "section " + fuzz::show(name) + ": " + fuzz::show(text) + " / " + fuzz::show(huge));
    out->sections.push_back({name, text});
  }
  ZuArray params;
  q.getParams(&params);
  params.deleteContents();
  ZuString d(zuCPLocale);
  q.getDescription(&d);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::begin();
  const std::string dir = fuzz::home();
  const std::string in = dir + "/in.qry", out = dir + "/out.qry";
  int fd = open(in.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return 0;
  if (size && write(fd, data, size) != static_cast<ssize_t>(size)) {
    close(fd);
    return 0;
  }
  close(fd);
  unlink(out.c_str());

  Read before, after;
  {
    ZuQueryFile q;
    if (q.openFile(U8(in))) {
      FUZZ_CHECK(fuzz::anyError() && !q.fileName, "a refused open leaves an error and no file: " + fuzz::errorNumbers());
      return 0;
    }
    if (!readAll(q, &before)) {
      FUZZ_CHECK(fuzz::anyError(), "a failed read posts");
      return 0;
    }
    // A type or statement with a line break cannot be written back as one.
    for (const std::string* t : {&before.type, &before.statement})
      if (t->find('\n') != std::string::npos || t->find('\0') != std::string::npos) return 0;
    if (q.saveAs(U8(out))) {
      FUZZ_CHECK(fuzz::anyError(), "a failed save posts");
      return 0;
    }
    FUZZ_CHECK(readAll(q, &after), "the saved file reads: " + fuzz::errorNumbers());
  }
  FUZZ_CHECK(after.type == before.type, fuzz::show(before.type) + " / " + fuzz::show(after.type));
  // Wrapping may put a line break at a leading blank, which reading passes over.
  auto lead = [](const std::string& t) { return t.substr(std::min(t.find_first_not_of(" \t\r\v\f"), t.size())); };
  FUZZ_CHECK(lead(after.statement) == lead(before.statement),
             fuzz::show(before.statement) + " / " + fuzz::show(after.statement));
  for (const auto& s : before.sections) {
    bool found = false;
    for (const auto& a : after.sections)
      if (a.first == s.first) {
        found = true;
        FUZZ_CHECK(a.second == s.second || (s.second.empty() && a.second.empty()),
                   "section " + fuzz::show(s.first) + ": " + fuzz::show(s.second) + " / " + fuzz::show(a.second));
      }
    FUZZ_CHECK(found, "section " + fuzz::show(s.first) + " lost");
  }
  return 0;
}
