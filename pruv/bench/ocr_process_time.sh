#!/usr/bin/env bash
# What one image costs a whole pruv process against the tesseract program:
# `pruv classify --offline IMAGE` with only the fallback OCR files in its
# models directory (so the OCR engine is the only model stage that runs)
# against `tesseract IMAGE - --psm 6` on one thread, the two started one
# after the other (pruv/bench/startup_timer.cc), RUNS rounds.  Prints each
# one's median and minimum wall time and pruv's ratio.  Not part of CI.
#
#   pruv/bench/ocr_process_time.sh [build-dir] IMAGE...   (RUNS=20 by default)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=$root/build
if [ $# -gt 0 ] && [ -d "$1" ]; then
  build=$(cd "$1" && pwd)
  shift
fi
[ $# -gt 0 ] || { echo "usage: ocr_process_time.sh [build-dir] IMAGE..." >&2; exit 2; }
runs=${RUNS:-20}
pruv="$build/pruv/src/bin/pruv/pruv"
[ -x "$pruv" ] || { echo "ocr_process_time.sh: no pruv at $pruv (build first)" >&2; exit 1; }
command -v tesseract >/dev/null || { echo "ocr_process_time.sh: no tesseract program" >&2; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export OMBRY_PRUV_HOME="$tmp/home"
mkdir -p "$OMBRY_PRUV_HOME/models"
for f in glyphr-text-detection.mdlx glyphr-text-recognition.mdlx; do
  ln -s "$root/.deps/ocr-models/$f" "$OMBRY_PRUV_HOME/models/$f"
done
export OMP_THREAD_LIMIT=1
# The first run checks the OCR files once and notes them, as a user's first run does.
"$pruv" classify --offline "$1" >/dev/null 2>&1 || true

c++ -std=c++23 -O2 -o "$tmp/startup_timer" "$root/pruv/bench/startup_timer.cc"
printf "%-32s %12s %12s %12s %12s %7s\n" image "pruv median" "psm 6 median" "pruv min" "psm 6 min" ratio
for image in "$@"; do
  mapfile -t lines < <("$tmp/startup_timer" "$runs" -- "$pruv" classify --offline "$image" \
                       -- "$(command -v tesseract)" "$image" - --psm 6)
  read -r p p_min <<<"${lines[0]}"
  read -r t t_min <<<"${lines[1]}"
  awk -v n="$(basename "$image")" -v p="$p" -v t="$t" -v pm="$p_min" -v tm="$t_min" 'BEGIN {
    printf "%-32s %9.0f ms %9.0f ms %9.0f ms %9.0f ms %6.2fx\n", n, p / 1e6, t / 1e6, pm / 1e6, tm / 1e6, p / t
  }'
done
