#!/usr/bin/env bash
# Makes, at test time, streams with runs of more than seven B pictures between two anchors, each
# with ffmpeg's framemd5 of it beside it (NAME.framemd5):
#   mpeg2_bf12.m2v, mpeg2_bf16.m2v  MPEG-2, 40 frames, runs of 12 and 16 B pictures; the packets
#                                   ffmpeg's parser cuts from each, one frame each, in NAME/
#   mpeg4_bf16.m4v                  MPEG-4 part 2, 40 frames, runs of 16 B-VOPs
# Usage: scripts/teststreams/longbruns.sh OUTDIR   (needs ffmpeg)
set -euo pipefail
command -v ffmpeg >/dev/null || {
    echo "missing tool: ffmpeg" >&2
    exit 1
}
out="$1"
mkdir -p "$out"
cd "$out"

encode() {  # OUT CODEC B-FRAMES MUXER DEMUXER
    ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i "testsrc=size=64x48:rate=25" -frames:v 40 -bitexact \
        -flags +bitexact -c:v "$2" -bf "$3" -g 40 -f "$4" "$1"
    ffmpeg -hide_banner -loglevel error -nostdin -y -threads 1 -flags unaligned -f "$5" -i "$1" -fps_mode passthrough \
        -f framemd5 "${1%.*}.framemd5"
}
for bf in 12 16; do
    encode "mpeg2_bf$bf.m2v" mpeg2video "$bf" mpeg2video mpegvideo
    mkdir -p "mpeg2_bf$bf"
    ffmpeg -hide_banner -loglevel error -nostdin -y -i "mpeg2_bf$bf.m2v" -c copy -f image2 "mpeg2_bf$bf/%05d.m2v"
done
encode mpeg4_bf16.m4v mpeg4 16 m4v m4v
