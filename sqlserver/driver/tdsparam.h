// Parameter values written as literals into a language request in place of
// their markers, and the execution of text with markers that way.
#pragma once
#include <sql.h>
#include <sqlext.h>
#include <stdint.h>

#include "tdsbuffers.h"
#include "tdshandles.h"

namespace tdsw {

// One parameter of the current set as its descriptor records give it: the
// application's C type, data and length (SQL_NTS allowed) with its
// indicator, and the marker's SQL type, size and digits.
struct ParamValue {
  int16_t cType;
  int16_t sqlType;
  SQLULEN columnSize;
  int16_t decimalDigits;
  const void* data;
  SQLLEN length;
  const SQLLEN* indicator;  // null: the length is the value's
  int16_t parameterNumber;  // for the diagnostics
  // Input, input/output or output (SQL_PARAM_*), and where an output value
  // and its length go (the data pointer's buffer of bufferLength bytes).
  int16_t ioType = SQL_PARAM_INPUT;
  void* outData = nullptr;
  SQLLEN bufferLength = 0;
  SQLLEN* outIndicator = nullptr;
  // The call of a batch of calls the marker belongs to (from 1; 0: not a
  // call's marker), and whether it is that call's return value (?=).
  uint16_t procedure = 0;
  uint8_t returnMarker = 0;
};

enum : uint32_t { kExecCommaHeld = 0x0100 };
enum : int16_t { kParamNeedData = 99 };

// The literal of one parameter (quoted, prefixed, padded, NULL, DEFAULT),
// appended to *buffer when one is given, else queued into the statement's
// request as packets of packetType. A comma held back in front of the
// marker is written first. toBuffer: the literal goes into text of the
// driver's own (no quotes or prefixes around text). 0, 1 (a warning
// posted), 99 (data at execution: nothing written) or -1 (posted).
int16_t queueparam(StatementRecord* statement, ConnectionRecord* connection, const ParamValue& value, uint16_t wait,
                   ExtBuffer** buffer, int toBuffer, uint8_t packetType);

// Queues text with its markers replaced by the literals of params (one per
// marker) as one language request; 0, 1, 99 or -1.
int16_t QueueTextWithParams(StatementRecord* statement, const uint16_t* text, int length, const ParamValue* params,
                            unsigned count, uint16_t wait);

// The same from a position of the text (*atInOut, in units) and a marker
// (*markerInOut, from 0): on 99 both name the value asked for, at behind
// its marker; *info becomes 1 when a value posted a warning.
int16_t QueueTextWithParamsFrom(StatementRecord* statement, const uint16_t* text, int length,
                                const ParamValue* params, unsigned count, uint16_t wait, int* atInOut,
                                unsigned* markerInOut, int* info);

}  // namespace tdsw
