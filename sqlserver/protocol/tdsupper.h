#pragma once
// What the packet and token loops call in the statement layer above them.
// The driver defines these; the protocol folder includes no driver header.
#include <stdint.h>

namespace tdsw {

struct ConnectionRecord;
struct StatementRecord;

// The busy-owner rule: an owner whose pending results allow it is
// cancelled first; 1 when the connection stays busy for a newcomer
// (caller: the statement about to send, or null), 0 when it may be used.
int CheckBusyWithCursor(ConnectionRecord* connection, StatementRecord* caller);
// The option slot of a statement attribute (-2 to 27, and from 1225).
unsigned StatementOptionSlot(int attribute);
// The token stream's server-cursor part: true when the return status or
// output value belonged to a cursor procedure (and was stored).
bool CursorReturnStatus(StatementRecord* statement, int32_t value);
bool CursorReturnValue(StatementRecord* statement, const unsigned char* payload, uint32_t length);
// Skips the unread columns of the row in front of column (0: all). 0, 2 or
// the read error.
int16_t FlushColData(StatementRecord* statement, uint16_t column, uint16_t wait);

}  // namespace tdsw
