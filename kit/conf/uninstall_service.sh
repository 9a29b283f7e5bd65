#!/bin/bash
# uninstall_service.sh <instance name>
# Stops the instance's server by the process id install_service.sh recorded (SIGTERM, a wait,
# then SIGKILL), never by name: other instances may run. Afterwards the folder's files are free
# and the instance is no longer registered.
[ -n "${BASH_VERSION:-}" ] || exec /bin/bash "$0" "$@"
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd -P)"
. "$here/kit-common.inc"
stop_server "$here"
# The registration goes with the service, only when that name is this folder's.
if [[ "${1:-}" =~ ^[A-Za-z0-9_]+$ ]] && [ "$(head -n 1 "$(registry_dir)/$1" 2>/dev/null)" = "$here" ]; then
  rm -f "$(registry_dir)/$1"
fi
echo "Instância ${1:-} parada."
exit 0
