#!/usr/bin/env bash
# Draws icon 128 (a PLC rack with a data-log queue arrow) into icons/128.png
# (64 pixels, the window's icon) and, twice the size, into
# icons/korvane-128x128.png (the desktop menu's icon). Needs ImageMagick. Run
# from anywhere; the PNGs are committed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
draw() { # scale size output
  convert -size "$2x$2" xc:none -affine "$1,0,0,$1,0,0" \
    -fill '#1f4e79' -stroke '#0e2a44' -strokewidth 2 -draw 'roundrectangle 3,6 60,58 8,8' \
    -fill '#dfe7ef' -stroke none -draw 'rectangle 10,14 53,40' \
    -fill '#1f4e79' -draw 'rectangle 15,18 21,36' -draw 'rectangle 25,18 31,36' \
    -fill '#3aa655' -draw 'rectangle 35,18 41,36' -draw 'rectangle 45,18 49,36' \
    -fill '#f2b134' -draw 'circle 17,22 17,20' -draw 'circle 27,22 27,20' \
    -fill '#3aa655' -stroke '#ffffff' -strokewidth 1 \
    -draw 'polygon 14,46 40,46 40,42 50,49 40,56 40,52 14,52' \
    -strip "PNG32:$3"
}
draw 1 64 "$here/128.png"
draw 2 128 "$here/korvane-128x128.png"
