#!/bin/sh
# SPDX-License-Identifier: Zlib
# windows-program.sh PROGRAM MISSING SUITE_PROGRAM: the Windows release
# program needs no DLL but Windows' own, which every Windows has in
# System32: its imports are listed, and each must be one of those. And it is
# the very program the windows suite runs under wine (SUITE_PROGRAM), byte
# for byte, so that the suite's cases are the release program's. MISSING is
# release/programs.sh's list of the programs it could not build.
# Exit 77 means skipped, with the reason.
set -eu
program=$1
missing=$2
suite=$3
name=windows-x64
. "$(dirname "$0")/release-program.sh"
release_program "$program" "$missing" "$name"
objdump=$(command -v x86_64-w64-mingw32-objdump) ||
  skip "x86_64-w64-mingw32-objdump is not installed (binutils-mingw-w64-x86-64)"

failed=0
dlls=$("$objdump" -p "$program" | sed -n 's/^[[:space:]]*DLL Name: //p')
[ -n "$dlls" ] || { echo "FAIL: $objdump lists no import of $program"; exit 1; }
echo "$name imports: $(echo "$dlls" | paste -sd ' ' -)"
for dll in $dlls; do
  # Windows' own, in System32 (names are not case-sensitive there): the
  # kernel's, the C runtime every Windows has (msvcrt) and the universal
  # one of Windows 10 on (ucrtbase and its api-ms-win-crt sets).
  case $(echo "$dll" | tr '[:upper:]' '[:lower:]') in
    kernel32.dll | ntdll.dll | msvcrt.dll | advapi32.dll | user32.dll | ucrtbase.dll | api-ms-win-crt-*.dll) ;;
    *)
      echo "FAIL: $name needs $dll, which is not Windows' own: it would have to lie beside it"
      failed=1
      ;;
  esac
done

if [ -f "$suite" ]; then
  if cmp -s "$program" "$suite"; then
    echo "$name is the program the windows suite runs under wine ($suite)"
  else
    echo "FAIL: $name is not the program the windows suite runs ($suite): the suite's cases are not its"
    failed=1
  fi
else
  echo "the windows suite's program ($suite) is not here: its suite is skipped, and this check is the imports' alone"
fi
exit "$failed"
