#!/usr/bin/env bash
# Makes the MPEG-1/MPEG-2 test streams of the stream parser tests and their expected records.
#
# For every stream NAME it writes tests/data/mpeg2/NAME.m2v (the elementary stream) and
# NAME.expected: one line per picture packet as ffmpeg's parser splits the stream (sequence
# and GOP headers travel with the picture that follows them), holding the packet size and the
# values the MPEG2ParsedData record of that picture must carry, derived from the syntax
# elements ffmpeg's trace_headers prints:
#   size=<bytes> count=<n> width= height= structure= type= fcodes=0x.... pce=0x.... mpeg2=0|1
#   load=<4 flags> qm0= qm1= qm2= qm3= (each 64 matrix bytes as hex, in bitstream order)
# Usage: scripts/teststreams/mpeg2.sh   (needs ffmpeg and python3)
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
ts_require ffmpeg python3

out="$TS_ROOT/tests/data/mpeg2"
mkdir -p "$out"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

matrix() { python3 -c "import sys; a,b=map(int,sys.argv[1:]); print(','.join(str(a+(i*b)%41) for i in range(64)))" "$@"; }

# name | source | frames | encoder arguments
ts_encode "$work/mpeg1_ipb.m2v" "testsrc=size=64x48:rate=25" 5 -c:v mpeg1video -bf 1 -g 5
ts_encode "$work/mpeg2_ipb.m2v" "testsrc=size=64x48:rate=25" 5 -c:v mpeg2video -bf 2 -g 5
ts_encode "$work/mpeg2_interlaced.m2v" "smptebars=size=96x64:rate=25" 4 -c:v mpeg2video \
    -flags +ilme+ildct -top 1 -alternate_scan 1 -non_linear_quant 1 -qmax 28 -intra_vlc 1 -dc 10 -bf 1 -g 4
ts_encode "$work/mpeg2_matrices.m2v" "testsrc=size=48x32:rate=25" 3 -c:v mpeg2video \
    -intra_matrix "$(matrix 8 3)" -inter_matrix "$(matrix 16 7)" -bf 1 -g 3
ts_encode "$work/mpeg1_matrices.m2v" "testsrc=size=48x32:rate=25" 3 -c:v mpeg1video \
    -intra_matrix "$(matrix 9 5)" -bf 1 -g 3
ts_encode "$work/mpeg2_422.m2v" "testsrc=size=64x48:rate=25" 3 -pix_fmt yuv422p -c:v mpeg2video -bf 1 -g 3
ts_encode "$work/mpeg2_wide.m2v" "testsrc=size=4112x16:rate=25" 2 -c:v mpeg2video -g 2

for f in "$work"/*.m2v; do
    name="$(basename "$f" .m2v)"
    # The MPEG-1 streams are traced as MPEG-2 (the syntax is a subset).
    ts_trace "$f" -c:v mpeg2video >"$work/$name.trace"
    python3 - "$work/$name.trace" >"$out/$name.expected" <<'PY'
import re, sys

ZIGZAG = [0, 1, 8, 16, 9, 2, 3, 10, 17, 24, 32, 25, 18, 11, 4, 5, 12, 19, 26, 33, 40, 48, 41, 34, 27,
          20, 13, 6, 7, 14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
          58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63]
DEFAULT_INTRA_RASTER = [
    8, 16, 19, 22, 26, 27, 29, 34, 16, 16, 22, 24, 27, 29, 34, 37, 19, 22, 26, 27, 29, 34, 34, 38,
    22, 22, 26, 27, 29, 34, 37, 40, 22, 26, 27, 29, 32, 35, 40, 48, 26, 27, 29, 32, 35, 40, 48, 58,
    26, 27, 29, 34, 38, 46, 56, 69, 27, 29, 35, 38, 46, 56, 69, 83]
# The record carries every matrix in bitstream (zigzag scan) order, the defaults included.
DEFAULT_INTRA = [DEFAULT_INTRA_RASTER[ZIGZAG[i]] for i in range(64)]

elem = re.compile(r'^\d+\s+(\S+)\s+[01]+ = (-?\d+)$')
s = dict(width=0, height=0, mpeg2=0, pce={}, fc=[0, 0, 0, 0], ffc=0, bfc=0, type=0,
         qm=[[0] * 64 for _ in range(4)], load=[0, 0, 0, 0])
count = 0
in_extradata = False
packet = None
unit = None
lines = []

def pce_word(p):
    return ((p.get('intra_dc_precision', 0) << 14) | (p.get('picture_structure', 0) << 12) |
            (p.get('top_field_first', 0) << 11) | (p.get('frame_pred_frame_dct', 0) << 10) |
            (p.get('concealment_motion_vectors', 0) << 9) | (p.get('q_scale_type', 0) << 8) |
            (p.get('intra_vlc_format', 0) << 7) | (p.get('alternate_scan', 0) << 6) |
            (p.get('repeat_first_field', 0) << 5) | (p.get('chroma_420_type', 0) << 4) |
            (p.get('progressive_frame', 0) << 3))

def finish_packet():
    global count
    if packet is None or not packet['picture']:
        return
    if not s['mpeg2']:
        s['pce'].update(picture_structure=3, frame_pred_frame_dct=1, progressive_frame=1)
        if s['type'] in (2, 3):
            s['fc'][0] = s['fc'][1] = s['ffc']
        if s['type'] == 3:
            s['fc'][2] = s['fc'][3] = s['bfc']
    fc = s['fc']
    lines.append('size=%d count=%d width=%d height=%d structure=%d type=%d fcodes=0x%04x pce=0x%04x '
                 'mpeg2=%d load=%s %s' % (
                     packet['size'], count, s['width'], s['height'], s['pce'].get('picture_structure', 0),
                     s['type'], (fc[0] << 12) | (fc[1] << 8) | (fc[2] << 4) | fc[3], pce_word(s['pce']),
                     s['mpeg2'], ''.join(str(x) for x in s['load']),
                     ' '.join('qm%d=%s' % (k, bytes(s['qm'][k]).hex()) for k in range(4))))
    count += 1

pending = {}
def close_unit():
    global pending
    u, v = unit, pending
    if u == 'Sequence Header':
        s['qm'] = [[0] * 64 for _ in range(4)]
        s['load'] = [0, 0, 0, 0]
        s['pce']['q_scale_type'] = 0
        s['pce']['alternate_scan'] = 0
        s['width'], s['height'] = v['horizontal_size_value'], v['vertical_size_value']
        if v.get('load_intra_quantiser_matrix'):
            s['load'][0] = 1
            s['qm'][0] = [v['intra_quantiser_matrix[%d]' % i] for i in range(64)]
        else:
            s['qm'][0] = list(DEFAULT_INTRA)
        if v.get('load_non_intra_quantiser_matrix'):
            s['load'][1] = 1
            s['qm'][1] = [v['non_intra_quantiser_matrix[%d]' % i] for i in range(64)]
        else:
            s['qm'][1] = [16] * 64
        s['qm'][2], s['qm'][3] = list(s['qm'][0]), list(s['qm'][1])
    elif u == 'Sequence Extension':
        s['mpeg2'] = 1
        s['width'] = (v['horizontal_size_extension'] << 12) | (s['width'] & 0xFFF)
        s['height'] = (v['vertical_size_extension'] << 12) | (s['height'] & 0xFFF)
    elif u == 'Picture Header':
        s['type'] = v['picture_coding_type']
        s['ffc'] = v.get('forward_f_code', s['ffc'])
        s['bfc'] = v.get('backward_f_code', s['bfc'])
        packet['picture'] = True
    elif u == 'Picture Coding Extension':
        s['fc'] = [v['f_code[0][0]'], v['f_code[0][1]'], v['f_code[1][0]'], v['f_code[1][1]']]
        for k in ('intra_dc_precision', 'picture_structure', 'top_field_first', 'frame_pred_frame_dct',
                  'concealment_motion_vectors', 'q_scale_type', 'intra_vlc_format', 'alternate_scan',
                  'repeat_first_field', 'chroma_420_type', 'progressive_frame'):
            s['pce'][k] = v[k]
    elif u == 'Quant Matrix Extension':
        names = ['intra', 'non_intra', 'chroma_intra', 'chroma_non_intra']
        for k, n in enumerate(names):
            s['load'][k] = v.get('load_%s_quantiser_matrix' % n, 0)
            if s['load'][k]:
                s['qm'][k] = [v['%s_quantiser_matrix[%d]' % (n, i)] for i in range(64)]
                if k < 2:
                    s['qm'][k + 2] = list(s['qm'][k])
    pending = {}

for line in open(sys.argv[1]):
    line = line.rstrip('\n')
    if line == 'Extradata':
        in_extradata = True
        continue
    m = re.match(r'^Packet: (\d+) bytes', line)
    if m:
        close_unit(); unit = None
        finish_packet()
        in_extradata = False
        packet = dict(size=int(m.group(1)), picture=False)
        continue
    if in_extradata:
        continue
    m = elem.match(line)
    if m:
        pending[m.group(1)] = int(m.group(2))
        continue
    if line and not line[0].isdigit() and packet is not None:
        close_unit()
        unit = line.strip()
close_unit()
finish_packet()
print('\n'.join(lines))
PY
    cp "$f" "$out/$name.m2v"
    echo "$name: $(stat -c %s "$f") bytes, $(wc -l <"$out/$name.expected") pictures"
done
