#!/bin/bash
# uninstall_service.sh <instance name>
# Stops the instance's server by the process id install_service.sh recorded (SIGTERM, a wait,
# then SIGKILL), never by name: other instances may run. Afterwards the folder's files are free.
[ -n "${BASH_VERSION:-}" ] || exec /bin/bash "$0" "$@"
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd -P)"
. "$here/kit-common.inc"
stop_server "$here"
echo "Instância ${1:-} parada."
exit 0
