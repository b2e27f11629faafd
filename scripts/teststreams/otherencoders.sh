#!/usr/bin/env bash
# Makes, at test time, the pictures and streams of the decoder's tests on other encoders' output,
# each with ffmpeg's framemd5 of it beside it (NAME.framemd5, ffmpeg's own picture format, every
# size decoded unaligned, one thread: with frame threads libavcodec loses the frame period of
# interlaced B-VOPs between threads and gives the second of two B-VOPs other field distances):
#   JPEG pictures by cjpeg from ffmpeg's test pattern: jpeg_<case>.jpg (192x144 unless named)
#     baseline        4:2:0 baseline
#     optimized       4:2:0, optimised Huffman tables
#     restart65496    4:2:0, restart interval 65496 (its bytes read FF D8)
#     fill            4:2:0 with a fill byte (FF) before the frame header and the end marker
#     trailing_ff     4:2:0 with a 0xFF after the end-of-image marker
#     progressive, arithmetic, s422, grey, rgb    (refused by the decoder)
#     precision12     the baseline picture with 12 written as its sample precision (refused)
#     cut             the baseline picture without its last 100 bytes (refused by the parser)
#     cmyk            a 192x144 frame header of four components and an empty scan (refused)
#   jpeg_640x480.jpg, jpeg_odd.jpg: baseline 4:2:0 pictures of 640x480 and 227x149
#   mpeg4_interlaced_2b.m4v: interlaced MPEG-4 (field DCT and motion), two B-VOPs in a row
#   mpeg4_odd.m4v: MPEG-4 of 175x143
# Usage: scripts/teststreams/otherencoders.sh OUTDIR   (needs ffmpeg, cjpeg, python3)
set -euo pipefail
command -v ffmpeg >/dev/null && command -v cjpeg >/dev/null && command -v python3 >/dev/null || {
    echo "missing tool: ffmpeg, cjpeg or python3" >&2
    exit 1
}
out="$1"
mkdir -p "$out"
cd "$out"

pattern() {  # OUT SIZE
    ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i "testsrc=size=$2" -frames:v 1 "$1"
}
framemd5() {  # demuxer file
    ffmpeg -hide_banner -loglevel error -nostdin -y -threads 1 -flags unaligned -f "$1" -i "$2" -fps_mode passthrough \
        -f framemd5 "${2%.*}.framemd5"
}

pattern src.ppm 192x144
cjpeg -sample 2x2 -outfile jpeg_baseline.jpg src.ppm
cjpeg -sample 2x2 -optimize -outfile jpeg_optimized.jpg src.ppm
cjpeg -sample 2x2 -restart 65496B -outfile jpeg_restart65496.jpg src.ppm
cjpeg -sample 2x2 -progressive -outfile jpeg_progressive.jpg src.ppm
cjpeg -sample 2x2 -arithmetic -outfile jpeg_arithmetic.jpg src.ppm
cjpeg -sample 2x1 -outfile jpeg_s422.jpg src.ppm
cjpeg -grayscale -outfile jpeg_grey.jpg src.ppm
cjpeg -rgb -outfile jpeg_rgb.jpg src.ppm
python3 - <<'PY'
data = open('jpeg_baseline.jpg', 'rb').read()
sof = data.find(b'\xff\xc0')
sos = data.find(b'\xff\xda')
# Fill bytes before the frame header and before the end marker; a 0xFF after the end.
open('jpeg_fill.jpg', 'wb').write(data[:sof] + b'\xff' + data[sof:-2] + b'\xff' + data[-2:])
open('jpeg_trailing_ff.jpg', 'wb').write(data + b'\xff')
open('jpeg_cut.jpg', 'wb').write(data[:-100])
open('jpeg_precision12.jpg', 'wb').write(data[:sof + 4] + b'\x0c' + data[sof + 5:])
components = b''.join(bytes([c, 0x11, 0]) for c in range(1, 5))
open('jpeg_cmyk.jpg', 'wb').write(b'\xff\xd8\xff\xc0\x00\x14\x08\x00\x90\x00\xc0\x04' + components +
                                  b'\xff\xda\x00\x08\x01\x01\x00\x00\x3f\x00\x00\xff\xd9')
PY
for name in baseline optimized restart65496 fill trailing_ff; do framemd5 mjpeg "jpeg_$name.jpg"; done

for size in 640x480 227x149; do
    name="jpeg_$size"
    [ "$size" = 227x149 ] && name=jpeg_odd
    pattern "$name.ppm" "$size"
    cjpeg -sample 2x2 -outfile "$name.jpg" "$name.ppm"
    framemd5 mjpeg "$name.jpg"
done

encode() {  # OUT SOURCE FRAMES ENCODER-ARGS...
    local file="$1" source="$2" frames="$3"
    shift 3
    ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i "$source" -frames:v "$frames" -bitexact \
        -flags +bitexact "$@" "$file"
}
encode mpeg4_interlaced_2b.m4v "testsrc=size=64x64:rate=30000/1001" 10 -c:v mpeg4 -bf 2 -g 10 \
    -flags +bitexact+ildct+ilme -f m4v
encode mpeg4_odd.m4v "testsrc=size=175x143:rate=25" 6 -c:v mpeg4 -bf 1 -g 6 -f m4v
for name in mpeg4_interlaced_2b mpeg4_odd; do framemd5 m4v "$name.m4v"; done
rm -f ./*.ppm
