#!/usr/bin/env bash
# Makes the example job's test streams in a directory of the caller (they are made at test time,
# not committed): H.264 Annex B streams whose pictures are cut into slices in the ways that decide
# where one access unit ends, and two streams of different sizes joined into one.
# Usage: scripts/teststreams/job.sh OUT-DIR [NAME...]   (needs ffmpeg with libx264; without names
# it makes every stream)
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
ts_require ffmpeg

out="$1"
shift
names=" $* "
mkdir -p "$out"
wanted() { [ "$names" = "  " ] || [[ "$names" == *" $1 "* ]]; }
x264() { if wanted "$1"; then ts_encode "$out/$1.264" "$2" "$3" -c:v libx264 -pix_fmt yuv420p "${@:4}"; fi; }

# name | source | frames | encoder arguments
# 1080p, 4 slices, every picture larger than the 1 MiB piece the job reads at a time.
x264 slices1080 "testsrc2=size=1920x1080:rate=25,noise=alls=60:allf=t" 3 -preset ultrafast -qp 8 \
    -x264-params slices=4:keyint=3
# 4 slices with access unit delimiters, B-pictures in between.
x264 aud4 "testsrc2=size=640x360:rate=25,noise=alls=20:allf=t" 10 -bf 2 -x264-params aud=1:slices=4:ref=2
# Baseline, a new slice every 1,500 bytes, with delimiters.
x264 smallslices "testsrc2=size=640x360:rate=25,noise=alls=20:allf=t" 6 -profile:v baseline \
    -x264-params aud=1:slice-max-size=1500
# Full range (video_full_range_flag 1).
if wanted fullrange; then
    ts_encode "$out/fullrange.264" "testsrc2=size=96x64:rate=25" 4 -c:v libx264 -pix_fmt yuvj420p -bf 1
fi
# Monochrome (4:0:0, full range as x264 marks it), fading in: B pictures and weighted P pictures.
if wanted mono; then
    ts_encode "$out/mono.264" "testsrc2=size=96x64:rate=25,fade=in:0:6" 8 -c:v libx264 -pix_fmt gray -bf 2 \
        -x264-params weightp=2
fi
# Cropped by 2 on the left and top: the chroma planes start at an odd sample.
if wanted crop; then
    ts_encode "$out/crop.264" "testsrc2=size=96x64:rate=25" 4 -c:v libx264 -pix_fmt yuv420p -bf 1 \
        -bsf:v h264_metadata=crop_left=2:crop_top=2:crop_right=4
fi
# Lossless 4:2:0 (qpprime_y_zero_transform_bypass_flag 1), which the decoder refuses.
x264 lossless420 "testsrc2=size=64x48:rate=25" 2 -qp 0
# Two sizes joined: the second stream starts with its own parameter sets and an IDR picture.
if wanted joined; then
    ts_encode "$out/joined_a.264" "testsrc2=size=160x120:rate=25" 5 -c:v libx264 -pix_fmt yuv420p -bf 2
    ts_encode "$out/joined_b.264" "testsrc=size=128x96:rate=25" 4 -c:v libx264 -pix_fmt yuv420p -bf 1
    cat "$out/joined_a.264" "$out/joined_b.264" >"$out/joined.264"
    rm -f "$out/joined_a.264" "$out/joined_b.264"
fi
