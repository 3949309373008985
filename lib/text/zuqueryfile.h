// Saved queries: a text file with a header naming the database type, an
// optional database, one statement and named sections of free text. The
// file is read on demand (the head at open, sections as they are asked for,
// indexed by one forward scan spread over the calls); edited texts wait in a
// temporary store until the query is saved.
#pragma once
#include "zuarray.h"
#include "zufilebyline.h"
#include "zustring.h"
#include "zutmpfile.h"

class SectionInfo : public ZuObject {
 public:
  SectionInfo() = default;
  ~SectionInfo() override = default;
  // Standard names first, then the others, each in file order with
  // sections not in the file last; a search key (kind 3) compares names.
  int compare(const ZuObject* other) const override;

  ZuString name{zuCPLocale};
  uint32_t fileOffset = 0;  // line after the header; 0 when not in the file
  uint32_t tmpOffset = 0;   // text in the temporary store; 0 when in the file
  uint32_t size = 0;        // 0 until known for a text in the file
  uint16_t kind = 0;        // 1 standard name, 2 other, 3 search key
  uint32_t removed = 0;
  int stored = 0;  // the caller set the text: the file's size never replaces it
};

class ZufParam : public ZuObject {
 public:
  ZufParam() = default;
  ~ZufParam() override = default;
  int initialize(ZuString& line);
  int getParamLine(ZuString& out);

  ZuString text1{zuCPLocale};
  ZuString text2{zuCPLocale};
  ZuString text3{zuCPLocale};
  ZuString text4{zuCPLocale};
  uint32_t number = 0;
};

class ZuQueryFile : public ZuObject {
 public:
  enum SectionType { PageLayout = 0, Parameters = 1, Definition = 2, UserCommands = 3 };
  static const unsigned char* const Sections[4];
  static constexpr uint32_t NAME_SIZE = 1025;

  ZuQueryFile();
  ~ZuQueryFile() override;
  ZuQueryFile(const ZuQueryFile&) = delete;
  ZuQueryFile& operator=(const ZuQueryFile&) = delete;

  // Reading.
  unsigned openFile(const unsigned char* name);
  unsigned closeFile();
  unsigned getSqlStmt(ZuString* out);
  unsigned getSectionChunk(const unsigned char* name, ZuString* out);
  unsigned getSectionChunk(SectionType t, ZuString* out) { return getSectionChunk(Sections[t], out); }
  unsigned getHugeSectionChunk(const unsigned char* name, unsigned char** data, unsigned long* length);
  unsigned getHugeSectionChunk(SectionType t, unsigned char** data, unsigned long* length) {
    return getHugeSectionChunk(Sections[t], data, length);
  }
  unsigned doesSectionExist(const unsigned char* name, unsigned int* exists);
  unsigned doesSectionExist(SectionType t, unsigned int* exists) { return doesSectionExist(Sections[t], exists); }
  unsigned getLines(const unsigned char* name, ZuArray* lines);
  unsigned getLines(SectionType t, ZuArray* lines) { return getLines(Sections[t], lines); }
  unsigned getParams(ZuArray* params);
  unsigned getDescription(ZuString* out);
  unsigned getFirstSectionOffset(unsigned long* offset);

  // Editing and saving.
  unsigned initialize(const unsigned char* type, const unsigned char* sql, unsigned long length);
  unsigned setWriteFileName(const unsigned char* name);
  unsigned setDbName(const unsigned char* name) { return copyText(&dbName, name); }
  unsigned setDbType(const unsigned char* type) { return copyText(&dbType, type); }
  unsigned setSqlStmt(const unsigned char* text, unsigned long length);
  unsigned setHugeSectionChunk(const unsigned char* name, const void* data, unsigned long length);
  unsigned setHugeSectionChunk(SectionType t, const void* data, unsigned long length) {
    return setHugeSectionChunk(Sections[t], data, length);
  }
  unsigned removeSection(const unsigned char* name);
  unsigned removeSection(SectionType t) { return removeSection(Sections[t]); }
  unsigned setParams(ZuArray* params);
  unsigned setDescription(ZuString* description);
  unsigned save();
  unsigned saveAndClose();
  unsigned saveAs(const unsigned char* name);

  ZuFileByLine lineReader;
  ZuSubString currentLine{zuCPLocale};
  ZuTmpFile tmpStore{32768, 0};
  char* fileName = nullptr;
  char* writeFileName = nullptr;
  uint32_t majorVersion = 1, minorVersion = 0, subVersion = 0;
  unsigned char* dbType = nullptr;
  unsigned char* sqlStmt = nullptr;
  unsigned char* dbName = nullptr;
  uint32_t bodyOffset = 0;
  uint32_t firstSectionOffset = 0;
  ZuSortedArray sections;
  SectionInfo* pendingSection = nullptr;

 private:
  unsigned parseHeader();
  unsigned readLines(ZuString* out, uint32_t offset, unsigned stopAtSemicolon);
  unsigned findSection(const unsigned char* name, SectionInfo*& info, unsigned toNextHeader);
  unsigned isSectionHeader(ZuString* name);
  SectionInfo* getSectionInfo(const unsigned char* name);
  unsigned addSectionInfo(const unsigned char* name, SectionInfo*& info);
  unsigned getSectionChunk(SectionInfo* info, ZuString* out);
  unsigned getHugeSectionChunk(SectionInfo* info, unsigned char** data, unsigned long* length);
  unsigned saveToFile(const char* name);
  unsigned entryFor(const unsigned char* name, SectionInfo*& info, unsigned toNextHeader);
  static unsigned copyText(unsigned char** dst, const unsigned char* src);
  static unsigned absoluteName(char** dst, const char* name);
};
