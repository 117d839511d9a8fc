#!/usr/bin/env bash
# Many ombry writers on one vault at once, each workload timed against the
# same commands run one process after another:
#
#   import  8 importers of 300 lines each
#   add     32 processes running 10 `add` each
#   tag     80 `tag` of one item, with an `edit` and a `promote` among them
#
# Every command must succeed, and afterwards the vault must hold exactly
# what they reported done (rows, index rows, queue rows, every tag) and pass
# SQLite's integrity check.  The two sides run interleaved (which goes first
# alternates by round), each on a fresh vault, and the script prints per
# workload the mean wall time of each side and their ratio, which should stay
# near 1: waiting writers take turns instead of giving up or idling.
#
#   ombry/bench/concurrent_writers.sh <ombry binary> [rounds]
#
# A fourth workload, "beside", runs importers (BESIDE_IMPORTERS, default
# "1 8", of BESIDE_LINES lines each, default 1000) while two others use the
# vault as the desktop app and a user would: a stand-in for the app
# (python3's sqlite3 with a 5 s busy timeout, SQLite's default busy handler,
# writing one row every 0.3 s) and a reader running `ombry list` and
# `ombry search` in turn.  It prints per importer count the failed app
# writes, the failed reads and the importers' own mean time, and every
# failure counts as a failed check.  SYNC_PRESSURE=1 adds a process that
# keeps writing and syncing a file beside the vault, so that every commit's
# sync waits longer.
#
# LOCK_FILE=directory puts a directory where the writers' lock file goes,
# so that ombry cannot use it; LOCK_FILE=none also takes away the private
# state folder ombry then queues in (HOME/.config is a file), so ombry's
# writers neither queue nor pause: the figures then show what the queue
# and the pauses are worth.
#
# The workload "queue" runs the 8 importers at once with ombry's writers
# queued (the lock file usable) and unqueued (LOCK_FILE=none), the two
# interleaved, and prints the ratio queued/unqueued: the cost of the queue
# and the pauses.
#
# JOURNAL_MODE (delete, the fixtures' default, or wal, as the desktop app
# may keep the vault) sets the vault's journal; WORKLOADS (default "import
# add tag beside") picks the workloads.  Exits 1 when any command
# failed or any check did not hold.  Not run by the tests.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ombry=$(realpath "${1:?usage: concurrent_writers.sh <ombry binary> [rounds]}")
rounds=${2:-3}
journal=${JOURNAL_MODE:-delete}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export OMBRY_APP_DIR="$tmp/app" HOME="$tmp/home"
unset XDG_CONFIG_HOME OMBRY_TEST_WRITE_WAIT_MS

importers=8 import_lines=300 adders=32 adds_each=10 tags=80
item=0190aaaa-1111-7000-8000-000000000001

for ((i = 1; i <= importers; i++)); do
  for ((k = 1; k <= import_lines; k++)); do
    printf '{"content":"importer %d line %d about deploys","tags":["bench","i%d"]}\n' "$i" "$k" "$i"
  done >"$tmp/in$i.ndjson"
done

fresh_vault() {
  rm -rf "${tmp:?}/app" "${tmp:?}/home" "${tmp:?}/failed"
  mkdir -p "$tmp/app" "$tmp/home"
  : >"$tmp/failed"
  {
    echo "PRAGMA journal_mode = $journal;"
    cat "$here/../tests/support/schema.sql"
    echo "INSERT INTO ombrys (uid, created_at, updated_at, kind, source, user_tags, content)
          VALUES ('$item', 1000, 1000, 'string', 'clipboard', '[\"a\"]', 'body');
          INSERT INTO ombrys_fts (uid, body, tags) VALUES ('$item', 'body', 'a');
          INSERT INTO ombrys_tri (uid, body) VALUES ('$item', 'body a');"
  } | sqlite3 "$tmp/app/ombrys.db" >/dev/null
  case ${LOCK_FILE:-usable} in
    usable) ;;
    directory) mkdir "$tmp/app/ombry-writers.lock" ;;
    none) mkdir "$tmp/app/ombry-writers.lock" && : >"$tmp/home/.config" ;;
    *) echo "LOCK_FILE is usable, directory or none" >&2 && exit 2 ;;
  esac
}

# One command; a failure is recorded with its message, not fatal.
one() {
  local err="$tmp/err.$BASHPID"
  "$ombry" "$@" >/dev/null 2>"$err" || echo "$* :: $(cat "$err")" >>"$tmp/failed"
  rm -f "$err"
}

# The commands of each workload, as units that run in parallel or in turn.
unit_import() { one import "$tmp/in$1.ndjson"; }
unit_add() { for ((k = 1; k <= adds_each; k++)); do one add "adder $1 text $k"; done; }
unit_tag() {
  if (($1 <= tags)); then
    one tag "$item" "+t$1"
  elif (($1 == tags + 1)); then
    one edit "$item" --title T
  else
    one promote "$item"
  fi
}
# shellcheck disable=SC2034  # read through ${!units_var}
units_import=$importers units_add=$adders units_tag=$((tags + 2))

# Runs every unit of a workload together (concurrent) or one after another
# (sequential) on a fresh vault; prints the wall seconds.
run_side() {
  local workload=$1 side=$2 units_var="units_$1" start end
  local units=${!units_var}
  fresh_vault
  start=$(date +%s.%N)
  if [ "$side" = concurrent ]; then
    local pids=()
    for ((u = 1; u <= units; u++)); do
      "unit_$workload" "$u" &
      pids+=($!)
    done
    wait "${pids[@]}"
  else
    for ((u = 1; u <= units; u++)); do "unit_$workload" "$u"; done
  fi
  end=$(date +%s.%N)
  check "$workload" "$side"
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }'
}

q() { sqlite3 -batch -noheader "$tmp/app/ombrys.db" "$1"; }

# Checks run inside the timing's subshell: failures are counted in a file.
: >"$tmp/problems"
fail_check() {
  echo "CHECK FAILED ($1 $2): $3" >&2
  echo x >>"$tmp/problems"
}

# What the commands reported done is all there, and nothing else.
check() {
  local workload=$1 side=$2 failed
  failed=$(wc -l <"$tmp/failed")
  if ((failed > 0)); then
    fail_check "$workload" "$side" "$failed command(s) failed:"
    sed 's/^/  /' "$tmp/failed" | head -n 5 >&2
  fi
  [ "$(q 'PRAGMA integrity_check')" = ok ] || fail_check "$workload" "$side" "integrity check"
  local want_items=1 want_push=0
  case $workload in
    import) want_items=$((1 + importers * import_lines)) want_push=$((importers * import_lines)) ;;
    add) want_items=$((1 + adders * adds_each)) want_push=$((adders * adds_each)) ;;
    tag)
      want_push=1
      local kept
      kept=$(q "SELECT count(*) FROM ombrys, json_each(ombrys.user_tags) WHERE uid = '$item' AND value GLOB 't*'")
      [ "$kept" = "$tags" ] || fail_check "$workload" "$side" "$kept of $tags tags kept"
      [ "$(q "SELECT title || promoted FROM ombrys WHERE uid = '$item'")" = T1 ] ||
        fail_check "$workload" "$side" "the edit or the promote was lost"
      ;;
  esac
  local items fts tri push
  items=$(q 'SELECT count(*) FROM ombrys') fts=$(q 'SELECT count(*) FROM ombrys_fts')
  tri=$(q 'SELECT count(*) FROM ombrys_tri') push=$(q "SELECT count(*) FROM pending_ops WHERE op = 'push'")
  [ "$items $fts $tri $push" = "$want_items $want_items $want_items $want_push" ] ||
    fail_check "$workload" "$side" "items/fts/tri/push $items $fts $tri $push, want $want_items x3 $want_push"
}

# The stand-in for the desktop app: one autocommit INSERT every 0.3 s with
# a 5 s busy timeout until the stop file appears; prints "ok failed" and
# writes each failure's message to stderr.
app_writer() {
  python3 - "$tmp/app/ombrys.db" "$tmp/stop" <<'PY'
import os, sqlite3, sys, time
con = sqlite3.connect(sys.argv[1], timeout=5.0, isolation_level=None)
ok = failed = 0
while not os.path.exists(sys.argv[2]):
    try:
        con.execute("INSERT INTO vectors (uid, model) VALUES (?, 'app')", ("app-%d" % (ok + failed),))
        ok += 1
    except sqlite3.OperationalError as e:
        failed += 1
        print(e, file=sys.stderr)
    time.sleep(0.3)
print(ok, failed)
PY
}

# A user reading while the imports run: list and search in turn until the
# stop file appears; prints "ok failed".
reader() {
  local ok=0 failed=0 k=0 err="$tmp/reader.err"
  while [ ! -e "$tmp/stop" ]; do
    if ((k++ % 2)); then set -- search deploys; else set -- list --limit 20; fi
    if "$ombry" "$@" >/dev/null 2>"$err"; then
      ok=$((ok + 1))
    else
      failed=$((failed + 1))
      cat "$err" >&2
    fi
  done
  echo "$ok $failed"
}

# Keeps the disk's sync busy: 8 MiB written and synced over and over.
sync_pressure() {
  while [ ! -e "$tmp/stop" ]; do
    dd if=/dev/zero of="$tmp/pressure" bs=1M count=8 conv=fsync status=none
  done
  rm -f "$tmp/pressure"
}

# n importers of beside_lines lines beside the app and the reader.
run_beside() {
  local n=$1 pids=() i
  fresh_vault
  rm -f "$tmp/stop"
  for ((i = 1; i <= n; i++)); do
    for ((k = 1; k <= beside_lines; k++)); do
      printf '{"content":"importer %d line %d about deploys","tags":["bench"]}\n' "$i" "$k"
    done >"$tmp/beside$i.ndjson"
  done
  app_writer >"$tmp/app.out" 2>"$tmp/app.err" &
  local app=$!
  reader >"$tmp/reader.out" 2>"$tmp/reader.errs" &
  local rd=$!
  local pressure=
  if [ "${SYNC_PRESSURE:-0}" = 1 ]; then
    sync_pressure &
    pressure=$!
  fi
  sleep 0.5
  for ((i = 1; i <= n; i++)); do
    (
      s=$(date +%s.%N)
      one import "$tmp/beside$i.ndjson"
      e=$(date +%s.%N)
      awk -v a="$s" -v b="$e" 'BEGIN { printf "%.3f\n", b - a }' >"$tmp/itime$i"
    ) &
    pids+=($!)
  done
  wait "${pids[@]}"
  touch "$tmp/stop"
  wait "$app" "$rd" $pressure
  local app_ok app_failed rd_ok rd_failed failed_imports mean
  read -r app_ok app_failed <"$tmp/app.out"
  read -r rd_ok rd_failed <"$tmp/reader.out"
  failed_imports=$(wc -l <"$tmp/failed")
  mean=$(cat "$tmp"/itime* | awk '{ s += $1 } END { printf "%.2f", s / NR }')
  rm -f "$tmp"/itime*
  printf '%-9s %-13s %-13s %-14s %s\n' "$n" "$app_failed/$((app_ok + app_failed))" \
    "$rd_failed/$((rd_ok + rd_failed))" "$failed_imports" "$mean"
  if ((app_failed + rd_failed + failed_imports > 0)); then
    fail_check beside "$n importer(s)" "app writes failed $app_failed, reads failed $rd_failed, imports failed $failed_imports"
    sort "$tmp/app.err" "$tmp/reader.errs" | uniq -c | head -n 5 >&2
  fi
  local want=$((1 + n * beside_lines))
  [ "$(q 'SELECT count(*) FROM ombrys')" = "$want" ] || fail_check beside "$n importer(s)" "items, want $want"
  [ "$(q "SELECT count(*) FROM vectors WHERE model = 'app'")" = "$app_ok" ] ||
    fail_check beside "$n importer(s)" "the app's rows"
}
beside_lines=${BESIDE_LINES:-1000}

echo "journal mode: $journal; lock file: ${LOCK_FILE:-usable}; $rounds round(s); $(nproc) cores" >&2
printf '%-8s %-12s %s\n' workload side "wall seconds per round"
for workload in ${WORKLOADS:-import add tag beside}; do
  if [ "$workload" = queue ]; then
    queued=() unqueued=()
    for ((r = 1; r <= rounds; r++)); do
      if ((r % 2)); then
        queued+=("$(LOCK_FILE=usable run_side import concurrent)")
        unqueued+=("$(LOCK_FILE=none run_side import concurrent)")
      else
        unqueued+=("$(LOCK_FILE=none run_side import concurrent)")
        queued+=("$(LOCK_FILE=usable run_side import concurrent)")
      fi
    done
    printf '%-8s %-12s %s\n' import queued "${queued[*]}"
    printf '%-8s %-12s %s\n' import unqueued "${unqueued[*]}"
    echo "${queued[*]}" "|" "${unqueued[*]}" | awk '{
      n = 0; q = 0; u = 0; side = 0
      for (i = 1; i <= NF; i++) { if ($i == "|") { side = 1; continue } if (side) u += $i; else { q += $i; n++ } }
      printf "import   ratio queued/unqueued: %.2f (mean %.2f s vs %.2f s)\n", q / u, q / n, u / n
    }'
    continue
  fi
  if [ "$workload" = beside ]; then
    echo "beside the app and a reader, $beside_lines lines per importer, sync pressure ${SYNC_PRESSURE:-0}:"
    printf '%-9s %-13s %-13s %-14s %s\n' importers "app failed" "reads failed" "imports failed" "mean import s"
    for ((r = 1; r <= rounds; r++)); do
      for n in ${BESIDE_IMPORTERS:-1 8}; do run_beside "$n"; done
    done
    continue
  fi
  conc=() seq=()
  for ((r = 1; r <= rounds; r++)); do
    if ((r % 2)); then
      conc+=("$(run_side "$workload" concurrent)")
      seq+=("$(run_side "$workload" sequential)")
    else
      seq+=("$(run_side "$workload" sequential)")
      conc+=("$(run_side "$workload" concurrent)")
    fi
  done
  printf '%-8s %-12s %s\n' "$workload" concurrent "${conc[*]}"
  printf '%-8s %-12s %s\n' "$workload" sequential "${seq[*]}"
  echo "${conc[*]}" "|" "${seq[*]}" | awk -v w="$workload" '{
    n = 0; c = 0; s = 0; side = 0
    for (i = 1; i <= NF; i++) { if ($i == "|") { side = 1; continue } if (side) s += $i; else { c += $i; n++ } }
    printf "%-8s ratio concurrent/sequential: %.2f (mean %.2f s vs %.2f s)\n", w, c / s, c / n, s / n
  }'
done
problems=$(wc -l <"$tmp/problems")
if ((problems > 0)); then
  echo "$problems check(s) failed" >&2
  exit 1
fi
echo "all commands succeeded; every check held" >&2
