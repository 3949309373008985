// The SQL mode's small PL/SQL: procedures and functions made by CREATE
// PROCEDURE and CREATE FUNCTION with a body of assignments, RETURN, NULL
// and SQL statements (SELECT ... INTO among them), kept for every session
// of the engine, and the anonymous block a client calls one with:
// "BEGIN [:r :=] name[(arguments)]; END;".
#pragma once
#include <map>
#include <mutex>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_value;

namespace tnspeer {

struct RoutineArgument {
  std::string name;  // upper case
  bool in = true, out = false;
  std::string type;  // as declared: NUMBER, VARCHAR2 ...
};

struct Routine {
  std::string name;  // upper case
  bool function = false;
  std::vector<RoutineArgument> arguments;
  std::string returns;             // a function's declared type
  std::vector<std::string> body;   // its statements, without their ';'
};

// True for CREATE [OR REPLACE] PROCEDURE|FUNCTION.
bool isCreateRoutine(const std::string& sql);
// false with the reason when the text is none the mode serves.
bool parseRoutine(const std::string& sql, Routine* routine, std::string* why);

// One argument of a call: a marker (its place among the block's markers)
// or an expression.
struct CallArgument {
  int marker = -1;
  std::string expression;
};
struct CallBlock {
  std::string name;  // upper case
  int result = -1;   // the marker a function's value goes to
  std::vector<CallArgument> arguments;
  int markers = 0;
};
bool parseCallBlock(const std::string& sql, CallBlock* call);

// The routines of an engine, shared by its sessions.
class RoutineBook {
 public:
  void put(const Routine& r);
  bool find(const std::string& name, Routine* r) const;
  // The dictionary's rows of them, written into the session's temporary
  // tables peer_routines and peer_arguments (made by dictionarySql).
  bool describe(sqlite3* db, std::string* why) const;
  // The temporary tables, and the functions the dictionary queries use
  // that the engine lacks (DECODE, two-argument CONCAT).
  static bool dictionarySql(sqlite3* db, std::string* why);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Routine> routines_;
};

// A routine's run: its variables (the arguments, in their order, then
// nothing else) on the engine's connection. Each value is owned by the
// caller (sqlite3_value_dup'ed, or null for NULL). Returns 0, or an ORA
// number with its text in *why.
int runRoutine(sqlite3* db, const Routine& routine, std::vector<sqlite3_value*>* variables, sqlite3_value** result,
               std::string* why);
// The value of an expression over no variables (a literal argument).
int evaluate(sqlite3* db, const std::string& expression, sqlite3_value** value, std::string* why);

}  // namespace tnspeer
