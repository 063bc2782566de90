#!/bin/sh
# Draws the application icon and the brand logo with ImageMagick. Run from this folder;
# the PNG files it writes are committed, so the build does not need ImageMagick.
set -eu
FONT=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf

# Icon: a deep-blue rounded tile, a pale scan ring and a bold white K.
convert -size 256x256 xc:none \
  -fill '#123b5d' -draw 'roundrectangle 8,8 248,248 44,44' \
  -fill none -stroke '#1769aa' -strokewidth 18 -draw 'circle 128,128 128,40' \
  -stroke '#8fc3e6' -strokewidth 6 -draw 'arc 52,52 204,204 200,340' \
  -stroke none -fill white -font "$FONT" -pointsize 150 -gravity center -annotate +4+6 'K' \
  -strip tavro-kelvane-icon.png

# Brand logo: a wide transparent plate with a blue chevron mark and the brand word.
convert -size 340x152 xc:none \
  -fill '#1769aa' -draw 'polygon 10,20 70,76 10,132 40,132 100,76 40,20' \
  -fill '#123b5d' -draw 'polygon 54,20 114,76 54,132 84,132 144,76 84,20' \
  -fill '#123b5d' -font "$FONT" -pointsize 44 -gravity west -annotate +150+0 'TAVRO' \
  -strip tavro-brand-logo.png

# Message-box icons, drawn at 64 px and shown at 32: information, warning, error, question.
# Plain shapes in the program's palette, so boxes look the same whatever the desktop's theme.
sign() {  # sign FILE COLOUR SHAPE GLYPH Y-OFFSET
  convert -size 64x64 xc:none -fill "$2" -draw "$3" \
    -fill white -font "$FONT" -pointsize 40 -gravity center -annotate +0+"$5" "$4" \
    -strip "$1"
}
sign dialog-information.png '#1769aa' 'circle 32,32 32,2' 'i' 1
sign dialog-warning.png '#d98a00' 'polygon 32,3 62,59 2,59' '!' 7
sign dialog-error.png '#b43a42' 'circle 32,32 32,2' '×' -1
sign dialog-question.png '#2f7d6d' 'circle 32,32 32,2' '?' 1
