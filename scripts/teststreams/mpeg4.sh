#!/usr/bin/env bash
# Makes the MPEG-4 part 2 test streams of the stream parser tests and their expected values.
#
# For every stream NAME it writes tests/data/mpeg4/NAME.m4v (the elementary stream) and
# NAME.expected, taken from ffmpeg's decoder log (-debug pict+startcode):
#   vol resolution=<time base> tincrbits=<n> low_delay=<0|1>
#   vop type=<I|P|B|S> qp= fcf= fcb= qpel= part= alt= top= rounding= time= tincr= trb= trd= trbf= trdf=
# one vop line per VOP in stream order (rounding is vop_rounding_type: the log prints its inverse). trb/trd (time-base units) and trbf/trdf (field periods,
# interlaced B-VOPs only) are derived here from the logged VOP times: TRD is the distance between
# the two reference VOPs, TRB that of a B-VOP from the older one, and in field periods
# 2 * (round(t / period) - round(older / period)) with the frame period of the first B-VOP.
# Usage: scripts/teststreams/mpeg4.sh   (needs ffmpeg with the mpeg4 and libxvid encoders, python3)
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
ts_require ffmpeg python3

out="$TS_ROOT/tests/data/mpeg4"
mkdir -p "$out"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

src="testsrc=size=64x48:rate=30000/1001"
ts_encode "$work/ipb.m4v" "$src" 7 -c:v mpeg4 -bf 2 -g 7 -f m4v
ts_encode "$work/matrices_qpel.m4v" "$src" 5 -c:v mpeg4 -bf 1 -g 5 -flags +qpel+bitexact -mpeg_quant 1 \
    -intra_matrix "$(python3 -c "print(','.join(str(8 + (i * 3) % 41) for i in range(64)))")" \
    -inter_matrix "$(python3 -c "print(','.join(str(16 + (i * 7) % 41) for i in range(64)))")" -f m4v
ts_encode "$work/interlaced_partitioned.m4v" "testsrc=size=64x64:rate=30000/1001" 7 -c:v mpeg4 -bf 1 -g 7 \
    -flags +ilme+ildct+bitexact -top 1 -alternate_scan 1 -data_partitioning 1 -f m4v
# Interlaced and data-partitioned apart as well: ffmpeg does not decode its own stream with both
# without errors, so the decoded-picture references use these two.
ts_encode "$work/interlaced.m4v" "testsrc=size=64x64:rate=30000/1001" 7 -c:v mpeg4 -bf 1 -g 7 \
    -flags +ilme+ildct+bitexact -top 1 -alternate_scan 1 -f m4v
ts_encode "$work/partitioned.m4v" "$src" 7 -c:v mpeg4 -bf 1 -g 7 -data_partitioning 1 -ps 100 -f m4v
# S-VOPs with global motion compensation (refused by the parser); xvid is not bit-exact.
ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i "testsrc=size=128x96:rate=25,scroll=h=0.02:v=0.01" -frames:v 8 \
    -c:v libxvid -gmc 1 -f m4v "$work/xvid_gmc.m4v"

for f in "$work"/*.m4v; do
    name="$(basename "$f" .m4v)"
    ffmpeg -hide_banner -nostdin -threads 1 -debug pict+startcode -i "$f" -f null - >"$work/$name.log" 2>&1 || true
    python3 - "$f" "$work/$name.log" >"$out/$name.expected" <<'PY'
import re, sys
data = open(sys.argv[1], 'rb').read()
vops = data.count(b'\x00\x00\x01\xb6')
log = open(sys.argv[2]).read().splitlines()
vol = [l for l in log if 'tincrbits:' in l][-1]
m = re.search(r'tb 1/(\d+), tincrbits:(\d+), qp_prec:\d+, ps:\d+, low_delay:(\d)', vol)
print('vol resolution=%s tincrbits=%s low_delay=%s' % m.groups())
pat = re.compile(r'qp:(\d+) fc:(\d+),(\d+) (\w) size:\d+ pro:\d+ alt:(\d) top:(\d) (\w)pel part:(\d) '
                 r'resync:\d w:\d+ a:\d+ rnd:(\d) .* time:(-?\d+) tincr:(\d+)')
lines = [pat.search(l) for l in log]
lines = [l for l in lines if l][-vops:]
interlaced = 'interlaced' in sys.argv[1]
older = newer = period = -1
trb = trd = trbf = trdf = 0
for l in lines:
    qp, fcf, fcb, t, alt, top, pel, part, rnd, time, tincr = l.groups()
    time = int(time)
    if t != 'B':
        older, newer = newer, time
        if newer != older:
            trd = newer - older
    else:
        trb = time - older
        if interlaced:
            if period == -1:
                period = time - older
            r = lambda x: int((x + (period >> 1)) / period)
            trbf = 2 * (r(time) - r(older))
            trdf = 2 * (r(newer) - r(older))
    print('vop type=%s qp=%s fcf=%s fcb=%s qpel=%d part=%s alt=%s top=%s rounding=%d time=%d tincr=%s '
          'trb=%d trd=%d trbf=%d trdf=%d' % (t, qp, fcf, fcb, pel == 'q', part, alt, top, 1 - int(rnd), time, tincr,
                                             trb, trd, trbf, trdf))
PY
    cp "$f" "$out/$name.m4v"
done
