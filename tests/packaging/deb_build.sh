#!/usr/bin/env bash
# Builds the Debian package with CPack into OUT_DIR, for the package tests that follow.
# Usage: deb_build.sh BUILD_DIR OUT_DIR HAS_SHELL(ON/OFF) [SANITIZERS]
source "$(dirname "$0")/common.sh"
build=$1 out=$2 has_shell=$3 sanitizers=${4:-}
rm -rf "$out"
[ "$has_shell" = ON ] || skip "the shell is not built (QM_GUI=OFF), so there is nothing to package"
[ -z "$sanitizers" ] || skip "a build with sanitizers ($sanitizers) is not what ships; the package is tested in plain builds"
need cpack dpkg-deb dpkg-shlibdeps

mkdir -p "$out"
if ! (cd "$build" && cpack -G DEB -B "$out") >"$out/cpack.log" 2>&1; then
    cat "$out/cpack.log"
    fail "cpack -G DEB failed"
fi
debs=("$out"/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -s "${debs[0]}" ] || fail "cpack made ${#debs[@]} packages: ${debs[*]}"
echo "built ${debs[0]##*/}"
