# Shared by the packaging tests: the identifier, the installed file list, skipping, temporary folders.
# shellcheck shell=bash
set -Eeuo pipefail
# A command that stops the script says where, instead of a bare failure.
trap 'echo "FAIL: ${BASH_SOURCE[0]##*/} stopped at line $LINENO: $BASH_COMMAND" >&2' ERR

app_id=org.quormirel.QuorMirel

# Exit status that CTest reports as "skipped".
skip() {
    echo "SKIPPED: $*"
    exit 77
}

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

need() {
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/install-deps installs it)"
    done
}

# A temporary folder removed when the script ends, whatever the outcome.
make_scratch() {
    scratch=$(mktemp -d "${TMPDIR:-/tmp}/qm-packaging.XXXXXX")
    trap 'rm -rf "$scratch"' EXIT
}

# Every file a plain install puts under the /usr prefix, sorted, relative to the root; with ON, the build
# also installs the development companion.
expected_files() {
    {
        [ "${1:-OFF}" = ON ] && echo usr/libexec/quor-mirel-desktop/quor-mirel
        cat <<LIST
usr/bin/quor-mirel-desktop
usr/libexec/quor-mirel-desktop/web-extensions/quor-mirel-frames.so
usr/share/applications/$app_id.desktop
usr/share/doc/quor-mirel-desktop/changelog.gz
usr/share/doc/quor-mirel-desktop/copyright
usr/share/man/man1/quor-mirel-desktop.1.gz
usr/share/icons/hicolor/16x16/apps/$app_id.png
usr/share/icons/hicolor/22x22/apps/$app_id.png
usr/share/icons/hicolor/24x24/apps/$app_id.png
usr/share/icons/hicolor/32x32/apps/$app_id.png
usr/share/icons/hicolor/48x48/apps/$app_id.png
usr/share/icons/hicolor/64x64/apps/$app_id.png
usr/share/icons/hicolor/128x128/apps/$app_id.png
usr/share/icons/hicolor/128x128@2/apps/$app_id.png
usr/share/icons/hicolor/256x256/apps/$app_id.png
usr/share/icons/hicolor/512x512/apps/$app_id.png
usr/share/icons/hicolor/scalable/apps/$app_id.svg
usr/share/icons/hicolor/symbolic/apps/$app_id-symbolic.svg
usr/share/metainfo/$app_id.metainfo.xml
LIST
    } | sort
}

# Width x height of a PNG, read from its header.
png_size() {
    local bytes
    bytes=$(od -An -tu1 -j16 -N8 "$1" | tr -s ' ')
    read -r w3 w2 w1 w0 h3 h2 h1 h0 <<<"$bytes"
    echo "$(((w3 << 24) | (w2 << 16) | (w1 << 8) | w0))x$(((h3 << 24) | (h2 << 16) | (h1 << 8) | h0))"
}

# Checks the hicolor PNGs under a share folder have the pixels their folder names (twice them in "@2"), and
# that the symbolic icon is an SVG.
check_hicolor_sizes() {
    local share=$1 folder got
    for folder in 16x16:16x16 22x22:22x22 24x24:24x24 32x32:32x32 48x48:48x48 64x64:64x64 128x128:128x128 \
        128x128@2:256x256 256x256:256x256 512x512:512x512; do
        got=$(png_size "$share/icons/hicolor/${folder%%:*}/apps/$app_id.png")
        [ "$got" = "${folder#*:}" ] || fail "hicolor/${folder%%:*} icon is $got, expected ${folder#*:}"
    done
    grep -q '<svg' "$share/icons/hicolor/symbolic/apps/$app_id-symbolic.svg" ||
        fail "hicolor/symbolic/apps/$app_id-symbolic.svg is not an SVG"
}
