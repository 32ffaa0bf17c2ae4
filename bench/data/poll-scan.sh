#!/usr/bin/env bash
# A scanner button wired up by hand, as udev or scanbd set-ups often do: a loop checks a flag file every
# 500 ms; when it is there the loop removes it, scans one A4 colour page at 300 dpi from SANE and writes a
# JPEG (quality 75) under a temporary name that is then renamed into the folder.
# Usage: poll-scan.sh FLAG FOLDER
set -u
flag=$1 folder=$2 n=0
while :; do
    if [[ -e $flag ]]; then
        rm -f "$flag"
        n=$((n + 1))
        scanimage -d test --mode Color --resolution 300 -x 210 -y 297 --format=pnm |
            cjpeg -quality 75 >"$folder/.scan-$n.tmp" && mv "$folder/.scan-$n.tmp" "$folder/scan-$n.jpg"
    fi
    sleep 0.5
done
