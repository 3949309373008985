// Parameters: SQLNumParams, SQLBindParameter and what it writes into the
// APD and IPD records, the checks and implied sizes of validateParam,
// SQLDescribeParam, the mapping between the driver's parameter numbers and
// the framework's records, and textualBindParam for drivers that get their
// values as literal text.
#include <cstring>

#include "basecvt.h"
#include "basestmt.h"

namespace {
const uint32_t kNumericWide = 0x80000;        // WORKAROUNDS: NUMERIC as 40/20
const uint32_t kZeroSizeDefault = 0x100000;   // WORKAROUNDS: size 0 becomes 256 (15 for NUMERIC)
const uint32_t kUnknownSizeDefault = 0x200000;  // WORKAROUNDS: size -1 becomes 2000
const uint32_t kRebindAfterExecute = 0x20000000;  // WORKAROUNDS
const uint32_t kTimestampFromTypes = 0x2;     // WORKAROUNDS2

enum : uint16_t {
  ErrRestrictedType = 17,
  ErrBadIndex = 19,
  ErrBadSqlType = 63,
  ErrNullPointer = 66,
  ErrBadCType = 81,
  ErrSequence = 67,
  ErrInconsistent = 78,
  ErrPrecisionScale = 94,
  ErrParamType = 95
};
enum : uint16_t {
  MsgZeroPrecision = 6053,
  MsgTimestampPrecision = 6054,
  MsgTimestampPair = 6055,
  MsgNegativeScale = 6056,
  MsgLiteralCut = 6076
};
// paramFlags[0] of an IPD record.
const uint8_t kValidated = 0x01;
// Set when an input/output parameter is bound on a driver without capOutputParams: the record is
// then bound as input while still reporting the type the application asked for.
const uint8_t kEmulatedOutput = 0x02;
// Driver number that describes procedure parameters from the catalog.
const uint32_t kCatalogDescribeDriver = 17;

bool isCharOrBinaryC(int16_t cType) { return cType == SQL_C_CHAR || cType == SQL_C_WCHAR || cType == SQL_C_BINARY; }

// The character and binary SQL types whose size is a length.
bool isSizedType(int16_t t, bool graphicAsChar) {
  // The long types are left out on purpose: validateParam holds them against the driver's literal
  // limit instead of refusing a zero length.
  switch (t) {
    case SQL_CHAR: case SQL_VARCHAR: case SQL_WCHAR: case SQL_WVARCHAR: case SQL_BINARY: case SQL_VARBINARY:
      return true;
    default:
      return graphicAsChar && baseIsGraphicType(t);
  }
}

// Serves C types as well as SQL types, since the older date, time and timestamp codes have the
// same numbers in both sets.
int16_t odbc3Type(int16_t t) {
  return t == SQL_DATE ? SQL_TYPE_DATE : t == SQL_TIME ? SQL_TYPE_TIME : t == SQL_TIMESTAMP ? SQL_TYPE_TIMESTAMP : t;
}

// Interval precision of an interval SQL type (101-113) bound with column
// size cs and decimal digits d.
int32_t intervalPrecisionOf(int16_t t, int64_t cs, int64_t d) {
  // The column size of an interval is its length as text, so the separators, trailing fields and
  // fraction are taken off to leave the digits of the leading field. DAY TO SECOND with size 15
  // and 3 fraction digits gives 15 - 3 - 10 = 2, as in "DD HH:MM:SS.fff"; without a fraction, size
  // 11 gives 11 - 9 = 2.
  int64_t v = cs;
  switch (t) {
    case SQL_INTERVAL_SECOND: v = d > 0 ? cs - d - 1 : cs; break;
    case SQL_INTERVAL_YEAR_TO_MONTH: case SQL_INTERVAL_DAY_TO_HOUR: case SQL_INTERVAL_HOUR_TO_MINUTE:
      v = cs - 3; break;
    case SQL_INTERVAL_DAY_TO_MINUTE: v = cs - 6; break;
    case SQL_INTERVAL_DAY_TO_SECOND: v = d > 0 ? cs - d - 10 : cs - 9; break;
    case SQL_INTERVAL_HOUR_TO_SECOND: v = d > 0 ? cs - d - 7 : cs - 6; break;
    case SQL_INTERVAL_MINUTE_TO_SECOND: v = d > 0 ? cs - d - 4 : cs - 3; break;
    // Single-field intervals such as YEAR or MINUTE have no separators, so the size is already the
    // leading precision.
    default: break;
  }
  return static_cast<int32_t>(v);
}

// The datetime/interval code of a C type.
int16_t cIntervalCode(int16_t c) {
  if (c == SQL_C_TYPE_DATE || c == SQL_C_DATE) return 1;
  if (c == SQL_C_TYPE_TIME || c == SQL_C_TIME) return 2;
  if (c == SQL_C_TYPE_TIMESTAMP || c == SQL_C_TIMESTAMP) return 3;
  if (c >= 104 && c <= 113) return static_cast<int16_t>(c - 100);
  return 0;
}

// The octet length a C type implies (0: the buffer length stands).
SQLLEN impliedOctetLength(int16_t c) {
  // Character and binary types fall through to 0, because their length is whatever buffer the
  // application supplied. The older date-time codes need no case here: SQLBindParameter maps them
  // before it stores the type.
  switch (c) {
    case SQL_C_UTINYINT: case SQL_C_STINYINT: case SQL_C_BIT: case SQL_C_TINYINT: return 1;
    case SQL_C_USHORT: case SQL_C_SSHORT: case SQL_C_SHORT: return 2;
    case SQL_C_ULONG: case SQL_C_SLONG: case SQL_C_LONG: case SQL_C_FLOAT: return 4;
    case SQL_C_UBIGINT: case SQL_C_SBIGINT: case SQL_C_DOUBLE: return 8;
    case SQL_C_TYPE_DATE: case SQL_C_TYPE_TIME: return 6;
    case SQL_C_TYPE_TIMESTAMP: return 16;
    case SQL_C_NUMERIC: return 19;
    default: return c >= 101 && c <= 113 ? 28 : 0;
  }
}

// Precision and length of the fixed-size SQL types; false for the others.
bool fixedSize(int16_t t, bool binaryPrecision, int16_t* precision, SQLLEN* length) {
  // With binaryPrecision the approximate types report mantissa bits (24 or 53) rather than decimal
  // digits (7 or 15). On false the output arguments are left untouched, so the caller must not
  // rely on them.
  switch (t) {
    case SQL_BIT: *precision = 1; *length = 1; return true;
    case SQL_TINYINT: *precision = 3; *length = 1; return true;
    case SQL_SMALLINT: *precision = 5; *length = 2; return true;
    case SQL_INTEGER: *precision = 10; *length = 4; return true;
    case SQL_BIGINT: *precision = 20; *length = 8; return true;
    case SQL_REAL: *precision = binaryPrecision ? 24 : 7; *length = 4; return true;
    case SQL_FLOAT: case SQL_DOUBLE: *precision = binaryPrecision ? 53 : 15; *length = 8; return true;
    default: return false;
  }
}

// Returns 1, the failure value of the validators, so that a caller can report and leave in one
// statement.
int failNumbered(uint16_t odbcError, uint16_t message, uint16_t param) {
  *addOdbcError(odbcError, message) << static_cast<uint32_t>(param);
  return 1;
}

// The record holds precision and scale twice; writing them through here keeps the two copies
// equal.
void setBothPairs(BaseIPDRecord* p, int16_t precision, int16_t scale) {
  p->precision = p->paramPrecision = precision;
  p->scale = p->paramScale = scale;
}

// Precision and scale of a timestamp by the rules of the literal's form.
int validateTimestamp(uint16_t param, BaseIPDRecord* p) {
  // Precision is the length of the timestamp literal: 19 characters down to the seconds, and 20
  // plus the digit count once there is a fraction.
  const int16_t precision = p->precision;
  const int16_t scale = p->scale;
  if (scale < 0) {
    addOdbcError(ErrInconsistent);
    return 1;
  }
  // A scale of 0 may just mean that the caller gave none, so it is derived from the length.
  // Precision 23 becomes scale 3, while 13 (down to the hour) becomes -4 and 16 (down to the
  // minute) becomes -2. 19 stays at 0; other lengths, 20 among them, are refused.
  if (scale == 0) {
    if (precision == 13) {
      setBothPairs(p, precision, -4);
    } else if (precision == 16) {
      setBothPairs(p, precision, -2);
    } else if (precision >= 21 && precision <= 29) {
      setBothPairs(p, precision, static_cast<int16_t>(precision - 20));
    } else if (precision != 19) {
      *addOdbcError(ErrPrecisionScale, MsgTimestampPrecision) << static_cast<uint32_t>(param)
                                                              << static_cast<int32_t>(precision);
      return 1;
    }
    return 0;
  }
  // A scale that was given has to agree with the length: 23 with 3 passes, 22 with 3 does not.
  if (scale <= 9 && precision == scale + 20) return 0;
  *addOdbcError(ErrInconsistent, MsgTimestampPair) << static_cast<uint32_t>(param) << static_cast<int32_t>(precision)
                                                   << static_cast<int32_t>(scale);
  return 1;
}

bool returnValueCall(const BaseStatement* s) { return (s->stmtFlags & BaseStatement::ReturnValueCall) != 0; }
}  // namespace

SQLRETURN BaseStatement::SQLNumParams(SQLSMALLINT* count) {
  if (standardEntrance(SQL_API_SQLNUMPARAMS)) return standardExit(SQL_ERROR);
  // This is the raw marker count, so the marker of a return value is included, unlike in
  // getNumParams.
  if (count) *count = static_cast<SQLSMALLINT>(parameterMarkers);
  return standardExit(SQL_SUCCESS);
}

SQLRETURN BaseStatement::SQLBindParameter(SQLUSMALLINT param, SQLSMALLINT ioType, SQLSMALLINT cType,
                                          SQLSMALLINT sqlType, SQLULEN columnSize, SQLSMALLINT digits,
                                          SQLPOINTER value, SQLLEN bufferLength, SQLLEN* indicator) {
  if (standardEntrance(SQL_API_SQLBINDPARAMETER)) return standardExit(SQL_ERROR);
  BaseConnection* c = connection;
  const bool output = ioType == SQL_PARAM_OUTPUT || ioType == SQL_PARAM_INPUT_OUTPUT;
  // A null buffer with a positive length is refused for output only when the data would be
  // character or binary. SQL_C_DEFAULT has to be resolved through the SQL type first, or such a
  // binding would slip past the test.
  if (output && bufferLength > 0 && !value) {
    const int16_t resolved = cType == SQL_C_DEFAULT ? BaseMapSqlTypeToCType(sqlType, 0) : cType;
    if (isCharOrBinaryC(resolved)) {
      addOdbcError(ErrNullPointer);
      return standardExit(SQL_ERROR);
    }
  }
  // Record 0 of the parameter descriptors is no parameter.
  if (param == 0) {
    addOdbcError(ErrBadIndex);
    return standardExit(SQL_ERROR);
  }
  // The first test that fails picks the error, so a bad parameter type is reported ahead of a bad
  // C type, and that ahead of a bad SQL type. 0 means that nothing was refused.
  const uint16_t refused = ioType != SQL_PARAM_INPUT && !output ? ErrParamType
                           : !BaseIsValidCType(cType)          ? ErrBadCType
                           : !BaseIsValidSqlType(sqlType)      ? ErrBadSqlType
                                                               : 0;
  if (refused) {
    addOdbcError(refused);
    return standardExit(SQL_ERROR);
  }
  // From here on ioType may differ from what was passed, which is why the tests below look at
  // ioType again and not at output.
  if (bufferLength == -1) ioType = SQL_PARAM_INPUT;
  bool emulated = false;
  // Without output support in the driver, an input/output parameter is degraded to input and
  // marked as emulated. A pure output parameter has no input side to fall back on, so it is
  // refused unless it is parameter 1 and the driver can return a value.
  if ((ioType == SQL_PARAM_OUTPUT || ioType == SQL_PARAM_INPUT_OUTPUT) && !c->hasCap(capOutputParams)) {
    if (ioType == SQL_PARAM_INPUT_OUTPUT) {
      emulated = true;
    } else if (!(param == 1 && c->hasCap(capReturnValue))) {
      addOdbcError(ErrParamType);
      return standardExit(SQL_ERROR);
    }
  }
  if (allocArrays(param, 4)) return standardExit(SQL_ERROR);
  // The older date-time codes stand for the newer ones in either version:
  // applications built against the ODBC 3 headers pass SQL_C_TIMESTAMP (11)
  // and SQL_TIMESTAMP as they are.
  cType = odbc3Type(cType);
  // Mapping comes before verifyBindInfo and before the records are filled, so the code below needs
  // to test for the SQL_TYPE_ codes alone.
  sqlType = odbc3Type(sqlType);
  if (verifyBindInfo(param, ioType, cType, sqlType, columnSize, digits, bufferLength))
    return standardExit(SQL_ERROR);

  BaseIPDRecord* p = ipd->ipdRecord(param);
  const int64_t cs = static_cast<int64_t>(columnSize);
  p->type = sqlType;
  if (baseIsDateTimeType(sqlType)) {
    // The codes are consecutive, so date, time and timestamp give 1, 2 and 3. The interval branch
    // below subtracts 100 in the same way: 110, DAY TO SECOND, gives 10.
    p->intervalCode = static_cast<int16_t>(sqlType - SQL_TYPE_DATE + 1);
  } else if (baseIsIntervalType(sqlType)) {
    p->intervalCode = static_cast<int16_t>(sqlType - 100);
    p->intervalPrecision = intervalPrecisionOf(sqlType, cs, digits);
  } else {
    p->intervalCode = 0;
  }
  // Clears what an earlier binding of this parameter left behind; the numeric, time and timestamp
  // branches below never set length.
  p->length = 0;
  setBothPairs(p, 0, 0);
  if (sqlType == SQL_NUMERIC || sqlType == SQL_DECIMAL) {
    // The wide workaround wins over any size passed, including 0. With neither workaround a size
    // of 0 is stored as precision 0, which validateParam later refuses.
    if (c->workarounds & kNumericWide)
      setBothPairs(p, 40, 20);
    else if (columnSize == 0 && (c->workarounds & kZeroSizeDefault))
      setBothPairs(p, 15, 0);
    else
      setBothPairs(p, static_cast<int16_t>(cs), digits);
  } else if (sqlType == SQL_TYPE_TIME) {
    setBothPairs(p, static_cast<int16_t>(cs), digits);
  } else if (sqlType == SQL_TYPE_TIMESTAMP) {
    // The driver's type table is not kept by the connection: its defaults.
    if (c->workarounds2 & kTimestampFromTypes)
      setBothPairs(p, 19, 0);
    else
      setBothPairs(p, static_cast<int16_t>(cs), digits);
  } else {
    // The signed copy is what makes the comparison with -1 work, as columnSize itself is unsigned.
    // A size of 0 that no workaround replaces stays 0, and validateParam then refuses it for the
    // sized types unless the value is NULL at execution.
    SQLLEN size = static_cast<SQLLEN>(columnSize);
    if (isSizedType(sqlType, c->hasCap(capGraphicAsChar))) {
      if (size == 0 && (c->workarounds & kZeroSizeDefault)) size = 256;
      if (size == -1 && (c->workarounds & kUnknownSizeDefault)) size = 2000;
    }
    // The full size is kept in length, and that is the field validateParam tests for character and
    // binary types; precision is an int16_t copy.
    p->length = size;
    setBothPairs(p, static_cast<int16_t>(size), digits);
  }
  // Two types are kept: the reported one is what the application asked for, the bound one is input
  // when output is emulated.
  p->reportedParamType = ioType;
  p->boundParamType = emulated ? static_cast<int16_t>(SQL_PARAM_INPUT) : ioType;
  // Dropping kValidated makes the new binding go through validateParam again; dropping
  // kEmulatedOutput keeps the state of an earlier binding from leaking into this one.
  p->paramFlags[0] = static_cast<uint8_t>((p->paramFlags[0] & ~(kValidated | kEmulatedOutput)) |
                                          (emulated ? kEmulatedOutput : 0));
  if (emulated) stmtFlags |= AllOutputsNull;

  BaseAXDRecord* a = currentAPD->axdRecord(param);
  a->type = a->appType = cType;
  a->intervalCode = cIntervalCode(cType);
  a->dataPtr = value;
  // SQLBindParameter has one argument for both length and indicator, so both fields point to the
  // same place until something changes them separately.
  a->octetLengthPtr = a->indicatorPtr = indicator;
  a->precision = static_cast<int16_t>(bufferLength);
  a->scale = digits;
  // Provisional for fixed-size C types: validateParam replaces it with the length the type
  // implies.
  a->octetLength = bufferLength;

  // Output parameters are checked at once, with forExecute 0, so no indicator is read. The records
  // are already written by now, and a failure here does not restore the earlier binding.
  if ((ioType == SQL_PARAM_OUTPUT || ioType == SQL_PARAM_INPUT_OUTPUT) &&
      validateParam(param, currentAPD, ipd, 0))
    return standardExit(SQL_ERROR);
  // Under this workaround, binding again on a prepared statement calls unbindParams(0), unless
  // PreparedNotExecuted is still set.
  if (prepareKind != PREP_NONE && !(stmtFlags & PreparedNotExecuted) && (c->workarounds & kRebindAfterExecute) &&
      unbindParams(0))
    return standardExit(SQL_ERROR);
  return standardExit(SQL_SUCCESS);
}

int BaseStatement::validateParam(uint16_t param, int forExecute) {
  BaseIPDRecord* p = ipd ? ipd->ipdRecord(param) : nullptr;
  // A missing record counts as success. Skipping validated records matters beyond speed, because
  // validation rewrites them: a timestamp of precision 13 gets scale -4, and a second pass would
  // refuse it for its negative scale.
  if (!p || (p->paramFlags[0] & kValidated)) return 0;
  return validateParam(param, currentAPD, ipd, forExecute);
}

int BaseStatement::validateParam(uint16_t param, BaseAXD* apd, BaseIPD* ipdDesc, int forExecute) {
  BaseIPDRecord* p = ipdDesc->ipdRecord(param);
  BaseAXDRecord* a = apd->axdRecord(param);
  if (!p || !a) return 0;
  BaseConnection* c = connection;
  p->paramFlags[0] |= kValidated;
  int16_t cType = a->type;
  // The resolved type is used locally and a->type keeps SQL_C_DEFAULT. A default needs no
  // compatibility check, since it is derived from the SQL type. Despite its name,
  // BaseIsCToSqlValid returns nonzero when the pair is refused.
  if (cType == SQL_C_DEFAULT)
    cType = BaseMapSqlTypeToCType(p->type, 0);
  else if (BaseIsCToSqlValid(param, cType, p->type))
    return 1;
  const bool graphic = c->hasCap(capGraphicAsChar);
  const int16_t t = p->type;
  int16_t precision = 0;
  SQLLEN length = 0;
  // At execution a NULL value of the current row (the pointers are moved
  // to it) converts nothing.
  auto nullAt = [](const SQLLEN* p) {
    // memcpy reads the value without assuming that the application's pointer is aligned. A null
    // pointer means not NULL.
    SQLLEN v = 0;
    return p && (memcpy(&v, p, sizeof v), v == SQL_NULL_DATA);
  };
  // The indicators are read only for execution; at bind time the application need not have filled
  // them in yet.
  const bool isNull = forExecute && (nullAt(a->octetLengthPtr) || nullAt(a->indicatorPtr));
  if (t == SQL_NUMERIC || t == SQL_DECIMAL) {
    // Unlike the sized types below, numeric parameters get no exemption for NULL: precision 0 is
    // refused either way.
    if (p->scale < 0 && !c->hasCap(capNumericNegativeScale)) return failNumbered(ErrInconsistent, MsgNegativeScale, param);
    if (p->precision == 0) return failNumbered(ErrPrecisionScale, MsgZeroPrecision, param);
  } else if (isSizedType(t, graphic)) {
    if (p->length == 0 && !isNull) return failNumbered(ErrPrecisionScale, MsgZeroPrecision, param);
  } else if (t == SQL_LONGVARCHAR || t == SQL_WLONGVARCHAR || t == SQL_LONGVARBINARY) {
    uint32_t limit = 0;
    // Without native parameters the value travels as a literal, so the driver's literal limit
    // applies. A limit of 4000 cuts a length of 10000 to 4000 with a warning, and validation goes
    // on. A failed query or a limit of 0 leaves the length alone.
    if (!c->hasCap(capNativeParams) &&
        c->getInfoNumber(t == SQL_LONGVARBINARY ? SQL_MAX_BINARY_LITERAL_LEN : SQL_MAX_CHAR_LITERAL_LEN, &limit) == 0 &&
        limit && p->length > static_cast<SQLLEN>(limit)) {
      p->length = static_cast<SQLLEN>(limit);
      *addOdbcWarning(BASE_ERR_GENERAL_WARNING, MsgLiteralCut) << static_cast<uint32_t>(param);
    }
  } else if (fixedSize(t, c->reportBinaryPrecision, &precision, &length)) {
    // Overrides whatever size and digits were bound: an INTEGER bound with size 0 ends up with
    // length 4, precision 10 and scale 0.
    p->length = length;
    setBothPairs(p, precision, 0);
  } else if (t == SQL_TYPE_TIMESTAMP) {
    // Whatever size a NULL is bound with; a later row's value is checked.
    if (isNull) {
      // Takes back the flag set at the top, so that the two-argument overload does not skip this
      // record next time.
      p->paramFlags[0] &= static_cast<uint8_t>(~kValidated);
    } else if (validateTimestamp(param, p)) {
      return 1;
    }
  } else if (t == SQL_GUID && p->precision != 16) {
    addOdbcError(ErrInconsistent);
    return 1;
  }
  // Uses the resolved C type, so SQL_C_DEFAULT gets its length too. A SQL_C_SLONG bound with
  // buffer length 0 becomes 4, while character and binary buffers keep the length they were bound
  // with.
  if (const SQLLEN implied = impliedOctetLength(cType)) a->octetLength = implied;
  return 0;
}

SQLRETURN BaseStatement::SQLDescribeParam(SQLUSMALLINT param, SQLSMALLINT* sqlType, SQLULEN* columnSize,
                                          SQLSMALLINT* digits, SQLSMALLINT* nullable) {
  if (standardEntrance(SQL_API_SQLDESCRIBEPARAM)) return standardExit(SQL_ERROR);
  if (state == STMT_ALLOCATED) {
    addOdbcError(ErrSequence);
    return standardExit(SQL_ERROR);
  }
  // getNumParams leaves out the marker of a return value, so it is added back here: three markers
  // with a return value give 2 + 1 = 3.
  const uint32_t highest = static_cast<uint32_t>(getNumParams()) + (returnValueCall(this) ? 1 : 0);
  if (param == 0 || param > highest) {
    addOdbcError(ErrBadIndex);
    return standardExit(SQL_ERROR);
  }
  // Procedure parameters described from the catalog.
  int failed = 0;
  // The routes are tried in this order and exactly one runs; each returns nonzero on failure.
  if ((stmtFlags & DescribeProcCall) && callEscapeFlag)
    failed = describeProcParam(param, sqlType, columnSize, digits, nullable, 0);
  else if (connection->env && connection->env->driverNumber == kCatalogDescribeDriver)
    failed = describeCallFromCatalog(param, sqlType, columnSize, digits, nullable);
  else
    failed = doDescrParam(param, sqlType, columnSize, digits, nullable);
  if (failed) return standardExit(SQL_ERROR);
  // Set only after a successful description, so a failed call does not mark the parameters as
  // described.
  stmtFlags |= ParamsDescribed;
  return standardExit(SQL_SUCCESS);
}

int BaseStatement::doDescrParam(uint16_t param, int16_t* sqlType, SQLULEN* columnSize, int16_t* digits,
                                int16_t* nullable) {
  // This must apply the same shift as getDescribeParam, because the range is tested here and the
  // record is then used without a null check. param is passed on unshifted, since getDescribeParam
  // adds the shift itself.
  const uint32_t index = static_cast<uint32_t>(param) + (returnValueCall(this) ? 1 : 0);
  if (!describeParamIPD || index > describeParamIPD->getCount()) {
    addOdbcError(BASE_ERR_GENERAL);
    return 1;
  }
  const BaseIPDRecord* r = getDescribeParam(param);
  // Each output pointer is optional; a null one is skipped.
  if (sqlType) *sqlType = r->type;
  if (columnSize) *columnSize = baseDescribedSize(r->type, r->length, r->precision);
  if (digits) *digits = r->scale;
  if (nullable) *nullable = r->nullable;
  return 0;
}

// ---- numbering: the framework counts a return value, the driver does not ----

BaseIPDRecord* BaseStatement::getParam(uint16_t n) {
  // k is the zero-based position among the framework's parameters. With a return value, driver
  // number 1 gives k = 1 and so IPD record 2, passing over the return value in record 1.
  const uint32_t k = static_cast<uint32_t>(n) - 1 + (returnValueCall(this) ? 1 : 0);
  if (isEmulateLiteralForStoredProcs())
    return literalProcDescriptor ? static_cast<BaseIPDRecord*>(literalProcDescriptor->record(
                                       static_cast<uint16_t>(k + 1)))
                                 : nullptr;
  // Positions past the markers continue in boundCofC, whose records are counted from 0 here while
  // those of the IPD start at 1. With 3 markers, k = 2 is IPD record 3 and k = 3 is boundCofC
  // record 0.
  if (k < parameterMarkers) return ipd ? ipd->ipdRecord(static_cast<uint16_t>(k + 1)) : nullptr;
  return boundCofC ? static_cast<BaseIPDRecord*>(boundCofC->record(static_cast<uint16_t>(k - parameterMarkers)))
                   : nullptr;
}

BaseIPDRecord* BaseStatement::getActualParam(uint16_t n) {
  if (n == 0) return nullptr;
  // Takes the framework's own number, so there is no shift for a return value and
  // literalProcDescriptor is not consulted. With 3 markers, n = 4 is boundCofC record 0.
  if (static_cast<uint32_t>(n) - 1 < parameterMarkers) return ipd ? ipd->ipdRecord(n) : nullptr;
  return boundCofC ? static_cast<BaseIPDRecord*>(boundCofC->record(static_cast<uint16_t>(n - 1 - parameterMarkers)))
                   : nullptr;
}

BaseIPDRecord* BaseStatement::getDescribeParam(uint16_t n) {
  if (!describeParamIPD) return nullptr;
  // With a return value, parameter 1 is described by record 2.
  return describeParamIPD->ipdRecord(static_cast<uint16_t>(n + (returnValueCall(this) ? 1 : 0)));
}

uint16_t BaseStatement::getNumParams() const {
  // The second test keeps the unsigned count from wrapping below zero when a return-value call has
  // no markers.
  uint32_t n = parameterMarkers - (returnValueCall(this) && parameterMarkers ? 1u : 0u);
  if (boundCofC)
    n += boundCofC->getRecordCount();
  else if (isEmulateLiteralForStoredProcs() && literalProcDescriptor)
    n += literalProcCount;
  return static_cast<uint16_t>(n);
}

uint16_t BaseStatement::getActualNumParams() const {
  // Counts the return value's marker too, so it is the highest number that getActualParam can map
  // to a record.
  return static_cast<uint16_t>(parameterMarkers + (boundCofC ? boundCofC->getRecordCount() : 0));
}
