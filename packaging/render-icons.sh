#!/usr/bin/env bash
# Renders icons/icon.svg into the PNG, ICO and ICNS files next to it (icons/symbolic.svg, the one-colour
# symbolic icon, is drawn by hand). The results are committed; run this again
# only after changing the mark. Needs librsvg2-bin, imagemagick and icnsutils.
set -euo pipefail
icons="$(cd "$(dirname "$0")/../icons" && pwd)"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

for size in 16 32 48 64 128 256 512; do
    rsvg-convert -w "$size" -h "$size" "$icons/icon.svg" -o "$tmp/$size.png"
done
# Every size the icon theme has a folder for that launchers, docks and software centres ask for.
for size in 16 22 24 32 48 64 128 256 512; do
    [ -e "$tmp/$size.png" ] || rsvg-convert -w "$size" -h "$size" "$icons/icon.svg" -o "$tmp/$size.png"
    cp "$tmp/$size.png" "$icons/${size}x$size.png"
done
cp "$tmp/256.png" "$icons/128x128@2x.png"
convert "$tmp"/{16,32,48,64,128,256}.png "$icons/icon.ico"
png2icns "$icons/icon.icns" "$tmp"/{16,32,48,128,256,512}.png >/dev/null
