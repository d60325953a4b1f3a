#!/bin/sh
# Redraws the README's pictures of the interactive program from a real embryo:
#   tools/screenshots/make_screenshots.sh [BUILD_DIR] [STACK] [SECTION]
# Defaults: build, ../shared/data/nuclei/Emb2_t501.ics, the middle section.
# Writes workstation/doc/embryo-*.png (needs xvfb-run; Pillow, when present,
# stores the pictures with a palette to keep them small).
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-"$root/build"}
stack=${2:-"$root/../shared/data/nuclei/Emb2_t501.ics"}
section=${3:-}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
xvfb-run -a -s "-screen 0 1400x1000x24" "$build/workstation/caryndel-readme-screenshots" "$stack" "$out" $section
for name in main-window iso-surfaces visualization-tool mip-contours; do
    target="$root/workstation/doc/embryo-$name.png"
    if /usr/bin/python3 -c "import PIL" 2>/dev/null; then
        /usr/bin/python3 - "$out/$name.png" "$target" <<'PY'
import sys
from PIL import Image
Image.open(sys.argv[1]).convert("RGB").quantize(colors=128, method=Image.Quantize.MEDIANCUT).save(sys.argv[2], optimize=True)
PY
    else
        cp "$out/$name.png" "$target"
    fi
    echo "$target"
done
