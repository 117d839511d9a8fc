#!/usr/bin/env bash
# Whole-process timing of `ombry import` and `ombry add` on a generated
# 100k-item vault, as a ratio against the sqlite3 shell running the same
# per-item statements: BEGIN IMMEDIATE, the item upsert, the full-text and
# trigram inserts, the queue upsert, the rejection delete, COMMIT; one
# transaction per item, as ombry runs them for a uid it has just made.
# The sides run interleaved, each run on a fresh, synced copy of the vault.
# After the first round the rows both sides wrote are compared (everything
# but uids and times), so the shell is known to do the same work.
#
#   ombry/bench/import_process.sh <ombry binary> [rounds] [older ombry binary]
#
# With an older binary its import (of the first BASELINE_LINES lines) and
# its add are timed too, per item.  IMPORT_LINES (10000), BASELINE_LINES
# (500) and ADD_RUNS (10, adds per side and round) change the sizes.  Not
# run by the tests: a run of 3 rounds takes several minutes.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ombry=$(realpath "${1:?usage: import_process.sh <ombry binary> [rounds] [older ombry binary]}")
rounds=${2:-3}
old=${3:+$(realpath "$3")}
n=${IMPORT_LINES:-10000}
old_n=${BASELINE_LINES:-500}
add_runs=${ADD_RUNS:-10}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/app" "$tmp/home"
export OMBRY_APP_DIR="$tmp/app" HOME="$tmp/home"
unset XDG_CONFIG_HOME

cat "$here/../tests/support/schema.sql" "$here/bench_vault.sql" | sqlite3 "$tmp/base.db" >/dev/null
base_items=$(sqlite3 "$tmp/base.db" 'SELECT COUNT(*) FROM ombrys')
echo "vault: $base_items items, $(($(stat -c %s "$tmp/base.db") / 1048576)) MiB" >&2

# The items to import: one-line ASCII contents under 128 bytes (so the
# content hash below reads every byte), a third with a title, some tags, a
# tenth promoted.  The uids and times are the shell's own; ombry makes its
# own.  Items past $n are the shell's single adds.
sqlite3 "$tmp/items.db" <<SQL
CREATE TABLE words(k INTEGER PRIMARY KEY, w TEXT);
INSERT INTO words(k, w) VALUES
 (0,'deploy'),(1,'kubectl'),(2,'rollout'),(3,'restart'),(4,'docker'),(5,'compose'),
 (6,'postgres'),(7,'backup'),(8,'invoice'),(9,'meeting'),(10,'notes'),(11,'recipe'),
 (12,'password'),(13,'screenshot'),(14,'terraform'),(15,'plan'),(16,'apply');
CREATE TABLE items(i INTEGER PRIMARY KEY, uid TEXT, content TEXT, title TEXT, tags TEXT,
                   vault INTEGER, hash INTEGER);
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $n + $add_runs)
INSERT INTO items(i, uid, content, title, tags, vault)
SELECT i, printf('%08x-%04x-7%03x-b%03x-%012x', (i * 2654435761) % 4294967296, i % 65536,
                 i % 4096, (i * 7) % 4096, i),
       printf('imported %s note %d about %s and %s', (SELECT w FROM words WHERE k = i % 17),
              i, (SELECT w FROM words WHERE k = (i * 5) % 17),
              (SELECT w FROM words WHERE k = (i * 11) % 17)),
       CASE WHEN i % 3 = 0 THEN 'Import ' || i END,
       CASE i % 4 WHEN 0 THEN '["ops"]' WHEN 1 THEN '["work","import"]' ELSE '[]' END,
       i % 10 = 0
FROM n;
WITH RECURSIVE h(i, k, v) AS (
  SELECT i, 0, length(content) FROM items
  UNION ALL
  SELECT h.i, h.k + 1, (h.v * 31 + unicode(substr(items.content, h.k + 1, 1))) & 2147483647
  FROM h JOIN items ON items.i = h.i WHERE h.k < length(items.content))
UPDATE items SET hash = (SELECT v FROM h WHERE h.i = items.i AND h.k = length(items.content));
SQL

# One item's statements, as ombry runs them (values as literals).
item_sql="
  SELECT 'BEGIN IMMEDIATE;' || char(10) ||
    'INSERT INTO ombrys (uid, created_at, updated_at, kind, source, promoted, byte_size, device, '
    || 'mime, filename, blob_key, content_hash, have_blob, tags, user_tags, title, note, content, '
    || 'preview, attachments) VALUES (' || quote(uid) || ',1800000000,1800000000,''string'',''api'','
    || vault || ',' || length(content) || ',NULL,NULL,NULL,NULL,' || hash || ',0,''[]'','
    || quote(tags) || ',' || quote(title) || ',NULL,' || quote(content) || ',' || quote(content)
    || ',NULL) ON CONFLICT(uid) DO UPDATE SET created_at=excluded.created_at, '
    || 'updated_at=excluded.updated_at, kind=excluded.kind, source=excluded.source, '
    || 'promoted=excluded.promoted, byte_size=excluded.byte_size, device=excluded.device, '
    || 'mime=excluded.mime, filename=excluded.filename, blob_key=excluded.blob_key, '
    || 'content_hash=excluded.content_hash, tags=excluded.tags, user_tags=excluded.user_tags, '
    || 'title=excluded.title, note=excluded.note, content=excluded.content, '
    || 'preview=excluded.preview, attachments=excluded.attachments;' || char(10) ||
    'INSERT INTO ombrys_fts (uid, body, tags) VALUES (' || quote(uid) || ',' || quote(body) || ','
    || quote(tag_text) || ');' || char(10) ||
    'INSERT INTO ombrys_tri (uid, body) VALUES (' || quote(uid) || ','
    || quote(body || ' ' || tag_text) || ');' || char(10) ||
    'INSERT INTO pending_ops (uid, op, queued_at) VALUES (' || quote(uid) || ',''push'',1800000000) '
    || 'ON CONFLICT(uid, op) DO UPDATE SET queued_at = excluded.queued_at;' || char(10) ||
    'DELETE FROM sync_rejections WHERE uid = ' || quote(uid) || ' AND op = ''push'';' || char(10) ||
    'COMMIT;'
  FROM (SELECT *, content || coalesce(' ' || title, '') || ' ' || content AS body,
               coalesce((SELECT group_concat(value, ' ') FROM json_each(tags)), '') AS tag_text
        FROM items)"
sqlite3 -batch -noheader -list "$tmp/items.db" "$item_sql WHERE i <= $n ORDER BY i" >"$tmp/shell.sql"
sqlite3 -batch -noheader -list "$tmp/items.db" "
  SELECT json_object('content', content, 'tags', json(tags),
                     'vault', json(CASE WHEN vault THEN 'true' ELSE 'false' END), 'title', title)
  FROM items WHERE i <= $n ORDER BY i" >"$tmp/import.ndjson"
head -n "$old_n" "$tmp/import.ndjson" >"$tmp/import_old.ndjson"
for ((k = 1; k <= add_runs; k++)); do
  sqlite3 -batch -noheader -list "$tmp/items.db" "$item_sql WHERE i = $n + $k" >"$tmp/add$k.sql"
done

fresh_vault() {
  rm -rf "$tmp/app" "$tmp/home" "$tmp/shell.db" "$tmp/shell.db-journal"
  mkdir -p "$tmp/app" "$tmp/home"
  cp "$tmp/base.db" "$1"
  sync "$1"
}

# Prints the wall-clock and the CPU seconds (user + system, children
# included) of one run of the command.
timed() {
  local TIMEFORMAT='%R %U %S'
  { time "$@" >/dev/null 2>"$tmp/stderr"; } 2>"$tmp/time" || {
    echo "failed: $*" >&2
    cat "$tmp/stderr" >&2
    return 1
  }
  awk '{ printf "%.3f %.3f", $1, $2 + $3 }' "$tmp/time"
}

shell_import() { sqlite3 -bail "$tmp/shell.db" <"$tmp/shell.sql"; }
shell_adds() {
  for ((k = 1; k <= add_runs; k++)); do sqlite3 -bail "$tmp/shell.db" <"$tmp/add$k.sql"; done
}
ombry_adds() {
  for ((k = 1; k <= add_runs; k++)); do "$1" add "added note $k about deploy and backup"; done
}

# The rows an import wrote, apart from uids and times.
new_rows="
  SELECT kind, source, promoted, byte_size, device, mime, filename, blob_key, content_hash,
         have_blob, tags, user_tags, title, note, content, preview, attachments,
         created_at = updated_at
  FROM ombrys WHERE id > $base_items ORDER BY id;
  SELECT body, tags FROM ombrys_fts WHERE rowid > $base_items ORDER BY rowid;
  SELECT body FROM ombrys_tri WHERE rowid > $base_items ORDER BY rowid;
  SELECT op, COUNT(*) FROM pending_ops GROUP BY op;
  SELECT COUNT(*) FROM ombrys o JOIN ombrys_fts f ON f.uid = o.uid;
  SELECT COUNT(*) FROM ombrys o JOIN ombrys_tri t ON t.uid = o.uid;"

results=$tmp/results.txt
: >"$results"
sides="ombry shell"
[[ -n $old ]] && sides+=" old"
for ((r = 1; r <= rounds; r++)); do
  # Alternate which side goes first.
  order=$sides
  ((r % 2 == 0)) && order=$(echo "$sides" | tr ' ' '\n' | tac | tr '\n' ' ')
  for kind in import add; do
    line="round $r $kind:"
    for side in $order; do
      case $kind/$side in
        import/ombry) fresh_vault "$tmp/app/ombrys.db"; t=$(timed "$ombry" import "$tmp/import.ndjson") ;;
        import/shell) fresh_vault "$tmp/shell.db"; t=$(timed shell_import) ;;
        import/old) fresh_vault "$tmp/app/ombrys.db"; t=$(timed "$old" import "$tmp/import_old.ndjson") ;;
        add/ombry) fresh_vault "$tmp/app/ombrys.db"; t=$(timed ombry_adds "$ombry") ;;
        add/shell) fresh_vault "$tmp/shell.db"; t=$(timed shell_adds) ;;
        add/old) fresh_vault "$tmp/app/ombrys.db"; t=$(timed ombry_adds "$old") ;;
      esac
      echo "$kind $side $r $t" >>"$results"
      line+=" $side ${t% *}s (cpu ${t#* }s)"
      if ((r == 1)) && [[ $kind == import && $side != old ]]; then
        db=$tmp/app/ombrys.db
        [[ $side == shell ]] && db=$tmp/shell.db
        sqlite3 "$db" "$new_rows" >"$tmp/rows_$side.txt"
      fi
    done
    echo "$line"
  done
done

if ! cmp -s "$tmp/rows_ombry.txt" "$tmp/rows_shell.txt"; then
  echo "the two sides wrote different rows:" >&2
  diff "$tmp/rows_ombry.txt" "$tmp/rows_shell.txt" | head -20 >&2
  exit 1
fi
echo "rows written by both sides: identical ($n items, their full-text, trigram and queue rows)"

# Per side: the mean and the best wall time over the rounds and the mean CPU
# time, all per item; per pair of sides the ratios of the best and of the
# mean times and of each round.  Every commit waits for its fsyncs, so disk
# traffic from other processes moves the wall times of a run by several
# times: the best runs and the median of the rounds are the steadier figures.
awk -v n="$n" -v old_n="$old_n" -v k="$add_runs" -v base="$base_items" -v r="$rounds" '
  {
    items = $1 == "add" ? k : ($2 == "old" ? old_n : n)
    key = $1 " " $2
    w = $4 / items; c = $5 / items
    sum[key] += w; cpu[key] += c
    if (!(key in best) || w < best[key]) best[key] = w
    round[key, $3] = w
  }
  function row(kind, side, label) {
    key = kind " " side
    if (!(key in sum)) return
    printf "  %-34s mean %8.2f ms  best %8.2f ms  cpu %6.2f ms\n", label,
           sum[key] / r * 1000, best[key] * 1000, cpu[key] / r * 1000
  }
  function ratio(kind, a, b, label,   i, j, x, q, line) {
    if (!((kind " " a) in sum) || !((kind " " b) in sum)) return
    line = ""
    for (i = 1; i <= r; i++) {
      q[i] = round[kind " " a, i] / round[kind " " b, i]
      line = line sprintf(" %.2f", q[i])
    }
    for (i = 2; i <= r; i++)
      for (j = i; j > 1 && q[j - 1] > q[j]; j--) { x = q[j]; q[j] = q[j - 1]; q[j - 1] = x }
    printf "  %-15s best %.2f  mean %.2f  median of rounds %.2f  per round%s\n", label,
           best[kind " " a] / best[kind " " b], sum[kind " " a] / sum[kind " " b],
           r % 2 ? q[(r + 1) / 2] : (q[r / 2] + q[r / 2 + 1]) / 2, line
  }
  END {
    printf "import of %d lines into a %d-item vault, per item over %d rounds:\n", n, base, r
    row("import", "shell", "sqlite3 shell, same statements")
    row("import", "ombry", "ombry import")
    row("import", "old", sprintf("older ombry (first %d lines)", old_n))
    ratio("import", "ombry", "shell", "ombry / shell:")
    ratio("import", "old", "ombry", "older / ombry:")
    printf "add of one item, whole process, per add (%d per side and round):\n", k
    row("add", "shell", "sqlite3 shell, same statements")
    row("add", "ombry", "ombry add")
    row("add", "old", "older ombry add")
    ratio("add", "ombry", "shell", "ombry / shell:")
    ratio("add", "old", "ombry", "older / ombry:")
  }' "$results"
