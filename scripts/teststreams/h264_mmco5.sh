#!/usr/bin/env bash
# Makes, when a test runs, H.264 streams with memory_management_control_operation 5 in two of
# their pictures (h264_mmco5.py writes it into x264's output, frame_num and the order counts
# counted anew after each):
#   mmco5_p.264  Baseline, P pictures only (picture order count type 2), 12 pictures, the
#                operation in pictures 4 and 8; decodes to the same pictures as x264's stream
#   mmco5_b.264  B pictures between P pictures (type 0, 4-bit pic_order_cnt_lsb, temporal direct
#                prediction, implicit weights), the operation in the P pictures 5 and 9; the B
#                picture decoded after each and shown before it is left out: 11 pictures
# Usage: scripts/teststreams/h264_mmco5.sh OUT-DIR   (needs ffmpeg with libx264, python3)
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
ts_require ffmpeg python3

out="$1"
mkdir -p "$out"
here="$(dirname "${BASH_SOURCE[0]}")"

ts_encode "$out/mmco5_p_source.264" "testsrc=size=64x48:rate=25" 12 -c:v libx264 -pix_fmt yuv420p \
    -profile:v baseline -x264-params ref=1
ts_encode "$out/mmco5_b_source.264" "testsrc=size=64x48:rate=25" 13 -c:v libx264 -pix_fmt yuv420p -bf 1 \
    -x264-params b-adapt=0:b-pyramid=none:scenecut=0:direct=temporal:weightb=1:weightp=0:cabac=0:ref=1
python3 "$here/h264_mmco5.py" "$out/mmco5_p_source.264" "$out/mmco5_p.264" 4 8
python3 "$here/h264_mmco5.py" "$out/mmco5_b_source.264" "$out/mmco5_b.264" 5 9
rm -f "$out/mmco5_p_source.264" "$out/mmco5_b_source.264"
