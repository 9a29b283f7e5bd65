#!/bin/bash
# install_service.sh <instance name> [fbclient_inSO]
# Starts the instance's server (the folder this script lies in is its root) on the port of its
# firebird.conf and returns once that port accepts connections; a start that fails is retried (5
# tries of at most 20 s each). The process id is recorded in
# firebird.pid for uninstall_service.sh. "fbclient_inSO": on Linux nothing is copied into the
# system's folders (programs load libfbclient.so.2 from the installation folder); the request is
# acknowledged only.
[ -n "${BASH_VERSION:-}" ] || exec /bin/bash "$0" "$@"
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd -P)"
. "$here/kit-common.inc"
dir="$here"
name="${1:-}"
[ -n "$name" ] || { echo "Uso: install_service.sh <nome da instância> [fbclient_inSO]" >&2; exit 2; }
if [ "${2:-}" = "fbclient_inSO" ]; then
  echo "fbclient_inSO: no Linux a biblioteca do cliente (libfbclient.so.2) fica na pasta da instalação; nada a copiar."
fi
[ -x "$dir/firebird" ] || { echo "Servidor não encontrado em $dir" >&2; exit 1; }
[[ "$name" =~ ^[A-Za-z0-9_]+$ ]] || { echo "Nome de instância inválido: $name" >&2; exit 2; }
# Registered first, as a service manager does: an instance name belongs to one folder.
other="$(registered_dir "$name")"
if [ -n "$other" ] && [ "$other" != "$dir" ]; then
  echo "A instância $name já está registrada para $other." >&2
  exit 1
fi
mkdir -p "$(registry_dir)" && printf '%s\n' "$dir" > "$(registry_dir)/$name"

stop_server "$dir"
ensure_security_database "$dir"
port="$(conf_port "$dir")"
if port_open "$port"; then
  echo "A porta $port já está em uso por outro processo." >&2
  exit 1
fi
mkdir -p "$dir/lock"
chmod 700 "$dir/lock"
args=()
[ "$(conf_mode "$dir")" = "classic" ] && args=(-m)
echo "$name" > "$dir/instance.name"

# Starts the server once and waits until it accepts connections: 0 when it does, 1 when it ended
# first, 2 when it still does not accept after <seconds>.
start_once() {
  local seconds="$1" i
  # Own session: the server outlives this script and holds none of the caller's descriptors.
  FIREBIRD="$dir" FIREBIRD_LOCK="$dir/lock" ISC_USER= ISC_PASSWORD= \
    setsid "$dir/firebird" "${args[@]}" </dev/null >>"$dir/server.out" 2>&1 &
  pid=$!
  echo "$pid" > "$dir/firebird.pid"
  for i in $(seq 1 $((seconds * 10))); do
    if ! alive "$pid"; then
      rm -f "$dir/firebird.pid"
      return 1
    fi
    port_open "$port" && return 0
    sleep 0.1
  done
  return 2
}

# The contract is a server that accepts connections when this script ends. A start can lose a
# race (a socket of the previous server still closing, a loaded machine): try again, bounded.
attempts=5
for attempt in $(seq 1 $attempts); do
  start_once 20
  case $? in
    0)
      echo "Instância $name iniciada na porta $port (processo $pid)."
      exit 0 ;;
    1) echo "O servidor terminou antes de aceitar conexões na porta $port (tentativa $attempt de $attempts)." >&2 ;;
    2)
      echo "O servidor não aceitou conexões na porta $port em 20 s (tentativa $attempt de $attempts)." >&2
      stop_server "$dir" ;;
  esac
  if port_open "$port"; then
    echo "A porta $port passou a ser usada por outro processo." >&2
    exit 1
  fi
  sleep 1
done
tail -n 20 "$dir/firebird.log" "$dir/server.out" >&2 2>/dev/null
echo "O servidor não pôde ser iniciado na porta $port." >&2
exit 1
