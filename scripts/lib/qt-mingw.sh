# Sourced by build-windows and package-windows: which Qt for MinGW the Windows build uses.
#
#   qt_mingw_prefix BUILD_DIR CLONE_DIR   prints the Qt prefix (the folder holding lib/cmake/Qt6)
#
# 1. BVDINST_QT_MINGW: any Qt 6 built for MinGW-w64, used as it is.
# 2. The provided kit, BVDINST_QT_MINGW_ARCHIVE (default ../shared/toolchains/qt6.4.2-mingw64.tar.xz
#    beside the clone), unpacked once into BUILD_DIR/qt-mingw; that copy serves when the kit has
#    gone since.
# 3. Without the kit, the same Qt built from Debian's source by scripts/build-qt-mingw64 (about an
#    hour on 2 cores), once, into a cache outside the clone: BVDINST_CACHE_DIR, default
#    ${XDG_CACHE_HOME:-~/.cache}/bvdinst. BVDINST_QT_MINGW_BUILDER names another builder.
# Progress goes to stderr; stdout carries only the prefix.
qt_mingw_prefix() {
  local build="$1" root="$2" archive qt stamp top
  if [ -n "${BVDINST_QT_MINGW:-}" ]; then
    realpath "$BVDINST_QT_MINGW"
    return
  fi
  archive="$(realpath -m "${BVDINST_QT_MINGW_ARCHIVE:-$root/../shared/toolchains/qt6.4.2-mingw64.tar.xz}")"
  if [ -f "$archive" ]; then
    qt="$build/qt-mingw"
    stamp="$(stat -c '%s %Y' "$archive") $archive"
    if [ "$(cat "$qt/.unpacked" 2>/dev/null)" != "$stamp" ]; then
      rm -rf "$qt" "$qt.tmp"
      mkdir -p "$qt.tmp"
      tar -xJf "$archive" -C "$qt.tmp" || return 1
      top="$(find "$qt.tmp" -mindepth 1 -maxdepth 1 -type d | head -1)"
      mv "$top" "$qt"
      rm -rf "$qt.tmp"
      echo "$stamp" >"$qt/.unpacked"
    fi
    echo "$qt"
    return
  fi
  if [ -n "${BVDINST_QT_MINGW_ARCHIVE:-}" ]; then
    echo "Qt for MinGW not found: $archive (BVDINST_QT_MINGW_ARCHIVE)" >&2
    return 1
  fi
  # The kit unpacked by an earlier run (or copied with the build folder) is still the kit.
  if [ -f "$build/qt-mingw/.unpacked" ] && [ -f "$build/qt-mingw/lib/cmake/Qt6/Qt6Config.cmake" ]; then
    echo "$build/qt-mingw"
    return
  fi

  local cache builder work
  cache="${BVDINST_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/bvdinst}"
  builder="$(realpath "${BVDINST_QT_MINGW_BUILDER:-$root/scripts/build-qt-mingw64}")"
  qt="$cache/qt6.4.2-mingw64"
  work="$cache/qt6.4.2-mingw64.work"
  mkdir -p "$cache"
  # One build at a time; a second caller waits and then finds it done. The builder's own hash is
  # part of the stamp: a changed recipe builds again.
  (
    flock 9
    stamp="$(sha256sum "$builder" | cut -d' ' -f1)"
    if [ "$(cat "$qt/.built" 2>/dev/null)" = "$stamp" ] && [ -f "$qt/lib/cmake/Qt6/Qt6Config.cmake" ]; then
      exit 0
    fi
    echo "Qt for MinGW: the kit $archive is not there; building the same Qt from Debian's source" \
      "into $qt (about an hour on 2 cores, once; the log is $work.log)" >&2
    rm -rf "$qt"
    mkdir -p "$work"
    if ! "$builder" "$work" >"$work.log" 2>&1; then
      echo "Building Qt for MinGW failed; the end of $work.log:" >&2
      tail -n 20 "$work.log" >&2
      exit 1
    fi
    mv "$work/qt6.4.2-mingw64" "$qt"
    echo "$stamp" >"$qt/.built"
    rm -rf "$work"
    echo "Qt for MinGW built: $qt" >&2
  ) 9>"$cache/qt6.4.2-mingw64.lock" || return 1
  echo "$qt"
}
