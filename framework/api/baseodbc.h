// ODBC types and numbers at the framework's boundary (unixODBC's widths:
// SQLLEN and SQLULEN are 64-bit, SQLINTEGER 32-bit, SQLWCHAR 16-bit).
#pragma once
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <cstdint>

// A driver's number: indexes the per-driver lock table.
typedef uint32_t OdbcDriverNumber;
const OdbcDriverNumber BASE_DRIVER_LOCK_COUNT = 32;

// Threading models of a connection (THREADCAPABILITY).
enum BaseThreadingModel : int32_t {
  BASE_THREADSAFE = 0,
  BASE_THREAD_PER_CONNECTION = 1,
  BASE_THREAD_PER_DRIVER = 2
};

// Recorded while no call runs on a handle.
const uint16_t BASE_NO_FUNCTION = 65535;

// ODBC error numbers the framework posts (catalogue string N is the
// SQLSTATE, N + 149 the text).
enum : uint16_t {
  BASE_ERR_GENERAL_WARNING = 2,
  BASE_ERR_GENERAL = 60,
  BASE_ERR_MEMORY = 61,
  BASE_ERR_INVALID_ATTRIBUTE = 102,
  // A hook the driver does not provide: the function (IM001) or an optional
  // feature of it (HYC00) is not there.
  BASE_ERR_FUNCTION_NOT_SUPPORTED = 104,
  BASE_ERR_FEATURE_NOT_IMPLEMENTED = 100
};
const uint16_t BASE_ODBC_TEXT_OFFSET = 149;

// Environment attributes answered besides SQL_ATTR_ODBC_VERSION.
const SQLINTEGER BASE_ENV_ATTR_1065 = 1065;
