// The XML record-set writer: files and state (XPstPersist), the document
// layout (XPstCorvanePersist) and the value spools (XPstTempData).
#pragma once
#include <cstddef>
#include <cstdint>

#include "bosfile.h"
#include "xpst.h"
#include "zuobject.h"

class ZuTmpFile;

// Decimal text of a floating value: 7 significant digits for a float, 15 for
// a double; fixed notation where it fits, else "d.dddE<exponent>". out holds
// 32 bytes; returns the length (no NUL counted, one written).
size_t convertFloat(unsigned char* out, double value, int isFloat);

// The column name as an XML name: every character a name may not hold (and
// the "_" that starts "_x") as _xHHHH_. UTF-8 into out; false on memory
// failure or a name that is no UTF-16.
class XPstName {
 public:
  XPstName() = default;
  ~XPstName();
  XPstName(const XPstName&) = delete;
  XPstName& operator=(const XPstName&) = delete;
  bool set(const unsigned short* name);
  const char* text() const { return data; }
  size_t length() const { return size; }

 private:
  char stack[1536];
  char* data = stack;
  size_t size = 0;
};

// Buffered output of one file.
struct XPstOut {
  int fd = 0;
  size_t used = 0;
  unsigned char buffer[65536];
  bool write(const void* bytes, size_t n);
  bool flush();
};

struct XPstNamedValue {
  const char* name;
  const char* value;
};

class XPstTempData : public ZuObject {
 public:
  XPstTempData() = default;
  ~XPstTempData() override;
  XPstTempData(const XPstTempData&) = delete;
  XPstTempData& operator=(const XPstTempData&) = delete;

  // No spool given: three new owned spools in write mode. Any given: reads
  // the three (not owned) with the sizes given. Non-zero on success.
  int initialize(ZuTmpFile* data, ZuTmpFile* offsets, ZuTmpFile* lengths, uint32_t dataSize, uint32_t offsetsSize,
                 uint32_t lengthsSize);
  // Write mode: one value, length -1 for NULL. Non-zero on success.
  int setNextColumnData(const void* value, int64_t length);
  // Read mode (a writer turns into a reader at its first read): the next
  // value as a new[] copy (null for NULL and empty), length -1 for NULL.
  int getNextColumnData(unsigned char** value, int64_t* length);
  // Copies of the spools to and from ordinary files. Non-zero on success.
  int load(const char* dataFile, const char* offsetsFile, const char* lengthsFile);
  int save(const char* dataFile, const char* offsetsFile, const char* lengthsFile);
  void destroyTempFiles();

  ZuTmpFile* dataSpool = nullptr;
  ZuTmpFile* offsetsSpool = nullptr;
  ZuTmpFile* lengthsSpool = nullptr;
  uint32_t dataPos = 0;
  uint32_t lengthsPos = 0;
  uint32_t offsetsPos = 0;
  uint32_t dataSize = 0;
  uint32_t lengthsSize = 0;
  uint32_t offsetsSize = 0;
  uint8_t readMode = 0;
  uint8_t ownsSpools = 0;
};

class XPstPersist : public ZuObject {
 public:
  XPstPersist() = default;
  ~XPstPersist() override;
  XPstPersist(const XPstPersist&) = delete;
  XPstPersist& operator=(const XPstPersist&) = delete;

  // 0 success, 1 failure, 2 wrong state.
  virtual int initialize(const unsigned short* fileName, unsigned long mode);
  virtual int describeColumns(XML_PERSIST_COL_DESC* descs, unsigned long count);
  virtual int appendRowData(ZuTmpFile& data, ZuTmpFile& offsets, ZuTmpFile& lengths, unsigned long rowCount,
                            uint32_t dataSize, uint32_t offsetsSize, uint32_t lengthsSize);
  virtual int close();
  virtual void cancel();

  int state = 0;
  int mode = 0;

 protected:
  // Non-zero for success.
  virtual int createTempFiles();
  virtual void closeTempFiles();
  virtual void deleteTempFiles();
  virtual int startXml(XPstOut* file);
  virtual int endXml(XPstOut* file);
  virtual int startSchema() = 0;
  virtual int endSchema() = 0;
  virtual int addSchemaColumn(XML_PERSIST_COL_DESC* desc) = 0;
  virtual int startTable() = 0;
  virtual int endTable() = 0;
  virtual int startRow() = 0;
  virtual int endRow() = 0;
  virtual int addColumn(XML_PERSIST_COL_DESC* desc, const unsigned char* data, int64_t length) = 0;

  int startTag(XPstOut* file, const char* tag, size_t tagLength, unsigned long indent,
               const XPstNamedValue* attributes, unsigned long count, int newline, int selfClosing);
  int startTag(XPstOut* file, const char* tag, unsigned long indent, const XPstNamedValue* attributes,
               unsigned long count, int newline, int selfClosing);
  int endTag(XPstOut* file, const char* tag, size_t tagLength, unsigned long indent, int newline);
  int setTagData(XPstOut* file, const char* text, size_t length);
  void reset();

  char target[BOS_NAME_SIZE] = {};
  char tempDocument[BOS_NAME_SIZE] = {};
  char tempSchema[BOS_NAME_SIZE] = {};
  XPstOut* document = nullptr;
  XPstOut* schema = nullptr;
  XML_PERSIST_COL_DESC* columns = nullptr;
  uint32_t columnCount = 0;
  // The encoded element names of the columns, in column order.
  XPstName* names = nullptr;
};

class XPstCorvanePersist : public XPstPersist {
 public:
  XPstCorvanePersist() = default;
  ~XPstCorvanePersist() override;
  int initialize(const unsigned short* fileName, unsigned long mode) override;

 protected:
  int startSchema() override;
  int endSchema() override;
  int addSchemaColumn(XML_PERSIST_COL_DESC* desc) override;
  int startTable() override;
  int endTable() override;
  int startRow() override;
  int endRow() override;
  int addColumn(XML_PERSIST_COL_DESC* desc, const unsigned char* data, int64_t length) override;

 private:
  int nestedDeclaration(XPstOut* file, const char* name, const char* minOccurs, const char* base,
                        const XPstNamedValue* facets, unsigned long facetCount);

  const char* schemaStart = nullptr;
  const char* schemaEnd = nullptr;
  const char* tableStart = nullptr;
  const char* tableEnd = nullptr;
  uint32_t declarationIndent = 0;
  uint32_t recordIndent = 0;
  uint32_t columnIndent = 0;
  char* builtOpening = nullptr;
};

// The text of a value for the document. *owned is a new[] buffer when the
// text needed one (the caller frees it), else null. Non-zero on success.
int ConvertDataToString(const XML_PERSIST_COL_DESC* desc, const unsigned char* data, int64_t length,
                        const unsigned char** text, size_t* textLength, unsigned char** owned, unsigned char* scratch);
