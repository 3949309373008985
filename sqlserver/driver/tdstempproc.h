// Prepared statements of TDS 4.2 servers: a temporary procedure made of
// the statement text, created once and called with each execution's values.
#pragma once
#include <stdint.h>

#include "tdshandles.h"

namespace tdsw {

struct ParamValue;

// Creates the statement's temporary procedure ("create proc NAME(@P1
// int,...) as TEXT") and makes "{call NAME(?,...)}" its processed text, the
// text itself kept in savedProcessedText. 0: created, or left for the
// execution to create (the procedure-name length stays 0); 1: the
// statement runs as text (length -1); -1: failure, posted only when
// atExecution is set (a preparation drops the creation's diagnostics).
int16_t PrepareTemporaryProc(StatementRecord* statement, const ParamValue* params, unsigned count, int atExecution);

// "{call NAME(?,?)}" for the procedure of the statement with its markers
// (TDS 4.2 form; no parentheses without markers) into out, which holds at
// least 16 + name + 2 * markers units; the units written.
int BuildProcCallText(const StatementRecord* statement, unsigned markers, uint16_t* out);

}  // namespace tdsw
