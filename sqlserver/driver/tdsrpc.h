// RPC requests: the procedure header and its parameters as the server reads
// them, the TDS type each SQL type is sent as on a connection, the names of
// server types, and the check and conversion of an application's parameter
// value before it is sent.
#pragma once
#include <sql.h>
#include <sqlext.h>
#include <stdint.h>

#include "tdsbuffers.h"
#include "tdshandles.h"

namespace tdsw {

struct ParamValue;

enum : uint8_t { kRpcPacketType = 3, kBulkPacketType = 7, kRpcBatchSeparator = 0x80, kNotSendable = 0xAA };
// Status bytes of a parameter: output (callers pass 257), takes its
// default, a bulk-copy column value (only the length and value are sent).
enum : uint16_t { kParamOutput = 257, kParamDefault = 2, kParamBulk = 0xFF };

// An RPC request: the procedure name (UTF-16, NUL-terminated) and option
// flags. Into *buffer when given (created first when still null, with
// extraCapacity more room), else into the statement's request. 0 or -1
// (posted).
int WriteRPCHeader(StatementRecord* statement, ExtBuffer** buffer, uint32_t extraCapacity, const uint16_t* name,
                   uint16_t optionFlags);
// One parameter (name may be null; length -1 is NULL, -100 or less declares
// -100 - length bytes of a long value that follows later; value may be null
// for such data). 0 or -1 (posted).
int AddProcParam(StatementRecord* statement, ExtBuffer** buffer, const uint16_t* name, uint8_t tdsType,
                 const void* value, int32_t length, int32_t maxLength, uint16_t status, uint16_t wait);

// The TDS type an RPC parameter of the SQL type (-11 to 12) is sent as on
// the connection; kNotSendable for the others. The table is built on first
// use and kept for the connection's life.
uint8_t RpcTypeOfSql(ConnectionRecord* connection, int sqlType);
// The resource id of a server type's name (0: none).
uint32_t IdFromSrvType(const ConnectionRecord* connection, uint8_t tdsType, uint16_t userType, int32_t length);

// The value of a parameter to send, as ParamToSQLType leaves it: the bytes
// (the application's own or the conversion buffer), their length (-1 NULL),
// and the C type they are in.
struct SendValue {
  const void* data;
  SQLLEN length;
  int16_t cType;
};
enum : uint32_t { kParamTakesDefault = 0x02 };
// Checks the application's value of a parameter against its declared SQL
// type and size and converts it to the form that is sent; *flags gets
// kParamTakesDefault for SQL_DEFAULT_PARAM. conversion is the statement's
// work buffer. 0, the warning 20410 or 20461 (the value is usable), or the
// message id of the error for the caller to post.
uint16_t ParamToSQLType(StatementRecord* statement, const ParamValue& param, SendValue* out, uint32_t* flags,
                        unsigned char* conversion, size_t conversionSize);
// The C form a value of the SQL type is converted to before it is sent
// (SQL_C_NUMERIC for the exact numbers, SQL_C_SLONG for SQL_INTEGER ...);
// the SQL type itself where there is none.
int16_t ParamConversionCType(const ConnectionRecord* connection, int sqlType);
// A value of a C type, and the NUMERIC structure it became (the C form of
// a BIGINT parameter), that BIGINT holds.
bool ParamFitsBigint(const void* value, int16_t cType, const void* numeric);

}  // namespace tdsw
