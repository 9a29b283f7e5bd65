#!/bin/bash
# user_alter.sh: after the accounts were created and the service reinstalled, checks through the
# services interface that the running instance knows every account named in user_alter.txt and
# prints the result. It changes nothing. SYSDBA's password reaches the client through
# ISC_PASSWORD in the tool's environment, never on its command line.
[ -n "${BASH_VERSION:-}" ] || exec /bin/bash "$0" "$@"
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd -P)"
. "$here/kit-common.inc"
dir="$here"
port="$(conf_port "$dir")"
pw="$(credential "$(credentials_file)" SYSDBA)" || exit 1
users="$(FIREBIRD="$dir" ISC_USER=SYSDBA ISC_PASSWORD="$pw" "$dir/bin/fbsvcmgr" \
          "localhost/$port:service_mgr" action_display_user 2>&1)" || {
  echo "Não foi possível listar os usuários da instância: $users" >&2; exit 1; }
missing=0
while IFS= read -r account || [ -n "$account" ]; do
  account="${account//[[:space:]]/}"
  [ -n "$account" ] || continue
  if grep -qiE "^[[:space:]]*(Login|username)?[[:space:]:]*$account([[:space:]]|$)" <<<"$users"; then
    echo "Usuário $account: OK"
  else
    echo "Usuário $account: não encontrado" >&2
    missing=1
  fi
done < "$dir/user_alter.txt"
exit "$missing"
