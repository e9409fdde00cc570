#!/usr/bin/env bash
# Renders the launcher's icon, hicolor/scalable/apps/qel-launcher.svg, into the PNG sizes that desktops ask
# the hicolor theme for. The PNGs are kept in the repository, so that a build needs no SVG renderer: run
# this again after a change to the SVG and commit what it writes.
set -euo pipefail
cd "$(dirname "$0")"
. ../../scripts/packages.sh

ensure_packages librsvg2-bin
for size in 16 24 32 48 64 128 256; do
    mkdir -p "hicolor/${size}x${size}/apps"
    rsvg-convert --width "$size" --height "$size" hicolor/scalable/apps/qel-launcher.svg \
        --output "hicolor/${size}x${size}/apps/qel-launcher.png"
done
