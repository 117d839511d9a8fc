#!/usr/bin/env bash
# scripts/demo must show the compiler's messages when the build fails, and exit 1.
# A stand-in cmake on PATH fails the way a compile error does.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/bin"
cat >"$tmp/bin/cmake" <<'FAKE'
#!/bin/sh
echo "widget.cc:12:3: error: 'frobnicate' was not declared in this scope"
exit 1
FAKE
chmod +x "$tmp/bin/cmake"
set +e
PATH="$tmp/bin:$PATH" "$root/scripts/demo" >"$tmp/out" 2>"$tmp/err"
rc=$?
set -e
[ "$rc" -eq 1 ] || { echo "demo exited $rc, expected 1" >&2; exit 1; }
grep -q "error: 'frobnicate' was not declared" "$tmp/err" ||
  { echo "the compiler's message is missing from stderr:" >&2; cat "$tmp/err" >&2; exit 1; }
grep -q "the build failed" "$tmp/err" || { echo "no failure line" >&2; exit 1; }
echo ok
