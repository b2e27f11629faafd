#!/usr/bin/env python3
"""Cuts an H.264 stream where a recording of it would start: at its first I picture that is not an
IDR picture.

Usage: h264_cut.py IN.264 OUT.264

The output holds the sequence and picture parameter sets at the head of the input, then every NAL
unit from that I picture on, with the SEI and delimiter units just before it. Pictures decoded after
it may refer to pictures before it, which the output no longer has; its first memory management
control operations name such pictures.
"""
import sys

from h264_mmco5 import Reader, nal_units


def raw_units(data):
    """The NAL units of an Annex B stream as they stand, each with its start code."""
    starts, i = [], 0
    while i + 3 <= len(data):
        if data[i:i + 3] == b"\x00\x00\x01":
            starts.append(i - 1 if i > 0 and data[i - 1] == 0 else i)
            i += 3
        else:
            i += 1
    return [data[s:(starts[k + 1] if k + 1 < len(starts) else len(data))] for k, s in enumerate(starts)]


def starts_an_i_picture(nal):
    """Whether the NAL unit (emulation prevention removed) is the first slice of a non-IDR I picture."""
    if nal[0] & 0x1F != 1:
        return False
    r = Reader(nal[1:])
    first_mb_in_slice = r.ue()
    slice_type = r.ue() % 5
    return first_mb_in_slice == 0 and slice_type in (2, 4)


def cut(data):
    raw, nals = raw_units(data), nal_units(data)
    if len(raw) != len(nals):
        raise ValueError("start codes found twice differently")
    at = next((k for k, nal in enumerate(nals) if starts_an_i_picture(nal)), None)
    if at is None:
        raise ValueError("no I picture that is not an IDR picture")
    while at > 0 and nals[at - 1][0] & 0x1F in (6, 9):  # SEI, access unit delimiter
        at -= 1
    head = []
    for k in range(at):
        if nals[k][0] & 0x1F not in (7, 8, 6, 9):
            break
        if nals[k][0] & 0x1F in (7, 8):
            head.append(raw[k])
    return b"".join(head + raw[at:])


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    try:
        out = cut(open(sys.argv[1], "rb").read())
    except ValueError as e:
        sys.exit("%s: %s" % (sys.argv[1], e))
    open(sys.argv[2], "wb").write(out)


if __name__ == "__main__":
    main()
