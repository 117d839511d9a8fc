#!/usr/bin/env bash
# Whole-process timing of `ombry search` on a 100k-item vault, as a ratio
# against the same FTS5 query in the sqlite3 shell, both run the same number
# of times in this session.
#
#   ombry/bench/search_process.sh <path to the ombry binary> [runs]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ombry=${1:?usage: search_process.sh <ombry binary> [runs]}
runs=${2:-20}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/app" "$tmp/home"
cat "$here/../tests/support/schema.sql" "$here/bench_vault.sql" | sqlite3 "$tmp/app/ombrys.db" >/dev/null
echo "vault: $(sqlite3 "$tmp/app/ombrys.db" 'SELECT COUNT(*) FROM ombrys') items" >&2

sql="SELECT r.uid, r.content FROM ombrys_fts JOIN ombrys r ON r.uid = ombrys_fts.uid
     WHERE ombrys_fts MATCH '\"deploy\"*' ORDER BY bm25(ombrys_fts, 10.0, 5.0), r.created_at DESC LIMIT 50;"

time_runs() {
  local start end
  start=$(date +%s%N)
  for ((i = 0; i < runs; i++)); do "$@" >/dev/null; done
  end=$(date +%s%N)
  echo $(((end - start) / runs / 1000))
}

export OMBRY_APP_DIR="$tmp/app" HOME="$tmp/home"
ref=$(time_runs sqlite3 "$tmp/app/ombrys.db" "$sql")
ours=$(time_runs "$ombry" search deploy)
ours_json=$(time_runs "$ombry" --json search deploy --tag ops --sort newest)
echo "sqlite3 shell, same FTS5 query: ${ref} us/run"
echo "ombry search deploy:            ${ours} us/run"
echo "ombry --json search (tag, sort): ${ours_json} us/run"
awk -v a="$ours" -v b="$ref" 'BEGIN { printf "ratio ombry/sqlite3: %.2f\n", a / b }'
