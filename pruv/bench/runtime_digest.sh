#!/usr/bin/env bash
# The cost of checking the ONNX Runtime library against the build's SHA-256
# before it is loaded: this build's pruv against a baseline build that loads
# the runtime unchecked (e.g. one built from the commit before the check),
# run interleaved (pruv/bench/startup_timer.cc), RUNS rounds, on runs with
# model stages: a models folder holding the runtime (the test build in
# .deps) and the PP-OCR models (.deps/ocr-models), so that every run loads
# the runtime and opens the two OCR sessions:
#   - classify --offline --text "invoice total due",
#   - classify --offline of one PNG (read by PP-OCR).
# Prints each one's median and minimum wall time and the ratio to the
# baseline.  Not part of CI.
#
#   pruv/bench/runtime_digest.sh BASELINE_BUILD [BUILD]   (default BUILD: build; RUNS=20)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/baseline_pair.sh" 20 "$@"
models="$OMBRY_PRUV_HOME/models"
mkdir -p "$models"
ln -s "$root/.deps/onnxruntime/libonnxruntime.so.1" "$models/libonnxruntime.so"
for f in ppocrv6-det.onnx ppocrv6-rec.onnx ppocrv6-keys.txt; do ln -s "$root/.deps/ocr-models/$f" "$models/$f"; done
png="$root/pruv/fuzz/corpus/image/small.png"

# Both load the runtime and read the PNG with PP-OCR.
for p in "$pruv" "$base"; do
  out=$("$p" classify --offline --compact "$png" 2>"$tmp/err")
  if ! grep -q '"ocr":"ppocrv6-mobile@small"' <<<"$out" || grep -q 'onnxruntime unavailable' "$tmp/err"; then
    echo "runtime_digest.sh: $p does not run the OCR model:" >&2
    cat "$tmp/err" >&2
    exit 1
  fi
done

g++ -std=c++23 -O2 -o "$tmp/startup_timer" "$root/pruv/bench/startup_timer.cc"
mapfile -t lines < <("$tmp/startup_timer" "$runs" \
  -- "$base" classify --offline --compact --text "invoice total due" \
  -- "$pruv" classify --offline --compact --text "invoice total due" \
  -- "$base" classify --offline --compact "$png" -- "$pruv" classify --offline --compact "$png")
read -r bt bt_min <<<"${lines[0]}"
read -r t t_min <<<"${lines[1]}"
read -r bi bi_min <<<"${lines[2]}"
read -r i i_min <<<"${lines[3]}"
echo "$runs interleaved rounds; baseline $base, checked $pruv"
awk -v bt="$bt" -v t="$t" -v bi="$bi" -v i="$i" -v btm="$bt_min" -v tm="$t_min" -v bim="$bi_min" -v im="$i_min" 'BEGIN {
  printf "%-40s %10s %10s %8s\n", "", "median", "min", "ratio"
  printf "%-40s %7.2f ms %7.2f ms\n", "classify --text, unchecked runtime", bt / 1e6, btm / 1e6
  printf "%-40s %7.2f ms %7.2f ms %6.3f x\n", "classify --text, checked runtime", t / 1e6, tm / 1e6, t / bt
  printf "%-40s %7.2f ms %7.2f ms\n", "one PNG (PP-OCR), unchecked runtime", bi / 1e6, bim / 1e6
  printf "%-40s %7.2f ms %7.2f ms %6.3f x\n", "one PNG (PP-OCR), checked runtime", i / 1e6, im / 1e6, i / bi
}'
