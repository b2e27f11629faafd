#!/usr/bin/env bash
# Writes NAME.framemd5 beside every committed stream the decoder's whole-chain tests compare:
# ffmpeg's hash of each decoded picture in display order, every picture in its native 4:2:0
# format at its visible size (passthrough frame-rate mode, no conversion).
# For the MPEG-4 streams and the MJPEG frames also NAME.order: the display order ffprobe
# -show_frames gives, one line per picture with its position in decode order (from 0), found by
# the packet each frame came from.
# Usage: scripts/teststreams/framemd5.sh   (needs ffmpeg, ffprobe)
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
ts_require ffmpeg ffprobe

framemd5() {  # demuxer file
    ffmpeg -hide_banner -loglevel error -nostdin -y -f "$1" -i "$2" -fps_mode passthrough \
        -f framemd5 "${2%.*}.framemd5"
}

display_order() {  # demuxer file
    local packets
    packets="$(ffprobe -v error -f "$1" -show_entries packet=pos -of csv=p=0 "$2")"
    ffprobe -v error -threads 1 -f "$1" -show_entries frame=pkt_pos -of csv=p=0 "$2" |
        awk -v packets="$packets" 'BEGIN { n = split(packets, p, "\n"); for (i = 1; i <= n; i++) index_of[p[i]] = i - 1 }
            { print index_of[$1] }' >"${2%.*}.order"
}

for name in aud_slices bpyramid nob_poc2 weighted cavlc_baseline cqm cqm_jvt mbaff hrd_pic_struct \
    open_gop crop1080 lp_source; do
    framemd5 h264 "$TS_ROOT/tests/data/h264/$name.264"
done
for name in mpeg2_ipb mpeg2_interlaced mpeg2_matrices; do
    framemd5 mpegvideo "$TS_ROOT/tests/data/mpeg2/$name.m2v"
done
# interlaced_partitioned is left out: ffmpeg decodes its own stream with both tools with errors.
for name in ipb matrices_qpel interlaced partitioned; do
    framemd5 m4v "$TS_ROOT/tests/data/mpeg4/$name.m4v"
    display_order m4v "$TS_ROOT/tests/data/mpeg4/$name.m4v"
done
# The MJPEG demuxer splits at each image, so a field pair gets one line per field.
for name in frames420 fields420; do
    framemd5 mjpeg "$TS_ROOT/tests/data/mjpeg/$name.mjpeg"
done
display_order mjpeg "$TS_ROOT/tests/data/mjpeg/frames420.mjpeg"
