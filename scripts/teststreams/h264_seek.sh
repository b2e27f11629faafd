#!/usr/bin/env bash
# Makes, when a test runs, open-GOP H.264 streams to seek in: x264's output whose key pictures are
# I pictures that are not IDR pictures, as in broadcast recordings. For each NAME:
#   NAME/00001.h264 ...  the stream's packets as ffmpeg's parser cuts them, one access unit each
#   NAME.ipackets        the packets that start such an I picture, one position (from 1) a line
#   NAME_iK.framemd5     ffmpeg's decode of the stream cut at its K-th such I picture (K = 1, 3):
#                        the pictures from that I picture on
#   NAME_iK.leading      the pictures ffmpeg withholds before those (see ts_h264_cut)
# Streams:
#   seek_tff      interlaced frames (MBAFF, top field first), normal B pyramid of 3 B pictures,
#                 4 reference frames, GOPs of 25
#   seek_weighted strict B pyramid of 3 B pictures, 5 reference frames, weighted P prediction with
#                 duplicate references, GOPs of 30
# Usage: scripts/teststreams/h264_seek.sh OUT-DIR   (needs ffmpeg with libx264, python3)
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
ts_require ffmpeg python3

out="$1"
mkdir -p "$out"

# name | frames | source | encoder arguments
while read -r name frames source args; do
    ts_encode "$out/$name.264" "$source" "$frames" -c:v libx264 -pix_fmt yuv420p $args
    mkdir -p "$out/$name"
    ffmpeg -hide_banner -loglevel error -nostdin -y -i "$out/$name.264" -c copy -f image2 "$out/$name/%05d.h264"
    python3 "$TS_ROOT/scripts/teststreams/h264_cut.py" --i-packets "$out/$name"/*.h264 > "$out/$name.ipackets"
    for k in 1 3; do
        ts_h264_cut "$out/$name.264" "$out/${name}_i$k" "$k"
        rm -f "$out/${name}_i$k.264"
    done
done << STREAMS
seek_tff 110 testsrc2=size=192x160:rate=25 -x264-params interlaced=1:tff=1:ref=4:bframes=3:b-pyramid=normal:open-gop=1:keyint=25:min-keyint=25:scenecut=0
seek_weighted 110 testsrc2=size=176x144:rate=25 -x264-params ref=5:bframes=3:b-pyramid=strict:weightp=2:open-gop=1:keyint=30:min-keyint=30:scenecut=0
STREAMS
