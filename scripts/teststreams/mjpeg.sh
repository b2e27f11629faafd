#!/usr/bin/env bash
# Makes the Motion-JPEG test inputs of the stream parser tests and their expected records.
#
# Writes under tests/data/mjpeg/:
#   frame.jpg    one 64x48 image (a progressive frame)
#   fields.jpg   two 64x24 images back to back (the two fields of an interlaced frame)
#   NAME.expected  one line per image: offset=<start> length=<bytes> width= height=
#   frames420.mjpeg  four 64x48 4:2:0 images, one per input (the decoder's framemd5 tests)
#   fields420.mjpeg  two 64x24 4:2:0 images in one input: a field pair, bottom field first
# (the images of frame.jpg and fields.jpg are 4:4:4, which the decoder's tests use as such).
# Packet sizes and the frame-header sizes (X, Y) come from ffmpeg's trace_headers.
# Usage: scripts/teststreams/mjpeg.sh   (needs ffmpeg)
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
ts_require ffmpeg

out="$TS_ROOT/tests/data/mjpeg"
mkdir -p "$out"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

ts_encode "$work/frame.mjpeg" "testsrc=size=64x48:rate=25" 1 -c:v mjpeg -f mjpeg
ts_encode "$work/fields.mjpeg" "testsrc=size=64x24:rate=25" 2 -c:v mjpeg -f mjpeg
ts_encode "$work/frames420.mjpeg" "testsrc=size=64x48:rate=25" 4 -c:v mjpeg -pix_fmt yuvj420p -f mjpeg
# Two different pictures, so that fields put into each other's rows do not go unnoticed.
ts_encode "$work/bottom420.mjpeg" "testsrc=size=64x24:rate=25" 1 -c:v mjpeg -pix_fmt yuvj420p -f mjpeg
ts_encode "$work/top420.mjpeg" "smptebars=size=64x24:rate=25" 1 -c:v mjpeg -pix_fmt yuvj420p -f mjpeg
cat "$work/bottom420.mjpeg" "$work/top420.mjpeg" >"$work/fields420.mjpeg"

# expected NAME: one line per packet (image), offsets accumulated over the packets.
expected() {
    ts_trace "$work/$1.mjpeg" | awk '
        /^Packet: / { size[n + 0] = $2; n++ }
        /^[0-9]+ +Y +/ { y[m + 0] = $NF }
        /^[0-9]+ +X +/ { x[m + 0] = $NF; m++ }
        END { off = 0; for (i = 0; i < n; i++) { printf "offset=%d length=%d width=%d height=%d\n", off, size[i], x[i], y[i]; off += size[i] } }'
}

cp "$work/frame.mjpeg" "$out/frame.jpg"
expected frame >"$out/frame.expected"
cp "$work/fields.mjpeg" "$out/fields.jpg"
expected fields >"$out/fields.expected"
for name in frames420 fields420; do
    cp "$work/$name.mjpeg" "$out/$name.mjpeg"
    expected "$name" >"$out/$name.expected"
done
