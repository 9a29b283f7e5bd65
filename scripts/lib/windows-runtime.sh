# Sourced by build-windows, package-windows and check-windows-package: what a Windows program
# built here loads at run time. Imports are read with MinGW's objdump; Windows matches DLL names
# without regard to case.

# DLLs of Windows itself: never shipped, always present on the target.
WIN_SYSTEM_DLLS="advapi32 bcrypt comctl32 comdlg32 crypt32 d3d11 d3d12 d3d9 dwmapi dwrite dxgi gdi32 imm32
kernel32 msvcrt mpr netapi32 ntdll ole32 oleaut32 opengl32 psapi rpcrt4 secur32 setupapi shcore shell32
shlwapi user32 userenv uxtheme version winmm ws2_32 wtsapi32 authz"

# The DLL names FILE imports, lower case, one a line.
win_imports() {
  x86_64-w64-mingw32-objdump -p "$1" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr -d '\r' | tr 'A-Z' 'a-z'
}

win_is_system_dll() {
  local base="${1%.dll}"
  case "$base" in api-ms-win-*|ext-ms-win-*) return 0 ;; esac
  [[ " $(echo $WIN_SYSTEM_DLLS) " == *" $base "* ]]
}

# Folders the program's own DLLs come from: Qt, the MinGW-built libraries, the MinGW runtime.
win_dll_dirs() {
  local qt="$1" deps="$2"
  echo "$qt/bin" "$deps/bin" /usr/lib/gcc/x86_64-w64-mingw32/*-posix /usr/x86_64-w64-mingw32/lib
}

win_find_dll() {
  local name="$1"; shift
  local d
  for d in "$@"; do
    [ -d "$d" ] || continue
    local hit
    hit="$(find "$d" -maxdepth 1 -type f -iname "$name" | head -1)"
    [ -n "$hit" ] && { echo "$hit"; return 0; }
  done
  return 1
}

# win_runtime_copy QT DEPS DEST PLUGIN...: copies the Qt plug-ins (e.g. platforms/qwindows) into
# DEST and then, for every program, DLL and plug-in in DEST, each DLL it imports that is not
# Windows' own, until nothing is missing. Fails on an import found nowhere.
win_runtime_copy() {
  local qt="$1" deps="$2" dest="$3"; shift 3
  local p
  for p in "$@"; do
    mkdir -p "$dest/$(dirname "$p")"
    cp -u "$qt/plugins/$p.dll" "$dest/$p.dll"
  done
  local dirs
  read -r -a dirs <<<"$(win_dll_dirs "$qt" "$deps")"
  local changed=1
  while [ "$changed" -eq 1 ]; do
    changed=0
    local f dll src
    while IFS= read -r f; do
      for dll in $(win_imports "$f"); do
        win_is_system_dll "$dll" && continue
        [ -n "$(find "$dest" -maxdepth 1 -iname "$dll" | head -1)" ] && continue
        if ! src="$(win_find_dll "$dll" "${dirs[@]}")"; then
          echo "$f imports $dll, found in none of: ${dirs[*]}" >&2
          return 1
        fi
        cp "$src" "$dest/"
        changed=1
      done
    done < <(find "$dest" -maxdepth 2 -type f \( -iname '*.exe' -o -iname '*.dll' \))
  done
}
