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
