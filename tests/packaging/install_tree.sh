#!/usr/bin/env bash
# `cmake --install` into a DESTDIR puts exactly the expected files in place, the icon sizes match their folders,
# and the development companion lands where the installed shell looks for its server only when asked for.
# Usage: install_tree.sh BUILD_DIR HAS_SHELL(ON/OFF) COMPANION_IN_DEFAULT_INSTALL(ON/OFF)
source "$(dirname "$0")/common.sh"
build=$1 has_shell=$2 companion_default=$3
make_scratch

listing() { (cd "$1" && find . \( -type f -o -type l \) -printf '%P\n' | sort); }

want() {
    expected_files "$companion_default" | if [ "$has_shell" = ON ]; then cat; else grep -v -e '^usr/bin/' -e '/web-extensions/'; fi
}

DESTDIR="$scratch/plain" cmake --install "$build" --prefix /usr >/dev/null
if ! diff <(want) <(listing "$scratch/plain"); then
    fail "the installed files (right) differ from the expected list (left)"
fi
check_hicolor_sizes "$scratch/plain/usr/share"
cmp -s "$scratch/plain/usr/share/metainfo/$app_id.metainfo.xml" "$build/packaging/$app_id.metainfo.xml" ||
    fail "the installed metainfo is not the configured one"
if [ "$has_shell" = ON ]; then
    [ -x "$scratch/plain/usr/bin/quor-mirel-desktop" ] || fail "the installed shell is not executable"
fi

# The manual page names the server folder of the install it came with, whatever the prefix.
for prefix in /usr /opt/quor; do
    DESTDIR="$scratch/prefix" cmake --install "$build" --prefix "$prefix" --component shell >/dev/null
    zcat "$scratch/prefix$prefix/share/man/man1/quor-mirel-desktop.1.gz" |
        grep -qx "\.IR $prefix/libexec/quor-mirel-desktop \." ||
        fail "the manual page installed under $prefix does not name $prefix/libexec/quor-mirel-desktop"
    rm -rf "$scratch/prefix"
done

# The shell searches <its folder>/../libexec/quor-mirel-desktop for quor-mirel.
DESTDIR="$scratch/companion" cmake --install "$build" --prefix /usr --component companion >/dev/null
[ "$(listing "$scratch/companion")" = usr/libexec/quor-mirel-desktop/quor-mirel ] ||
    fail "the companion component installs: $(listing "$scratch/companion")"
[ -x "$scratch/companion/usr/libexec/quor-mirel-desktop/quor-mirel" ] || fail "the installed companion is not executable"
echo "install tree as expected"
