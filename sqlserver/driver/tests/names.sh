#!/bin/sh
# Every strong global the driver's archive defines lives in namespace tdsw:
# test programs and fuzz targets link it beside the utility library, which
# defines globals of the same names. Usage: names.sh ARCHIVE.a
set -eu
outside=$(nm -g --defined-only "$1" | awk 'NF == 3 && $2 !~ /[WVu]/ {print $3}' |
  sed 's/^__odr_asan\.//' | grep -Ev '^_Z[A-Z]*N4tdsw|^DW\.ref\.' || true)
if [ -n "$outside" ]; then
  echo "globals outside namespace tdsw:"; echo "$outside"; exit 1
fi
echo "every global in namespace tdsw"
