#!/usr/bin/env bash
# Wall time of converting an application database of at least 200 MB from the old server (Firebird
# 3.0) to the new one (Firebird 5.0), four ways in one hyperfine run: the usual script through the
# wizard's RunConversion (backup and restore through the remote protocol), the same without the
# check of rows and generators after it (VerifyConversion=0), the same with
# ConvertThroughServiceManager=1 (backup and restore inside the servers through their service
# managers), and that fast path's steps typed by hand with the same tools. Then the per-step times
# of the hand-made runs and the check's cost against the conversion.
#   bench/convert/run.sh [build folder with src/libbvdinst_core.a]   (default: build)
# BENCH_RUNS (runs of each command, default 3) and BENCH_ROWS (default 2000000 rows, about 210 MB)
# tune it; BENCH_OLD=2.5 converts from the Firebird 2.5 test server instead of 3.0.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
state="${BENCH_STATE:-/tmp/bvd-bench-convert}"
runs="${BENCH_RUNS:-3}"
rows="${BENCH_ROWS:-2000000}"
rm -rf "$state"
mkdir -p "$state/dados"

g++ -std=c++20 -O2 -I "$root/src" "$here/convert_driver.cpp" "$build/src/libbvdinst_core.a" \
  $(pkg-config --libs libarchive) -ldl -o "$state/convert_driver"

"$root/scripts/test-servers" start "$state/servers"
trap '"$root/scripts/test-servers" stop "$state/servers"' EXIT
set -a; . "$state/servers/env"; set +a
cred() { sed -n "s/^$1=//p" "$BVDINST_CREDENTIALS"; }
kolt="$(cred BVQKOLT8)"

# The old server: 3.0, or 2.5 (its tools in bin/, where the conversion also keeps its working
# copy; databases of 4096-byte pages by default).
if [ "${BENCH_OLD:-3.0}" = 2.5 ]; then
  [ -n "${BVDINST_TEST_FB_OLD25_PORT:-}" ] || { echo "no Firebird 2.5 test server (scripts/firebird 2.5)" >&2; exit 1; }
  old_port="$BVDINST_TEST_FB_OLD25_PORT" old_dir="$BVDINST_TEST_FB_OLD25_DIR" old_tools="$BVDINST_TEST_FB_OLD25_DIR/bin" old_page=4096
else
  old_port="$BVDINST_TEST_FB_OLD_PORT" old_dir="$BVDINST_TEST_FB_OLD_DIR" old_tools="$BVDINST_TEST_FB_OLD_DIR" old_page=8192
fi
new_port="$BVDINST_TEST_FB_NEW_PORT"
echo "Old server: Firebird ${BENCH_OLD:-3.0} on port $old_port; new: $BVDINST_TEST_FB_NEW_VERSION on port $new_port"

# The owner on both servers, allowed to create databases (restore creates one). Passwords go
# through the environment and stdin only. 2.5 has no such right (any account may create
# databases) and only legacy accounts, whose passwords count their first 8 characters.
for side in old new; do
  if [ "$side" = old ]; then port="$old_port" dir="$old_dir" tools="$old_tools"; else port="$new_port" dir="$BVDINST_TEST_FB_NEW_DIR" tools="$dir"; fi
  if [ -f "$dir/security2.fdb" ]; then
    # 2.5 opens its security database to no client: the account is made from a scratch database.
    sql="CREATE DATABASE 'LOCALHOST/$port:$state/scratch25.fdb';\nCREATE USER BVQKOLT8 PASSWORD '%s';\nCOMMIT;\nDROP DATABASE;\n"
    printf "$sql" "$kolt" | FIREBIRD="$dir" ISC_USER=SYSDBA ISC_PASSWORD="$(cred SYSDBA)" "$tools/isql" -q -bail >/dev/null
    continue
  else
    sql="CREATE USER BVQKOLT8 PASSWORD '%s' USING PLUGIN Legacy_UserManager;\nGRANT CREATE DATABASE TO USER BVQKOLT8;\nCOMMIT;\n"
    secdb=security3.fdb
    for s in security5.fdb security4.fdb; do [ -f "$dir/$s" ] && secdb=$s && break; done
  fi
  printf "$sql" "$kolt" | ISC_USER=SYSDBA ISC_PASSWORD="$(cred SYSDBA)" "$tools/isql" -q -bail "LOCALHOST/$port:$dir/$secdb" >/dev/null
done

export ISC_USER=BVQKOLT8 ISC_PASSWORD="$kolt"
db="$state/dados/KOLT2023.FDB"
echo "Creating $rows rows in $db ..."
cat <<SQL | FIREBIRD="$old_dir" "$old_tools/isql" -q -bail >/dev/null
CREATE DATABASE 'LOCALHOST/$old_port:$db' DEFAULT CHARACTER SET WIN1252;
CREATE TABLE VERSAO (NROSCRIPT INTEGER);
INSERT INTO VERSAO VALUES (20511);
CREATE TABLE MOVIMENTO (ID INTEGER NOT NULL PRIMARY KEY, CLIENTE VARCHAR(60), HISTORICO VARCHAR(120),
  VALOR NUMERIC(15,2), DATA DATE);
COMMIT;
SET TERM ^;
EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN
  WHILE (I < $rows) DO BEGIN
    INSERT INTO MOVIMENTO VALUES (:I, 'Cliente ' || MOD(:I, 9973), 'Lancamento ' || :I || ' ' || LPAD('', 90, 'x'),
      :I * 1.25, DATEADD(MOD(:I, 3650) DAY TO DATE '2015-01-01'));
    I = I + 1;
  END
END^
SET TERM ;^
COMMIT;
SQL
unset ISC_USER ISC_PASSWORD
cp "$db" "$state/pristine.FDB"
echo "Database: $(du -m "$db" | cut -f1) MB"

old="$old_tools/" new="$BVDINST_TEST_FB_NEW_DIR/"
printf '[Settings]\nConvertThroughServiceManager=0\n' > "$state/usual.ini"
printf '[Settings]\nConvertThroughServiceManager=0\nVerifyConversion=0\n' > "$state/unchecked.ini"
printf '[Settings]\nConvertThroughServiceManager=1\n' > "$state/service_mgr.ini"
reset="cp '$state/pristine.FDB' '$db' && rm -f '$state/dados/KOLT2023ANTERIOR.FDB'"
# Every run must really have converted: the page size in the database header (offset 16) is
# 16384, the old one's 8192 (3.0) or 4096 (2.5). Read from the files, so that no server keeps the
# database open into the next run; the cost is the same for the three commands.
check="[ \"\$(od -An -tu2 -j16 -N2 '$db' | tr -d ' ')\" = 16384 ] && [ \"\$(od -An -tu2 -j16 -N2 '$state/dados/KOLT2023ANTERIOR.FDB' | tr -d ' ')\" = $old_page ]"
driver="'$state/convert_driver' '$db' '$old' '$old_port' '$new' '$new_port'"
wizard_usual="BVDINST_SETTINGS='$state/usual.ini' $driver && $check"
wizard_unchecked="BVDINST_SETTINGS='$state/unchecked.ini' $driver && $check"
wizard_fast="BVDINST_SETTINGS='$state/service_mgr.ini' $driver && $check"
byhand_fast="BENCH_ROUTE=service_mgr BENCH_STEPS='$state/steps.txt' ISC_USER=BVQKOLT8 ISC_PASSWORD=\"\$BENCH_KOLT\" '$here/by_hand.sh' '$state/dados/' KOLT2023 FDB '$old' '$old_port' '$new' '$new_port' && $check"
export BENCH_KOLT="$kolt"

# BENCH_ONLY=check: only the cost of the check of rows and generators, on both routes, as the
# ratio of the conversion with the check to the same without it. BENCH_ROUNDS hyperfine rounds of
# BENCH_RUNS runs of each command, the order swapped each round, so that the drift of a shared
# machine falls on both sides of each ratio.
if [ "${BENCH_ONLY:-}" = check ]; then
  printf '[Settings]\nConvertThroughServiceManager=1\nVerifyConversion=0\n' > "$state/service_mgr_unchecked.ini"
  wizard_fast_unchecked="BVDINST_SETTINGS='$state/service_mgr_unchecked.ini' $driver && $check"
  names=("usual script (wizard)" "usual script, no check (wizard)" "service managers (wizard)"
         "service managers, no check (wizard)")
  cmds=("$wizard_usual" "$wizard_unchecked" "$wizard_fast" "$wizard_fast_unchecked")
  rm -f "$state"/check-*.json
  for round in $(seq "${BENCH_ROUNDS:-3}"); do
    echo "Round $round, load: $(cut -d' ' -f1-3 /proc/loadavg)"
    for pair in 0 2; do
      a=$pair b=$((pair + 1))
      if [ $((round % 2)) -eq 0 ]; then a=$((pair + 1)) b=$pair; fi
      hyperfine --runs "$runs" --prepare "$reset" --export-json "$state/check-$round-$pair.json" \
        -n "${names[$a]}" "${cmds[$a]}" -n "${names[$b]}" "${cmds[$b]}"
    done
  done
  echo "Load after: $(uptime)"
  python3 - "$state"/check-*.json <<'PY'
import json, statistics, sys
times, ratios = {}, {"usual script": [], "service managers": []}
for f in sys.argv[1:]:
    r = {x["command"]: x["times"] for x in json.load(open(f))["results"]}
    for k, v in r.items():
        times.setdefault(k, []).extend(v)
    for route in ratios:
        if f"{route} (wizard)" in r:
            ratios[route].append(statistics.mean(r[f"{route} (wizard)"]) / statistics.mean(r[f"{route}, no check (wizard)"]))
for k, v in sorted(times.items()):
    print(f"{k:38s} median {statistics.median(v):7.2f} s  mean {statistics.mean(v):7.2f} s  runs " +
          " ".join(f"{t:.1f}" for t in v))
for route, rs in ratios.items():
    on, off = times[f"{route} (wizard)"], times[f"{route}, no check (wizard)"]
    print(f"{route}: with check / without = {statistics.median(on) / statistics.median(off):.3f} (medians), "
          f"{statistics.mean(on) / statistics.mean(off):.3f} (means); per round " +
          ", ".join(f"{x:.3f}" for x in rs) + f"; spread {min(rs):.3f}-{max(rs):.3f} (target <= 1.15)")
PY
  exit 0
fi

# BENCH_ONLY=estimate: one conversion on each route with every progress event logged, then how far
# the time left shown was from the time the script really took, after the first 20 % of the run.
if [ "${BENCH_ONLY:-}" = estimate ]; then
  for route in usual service_mgr; do
    bash -c "$reset"
    echo "Route $route, load: $(cut -d' ' -f1-3 /proc/loadavg)"
    BENCH_ESTIMATES="$state/estimates-$route.txt" \
      BVDINST_SETTINGS="$state/$route.ini" bash -c "$driver" 2>/dev/null
    bash -c "$check"
    python3 - "$state/estimates-$route.txt" "$(stat -c %s "$state/pristine.FDB")" <<'PY'
import sys
rows = [l.split() for l in open(sys.argv[1])]
total = float(rows[-1][0])
print(f"  script {total:.1f} s; database {int(sys.argv[2]) / 1e6:.0f} MB")
worst, worst90, last = 0.0, 0.0, 0.0
for r in rows:
    t, left = float(r[0]), float(r[3])
    true_left = total - t
    if t < 0.2 * total or left < 0 or true_left <= 0: continue
    err = abs(left - true_left) / true_left
    worst = max(worst, err)
    if t <= 0.9 * total: worst90 = max(worst90, err)
    else: last = max(last, abs(left - true_left))
sample = [r for r in rows if float(r[3]) >= 0][:: max(1, len(rows) // 12)]
for r in sample:
    t, left = float(r[0]), float(r[3])
    print(f"  {t:6.1f} s  phase {r[1]} {r[2]:>3s} %  shown {left:6.1f} s  true {total - t:6.1f} s")
print(f"  worst error from 20 % to 90 % of the run: {100 * worst90:.0f} % (target <= 30 %); "
      f"to its end: {100 * worst:.0f} %, in the last 10 % at most {last:.1f} s off")
PY
  done
  exit 0
fi

# BENCH_ONLY=parallel: the restore phase alone through the new server's service manager (5.0, its
# MaxParallelWorkers = 2 from scripts/fb-instance), one worker against two (gbak -par 2), from one
# backup made once; BENCH_ROUNDS rounds of BENCH_RUNS runs, the order swapped each round.
if [ "${BENCH_ONLY:-}" = parallel ]; then
  [ -f "${new}security5.fdb" ] || { echo "the new server is not Firebird 5.0: no parallel workers" >&2; exit 1; }
  fbk="${new}KOLT2023.FBK" target="${new}KOLT2023NOVO.FDB"
  ISC_USER=BVQKOLT8 ISC_PASSWORD="$kolt" "${old}gbak" -backup -ignore -garbage -limbo \
    -se "LOCALHOST/$old_port:service_mgr" "$db" "$fbk"
  echo "Backup: $(du -m "$fbk" | cut -f1) MB"
  restore="ISC_USER=BVQKOLT8 ISC_PASSWORD=\"\$BENCH_KOLT\" '${new}gbak' -create -REP"
  to="-se 'LOCALHOST/$new_port:service_mgr' '$fbk' '$target' -PAGE 16384"
  names=("restore, 1 worker" "restore, 2 workers")
  cmds=("$restore $to" "$restore -par 2 $to")
  rm -f "$state"/parallel-*.json
  for round in $(seq "${BENCH_ROUNDS:-3}"); do
    echo "Round $round, load: $(cut -d' ' -f1-3 /proc/loadavg)"
    a=0 b=1
    if [ $((round % 2)) -eq 0 ]; then a=1 b=0; fi
    hyperfine --runs "$runs" --export-json "$state/parallel-$round.json" \
      -n "${names[$a]}" "${cmds[$a]}" -n "${names[$b]}" "${cmds[$b]}"
  done
  echo "Load after: $(uptime)"
  python3 - "$state"/parallel-*.json <<'PY'
import json, statistics, sys
times = {}
for f in sys.argv[1:]:
    for x in json.load(open(f))["results"]:
        times.setdefault(x["command"], []).extend(x["times"])
for k, v in sorted(times.items()):
    print(f"{k:20s} median {statistics.median(v):7.2f} s  mean {statistics.mean(v):7.2f} s  runs " +
          " ".join(f"{t:.1f}" for t in v))
one, two = times["restore, 1 worker"], times["restore, 2 workers"]
print(f"1 worker / 2 workers: {statistics.median(one) / statistics.median(two):.2f}x (medians; target >= 1.5)")
PY
  exit 0
fi

echo "Load before: $(uptime)"
hyperfine --runs "$runs" --prepare "$reset" --export-json "$state/convert.json" \
  -n "usual script (wizard)" "$wizard_usual" \
  -n "usual script, no check (wizard)" "$wizard_unchecked" \
  -n "service managers (wizard)" "$wizard_fast" \
  -n "service managers (by hand)" "$byhand_fast"
echo "Load after: $(uptime)"

# Where the time goes: the steps of the hand-made fast path (every run above) and of one
# hand-made run of the usual path (outside the comparison).
bash -c "$reset"
BENCH_STEPS="$state/steps-usual.txt" ISC_USER=BVQKOLT8 ISC_PASSWORD="$kolt" "$here/by_hand.sh" "$state/dados/" KOLT2023 FDB \
  "$old" "$old_port" "$new" "$new_port" >/dev/null 2>&1
steps() {
  awk '{ t[$1] += $2; n[$1]++; s += $2 } END { for (k in t) printf "  %-9s %8.2f s  %5.1f %%\n", k, t[k] / n[k], 100 * t[k] / s; printf "  %-9s %8.2f s\n", "total", s / n["copy"] }' "$1"
}
echo "Steps by hand, service managers (mean of $runs runs):"; steps "$state/steps.txt"
echo "Steps by hand, usual path (one run):"; steps "$state/steps-usual.txt"
python3 - "$state/convert.json" <<'PY'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
usual, fast, hand = (r[k] for k in ("usual script (wizard)", "service managers (wizard)", "service managers (by hand)"))
for name, x in r.items():
    print(f"{name:28s} mean {x['mean']:7.2f} s  sd {x['stddev'] or 0:5.2f}  runs " + " ".join(f"{t:.1f}" for t in x["times"]))
print(f"usual / service managers (wizard): {usual['mean'] / fast['mean']:.2f}x faster (target >= 10)")
unchecked = r["usual script, no check (wizard)"]
print(f"check of rows and generators: {100 * (usual['mean'] - unchecked['mean']) / unchecked['mean']:.1f} % "
      "of the conversion's time (target <= 15 %)")
print(f"service managers wizard / by hand: {fast['mean'] / hand['mean']:.3f} (target <= 1.05)")
PY
