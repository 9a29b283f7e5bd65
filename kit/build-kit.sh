#!/usr/bin/env bash
# build-kit.sh <store-folder> [<program-folder>]
# Builds the demo kit from the Firebird 5.0 folder of `scripts/firebird 5.0` (BVDINST_FB50_DIR names
# another one; without ../shared the 4.0 folder stands in, with its security4.fdb):
#   <store>/Firebird_50_Win64.zip, Firebird_50_Win32.zip  server archives (7z): the server folder
#       (bin/, lib/, plugins/, intl/, tzdata/, firebird.msg, plugins.conf), a fresh security5.fdb
#       without any account, lock/, and at the top the client library libfbclient.so.2 (as
#       fbclient.dll lies in a Windows installation), the server and its tools
#   <store>/ArqConfFB_50.zip  configuration archive (7z): firebird.conf (stock, commented
#       defaults), databases.conf, the service and user scripts with their .txt files
# and, when a program folder is given, the download programs there with the vendor's list of the
# archives' SHA-256 (BvdInstFB_50_archives.sha256) signed by minisign with the kit's own key pair
# (<store>/kit-minisign.key, made once without a password; the public key in
# <store>/kit-minisign.pub goes into the demo's settings file). Both "Win32" and "Win64" hold the
# same 64-bit Linux server: the names are the ones the wizard asks for.
# Idempotent: nothing is rebuilt while the kit sources and the Firebird packages are unchanged.
set -euo pipefail
store="${1:?store folder}"; prog="${2:-}"
kit="$(cd "$(dirname "$0")" && pwd -P)"
FB4="${BVDINST_FB50_DIR:-$("$kit/../scripts/firebird" 5.0)}"
SECDB=security5.fdb
[ -f "$FB4/$SECDB" ] || SECDB=security4.fdb
TOOLS=(gbak gfix isql gsec fbsvcmgr gstat)

for f in bin/firebird bin/isql lib/libfbclient.so.2 firebird.msg firebird.conf databases.conf plugins.conf \
         "$SECDB" intl/libfbintl.so plugins/libEngine13.so; do
  [ -e "$FB4/$f" ] || { echo "build-kit: $FB4/$f missing (scripts/firebird 5.0)" >&2; exit 1; }
done
command -v 7zz >/dev/null || { echo "build-kit: 7zz missing (package 7zip)" >&2; exit 1; }
command -v minisign >/dev/null || { echo "build-kit: minisign missing (package minisign)" >&2; exit 1; }

mkdir -p "$store"
store="$(cd "$store" && pwd -P)"

install_downloads() {
  [ -n "$prog" ] || return 0
  mkdir -p "$prog"
  local pair name archive
  for pair in Download_Firebird_50_x64:Firebird_50_Win64.zip Download_Firebird_50_x32:Firebird_50_Win32.zip \
              Download_ArqConfFB_50:ArqConfFB_50.zip; do
    name="${pair%%:*}"; archive="${pair#*:}"
    sed "s/@ARCHIVE@/$archive/g" "$kit/download/download-archive" > "$prog/$name.tmp"
    chmod 755 "$prog/$name.tmp"
    mv -f "$prog/$name.tmp" "$prog/$name"
  done
  # The manifest as a vendor makes it: sha256sum's text, then a minisign signature of it.
  if [ ! -f "$store/kit-minisign.key" ]; then
    rm -f "$store/kit-minisign.pub"
    minisign -G -W -p "$store/kit-minisign.pub" -s "$store/kit-minisign.key" >/dev/null
    chmod 600 "$store/kit-minisign.key"
  fi
  local manifest="$prog/BvdInstFB_50_archives.sha256"
  (cd "$store" && sha256sum Firebird_50_Win64.zip Firebird_50_Win32.zip ArqConfFB_50.zip) > "$manifest.tmp"
  mv -f "$manifest.tmp" "$manifest"
  rm -f "$manifest.minisig"
  minisign -S -s "$store/kit-minisign.key" -m "$manifest" -t "BvdInstFB_50 demo kit" >/dev/null
}

stamp="$( { (cd "$kit" && find . -type f -print0 | sort -z | xargs -0 sha256sum);
            cat "$FB4/../.unpacked" 2>/dev/null; echo "$FB4"; } | sha256sum | cut -d' ' -f1)"
if [ -f "$store/kit.stamp" ] && [ "$(cat "$store/kit.stamp")" = "$stamp" ] &&
   [ -f "$store/Firebird_50_Win64.zip" ] && [ -f "$store/Firebird_50_Win32.zip" ] && [ -f "$store/ArqConfFB_50.zip" ]; then
  install_downloads
  exit 0
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/bvd-kit.XXXXXX")"
trap 'rm -rf "$work"' EXIT
srv="$work/server"; cfg="$work/conf"
mkdir -p "$srv" "$cfg"

# Server archive: real files only (the wizard's extraction takes no links). The programs find
# lib/libfbclient.so.2 through their run path; the copy at the top is the one the wizard loads.
(cd "$FB4" && cp -a bin lib plugins intl tzdata firebird.msg plugins.conf "$srv/")
rm -f "$srv/lib/libfbclient.so" "$srv/lib/libfbclient.so.2" "$srv/lib/libfbclient.so."[0-9]*.[0-9]*
cp -L "$FB4/lib/libfbclient.so.2" "$srv/lib/libfbclient.so.2"
cp -L "$FB4/lib/libfbclient.so.2" "$srv/libfbclient.so.2"
find "$srv/bin" -type f ! -perm -u+x -delete  # the upstream installer's shell scripts
mkdir -p "$srv/lock"
for t in firebird "${TOOLS[@]}"; do
  sed "s/@TOOL@/$t/g" "$kit/server/tool-wrapper" > "$srv/$t"
  chmod 755 "$srv/$t"
done
# A security database of the kit's own: every instance starts without any account (user_add.sh
# gives SYSDBA the password of the program's credentials file). It is prepared embedded under a
# private root whose firebird.conf names it as the security database, so that the Srp table
# (which clients trying Srp first need) is created in it.
cp "$FB4/$SECDB" "$srv/$SECDB"
chmod 644 "$srv/$SECDB"
secroot="$work/secroot"
mkdir -p "$work/lock"
chmod 700 "$work/lock"
cp -a "$srv" "$secroot"
{ cat "$FB4/firebird.conf"; printf '\nSecurityDatabase = %s\nUserManager = Srp, Legacy_UserManager\n' "$srv/$SECDB"; } \
  > "$secroot/firebird.conf"
{
  echo "CREATE USER BVD\$SRP_INIT PASSWORD 'init' USING PLUGIN Srp;"
  echo "DROP USER BVD\$SRP_INIT USING PLUGIN Srp;"
  echo "DELETE FROM PLG\$USERS;"
  echo "COMMIT;"
} | env FIREBIRD="$secroot" FIREBIRD_LOCK="$work/lock" ISC_USER= ISC_PASSWORD= \
      "$secroot/bin/isql" -q -bail -user SYSDBA "$srv/$SECDB" >/dev/null
rm -rf "$secroot"
chmod 600 "$srv/$SECDB"
chmod 700 "$srv/lock"

# Configuration archive.
cp "$FB4/firebird.conf" "$cfg/firebird.conf"
# The security database alias of the instance points into the instance's own folder.
sed "s|\\\$(dir_secDb)/$SECDB|\\\$(root)/$SECDB|" "$FB4/databases.conf" > "$cfg/databases.conf"
cp "$kit/conf/kit-common.inc" "$kit/conf/install_service.sh" "$kit/conf/uninstall_service.sh" \
   "$kit/conf/user_add.sh" "$kit/conf/user_add.txt" "$kit/conf/user_alter.sh" "$kit/conf/user_alter.txt" "$cfg/"
chmod 755 "$cfg"/*.sh

make_7z() {  # <archive> <folder>
  rm -f "$1.tmp"
  (cd "$2" && 7zz a -t7z -mx5 -bso0 -bsp0 "$1.tmp" . >/dev/null)
  mv -f "$1.tmp" "$1"
}
make_7z "$store/Firebird_50_Win64.zip" "$srv"
cp "$store/Firebird_50_Win64.zip" "$store/Firebird_50_Win32.zip.tmp"
mv -f "$store/Firebird_50_Win32.zip.tmp" "$store/Firebird_50_Win32.zip"
make_7z "$store/ArqConfFB_50.zip" "$cfg"
echo "$stamp" > "$store/kit.stamp"
install_downloads
echo "Demo kit built in $store"
