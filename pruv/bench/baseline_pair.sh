# Sourced by the scripts that time this build's pruv against a baseline
# build's, interleaved: reads "BASELINE_BUILD [BUILD]" from the script's
# arguments and sets root, build, base_build, runs (RUNS, default $1), pruv
# and base (the two executables, each beside its modules), tmp (removed on
# exit) and OMBRY_PRUV_HOME (in tmp).
#   source "$(dirname "${BASH_SOURCE[0]}")/baseline_pair.sh" DEFAULT_RUNS "$@"
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
runs=${RUNS:-$1}
shift
base_build=$(cd "${1:?baseline build folder}" && pwd)
build=$(cd "${2:-$root/build}" && pwd)
pruv="$build/pruv/src/bin/pruv/alone/pruv"
base="$base_build/pruv/src/bin/pruv/alone/pruv"
for p in "$pruv" "$base"; do
  [ -x "$p" ] || { echo "$(basename "$0"): no pruv at $p (build the pruv_alone target first)" >&2; exit 1; }
done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export OMBRY_PRUV_HOME="$tmp/home"
