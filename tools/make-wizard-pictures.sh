#!/bin/sh
# Draws the graphical wizard's pictures with ImageMagick and writes them as
# XPM data into foundation/Kestrin/src/WizardPictures.cpp. Run from the top
# of the tree after changing a picture; the build itself needs none of this.
set -eu

out=foundation/Kestrin/src/WizardPictures.cpp
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fonts=/usr/share/fonts/truetype/dejavu
red='#CC2030'

convert -size 155x1 "xc:$red" "$work/rule.xpm"
convert -size 359x10 xc:white -fill "$red" -draw 'rectangle 0,6 358,8' "$work/band.xpm"
convert -size 3x59 gradient:'#e8e8ec'-'#9a9aa4' -rotate 90 "$work/grey.png"
convert -size 59x10 xc:white "$work/grey.png" -geometry +0+6 -composite -colors 32 "$work/bandEnd.xpm"
convert -size 200x59 xc:white -font "$fonts/DejaVuSans-Bold.ttf" -fill "$red" -pointsize 13 -annotate +4+17 'TARVO' \
    -fill '#3a3a44' -pointsize 30 -annotate +2+50 'Kestrin' -colors 64 "$work/logo.xpm"
convert -size 174x70 xc:white -fill "$red" -draw 'polygon 0,36 150,36 126,69 0,69' -draw 'rectangle 0,36 173,36' \
    -font "$fonts/DejaVuSansCondensed-Bold.ttf" -fill white -pointsize 12 -annotate +12+58 'Build Environment' \
    -colors 64 "$work/corner.xpm"
convert -size 32x32 xc:white -fill "$red" -draw 'roundrectangle 0,0 31,31 6,6' \
    -font "$fonts/DejaVuSans-Bold.ttf" -fill white -pointsize 24 -gravity center -annotate +0+1 'K' \
    -colors 195 "$work/icon.xpm"

{
    echo "// The wizard's pictures in XPM form, written by tools/make-wizard-pictures.sh."
    echo '#include "WizardPictures.h"'
    echo
    echo 'namespace tarvo {'
    echo 'namespace kestrin {'
    echo 'namespace pictures {'
    for name in rule band bandEnd logo corner icon; do
        echo
        echo "const char* const $name[] = {"
        # Colours as #RRGGBB (only in the colour lines: "#" is a pixel
        # character too), rows as C strings.
        sed -n '/^"/p' "$work/$name.xpm" |
            awk 'NR == 1 { split(substr($0, 2), v, " "); colours = v[3] }
                 NR > 1 && NR <= colours + 1 && match($0, /#[0-9A-F]+/) && RLENGTH == 13 {
                     c = substr($0, RSTART + 1, 12)
                     $0 = substr($0, 1, RSTART) substr(c, 1, 2) substr(c, 5, 2) substr(c, 9, 2) substr($0, RSTART + 13)
                 }
                 { sub(/,?$/, ","); print "    " $0 }' |
            sed '$ s/,$//'
        echo '};'
    done
    echo
    echo '} // namespace pictures'
    echo '} // namespace kestrin'
    echo '} // namespace tarvo'
} > "$out"
