#!/usr/bin/env bash
# Whole-process timing of items with many tags, against an older ombry:
# `import` of one line holding N tags (a quarter of them repeats, spread
# through the list), `tag <uid> +x -t1` on the item it made and, for
# scale, `edit <uid> --title T` (a normal edit of the same item: read it,
# write it back), for each N of TAG_COUNTS (40000 80000 160000).  The two binaries run interleaved,
# the first to run alternating by round, each run on a fresh copy of an
# empty vault; the medians and their ratio (this / older) are printed.
# Both sides must store the same tags.
#
#   ombry/bench/tags_process.sh <ombry binary> <older ombry binary> [rounds]
#
# Not run by the tests: an older binary whose de-duplication is quadratic
# takes minutes at 160000 tags.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
new=$(realpath "${1:?usage: tags_process.sh <ombry binary> <older ombry binary> [rounds]}")
old=$(realpath "${2:?usage: tags_process.sh <ombry binary> <older ombry binary> [rounds]}")
rounds=${3:-3}
counts=${TAG_COUNTS:-40000 80000 160000}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/home"
export HOME="$tmp/home"
unset XDG_CONFIG_HOME
sqlite3 "$tmp/empty.db" <"$here/../tests/support/schema.sql" >/dev/null

# Milliseconds of one run of "$@" (its output dropped; a failure stops the
# benchmark).
ms() {
  local t0 t1
  t0=$(date +%s%N)
  "$@" >/dev/null
  t1=$(date +%s%N)
  echo $(((t1 - t0) / 1000000))
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# One run of a side: a fresh vault, the import, the tag, the edit.  Appends
# the times to $tmp/<side>.<n>.import, .tag and .edit, and the stored tags
# to $tmp/<side>.<n>.tags.
run_side() {
  local side=$1 bin=$2 n=$3 app="$tmp/app-$1"
  rm -rf "$app"
  mkdir -p "$app"
  cp "$tmp/empty.db" "$app/ombrys.db"
  export OMBRY_APP_DIR="$app"
  ms "$bin" import "$tmp/line.$n.ndjson" >>"$tmp/$side.$n.import"
  local uid
  uid=$(sqlite3 "$app/ombrys.db" 'SELECT uid FROM ombrys LIMIT 1')
  ms "$bin" tag "$uid" +x -- -t1 >>"$tmp/$side.$n.tag"
  ms "$bin" edit "$uid" --title T >>"$tmp/$side.$n.edit"
  sqlite3 "$app/ombrys.db" 'SELECT user_tags FROM ombrys' >"$tmp/$side.$n.tags"
}

printf '%8s  %-6s  %10s  %10s  %8s\n' tags step "this ms" "older ms" ratio
for n in $counts; do
  # Tag i is "t<i mod 3n/4>": the last quarter repeats earlier ones.
  python3 - "$n" >"$tmp/line.$n.ndjson" <<'PY'
import json, sys
n = int(sys.argv[1])
distinct = n * 3 // 4
print(json.dumps({"content": "an item with %d tags" % n, "tags": ["t%d" % ((i * 7) % distinct) if i >= distinct else "t%d" % i for i in range(n)]}))
PY
  for ((r = 0; r < rounds; r++)); do
    if ((r % 2 == 0)); then
      run_side this "$new" "$n"
      run_side older "$old" "$n"
    else
      run_side older "$old" "$n"
      run_side this "$new" "$n"
    fi
  done
  cmp -s "$tmp/this.$n.tags" "$tmp/older.$n.tags" || {
    echo "tags_process: the two sides stored different tags at $n" >&2
    exit 1
  }
  for step in import tag edit; do
    a=$(median <"$tmp/this.$n.$step")
    b=$(median <"$tmp/older.$n.$step")
    printf '%8d  %-6s  %10d  %10d  %8s\n' "$n" "$step" "$a" "$b" "$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.3f", a / b }')"
  done
done
