#!/usr/bin/env python3
"""Writes the seed corpus of the stream parser fuzz target (tests/fuzz/corpus/<codec>/).

A corpus file is one control byte and the stream: bits 3-7 of the control byte choose the codec
(its row in the fuzz entry's table), bits 0-1 the number of pieces minus one, bit 2 whether the
first piece is extra data. The committed test streams become seeds (seed_*) as they are; the codecs no
encoder here makes (WMV3, VC-1 advanced, H.264 multiview) get small synthetic streams, and MJPEG small 4:2:2
images. Seeds of the decoder component (corpus/decoder/) start with a control byte of 0xC0 and above: bits 3-7
the codec, bit 2 format 11 (parsed-picture records), bits 0-1 the number of inputs minus one.
Small inputs of mended faults (fault_*) are written too; the older corpus files, kept as they were
found, are left alone.

Usage: fuzzseeds.py [repository root]
"""
import os
import sys

CODECS = ["mpeg2", "mpeg4", "wmv3", "vc1", "h264", "h264mvc", "mjpeg"]


def control(codec, pieces=1, extra=False):
    return bytes([(CODECS.index(codec) << 3) | (pieces - 1) | (4 if extra else 0)])


class Bits:
    def __init__(self):
        self.bits = []

    def u(self, value, n):
        self.bits += [(value >> (n - 1 - i)) & 1 for i in range(n)]
        return self

    def ue(self, value):
        code = value + 1
        n = code.bit_length()
        return self.u(0, n - 1).u(code, n)

    def se(self, value):
        return self.ue(2 * value - 1 if value > 0 else -2 * value)

    def trailing(self):
        self.bits.append(1)
        while len(self.bits) % 8:
            self.bits.append(0)
        return self

    def align(self):
        while len(self.bits) % 8:
            self.bits.append(0)
        return self

    def bytes(self):
        out = bytearray()
        for i in range(0, len(self.bits) - len(self.bits) % 8, 8):
            out.append(int("".join(map(str, self.bits[i:i + 8])), 2))
        return bytes(out)


def escape(rbsp):
    out, zeros = bytearray(), 0
    for b in rbsp:
        if zeros >= 2 and b <= 3:
            out.append(3)
            zeros = 0
        out.append(b)
        zeros = zeros + 1 if b == 0 else 0
    return bytes(out)


def unit(header, payload):
    return b"\x00\x00\x00\x01" + header + escape(payload)


# ---- H.264 multiview: SPS, subset SPS, PPS, then an access unit of a base-view IDR slice and a
# non-base-view slice (NAL type 20) per picture.

def sps_common(w, profile):
    w.u(profile, 8).u(0, 8).u(30, 8).ue(0)
    if profile in (100, 110, 122, 244, 44, 83, 86, 118, 128):
        w.ue(1).ue(0).ue(0).u(0, 1).u(0, 1)
    w.ue(0).ue(2).ue(2).u(0, 1).ue(3).ue(2).u(1, 1).u(1, 1).u(0, 1).u(0, 1)


def mvc_stream():
    sps = Bits()
    sps_common(sps, 66)
    subset = Bits()
    sps_common(subset, 118)
    subset.u(1, 1).ue(1).ue(0).ue(1)          # two views, ids 0 and 1
    subset.ue(1).ue(0).ue(0).ue(1).ue(0).ue(0)  # view 1 predicts from view 0
    subset.ue(0).u(30, 8).ue(0).u(0, 3).ue(0).ue(0).ue(1)
    subset.u(0, 1).u(0, 1)
    pps = Bits().ue(0).ue(0).u(0, 1).u(0, 1).ue(0).ue(0).ue(0).u(0, 1).u(0, 2).se(0).se(0).se(0).u(0, 1).u(0, 1).u(0, 1)
    out = unit(b"\x67", sps.trailing().bytes()) + unit(b"\x6f", subset.trailing().bytes())
    out += unit(b"\x68", pps.trailing().bytes())
    for picture in range(2):
        for view in range(2):
            s = Bits().ue(0).ue(7).ue(0).u(picture, 4).ue(picture)
            s.u(0, 1).u(0, 1).se(0)  # marking of an IDR picture, slice_qp_delta
            s.u(0xA5, 8).u(0x5A, 8).trailing()
            if view == 0:
                out += unit(b"\x65", s.bytes())
            else:
                # svc_extension_flag 0, non_idr_flag 0, priority 0, view_id 1, temporal 0, anchor 1,
                # inter-view 1, reserved 1
                ext = Bits().u(0, 1).u(0, 1).u(0, 6).u(1, 10).u(0, 3).u(1, 1).u(1, 1).u(1, 1).bytes()
                out += unit(b"\x74" + ext, s.bytes())
    return out


# ---- VC-1 advanced profile: sequence header, entry point, I and P frames.

def vc1_stream(interlace):
    seq = Bits().u(3, 2).u(2, 3).u(1, 2).u(7, 3).u(31, 5).u(1, 1).u(175, 12).u(143, 12)
    seq.u(0, 1).u(1 if interlace else 0, 1).u(0, 1).u(0, 1).u(1, 1).u(0, 1).u(0, 1).u(0, 1).u(1, 1)
    entry = Bits().u(0, 1).u(1, 1).u(0, 1).u(0, 1).u(1, 1).u(1, 1).u(0, 1).u(1, 2).u(1, 1).u(1, 1).u(2, 2)
    entry.u(0, 1).u(0, 1).u(0, 1).u(1, 1)
    out = unit(b"\x0f", seq.align().bytes()) + unit(b"\x0e", entry.align().bytes())
    for ptype, bits in ((0b110, 3), (0b0, 1), (0b10, 2)):
        frame = Bits()
        if interlace:
            frame.u(0, 1)
        frame.u(ptype, bits).u(1, 1).align()
        out += unit(b"\x0d", frame.bytes() + bytes(0x40 + i for i in range(24)))
    return out


# ---- WMV3: the 4-byte sequence header as extra data, then frames of the same size each.

def wmv3_seed(max_b_frames):
    seq = Bits().u(1, 2).u(0, 1).u(0, 1).u(3, 3).u(17, 5)
    seq.u(1, 1).u(0, 1).u(0, 1).u(1, 1).u(0, 1).u(0, 1).u(0, 2)
    seq.u(1, 1).u(0, 1).u(0, 1).u(0, 1).u(0, 1).u(max_b_frames, 3).u(0, 2).u(0, 1).u(1, 1)
    header = seq.bytes()
    frames = b""
    for ptype in range(3):
        f = Bits().u(0, 2).u(0, 1) if max_b_frames == 0 else Bits().u(0, 2).u(ptype & 1, 1)
        f.u(0x55, 7).u(12, 5).align()
        frames += (f.bytes() + b"\x80\x81\x82\x83")[:4]
    return control("wmv3", 4, True) + header + frames


# ---- MPEG-2: several pictures in one input, as demuxers hand them over (the two fields of a
# field pair together), with headers between them.

def mpeg2_unit(code, bits):
    return b"\x00\x00\x01" + bytes([code]) + bits.align().bytes()


def mpeg2_sequence(width, height, intra=None):
    seq = Bits().u(width & 0xFFF, 12).u(height & 0xFFF, 12).u(1, 4).u(3, 4).u(0x3FFFF, 18).u(1, 1).u(112, 10).u(0, 1)
    seq.u(1 if intra else 0, 1)
    for value in intra or []:
        seq.u(value, 8)
    seq.u(0, 1)
    ext = Bits().u(1, 4).u(0x48, 8).u(0, 1).u(1, 2).u(width >> 12, 2).u(height >> 12, 2)
    ext.u(0, 12).u(1, 1).u(0, 8).u(0, 1).u(0, 2).u(0, 5)
    return mpeg2_unit(0xB3, seq) + mpeg2_unit(0xB5, ext)


def mpeg2_gop():
    return mpeg2_unit(0xB8, Bits().u(0x1000, 25).u(1, 1).u(0, 1))


def mpeg2_picture(ptype, structure, fcode, slices, non_intra=None):
    pic = Bits().u(0, 10).u(ptype, 3).u(0xFFFF, 16)
    if ptype in (2, 3):
        pic.u(0, 1).u(7, 3)
    if ptype == 3:
        pic.u(0, 1).u(7, 3)
    pic.u(0, 1)
    pce = Bits().u(8, 4)
    for _ in range(4):
        pce.u(fcode, 4)
    # intra_dc_precision, picture_structure, top_field_first (frames), seven flags,
    # progressive_frame and composite_display_flag 0
    pce.u(1, 2).u(structure, 2).u(1 if structure == 3 else 0, 1).u(0, 9)
    out = mpeg2_unit(0x00, pic) + mpeg2_unit(0xB5, pce)
    if non_intra:
        quant = Bits().u(3, 4).u(0, 1).u(1, 1)
        for value in non_intra:
            quant.u(value, 8)
        out += mpeg2_unit(0xB5, quant.u(0, 1).u(0, 1))
    for row in range(1, slices + 1):
        out += mpeg2_unit(row, Bits().u(8, 5).u(0, 1).u(0x80 | row, 8).u(0xA5, 8))
    return out


def mpeg2_field_pair():
    return mpeg2_sequence(720, 480) + mpeg2_gop() + mpeg2_picture(1, 1, 15, 2) + mpeg2_picture(2, 2, 3, 2)


def mpeg2_headers_between():
    matrix = [8 + (i * 3) % 50 for i in range(64)]
    return (mpeg2_sequence(720, 480) + mpeg2_picture(1, 3, 15, 3) + mpeg2_sequence(352, 288, matrix) + mpeg2_gop()
            + mpeg2_picture(1, 2, 15, 2) + mpeg2_picture(2, 1, 4, 2, [16 + (i * 7) % 50 for i in range(64)])
            + mpeg2_picture(3, 3, 5, 1))


def mpeg2_tiny_pictures():
    """A damaged input of 64 KB: thousands of pictures of a picture header and an empty slice each."""
    picture = mpeg2_unit(0x00, Bits().u(0, 10).u(1, 3).u(0xFFFF, 16).u(0, 1)) + b"\x00\x00\x01\x01"
    out = mpeg2_sequence(64, 48)
    while len(out) + len(picture) < 65536:
        out += picture
    return out


# ---- MJPEG 4:2:2: small images with a 4:2:2 frame header (luma 2x1, chroma 1x1), no Huffman
# tables (as cameras write them), baseline or extended; and records of such images for the
# decoder component's format 11.

def jpeg422(marker=0xC0, width=16, height=8):
    segment = lambda code, payload: bytes([0xFF, code]) + (len(payload) + 2).to_bytes(2, "big") + payload
    dqt = segment(0xDB, bytes([0]) + bytes(range(1, 65)))
    sof = segment(marker, bytes([8]) + height.to_bytes(2, "big") + width.to_bytes(2, "big") +
                  bytes([3, 1, 0x21, 0, 2, 0x11, 0, 3, 0x11, 0]))
    sos = segment(0xDA, bytes([3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0]))
    return b"\xff\xd8" + dqt + sof + sos + bytes.fromhex("a5ff0012ffd05a") + b"\xff\xd9"


MJPEG_SAMPLING_422 = 2


def mjpeg_record(width, height, frame_type, marker=0xC0):
    # InputAddress (null: the fuzz entry's engine reads no image), Offset, Length, Width, Height,
    # Interlaced, the frame coding {marker, precision, sampling}, FrameType.
    return (bytes(8) + (0).to_bytes(4, "little") + (64).to_bytes(4, "little") + width.to_bytes(4, "little") +
            height.to_bytes(4, "little") + bytes([1 if frame_type else 0, marker, 8, MJPEG_SAMPLING_422]) +
            frame_type.to_bytes(4, "little"))


def decoder_control(codec_index, format11, pieces=1):
    # Bits 3-7 are 24 to 31 here; the entry takes them modulo its seven codecs.
    codec_bits = 24 + (codec_index - 24) % 7
    return bytes([(codec_bits << 3) | (4 if format11 else 0) | (pieces - 1)])


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..")
    corpus = os.path.join(root, "tests", "fuzz", "corpus")
    data = os.path.join(root, "tests", "data")
    seeds = {}
    # Streams the older corpus files (kept as they were found) do not cover yet.
    for codec, folder, names in (
        ("mpeg2", "mpeg2", ["mpeg2_ipb.m2v"]),
        ("mpeg4", "mpeg4", ["interlaced_partitioned.m4v"]),
        ("h264", "h264", ["cavlc_baseline.264"]),
        ("h264mvc", "h264", ["cavlc_baseline.264"]),
    ):
        for name in names:
            path = os.path.join(data, folder, name)
            if os.path.exists(path) and os.path.getsize(path) <= 16384:
                with open(path, "rb") as f:
                    seeds[(codec, "seed_" + name)] = control(codec) + f.read()
    # Two pieces: the stream cut in the middle, state carried from the first to the second.
    for codec, name in list(seeds):
        stream = seeds[(codec, name)][1:]
        seeds[(codec, name + ".split")] = control(codec, 2) + stream
    seeds[("h264mvc", "seed_two_views.264")] = control("h264mvc") + mvc_stream()
    seeds[("vc1", "seed_progressive.vc1")] = control("vc1") + vc1_stream(False)
    seeds[("vc1", "seed_interlaced.vc1")] = control("vc1") + vc1_stream(True)
    seeds[("vc1", "seed_progressive_split.vc1")] = control("vc1", 3) + vc1_stream(False)
    seeds[("mpeg2", "seed_field_pair.m2v")] = control("mpeg2") + mpeg2_field_pair()
    seeds[("mpeg2", "seed_headers_between.m2v")] = control("mpeg2") + mpeg2_headers_between()
    seeds[("mpeg2", "seed_headers_between_split.m2v")] = control("mpeg2", 3) + mpeg2_headers_between()
    # A whole MPEG-4 stream twice in one input: its headers repeated after VOPs.
    with open(os.path.join(data, "mpeg4", "ipb.m4v"), "rb") as f:
        ipb = f.read()
    seeds[("mpeg4", "seed_repeated_headers.m4v")] = control("mpeg4") + ipb + ipb
    seeds[("wmv3", "seed_main.rcv")] = wmv3_seed(0)
    seeds[("wmv3", "seed_main_b.rcv")] = wmv3_seed(2)
    # Inputs of mended faults: images nested in an open image; several pictures in one input
    # that the caller releases after the first repeat answer.
    image = bytes.fromhex("ffd8ffdb00040001ffc0000b0800180040010111" "00ffda000801010000 3f00 12ff0034ffd056ffd9".replace(" ", ""))
    seeds[("mjpeg", "fault_nested_two.jpg")] = control("mjpeg") + b"\xff\xd8" + image + b"\xff\xd9"
    seeds[("mjpeg", "fault_nested_three.jpg")] = control("mjpeg") + b"\xff\xd8\xff\xd8" + image + b"\xff\xd9\xff\xd9"
    seeds[("h264", "fault_released_input.264")] = control("h264") + mvc_stream()
    # More records from one input than the entry allowed repeat calls for.
    seeds[("mpeg2", "fault_tiny_pictures.m2v")] = control("mpeg2") + mpeg2_tiny_pictures()
    seeds[("mjpeg", "seed_s422.jpg")] = control("mjpeg") + jpeg422()
    seeds[("mjpeg", "seed_s422_extended_fields.jpg")] = control("mjpeg") + jpeg422(0xC1, 16, 4) * 2
    mjpeg = CODECS.index("mjpeg")
    seeds[("decoder", "seed_mjpeg_s422_record")] = decoder_control(mjpeg, True) + mjpeg_record(64, 48, 0)
    seeds[("decoder", "seed_mjpeg_s422_field_records")] = (decoder_control(mjpeg, True, 2) +
                                                           mjpeg_record(64, 24, 0x0A000000, 0xC1) +
                                                           mjpeg_record(64, 24, 0x06000000, 0xC1))
    for (codec, name), content in sorted(seeds.items()):
        folder = os.path.join(corpus, codec)
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, name), "wb") as f:
            f.write(content)


if __name__ == "__main__":
    main()
