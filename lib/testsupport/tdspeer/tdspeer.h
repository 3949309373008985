// The scripted TDS peer, the server of the SQL Server wire tests: it
// listens on 127.0.0.1 with a free port, serves each connection on a
// thread of its own, reassembles packets to the end of message, records
// every packet and every whole request, logs clients in under 7.0 or 4.2
// and answers requests from a script (or, in table mode, with a small
// canned table).
#pragma once
#include <atomic>
#include <condition_variable>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "loopback.h"
#include "tdscodec.h"
#include "tdspeerrpc.h"

namespace tdspeer {

// One scripted exchange: a request of the kind (and text) given and the
// reply tokens the peer sends for it.
struct Step {
  Kind kind = Kind::Language;
  // The request's text (login: the user name) with trailing blanks, line
  // ends and semicolons ignored; empty: any request of the kind.
  std::string text;
  Bytes reply;
  // The size the reply is cut to (header included); 0: the connection's
  // packet size.
  size_t packetSize = 0;
  // Taken once, or for every request it matches.
  bool repeat = false;
  // The peer closes the connection after sending the reply.
  bool closeAfter = false;
  // A name for the files the reply is saved as (Options::saveDir).
  std::string saveAs;
  // Packet scripts. When not empty, these bytes go out as they stand in
  // place of the packets of reply (bad lengths, wrong types).
  Bytes rawWire;
  // A pause before each packet after the first.
  int delayMs = 0;
  // A pause before the whole reply: an attention step with it answers the
  // cancel late (silent: never).
  int replyDelayMs = 0;
  // No reply at all.
  bool silent = false;
  // The connection is closed after this many bytes of the reply (0: not).
  size_t closeAfterBytes = 0;
  // The reply is held back from this many bytes on (rounded up to a packet
  // boundary) until Peer::release() or an attention from the client.
  bool hold = false;
  size_t holdAtBytes = 0;
};

// An attention the peer received, and how many bytes of the reply to the
// request it cancels had gone out by then.
struct AttentionRecord {
  int connection = 0;
  size_t replyBytesSent = 0;
};
Step step(Kind kind, const std::string& text, Bytes reply);

// Servers whose LOGINACK the peer gives: the version of the server and the
// protocols it takes. Older than 7.0 refuse LOGIN7 with error 4002, as such
// servers do, and take the 4.2 login; newer answer a 4.2 login as what they
// are, so that the client logs on again with 7.0. Default: the peer's
// historic reply (7.0 build 623 to LOGIN7, 6.50 to the 4.2 login).
enum class Profile { Default, Sql90, Sql80, Sql70, Sql70Old, Sql65, Sql60, Sql42 };
// The profile of a name ("9.0", "8.0", "7.0", "7.0-old", "6.5", "6.0",
// "4.2"); false for an unknown one.
bool profileNamed(const std::string& name, Profile* out);

// A parameter as sp_sproc_columns reports it: its name, COLUMN_TYPE
// (1 input, 2 in/out, 4 output, 5 return value) and type.
struct ProcedureParam {
  std::string name;
  int columnType = 1;
  Column column;
};

// A column of the text cursor's table: an int, a TEXT or an IMAGE column
// (image cells are the bytes as they stand).
struct TextCursorColumn {
  std::string name;
  char kind = 'i';  // 'i' int, 't' text, 'b' image
};

struct Options {
  // Any SELECT that no step answers gets the canned table.
  bool tableMode = false;
  // When not empty, a login with another user or password is refused
  // (error 18456, DONE with the error bit).
  std::string user;
  std::string password;
  // The packet size granted at login; 0: the one the client asked for
  // (4096 when it asked for none, 512 under 4.2).
  unsigned packetSize = 0;
  std::string database = "master";
  // When not empty, each scripted reply is written there as it went out
  // (NAME.packets) and as its token stream (NAME.tokens).
  std::string saveDir;
  // Reads and sends that wait longer end the connection (0: no limit).
  int ioTimeoutSeconds = 30;
  // The server answering logins.
  Profile profile = Profile::Default;
  // Refusals: LOGIN7 with the old servers' error 4002 (whatever the
  // profile); a database by name (a login naming it fails with 4060, a
  // "use" of it with 911).
  bool refuseTds70 = false;
  std::string refuseDatabase;
  // The port is bound at once but listened on only after this long: until
  // then connections are refused, as by a server still starting.
  int listenDelayMs = 0;
  // Streaming: an unscripted language request "stream" is answered with
  // this many bytes of RETURNSTATUS tokens in packets of 8192 bytes, then
  // a DONE, as fast as the socket takes them.
  uint64_t streamBytes = 0;
  // Benchmarks: an unscripted language SELECT is answered with this many
  // identical rows of an int and a varchar(20) (narrowRows), or with one
  // row of a text value of this many bytes (textBytes), from canned
  // packets with no work per row.
  uint64_t narrowRows = 0;
  uint64_t textBytes = 0;
  // Catalog procedures: the databases the server has (a procedure named
  // into another fails with 911), those the login may not use (a probe of
  // one answers 916), and the rows each catalog procedure (by its name
  // without a database prefix) answers; sp_datatype_info has rows of its
  // own.
  std::vector<std::string> databases = {"master", "tempdb", "model"};
  std::vector<std::string> noAccessDatabases;
  std::map<std::string, std::vector<Row>> catalogRows;
  // Procedures an RPC calls by name, answered when no step does.
  std::vector<Procedure> procedures;
  // Describing without running (tdspeerdescribe.cpp): the tables a
  // "SET FMTONLY ON select ... SET FMTONLY OFF" or "select ... where 1=2"
  // probe names, and the parameters sp_sproc_columns reports of a
  // procedure (its return value first).
  std::map<std::string, std::vector<Column>> tables;
  std::map<std::string, std::vector<ProcedureParam>> procedureParams;
  // Text pointers: unscripted WRITETEXT/UPDATETEXT commands and bulk data
  // are taken, and a batch asking for TEXTPTR(...) gets pointers of this
  // many rows (an INSERT or UPDATE in it touches as many).
  bool textPointers = false;
  unsigned textPointerRows = 1;
  // The rows an UPDATE is about to change hold NULL in their text columns:
  // the pointers asked before it are NULL.
  bool textNullBeforeUpdate = false;
  // Server cursors (sp_cursoropen over any statement that is not a catalog
  // procedure): the rows they read (the canned table when empty), rows
  // deleted from the table since (1-based; they read as NULLs with status
  // 2), opens answered with 16954 and a plain result, closes answered with
  // 16909 (the cursor is gone), deletes of a whole rowset refused (so the
  // client deletes row by row), and, for benchmarks, a cursor of this many
  // identical int and varchar(20) rows answered from canned replies.
  std::vector<Column> cursorColumns;
  std::vector<Row> cursorRows;
  std::vector<unsigned> deletedRows;
  bool cursorWithoutCursor = false;
  bool cursorGoneOnClose = false;
  uint64_t cursorBenchRows = 0;
  // Rowset rows (1-based) whose sp_cursor update, delete or insert fails
  // with an error (tdspeerproc.cpp).
  std::vector<unsigned> positionedFailRows;
  // Replies to requests that call this cursor procedure are held as a
  // Step's hold holds them (until release() or an attention).
  std::string cursorHoldProcedure;
  // The table name a cursor's result names (the table-name token).
  std::string cursorTableName = "t";
  // Server cursor over a table with TEXT and IMAGE columns (tdspeertextcursor.cpp):
  // when not empty it answers the cursor procedures in place of cursorColumns.
  std::vector<TextCursorColumn> textCursorColumns;
  std::vector<Row> textCursorRows;
  // Replies to requests of this catalog procedure (by its name, or by the
  // cursor procedure that opens it) are held as cursorHoldProcedure holds.
  std::string catalogHoldProcedure;
  // Orphans of 7.0 sessions (tdspeerorphan.cpp): the row count a statement
  // that uses orphans reports.
  unsigned orphanStatementRows = 1;
  // SQL mode (tdspeersql.cpp): language batches and RPCs run against an
  // embedded SQL engine, one database shared by the connections (empty:
  // off), in the engine's write-ahead log mode. A file name, or ":memory:"
  // for a private file in ZU_TMPDIR (else TMPDIR, else /tmp) that goes with
  // the peer.
  std::string sqlDatabase;
};

// A T-SQL batch cut into its statements (no semicolons needed): a new one
// starts at a statement keyword outside quotes, brackets and parentheses,
// except where the keyword continues the statement before (UNION SELECT,
// INSERT ... SELECT, UPDATE ... SET, IF ... COMMIT). Trailing semicolons and
// blanks are taken off; empty statements are dropped.
std::vector<std::string> splitBatch(const std::string& batch);
// An integer parameter of a cursor procedure (1, 2 or 4 bytes, signed); 0 for NULL.
int32_t cursorInt(const RpcParam& p);
// The replies of a batch's statements, each ending in a DONE, DONEPROC or
// DONEINPROC with the more bit, made one reply: the last more bit cleared
// (none: a plain DONE).
void finishBatch(Bytes* tokens);

// An orphan of a 7.0 session: the column it was made for, its value, NULL,
// the bulk messages that filled it, dropped by sp_droporphans.
struct Orphan {
  std::string name;
  Bytes data;
  bool null = false;
  int fills = 0;
  bool dropped = false;
};
// A statement that used orphans: its text with each escape naming one
// written "orphan(n)", and the numbers in order.
struct OrphanStatement {
  std::string text;
  std::vector<int32_t> orphans;
};
struct OrphanStore;

// The reply of a text-pointer batch (textPointers mode): false when the
// text is not one. The pointers of row r, column k are textPointer(r, k).
bool textPointerReply(const std::string& text, uint8_t version, unsigned rows, bool nullBeforeUpdate, Bytes* out);
Bytes textPointer(unsigned row, unsigned column);

// The result columns of a catalog procedure (empty: not one the peer knows),
// under their server names.
std::vector<Column> catalogColumns(const std::string& procedure);
// The reply of a catalog procedure: its columns, the rows, RETURNSTATUS and
// DONEPROC.
Bytes catalogResult(const std::string& procedure, const std::vector<Row>& rows, uint8_t version);
// The rows of a SELECT of literals (the driver's type batches): a head whose
// items name and type the columns (NAME=convert(type,literal)), further
// selects joined by "union all", and a closing "where 0=1" that empties the
// last one. false when the text is not of that form.
bool literalSelect(const std::string& text, std::vector<Column>* columns, std::vector<Row>* rows);
// A catalog procedure called in a language batch ("exec sp_columns
// N't', @ODBCVer = 3"): its name as written and its parameters, positional
// ones named as the procedure declares them (integers as smallint,
// @ODBCVer as tinyint, texts as nvarchar); false for other statements.
bool languageCall(const std::string& statement, std::string* procedure, std::vector<RpcParam>* params);
// The parameter names of a catalog procedure in their order (empty: not
// one the peer knows), and unnamed parameters of a call named by them.
std::vector<std::string> catalogParamNames(const std::string& procedure);
void nameCatalogParams(const std::string& procedure, std::vector<RpcParam>* params);

// A packet the peer received.
struct PacketRecord {
  int connection = 0;
  Packet packet;
};

class Peer {
 public:
  explicit Peer(std::vector<Step> script = {}, Options options = Options());
  ~Peer();  // stops accepting, ends the open connections, joins
  bool ok() const { return listener_.ok(); }
  int port() const { return listener_.port(); }
  void stop();

  std::vector<PacketRecord> packets();
  std::vector<Request> requests();
  // Requests of one kind, in order.
  std::vector<Request> requests(Kind kind);
  // The calls of the RPC requests, decoded, in order.
  std::vector<RpcCall> rpcCalls();
  // Why connections ended early (malformed requests, failed sends), and
  // packets larger than the size granted at login.
  std::vector<std::string> errors();
  // Steps not used yet (repeating ones never count as unused).
  std::vector<Step> unused();
  int connections() const { return accepted_.load(); }
  // Held replies: lets them go on; the attentions received, in order; waits
  // until a reply is held (false after timeoutMs).
  void release();
  std::vector<AttentionRecord> attentions();
  bool waitHeld(int timeoutMs);
  // Waits until no connection is open; false after timeoutMs.
  bool waitIdle(int timeoutMs);
  // The temporary procedures of prepared statements that exist now (tdspeerprep42.cpp).
  std::vector<std::string> temporaryProcs();

  // The canned table of table mode, in the form of the version.
  static std::vector<Column> tableColumns(uint8_t version);
  static std::vector<Row> tableRows();
  // The default login reply for a login record.
  Bytes loginReply(const Login& login, unsigned grantedPacketSize) const;
  // The profile's and the refusals' part of it: a refusal, or the LOGINACK
  // (empty: none applies).
  Bytes refusal(const Login& login) const;
  Bytes profileAck(uint8_t version) const;
  // The refusal of a language batch that changes to the refused database
  // (empty: none).
  Bytes refusal(const std::string& batch, uint8_t version) const;

 private:
  struct Connection {
    int id = 0;
    int fd = -1;
    std::thread thread;
    std::atomic<bool> done{false};
    size_t replySent = 0;
    // The session as the login and the batches left it.
    std::string user;
    std::string database;
    int trancount = 0;
    // SET IMPLICIT_TRANSACTIONS ON: a change opens a transaction.
    bool implicitTransactions = false;
    // SET FMTONLY ON: queries describe their columns and send no rows,
    // changes are not made.
    bool fmtOnly = false;
    // The last statement's row count and inserted row number (SQL mode;
    // empty: NULL).
    int64_t rowcount = 0;
    std::string identity;
    // SQL mode: the connection's handle to the engine (tdspeersql.cpp).
    std::shared_ptr<struct SqlSession> sql;
  };
  void acceptLoop();
  void serve(Connection* c);
  bool handle(Connection* c, const Message& m, uint8_t* version, unsigned* packetSize);
  bool send(Connection* c, const Bytes& wire);
  // The reply packet by packet: pauses, a close in mid-reply, and an
  // attention that arrives while it goes out, which discards the rest.
  // false when the connection is to end.
  bool sendReply(Connection* c, const Bytes& wire, const Step* s, const char* kind);
  bool stream(Connection* c);
  // The answer to an RPC no step answers, call by call: sp_prepare gets a
  // new handle (RETURNVALUE, RETURNSTATUS, DONEPROC), sp_execute of a known
  // handle and sp_executesql of a SELECT the canned table in table mode
  // (else a DONEPROC), a scripted procedure its reply, others a status.
  Bytes rpcReply(const Request& r, uint8_t version);
  // Catalog procedures, the type batches and the catalog-pattern queries of
  // 4.2; false when the request is none of them.
  bool catalogReply(const Request& r, uint8_t version, Bytes* out);
  bool catalogCall(const Request& r, uint8_t version, const std::string& called, const std::vector<RpcParam>& spoken,
                   Bytes* out);
  bool catalogBatch(const Request& r, uint8_t version, Bytes* out);
  Bytes callReply(const RpcCall& call, uint8_t version, bool more);
  // A probe that describes columns of a known table without rows; false
  // when the request is none.
  bool describeReply(const Request& r, uint8_t version, Bytes* out);
  // The rows of sp_sproc_columns for the procedure its first parameter
  // names; false when the peer has no definition of it.
  bool procedureColumnRows(const std::vector<RpcParam>& params, std::vector<Row>* rows);
  // sp_cursoropen, sp_cursorfetch, sp_cursor, sp_cursoroption and
  // sp_cursorclose; false for other procedures.
  // An open over the given result (SQL mode) keeps it with the cursor.
  // SQL mode: where the rows of a cursor over one table live, so that its
  // changes reach the table (tdspeersqlcursor.cpp).
  struct CursorKeys {
    std::string table;       // the table the query reads
    std::string list;        // its select list
    std::vector<int64_t> rowids;  // each row's
    std::vector<bool> base;  // per column: a column of the table
  };
  bool cursorReply(const RpcCall& call, uint8_t version, bool more, Bytes* out,
                   const std::vector<Column>* openColumns = nullptr, const std::vector<Row>* openRows = nullptr,
                   const CursorKeys* keys = nullptr);
  // An sp_cursor call for a row of positionedFailRows; false otherwise.
  bool positionedFailure(const RpcCall& call, uint8_t version, bool more, Bytes* out);
  // The benchmark replies of narrowRows and textBytes, in the client's
  // version.
  bool cannedRows(Connection* c, unsigned packetSize, uint8_t version);
  // A token stream of a head, count repetitions of a unit and a tail, in
  // packets of the size granted, sent as they are formed.
  bool sendRepeated(Connection* c, unsigned packetSize, const Bytes& head, const Bytes& unit, uint64_t count,
                    const Bytes& tail);
  bool attentionWaiting(Connection* c);
  // Session batches (tdspeersetup.cpp): the set-up and information
  // statements drivers and tools send (SET options, sp_server_info, the
  // case and character-set probes, SELECT @@spid, db_name(), user_name()
  // ...) answered as a server would; false when some statement of the
  // batch is none of them. sessionStatement answers one statement with
  // its DONE (more bit set); finishBatch clears the last more bit.
  bool servesSession() const;
  bool sessionReply(Connection* c, const std::string& batch, uint8_t version, Bytes* out);
  bool sessionStatement(Connection* c, const std::string& statement, uint8_t version, Bytes* out);
  Bytes serverVersionBytes(uint8_t version) const;
  // Table mode: the DONE of a statement that is not a query, with the rows
  // it would touch in the canned table.
  Bytes tableModeDone(const std::string& batch) const;
  // SQL mode (tdspeersql.cpp): the reply to a language batch or an RPC.
  Bytes sqlReply(Connection* c, const Request& r, uint8_t version);
  void sqlEnd(Connection* c);
  // One statement of a batch or of a procedure against the engine, its
  // tokens (DONEINPROC inside a procedure) in *out; false when the batch
  // stops there. params: the values an RPC bound.
  // With result, a query's columns and cells go there in place of tokens.
  struct SqlResult {
    bool query = false;
    std::vector<Column> cols;
    std::vector<Row> rows;
  };
  bool sqlStatement(Connection* c, const std::string& statement, const std::vector<RpcParam>& params,
                    uint8_t version, bool inProc, Bytes* out, SqlResult* result = nullptr);
  // SQL mode: sp_cursoropen of a query over one table opened with the rows'
  // keys; false when the query is not of that form.
  bool sqlKeyedOpen(Connection* c, const std::string& statement, const std::vector<RpcParam>& values,
                    uint8_t version, SqlResult* result, CursorKeys* keys);
  // SQL mode: sp_cursor's changes and refreshes applied to the table of a
  // keyed cursor; false for other cursors.
  bool sqlCursorChange(Connection* c, const RpcCall& call, uint8_t version, bool more, Bytes* out);
  Bytes sqlCall(Connection* c, const RpcCall& call, uint8_t version, bool more);
  // Catalog procedures answered from the engine's schema; false for those
  // the schema cannot answer.
  bool sqlCatalog(Connection* c, const std::string& procedure, const std::vector<RpcParam>& params, uint8_t version,
                  Bytes* out);
  std::shared_ptr<struct SqlEngine> sqlEngine_;
  // Waits while the reply is held: true when released, false when an
  // attention arrived.
  bool holdReply(Connection* c);
  const Step* match(Kind kind, const std::string& text);
  void save(const Step* s, const Bytes& tokens, const Bytes& wire);
  void fail(Connection* c, const std::string& why);

  zutest::Listener listener_;
  const Options options_;
  std::vector<Step> script_;
  std::vector<bool> used_;
  std::thread acceptThread_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0};
  std::mutex mutex_;
  std::condition_variable idle_;
  std::list<std::unique_ptr<Connection>> open_;
  std::vector<PacketRecord> packets_;
  std::vector<Request> requests_;
  std::vector<RpcCall> calls_;
  std::vector<std::string> errors_;
  int saved_ = 0;
  int32_t nextHandle_ = 1;
  std::atomic<bool> released_{false};
  std::atomic<int> holding_{0};
  std::vector<AttentionRecord> attentions_;
  // Open server cursors by handle: the first row of the last rowset, its
  // size, and the rows deleted through the cursor.
  struct ServerCursor {
    int64_t position = 0;
    int64_t rows = 0;
    std::vector<unsigned> deleted;
    // SQL mode: the result the cursor was opened over.
    bool own = false;
    std::vector<Column> cols;
    std::vector<Row> table;
    // A cursor over one table of the engine: its changes reach the table.
    bool keyed = false;
    CursorKeys keys;
  };
  std::map<int32_t, ServerCursor> cursors_;
  int32_t nextCursor_ = 180150000;
  Bytes benchRowset_;
  int64_t benchRowsetSize_ = -1;
  // cursorHoldProcedure: the hold of the reply being built, if any.
  const Step* cursorHold();
  Step cursorHoldStep_;
  std::atomic<bool> cursorHoldNext_{false};
  // Handles sp_cursorprepare gave.
  std::vector<int32_t> preparedCursors_;
  // Temporary procedures of prepared statements (tdspeerprep42.cpp): create,
  // call and drop; false when the request is none of these. Bodies by name.
  bool temporaryProcReply(const Request& r, uint8_t version, Bytes* out);
  // Names that start with # belong to the session that made them: kept
  // under "connection:name", and dropped when it ends.
  std::map<std::string, std::string> temporaryProcs_;
  void dropSessionProcs(int connection);
  // Text cursors (tdspeertextcursor.cpp): the last rowset's first row and
  // size, and the columns fetched as text pointers.
  struct TextCursor {
    int64_t position = 0;
    int64_t rows = 0;
    std::vector<bool> pointerOnly;
  };
  std::map<int32_t, TextCursor> textCursors_;
  bool textCursorReply(const RpcCall& call, uint8_t version, bool more, Bytes* out);
  // Server cursors over catalog procedures (tdspeercatcursor.cpp): the
  // open's reply for the rows of the procedure (head: the open's first five
  // parameters), and fetches and closes of such a cursor (false for other
  // handles and procedures).
  struct CatalogCursor {
    std::string procedure;
    std::vector<Row> rows;
    int64_t position = 0;
    int64_t count = 0;
  };
  std::map<int32_t, CatalogCursor> catalogCursors_;
  Bytes catalogCursorOpen(const std::string& procedure, const std::vector<RpcParam>& head,
                          const std::vector<Row>& rows, uint8_t version);
  bool catalogCursorReply(const RpcCall& call, uint8_t version, bool more, Bytes* out);
  // Orphans (tdspeerorphan.cpp): the commands and statements of 7.0
  // sessions that make, fill and use them (false: the batch is none), and
  // the bulk data that fills one.
  bool orphanReply(Connection* c, const Request& r, uint8_t version, Bytes* out);
  void orphanBulk(Connection* c, const Request& r);
  std::shared_ptr<OrphanStore> orphanStore_;

 public:
  // A session's orphans by number, its events ("begin tran", "create N
  // t.c", "append N", "statement", "sp_droporphans", "commit tran",
  // "ignored bulk") and the statements that used orphans.
  std::map<int32_t, Orphan> orphans(int connection = 1);
  std::vector<std::string> orphanEvents(int connection = 1);
  std::vector<OrphanStatement> orphanStatements(int connection = 1);
};

}  // namespace tdspeer
