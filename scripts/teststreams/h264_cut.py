#!/usr/bin/env python3
"""Cuts an H.264 stream where a recording of it would start, or a player seeks to: at an I picture
that is not an IDR picture.

Usage: h264_cut.py IN.264 OUT.264 [K]
       h264_cut.py --i-packets PACKET...

The first form cuts at the K-th such I picture (1, the first, when K is left out). The second
prints, one a line, the positions (from 1) of the packets that start such an I picture.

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


def cut(data, which=1):
    raw, nals = raw_units(data), nal_units(data)
    if len(raw) != len(nals):
        raise ValueError("start codes found twice differently")
    found = [k for k, nal in enumerate(nals) if starts_an_i_picture(nal)]
    if len(found) < which:
        raise ValueError("fewer than %d I pictures that are not IDR pictures" % which)
    at = found[which - 1]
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
    if len(sys.argv) >= 2 and sys.argv[1] == "--i-packets":
        for k, path in enumerate(sys.argv[2:], 1):
            if any(starts_an_i_picture(nal) for nal in nal_units(open(path, "rb").read())):
                print(k)
        return
    if len(sys.argv) not in (3, 4) or (len(sys.argv) == 4 and not sys.argv[3].isdigit()):
        sys.exit(__doc__)
    try:
        out = cut(open(sys.argv[1], "rb").read(), int(sys.argv[3]) if len(sys.argv) == 4 else 1)
    except ValueError as e:
        sys.exit("%s: %s" % (sys.argv[1], e))
    open(sys.argv[2], "wb").write(out)


if __name__ == "__main__":
    main()
