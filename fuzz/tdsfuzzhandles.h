// Handles of the SQL Server driver for its fuzz targets: an ODBC 3
// environment, a connection and, when asked for, a statement, in the
// private home of fuzz::home().
#pragma once
#include "fuzzsupport.h"
#include "tdshandles.h"

namespace fuzz {

struct TdsHandles {
  SQLHENV env = nullptr;
  SQLHDBC dbc = nullptr;
  SQLHSTMT stmt = nullptr;
  explicit TdsHandles(bool withStatement = false) {
    home();
    if (tdsw::SQLAllocEnv(&env) != SQL_SUCCESS ||
        tdsw::SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0) !=
            SQL_SUCCESS ||
        tdsw::SQLAllocConnect(env, &dbc) != SQL_SUCCESS ||
        (withStatement && tdsw::SQLAllocStmt(dbc, &stmt) != SQL_SUCCESS))
      fail(__FILE__, __LINE__, "allocating the handles");
  }
  tdsw::ConnectionRecord* connection() const { return static_cast<tdsw::ConnectionRecord*>(dbc); }
};

}  // namespace fuzz
