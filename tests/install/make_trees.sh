#!/usr/bin/env bash
# The install tests' fixture: from the built tree BUILD, the Debian package (cpack -G DEB) and its
# files extracted with dpkg-deb into OUT/package-root, and a `cmake --install` into OUT/prefix.
#   make_trees.sh BUILD OUT
set -euo pipefail
build=$1 out=$2
unset DESTDIR
rm -rf "$out"
mkdir -p "$out"
fail() { echo "make_trees: $1" >&2; [[ -s $2 ]] && tail -n 40 "$2" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$out/package" >"$out/cpack.log" 2>&1 ||
  fail "cpack failed" "$out/cpack.log"
shopt -s nullglob
debs=("$out"/package/*.deb)
((${#debs[@]} == 1)) || fail "expected one package in $out/package, found ${#debs[@]}" "$out/cpack.log"
ln -s "${debs[0]}" "$out/package.deb"
dpkg-deb -x "${debs[0]}" "$out/package-root"

cmake --install "$build" --prefix "$out/prefix" >"$out/install.log" 2>&1 ||
  fail "cmake --install failed" "$out/install.log"
echo "make_trees: $(basename "${debs[0]}") extracted into $out/package-root; cmake --install into $out/prefix"
