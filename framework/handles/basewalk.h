// Walks over a connection's statements from another handle's call: each
// statement is visited under its own lock (THREADSAFE), never under the
// connection's list lock, and one freed meanwhile is skipped.
#pragma once
#include <functional>

class BaseConnection;
class BaseStatement;

// Visits target under its lock unless it is self (the statement whose call
// runs, its lock held already). 0 visited (visit answered 0), 1 visit
// failed, -1 target is no longer a statement of the connection.
int baseVisitStatement(BaseConnection* c, BaseStatement* target, const BaseStatement* self,
                       const std::function<int(BaseStatement*)>& visit);
// Visits every statement of the connection in list order; 1 when a visit
// failed (the others are still visited), 1 with a memory error when the
// statements cannot be collected.
int baseVisitStatements(BaseConnection* c, const BaseStatement* self, const std::function<int(BaseStatement*)>& visit);
