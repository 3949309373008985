/*
 * Reads, edits and rewrites query files made of a header line, an optional "use" line, an SQL
 * statement and sections under bracketed names. Opening a file parses just the top part; sections
 * are indexed as the line reader first passes their headers. An index entry leads either to a
 * place in the open file or, once its text has been replaced, to tmpStore, and the getters read
 * from whichever holds it. The reading methods share lineReader and currentLine, so a line is
 * valid until the next read. Saving writes a complete new file and renames it over the target.
 * Status results are 0 for success and non-zero for failure.
 */
#include "zuqueryfile.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "bosfile.h"
#include "bospath.h"
#include "zuerror.h"
#include "zumemory.h"
#include "zunumtext.h"
#include "zuscanner.h"
#include "zustrcmp.h"

namespace {

const unsigned char kPageLayout[] = "PAGE_LAYOUT";
const unsigned char kParameters[] = "PARAMETERS";
const unsigned char kDefinition[] = "DEFINITION";
const unsigned char kUserCommands[] = "USER COMMANDS";
const char kDescriptionMark[] = "SET.QUERY.DESCRIPTION";
// "SET.QUERY.DESCRIPTION ('')" and a description of at most 255 characters.
const uint32_t kDescriptionMax = 255;
// The mark has 21 characters, the space one and the brackets with quotes four, which makes 26, so
// the limit is 281.
const uint32_t kDescriptionLineMax = 26 + kDescriptionMax;
// Texts above this size are read into one heap block when saving.
const uint32_t kChunkLimit = 65525;
const uint16_t kTmpFull = 2725;
const uint16_t kDescriptionTooLong = 2722;

// Null counts as empty, and the text ends at its first NUL.
uint32_t textLength(const unsigned char* t) { return t ? static_cast<uint32_t>(strlen(reinterpret_cast<const char*>(t))) : 0; }

// The range 0x09 to 0x0D includes line feed and carriage return, so trimming with this test
// removes line ends too.
bool isBlank(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

// Length without trailing white space.
uint32_t trimmedLength(const unsigned char* t, uint32_t len) {
  while (len && isBlank(t[len - 1])) len--;
  return len;
}

// Keeps the buffer for reuse; data may still be null in a string that was not filled yet.
void clear(ZuString* s) {
  s->length = 0;
  if (s->data) s->data[0] = 0;
}

// The NUL is not counted in length. It is there for the calls that take data as a C string, and
// has to be renewed after the length changes.
int terminate(ZuString* s) {
  if (s->ensure(s->length + 1)) return 1;
  s->data[s->length] = 0;
  return 0;
}

// t must not point into s, because clear overwrites the first byte before the copy is made.
int setText(ZuString* s, const unsigned char* t, uint32_t len) {
  clear(s);
  if (s->concat(t, len)) return 1;
  return terminate(s);
}

}  // namespace

const unsigned char* const ZuQueryFile::Sections[4] = {kPageLayout, kParameters, kDefinition, kUserCommands};

// ---- index entries and parameters -------------------------------------------------------

int SectionInfo::compare(const ZuObject* o) const {
  const SectionInfo* other = static_cast<const SectionInfo*>(o);
  if (kind == 3 || other->kind == 3) {
    int c = strCompare(name.data, name.length, other->name.data, other->name.length);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
  }
  if (kind != other->kind) return kind < other->kind ? -1 : 1;
  // Offset 0 (not in the file) wraps to the largest value: such sections come last.
  uint32_t a = fileOffset - 1, b = other->fileOffset - 1;
  return a < b ? -1 : a > b ? 1 : 0;
}

// Reads a line such as PARAMETER.ITEM ('a', 'b', 'c', 'd', 5). Four tokens come before the first
// text: the two words, the point between them and the bracket. After that a comma is skipped
// before each further value.
int ZufParam::initialize(ZuString& line) {
  ZuScanner sc(line.data, line.length, zuCPLocale);
  ZuToken t;
  for (int i = 0; i < 5; i++) sc.getToken(t);
  ZuString* texts[4] = {&text1, &text2, &text3, &text4};
  for (int i = 0; i < 4; i++) {
    if (i) {
      sc.getToken(t);
      sc.getToken(t);
    }
    if (setText(texts[i], t.data, t.length)) return 1;
    texts[i]->removeQuotes();
    if (terminate(texts[i])) return 1;
  }
  sc.getToken(t);
  sc.getToken(t);
  unsigned char digits[16];
  // The buffer takes 15 digits and a NUL. A longer token, or one that is not a number, is reported
  // with at most its first 15 characters.
  if (t.type != ZuScanner::KindNumber || t.length >= sizeof digits) {
    uint32_t n = t.length < sizeof digits ? t.length : sizeof digits - 1;
    memcpy(digits, t.data, n);
    digits[n] = 0;
    addError(2702, digits);
    return 1;
  }
  memcpy(digits, t.data, t.length);
  digits[t.length] = 0;
  return convert(digits, &number) ? 1 : 0;
}

// Appends one line to out and keeps what is there, so setParams can collect several in one text.
// The form is the one that initialize reads.
int ZufParam::getParamLine(ZuString& out) {
  static const unsigned char head[] = "PARAMETER.ITEM (";
  if (out.concat(head, sizeof head - 1)) return 1;
  ZuString* texts[4] = {&text1, &text2, &text3, &text4};
  for (ZuString* t : texts) {
    if (t->addQuotes('\'') || out.concat(t->data, t->length) || out.concat(reinterpret_cast<const unsigned char*>(", "), 2))
      return 1;
  }
  if (out.concat(number) || out.concat(reinterpret_cast<const unsigned char*>(")\n"), 2)) return 1;
  return terminate(&out);
}

// ---- object ------------------------------------------------------------------------------

ZuQueryFile::ZuQueryFile() { sections.flags |= ZuArray::DeferOrder; }

// closeFile returns before it empties the index if the reader fails to close, so the entries are
// deleted here as well.
ZuQueryFile::~ZuQueryFile() {
  closeFile();
  sections.deleteContents();
}

// The copy is made before the old text is freed, so a failed allocation leaves the old value in
// place. A null source clears it.
unsigned ZuQueryFile::copyText(unsigned char** dst, const unsigned char* src) {
  unsigned char* copy = nullptr;
  if (src) {
    uint32_t n = textLength(src);
    copy = static_cast<unsigned char*>(ramMalloc(n + 1));
    if (!copy) {
      ramAddMemoryError();
      return 1;
    }
    memcpy(copy, src, n + 1);
  }
  ramFree(*dst);
  *dst = copy;
  return 0;
}

// Frees the old name first, so name must not be *dst itself, and after a failure *dst is null.
unsigned ZuQueryFile::absoluteName(char** dst, const char* name) {
  ramFree(*dst);
  *dst = nullptr;
  size_t n = strlen(name);
  if (n >= BOS_NAME_SIZE) {
    bosMapError(ENAMETOOLONG, name);
    return 1;
  }
  char* buf = static_cast<char*>(ramMalloc(NAME_SIZE));
  if (!buf) {
    ramAddMemoryError();
    return 1;
  }
  memcpy(buf, name, n + 1);
  bosfpath(buf);
  // The name is expanded in place; a result that fills the buffer up to its last usable byte is
  // refused as too long.
  if (strlen(buf) >= NAME_SIZE - 1) {
    ramFree(buf);
    bosMapError(ENAMETOOLONG, name);
    return 1;
  }
  *dst = buf;
  return 0;
}

// Closes a file that is still open, dropping its unsaved edits. Once the reader is open, a failure
// goes through closeFile, so no half-read header or name remains.
unsigned ZuQueryFile::openFile(const unsigned char* name) {
  if (fileName) closeFile();
  const char* n = reinterpret_cast<const char*>(name);
  if (lineReader.openFile(n, 2048)) return 1;
  if (absoluteName(&fileName, n) || parseHeader()) {
    closeFile();
    return 1;
  }
  ZuSubString& line = currentLine;
  ZuToken t;
  if (lineReader.getNextNonBlankLine(line)) {
    closeFile();
    return 1;
  }
  // The line without its line feed: a name never runs into the next line.
  auto bodyOf = [](const ZuSubString& l) {
    ZUSIZE_T n = l.length;
    while (n && (l.data[n - 1] == '\n' || l.data[n - 1] == '\r')) n--;
    return n;
  };
  ZuScanner sc(line.data, bodyOf(line), zuCPLocale);
  sc.getToken(t);
  // A line that starts with this word is skipped, and the scan goes on with the next non-blank
  // line.
  if (sc.isEqualCi(t, reinterpret_cast<const unsigned char*>("CTZUF"))) {
    if (lineReader.getNextNonBlankLine(line)) {
      closeFile();
      return 1;
    }
    sc.setScanString(line.data, bodyOf(line), zuCPLocale);
    sc.getToken(t);
  }
  if (sc.isEqualCi(t, reinterpret_cast<const unsigned char*>("use"))) {
    sc.getToken(t);
    // The token points into the current line, so the name must be copied before the next line is
    // read.
    unsigned char* name = static_cast<unsigned char*>(ramMalloc(t.length + 1));
    if (!name) {
      ramAddMemoryError();
      closeFile();
      return 1;
    }
    memcpy(name, t.data, t.length);
    name[t.length] = 0;
    ramFree(dbName);
    dbName = name;
    if (lineReader.getNextNonBlankLine(line)) {
      closeFile();
      return 1;
    }
  }
  // The line now at hand is the first of the statement. At the end of the file the offset stays 0,
  // which readLines takes as no text.
  if (!lineReader.atEnd) bodyOffset = lineReader.lineStart;
  if (majorVersion == 2) {
    // The definition follows the statement without a header of its own.
    ZuString scratch(zuCPLocale);
    SectionInfo* def = nullptr;
    if (getSqlStmt(&scratch) || lineReader.getNextNonBlankLine(line) || addSectionInfo(kDefinition, def)) {
      closeFile();
      return 1;
    }
    // There is no header to skip, so the section starts at the line itself. As the pending section
    // it gets its size when the next header or the end of the file is met.
    def->fileOffset = lineReader.lineStart;
    pendingSection = def;
    // Scans start from here: a header right after the statement is indexed too.
    lineReader.ungetLine();
  }
  return 0;
}

// Puts the object back to its unopened state. Section texts kept in tmpStore go too, so edits that
// were not saved are lost. If the reader cannot close, nothing else is touched.
unsigned ZuQueryFile::closeFile() {
  if (lineReader.closeFile()) return 1;
  ramFree(fileName);
  ramFree(writeFileName);
  ramFree(dbType);
  ramFree(dbName);
  ramFree(sqlStmt);
  fileName = writeFileName = nullptr;
  dbType = dbName = sqlStmt = nullptr;
  bodyOffset = firstSectionOffset = 0;
  pendingSection = nullptr;
  majorVersion = 1;
  minorVersion = subVersion = 0;
  sections.deleteContents();
  tmpStore.tmpTruncate(0);
  return 0;
}

// Accepts a line such as "Z+U 7.0 for TYPE" or "Z+U 7.0 for TYPE(1)". The reader settings at the
// end are made once the whole line has proved valid.
unsigned ZuQueryFile::parseHeader() {
  ZuSubString& line = currentLine;
  lineReader.keepLineFeed = 0;
  lineReader.unget = 0;
  if (lineReader.getNextLine(line)) return 1;
  ZuScanner sc(line.data, line.length, zuCPLocale);
  ZuString plusAmp(zuCPLocale);
  if (plusAmp.initialize(reinterpret_cast<const unsigned char*>("+&"), 2, zuCPLocale)) return 1;
  // With + and & allowed inside words the mark comes as one token. The setting is taken back below
  // so that the rest is split normally.
  sc.setValidFirstChars(&plusAmp);
  sc.setValidMiddleChars(&plusAmp);
  ZuToken t;
  sc.getToken(t);
  auto bad = [this]() {
    addError(2720, reinterpret_cast<const unsigned char*>(fileName));
    return 1u;
  };
  if (!sc.isEqualCi(t, reinterpret_cast<const unsigned char*>("Z+U")) &&
      !sc.isEqualCi(t, reinterpret_cast<const unsigned char*>("Z&U")))
    return bad();
  sc.setValidFirstChars(nullptr);
  sc.setValidMiddleChars(nullptr);
  // Without decimal points "7.0" comes as 7, a point and 0, which the version loop takes apart.
  sc.options &= static_cast<unsigned char>(~ZuScanner::DecimalPoint);

  auto number = [&](uint32_t* out) {
    unsigned char digits[16];
    if (t.type != ZuScanner::KindNumber || t.length >= sizeof digits) return false;
    memcpy(digits, t.data, t.length);
    digits[t.length] = 0;
    return convert(digits, out) == 0;
  };
  sc.getToken(t);
  uint32_t* parts[3] = {&majorVersion, &minorVersion, &subVersion};
  // Reads up to three parts divided by points. Parts that are absent keep their former values, and
  // t ends up on the token after the version.
  for (int i = 0; i < 3; i++) {
    if (i) {
      if (t.type != '.') break;
      sc.getToken(t);
    }
    if (!number(parts[i])) break;
    sc.getToken(t);
    // A single character directly after the third part is passed over.
    if (i == 2 && t.type != ZuScanner::KindEnd && t.length == 1) sc.getToken(t);
  }
  if (!sc.isEqualCi(t, reinterpret_cast<const unsigned char*>("for"))) return bad();
  // The type runs up to an opening bracket or the end of the line, so it may contain blanks.
  sc.getDelimitedToken(t, '(');
  // A NUL would cut the type short of what the line says.
  if (t.type != ZuScanner::KindDelimited || !t.length || memchr(t.data, 0, t.length)) return bad();
  unsigned char* type = static_cast<unsigned char*>(ramMalloc(t.length + 1));
  if (!type) {
    ramAddMemoryError();
    return 1;
  }
  memcpy(type, t.data, t.length);
  type[t.length] = 0;
  ramFree(dbType);
  dbType = type;
  sc.getToken(t);
  // The number in brackets is optional and counts as 0 when absent; the largest accepted is 65535.
  uint32_t method = 0;
  if (t.type == '(') {
    sc.getToken(t);
    if (!number(&method) || method > 0xFFFF) return bad();
    sc.getToken(t);
    if (t.type != ')') return bad();
    sc.getToken(t);
  }
  if (t.type != ZuScanner::KindEnd) return bad();
  lineReader.scrambleMethod = method;
  lineReader.keepLineFeed = 1;
  return 0;
}

// The bracket must be in the first column, and only white space may follow the closing one. "[AB]"
// gives AB, and "[]" passes with an empty name.
unsigned ZuQueryFile::isSectionHeader(ZuString* name) {
  const ZuSubString& line = currentLine;
  if (!line.length || line.data[0] != '[') return 0;
  uint32_t len = trimmedLength(line.data, line.length);
  if (len < 2 || line.data[len - 1] != ']') return 0;
  if (name && setText(name, line.data + 1, len - 2)) return 0;
  return 1;
}

// Collects lines from offset up to the next header, the end of the file or, for the statement, a
// line that ends in a semicolon. Offset 0 means the text is not in the file and gives an empty
// result without an error.
unsigned ZuQueryFile::readLines(ZuString* out, uint32_t offset, unsigned stopAtSemicolon) {
  clear(out);
  if (!fileName || !offset) return terminate(out);
  lineReader.keepLineFeed = 1;
  lineReader.unget = offset;
  ZuSubString& line = currentLine;
  for (;;) {
    if (lineReader.getNextLine(line)) return 1;
    if (lineReader.atEnd) break;
    if (isSectionHeader(nullptr)) {
      // Gives the header back, so that a later read from here still meets it.
      lineReader.ungetLine();
      break;
    }
    // Blank lines are dropped until the first text has been taken; later ones belong to the text.
    if (!out->length && line.length == 1 && line.data[0] == '\n') continue;
    if (out->concat(line.data, line.length)) return 1;
    if (stopAtSemicolon) {
      uint32_t len = trimmedLength(line.data, line.length);
      if (len && line.data[len - 1] == ';') break;
    }
  }
  return terminate(out);
}

// A statement set by the caller hides the one in the file. The closing semicolon is cut off here,
// and saveToFile adds it again.
unsigned ZuQueryFile::getSqlStmt(ZuString* out) {
  if (sqlStmt) return setText(out, sqlStmt, textLength(sqlStmt));
  if (readLines(out, bodyOffset, 1) || out->removeLineBreaks('\'', '"', 0)) return 1;
  out->length = trimmedLength(out->data, out->length);
  if (out->length && out->data[out->length - 1] == ';') out->length--;
  return terminate(out);
}

// Looks in the index alone and does not read the file; entryFor does both. The search is linear
// because the entries are ordered by kind and position, not by name.
SectionInfo* ZuQueryFile::getSectionInfo(const unsigned char* name) {
  SectionInfo key;
  key.kind = 3;
  key.name.initializeWithBuffer(const_cast<unsigned char*>(name), textLength(name) + 1, zuCPLocale, textLength(name));
  // The key borrows the caller's bytes, so its destructor must not free them.
  key.name.ownsBuffer = 0;
  SectionInfo* found = nullptr;
  for (ZUSIZE_T i = 0; i < sections.getCount() && !found; i++) {
    SectionInfo* e = static_cast<SectionInfo*>(sections.at(i));
    if (key.compare(e) == 0) found = e;
  }
  return found;
}

// On success the array holds the entry and info points to it; on failure info is left unchanged. A
// name that matches a predefined section in another case also gets kind 1.
unsigned ZuQueryFile::addSectionInfo(const unsigned char* name, SectionInfo*& info) {
  SectionInfo* e = new SectionInfo;
  if (!e) return 1;
  if (e->name.initialize(name, textLength(name), zuCPLocale)) {
    delete e;
    return 1;
  }
  e->kind = e->name.indexInSetCi(const_cast<const unsigned char**>(Sections), 4) < 4 ? 1 : 2;
  if (sections.add(e)) {
    delete e;
    ramAddMemoryError();
    return 1;
  }
  info = e;
  return 0;
}

// Reads on from the furthest point reached so far and indexes the headers it meets. With info null
// it looks for name, and a null name runs to the end of the file. With info set it measures that
// section and stops at the next header. toNextHeader makes a search go one header further, so that
// the section found has its size too.
unsigned ZuQueryFile::findSection(const unsigned char* name, SectionInfo*& info, unsigned toNextHeader) {
  if (!fileName) return 0;
  bool stopAtNext = false;
  if (info) {
    pendingSection = info;
    stopAtNext = true;
  }
  bool found = false;
  lineReader.keepLineFeed = 1;
  lineReader.unget = lineReader.high;
  ZuSubString& line = currentLine;
  ZuString header(zuCPLocale);
  for (;;) {
    if (lineReader.getNextLine(line)) return 1;
    if (lineReader.atEnd) {
      // A size is set once and not for a stored section, whose size describes its text in
      // tmpStore.
      if (pendingSection && !pendingSection->size && !pendingSection->stored)
        pendingSection->size = lineReader.lineStart - pendingSection->fileOffset;
      return 0;
    }
    if (!isSectionHeader(&header)) continue;
    uint32_t at = lineReader.lineStart;
    if (!firstSectionOffset) firstSectionOffset = at;
    if (pendingSection && !pendingSection->size && !pendingSection->stored)
      pendingSection->size = at - pendingSection->fileOffset;
    if (terminate(&header)) return 1;
    SectionInfo* e = getSectionInfo(header.data);
    if (!e && addSectionInfo(header.data, e)) return 1;
    if (e->fileOffset) {
      // A name met again: the first section of that name stands.
      pendingSection = nullptr;
      if (stopAtNext || found) return 0;
      continue;
    }
    // The text starts after the header line: "[AB]" with its line feed at 100 gives 105, and a
    // next header at 140 makes the size 35. An entry created by an edit before its header was met
    // also gets its position here, while its new text stays in use.
    e->fileOffset = at + line.length;
    // A section met last is sized by the next scan, wherever that starts.
    pendingSection = e;
    if (stopAtNext || found) return 0;
    if (name && strcmp(reinterpret_cast<const char*>(header.data), reinterpret_cast<const char*>(name)) == 0) {
      info = e;
      found = true;
      if (!toNextHeader) return 0;
    }
  }
}

// A section that is nowhere is no error: the result is 0 and info is null. info must be null
// before the scan, because findSection takes a set one as a request to measure.
unsigned ZuQueryFile::entryFor(const unsigned char* name, SectionInfo*& info, unsigned toNextHeader) {
  info = getSectionInfo(name);
  if (info) return 0;
  return findSection(name, info, toNextHeader);
}

unsigned ZuQueryFile::getSectionChunk(const unsigned char* name, ZuString* out) {
  SectionInfo* e = nullptr;
  if (entryFor(name, e, 0)) return 1;
  if (!e) {
    clear(out);
    return terminate(out);
  }
  return getSectionChunk(e, out);
}

// A replaced section comes from tmpStore, and one with size 0 is empty without a read. The extra
// room in the buffer takes the line ends and the NUL added afterwards.
unsigned ZuQueryFile::getSectionChunk(SectionInfo* e, ZuString* out) {
  clear(out);
  if (e->stored) {
    if (e->size) {
      if (out->ensure(e->size + 5) || tmpStore.read(e->tmpOffset, out, e->size)) return 1;
    }
  } else if (readLines(out, e->fileOffset, 0)) {
    return 1;
  }
  if (out->length && out->forceEol(2)) return 1;
  return terminate(out);
}

// Gives a heap block that the caller must free with ramFree, or null and length 0 for a missing or
// empty section.
unsigned ZuQueryFile::getHugeSectionChunk(const unsigned char* name, unsigned char** data, unsigned long* length) {
  *data = nullptr;
  *length = 0;
  SectionInfo* e = nullptr;
  if (entryFor(name, e, 1)) return 1;
  if (!e) return 0;
  // An entry indexed earlier may be the last one met and have no size yet. The block is allocated
  // by size, so read on to the next header first.
  if (!e->size && !e->stored && findSection(name, e, 0)) return 1;
  return getHugeSectionChunk(e, data, length);
}

unsigned ZuQueryFile::getHugeSectionChunk(SectionInfo* e, unsigned char** data, unsigned long* length) {
  *data = nullptr;
  *length = 0;
  if (e->stored && !e->size) return 0;
  // The ten extra bytes leave room for the line feeds added at the end.
  unsigned char* block = static_cast<unsigned char*>(ramMalloc(static_cast<size_t>(e->size) + 10));
  if (!block) {
    ramAddMemoryError();
    return 1;
  }
  uint64_t len = 0;
  if (e->stored) {
    if (tmpStore.readHuge(e->tmpOffset, block, e->size)) {
      ramFree(block);
      return 1;
    }
    len = e->size;
  } else if (fileName && e->fileOffset) {
    lineReader.keepLineFeed = 1;
    lineReader.unget = e->fileOffset;
    ZuSubString& line = currentLine;
    for (;;) {
      if (lineReader.getNextLine(line)) {
        ramFree(block);
        return 1;
      }
      if (lineReader.atEnd) break;
      if (isSectionHeader(nullptr)) {
        lineReader.ungetLine();
        break;
      }
      // Leading blank lines are skipped but counted in the size, so the result can be shorter than
      // the block.
      if (!len && line.length == 1 && line.data[0] == '\n') continue;
      // The index measured the section: a file changed since cannot overrun the block.
      if (len + line.length > e->size) break;
      memcpy(block + len, line.data, line.length);
      len += line.length;
    }
  }
  if (!len) {
    ramFree(block);
    return 0;
  }
  // Makes the text end in at least two line feeds: "ab" with one gets one more, and a text that
  // has two stays as it is.
  uint32_t have = 0;
  while (have < len && have < 2 && block[len - 1 - have] == '\n') have++;
  for (; have < 2; have++) block[len++] = '\n';
  *data = block;
  *length = static_cast<unsigned long>(len);
  return 0;
}

// The return value tells of read errors; the answer itself is in *exists.
unsigned ZuQueryFile::doesSectionExist(const unsigned char* name, unsigned int* exists) {
  SectionInfo* e = nullptr;
  if (entryFor(name, e, 0)) return 1;
  *exists = e ? 1 : 0;
  return 0;
}

unsigned ZuQueryFile::getLines(const unsigned char* name, ZuArray* lines) {
  ZuString text(zuCPLocale);
  if (getSectionChunk(name, &text)) return 1;
  if (text.length && text.getLines(lines)) return 1;
  return 0;
}

unsigned ZuQueryFile::getParams(ZuArray* params) {
  ZuArray lines;
  unsigned rc = getLines(kParameters, &lines);
  for (ZUSIZE_T i = 1; !rc && i < lines.getCount(); i++) {
    ZufParam* p = new ZufParam;
    if (!p) {
      rc = 1;
      break;
    }
    if (p->initialize(*static_cast<ZuString*>(lines.at(i))) || params->add(p)) {
      delete p;
      rc = 1;
    }
  }
  lines.deleteContents();
  return rc;
}

unsigned ZuQueryFile::getDescription(ZuString* out) {
  ZuString text(zuCPLocale);
  if (getSectionChunk(kDefinition, &text)) return 1;
  ZUSIZE_T at = text.length ? text.findSubString(reinterpret_cast<const unsigned char*>(kDescriptionMark), 0)
                            : text.length;
  // A position at or past the end means the mark is not there; the caller gets 1, the same as for
  // a read error.
  if (at >= text.length) return 1;
  uint32_t end = at;
  while (end < text.length && text.data[end] != '\n' && end - at < kDescriptionLineMax) end++;
  const unsigned char* first = static_cast<const unsigned char*>(memchr(text.data + at, '\'', end - at));
  if (!first) return 1;
  const unsigned char* from = first + 1;
  const unsigned char* last = nullptr;
  // Searches back from the end for the closing quote, so quotes inside the text are kept: ('It's
  // new') gives It's new. If there is no closing quote, the text runs to the end of the line or
  // the limit.
  for (const unsigned char* p = text.data + end; p > from;)
    if (*--p == '\'') {
      last = p;
      break;
    }
  uint32_t n = static_cast<uint32_t>((last ? last : text.data + end) - from);
  out->cpType = zuCPLocale;
  return setText(out, from, n);
}

unsigned ZuQueryFile::getFirstSectionOffset(unsigned long* offset) {
  // The offset may be unknown because no scan has come that far. The starting value ~0u lets the
  // loop run at least once, and it stops when a pass reads nothing new. A file without headers
  // gives 0.
  if (!firstSectionOffset) {
    SectionInfo* none = nullptr;
    // The rest of the file, so that every header is met.
    for (uint32_t before = ~0u; fileName && !firstSectionOffset && lineReader.high != before;) {
      before = lineReader.high;
      if (findSection(nullptr, none, 0)) return 1;
    }
  }
  *offset = firstSectionOffset;
  return 0;
}

// ---- editing -------------------------------------------------------------------------------

unsigned ZuQueryFile::initialize(const unsigned char* type, const unsigned char* sql, unsigned long length) {
  // Prepares a query without opening a file. The type matters: saveToFile refuses to write without
  // one.
  if (copyText(&dbType, type)) return 1;
  return setSqlStmt(sql, length);
}

// Null removes the separate target, and saving then goes to the open file's own name.
unsigned ZuQueryFile::setWriteFileName(const unsigned char* name) {
  if (!name) {
    ramFree(writeFileName);
    writeFileName = nullptr;
    return 0;
  }
  return absoluteName(&writeFileName, reinterpret_cast<const char*>(name));
}

unsigned ZuQueryFile::setSqlStmt(const unsigned char* text, unsigned long length) {
  if (length > 0xFFFFFFF0ul) {
    addError(kTmpFull);
    return 1;
  }
  // The old statement is freed after the copy, so the new text may come from it. getSqlStmt
  // measures the copy with textLength, which counts up to the first NUL.
  unsigned char* copy = static_cast<unsigned char*>(ramMalloc(length + 1));
  if (!copy) {
    ramAddMemoryError();
    return 1;
  }
  if (length) memcpy(copy, text, length);
  copy[length] = 0;
  ramFree(sqlStmt);
  sqlStmt = copy;
  return 0;
}

// Stores the new text before the entry is changed, so the old text remains if there is no space.
// Length 0 takes no space and makes the section empty, not missing. The position in the file is
// kept, so the section is saved in its old place.
unsigned ZuQueryFile::setHugeSectionChunk(const unsigned char* name, const void* data, unsigned long length) {
  if (length > 0xFFFFFFF0ul) {
    addError(kTmpFull);
    return 1;
  }
  ZUSIZE_T offset = 0;
  if (length) {
    if (tmpStore.tmpFindSpace(static_cast<ZUSIZE_T>(length), &offset) ||
        tmpStore.writeHuge(offset, data, static_cast<ZUSIZE_T>(length)))
      return 1;
  }
  SectionInfo* e = getSectionInfo(name);
  if (!e && addSectionInfo(name, e)) return 1;
  // The size of a section that is not stored refers to the file, so there is no space in tmpStore
  // to give back.
  if (e->stored && e->size) tmpStore.tmpFreeSpace(e->tmpOffset, e->size);
  e->tmpOffset = offset;
  e->size = static_cast<uint32_t>(length);
  e->stored = 1;
  // Setting a text brings a removed section back.
  e->removed = 0;
  return 0;
}

// Marks the entry and leaves the text alone; saving skips it. A name that does not exist is not an
// error.
unsigned ZuQueryFile::removeSection(const unsigned char* name) {
  SectionInfo* e = nullptr;
  if (entryFor(name, e, 0)) return 1;
  if (e) e->removed = 1;
  return 0;
}

// Replaces the whole section, so parameters missing from the array are gone afterwards. An empty
// array leaves just the first line.
unsigned ZuQueryFile::setParams(ZuArray* params) {
  ZuString text(zuCPLocale);
  static const unsigned char head[] = "PARAMETER.CLEAR ()\n";
  if (text.concat(head, sizeof head - 1)) return 1;
  for (ZUSIZE_T i = 0; i < params->getCount(); i++)
    if (static_cast<ZufParam*>(params->at(i))->getParamLine(text)) return 1;
  return setHugeSectionChunk(kParameters, text.data, text.length);
}

unsigned ZuQueryFile::setDescription(ZuString* description) {
  if (description->length > kDescriptionMax) {
    addError(kDescriptionTooLong);
    return 1;
  }
  ZuString text(zuCPLocale);
  if (getSectionChunk(kDefinition, &text)) {
    // An unreadable definition is replaced by an empty one, and its error is cleared because the
    // call can still succeed.
    ZuErrorKeeper::clearLastError();
    if (setHugeSectionChunk(kDefinition, "", 0) || getSectionChunk(kDefinition, &text)) return 1;
  }
  ZuString line(zuCPLocale);
  static const unsigned char open[] = "SET.QUERY.DESCRIPTION ('";
  if (line.concat(open, sizeof open - 1) || line.concat(description->data, description->length) ||
      line.concat(reinterpret_cast<const unsigned char*>("')"), 2) || terminate(&line))
    return 1;
  ZUSIZE_T at = text.length ? text.findSubString(reinterpret_cast<const unsigned char*>(kDescriptionMark), 0)
                            : text.length;
  ZuString result(zuCPLocale);
  if (at < text.length) {
    uint32_t end = at;
    while (end < text.length && text.data[end] != '\n' && end - at < kDescriptionLineMax) end++;
    // The old line is copied out first, since it is needed as a search text while text itself is
    // being changed.
    ZuString old(zuCPLocale);
    if (setText(&old, text.data + at, end - at) || text.replaceSubString(old.data, line.data)) return 1;
    if (result.concat(text.data, text.length)) return 1;
  } else {
    // With no description so far, the line goes in front of the definition.
    if (result.concat(line.data, line.length) || result.concat(static_cast<unsigned char>('\n')) || result.concat(text.data, text.length))
      return 1;
  }
  // Trailing blank lines are cut so that repeated edits do not pile them up; reading the section
  // adds line ends again.
  result.length = trimmedLength(result.data, result.length);
  return setHugeSectionChunk(kDefinition, result.data, result.length);
}

// ---- saving ---------------------------------------------------------------------------------

unsigned ZuQueryFile::saveToFile(const char* target) {
  // The type is part of the header line, which parseHeader would refuse without it.
  if (!dbType) {
    addError(2720, reinterpret_cast<const unsigned char*>(target));
    return 1;
  }
  char* real = nullptr;
  if (absoluteName(&real, target)) return 1;
  // A new file beside the target, put in its place only once complete:
  // the open file's sections are still read from the old one.
  char dir[NAME_SIZE];
  const char* slash = strrchr(real, '/');
  size_t dirLen = slash ? static_cast<size_t>(slash - real) : 0;
  // "/a/q" gives the directory "/a". For "/q" the part before the slash is empty, so the root is
  // put in by hand. The new file must be in the target's directory because a rename does not work
  // across file systems.
  memcpy(dir, real, dirLen);
  dir[dirLen] = 0;
  if (slash && !dirLen) strcpy(dir, "/");
  char prefix[300];
  snprintf(prefix, sizeof prefix, ".%.200s.", slash ? slash + 1 : real);
  char tmp[NAME_SIZE + 64];
  int fd = -1;
  if (int err = bosCreateUniqueFile(dir, prefix, ".new", tmp, sizeof tmp, &fd)) {
    bosMapError(err, real);
    ramFree(real);
    return 1;
  }
  struct stat st;
  // An existing target passes its permission bits on; otherwise the new file keeps those it was
  // created with.
  if (stat(real, &st) == 0) fchmod(fd, st.st_mode & 07777);

  uint64_t at = 0;
  auto put = [&](const unsigned char* d, uint64_t n) {
    if (!n) return 0;
    // Offsets in the index have 32 bits, so the file may not grow beyond 0xFFFFFFFF bytes. The
    // position moves on after a successful write.
    if (at + n > 0xFFFFFFFFull || bosFileWrite(fd, static_cast<int64_t>(at), d, static_cast<uint32_t>(n))) return 1;
    at += n;
    return 0;
  };
  // Stays 1 until everything is on disk, so a break at any point counts as failure.
  unsigned rc = 1;
  ZuString head(zuCPLocale), text(zuCPLocale);
  do {
    // The version written is 7.0 whatever was read, and no number in brackets follows the type.
    static const unsigned char z[] = "Z+U 7.0 for ";
    if (head.concat(z, sizeof z - 1) || head.concat(dbType, textLength(dbType)) ||
        head.concat(reinterpret_cast<const unsigned char*>("\n\n"), 2))
      break;
    if (dbName && (head.concat(reinterpret_cast<const unsigned char*>("use "), 4) ||
                   head.concat(dbName, textLength(dbName)) || head.concat(reinterpret_cast<const unsigned char*>(";\n"), 2)))
      break;
    if (put(head.data, head.length) || getSqlStmt(&text)) break;
    // readLines needs a closing semicolon to find the end of the statement; an empty statement is
    // written as the semicolon alone.
    if (!text.length || text.data[text.length - 1] != ';') {
      if (text.concat(static_cast<unsigned char>(';'))) break;
    }
    if (terminate(&text) || text.insertLineBreaks(79, '\'', '"', 0) || text.forceEol(2) || put(text.data, text.length))
      break;
    SectionInfo* none = nullptr;
    bool failed = false;
    // Index the rest of the file before sorting. Sections not met yet would otherwise be missing
    // from the new file.
    for (uint32_t before = ~0u; fileName && lineReader.high != before;) {
      before = lineReader.high;
      if (findSection(nullptr, none, 0)) {
        failed = true;
        break;
      }
    }
    if (failed) break;
    // Puts the predefined sections first and then the others, each group in file order with
    // sections new to the file last.
    if (sections.getCount() > 1 && sections.realResort()) break;
    for (ZUSIZE_T i = 0; i < sections.getCount() && !failed; i++) {
      SectionInfo* e = static_cast<SectionInfo*>(sections.at(i));
      if (e->removed) continue;
      clear(&head);
      if (head.concat(static_cast<unsigned char>('[')) || head.concat(e->name.data, e->name.length) ||
          head.concat(reinterpret_cast<const unsigned char*>("]\n"), 2) || put(head.data, head.length)) {
        failed = true;
        break;
      }
      // Large sections go through one heap block, smaller ones through the string reused from the
      // statement. Either way an empty section gets a single line feed below its header.
      if (e->size > kChunkLimit) {
        unsigned char* block = nullptr;
        unsigned long n = 0;
        failed = getHugeSectionChunk(e, &block, &n) || put(block ? block : reinterpret_cast<const unsigned char*>("\n"), block ? n : 1);
        ramFree(block);
      } else {
        failed = getSectionChunk(e, &text) || put(text.length ? text.data : reinterpret_cast<const unsigned char*>("\n"),
                                                  text.length ? text.length : 1);
      }
    }
    if (failed) break;
    // The data must be on disk before the rename, or a crash could leave the target's name on an
    // incomplete file.
    if (fsync(fd) != 0) {
      bosMapError(errno, real);
      break;
    }
    rc = 0;
  } while (false);
  // A failed close also counts, because write errors may be reported that late.
  if (bosFileClose(fd)) rc = 1;
  if (!rc) {
    if (int err = bosReplaceByRename(tmp, real)) {
      bosMapError(err, real);
      addError(2721, reinterpret_cast<const unsigned char*>(real));
      rc = 1;
    }
  }
  // After a failure the new file is removed and the target still has its old content.
  if (rc) unlink(tmp);
  ramFree(real);
  return rc;
}

unsigned ZuQueryFile::saveAndClose() {
  const char* target = writeFileName ? writeFileName : fileName;
  if (!target) {
    addError(2720, reinterpret_cast<const unsigned char*>(""));
    return 1;
  }
  // A failed save returns before closing, so the file stays open and the edits can be saved again.
  if (saveToFile(target)) return 1;
  return closeFile();
}

// name must not be one of this object's own names: closeFile frees them before openFile reads it.
unsigned ZuQueryFile::saveAs(const unsigned char* name) {
  if (saveToFile(reinterpret_cast<const char*>(name)) || closeFile() || openFile(name)) return 1;
  return 0;
}

unsigned ZuQueryFile::save() {
  if (writeFileName) {
    char* name = writeFileName;
    // Taken out of the object first, because saveAs closes the file and closeFile would free the
    // name while it is in use.
    writeFileName = nullptr;
    if (saveAs(reinterpret_cast<const unsigned char*>(name))) {
      // Puts the target back after a failure, so that a later save goes to the same place.
      if (!writeFileName) setWriteFileName(reinterpret_cast<const unsigned char*>(name));
      ramFree(name);
      return 1;
    }
    ramFree(name);
    return 0;
  }
  if (!fileName) {
    addError(2720, reinterpret_cast<const unsigned char*>(""));
    return 1;
  }
  char name[NAME_SIZE];
  // Copied because closing frees fileName. It fits, since absoluteName accepts no name that fills
  // the buffer.
  strcpy(name, fileName);
  unsigned rc = saveAndClose();
  // A null fileName shows that the file was closed, so it is opened again for further work. If
  // saving failed it is still open, and rc passes the failure on.
  if (!fileName && openFile(reinterpret_cast<const unsigned char*>(name))) return 1;
  return rc;
}
