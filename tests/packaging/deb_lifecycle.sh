#!/usr/bin/env bash
# The package's life on a machine: installed into a fresh root folder with dpkg, the installed shell started
# on a private X display with a companion placed where it looks for its server, its splash and then its console
# seen, quit by closing the console, started again through its desktop entry with gtk-launch, stopped with
# SIGTERM, and the package purged without leaving a file behind.
# Usage: deb_lifecycle.sh OUT_DIR COMPANION_EXE SOURCE_DIR COMPANION_IN_PACKAGE(ON/OFF)
source "$(dirname "$0")/common.sh"

if [ "${1:-}" = --inside ]; then
    shift
    source "$(dirname "$0")/lifecycle_session.sh"
    exit
fi

out=$1 companion=$2 src=$3 packaged_companion=$4
debs=("$out"/*.deb)
[ -s "${debs[0]}" ] || skip "no package was built"
[ "$(id -u)" -eq 0 ] || skip "dpkg installs into a root folder only as root; run the tests as root (CI does)"
need dpkg Xvfb openbox wmctrl xprop dbus-run-session gtk-launch
[ -x "$companion" ] || fail "no companion at $companion"
make_scratch

root="$scratch/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
# The folder's package database is empty: the libraries come from this machine, so their packages are not
# registered there.
dpkg --root="$root" --log=/dev/null --force-depends -i "${debs[0]}" >"$scratch/dpkg-install.log" 2>&1 ||
    { cat "$scratch/dpkg-install.log"; fail "dpkg -i into $root failed"; }
diff <(expected_files "$packaged_companion") <(cd "$root" && find usr \( -type f -o -type l \) | sort) ||
    fail "the installed files (right) differ from the package's list (left)"

# The companion goes where the installed shell looks for its server; what this test adds, it takes away again.
server_dir="$root/usr/libexec/quor-mirel-desktop"
made=()
if [ "$packaged_companion" != ON ]; then
    for dir in "$root/usr/libexec" "$server_dir"; do
        [ -d "$dir" ] || { mkdir "$dir" && made=("$dir" "${made[@]}"); }
    done
    cp "$companion" "$server_dir/quor-mirel"
fi

session=0
QM_ROOT=$root QM_SCRATCH=$scratch "$src/scripts/headless" "$0" --inside || session=$?

if [ "$packaged_companion" != ON ]; then
    rm "$server_dir/quor-mirel"
    for dir in "${made[@]}"; do rmdir "$dir"; done
fi
dpkg --root="$root" --log=/dev/null -P quor-mirel-desktop >"$scratch/dpkg-purge.log" 2>&1 ||
    { cat "$scratch/dpkg-purge.log"; fail "dpkg -P failed"; }
left=$(cd "$root" && find . -mindepth 1 -not -path './var' -not -path './var/lib' -not -path './var/lib/dpkg*')
[ -z "$left" ] || fail "purging left behind: $left"
left=$(cd "$root/var/lib/dpkg/info" && ls -d quor-mirel-desktop.* 2>/dev/null || true)
[ -z "$left" ] || fail "purging left package records: $left"
[ "$session" -eq 0 ] || exit "$session"
echo "installed, ran, quit and purged cleanly"
