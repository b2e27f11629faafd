#!/usr/bin/env bash
# Makes the H.264 test streams of the stream parser tests and their expected header values.
#
# For every stream NAME it writes tests/data/h264/NAME.264 (Annex B elementary stream) and
# NAME.trace: ffmpeg's trace_headers output of the stream's packets, one line per NAL unit
# header ("Sequence Parameter Set", "Slice Header" ...) or syntax element ("name = value"),
# with the bit positions and bit strings removed. The tests read the trace and compare every
# element the parser keeps. For the length-prefixed (MP4-style) input it also writes, from the
# stream "lp_source", lp_source_lpN.avcc (the decoder configuration record with N-byte lengths) and
# lp_source_lpN.lp (the access units as [32-bit little-endian size][N-byte-length-prefixed units]).
# Usage: scripts/teststreams/h264.sh   (needs ffmpeg with libx264, and python3)
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
ts_require ffmpeg python3

out="$TS_ROOT/tests/data/h264"
mkdir -p "$out"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

src="testsrc=size=64x48:rate=25"
# The synthetic sources are RGB: 4:2:0 unless a stream asks for another format.
x264() { ts_encode "$work/$1.264" "$2" "$3" -c:v libx264 -pix_fmt yuv420p "${@:4}"; }

# name | source | frames | encoder arguments
x264 aud_slices "$src" 5 -bf 2 -x264-params aud=1:slices=3:ref=2
x264 bpyramid "$src" 9 -bf 3 -x264-params b-pyramid=normal:ref=2:keyint=9
x264 nob_poc2 "$src" 4 -bf 0 -profile:v main -x264-params ref=2
x264 weighted "testsrc=size=64x48:rate=25,fade=in:0:8" 8 -bf 2 -x264-params weightp=2:weightb=1:ref=3
x264 cavlc_baseline "$src" 4 -profile:v baseline -x264-params ref=2
x264 cqm "$src" 3 -bf 1 -x264-params "cqm4iy=6,12,12,18,18,18,24,24,24,24,30,30,30,36,36,40:cqm8p=$(python3 -c "print(','.join(str(10+i//3) for i in range(64)))")"
x264 cqm_jvt "$src" 3 -bf 1 -x264-params cqm=jvt
x264 mbaff "smptebars=size=64x64:rate=25" 4 -bf 1 -flags +ilme+ildct -x264-params tff=1
x264 hrd_pic_struct "$src" 4 -bf 1 -b:v 200k -maxrate 200k -bufsize 400k -x264-params nal-hrd=cbr:pic-struct=1
x264 open_gop "$src" 8 -bf 2 -x264-params open-gop=1:keyint=4:min-keyint=4:scenecut=0
x264 crop1080 "testsrc=size=1920x1080:rate=25" 2 -crf 45 -preset ultrafast -x264-params keyint=2
x264 high10 "$src" 3 -pix_fmt yuv420p10le -bf 1
x264 high422 "$src" 3 -pix_fmt yuv422p -bf 1
x264 lossless444 "$src" 2 -pix_fmt yuv444p -qp 0
# Small enough that every NAL unit fits a 1-byte length.
x264 lp_source "color=c=gray:size=32x32:rate=25" 4 -bf 1 -crf 40 -x264-params aud=1:slices=2

for f in "$work"/*.264; do
    name="$(basename "$f" .264)"
    cp "$f" "$out/$name.264"
    ts_trace "$f" | python3 -c '
import re, sys
elem = re.compile(r"^\d+\s+(\S+)\s+[01]* = (-?\d+)$")
started = False
for line in sys.stdin:
    line = line.rstrip("\n")
    if line.startswith("Packet:"):
        started = True
        print("Packet")
        continue
    if not started:
        continue  # the extradata the demuxer gathered repeats what the packets hold
    m = elem.match(line)
    if m:
        name = m.group(1)
        if name in ("cabac_alignment_one_bit", "rbsp_stop_one_bit", "rbsp_alignment_zero_bit") or \
                name.startswith(("user_data_payload_byte", "uuid_iso_iec_11578")):
            continue
        print("%s = %s" % (m.group(1), m.group(2)))
    elif line and not line[0].isdigit():
        print(line)
' >"$out/$name.trace"
done

# Length-prefixed versions of one stream: configuration record plus access units.
python3 - "$out/lp_source.264" "$out" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
units, i, n = [], 0, len(data)
starts = []
while i + 3 <= n:
    if data[i:i + 3] == b"\x00\x00\x01":
        starts.append(i + 3)
        i += 3
    else:
        i += 1
for k, s in enumerate(starts):
    e = starts[k + 1] - 3 if k + 1 < len(starts) else n
    while e > s and data[e - 1] == 0:
        e -= 1
    units.append(data[s:e])
sps = [u for u in units if u[0] & 0x1F == 7]
pps = [u for u in units if u[0] & 0x1F == 8]
aus, cur = [], []
for u in units:
    t = u[0] & 0x1F
    if t == 9 and cur:
        aus.append(cur)
        cur = []
    if t in (6, 7, 8):
        continue  # parameter sets travel in the configuration record; the encoder's SEI is dropped
    cur.append(u)
if cur:
    aus.append(cur)
for size in (1, 2, 4):
    assert max(len(u) for au in aus for u in au) < (1 << (8 * size)), "a unit too large for %d-byte lengths" % size
    rec = bytes([1, sps[0][1], sps[0][2], sps[0][3], 0xFC | (size - 1), 0xE0 | len(sps)])
    for u in sps:
        rec += struct.pack(">H", len(u)) + u
    rec += bytes([len(pps)])
    for u in pps:
        rec += struct.pack(">H", len(u)) + u
    open("%s/lp_source_lp%d.avcc" % (sys.argv[2], size), "wb").write(rec)
    with open("%s/lp_source_lp%d.lp" % (sys.argv[2], size), "wb") as f:
        for au in aus:
            body = b"".join(len(u).to_bytes(size, "big") + u for u in au)
            f.write(struct.pack("<I", len(body)) + body)
PY
ls -la "$out"
