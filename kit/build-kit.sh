#!/usr/bin/env bash
# build-kit.sh <store-folder> [<program-folder>]
# Builds the demo kit from this machine's Firebird 3.0 packages:
#   <store>/Firebird_50_Win64.zip, Firebird_50_Win32.zip  server archives (7z): the server, its
#       tools, plugins.conf, firebird.msg, a fresh security3.fdb without any account, intl/
#       and lock/
#   <store>/ArqConfFB_50.zip  configuration archive (7z): firebird.conf (stock, commented
#       defaults), databases.conf, the service and user scripts with their .txt files
# and, when a program folder is given, the download programs there. Both "Win32" and "Win64"
# hold the same 64-bit Linux server: the names are the ones the wizard asks for.
# Idempotent: nothing is rebuilt while the kit sources and the Firebird packages are unchanged.
set -euo pipefail
store="${1:?store folder}"; prog="${2:-}"
kit="$(cd "$(dirname "$0")" && pwd -P)"
FB_SERVER=/usr/sbin/firebird
FB_LIB=/usr/lib/x86_64-linux-gnu/firebird/3.0
FB_ETC=/etc/firebird/3.0
FB_SECSQL=/usr/share/firebird/3.0/security.sql
TOOLS=(gbak gfix isql-fb gsec fbsvcmgr)

for f in "$FB_SERVER" "$FB_LIB/firebird.msg" "$FB_ETC/firebird.conf" "$FB_ETC/databases.conf" \
         "$FB_ETC/plugins.conf" "$FB_LIB/intl/libfbintl.so" "$FB_LIB/intl/fbintl.conf"; do
  [ -e "$f" ] || { echo "build-kit: $f missing (run scripts/setup-deps)" >&2; exit 1; }
done
command -v 7zz >/dev/null || { echo "build-kit: 7zz missing (package 7zip)" >&2; exit 1; }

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
}

stamp="$( { (cd "$kit" && find . -type f -print0 | sort -z | xargs -0 sha256sum);
            dpkg-query -W -f='${Version}\n' firebird3.0-server firebird3.0-utils 2>/dev/null; } | sha256sum | cut -d' ' -f1)"
if [ -f "$store/kit.stamp" ] && [ "$(cat "$store/kit.stamp")" = "$stamp" ] &&
   [ -f "$store/Firebird_50_Win64.zip" ] && [ -f "$store/Firebird_50_Win32.zip" ] && [ -f "$store/ArqConfFB_50.zip" ]; then
  install_downloads
  exit 0
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/bvd-kit.XXXXXX")"
trap 'rm -rf "$work"' EXIT
srv="$work/server"; cfg="$work/conf"
mkdir -p "$srv/intl" "$srv/lock" "$cfg"

# Server archive.
cp "$FB_SERVER" "$srv/firebird"
chmod 755 "$srv/firebird"
for t in "${TOOLS[@]}"; do
  sed "s/@TOOL@/$t/g" "$kit/server/tool-wrapper" > "$srv/$t"
  chmod 755 "$srv/$t"
done
cp "$FB_ETC/plugins.conf" "$FB_LIB/firebird.msg" "$srv/"
cp "$FB_LIB/intl/fbintl.conf" "$srv/intl/"
# A real copy: a symbolic link to the library loads but leaves the character sets uninstalled.
cp "$FB_LIB/intl/libfbintl.so" "$srv/intl/"
# A security database of the kit's own, never the system's: every instance starts without any
# account (user_add.sh gives SYSDBA the password of the program's credentials file). It is built
# embedded under a private root whose firebird.conf names it as the security database, so that
# the Srp table (which clients trying Srp first need) is created in it and not elsewhere.
secroot="$work/secroot"
mkdir -p "$secroot" "$work/lock"
chmod 700 "$work/lock"
cp "$FB_ETC/plugins.conf" "$FB_LIB/firebird.msg" "$secroot/"
{ cat "$FB_ETC/firebird.conf"; printf '\nSecurityDatabase = %s\nUserManager = Srp\n' "$srv/security3.fdb"; } \
  > "$secroot/firebird.conf"
kit_isql() { env FIREBIRD="$secroot" FIREBIRD_LOCK="$work/lock" ISC_USER= ISC_PASSWORD= /usr/bin/isql-fb -q -bail "$@" >/dev/null; }
{ echo "CREATE DATABASE '$srv/security3.fdb' USER 'SYSDBA';"; cat "$FB_SECSQL"; } | kit_isql
{
  echo "CREATE USER BVD\$SRP_INIT PASSWORD 'init' USING PLUGIN Srp;"
  echo "DROP USER BVD\$SRP_INIT USING PLUGIN Srp;"
  echo "DELETE FROM PLG\$USERS;"  # the schema's SYSDBA with its well-known password
  echo "COMMIT;"
} | kit_isql -user SYSDBA "$srv/security3.fdb"
chmod 600 "$srv/security3.fdb"
chmod 700 "$srv/lock"

# Configuration archive.
cp "$FB_ETC/firebird.conf" "$cfg/firebird.conf"
# The setting of the newer servers that the wizard writes, in the commented form of their stock
# file (this 3.0 server accepts the line).
cat >> "$cfg/firebird.conf" <<'CONF'

# Data types of the client (later server versions): 2.5 keeps the old clients' types.
#
# Per-database configurable.
#
# Type: string
#
#DataTypeCompatibility =
CONF
# The security database alias of the instance points into the instance's own folder.
sed 's|\$(dir_secDb)/security3.fdb|$(root)/security3.fdb|' "$FB_ETC/databases.conf" > "$cfg/databases.conf"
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
