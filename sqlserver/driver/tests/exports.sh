#!/bin/sh
# The module's whole export set as readelf shows it: the 31 UTF-16 entry
# points, the 29 functions without character arguments and the version
# pair, each defined once in VERS_3.52. Lists what is missing and what is
# extra. Usage: exports.sh MODULE.so
set -eu
module=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
sort > "$tmp/want" <<'LIST'
SQLConnectW
SQLDriverConnectW
SQLBrowseConnectW
SQLGetConnectAttrW
SQLSetConnectAttrW
SQLGetStmtAttrW
SQLSetStmtAttrW
SQLNativeSqlW
SQLPrepareW
SQLExecDirectW
SQLGetCursorNameW
SQLSetCursorNameW
SQLGetInfoW
SQLColAttributeW
SQLDescribeColW
SQLGetDescFieldW
SQLSetDescFieldW
SQLGetDescRecW
SQLGetDiagFieldW
SQLGetDiagRecW
SQLTablesW
SQLColumnsW
SQLStatisticsW
SQLSpecialColumnsW
SQLPrimaryKeysW
SQLForeignKeysW
SQLTablePrivilegesW
SQLColumnPrivilegesW
SQLProceduresW
SQLProcedureColumnsW
SQLGetTypeInfoW
SQLAllocHandle
SQLFreeHandle
SQLDisconnect
SQLEndTran
SQLExecute
SQLFreeStmt
SQLCloseCursor
SQLFetch
SQLMoreResults
SQLParamData
SQLPutData
SQLCancel
SQLSetEnvAttr
SQLGetEnvAttr
SQLFetchScroll
SQLExtendedFetch
SQLSetPos
SQLBulkOperations
SQLSetScrollOptions
SQLGetData
SQLGetFunctions
SQLBindCol
SQLBindParameter
SQLSetDescRec
SQLCopyDesc
SQLNumResultCols
SQLDescribeParam
SQLNumParams
SQLRowCount
getFileVersionString
getCompanyNameString
LIST
[ "$(wc -l < "$tmp/want")" -eq 62 ] || { echo "the list itself is not 62 names"; exit 1; }
# Defined symbols only: neither undefined references nor the version node.
readelf --dyn-syms -W "$module" | awk '$1 ~ /^[0-9]+:$/ && $7 != "UND" && $7 != "ABS" {print $8}' | sort > "$tmp/defined"
[ -s "$tmp/defined" ] || { echo "no defined dynamic symbols read"; exit 1; }
rc=0
if grep -v '@@VERS_3\.52$' "$tmp/defined"; then
  echo "defined outside VERS_3.52 (above)"; rc=1
fi
sed 's/@.*$//' "$tmp/defined" | sort > "$tmp/names"
if [ -n "$(uniq -d "$tmp/names")" ]; then
  uniq -d "$tmp/names"; echo "defined more than once (above)"; rc=1
fi
comm -23 "$tmp/want" "$tmp/names" > "$tmp/missing"
comm -13 "$tmp/want" "$tmp/names" > "$tmp/extra"
if [ -s "$tmp/extra" ]; then
  sed 's/^/extra: /' "$tmp/extra"; rc=1
fi
if [ -s "$tmp/missing" ]; then
  sed 's/^/missing: /' "$tmp/missing"; rc=1
fi
echo "$(wc -l < "$tmp/names") of 62 exports present"
exit $rc
