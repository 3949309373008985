// One server cursor of a session: its SQL text, bind and define items, and
// the coding of bind values into requests and of column and out-bind values
// out of replies.
#pragma once
#include <atomic>
#include <cstdint>

#include "ttcbuffer.h"
#include "ttclob.h"
#include "zuarray.h"

class TTCServer;
class TTCStmt;

// Message numbers of the cursor calls and their items.
enum : uint32_t {
  TTC_MSG_DESC_ATTRIBUTE = 10712,
  TTC_MSG_BAD_TYPE = 10713,
  TTC_MSG_BAD_POSITION = 10718,
  TTC_MSG_NO_BIND_ITEM = 10719,
  TTC_MSG_NO_DEFINE_ITEM = 10720,
  TTC_MSG_NO_DESCRIPTION = 10721,
  TTC_MSG_NOT_PARSED = 10722,
  TTC_MSG_BAD_OPTION = 10723,
  TTC_MSG_NO_DEFINES = 10724,
  TTC_MSG_NO_TEXT = 10725,
  TTC_MSG_SPOOL_FAILED = 10728,
  TTC_MSG_NOT_EXECUTED = 11601,
};

// The kind of the last call on a cursor.
enum StmtCursorType : int32_t {
  kCursorNone = 0,
  kCursorOpened = 1,  // opened by the older open call
  kCursorOlder = 2,   // older execute or fetch
  kCursorOall8 = 4,   // OALL8 execute or fetch
  kCursorOutBinds = 6 // out-bind values of an OALL8 reply being decoded
};

class TTCIxd : public ZuObject {
 public:
  explicit TTCIxd(TTCStmt* owner) : stmt(owner) {}
  // Recorded on the owner's session; the preset record without one.
  TTCError* addTTCError(int16_t code, TTCErrorSeverity severity);
  int stmtSetPieceInfo() { return 0; }

  TTCStmt* stmt;
  int16_t* indicators = nullptr;      // caller's, per row: -1 null, 0 value
  uint16_t* lengths = nullptr;        // caller's, per row
  uint16_t* returnCodes = nullptr;    // caller's, kept only
  uint32_t maxLength = 0;
  uint32_t maxArrayLength = 0;
  uint32_t flags2 = 0;
  uint16_t version = 0;
  uint16_t charSetId = 0;
  int16_t scale = 0;
  uint8_t dataType = 0;
  uint8_t itemFlags = 1;
  uint8_t precision = 0;
  uint8_t charSetForm = 0;
  uint8_t toidLength = 0;
};

class TTCBind : public TTCIxd {
 public:
  explicit TTCBind(TTCStmt* owner) : TTCIxd(owner) {}
  ~TTCBind() override;
  int16_t validateAndSetType(unsigned char type, uint32_t length);
  // Bytes from one row's slot to the next.
  uint32_t stride() const;

  void* buffer = nullptr;  // caller's
  int32_t bufferLength = 0;
  uint32_t* rowLengths = nullptr;  // owned, arraySize entries when above 1
  uint8_t direction = 32;          // 0x10 out, 0x20 in
};

class TTCDefine : public TTCIxd {
 public:
  explicit TTCDefine(TTCStmt* owner) : TTCIxd(owner) {}
  int16_t validateAndSetType(unsigned char type, uint32_t length);
  uint32_t stride() const;

  void* buffer = nullptr;  // caller's; LONG slots hold ZuMultiMemorySource pointers under longsInMemory
  int32_t bufferLength = 0;
};

// One select-list column as the server described it.
class TTCDesc : public TTCIxd {
 public:
  explicit TTCDesc(TTCStmt* owner) : TTCIxd(owner) {}
  ~TTCDesc() override;
  // Not supported: 10712, -1.
  int16_t attrGet(void* value, uint32_t* length, uint32_t attribute);
  int16_t paramGet(void** value, uint32_t position);

  unsigned short* name = nullptr;  // owned
  int32_t nameLength = 0;
  int32_t charLength = 0;
  uint8_t nullable = 0;
};

// One entry of a session's description cache (a malloc block).
struct TTCDescCacheEntry {
  unsigned short* key;  // owned
  uint32_t keyLength;
  ZuArray* entryDescriptions;  // owned
  uint32_t refCount;
  uint32_t useCount;
  uint32_t lastUse;
  // Taken out of the session's table while statements still shared it: the
  // last of them frees the entry.
  uint32_t orphaned;
};
// Frees what an entry owns (not the entry).
void ttcFreeDescCacheEntry(void* entry);

// Statistics of every session's cache (DescCacheStatements is with the
// session): the lookup clock, lookups, hits, descriptions not cached for
// want of a free entry.
extern std::atomic<uint32_t> DescCacheTime;
extern std::atomic<uint32_t> DescCacheLookups;
extern std::atomic<uint32_t> DescCacheHits;
extern std::atomic<uint32_t> DescCacheFull;

// The cache key of a SELECT: its text up to the first WHERE, UNION,
// ORDER BY, GROUP BY or FOR UPDATE; none for other text or a sub-query.
void generateComparisonString(const unsigned short* sql, uint32_t length, unsigned short** key, uint32_t* keyLength);

// The return code a define's value gets when it was cut to its room.
const uint16_t kTTCValueCut = 1406;

// Bytes kept in front of a value in its row slot.
uint32_t ttcPrefixLength(unsigned char type);

// The close call of a cursor id (nothing for ids below 1), sent through
// buffer's packets; 0 or the failure it recorded.
int16_t ttcCloseCursor(TTCServer* server, TTCBuffer* buffer, int16_t cursorId);

class ZuError;
// The failure of a long-data spool: message 10728 followed by the cause's
// text, as native error -1; returns -1.
int16_t blkFileError(TTCStmt* stmt, const ZuError* cause);

// DATE or TIMESTAMP bytes moved by an offset; years before 1 are negative
// and there is no year 0.
void processTimestamp(const unsigned char* bytes, uint32_t byteCount, int16_t* year, uint16_t* month,
                      uint16_t* day, uint16_t* hour, uint16_t* minute, uint16_t* second,
                      uint32_t* nanoseconds, signed char tzHours, signed char tzMinutes);

class TTCStmt : public TTCBuffer {
 public:
  enum : uint8_t {
    plsql = 0x01,
    rowsPending = 0x02,
    descShared = 0x04,
    definesSent = 0x08,
    bindsSent = 0x10,
    longsInMemory = 0x20,
  };

  explicit TTCStmt(TTCServer* session);
  ~TTCStmt() override;

  // The buffers over the session's socket and converter; sends nothing.
  int16_t oOpenRefCur();
  // New SQL text, kept until the next execute; no round trip.
  int16_t stmtPrepare(const unsigned short* sql, uint32_t length);

  // lob: the LOB of a type 112-114 item (it keeps no return-code array then).
  int16_t bindByPos(TTCBind** item, uint32_t position, void* buffer, int32_t length, uint16_t type,
                    int16_t* indicators, uint16_t* lengths, uint16_t* returnCodes, TTCLob* lob = nullptr);
  int16_t defineByPos(TTCDefine** item, uint32_t position, void* buffer, int32_t length, uint16_t type,
                      int16_t charSetId, char charSetForm, int16_t* indicators, uint16_t* lengths,
                      uint16_t* returnCodes, TTCLob* lob = nullptr);

  // One bind value from its row slot into the request.
  int16_t setDataToBuffer(unsigned char type, unsigned char charSetForm, const unsigned char* value,
                          int32_t length);
  // One value of the reply into a row slot (buffer null: skipped). A value
  // longer than the room is cut to it: *fullLength then tells the whole
  // length the reply carried (the stored length otherwise), *cut whether
  // it was cut.
  int16_t processFetch(unsigned char type, unsigned char* buffer, uint32_t room, uint16_t* length,
                       int16_t* indicator, uint32_t* fullLength = nullptr, bool* cut = nullptr);
  // A REF CURSOR value into target (null: consumed and dropped).
  int16_t processOall8RefCursor(TTCStmt* target);

  // Parse (when the text is new), bind, execute and, when fetchRows is
  // given and the session allows, the first fetch, in one round trip.
  int16_t stmtExecuteOall8(uint32_t rows, uint32_t commit, int isQuery, uint32_t* fetchRows);
  // option 0, or 2 for the fetch option.
  int16_t stmtFetchOall8(uint32_t rows, uint32_t option);
  // The rows of a reply from *messageCode on, into the defines (toDefines
  // 1) or the out binds; *messageCode: the message that ended them.
  int16_t oall8Results(int toDefines, unsigned char* messageCode);
  int16_t writeBindData(uint32_t rows, StmtCursorType kind);
  int16_t processSCV(uint32_t bytes, uint32_t* stackBuffer, unsigned char** vector, uint32_t** heapVector,
                     int fromRowHeader);
  // The older family: a cursor id, execute (mode 0, 16 parse only, 32
  // with commit) with the first fetch, fetch (the minimal form when the
  // session allows it).
  int16_t oOpen();
  int16_t stmtExecute(uint32_t rows, uint32_t mode, uint32_t* fetchRows);
  int16_t stmtFetch(uint32_t rows, uint32_t option);
  // The cursor id goes to the session's cache, or is closed on the server
  // when the cache is full; the statement is emptied either way.
  int16_t oClose();
  int16_t oCancel();

  // LOB calls (ttclob.cpp): one function 0x60 exchange on this cursor's
  // buffers, and the operations built on it.
  int16_t lobExecute(TTCLob* lob, unsigned char* locator, uint32_t operation, uint32_t* byteCount,
                     unsigned char sb2Flag, uint32_t* unitCount, int32_t dataCodePage, int32_t sourceOffset,
                     unsigned char* data, unsigned char charSetFlag, uint16_t charSetId, int32_t destOffset,
                     uint16_t destLength);
  int16_t lobGetLength(TTCLob* lob, unsigned char* locator, uint32_t* length);
  int16_t lobRead(TTCLob* lob, unsigned char* locator, uint32_t* bytes, uint32_t* amount, uint32_t offset,
                  void* buffer, int32_t codePage);
  int16_t lobWrite(TTCLob* lob, unsigned char* locator, uint32_t offset, const void* data, uint32_t length);
  int16_t lobFileOpen(TTCLob* lob, unsigned char* locator);
  int16_t lobCreateTemporary(TTCLob* lob, unsigned char* locator, char form);
  int16_t lobFreeTemporary(TTCLob* lob, unsigned char* locator);
  int16_t lobFileClose(TTCLob* lob, unsigned char* locator);
  int16_t lobAppend(TTCLob* lob, unsigned char* locator, const void* data, uint32_t length);

  // Select-list columns: the count (-1 when mode 1 found nothing cached,
  // -2 on failure, -3 for the retry status).
  int32_t getDescribeCount(uint32_t mode, const unsigned short* sql, uint32_t length);
  // mode 1 the cache only, 0 the cache then the server, 2 the server.
  int16_t setDescribe(uint32_t mode, const unsigned short* sql, uint32_t length);
  int16_t getColumnDescriptions(int chunked, int fromExecute);
  int16_t paramGet(void** description, uint32_t position);
  // Takes the key.
  int16_t addCachedDescription(unsigned short* key, uint32_t keyLength);

  TTCBind* bindAt(uint32_t i) const { return static_cast<TTCBind*>(binds.at(i)); }
  TTCDefine* defineAt(uint32_t i) const { return static_cast<TTCDefine*>(defines.at(i)); }

  TTCServer* server;  // not owned
  ZuArray* descriptions = nullptr;
  unsigned char* cursorText = nullptr;
  unsigned short* sqlTextW = nullptr;
  void* descCacheEntry = nullptr;
  ZuArray binds;    // owns its items
  ZuArray defines;  // owns its items
  uint32_t sqlLength = 0;
  uint32_t sqlLengthW = 0;
  uint32_t state = 0;  // 0 nothing sent, 1 parsed only, 32 executed
  uint32_t rowsProcessed = 0;
  uint32_t bindCount = 0;
  uint32_t defineCount = 0;
  uint32_t columnCount = 0xFFFFFFFFu;  // not known yet
  uint32_t arraySize = 0;
  rowidType lastRowid;
  StmtCursorType cursorType = kCursorNone;
  int16_t cursorId = 0;
  uint32_t rowsRequested = 0;
  // Rows the last reply carried into the defines: the most its count may add.
  uint32_t rowsDecoded = 0;
  uint8_t flags = 0;
  // Set by a caller that binds out of position order: a position past the
  // next one leaves a gap for its own bind instead of being appended.
  uint8_t keepBindPositions = 0;

  // A reply's row count past its rows (counted from before) is a protocol
  // fault, after which the session is out of step.
  int16_t checkRowCount(uint32_t before);
  int16_t protocolFault() { return record(TTC_PROTOCOL); }

 private:
  int16_t record(int16_t code, uint32_t messageId = 0);
  int16_t readFailed(int16_t rc);
  // 0, or a write status through processTTCError.
  int16_t wrote(int16_t rc) { return rc ? processTTCError(server, rc, 0) : static_cast<int16_t>(TTC_OK); }
  int16_t readTrailer(int16_t* indicator);
  int16_t convertText();
  int16_t convertText(const unsigned short* sql, uint32_t length);
  int16_t writeMetadata(const TTCIxd* item, unsigned char type, uint32_t length);
  int16_t writeBindMetadata();
  int16_t writeDefineMetadata();
  int16_t readOlderRows(bool toDefines, unsigned char* code);
  int16_t finishOlderReply(unsigned char code, bool fetching);
  int16_t finishReply(unsigned char code, bool fetching, int16_t* cursor);
  int16_t fetchPreconditions(uint32_t option);
  int16_t readExecuteRowHeader(bool fetching);
  int16_t writeOneBind(const TTCBind* b, uint32_t row);
  int16_t readDescribeMessage(unsigned char* code);
  int16_t readDescriptions(TTCNetReadBuffer& r, int chunked, int fromExecute);
  int16_t readDescription(TTCNetReadBuffer& r, TTCDesc* d, uint32_t index, int chunked, int fromExecute);
  int16_t readRow(int toDefines, uint32_t row, const unsigned char* vector);

  int16_t copyLongValue(TTCDefine* d, uint32_t from, uint32_t to);
  void clearItems();
  void releaseDescriptions();
};
