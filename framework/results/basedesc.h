// The descriptors of statements and of the application: the application
// (ARD, APD), implementation (IRD, IPD) and current-of-cursor kinds, their
// records, record counting, the stepping of bound buffers through row
// arrays, copying, SQLCopyDesc and SQLFreeDesc.
#pragma once
#include "baseerr.h"
#include "basetraits.h"
#include "zulist.h"
#include "zulock.h"
#include "zudatastream.h"

class BaseConnection;
class BaseStatement;
class BaseDescriptor;

// One data type of a driver's type table; the three texts are owned.
struct BaseTypeInfoW {
  unsigned short* typeName;
  uint16_t localTypeNameId;
  int16_t dataType;
  uint32_t columnSize;
  unsigned short* literalPrefix;
  unsigned short* literalSuffix;
  uint16_t createParamsId;
  uint16_t nullable;
  uint16_t searchable;
  uint16_t attributeBits;
  uint16_t minimumScale;
  uint16_t maximumScale;
  uint16_t intervalPrecision;
};
// A deep copy; null on memory failure (posted), nothing leaked.
BaseTypeInfoW* copyTypeInfo(const BaseTypeInfoW* source);
void deleteTypeInfo(BaseTypeInfoW* info);

class BaseRecord : public ZuObject {
 public:
  enum : uint32_t {
    FlagUnsigned = 1,
    FlagNoSign = 2,
    FlagCaseSensitive = 4,
    FlagFixedPrecScale = 8,
    FlagAutoUnique = 16,
    FlagNamed = 32,
    FlagCarried = 64,  // kept by copies between application descriptors
    FlagRowVersion = 128
  };
  typedef BaseTextTraits::Unit Unit;

  explicit BaseRecord(BaseDescriptor* o) : owner(o) {}
  ~BaseRecord() override;
  // NUM_PREC_RADIX by the type: 10, 2, or 0 where no radix applies.
  int32_t getPrecRadix() const;
  // Descriptor copies (SQLCopyDesc), the dependent statement of an
  // emulated positioned operation, positioned keys and procedure-argument
  // records, inside the statement or descriptor call: this record becomes
  // a copy of source (the same kind or a base of it). A driver record that
  // adds fields copies them and calls its base's copy. 1 with the memory
  // error posted when a copy of an owned text fails.
  virtual int copy(const BaseRecord* source);

  uint32_t flags = 0;
  void* dataPtr = nullptr;
  int16_t intervalCode = 0;
  int32_t intervalPrecision = 0;
  SQLLEN* indicatorPtr = nullptr;
  SQLLEN length = 0;
  Unit* name = nullptr;
  int16_t nullable = 0;
  SQLLEN octetLength = 0;
  SQLLEN* octetLengthPtr = nullptr;
  int16_t precision = 0;
  int16_t scale = 0;
  int16_t type = 0;
  BaseDescriptor* owner;
  uint8_t nameBorrowed = 0;
  uint8_t changed = 0;
  // Carried by copies for the driver layers.
  int32_t driverValue = 0;
  int16_t driverShort = 0;
};

class BaseAXDRecord : public BaseRecord {
 public:
  explicit BaseAXDRecord(BaseDescriptor* o) : BaseRecord(o) {
    type = SQL_C_DEFAULT;
    intervalPrecision = 2;
  }
  int copy(const BaseRecord* source) override;

  // Moves the bound pointers to row of an array bound row-wise (bindType
  // the row size) or column-wise (bindType 0), plus the bind offset.
  void bumpUpDataPtr(SQLULEN bindType, SQLULEN row);
  void bumpBackDataPtr(SQLULEN bindType, SQLULEN row);
  void bumpUpDataPtrZeroRow(SQLLEN offset);
  void bumpUpDataPtrFirstRow(SQLULEN bindType);
  void bumpUpDataPtrOneRow(SQLULEN bindType);
  void bumpBackDataPtrAllRows();

  int16_t appType = SQL_C_DEFAULT;
  SQLLEN lastOffset = 0;
  SQLLEN lastStep = 0;
  bool steppedFromNull = false;
  void* savedData = nullptr;
  SQLLEN* savedIndicator = nullptr;
  SQLLEN* savedOctetLength = nullptr;

 private:
  void saveDataPtrs();
};

class BaseIXDRecord : public BaseRecord {
 public:
  explicit BaseIXDRecord(BaseDescriptor* o) : BaseRecord(o) {}
  ~BaseIXDRecord() override;
  int copy(const BaseRecord* source) override;

  // Replace one field of the type information, first making the record's
  // own copy of shared information. 1 on memory failure.
  int setTypeName(const unsigned short* text);
  int setLiteralPrefix(const unsigned short* text);
  int setLiteralSuffix(const unsigned short* text);
  int setLocalTypeNameID(uint16_t id);
  // LOCAL_TYPE_NAME (BASE_RESOURCE_BYTES of room): the driver's resource
  // text, else the type name, else empty.
  void getLocalTypeName(BaseConnection* connection, unsigned short* out) const;

  void* ownedBuffer = nullptr;
  SQLLEN ownedLength = 0;
  BaseTypeInfoW* typeInfo = nullptr;
  uint8_t ownsTypeInfo = 0;
  int32_t driverValue2 = 0;
  // The code page of the value's text (0: the driver's default).
  int32_t codePage = 0;

 private:
  void releaseOwned();
  int ownTypeInfo();
  int replaceText(unsigned short** field, const unsigned short* text);
};

class BaseIRDRecord : public BaseIXDRecord {
 public:
  enum : uint8_t { KeepCatalog = 1, KeepSchema = 2, KeepTable = 4, KeepBaseColumn = 8, KeepLabel = 16 };
  explicit BaseIRDRecord(BaseDescriptor* o) : BaseIXDRecord(o) { length = -11; }
  ~BaseIRDRecord() override;
  int copy(const BaseRecord* source) override;
  // DISPLAY_SIZE from the type, flags, length, precision and scale.
  int32_t getDisplaySize() const;

  Unit* baseColumnName = nullptr;
  Unit* catalogName = nullptr;
  Unit* label = nullptr;
  Unit* schemaName = nullptr;
  Unit* tableName = nullptr;
  int16_t searchable = 0;
  int16_t updatable = 0;
  ZuDataSink* sink = nullptr;
  ZuDataSinkType sinkType = static_cast<ZuDataSinkType>(0);
  uint8_t keep = 0;
  uint8_t driverFlag = 0;  // descriptor field 1902

 private:
  void freeTexts();
};

class BaseIPDRecord : public BaseIXDRecord {
 public:
  BaseIPDRecord(BaseDescriptor* o, uint16_t index) : BaseIXDRecord(o), paramNumber(static_cast<int16_t>(index)) {}
  ~BaseIPDRecord() override;
  int copy(const BaseRecord* source) override;

  // What the matching APD record of the owning statement holds; the C type
  // with SQL_C_DEFAULT resolved from this record's SQL type. Read by the
  // execution, the parameter conversions and the procedure-argument
  // records inside statement calls; post nothing. A record kind whose
  // values live elsewhere (the current-of-cursor keys) answers its own.
  virtual int16_t getCType() const;
  virtual void* getParamBuf() const;
  virtual SQLLEN* getParamIndicator() const;
  virtual SQLLEN* getParamLen() const;
  virtual SQLLEN getParamMaxLen() const;
  // The driver's own data of this parameter (its bind item); the framework
  // never calls it. Default: null.
  virtual void* getDriverInfo() const { return nullptr; }
  bool isConsistent() const { return type != 0; }

  int16_t boundParamType = SQL_PARAM_INPUT;
  int16_t paramValues[4] = {};
  int16_t paramNumber;
  int16_t reportedParamType = SQL_PARAM_INPUT;
  int16_t paramPrecision = 0;
  int16_t paramScale = 0;
  uint8_t paramFlags[2] = {};

 protected:
  const BaseAXDRecord* appRecord() const;
};

class BaseCofCRecord : public BaseIPDRecord {
 public:
  explicit BaseCofCRecord(BaseDescriptor* o) : BaseIPDRecord(o, 0) { paramNumber = -1; }
  ~BaseCofCRecord() override;
  int copy(const BaseRecord* source) override;
  int16_t getCType() const override { return cType; }
  void* getParamBuf() const override { return value; }
  SQLLEN* getParamIndicator() const override { return nullptr; }
  SQLLEN* getParamLen() const override { return const_cast<SQLLEN*>(&valueLength); }
  SQLLEN getParamMaxLen() const override { return valueSize; }

  void* value = nullptr;
  SQLLEN valueSize = 0;
  int16_t cType = 0;
  SQLLEN valueLength = 0;
  uint8_t cofcFlags[2] = {};
  // Of a positioned statement's key: the cursor's column, where its
  // comparison stands in the saved text, and the escape character of a
  // LIKE comparison (0: none).
  uint16_t cursorColumn = 0;
  uint32_t operatorPos = 0;
  unsigned short likeEscape = 0;
};

// A text of a record or of type information as UTF-16, for the wide entry
// points (the 8-bit build's UTF-8 texts are converted; a failed conversion
// posts the memory error and reads empty).
class BaseWideText {
 public:
  BaseWideText() = default;
  BaseWideText(const BaseWideText&) = delete;
  BaseWideText& operator=(const BaseWideText&) = delete;
  ~BaseWideText();
  void set(const unsigned short* text);
#if !WD_BASE_UTF16
  void set(const unsigned char* text);
#endif
  // "C" and the column number.
  void setColumnNumber(uint16_t column);
  // Room for a text of up to units units that the caller writes, taken
  // with takeReserved; null when memory ran out (posted).
  unsigned short* reserve(uint32_t units);
  void takeReserved();

  const unsigned short* data = local;
  uint32_t units = 0;

 private:
  void clear();
  unsigned short local[8] = {};
  unsigned short* owned = nullptr;
};

// Classes of SQL types in the describe and descriptor rules.
inline bool baseIsGraphicType(int16_t t) { return t >= -97 && t <= -95; }
inline bool baseIsCharacterType(int16_t t) {
  return t == SQL_CHAR || t == SQL_VARCHAR || t == SQL_LONGVARCHAR || t == SQL_WCHAR || t == SQL_WVARCHAR ||
         t == SQL_WLONGVARCHAR;
}
inline bool baseIsBinaryType(int16_t t) { return t == SQL_BINARY || t == SQL_VARBINARY || t == SQL_LONGVARBINARY; }
// The column size a describe reports: a sized type's length (a 16-bit
// precision cannot hold it), else the precision; 0 when unknown.
inline SQLULEN baseDescribedSize(int16_t t, SQLLEN length, int16_t precision) {
  if ((baseIsCharacterType(t) || baseIsBinaryType(t) || baseIsGraphicType(t)) && length > 0)
    return static_cast<SQLULEN>(length);
  return precision > 0 ? static_cast<SQLULEN>(precision) : 0;
}
inline bool baseIsDateTimeType(int16_t t) { return t >= SQL_TYPE_DATE && t <= SQL_TYPE_TIMESTAMP; }
inline bool baseIsIntervalType(int16_t t) { return t >= SQL_INTERVAL_YEAR && t <= SQL_INTERVAL_MINUTE_TO_SECOND; }
// Bytes a C type of fixed size occupies, with the interval code it implies
// in *code (left alone for the others); given for the types of no fixed size.
SQLLEN baseBoundOctetLength(int16_t cType, SQLLEN given, int16_t* code);
// TYPE of a concise type: date and time types as SQL_DATETIME, intervals
// as SQL_INTERVAL.
inline int16_t baseVerboseType(int16_t t) {
  return baseIsDateTimeType(t) ? SQL_DATETIME : baseIsIntervalType(t) ? SQL_INTERVAL : t;
}
// 10 for the exact numeric types, 2 (binaryPrecision) or 10 for the
// approximate ones, 0 for the others.
int32_t baseTypeRadix(int16_t type, int binaryPrecision);

// What SQLColAttributeW and SQLGetDescFieldW answer alike for a field of a
// record (column: its number): a number or a text. False for a field with
// rules of its own.
bool baseRecordNumber(const BaseRecord* record, int16_t field, SQLLEN* out);
bool baseRecordText(const BaseRecord* record, uint16_t column, int16_t field, BaseWideText& out);

// The name an IRD column reports. BASE_NAME_ONLY: the name;
// BASE_NAME_FIRST: the name, else the base column name; BASE_BASE_FIRST:
// the other way round. When
// synthesize is set and both are empty, "C" and the column number under
// the connection's WORKAROUNDS bit 0x40.
enum BaseNameOrder { BASE_NAME_ONLY, BASE_NAME_FIRST, BASE_BASE_FIRST };
void baseIrdName(BaseWideText& out, const BaseIRDRecord* record, uint16_t column, BaseNameOrder order,
                 bool synthesize);

// SQLFreeDesc has no SQL_API number in the manager's headers.
const uint16_t BASE_API_SQLFREEDESC = 1006;

// ODBC error numbers of the descriptor calls.
enum : uint16_t {
  BASE_ERR_NO_RESULT_COLUMNS = 16,
  BASE_ERR_BAD_DESC_INDEX = 19,
  BASE_ERR_STMT_NOT_PREPARED = 64,
  BASE_ERR_IRD_TARGET = 73,
  BASE_ERR_INCONSISTENT_DESC = 78,
  BASE_ERR_NEGATIVE_COUNT = 80,
  BASE_ERR_BAD_DESC_FIELD = 83
};

class BaseDescriptor : public ZuNode {
 public:
  enum Kind : uint8_t { KindAXD = 0, KindIPD = 1, KindIRD = 2, KindCofC = 3, KindPlain = 4 };
  enum : uint8_t { Implicit = 0x01, ForParameters = 0x02 };

  // allocationKind 0: the application's own, appended to the connection's
  // descriptor list; else allocated with a statement.
  BaseDescriptor(BaseConnection* connection, Kind kind, unsigned int allocationKind);
  ~BaseDescriptor() override;

  bool isImplicit() const { return allocated != 0; }
  bool isImplementation() const { return implementation != 0; }
  bool isApplication() const { return kind == KindAXD; }

  // SQL_DESC_COUNT (records past the bookmark record).
  uint16_t getCount() const { return recordCount ? static_cast<uint16_t>(recordCount - 1) : 0; }
  // Records held, record 0 included.
  uint16_t getRecordCount() const { return recordCount; }
  BaseRecord* record(uint16_t n) const { return n < recordCount ? records[n] : nullptr; }
  // Records 0..last exist afterwards; 1 with the memory error posted when
  // one cannot be made (those made so far stay).
  int setCount(uint16_t last);
  // Exactly total records, record 0 included (0: none at all).
  int setTrueCount(uint16_t total);

  // The ODBC entries the exports call. Not virtual: a driver's descriptor
  // kinds change only allocRecord and copy.
  SQLRETURN SQLCopyDesc(const BaseDescriptor* source);
  SQLRETURN SQLFreeDesc();
#if WD_BASE_UTF16
  // Descriptor fields (basedescfield.cpp); bufferLength and *stringLength
  // in bytes.
  SQLRETURN SQLGetDescFieldW(SQLSMALLINT recNumber, SQLSMALLINT field, SQLPOINTER value,
                             SQLINTEGER bufferLength, SQLINTEGER* stringLength);
  // bufferLength and *stringLength in characters.
  SQLRETURN SQLGetDescRecW(SQLSMALLINT recNumber, SQLWCHAR* name, SQLSMALLINT bufferLength,
                           SQLSMALLINT* stringLength, SQLSMALLINT* type, SQLSMALLINT* subType, SQLLEN* length,
                           SQLSMALLINT* precision, SQLSMALLINT* scale, SQLSMALLINT* nullable);
  SQLRETURN SQLSetDescFieldW(SQLSMALLINT recNumber, SQLSMALLINT field, SQLPOINTER value,
                             SQLINTEGER bufferLength);
#else
  // The 8-bit build's entries (narrow/): text in the application's
  // character type, lengths in bytes.
  SQLRETURN SQLGetDescField(SQLSMALLINT recNumber, SQLSMALLINT field, SQLPOINTER value, SQLINTEGER bufferLength,
                            SQLINTEGER* stringLength);
  SQLRETURN SQLGetDescRec(SQLSMALLINT recNumber, SQLCHAR* name, SQLSMALLINT bufferLength, SQLSMALLINT* stringLength,
                          SQLSMALLINT* type, SQLSMALLINT* subType, SQLLEN* length, SQLSMALLINT* precision,
                          SQLSMALLINT* scale, SQLSMALLINT* nullable);
  SQLRETURN SQLSetDescField(SQLSMALLINT recNumber, SQLSMALLINT field, SQLPOINTER value, SQLINTEGER bufferLength);
  // The W entries (narrow/): one outer entry around the conversions and
  // the 8-bit entry.
  SQLRETURN SQLGetDescFieldW(SQLSMALLINT recNumber, SQLSMALLINT field, SQLPOINTER value, SQLINTEGER bufferLength,
                             SQLINTEGER* stringLength);
  SQLRETURN SQLGetDescRecW(SQLSMALLINT recNumber, SQLWCHAR* name, SQLSMALLINT bufferLength, SQLSMALLINT* stringLength,
                           SQLSMALLINT* type, SQLSMALLINT* subType, SQLLEN* length, SQLSMALLINT* precision,
                           SQLSMALLINT* scale, SQLSMALLINT* nullable);
  SQLRETURN SQLSetDescFieldW(SQLSMALLINT recNumber, SQLSMALLINT field, SQLPOINTER value, SQLINTEGER bufferLength);
  // The shared UTF-16 bodies of the 8-bit entries (descriptor fields,
  // basedescfield.cpp), run inside their bracket.
  SQLRETURN wideGetDescField(SQLSMALLINT recNumber, SQLSMALLINT field, SQLPOINTER value, SQLINTEGER bufferLength,
                             SQLINTEGER* stringLength);
  SQLRETURN wideGetDescRec(SQLSMALLINT recNumber, SQLWCHAR* name, SQLSMALLINT bufferLength, SQLSMALLINT* stringLength,
                           SQLSMALLINT* type, SQLSMALLINT* subType, SQLLEN* length, SQLSMALLINT* precision,
                           SQLSMALLINT* scale, SQLSMALLINT* nullable);
  SQLRETURN wideSetDescField(SQLSMALLINT recNumber, SQLSMALLINT field, SQLPOINTER value, SQLINTEGER bufferLength);
#endif
  SQLRETURN SQLSetDescRec(SQLSMALLINT recNumber, SQLSMALLINT type, SQLSMALLINT subType, SQLLEN length,
                          SQLSMALLINT precision, SQLSMALLINT scale, SQLPOINTER data, SQLLEN* stringLength,
                          SQLLEN* indicator);
  // Hooks. setCount and setTrueCount, for each record past the last that
  // is needed (inside the call that needs it, under its entry lock): a new
  // record of this kind for owner, record number index, in *out; 0, or 1
  // after posting the memory error (setCount posts nothing more). A driver
  // kind makes its own record class here.
  virtual int allocRecord(BaseDescriptor* owner, uint16_t index, BaseRecord** out);
  // SQLCopyDesc on the target, after its checks, inside its bracket: the
  // header fields and the records of source (setTrueCount, then each
  // record's copy). 0, or 1 with the reason posted.
  virtual int copy(const BaseDescriptor* source);

  int standardEntrance(uint16_t functionId, unsigned int nested);
  SQLRETURN standardExit(SQLRETURN rc, unsigned int nested);
#if !WD_BASE_UTF16
  // The outer argument of the open entry: while a W entry is open, an
  // inner entrance and its exit do nothing.
  uint32_t outerEntry = 0;
#endif

  BaseConnection* connection;
  BaseErrorList errorList;
  SQLUSMALLINT* arrayStatusPtr = nullptr;
  Kind kind;
  uint8_t allocated;
  uint8_t implementation;
  uint8_t rowFlag = 0;
  uint8_t paramFlag = 0;
  uint16_t functionId = BASE_NO_FUNCTION;

 protected:
  // Deletes the records (an embedded record 0 is only taken out); the
  // destructors of the kinds call it while their records' owner is whole.
  void releaseRecords(uint16_t from);
  BaseRecord* embedded0 = nullptr;

 private:
  BaseRecord** records;
  BaseRecord* inlineRecords[4];
  uint16_t recordCount = 0;
  uint16_t capacity = 4;
  ZuCriticalSection* entryLock = nullptr;
};

class BaseAXD : public BaseDescriptor {
 public:
  BaseAXD(BaseConnection* c, unsigned int allocationKind) : BaseDescriptor(c, KindAXD, allocationKind) {}
  ~BaseAXD() override;
  int allocRecord(BaseDescriptor* owner, uint16_t index, BaseRecord** out) override;
  int copy(const BaseDescriptor* source) override;

  // The statements that have validated this descriptor's bindings.
  bool isStmtBound(const BaseStatement* statement) const;
  int addStmtBound(const BaseStatement* statement);
  void freeStmtBound();
  BaseAXDRecord* axdRecord(uint16_t n) const { return static_cast<BaseAXDRecord*>(record(n)); }

  SQLULEN arraySize = 1;
  SQLLEN* bindOffsetPtr = nullptr;
  SQLULEN bindType = SQL_BIND_BY_COLUMN;
  const BaseStatement** stmtBound = nullptr;

 private:
  uint16_t boundCount = 0;
  uint16_t boundCapacity = 0;
};

class BaseAXDWR : public BaseAXD {
 public:
  // An ARD or APD: implicit ones of statement (forParameters marks the
  // APD), or the application's (statement null).
  BaseAXDWR(BaseConnection* connection, BaseStatement* statement, bool forParameters);
  ~BaseAXDWR() override;
  BaseAXDRecord record0{this};
};

class BaseIXD : public BaseDescriptor {
 public:
  BaseIXD(BaseConnection* c, BaseStatement* s, Kind k, unsigned int allocationKind)
      : BaseDescriptor(c, k, allocationKind), statement(s) {
    implementation = 1;
  }
  int copy(const BaseDescriptor* source) override;

  SQLULEN* rowsProcessedPtr = nullptr;
  BaseStatement* statement;
};

class BaseIRD : public BaseIXD {
 public:
  BaseIRD(BaseConnection* c, BaseStatement* s, unsigned int allocationKind) : BaseIXD(c, s, KindIRD, allocationKind) {
    rowFlag = 1;
  }
  ~BaseIRD() override;
  int allocRecord(BaseDescriptor* owner, uint16_t index, BaseRecord** out) override;

  // Internal row statuses (16-bit entries); rows never set read 0.
  uint16_t getRowStatus(SQLULEN row) const { return row < statusCapacity ? rowStatus[row] : 0; }
  int setRowStatus(SQLULEN row, uint16_t status);
  SQLULEN arraySize() const;

 private:
  uint16_t* rowStatus = nullptr;
  SQLULEN statusCapacity = 0;
};

class BaseIRDWR : public BaseIRD {
 public:
  BaseIRDWR(BaseConnection* connection, BaseStatement* statement);
  ~BaseIRDWR() override;
  BaseIRDRecord record0{this};
};

class BaseIPD : public BaseIXD {
 public:
  BaseIPD(BaseConnection* c, BaseStatement* s, unsigned int allocationKind) : BaseIXD(c, s, KindIPD, allocationKind) {}
  ~BaseIPD() override;
  int allocRecord(BaseDescriptor* owner, uint16_t index, BaseRecord** out) override;
  BaseIPDRecord* ipdRecord(uint16_t n) const { return static_cast<BaseIPDRecord*>(record(n)); }
};

class BaseIPDWR : public BaseIPD {
 public:
  BaseIPDWR(BaseConnection* connection, BaseStatement* statement);
  ~BaseIPDWR() override;
  BaseIPDRecord record0{this, 0};
};

// The key values of a positioned update or delete; record 0 is allocated.
class BaseCofC : public BaseDescriptor {
 public:
  explicit BaseCofC(BaseConnection* c, unsigned int allocationKind = 1) : BaseDescriptor(c, KindCofC, allocationKind) {
    implementation = 1;
  }
  ~BaseCofC() override;
  int allocRecord(BaseDescriptor* owner, uint16_t index, BaseRecord** out) override;
};
