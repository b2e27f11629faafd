#!/usr/bin/env bash
# Makes, when a test runs, H.264 streams that start as recordings do: x264's open-GOP output cut at
# its first I picture that is not an IDR picture (ts_h264_cut). Their order counts start below 0
# and pass through 0 at a picture that is no IDR, and their first memory management control
# operations name pictures from before the cut. Beside each NAME.264:
#   NAME.framemd5  ffmpeg's decode of it: the pictures from the I picture on
#   NAME.leading   the pictures ffmpeg withholds before those (they refer to pictures before the cut)
# Streams:
#   cut_pyramid.264  B pyramid of 5 B pictures, 3 reference frames, GOPs of 24
#   cut_mbaff.264    interlaced frames (MBAFF, top field first), strict B pyramid of 3 B pictures,
#                    4 reference frames, GOPs of 18
# Usage: scripts/teststreams/h264_cut.sh OUT-DIR   (needs ffmpeg with libx264, python3)
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
ts_require ffmpeg python3

out="$1"
mkdir -p "$out"

# name | source | encoder arguments (a fixed B pattern, so that B pictures precede each I picture)
while read -r name source args; do
    ts_encode "$out/${name}_full.264" "$source" 120 -c:v libx264 -pix_fmt yuv420p $args
    ts_h264_cut "$out/${name}_full.264" "$out/$name"
    rm -f "$out/${name}_full.264"
done << STREAMS
cut_pyramid testsrc2=size=128x96:rate=25 -x264-params ref=3:bframes=5:b-adapt=0:b-pyramid=normal:open-gop=1:keyint=24:min-keyint=24:scenecut=0
cut_mbaff testsrc2=size=128x96:rate=25 -vf setfield=tff -flags +ildct -x264-params ref=4:bframes=3:b-adapt=0:b-pyramid=strict:open-gop=1:keyint=18:min-keyint=18:scenecut=0
STREAMS
