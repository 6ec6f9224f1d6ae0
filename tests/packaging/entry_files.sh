#!/usr/bin/env bash
# The desktop entry, the AppStream metainfo and the icons: valid for their tools, and saying what the program
# itself says about its identity.
# Usage: entry_files.sh SOURCE_DIR CONFIGURED_METAINFO
source "$(dirname "$0")/common.sh"
src=$1 metainfo=$2
need desktop-file-validate appstreamcli

desktop="$src/packaging/$app_id.desktop"
desktop-file-validate "$desktop" || fail "desktop-file-validate rejects $desktop"
appstreamcli validate --no-net --strict "$metainfo" || fail "appstreamcli rejects $metainfo"

manifest=$(tr '\n' ' ' <"$src/src/platform/manifest.hpp")
constant() { sed -E "s/.*$1 *= *\"([^\"]*)\".*/\\1/" <<<"$manifest"; }
identifier=$(constant kIdentifier)
description=$(constant kDescription)
version=$(constant kVersion)
[ "$identifier" = "$app_id" ] || fail "the program's identifier is '$identifier', the packaging files use $app_id"

entry() { sed -n "s/^$1=//p" "$desktop"; }
failures=0
expect() {
    if [ "$2" != "$3" ]; then
        echo "FAIL: $1 is '$2', expected '$3'" >&2
        failures=$((failures + 1))
    fi
}
expect "desktop Name" "$(entry Name)" "Quor Mirel"
expect "desktop Comment" "$(entry Comment)" "$description"
expect "desktop Exec" "$(entry Exec)" "quor-mirel-desktop"
expect "desktop Icon" "$(entry Icon)" "$identifier"
expect "desktop StartupWMClass" "$(entry StartupWMClass)" "$identifier"
# Launchers hand the shell a startup token and show launch feedback; the bus never starts it (it would get
# the bus's environment, not the user's).
expect "desktop StartupNotify" "$(entry StartupNotify)" "true"
expect "desktop DBusActivatable" "$(entry DBusActivatable)" ""
# The menu speaks all three languages, and each Chinese locale gets the script the shell itself writes for it:
# Simplified for zh_CN and zh_SG, Traditional for zh_TW, zh_HK and zh_MO.
metainfo_texts() { tr '\n' ' ' <"$metainfo" | grep -o "<$1 xml:lang=\"$2\">[^<]*</$1>" | sed -E 's/<[^>]*>//g' || true; }
for pair in zh_CN:zh_CN zh_SG:zh_CN zh_TW:zh_TW zh_HK:zh_TW zh_MO:zh_TW; do
    lang=${pair%%:*} script=${pair#*:}
    for key in Name Comment Keywords; do
        [ -n "$(entry "$key\\[$lang\\]")" ] || { echo "FAIL: desktop $key[$lang] is missing" >&2; failures=$((failures + 1)); }
        expect "desktop $key[$lang]" "$(entry "$key\\[$lang\\]")" "$(entry "$key\\[$script\\]")"
    done
    for element in summary p; do
        [ -n "$(metainfo_texts "$element" "$lang")" ] ||
            { echo "FAIL: metainfo has no $element in $lang" >&2; failures=$((failures + 1)); }
        expect "metainfo $element in $lang" "$(metainfo_texts "$element" "$lang")" "$(metainfo_texts "$element" "$script")"
    done
done
[ "$(entry 'Comment\[zh_CN\]')" != "$(entry 'Comment\[zh_TW\]')" ] ||
    { echo "FAIL: the Simplified and Traditional comments are the same text" >&2; failures=$((failures + 1)); }

xml() { tr '\n' ' ' <"$metainfo" | sed -E "s|.*$1.*|\\1|"; }
expect "metainfo id" "$(xml '<id>([^<]*)</id>')" "$identifier"
expect "metainfo launchable" "$(xml '<launchable type="desktop-id">([^<]*)</launchable>')" "$identifier.desktop"
expect "metainfo release" "$(xml '<release version="([^"]*)"')" "$version"

# Every bundle icon the program lists exists, and the PNGs have the size their names promise.
for icon in $(grep -o '"icons/[^"]*"' "$src/src/platform/manifest.hpp" | tr -d '"'); do
    [ -s "$src/$icon" ] || { echo "FAIL: $icon is listed by the program but missing" >&2; failures=$((failures + 1)); }
done
# Every size the package installs, and the 128 px icon at twice the pixels.
for icon in 16x16:16x16 22x22:22x22 24x24:24x24 32x32:32x32 48x48:48x48 64x64:64x64 128x128:128x128 \
    128x128@2x:256x256 256x256:256x256 512x512:512x512; do
    expect "icons/${icon%%:*}.png" "$(png_size "$src/icons/${icon%%:*}.png" 2>/dev/null || true)" "${icon#*:}"
done
grep -q '<svg' "$src/icons/symbolic.svg" || { echo "FAIL: icons/symbolic.svg is not an SVG" >&2; failures=$((failures + 1)); }
expect "icons/icon.icns magic" "$(head -c4 "$src/icons/icon.icns")" icns
expect "icons/icon.ico magic" "$(od -An -tx1 -N4 "$src/icons/icon.ico" | tr -d ' ')" 00000100

[ "$failures" -eq 0 ] || exit 1
echo "desktop entry, metainfo and icons are valid and agree with the program"
