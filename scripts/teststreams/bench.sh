#!/usr/bin/env bash
# Makes the streams of the stream parser benchmark in the folder given (default build/bench-streams):
#   h264_1080p.264  1920x1080 High profile, CABAC, B-pictures, 4 slices per picture, 60 pictures
#   mpeg2_1080p.m2v 1920x1080 MPEG-2 with B-pictures, 60 pictures
# The benchmark runs this script itself when the streams are missing.
# Usage: scripts/teststreams/bench.sh [folder]   (needs ffmpeg with libx264)
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
ts_require ffmpeg

out="${1:-$TS_ROOT/build/bench-streams}"
mkdir -p "$out"
src="testsrc2=size=1920x1080:rate=25"
ts_encode "$out/h264_1080p.264" "$src" 60 -c:v libx264 -pix_fmt yuv420p -preset veryfast -b:v 8M -bf 3 \
    -x264-params cabac=1:slices=4:keyint=30
ts_encode "$out/mpeg2_1080p.m2v" "$src" 60 -c:v mpeg2video -pix_fmt yuv420p -b:v 15M -bf 2 -g 15 -f mpeg2video
