# Sourced by the scripts that build a library from Debian's source: apt-get source needs a deb-src
# line, so one is added (once) for the system's main Debian archive (the security archive's mirror
# need not carry sources). Uses SUDO.
ensure_deb_src() {
  local list=/etc/apt/sources.list.d/bvdinst-deb-src.sources want
  if grep -rqsE '^(deb-src|Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/ --exclude="$(basename "$list")"; then
    return
  fi
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    want="$(awk 'BEGIN{RS=""} NR==1' /etc/apt/sources.list.d/debian.sources | sed 's/^Types: deb$/Types: deb-src/')"
  else
    want="$(awk '$1=="deb" {print "Types: deb-src\nURIs: " $2 "\nSuites: " $3 "\nComponents: main"; exit}' /etc/apt/sources.list)"
  fi
  if [ "$(cat "$list" 2>/dev/null)" != "$want" ]; then
    printf '%s\n' "$want" | $SUDO tee "$list" >/dev/null
    $SUDO apt-get update -qq
  fi
}
