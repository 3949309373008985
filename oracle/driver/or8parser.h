// The token-level analyser and editor of one statement's SQL text: it
// classifies the statement, finds its table or procedure, walks and edits
// the argument lists of INSERT, UPDATE and procedure-call blocks, and holds
// the text the server finally receives. Positions and lengths count UTF-16
// units from the start of the parser's own copy of the text.
#pragma once
#include <cstdint>

#include "baseerr.h"
#include "zuarray.h"
#include "zuscanner.h"
#include "zustringw.h"

enum Or8StmtType : uint32_t {
  ORA_STMT_ALTER = 0,
  ORA_STMT_CREATE = 1,
  ORA_STMT_PLSQL = 2,
  ORA_STMT_DELETE = 3,
  ORA_STMT_DROP = 4,
  ORA_STMT_GRANT = 5,
  ORA_STMT_INSERT = 6,
  ORA_STMT_PROC = 7,
  ORA_STMT_REVOKE = 8,
  ORA_STMT_SELECT = 9,
  ORA_STMT_UPDATE = 10,
  ORA_STMT_WITH = 11,
  ORA_STMT_EXEC_IMMEDIATE = 12,
  ORA_STMT_UNKNOWN = 13
};

// Which resume position the parser last moved to (the index into
// resumePos).
enum Or8ParseState : uint32_t {
  ORA_PARSER_UNKNOWN = 0,
  ORA_PARSER_OBJECT = 1,
  ORA_PARSER_ARG = 2,
  ORA_PARSER_WHERE = 4,
  ORA_PARSER_END = 5
};

// One argument of an INSERT, UPDATE or call, with what parameter
// description learns about the column it feeds.
class Or8ParserColumn : public ZuObject {
 public:
  ~Or8ParserColumn() override;

  enum : uint8_t { Marker = 0x01, Lob = 0x02 };

  unsigned short* columnName = nullptr;
  unsigned short* value = nullptr;
  uint16_t oraType = 0;
  int32_t length = 0;
  int16_t scale = 0;
  uint8_t nullable = 0;
  uint32_t national = 0;
  uint8_t flags = 0;
};

class Or8Parser : public ZuScannerW {
 public:
  // Argument flags.
  enum : uint8_t { HasArgList = 0x01, ReturnsIntoMarker = 0x08, NamedColumns = 0x10 };
  // Argument flags of the call rules (or8descparam.cpp).
  enum : uint8_t { LongParamSeen = 0x02, DefaultParamSeen = 0x04, NamedParams = 0x20 };
  static const uint16_t MaxObjectName = 128;

  Or8Parser();
  ~Or8Parser() override;

  // Copies text, classifies it by the framework's verb and finds its object
  // name. Nothing when already initialised.
  int initialize(const ZuStringW* text, ZuSqlVerb verb);
  int removeSemiColon();
  int setWaitTime(uint16_t autoCommitSelect, int32_t timeout);
  int insertReturnValue();
  int insertRefCursorReturnValue();
  int replaceObjectName(const unsigned short* name, ZUSIZE_T length);
  int findArgList();
  int findNextArg(uint16_t* n);
  int populateArgList();
  // *out receives a new copy of the clause (the caller owns it), or null.
  int getWhereClause(ZuStringW** out, ZuTokenW* token);
  int deleteCurrentArg(uint16_t* n);
  int insertNotation(const unsigned short* name, ZUSIZE_T length, int quoted);
  int insertNotation(const unsigned char* name, ZUSIZE_T length, int quoted);
  int insertString(const unsigned short* text, ZUSIZE_T length);
  int insertString(const ZuStringW* text) { return insertString(text->data, text->length); }

  int initParamList(uint16_t n);
  Or8ParserColumn* getParamList(uint32_t marker) const;
  int getColumnInfo(uint32_t marker, uint16_t* type, int32_t* length, int16_t* scale, uint8_t* nullable,
                    uint32_t* national) const;
  Or8ParserColumn* setColumnInfo(uint32_t index, uint16_t type, int32_t length, int16_t scale, uint8_t nullable,
                                 uint32_t national);
  const unsigned short* getColumnName(uint32_t index) const;
  const unsigned short* getColumnValue(uint32_t index) const;
  int setColumnName(uint32_t index, const unsigned short* name, ZUSIZE_T length);
  uint32_t getArgPosition(const unsigned short* name, ZUSIZE_T length) const;
  int setOracleLob(uint32_t index, uint16_t oraType);
  int isOracleMarker(uint32_t index) const;
  int isOracleLob(uint32_t index) const;
  int isArgAMarker(const unsigned short* text, ZUSIZE_T length) const;
  int isArgFound(const unsigned short* text, ZUSIZE_T length) const;
  int isArgFoundCi(const unsigned short* text, ZUSIZE_T length) const;
  int setTokenPos(ZUSIZE_T pos);
  // *to is allocated when null.
  static int copyToken(ZuTokenW** to, const ZuTokenW* from);

  // The parser's text (never null after a successful initialize).
  const ZuStringW* getText() const { return textCopy; }
  const unsigned short* getObjectName() const { return objectName; }
  uint16_t getArgCount() const { return argCount; }
  Or8ParserColumn* argAt(uint32_t index) const;

  uint32_t StmtType = ORA_STMT_UNKNOWN;
  uint32_t parseState = ORA_PARSER_UNKNOWN;
  ZuTokenW currentToken;
  uint8_t argFlags = 0;
  ZuTokenW* savedSeparator = nullptr;
  ZuStringW* textCopy = nullptr;
  ZuArray argList;
  Or8ParserColumn** paramList = nullptr;
  uint16_t paramCount = 0;
  unsigned short* objectName = nullptr;
  uint32_t resumePos[5] = {0, 0, 0, 0, 0};
  uint16_t argCount = 0;
  uint16_t currentArg = 0;
  uint8_t initialized = 0;
  // The parameter that is a named call's return value; 0 none (or8descparam.cpp).
  uint16_t returnValueParam = 0;

 private:
  int setStmtType(ZuSqlVerb verb);
  int keywordTest();
  int setObjectName();
  int repairQuotes(ZUSIZE_T start, ZUSIZE_T* end);
  // The next token into currentToken; false at the end of the text.
  bool next();
  void moveTo(ZUSIZE_T pos);
  // Keeps the scanner, the current token and the resume positions on the
  // text after units were inserted (delta > 0) or removed at pos.
  void shifted(ZUSIZE_T pos, int32_t delta);
  int insertAt(ZUSIZE_T pos, const unsigned short* t, ZUSIZE_T n);
  int deleteToken(ZuTokenW* token);
  bool startsWith(const ZuTokenW& t, const char* s, bool ci) const;
  bool isWord(const ZuTokenW& t, const char* keyword) const;
  int insertBefore(const char* assignment);
  void freeArgs();
  int columnFromList(ZuScannerW* columns, ZuTokenW* column);
};

// Posts ODBC error 60 with text appended (a failed parser step).
int or8ParserFail(const char* text);
