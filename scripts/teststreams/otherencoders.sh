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
#     s422            4:2:2 baseline
#     s422_extended   the 4:2:2 picture with its frame header marked extended Huffman (C1)
#     progressive, arithmetic, s444, s440, grey, rgb    (refused by the decoder)
#     precision12     the baseline picture with 12 written as its sample precision (refused)
#     cut             the baseline picture without its last 100 bytes (refused by the parser)
#     cmyk            a 192x144 frame header of four components and an empty scan (refused)
#   jpeg_640x480.jpg, jpeg_odd.jpg: baseline 4:2:0 pictures of 640x480 and 227x149
#   jpeg_s422_odd.jpg: a 4:2:2 baseline picture of 227x149
#   camera422_1.jpg .. camera422_6.jpg: 320x240 4:2:2 pictures by ffmpeg, taken out of an AVI as
#     cameras write it; 1-3 with their own (optimised) Huffman tables, 4-6 coded with the default
#     tables and stripped of them
#   fields422.jpg: two 4:2:2 field images of 175x36 in one input, the bottom field first
#   4:2:2 pictures have NAME.nv12md5 in place of a framemd5: per picture (per field for
#   fields422) the MD5 of the NV12 the decoder should give, made from ffmpeg's yuvj422p output
#   of each image alone: luma rows, then the U and the V rows, each chroma row the rounded mean
#   ((a + b + 1) >> 1) of the two 4:2:2 rows it covers, an odd last row alone
#   mpeg4_interlaced_2b.m4v: interlaced MPEG-4 (field DCT and motion), two B-VOPs in a row
#   mpeg4_odd.m4v: MPEG-4 of 175x143
#   mpeg4_xvid.m4v: Xvid (ffmpeg's libxvid), two B-VOPs in a row, groups of 12 each with its
#     configuration headers repeated, with not-coded VOPs; fed whole in one input. Its framemd5
#     takes ffmpeg's standard inverse transform (-idct simple): ffmpeg picks Xvid's own transform
#     from the encoder's user data, which a driver is not handed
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
cjpeg -sample 1x1 -outfile jpeg_s444.jpg src.ppm
cjpeg -sample 1x2 -outfile jpeg_s440.jpg src.ppm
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
s422 = open('jpeg_s422.jpg', 'rb').read()
sof = s422.find(b'\xff\xc0')
open('jpeg_s422_extended.jpg', 'wb').write(s422[:sof + 1] + b'\xc1' + s422[sof + 2:])
PY
for name in baseline optimized restart65496 fill trailing_ff; do framemd5 mjpeg "jpeg_$name.jpg"; done

for size in 640x480 227x149; do
    name="jpeg_$size"
    [ "$size" = 227x149 ] && name=jpeg_odd
    pattern "$name.ppm" "$size"
    cjpeg -sample 2x2 -outfile "$name.jpg" "$name.ppm"
    framemd5 mjpeg "$name.jpg"
done

pattern jpeg_s422_odd.ppm 227x149
cjpeg -sample 2x1 -outfile jpeg_s422_odd.jpg jpeg_s422_odd.ppm

# Cameras' MJPEG: an AVI of 4:2:2 pictures, taken apart into its images.
ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i "testsrc=size=320x240:rate=25" -frames:v 6 \
    -c:v mjpeg -pix_fmt yuvj422p -huffman optimal -bitexact -f avi camera_optimal.avi
ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i "testsrc=size=320x240:rate=25" -frames:v 6 \
    -c:v mjpeg -pix_fmt yuvj422p -huffman default -bitexact -f avi camera_default.avi
ffmpeg -hide_banner -loglevel error -nostdin -y -i camera_optimal.avi -c copy -f image2 camera_optimal_%d.jpg
ffmpeg -hide_banner -loglevel error -nostdin -y -i camera_default.avi -c copy -f image2 camera_default_%d.jpg
for n in 1 2 3; do cp "camera_optimal_$n.jpg" "camera422_$n.jpg"; done
python3 - <<'PY'
# Pictures 4-6 of the default-table AVI without their DHT segments.
for n in (4, 5, 6):
    data = open('camera_default_%d.jpg' % n, 'rb').read()
    out, i = bytearray(data[:2]), 2
    while data[i + 1] != 0xDA:
        length = 2 + (data[i + 2] << 8 | data[i + 3])
        if data[i + 1] != 0xC4:
            out += data[i:i + length]
        i += length
    assert len(out) < i, 'no Huffman tables to strip'
    open('camera422_%d.jpg' % n, 'wb').write(bytes(out + data[i:]))
PY
rm -f camera_*.avi camera_optimal_*.jpg camera_default_*.jpg

# An interlaced pair: two different 4:2:2 pictures, so that fields put into each other's rows
# do not go unnoticed.
ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i "testsrc=size=175x36" -frames:v 1 -c:v mjpeg \
    -pix_fmt yuvj422p -bitexact -f mjpeg field422_bottom.jpg
ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i "smptebars=size=175x36" -frames:v 1 -c:v mjpeg \
    -pix_fmt yuvj422p -bitexact -f mjpeg field422_top.jpg
cat field422_bottom.jpg field422_top.jpg >fields422.jpg

nv12md5() {  # NAME WIDTH HEIGHT IMAGE...: NAME.nv12md5 of the images, each decoded alone
    local name="$1" width="$2" height="$3"
    shift 3
    : >"$name.yuv"
    for image in "$@"; do
        ffmpeg -hide_banner -loglevel error -nostdin -y -i "$image" -f rawvideo -pix_fmt yuvj422p - >>"$name.yuv"
    done
    python3 - "$name" "$width" "$height" <<'PY'
import hashlib
import sys
name, w, h = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
cw = (w + 1) // 2
raw = open(name + '.yuv', 'rb').read()
size = w * h + 2 * cw * h
assert raw and len(raw) % size == 0, 'ffmpeg gave no whole 4:2:2 pictures'
with open(name + '.nv12md5', 'w') as out:
    for k in range(len(raw) // size):
        picture = raw[k * size:(k + 1) * size]
        md5 = hashlib.md5(picture[:w * h])
        for plane in (picture[w * h:w * h + cw * h], picture[w * h + cw * h:]):
            for y in range(0, h, 2):
                a = plane[y * cw:(y + 1) * cw]
                b = plane[min(y + 1, h - 1) * cw:(min(y + 1, h - 1) + 1) * cw]
                md5.update(bytes((p + q + 1) >> 1 for p, q in zip(a, b)))
        out.write('%d, %s\n' % (k, md5.hexdigest()))
PY
    rm -f "$name.yuv"
}
nv12md5 jpeg_s422 192 144 jpeg_s422.jpg
nv12md5 jpeg_s422_extended 192 144 jpeg_s422_extended.jpg
nv12md5 jpeg_s422_odd 227 149 jpeg_s422_odd.jpg
nv12md5 camera422 320 240 camera422_1.jpg camera422_2.jpg camera422_3.jpg camera422_4.jpg camera422_5.jpg \
    camera422_6.jpg
nv12md5 fields422 175 36 field422_bottom.jpg field422_top.jpg
rm -f field422_*.jpg

encode() {  # OUT SOURCE FRAMES ENCODER-ARGS...
    local file="$1" source="$2" frames="$3"
    shift 3
    ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i "$source" -frames:v "$frames" -bitexact \
        -flags +bitexact "$@" "$file"
}
encode mpeg4_interlaced_2b.m4v "testsrc=size=64x64:rate=30000/1001" 10 -c:v mpeg4 -bf 2 -g 10 \
    -flags +bitexact+ildct+ilme -f m4v
encode mpeg4_odd.m4v "testsrc=size=175x143:rate=25" 6 -c:v mpeg4 -bf 1 -g 6 -f m4v
encode mpeg4_xvid.m4v "testsrc=size=96x64:rate=25" 30 -c:v libxvid -bf 2 -g 12 -f m4v
for name in mpeg4_interlaced_2b mpeg4_odd; do framemd5 m4v "$name.m4v"; done
ffmpeg -hide_banner -loglevel error -nostdin -y -threads 1 -flags unaligned -idct simple -f m4v -i mpeg4_xvid.m4v \
    -fps_mode passthrough -f framemd5 mpeg4_xvid.framemd5
rm -f ./*.ppm
