#!/usr/bin/env bash
# Writes NAME.framemd5 beside every committed stream the decoder's whole-chain tests compare:
# ffmpeg's hash of each decoded picture in display order, every picture in its native 4:2:0
# format at its visible size (passthrough frame-rate mode, no conversion).
# Usage: scripts/teststreams/framemd5.sh   (needs ffmpeg)
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
ts_require ffmpeg

framemd5() {  # demuxer file
    ffmpeg -hide_banner -loglevel error -nostdin -y -f "$1" -i "$2" -fps_mode passthrough \
        -f framemd5 "${2%.*}.framemd5"
}

for name in aud_slices bpyramid nob_poc2 weighted cavlc_baseline cqm cqm_jvt mbaff hrd_pic_struct \
    open_gop crop1080 lp_source; do
    framemd5 h264 "$TS_ROOT/tests/data/h264/$name.264"
done
for name in mpeg2_ipb mpeg2_interlaced mpeg2_matrices; do
    framemd5 mpegvideo "$TS_ROOT/tests/data/mpeg2/$name.m2v"
done
