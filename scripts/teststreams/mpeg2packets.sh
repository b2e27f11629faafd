#!/usr/bin/env bash
# Cuts, at test time, the shared MPEG-2 conformance streams into the packets ffmpeg's parser
# makes of them (as a transport or program stream demuxer hands them over: the two fields of a
# field pair in one packet), one folder per stream: OUTDIR/NAME/00001.m2v, 00002.m2v, ...
# Streams absent from the shared folder are left out; nothing is written into the repository.
# Usage: scripts/teststreams/mpeg2packets.sh OUTDIR [SHARED-TESTDATA-DIR]   (needs ffmpeg)
set -euo pipefail
command -v ffmpeg >/dev/null || {
    echo "missing tool: ffmpeg" >&2
    exit 1
}
out="$1"
shared="${2:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)/shared/testdata}"
mkdir -p "$out"
for name in mpeg2-sony-ct3 mpeg2-tcela-8-fp-dp mpeg2-sony-ct1; do
    [ -f "$shared/$name.m2v" ] || continue
    mkdir -p "$out/$name"
    ffmpeg -hide_banner -loglevel error -nostdin -y -i "$shared/$name.m2v" -c copy -f image2 "$out/$name/%05d.m2v"
done
