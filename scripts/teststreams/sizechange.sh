#!/usr/bin/env bash
# Makes, when a test runs, pairs of streams of two picture sizes for each codec the decoder
# decodes on the video stand-in, for a decoder fed one stream after another: a player that goes
# to another channel, or streams joined. For each NAME (CODEC_big, CODEC_small):
#   NAME/00001.EXT ...  the stream's packets as ffmpeg's parser cuts them, one picture each
#   NAME.framemd5       ffmpeg's decode of the stream, in its own picture format
# CODEC: h264 (EXT h264), mpeg2 (m2v), mpeg4 (m4v), mjpeg (jpg). The big streams are 320x180
# (an H.264 crop of 12 rows), the small ones 176x144.
# Usage: scripts/teststreams/sizechange.sh OUT-DIR   (needs ffmpeg with libx264)
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
ts_require ffmpeg

out="$1"
mkdir -p "$out"

big="mandelbrot=size=320x180:rate=25"
small="testsrc2=size=176x144:rate=25"

# name | extension | demuxer | frames | source | encoder arguments
while read -r name ext demuxer frames source args; do
    ts_encode "$out/$name.$ext" "$source" "$frames" $args
    mkdir -p "$out/$name"
    ffmpeg -hide_banner -loglevel error -nostdin -y -f "$demuxer" -i "$out/$name.$ext" -c copy -f image2 \
        "$out/$name/%05d.$ext"
    ffmpeg -hide_banner -loglevel error -nostdin -flags unaligned -f "$demuxer" -i "$out/$name.$ext" -autoscale 0 \
        -fps_mode passthrough -f framemd5 - > "$out/$name.framemd5"
done << STREAMS
h264_big h264 h264 30 $big -pix_fmt yuv420p -c:v libx264 -profile:v high -x264-params ref=4:bframes=2:keyint=25:open-gop=1 -f h264
h264_small h264 h264 40 $small -pix_fmt yuv420p -c:v libx264 -bf 3 -g 30 -f h264
mpeg2_big m2v mpegvideo 30 $big -pix_fmt yuv420p -c:v mpeg2video -g 12 -bf 2 -f mpeg2video
mpeg2_small m2v mpegvideo 40 $small -pix_fmt yuv420p -c:v mpeg2video -g 12 -bf 2 -f mpeg2video
mpeg4_big m4v m4v 30 $big -pix_fmt yuv420p -c:v mpeg4 -g 12 -bf 2 -f m4v
mpeg4_small m4v m4v 40 $small -pix_fmt yuv420p -c:v mpeg4 -g 12 -bf 2 -f m4v
mjpeg_big jpg mjpeg 12 $big -pix_fmt yuvj420p -c:v mjpeg -f mjpeg
mjpeg_small jpg mjpeg 12 $small -pix_fmt yuvj420p -c:v mjpeg -f mjpeg
STREAMS
