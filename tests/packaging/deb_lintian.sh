#!/usr/bin/env bash
# Debian's own package checker finds nothing to report on the package: no error, no warning.
# Usage: deb_lintian.sh OUT_DIR
source "$(dirname "$0")/common.sh"
out=$1
debs=("$out"/*.deb)
[ -s "${debs[0]}" ] || skip "no package was built"
need lintian

# Tags of every severity the default profile shows; lintian's own remark about running as root goes to stderr.
status=0
lintian --fail-on error,warning "${debs[0]}" >"$out/lintian.log" 2>"$out/lintian.err" || status=$?
if [ -s "$out/lintian.log" ] || [ "$status" -ne 0 ]; then
    cat "$out/lintian.log" "$out/lintian.err"
    fail "lintian reported the above (status $status)"
fi
# The hardening tags are only informational, so the run above does not show them: asked for by name, none of
# them may be there (the binaries are built with the distribution's hardening flags).
hardening=hardening-no-bindnow,hardening-no-fortify-functions,hardening-no-relro,hardening-no-pie
lintian --display-info --tags "$hardening" "${debs[0]}" >"$out/lintian-hardening.log" 2>>"$out/lintian.err" || true
if [ -s "$out/lintian-hardening.log" ]; then
    cat "$out/lintian-hardening.log"
    fail "the package's binaries are not hardened"
fi
echo "lintian reports nothing for ${debs[0]##*/}"
