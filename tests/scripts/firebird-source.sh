#!/usr/bin/env bash
# scripts/firebird chooses where a server's folder comes from: for 4.0 the archive beside the clone
# when there is one, otherwise an archive built once into a cache outside the clone, with a
# message; 5.0 falls back to that 4.0 folder and says so; 2.5 has no fallback (exit 3, one line).
# The builder here is a stand-in that packs a tiny folder and counts its runs.
set -euo pipefail
src="$(cd "$(dirname "$0")/../.." && pwd -P)"
tmp="$(mktemp -d "${TMPDIR:-/tmp}/bvd-fb4src.XXXXXX")"
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cat > "$tmp/builder" <<'B'
#!/bin/sh
set -e
echo run >> "$BUILDS"
w=$(mktemp -d)
mkdir -p "$w/firebird4.0.5/bin"
printf '#!/bin/sh\necho built\n' > "$w/firebird4.0.5/bin/firebird"
chmod 755 "$w/firebird4.0.5/bin/firebird"
tar -cJf "$1" -C "$w" firebird4.0.5
rm -rf "$w"
B
chmod 755 "$tmp/builder"
export BUILDS="$tmp/builds" BVDINST_FB4_BUILDER="$tmp/builder" BVDINST_FB4_CACHE="$tmp/cache"

# An archive given: unpacked, nothing built, no message.
BUILDS="$tmp/builds" "$tmp/builder" "$tmp/given.tar.xz"; rm -f "$tmp/builds"
out="$(BVDINST_FB4_ARCHIVE="$tmp/given.tar.xz" "$src/scripts/firebird" 4.0 "$tmp/b1" 2>"$tmp/err")"
[ "$out" = "$tmp/b1/firebird4.0/server" ] || fail "given archive: printed '$out'"
[ -x "$out/bin/firebird" ] || fail "given archive: no bin/firebird in $out"
[ ! -e "$tmp/builds" ] || fail "given archive: the builder ran"
[ ! -s "$tmp/err" ] || fail "given archive: message $(cat "$tmp/err")"

# No archive: built into the cache once, with a message; a second clone finds the cache.
for b in b2 b3; do
  out="$(BVDINST_FB4_ARCHIVE="$tmp/absent.tar.xz" "$src/scripts/firebird" 4.0 "$tmp/$b" 2>"$tmp/err-$b")"
  [ "$out" = "$tmp/$b/firebird4.0/server" ] && [ "$("$out/bin/firebird")" = built ] || fail "$b: printed '$out'"
done
[ "$(wc -l < "$tmp/builds")" -eq 1 ] || fail "the builder ran $(wc -l < "$tmp/builds") times"
[ -f "$tmp/cache/firebird4.0.5-bookworm-amd64.tar.xz" ] || fail "no archive in the cache"
grep -q "building it from Debian's source into $tmp/cache/" "$tmp/err-b2" || fail "no message: $(cat "$tmp/err-b2")"
[ ! -s "$tmp/err-b3" ] || fail "second run: message $(cat "$tmp/err-b3")"

# 5.0 without its archive: the 4.0 folder, with one line saying so.
out="$(BVDINST_FB50_ARCHIVE="$tmp/absent5.tar.xz" BVDINST_FB4_ARCHIVE="$tmp/absent.tar.xz" \
       "$src/scripts/firebird" 5.0 "$tmp/b3" 2>"$tmp/err-50")"
[ "$out" = "$tmp/b3/firebird4.0/server" ] || fail "5.0 fallback: printed '$out'"
grep -q "^Firebird 5.0: no archive at $tmp/absent5.tar.xz; Firebird 4.0 .* stands in for it.$" "$tmp/err-50" ||
  fail "5.0 fallback: message $(cat "$tmp/err-50")"
# 5.0 with its archive: its own folder, no message.
w="$tmp/w5"; mkdir -p "$w/firebird5.0.4/bin"
printf '#!/bin/sh\necho five\n' > "$w/firebird5.0.4/bin/firebird"; chmod 755 "$w/firebird5.0.4/bin/firebird"
tar -cJf "$tmp/five.tar.xz" -C "$w" firebird5.0.4
out="$(BVDINST_FB50_ARCHIVE="$tmp/five.tar.xz" "$src/scripts/firebird" 5.0 "$tmp/b3" 2>"$tmp/err-5")"
[ "$out" = "$tmp/b3/firebird5.0/server" ] && [ "$("$out/bin/firebird")" = five ] && [ ! -s "$tmp/err-5" ] ||
  fail "5.0 archive: printed '$out', message $(cat "$tmp/err-5")"
# 2.5 without its archive: exit 3 and one line.
set +e
out="$(BVDINST_FB25_ARCHIVE="$tmp/absent25.tar.xz" "$src/scripts/firebird" 2.5 "$tmp/b3" 2>"$tmp/err-25")"
rc=$?
set -e
[ "$rc" -eq 3 ] && [ -z "$out" ] && [ "$(wc -l < "$tmp/err-25")" -eq 1 ] || fail "2.5 absent: rc $rc, '$out'"

# A failed build leaves no archive behind and fails.
rm -rf "$tmp/cache"
if BVDINST_FB4_ARCHIVE="$tmp/absent.tar.xz" BVDINST_FB4_BUILDER=false "$src/scripts/firebird" 4.0 "$tmp/b4" 2>/dev/null; then
  fail "a failed build succeeded"
fi
[ ! -e "$tmp/cache/firebird4.0.5-bookworm-amd64.tar.xz" ] || fail "a failed build left an archive"
echo "firebird-source: all cases passed"
