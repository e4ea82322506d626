# SPDX-License-Identifier: Zlib
# shellcheck shell=sh
# Sourced by the checks of a release program: release_program PROGRAM
# MISSING NAME skips (exit 77, with the reason) where release/programs.sh
# said it could not build the program NAME (MISSING is its list, "NAME: why"
# a line), and fails where it is not there though programs.sh said nothing.

skip() {
  echo "skipped: $*"
  exit 77
}

release_program() { # PROGRAM MISSING NAME
  why=$(sed -n "s/^$3: //p" "$2" 2>/dev/null || true)
  [ -z "$why" ] || skip "the release program $3 was not built: $why"
  [ -f "$1" ] || { echo "FAIL: $1 is not there, and programs.sh did not say why"; exit 1; }
}
