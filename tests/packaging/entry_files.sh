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

manifest=$(tr '\n' ' ' <"$src/src/settings/manifest.hpp")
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
# The menu speaks all three languages.
for lang in zh_CN zh_TW; do
    for key in Name Comment Keywords; do
        [ -n "$(entry "$key\\[$lang\\]")" ] || { echo "FAIL: desktop $key[$lang] is missing" >&2; failures=$((failures + 1)); }
    done
    for element in summary p; do
        grep -q "<$element xml:lang=\"$lang\">" "$metainfo" ||
            { echo "FAIL: metainfo has no $element in $lang" >&2; failures=$((failures + 1)); }
    done
done

xml() { tr '\n' ' ' <"$metainfo" | sed -E "s|.*$1.*|\\1|"; }
expect "metainfo id" "$(xml '<id>([^<]*)</id>')" "$identifier"
expect "metainfo launchable" "$(xml '<launchable type="desktop-id">([^<]*)</launchable>')" "$identifier.desktop"
expect "metainfo release" "$(xml '<release version="([^"]*)"')" "$version"

# Every bundle icon the program lists exists, and the PNGs have the size their names promise.
for icon in $(grep -o '"icons/[^"]*"' "$src/src/settings/manifest.hpp" | tr -d '"'); do
    [ -s "$src/$icon" ] || { echo "FAIL: $icon is listed by the program but missing" >&2; failures=$((failures + 1)); }
done
expect "icons/32x32.png" "$(png_size "$src/icons/32x32.png")" 32x32
expect "icons/128x128.png" "$(png_size "$src/icons/128x128.png")" 128x128
expect "icons/128x128@2x.png" "$(png_size "$src/icons/128x128@2x.png")" 256x256
expect "icons/256x256.png" "$(png_size "$src/icons/256x256.png")" 256x256
expect "icons/icon.icns magic" "$(head -c4 "$src/icons/icon.icns")" icns
expect "icons/icon.ico magic" "$(od -An -tx1 -N4 "$src/icons/icon.ico" | tr -d ' ')" 00000100

[ "$failures" -eq 0 ] || exit 1
echo "desktop entry, metainfo and icons are valid and agree with the program"
