#!/bin/bash
# user_add.sh: before the service starts, gives SYSDBA of the instance's own security database
# (Legacy_UserManager) the password of the program's credentials file, so that the wizard can
# create the application accounts through the services interface, and lets those accounts create
# databases (the conversion restores each database as its owner). The password travels on isql's
# standard input only.
[ -n "${BASH_VERSION:-}" ] || exec /bin/bash "$0" "$@"
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd -P)"
. "$here/kit-common.inc"
dir="$here"
stop_server "$dir"
ensure_security_database "$dir"
creds="$(credentials_file)"
pw="$(credential "$creds" SYSDBA)" || exit 1
sql="$(cat "$dir/user_add.txt")"
esc="${pw//\'/\'\'}"  # a quote in the password stays inside the SQL string
placeholder='${SYSDBA_PASSWORD}'
sql="${sql//"$placeholder"/"$esc"}"
mkdir -p "$dir/lock"
chmod 700 "$dir/lock"
if printf '%s\n' "$sql" | FIREBIRD="$dir" FIREBIRD_LOCK="$dir/lock" ISC_USER= ISC_PASSWORD= \
     "$dir/bin/isql" -q -bail -user SYSDBA "$(security_database "$dir")"; then
  echo "SYSDBA configurado."
else
  echo "Não foi possível configurar SYSDBA em $(security_database "$dir")" >&2
  exit 1
fi
