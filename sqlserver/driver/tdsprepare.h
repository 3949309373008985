// Preparing statements: the type definitions and qualified-name parts of
// the statement layer, the RPC request writer, sp_prepare with the handle
// the server keeps, the checks of old servers, and SQLExecute.
#pragma once
#include <sql.h>
#include <sqlext.h>
#include <stdint.h>

#include "tdsbuffers.h"
#include "tdshandles.h"
#include "tdsrpc.h"

namespace tdsw {

struct ParamValue;

// The SQL Server type definition of a parameter ("varchar(20)") and a
// comma into out; the position behind the comma.
uint16_t* AddSqlDefinition(uint8_t serverType, int32_t length, SQLULEN columnSize, int16_t decimalDigits,
                           uint16_t* out);
// The part of a dotted name that a descriptor field asks for (15 and 23
// the table, 16 the schema, others the catalog); its length in units.
const uint16_t* FindNameInQualTable(const uint16_t* qualifiedName, int* lengthOut, int field);
// The TDS type and length a parameter of the SQL type is declared with.
uint8_t ServerTypeOfSql(int sqlType, int32_t* lengthOut);

// The definitions "@P1 int,@P2 varchar(20)" of the markers' parameters and
// the text with @Pn in place of its markers (an output parameter's marked
// OUTPUT there too unless outputInText is false), as blocks of the
// statement's heap the caller frees. 0 or -1.
int BuildNamedParamText(StatementRecord* statement, const uint16_t* text, int units, const ParamValue* params,
                        unsigned markers, uint16_t** definitions, int* definitionUnits, uint16_t** named,
                        int* namedUnits, bool outputInText = true);

// The text with a dummy literal of its parameter's SQL type in place of
// each marker (the text a server can check without values): 0 with
// *textOut a block of the statement's heap the caller frees, 1 nothing to
// do (no markers or no types), -1 memory.
int FillInDummyParams(StatementRecord* statement, const uint16_t* text, int length, const ParamValue* params,
                      unsigned count, uint16_t** textOut, int* lengthOut);

// 1 when the text creates a procedure, view, trigger, rule or default.
int ExecuteIfCompiled(const ConnectionRecord* connection, const uint16_t* text, int length);

// The statement's markers counted again from the text. 0.
int16_t ComputeParamInfo(StatementRecord* statement, const uint16_t* text, int length);
// The statement's text becomes the call of its temporary procedure
// ("{call name(?,?)}"), its own text kept in savedProcessedText. 0 or -1.
int16_t PrepSProcCall(StatementRecord* statement);
// A bound parameter's type or size changed: a temporary procedure made
// with the old one is dropped and the statement's own text restored, so
// that the next execution makes it anew. 0 or -1 (posted).
int16_t ParamDescriptionChanged(StatementRecord* statement, unsigned parameter);

short SQLPrepareWide(SQLHSTMT statement, const uint16_t* text, SQLINTEGER length);
// With the parameters the descriptor layer binds (one for each marker).
short PrepareWithParams(SQLHSTMT statement, const uint16_t* text, SQLINTEGER length, const ParamValue* params,
                        unsigned count);
short SQLExecute(SQLHSTMT statement);
short ExecuteWithParams(SQLHSTMT statement, const ParamValue* params, unsigned count, unsigned sets);

}  // namespace tdsw
