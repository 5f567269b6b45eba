#!/usr/bin/env bash
# Prints the toolchain part of a release's BUILDINFO: the system, the WebView2 SDK and
# every Debian package whose files made the exe of a Windows release build tree, each
# at its installed version. The packages are found from the files the build used: the
# headers each object was compiled from (Ninja's dependency log), the files the linker
# took (the link map), the programs that compiled, linked and generated inputs, and the
# libraries those programs run with. Only the packages that scripts/release-packages.txt
# names may make a release: scripts/rebuild.sh installs no other.
#   scripts/buildinfo.sh BUILD_DIR
#   scripts/buildinfo.sh --packages   prints those names, one a line
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
release_packages() { sed 's/#.*//' "$here/release-packages.txt" | awk 'NF { print $1 }'; }
if [ "${1:-}" = --packages ]; then release_packages; exit; fi
build=$(cd "${1:?usage: buildinfo.sh BUILD_DIR}" && pwd)
cache=$build/CMakeCache.txt
map=$build/quillo-tervan.map
[ -f "$cache" ] || { echo "buildinfo: $build is not a CMake build tree" >&2; exit 1; }
[ -f "$map" ] || { echo "buildinfo: $map is missing: not a Windows release build" >&2; exit 1; }
cached() { sed -n "s/^$1:[A-Z]*=//p" "$cache" | head -1; }
source_dir=$(cached CMAKE_HOME_DIRECTORY)
# The compilers CMake found, from its record of them; a bare name is looked up.
compiler() {
  local c
  c=$(sed -n "s/^set(CMAKE_$1_COMPILER \"\(.*\)\")/\1/p" "$build"/CMakeFiles/*/CMake"$1"Compiler.cmake | head -1)
  [ -z "$c" ] || command -v "$c" || true
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Every file outside the source and build trees, one a line. Headers copied into the
# build tree (build/isolated/<target>/...) stand for the system ones they copy.
{
  ninja -C "$build" -t deps | sed -n 's/^    //p' |
    sed -E "s|^$build/isolated/[^/]+/(\./)?|/usr/include/|"
  sed -n 's/^LOAD \(\/.*\)/\1/p' "$map"
  cxx=$(compiler CXX)
  # The programs that make the exe's bytes; windres preprocesses the resource script
  # with the target's plain gcc.
  for prog in "$cxx" "$(compiler C)" "$(compiler RC)" \
      "$(cached CMAKE_DLLTOOL)" "$(cached CMAKE_NM)" "$(cached CMAKE_AR)" "$(cached _Python3_EXECUTABLE)" \
      "$("$cxx" -print-prog-name=cc1plus)" "$("$cxx" -print-prog-name=cc1)" \
      "$("$cxx" -print-prog-name=collect2)" "$("$cxx" -print-prog-name=as)" \
      "$("$cxx" -print-prog-name=ld)" "$(command -v "${cxx%-g++*}-gcc" || true)"; do
    [ -n "$prog" ] && [ -e "$prog" ] && readlink -f "$prog" >>"$work/programs"
  done
  # CMake writes the generated sources (the page, the WebView2 loader) and the commands.
  for prog in "$(cached CMAKE_COMMAND)" "$(cached CMAKE_MAKE_PROGRAM)"; do
    [ -n "$prog" ] && [ -e "$prog" ] && readlink -f "$prog"
  done
  cat "$work/programs"
} | grep '^/' | sort -u | xargs -r -d '\n' readlink -f | grep -v -e "^$build/" -e "^$source_dir/" |
  sort -u >"$work/files"

# The libraries the programs that make the bytes run with (GMP and MPFR fold the
# compiler's constants; a C library's sort can order equal-ranked sections).
sort -u "$work/programs" | while read -r p; do
  ldd "$p" 2>/dev/null | sed -n 's/.*=> \(\/[^ ]*\).*/\1/p'
done | sort -u | xargs -r -d '\n' readlink -f | sort -u >"$work/runtime"

# "package file" for each file a package owns, from dpkg's lists of installed files
# (one dpkg-query -S per file takes seconds).
owners() {
  [ -s "$1" ] || return 0
  { grep -F -x -f "$1" /var/lib/dpkg/info/*.list || true; } |
    sed -E 's|^/var/lib/dpkg/info/([^/]*)\.list:|\1 |' | sort -u
}
# dpkg knows a file by the path its package put it under: where /lib is a link to
# /usr/lib, a library in /usr/lib is /lib's; such files are asked for again.
unowned() {
  awk 'NR == FNR { owned[$2] = 1; next } !($0 in owned)' "$2" "$1"
}
known() {
  owners "$1" >"$2"
  unowned "$1" "$2" | sed -n 's#^/usr\(/s\?bin/\|/lib/\|/lib64/\)#\1#p' >"$2.merged"
  owners "$2.merged" | awk '{ $2 = "/usr" $2; print }' >>"$2"
  sort -u -o "$2" "$2"
}
known "$work/files" "$work/owned"
known "$work/runtime" "$work/owned-runtime"
# A package outside the release's set would make a BUILDINFO that nothing rebuilds.
release_packages >"$work/allowed"
outside=$(awk '{ sub(/:.*/, "", $1); print $1 }' "$work/owned" "$work/owned-runtime" | sort -u |
  { grep -v -x -F -f "$work/allowed" || true; })
if [ -n "$outside" ]; then
  echo "buildinfo: packages outside scripts/release-packages.txt made the exe: $(paste -sd' ' <<<"$outside")" >&2
  echo "buildinfo: scripts/rebuild.sh installs only the packages named there; add these once they are checked" >&2
  exit 1
fi

# One line per package: name, version, and what its files gave: programs first, then
# libraries and objects, then the number of headers.
list() {
  awk '{print $1}' "$1" | sort -u | while read -r pkg; do
    version=$(dpkg-query -W -f='${Version}' "$pkg")
    what=$(awk -v p="$pkg" '$1 == p {print $2}' "$1" |
      awk 'NR == FNR { prog[$0] = 1; next }
        { n = split($0, part, "/"); base = part[n] }
        /\/include[^/]*\// { headers++; next }
        $0 in prog { progs = progs (progs ? ", " : "") base; next }
        { libs[++nl] = base }
        END {
          out = progs
          for (i = 1; i <= nl && i <= 4; i++) out = out (out ? ", " : "") libs[i]
          if (nl > 4) out = out " and " (nl - 4) " more"
          if (headers) out = out (out ? ", " : "") headers " headers"
          print out
        }' "$work/programs" -)
    printf 'deb %-36s %-28s %s\n' "$pkg" "$version" "$what"
  done
}

. /etc/os-release
echo "system $PRETTY_NAME, $(cat /etc/debian_version 2>/dev/null || echo "?"), $(uname -m)"
sdk=$(ls -d "$build"/webview2/packages/microsoft.web.webview2/*/ 2>/dev/null | head -1)
if [ -n "$sdk" ]; then
  version=$(basename "$sdk")
  nupkg=$sdk/microsoft.web.webview2.$version.nupkg
  echo "webview2-sdk Microsoft.Web.WebView2 $version (NuGet, restored by scripts/webview2-sdk.sh)"
  echo "webview2-nupkg-sha256 $(sha256sum "$nupkg" | cut -d' ' -f1)"
  echo "webview2-loader-sha256 $(sha256sum "$sdk/build/native/x64/WebView2Loader.dll" | cut -d' ' -f1)"
fi
if command -v dotnet >/dev/null; then
  echo "tool dotnet $(dotnet --version 2>/dev/null </dev/null) (restores the WebView2 SDK, whose digest is above)"
fi
echo
echo "# Debian packages whose files made the exe: compiler, binutils, the Windows headers"
echo "# and libraries, the headers the sources include, and the programs that generate"
echo "# inputs during the build (Python draws the icon, CMake embeds the page)."
list "$work/owned"
echo
echo "# Debian packages of the libraries those programs run with."
list "$work/owned-runtime"
left=$(unowned "$work/files" "$work/owned"; unowned "$work/runtime" "$work/owned-runtime")
if [ -n "$left" ]; then
  echo
  echo "# Files of no Debian package that the build used."
  echo "$left" | sed 's/^/file /'
fi
