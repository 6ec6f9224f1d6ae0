#!/usr/bin/env bash
# The package's control fields and file list: its name and version, dependencies computed from the linked
# libraries, and exactly the files a plain install makes.
# Usage: deb_contents.sh OUT_DIR COMPANION_IN_PACKAGE(ON/OFF)
source "$(dirname "$0")/common.sh"
out=$1 companion=$2
debs=("$out"/*.deb)
[ -s "${debs[0]}" ] || skip "no package was built"
deb=${debs[0]}

[ "${deb##*/}" = "quor-mirel-desktop_0.6.0_$(dpkg --print-architecture).deb" ] || fail "package file ${deb##*/}"
field() { dpkg-deb -f "$deb" "$1"; }
failures=0
expect() {
    if [ "$2" != "$3" ]; then
        echo "FAIL: $1 is '$2', expected '$3'" >&2
        failures=$((failures + 1))
    fi
}
expect Package "$(field Package)" quor-mirel-desktop
expect Version "$(field Version)" 0.6.0
expect Section "$(field Section)" utils
# The server comes from a package of its own; the desktop's opener opens links and the log.
expect Recommends "$(field Recommends)" "quor-mirel, xdg-utils"
[ -n "$(field Maintainer)" ] || { echo "FAIL: no Maintainer" >&2; failures=$((failures + 1)); }
# Someone who installs only this package learns that the server is another program, and where it goes.
description=$(field Description | tr -s ' \n' ' ')
for words in "separate program, packaged as quor-mirel" "/usr/libexec/quor-mirel-desktop"; do
    grep -qF "$words" <<<"$description" ||
        { echo "FAIL: the Description does not say '$words': $description" >&2; failures=$((failures + 1)); }
done

# A Depends made by dpkg-shlibdeps names the libraries' packages with versions.
depends=$(field Depends)
names=$(sed -E 's/ \([^)]*\)//g; s/, /\n/g' <<<"$depends")
for lib in libc6 libstdc++6 libgtk-3-0 libwebkit2gtk-4.1-0 libdbus-1-3 libbrotli1; do
    grep -Fxq "$lib" <<<"$names" || { echo "FAIL: Depends lacks $lib: $depends" >&2; failures=$((failures + 1)); }
done

files=$(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sed 's|^\./||' | sort)
if ! diff <(expected_files "$companion") <(echo "$files"); then
    echo "FAIL: the package's files (right) differ from the expected list (left)" >&2
    failures=$((failures + 1))
fi
modes=$(dpkg-deb -c "$deb" | awk '$6 == "./usr/bin/quor-mirel-desktop" { print $1 }')
expect "mode of the shell" "$modes" "-rwxr-xr-x"

# The changelog's latest entry is this version; the manual page is there to read.
unpacked=$(mktemp -d "${TMPDIR:-/tmp}/qm-deb.XXXXXX")
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$deb" "$unpacked"
changelog=$unpacked/usr/share/doc/quor-mirel-desktop/changelog.gz
if [ -s "$changelog" ]; then
    expect "changelog version" "$(zcat "$changelog" | dpkg-parsechangelog -l - -S Version)" "$(field Version)"
fi
manpage=$unpacked/usr/share/man/man1/quor-mirel-desktop.1.gz
if [ -s "$manpage" ]; then
    for section in NAME SYNOPSIS DESCRIPTION OPTIONS FILES ENVIRONMENT "EXIT STATUS"; do
        zcat "$manpage" | grep -qx "\.SH \"\?$section\"\?" ||
            { echo "FAIL: the manual page has no $section section" >&2; failures=$((failures + 1)); }
    done
    for variable in QUOR_MIREL_DEVTOOLS QUOR_WEB_PASSWORD WEBKIT_DISABLE_DMABUF_RENDERER; do
        zcat "$manpage" | grep -q "$variable" ||
            { echo "FAIL: the manual page does not mention $variable" >&2; failures=$((failures + 1)); }
    done
    # The package installs under /usr, so that is where its page says the shell looks for the server.
    zcat "$manpage" | grep -q '^\.IR /usr/libexec/quor-mirel-desktop \.$' ||
        { echo "FAIL: the manual page does not name /usr/libexec/quor-mirel-desktop" >&2; failures=$((failures + 1)); }
fi

# apt resolves every dependency from this machine's package lists, without installing anything.
if command -v apt-get >/dev/null; then
    apt-get install --simulate -q "$deb" >"$out/apt-simulate.log" 2>&1 ||
        { cat "$out/apt-simulate.log"; echo "FAIL: apt cannot install the package" >&2; failures=$((failures + 1)); }
fi

[ "$failures" -eq 0 ] || exit 1
echo "package fields and contents as expected"
