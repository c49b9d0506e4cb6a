#!/bin/sh
# Usage: qt-import-library.sh NM DLLTOOL OUTPUT DLLNAME OBJECT_OR_ARCHIVE...
# Writes an import library for DLLNAME with every __imp_ symbol the inputs leave undefined.
# On i686 the objects' names carry a leading underscore that the .def file leaves off.
set -eu
nm=$1 dlltool=$2 output=$3 dll=$4
shift 4
def="$output.def"
{
  echo "LIBRARY $dll"
  echo "EXPORTS"
  "$nm" -u "$@" | awk '$1 == "U" && $2 ~ /^__imp__/ { print substr($2, 8) }' | sort -u
} >"$def"
"$dlltool" -d "$def" -l "$output"
