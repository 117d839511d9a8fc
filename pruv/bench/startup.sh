#!/usr/bin/env bash
# Start-up time of pruv against a C++ hello-world built with the same compiler
# and flags.  Runs the three programs interleaved (hello, pruv --version,
# pruv classify --no-ml --text hi), RUNS rounds, and prints each one's median
# wall time and its ratio to the hello-world.  Not part of CI.
#
#   pruv/bench/startup.sh [build-dir]     (default: build; RUNS=200 by default)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
runs=${RUNS:-200}
pruv="$build/pruv/src/bin/pruv/pruv"
[ -x "$pruv" ] || { echo "startup.sh: no pruv at $pruv (build first)" >&2; exit 1; }

# The compiler and flags of the build (CMakeCache.txt).
cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
cxx=$(cache_value CMAKE_CXX_COMPILER)
build_type=$(cache_value CMAKE_BUILD_TYPE)
type_flags=$(cache_value "CMAKE_CXX_FLAGS_${build_type^^}")
flags="$(cache_value CMAKE_CXX_FLAGS) $type_flags"
if [ "$(cache_value SANITIZE)" = ON ]; then
  flags="$flags -fsanitize=address,undefined -fno-omit-frame-pointer"
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cat >"$tmp/hello.cc" <<'EOF'
#include <iostream>
int main() { std::cout << "hello, world\n"; }
EOF
# shellcheck disable=SC2086
"$cxx" -std=c++23 $flags -o "$tmp/hello" "$tmp/hello.cc"

# Models directory of its own: no user rules, no taxonomy file, no models.
export PRUV_MODELS_DIR="$tmp/models"
mkdir -p "$PRUV_MODELS_DIR"
"$pruv" classify --no-ml --text hi >/dev/null

"$cxx" -std=c++23 -O2 -o "$tmp/startup_timer" "$root/pruv/bench/startup_timer.cc"
mapfile -t lines < <("$tmp/startup_timer" "$runs" -- "$tmp/hello" -- "$pruv" --version \
                     -- "$pruv" classify --no-ml --text hi)
read -r h h_min <<<"${lines[0]}"
read -r v v_min <<<"${lines[1]}"
read -r x x_min <<<"${lines[2]}"
libs=$(LD_DEBUG=files "$pruv" classify --no-ml --text hi 2>&1 >/dev/null | grep -c 'file=.*\[0\];  needed by' || true)
echo "compiler: $cxx $flags; $runs interleaved rounds (pruv/bench/startup_timer.cc)"
awk -v h="$h" -v v="$v" -v x="$x" -v hm="$h_min" -v vm="$v_min" -v xm="$x_min" 'BEGIN {
  printf "%-34s %8s %8s %8s %8s\n", "", "median", "ratio", "min", "ratio"
  printf "%-34s %5.2f ms %8s %5.2f ms %8s\n", "hello-world", h / 1e6, "", hm / 1e6, ""
  printf "%-34s %5.2f ms %6.2f x %5.2f ms %6.2f x\n", "pruv --version", v / 1e6, v / h, vm / 1e6, vm / hm
  printf "%-34s %5.2f ms %6.2f x %5.2f ms %6.2f x\n", "pruv classify --no-ml --text hi", x / 1e6, x / h, xm / 1e6, xm / hm
}'
echo "shared libraries loaded by pruv classify --no-ml --text hi: $libs"
