#!/usr/bin/env bash
# What checking the ONNX Runtime library against the build's SHA-256 costs at
# start-up.  Four starts of each command, run interleaved
# (pruv/bench/startup_timer.cc), RUNS rounds:
#   - checked: this build, its runtime noted as checked (every start after
#     the first of a version of the file),
#   - checked every start: this build where the note cannot be kept (a
#     folder stands at its name), so that each start reads and hashes the
#     runtime,
#   - unchecked: this build with the same runtime named in ORT_DYLIB_PATH
#     (the user's choice, loaded unchecked),
#   - previous: the previous release (PEER_BUILD),
# on runs with model stages: a models folder holding the runtime (the test
# build in .deps) and the PP-OCR models (.deps/ocr-models), so that every
# run loads the runtime and opens the two OCR sessions:
#   - classify --offline --text "invoice total due",
#   - classify --offline of one PNG (read by PP-OCR).
# Prints each one's median and minimum wall time, its median minor page
# faults and processor time (user and system), and the ratios of its median
# wall and processor times to the unchecked start's and to the previous
# release's.  Not part of CI.
#
#   pruv/bench/runtime_digest.sh PEER_BUILD [BUILD]   (default BUILD: build; RUNS=20)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/baseline_pair.sh" 20 "$@"
runtime="$root/.deps/onnxruntime/libonnxruntime.so.1"
# Two homes with the same models: the second cannot keep the runtime's note.
for home in "$OMBRY_PRUV_HOME" "$tmp/unkept"; do
  mkdir -p "$home/models"
  ln -s "$runtime" "$home/models/libonnxruntime.so"
  for f in ppocrv6-det.onnx ppocrv6-rec.onnx ppocrv6-keys.txt; do
    ln -s "$root/.deps/ocr-models/$f" "$home/models/$f"
  done
done
mkdir "$tmp/unkept/models/onnxruntime-load-check.txt"
png="$root/pruv/fuzz/corpus/image/small.png"
checked=(-- "$pruv")
every=(-- "OMBRY_PRUV_HOME=$tmp/unkept" "$pruv")
unchecked=(-- "ORT_DYLIB_PATH=$OMBRY_PRUV_HOME/models/libonnxruntime.so" "$pruv")
previous=(-- "$base")

# Each one loads the runtime and reads the PNG with PP-OCR.
for cmd in checked every unchecked previous; do
  declare -n c=$cmd
  out=$(env "${c[@]:1:${#c[@]}-2}" "${c[-1]}" classify --offline --compact "$png" 2>"$tmp/err")
  if ! grep -q '"ocr":"ppocrv6-mobile@small"' <<<"$out" || grep -q 'onnxruntime unavailable' "$tmp/err"; then
    echo "runtime_digest.sh: $cmd (${c[*]:1}) does not run the OCR model:" >&2
    cat "$tmp/err" >&2
    exit 1
  fi
done
[ -f "$OMBRY_PRUV_HOME/models/onnxruntime-load-check.txt" ] ||
  echo "note: $pruv keeps no note of its runtime check: every start of it checks the runtime"

g++ -std=c++23 -O2 -o "$tmp/startup_timer" "$root/pruv/bench/startup_timer.cc"
text=(classify --offline --compact --text "invoice total due")
image=(classify --offline --compact "$png")
mapfile -t lines < <("$tmp/startup_timer" "$runs" --usage \
  "${checked[@]}" "${text[@]}" "${every[@]}" "${text[@]}" "${unchecked[@]}" "${text[@]}" "${previous[@]}" "${text[@]}" \
  "${checked[@]}" "${image[@]}" "${every[@]}" "${image[@]}" "${unchecked[@]}" "${image[@]}" "${previous[@]}" "${image[@]}")
echo "$runs interleaved rounds; this build $pruv, previous release $base"
printf '%s\n' "${lines[@]}" | awk '
  BEGIN {
    split("classify --text|one PNG (PP-OCR)", work, "|")
    split("checked (noted)|checked every start|unchecked (ORT_DYLIB_PATH)|previous release", kind, "|")
    printf "%-30s %10s %10s %8s %10s %15s %15s\n", "", "median", "min", "faults", "cpu", "/ unchecked", "/ previous"
    printf "%-30s %10s %10s %8s %10s %15s %15s\n", "", "", "", "", "", "wall   cpu", "wall   cpu"
  }
  { med[NR] = $1; min[NR] = $2; flt[NR] = $3; cpu[NR] = $4 }
  END {
    for (w = 0; w < 2; ++w) {
      print work[w + 1]
      for (k = 1; k <= 4; ++k) {
        i = w * 4 + k; u = w * 4 + 3; p = w * 4 + 4
        printf "  %-28s %7.2f ms %7.2f ms %8d %7.2f ms %7.3f %7.3f %7.3f %7.3f\n", kind[k], med[i] / 1e6,
               min[i] / 1e6, flt[i], cpu[i] / 1e6, med[i] / med[u], cpu[i] / cpu[u], med[i] / med[p], cpu[i] / cpu[p]
      }
    }
  }'
