// The XA resource manager: one XA connection per resource-manager id and
// thread, the ORACLE_XA open string, the branch calls run as JAVA_XA blocks
// on the XA connection's session, and recovery over the pending
// transactions. The X/Open entries are exported under their standard names.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

#include "basetrace.h"
#include "or8xadefs.h"
#include "ttcconndata.h"
#include "ttcerror.h"
#include "ttcserver.h"
#include "ttcstmt.h"
#include "zucharconv.h"
#include "zuobject.h"
#include "zutypes.h"

// Driver messages of the XA calls and of the enlistment.
enum : uint16_t {
  OR8_MSG_XA_START_FAILED = 907,
  OR8_MSG_XA_NO_CONNECTION = 1226,
  OR8_MSG_XA_BIND_FAILED = 1227,
  OR8_MSG_XA_UNBIND_FAILED = 1228,
  // A value of the open string that holds "+", which would end it early.
  OR8_MSG_XA_PLUS_IN_VALUE = 1255,
};

// Branch states.
enum : int32_t {
  OR8_XA_NOEXIST = 0,
  OR8_XA_ACTIVE = 1,
  OR8_XA_IDLE = 2,
  OR8_XA_PREPARED = 3,
  OR8_XA_ROLLBACKONLY = 4,
  OR8_XA_HEURCOMPLETE = 5,
};
const char* getStateString(int32_t state);

// Server statuses that mean the session is gone.
bool or8XaSessionLost(int32_t status);

class TTCXaServer : public ZuObject {
 public:
  TTCXaServer(int rmid, unsigned long thread);
  ~TTCXaServer() override;
  TTCXaServer(const TTCXaServer&) = delete;
  TTCXaServer& operator=(const TTCXaServer&) = delete;

  // Protocol "TCP" and the character converter: 0, -3 without memory, -1
  // when the converter cannot be set up.
  int prepare();
  // The UTF-16 open string: 0, or -1 for a malformed one.
  int evaluateXaInfo(const unsigned short* info, uint32_t length);
  // A TTCServer for the XA connection's settings, not yet attached.
  TTCServer* newServer();
  // The session on demand: 0 or -3.
  int createConnection();
  // Ends and detaches an owned session (failures traced) and deletes it:
  // 0, or -3 when ending or detaching failed.
  int dropServer();
  // One JAVA_XA block (extras :5, :6) or, with a null xid, a plain
  // statement; the protocol status (oraResult holds :1).
  int16_t executeXaStmt(const char* procedure, const XID* xid, const int32_t* extras, uint32_t extraCount);
  int16_t processStdErrors(int16_t status);
  int32_t oracleError();
  // The recovery query's rows into the XID list: 0, or the status.
  int16_t fetchXids();
  int addToXids(int32_t formatID, const unsigned char* gtrid, uint32_t gtridLength, const unsigned char* bqual,
                uint32_t bqualLength);
  void clearXids();
  // XIDs recovery handed out, until they are committed, rolled back or forgotten.
  bool isRecovered(const XID* xid) const;
  void forgetRecovered(const XID* xid);
  int rememberRecovered(const XID* xid);

  int TraceErrorLists(unsigned char* function);
  int xaFailover(TTCServer* server);

  // A call holds the XA connection it found; the last holder deletes it.
  void hold() { holders.fetch_add(1); }
  void release();

  unsigned long threadId = 0;
  int32_t tmKind = 0;
  int32_t serverType = 0;
  long startFlags = 0;
  __trcState trace = {};
  TTCConnData connData;
  CharacterConverter converter;
  TTCErrorHandler* errHandler = nullptr;
  TTCServer* server = nullptr;
  int32_t ownsServer = 0;
  TTCStmt* stmt = nullptr;
  unsigned short* dataSource = nullptr;
  XID* xids = nullptr;  // the current recovery scan
  uint32_t xidCount = 0;
  XID* recovered = nullptr;
  uint32_t recoveredCount = 0;
  XID savedXid = {};
  int rmid;
  uint32_t sessionTimeout = 0;
  // When the server calls of the entry point in progress give up (0: none).
  int64_t callDeadline = 0;
  int32_t scanPos = -1;
  int32_t state = OR8_XA_NOEXIST;
  char* traceDll = nullptr;
  char* traceFile = nullptr;
  uint32_t traceLevel = 0;
  uint16_t cachedCursorLimit = 32;
  uint16_t cachedDescLimit = 0;
  uint16_t wpo = 0xFFFF;
  uint16_t rcce = 0;
  int32_t oraResult = 0;
  // Whether the open string carried "+Trace", and its values as given.
  bool traceGiven = false;

 private:
  std::atomic<int> holders{1};
};

// The process-wide table and its locks.
extern std::recursive_mutex OraXaConnLock;
extern std::mutex XaPrepareLock;
// Callers hold OraXaConnLock.
TTCXaServer* getXaConnection(int rmid, unsigned long threadId);
int32_t getXaConnectionIndex(int rmid, unsigned long threadId);
// Take OraXaConnLock themselves; the table holds one reference of each entry.
// 0, or -1 without memory.
int addXaConnection(TTCXaServer* xa);
void removeXaConnection(TTCXaServer* xa);
// Binds server to the calling thread's XA connection of rmid (null
// unbinds), making one when there is none: 0 or -1.
int setXaConnection(int rmid, TTCServer* server);
// A session going away (its connection disconnects, or loses it) leaves no
// XA connection pointing at it: one that borrowed it lets go (enlisted goes
// back to not enlisted); with lost, the branch went with the session and
// the XA connection leaves the table, as after a lost branch call.
void or8XaReleaseServer(const TTCServer* server, bool lost);
// The calling thread's XA connection for the data source (null: one whose
// data source is empty), held for the caller; null when there is none.
TTCXaServer* getXaConnByThreadID(unsigned long threadId, const unsigned short* dataSource);

// The thread id the table is keyed by.
unsigned long or8XaThreadId();
// Pause of the XA retry status; tests replace it.
extern void (*or8XaSleep)(uint16_t ms);

extern "C" {
ZU_EXPORT int GetXaSwitch_(long unused, xa_switch_t** out);
ZU_EXPORT xa_switch_t* MQStart_();
ZU_EXPORT int xa_open(char* info, int rmid, long flags);
ZU_EXPORT int xa_close(char* info, int rmid, long flags);
ZU_EXPORT int xa_start(XID* xid, int rmid, long flags);
ZU_EXPORT int xa_end(XID* xid, int rmid, long flags);
ZU_EXPORT int xa_rollback(XID* xid, int rmid, long flags);
ZU_EXPORT int xa_prepare(XID* xid, int rmid, long flags);
ZU_EXPORT int xa_commit(XID* xid, int rmid, long flags);
ZU_EXPORT int xa_recover(XID* xids, long count, int rmid, long flags);
ZU_EXPORT int xa_forget(XID* xid, int rmid, long flags);
ZU_EXPORT int xa_complete(int* handle, int* result, int rmid, long flags);
}
