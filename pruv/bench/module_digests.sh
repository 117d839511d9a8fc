#!/usr/bin/env bash
# The cost of checking pruv's modules against the digests written into the
# executable: this build's pruv against a baseline build (one that opens its
# modules unchecked, e.g. built from the commit before the check, or one of
# an earlier check), run interleaved (pruv/bench/startup_timer.cc), RUNS
# rounds:
#   - classify --no-ml --text hello (opens no module),
#   - classify --no-ml of one JPEG (opens the codecs and exif modules),
#   - a batch of 1,000 files (PDFs, JPEGs, PNGs) that opens the pdf, codecs
#     and exif modules once each.
# Prints each one's median and minimum wall time, its median minor page
# faults and processor time (user and system), and the ratios of its wall
# and processor times to the baseline's.  Not part of CI.
#
#   pruv/bench/module_digests.sh BASELINE_BUILD [BUILD]   (default BUILD: build; RUNS=30)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/baseline_pair.sh" 30 "$@"
mkdir -p "$OMBRY_PRUV_HOME/models" "$tmp/items"

# A one-page PDF with a line of text (poppler repairs the cross-reference table).
printf '%s\n' '%PDF-1.4' '1 0 obj <</Type/Catalog/Pages 2 0 R>> endobj' \
  '2 0 obj <</Type/Pages/Kids[3 0 R]/Count 1>> endobj' \
  '3 0 obj <</Type/Page/Parent 2 0 R/MediaBox[0 0 200 100]/Contents 4 0 R/Resources<</Font<</F1 5 0 R>>>>>> endobj' \
  '4 0 obj <</Length 44>> stream' 'BT /F1 12 Tf 10 50 Td (Invoice 2024) Tj ET' 'endstream endobj' \
  '5 0 obj <</Type/Font/Subtype/Type1/BaseFont/Helvetica>> endobj' 'trailer <</Root 1 0 R>>' '%%EOF' \
  >"$tmp/one.pdf"
items=()
for i in $(seq 1 1000); do
  case $((i % 3)) in
    0) src="$tmp/one.pdf" ext=pdf ;;
    1) src="$root/pruv/fuzz/corpus/image/small.jpg" ext=jpg ;;
    2) src="$root/pruv/fuzz/corpus/image/small.png" ext=png ;;
  esac
  cp "$src" "$tmp/items/$i.$ext"
  items+=("$tmp/items/$i.$ext")
done
# Every module opens, checked or not, and no item fails on a module.
for p in "$pruv" "$base"; do
  if "$p" classify --no-ml --compact "${items[@]:0:3}" | grep -q '_error:'; then
    echo "module_digests.sh: $p reports a module error" >&2
    exit 1
  fi
done

g++ -std=c++23 -O2 -o "$tmp/startup_timer" "$root/pruv/bench/startup_timer.cc"
mapfile -t lines < <("$tmp/startup_timer" "$runs" --usage \
  -- "$base" classify --no-ml --text hello -- "$pruv" classify --no-ml --text hello \
  -- "$base" classify --no-ml --compact "${items[0]}" -- "$pruv" classify --no-ml --compact "${items[0]}" \
  -- "$base" classify --no-ml --compact "${items[@]}" -- "$pruv" classify --no-ml --compact "${items[@]}")
read -r bt bt_min bt_flt bt_cpu <<<"${lines[0]}"
read -r t t_min t_flt t_cpu <<<"${lines[1]}"
read -r bj bj_min bj_flt bj_cpu <<<"${lines[2]}"
read -r j j_min j_flt j_cpu <<<"${lines[3]}"
read -r bb bb_min bb_flt bb_cpu <<<"${lines[4]}"
read -r b b_min b_flt b_cpu <<<"${lines[5]}"
echo "$runs interleaved rounds; baseline $base, this build $pruv"
awk -v bt="$bt" -v t="$t" -v bj="$bj" -v j="$j" -v bb="$bb" -v b="$b" -v btm="$bt_min" -v tm="$t_min" \
  -v bjm="$bj_min" -v jm="$j_min" -v bbm="$bb_min" -v bm="$b_min" -v btf="$bt_flt" -v tf="$t_flt" \
  -v bjf="$bj_flt" -v jf="$j_flt" -v bbf="$bb_flt" -v bf="$b_flt" -v btc="$bt_cpu" -v tc="$t_cpu" \
  -v bjc="$bj_cpu" -v jc="$j_cpu" -v bbc="$bb_cpu" -v bc="$b_cpu" '
  function row(name, med, min, flt, cpu, base_med, base_cpu) {
    printf "%-38s %7.2f ms %7.2f ms %8d %7.2f ms", name, med / 1e6, min / 1e6, flt, cpu / 1e6
    if (base_med) printf " %7.3f %7.3f", med / base_med, cpu / base_cpu
    printf "\n"
  }
  BEGIN {
    printf "%-38s %10s %10s %8s %10s %15s\n", "", "median", "min", "faults", "cpu", "ratio wall cpu"
    row("classify --text hello, baseline", bt, btm, btf, btc)
    row("classify --text hello, this build", t, tm, tf, tc, bt, btc)
    row("one JPEG (codecs, exif), baseline", bj, bjm, bjf, bjc)
    row("one JPEG (codecs, exif), this build", j, jm, jf, jc, bj, bjc)
    row("1,000-item batch, baseline", bb, bbm, bbf, bbc)
    row("1,000-item batch, this build", b, bm, bf, bc, bb, bbc)
  }'
