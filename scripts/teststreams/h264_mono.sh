#!/usr/bin/env bash
# Makes, when a test runs, monochrome H.264 streams (High profile, chroma_format_idc 0; x264
# marks them full range), each with ffmpeg's framemd5 of it beside it (NAME.framemd5, ffmpeg's own
# picture format, yuvj420p with chroma 128):
#   mono.264        64x48, 12 pictures fading in: B pictures (pyramid), explicitly weighted P
#                   pictures (pred_weight_table without chroma weights), CABAC
#   mono_mbaff.264  64x64 MBAFF frames (tff) with B pictures, 6 pictures, CAVLC
#   mono_mmco5.264  64x48 CAVLC, B pictures between weighted P pictures, fading in, with
#                   memory_management_control_operation 5 written (h264_mmco5.py) after the
#                   pred_weight_table of the P pictures 5 and 9; 11 pictures
# Usage: scripts/teststreams/h264_mono.sh OUT-DIR   (needs ffmpeg with libx264, python3)
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
ts_require ffmpeg python3

out="$1"
mkdir -p "$out"
here="$(dirname "${BASH_SOURCE[0]}")"

framemd5() {  # NAME
    ffmpeg -hide_banner -loglevel error -nostdin -y -threads 1 -flags unaligned -i "$out/$1.264" -autoscale 0 \
        -fps_mode passthrough -f framemd5 "$out/$1.framemd5"
}

ts_encode "$out/mono.264" "testsrc2=size=64x48:rate=25,fade=in:0:10" 12 -c:v libx264 -pix_fmt gray -bf 2 \
    -x264-params b-pyramid=normal:weightp=2:weightb=1:ref=3:scenecut=0
ts_encode "$out/mono_mbaff.264" "testsrc2=size=64x64:rate=25" 6 -c:v libx264 -pix_fmt gray -bf 1 \
    -flags +ilme+ildct -x264-params tff=1:cabac=0
ts_encode "$out/mono_mmco5_source.264" "testsrc2=size=64x48:rate=25,fade=in:0:12" 13 -c:v libx264 -pix_fmt gray \
    -bf 1 -x264-params b-adapt=0:b-pyramid=none:scenecut=0:weightp=1:weightb=1:cabac=0:ref=1
python3 "$here/h264_mmco5.py" "$out/mono_mmco5_source.264" "$out/mono_mmco5.264" 5 9 >/dev/null
rm -f "$out/mono_mmco5_source.264"
for name in mono mono_mbaff mono_mmco5; do framemd5 "$name"; done
