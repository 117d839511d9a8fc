#!/usr/bin/env bash
# The whole scan of a text by user rules at the state limit, as a user runs
# it (`classify --no-ml` of one text file with a user-rules.json holding the
# one rule): this build's pruv against one or more baseline builds (e.g. the
# unchanged main and the previous release), run interleaved, RUNS rounds, at
# 256 KiB, 1 MiB and 4 MiB.  Each text holds the rule's one match at its very
# end, so every build reads it whole:
#   - [\s\S]{4000}x over prose,
#   - [a-c \n]{3000}x over the letters a-c, spaces and line feeds.
# Prints each one's median wall time and the ratio of this build's to each
# baseline's.  Not part of CI.
#
#   pruv/bench/user_rules_scan.sh BUILD BASELINE_BUILD...   (RUNS=1)
set -euo pipefail
runs=${RUNS:-1}
builds=("$@")
[ ${#builds[@]} -ge 2 ] || { echo "usage: $0 BUILD BASELINE_BUILD..." >&2; exit 2; }
for b in "${builds[@]}"; do
  [ -x "$b/pruv/src/bin/pruv/pruv" ] || { echo "$0: no pruv in $b" >&2; exit 1; }
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export OMBRY_PRUV_HOME="$tmp/home"
mkdir -p "$OMBRY_PRUV_HOME/models"

# text KIND KIB: KIND prose or abc, the byte "x" at its end.
make_text() {
  python3 - "$1" "$2" <<'EOF'
import random, sys
kind, kib = sys.argv[1], int(sys.argv[2])
random.seed(1)
n = kib * 1024
if kind == "prose":
    words = "the quarterly report was sent on tuesday call if anything is unclear caf\u00e9 notes".split()
    out, size = [], 0
    while size < n:
        w = random.choice(words)
        out.append(w)
        size += len(w.encode()) + 1
    text = " ".join(out).encode()[:n]
else:
    text = "".join(random.choice("abc \n") for _ in range(n)).encode()
sys.stdout.buffer.write(text + b"x")
EOF
}

rules=('[\\s\\S]{4000}x' '[a-c \\n]{3000}x')
kinds=(prose abc)
printf "%-20s %8s" "rule" "size"
for b in "${builds[@]}"; do printf " %14s" "$(basename "$(dirname "$b")")/$(basename "$b")"; done
printf "   this build / each baseline\n"
for r in 0 1; do
  printf '{"rules":[{"name":"limit","match":"%s","tags":["far"]}]}\n' "${rules[$r]}" >"$OMBRY_PRUV_HOME/models/user-rules.json"
  for kib in 256 1024 4096; do
    make_text "${kinds[$r]}" "$kib" >"$tmp/text.txt"
    declare -A times=()
    for ((round = 0; round < runs; round++)); do
      for i in "${!builds[@]}"; do
        start=$(date +%s%N)
        out=$("${builds[$i]}/pruv/src/bin/pruv/pruv" classify --no-ml --offline --compact "$tmp/text.txt")
        end=$(date +%s%N)
        grep -q '"far"' <<<"$out" || { echo "$0: ${builds[$i]} did not tag the text" >&2; exit 1; }
        times[$i]+="$(((end - start) / 1000)) "
      done
    done
    median() { tr ' ' '\n' | grep . | sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }
    printf "%-20s %5s KiB" "$(sed 's/\\\\/\\/g' <<<"${rules[$r]}")" "$kib"
    declare -a med=()
    for i in "${!builds[@]}"; do
      med[$i]=$(median <<<"${times[$i]}")
      printf " %11.3f s " "$(awk -v us="${med[$i]}" 'BEGIN { print us / 1e6 }')"
    done
    for ((i = 1; i < ${#builds[@]}; i++)); do
      printf "  %.4f" "$(awk -v a="${med[0]}" -v b="${med[$i]}" 'BEGIN { print a / b }')"
    done
    printf "\n"
    unset times med
  done
done
