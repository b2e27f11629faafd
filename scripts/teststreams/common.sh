#!/usr/bin/env bash
# Shared helpers of the test-stream scripts: each codec script sources this file, makes small
# elementary streams from ffmpeg's synthetic sources and writes them with their expected header
# values (taken from ffmpeg's trace_headers bitstream filter) under tests/data/<codec>/, so the
# tests themselves need no ffmpeg.
set -euo pipefail

TS_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"

ts_require() {
    for tool in "$@"; do
        command -v "$tool" >/dev/null 2>&1 || { echo "missing tool: $tool" >&2; exit 1; }
    done
}

# ts_encode OUT SOURCE FRAMES ENCODER-ARGS...: encodes FRAMES frames of a lavfi SOURCE
# (e.g. "testsrc=size=64x48:rate=25") into the raw elementary stream OUT.
ts_encode() {
    local out="$1" source="$2" frames="$3"
    shift 3
    ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i "$source" -frames:v "$frames" \
        -bitexact -flags +bitexact "$@" "$out"
}

# ts_trace IN [INPUT-ARGS...]: prints ffmpeg's trace_headers output of the stream IN (packet
# lines and syntax elements, without the log prefixes).
ts_trace() {
    local in="$1"
    shift
    ffmpeg -hide_banner -nostdin -nostats "$@" -i "$in" -c copy -bsf:v trace_headers -f null - 2>&1 |
        sed -n 's/^\[trace_headers @ [^]]*\] //p'
}

# ts_h264_cut FULL STEM [K]: cuts the H.264 stream FULL at its K-th I picture that is not an IDR
# picture (h264_cut.py; the first when K is left out) into STEM.264, with
#   STEM.framemd5  ffmpeg's decode of the cut stream: the pictures from the I picture on
#   STEM.leading   the number of pictures ffmpeg withholds before those (they refer to pictures
#                  before the cut): its -flags2 +showall count less its default count
ts_h264_cut() {
    local full="$1" stem="$2" which="${3:-1}" all
    python3 "$TS_ROOT/scripts/teststreams/h264_cut.py" "$full" "$stem.264" "$which"
    ts_framemd5 "$stem.264" > "$stem.framemd5"
    all="$(ts_framemd5 "$stem.264" -flags2 +showall | grep -vc '^#')"
    echo $((all - $(grep -vc '^#' "$stem.framemd5"))) > "$stem.leading"
}

# ts_framemd5 STREAM [DECODER-OPTIONS...]: ffmpeg's framemd5 of the pictures of STREAM, 4:2:0.
ts_framemd5() {
    ffmpeg -hide_banner -loglevel fatal -nostdin -flags unaligned "${@:2}" -i "$1" -autoscale 0 -fps_mode passthrough \
        -pix_fmt yuv420p -f framemd5 -
}
