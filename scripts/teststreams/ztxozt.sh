#!/usr/bin/env bash
# Makes the input pictures of the encoder driver stand-in tests and their expected hashes.
#
# Writes under tests/data/ztxozt/:
#   clipWxH.nv12       raw NV12 pictures (luma rows, then interleaved chroma rows), every
#                      picture different (a moving test pattern with per-picture noise)
#   clipWxH.framemd5   ffmpeg's framemd5 of the same pictures as yuv420p: what a decode of
#                      the stand-in's lossless stream must give, picture by picture
# Usage: scripts/teststreams/ztxozt.sh   (needs ffmpeg)
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
ts_require ffmpeg

out="$TS_ROOT/tests/data/ztxozt"
mkdir -p "$out"

# size | pictures
clip() {
    local size="$1" frames="$2" name="clip$1"
    ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i "testsrc2=size=$size:rate=25,noise=alls=24:allf=t" \
        -frames:v "$frames" -bitexact -pix_fmt nv12 -f rawvideo "$out/$name.nv12"
    ffmpeg -hide_banner -loglevel error -nostdin -y -f rawvideo -pix_fmt nv12 -s "$size" -i "$out/$name.nv12" \
        -autoscale 0 -pix_fmt yuv420p -bitexact -f framemd5 "$out/$name.framemd5"
}

clip 72x40 8
clip 64x48 8
clip 48x32 4
