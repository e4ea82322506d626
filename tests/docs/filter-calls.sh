#!/bin/sh
# SPDX-License-Identifier: Zlib
# filter-calls.sh SOURCE: docs/security.md's layer 7 names, in backquotes,
# every call the seccomp filter allows (src/confine.cpp's rules table, one
# allow(SYS_NAME, ...) a line, on any architecture), and no other call.
set -eu
src=$1
rules=$(sed -n '/^constexpr std::array rules = {/,/^};/p' "$src/src/confine.cpp" |
  grep -o 'allow(SYS_[a-z0-9_]*' | sed 's/^allow(SYS_//' | sort -u)
docs=$(sed -n '/^7\. \*\*A seccomp filter\*\*/,/^$/p' "$src/docs/security.md" |
  grep -o '`[a-z][a-z0-9_]*`' | tr -d '`' | sort -u)
if [ -z "$rules" ] || [ -z "$docs" ]; then
  echo "filter-calls.sh: no rules in src/confine.cpp, or no layer 7 in docs/security.md"
  exit 1
fi
missing=$(printf '%s\n' "$rules" | grep -vxF "$docs" || true)
extra=$(printf '%s\n' "$docs" | grep -vxF "$rules" || true)
if [ -n "$missing" ] || [ -n "$extra" ]; then
  [ -z "$missing" ] || echo "allowed by the filter, not named in docs/security.md:" $missing
  [ -z "$extra" ] || echo "named in docs/security.md, not allowed by the filter:" $extra
  exit 1
fi
echo "docs/security.md names the filter's $(printf '%s\n' "$rules" | wc -l) calls"
