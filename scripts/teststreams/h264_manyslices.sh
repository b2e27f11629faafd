#!/usr/bin/env bash
# Makes, when a test runs, an H.264 stream of several hundred slices per picture: four 1920x1080
# pictures (I, P, B, P; High profile, CABAC), at most 16 macroblocks per slice (510 slices a
# picture), an access unit delimiter before each picture. Too large to commit.
# Usage: scripts/teststreams/h264_manyslices.sh OUT.264   (needs ffmpeg with libx264)
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
ts_require ffmpeg

ts_encode "$1" "testsrc2=size=1920x1080:rate=25" 4 -c:v libx264 -pix_fmt yuv420p -preset veryfast -bf 1 \
    -x264-params aud=1:slice-max-mbs=16
