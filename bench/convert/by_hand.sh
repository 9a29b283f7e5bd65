#!/bin/sh
# The conversion's steps typed by hand with the same tools: working copy, five gfix passes,
# backup and restore, exchange. BENCH_ROUTE=service_mgr runs the backup and the restore inside the
# servers through their service managers (gbak -se), otherwise through the remote protocol.
# Credentials come from ISC_USER / ISC_PASSWORD as for the script. Per-step times go to
# $BENCH_STEPS when set.
#   by_hand.sh <database folder> <name> <ext> <old folder> <old port> <new folder> <new port>
set -u
d_banco=$1 nome=$2 ext=$3 d25=$4 p25=$5 d50=$6 p50=$7
arq="$nome.$ext"
now() { date +%s.%N; }
step() { if [ -n "${BENCH_STEPS:-}" ]; then awk -v a="$(now)" -v b="$2" -v s="$1" 'BEGIN { printf "%s %.3f\n", s, a - b }' >> "$BENCH_STEPS"; fi; }
rm -f "$d25$nome"NOVO.FDB "$d25$arq" "$d25$nome.FBK" "$d50$nome"NOVO.FDB "$d50$arq" "$d50$nome.FBK"
t=$(now); cp "$d_banco$arq" "$d25$arq" || exit 1; step copy "$t"
t=$(now)
cd "$d25" || exit 1
"${d25}gfix" -v -full "LOCALHOST/$p25:$d25$arq"
"${d25}gfix" -mend -full -ignore "LOCALHOST/$p25:$d25$arq"
"${d25}gfix" -v -full "LOCALHOST/$p25:$d25$arq"
"${d25}gfix" -mend -full -ignore "LOCALHOST/$p25:$d25$arq"
"${d25}gfix" -v -full "LOCALHOST/$p25:$d25$arq"
step gfix "$t"
if [ "${BENCH_ROUTE:-}" = service_mgr ]; then
  t=$(now); "${d25}gbak" -backup -v -ignore -garbage -limbo -se "LOCALHOST/$p25:service_mgr" "$d25$arq" "$d50$nome.FBK" || exit 1; step backup "$t"
  t=$(now); cd "$d50" && "${d50}gbak" -create -v -REP -se "LOCALHOST/$p50:service_mgr" "$d50$nome.FBK" "$d50${nome}NOVO.FDB" -PAGE 16384 || exit 1; step restore "$t"
else
  t=$(now); "${d25}gbak" -backup -v -ignore -garbage -limbo "LOCALHOST/$p25:$d25$arq" "$d50$nome.FBK" || exit 1; step backup "$t"
  t=$(now); cd "$d50" && "${d50}gbak" -create -v -REP "$d50$nome.FBK" "LOCALHOST/$p50:$d50${nome}NOVO.FDB" -PAGE 16384 || exit 1; step restore "$t"
fi
t=$(now)
rm -f "$d_banco${nome}ANTERIOR.$ext"
mv "$d_banco$arq" "$d_banco${nome}ANTERIOR.$ext" || exit 1
cp "$d50${nome}NOVO.FDB" "$d_banco$arq" || exit 1
step exchange "$t"
