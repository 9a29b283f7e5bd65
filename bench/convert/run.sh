#!/usr/bin/env bash
# Wall time of converting an application database of at least 200 MB through the wizard's
# RunConversion (generated script, real gfix / gbak) against the same steps typed by hand with the
# same tools, measured in the same hyperfine run; then the per-step times of the hand-made run,
# for the share of the five gfix passes.
#   bench/convert/run.sh [build folder with src/libbvdinst_core.a]   (default: build)
# BENCH_RUNS (rounds, default 4) and BENCH_ROWS (default 2000000 rows, about 210 MB) tune it.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
state="${BENCH_STATE:-/tmp/bvd-bench-convert}"
runs="${BENCH_RUNS:-4}"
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

# The owner on both servers, allowed to create databases (restore creates one). Passwords go
# through the environment and stdin only.
for side in OLD NEW; do
  port_var="BVDINST_TEST_FB_${side}_PORT"; dir_var="BVDINST_TEST_FB_${side}_DIR"
  printf "CREATE USER BVQKOLT8 PASSWORD '%s' USING PLUGIN Legacy_UserManager;\nGRANT CREATE DATABASE TO USER BVQKOLT8;\nCOMMIT;\n" "$kolt" |
    ISC_USER=SYSDBA ISC_PASSWORD="$(cred SYSDBA)" "${!dir_var}/isql" -q -bail \
      "LOCALHOST/${!port_var}:${!dir_var}/security3.fdb" >/dev/null
done

export ISC_USER=BVQKOLT8 ISC_PASSWORD="$kolt"
db="$state/dados/KOLT2023.FDB"
echo "Creating $rows rows in $db ..."
cat <<SQL | "$BVDINST_TEST_FB_OLD_DIR/isql" -q -bail >/dev/null
CREATE DATABASE 'LOCALHOST/$BVDINST_TEST_FB_OLD_PORT:$db' DEFAULT CHARACTER SET WIN1252;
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

old="$BVDINST_TEST_FB_OLD_DIR/" new="$BVDINST_TEST_FB_NEW_DIR/"
reset="cp '$state/pristine.FDB' '$db' && rm -f '$state/dados/KOLT2023ANTERIOR.FDB'"
wizard="'$state/convert_driver' '$db' '$old' '$BVDINST_TEST_FB_OLD_PORT' '$new' '$BVDINST_TEST_FB_NEW_PORT'"
byhand="ISC_USER=BVQKOLT8 ISC_PASSWORD=\"\$BENCH_KOLT\" '$here/by_hand.sh' '$state/dados/' KOLT2023 FDB '$old' '$BVDINST_TEST_FB_OLD_PORT' '$new' '$BVDINST_TEST_FB_NEW_PORT'"
export BENCH_KOLT="$kolt"

# Rounds alternate which command goes first, so that a change in the machine's load during the
# run weighs on both alike. Each round is one hyperfine run of the two commands.
byhand_steps="BENCH_STEPS='$state/steps.txt' $byhand"
for round in $(seq 1 "$runs"); do
  if [ $((round % 2)) -eq 1 ]; then order=(-n wizard "$wizard" -n by-hand "$byhand_steps")
  else order=(-n by-hand "$byhand_steps" -n wizard "$wizard"); fi
  hyperfine --runs 1 --prepare "$reset" --export-json "$state/round$round.json" "${order[@]}"
  # The last command of the round must really have converted: the page size in the database
  # header (offset 16) is 16384, the old one 8192. Read from the file, so that no server keeps
  # the database open into the next round.
  [ "$(od -An -tu2 -j16 -N2 "$db" | tr -d ' ')" = 16384 ] &&
    [ "$(od -An -tu2 -j16 -N2 "$state/dados/KOLT2023ANTERIOR.FDB" | tr -d ' ')" = 8192 ] ||
    { echo "conversion did not happen" >&2; exit 1; }
done

echo "Steps by hand (mean of $runs runs):"
awk '{ t[$1] += $2; s += $2 } END { for (k in t) printf "  %-9s %8.2f s  %5.1f %%\n", k, t[k] / NR * 5, 100 * t[k] / s; printf "  %-9s %8.2f s\n", "total", s / NR * 5 }' "$state/steps.txt"
python3 - "$state"/round*.json <<'PY'
import json, statistics, sys
times = {"wizard": [], "by-hand": []}
for name in sys.argv[1:]:
    for r in json.load(open(name))["results"]:
        times[r["command"]].append(r["mean"])
w, h = statistics.mean(times["wizard"]), statistics.mean(times["by-hand"])
ratios = [a / b for a, b in zip(times["wizard"], times["by-hand"])]
print("wizard  runs: " + " ".join(f"{t:.1f}" for t in times["wizard"]))
print("by hand runs: " + " ".join(f"{t:.1f}" for t in times["by-hand"]))
print(f"wizard {w:.2f} s, by hand {h:.2f} s, ratio of means {w / h:.3f}, "
      f"median ratio per round {statistics.median(ratios):.3f} (target <= 1.05)")
PY
