#!/usr/bin/env bash
# Whole-process timing of `ombry import` and `ombry add` on a generated
# 100k-item vault, as a ratio against the sqlite3 shell running the same
# per-item statements: BEGIN DEFERRED, the item upsert, the full-text and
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
# (500) and ADD_RUNS (10, adds per side and round) change the sizes.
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
  SELECT 'BEGIN DEFERRED;' || char(10) ||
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

# Prints the seconds one run of the command took.
seconds() {
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null
  end=$(date +%s%N)
  awk -v ns=$((end - start)) 'BEGIN { printf "%.3f", ns / 1e9 }'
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

declare -A total
add_sides="ombry shell"
import_sides="ombry shell"
if [[ -n $old ]]; then
  import_sides+=" old"
  add_sides+=" old"
fi
for ((r = 1; r <= rounds; r++)); do
  # Alternate which side goes first.
  sides=$import_sides
  ((r % 2 == 0)) && sides=$(echo "$sides" | tr ' ' '\n' | tac | tr '\n' ' ')
  line="round $r import:"
  for side in $sides; do
    case $side in
      ombry) fresh_vault "$tmp/app/ombrys.db"; s=$(seconds "$ombry" import "$tmp/import.ndjson") ;;
      shell) fresh_vault "$tmp/shell.db"; s=$(seconds shell_import) ;;
      old) fresh_vault "$tmp/app/ombrys.db"; s=$(seconds "$old" import "$tmp/import_old.ndjson") ;;
    esac
    total[import_$side]=$(awk -v a="${total[import_$side]:-0}" -v b="$s" 'BEGIN { print a + b }')
    line+=" $side ${s}s"
    if ((r == 1)) && [[ $side == ombry ]]; then
      sqlite3 "$tmp/app/ombrys.db" "$new_rows" >"$tmp/rows_ombry.txt"
    elif ((r == 1)) && [[ $side == shell ]]; then
      sqlite3 "$tmp/shell.db" "$new_rows" >"$tmp/rows_shell.txt"
    fi
  done
  echo "$line"
  line="round $r add x$add_runs:"
  for side in $sides; do
    case $side in
      ombry) fresh_vault "$tmp/app/ombrys.db"; s=$(seconds ombry_adds "$ombry") ;;
      shell) fresh_vault "$tmp/shell.db"; s=$(seconds shell_adds) ;;
      old) fresh_vault "$tmp/app/ombrys.db"; s=$(seconds ombry_adds "$old") ;;
    esac
    total[add_$side]=$(awk -v a="${total[add_$side]:-0}" -v b="$s" 'BEGIN { print a + b }')
    line+=" $side ${s}s"
  done
  echo "$line"
done

if ! cmp -s "$tmp/rows_ombry.txt" "$tmp/rows_shell.txt"; then
  echo "the two sides wrote different rows:" >&2
  diff "$tmp/rows_ombry.txt" "$tmp/rows_shell.txt" | head -20 >&2
  exit 1
fi
echo "rows written by both sides: identical ($n items, their full-text, trigram and queue rows)"

awk -v o="${total[import_ombry]}" -v s="${total[import_shell]}" -v old="${total[import_old]:-}" \
    -v n="$n" -v old_n="$old_n" -v r="$rounds" 'BEGIN {
  printf "import of %d lines into %d-item vault, mean of %d rounds:\n", n, '"$base_items"', r
  printf "  sqlite3 shell, same statements: %8.3f s  (%.0f items/s)\n", s / r, n * r / s
  printf "  ombry import:                   %8.3f s  (%.0f items/s)\n", o / r, n * r / o
  printf "  ratio ombry/shell: %.2f\n", o / s
  if (old != "") {
    printf "  older ombry, first %d lines:  %8.3f s  (%.1f items/s)\n", old_n, old / r, old_n * r / old
    printf "  per item, older/ombry: %.1f\n", (old / old_n) / (o / n)
  }
}'
awk -v o="${total[add_ombry]}" -v s="${total[add_shell]}" -v old="${total[add_old]:-}" \
    -v k="$add_runs" -v r="$rounds" 'BEGIN {
  printf "add of one item (process run to end), mean of %d:\n", k * r
  printf "  sqlite3 shell, same statements: %6.1f ms\n", s * 1000 / (k * r)
  printf "  ombry add:                      %6.1f ms\n", o * 1000 / (k * r)
  printf "  ratio ombry/shell: %.2f\n", o / s
  if (old != "") {
    printf "  older ombry add:                %6.1f ms\n", old * 1000 / (k * r)
    printf "  ratio older/ombry: %.1f\n", old / o
  }
}'
