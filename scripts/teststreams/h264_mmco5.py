#!/usr/bin/env python3
"""Writes memory_management_control_operation 5 into pictures of an H.264 stream.

Usage: h264_mmco5.py IN.264 OUT.264 PICTURE [PICTURE...]

Each PICTURE (an index in decoding order, from 0) must be a non-IDR reference picture without
adaptive marking; every slice of it gets the marking {5, 0}. The stream stays what it was for a
decoder that follows the operation: after each such picture, frame_num is counted anew from it (it
counts as frame_num 0) and, for picture order count type 0, pic_order_cnt_lsb from its order count
(which becomes 0). Non-reference pictures decoded after it but shown before it refer to pictures the
operation ended, and are left out. The input must be progressive 4:2:0 or 4:0:0 CAVLC with picture
order count type 0 or 2, no slice groups and no adaptive marking of its own in the chosen pictures;
the rest of each slice is copied bit for bit.
"""
import sys

from fuzzseeds import Bits, unit


def nal_units(data):
    """The NAL units of an Annex B stream, emulation prevention removed."""
    starts, i = [], 0
    while i + 3 <= len(data):
        if data[i:i + 3] == b"\x00\x00\x01":
            starts.append(i + 3)
            i += 3
        else:
            i += 1
    units = []
    for k, s in enumerate(starts):
        e = starts[k + 1] - 3 if k + 1 < len(starts) else len(data)
        while e > s and data[e - 1] == 0:
            e -= 1
        out, zeros = bytearray(), 0
        for b in data[s:e]:
            if zeros >= 2 and b == 3:
                zeros = 0
                continue
            out.append(b)
            zeros = zeros + 1 if b == 0 else 0
        units.append(bytes(out))
    return units


def escaped(rbsp):
    """A start code and the NAL unit (header byte first) with emulation prevention."""
    return unit(rbsp[:1], rbsp[1:])


class Reader:
    def __init__(self, data):
        self.data, self.pos = data, 0

    def bit(self):
        if self.pos >= len(self.data) * 8:
            raise ValueError("read past the end of a NAL unit")
        b = (self.data[self.pos // 8] >> (7 - self.pos % 8)) & 1
        self.pos += 1
        return b

    def bits(self, n):
        v = 0
        for _ in range(n):
            v = (v << 1) | self.bit()
        return v

    def ue(self):
        zeros = 0
        while self.bit() == 0:
            zeros += 1
        return (1 << zeros) - 1 + self.bits(zeros)

    def se(self):
        k = self.ue()
        return (k + 1) // 2 if k & 1 else -(k // 2)

    def stop_bit(self):
        """Where rbsp_stop_one_bit is."""
        i = len(self.data) * 8 - 1
        while (self.data[i // 8] >> (7 - i % 8)) & 1 == 0:
            i -= 1
        return i


def copy_bits(w, data, start, end):
    """Appends the bits [start, end) of data to the bit writer w."""
    w.bits += [(data[i // 8] >> (7 - i % 8)) & 1 for i in range(start, end)]


def read_sps(r):
    profile = r.bits(8)
    r.bits(16)  # constraint flags, level_idc
    sps_id = r.ue()
    chroma_format_idc = 1
    if profile in (100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135):
        chroma_format_idc = r.ue()
        if chroma_format_idc > 1:
            raise ValueError("only 4:2:0 and 4:0:0 are rewritten")
        r.ue()  # bit_depth_luma_minus8
        r.ue()  # bit_depth_chroma_minus8
        r.bit()  # qpprime_y_zero_transform_bypass_flag
        if r.bit():
            raise ValueError("scaling matrices are not rewritten")
    sps = {"chroma": chroma_format_idc != 0, "frame_num_bits": r.ue() + 4, "poc_type": r.ue()}
    if sps["poc_type"] == 0:
        sps["lsb_bits"] = r.ue() + 4
    elif sps["poc_type"] == 1:
        raise ValueError("picture order count type 1 is not rewritten")
    r.ue()  # max_num_ref_frames
    r.bit()  # gaps_in_frame_num_value_allowed_flag
    r.ue()  # pic_width_in_mbs_minus1
    r.ue()  # pic_height_in_map_units_minus1
    if not r.bit():
        raise ValueError("only frame_mbs_only streams are rewritten")
    return sps_id, sps


def read_pps(r):
    pps_id = r.ue()
    pps = {"sps": r.ue()}
    if r.bit():
        raise ValueError("only CAVLC streams are rewritten")
    pps["poc_present"] = r.bit()
    if r.ue() != 0:
        raise ValueError("slice groups are not rewritten")
    pps["ref_idx"] = [r.ue(), r.ue()]
    pps["weighted_pred"] = r.bit()
    pps["weighted_bipred"] = r.bits(2)
    r.se()  # pic_init_qp_minus26
    r.se()  # pic_init_qs_minus26
    r.se()  # chroma_qp_index_offset
    r.bit()  # deblocking_filter_control_present_flag
    r.bit()  # constrained_intra_pred_flag
    pps["redundant"] = r.bit()
    return pps_id, pps


def skip_list_modification(r):
    if r.bit():
        while r.ue() != 3:  # modification_of_pic_nums_idc
            r.ue()


def skip_weights(r, count, chroma):
    for _ in range(count):
        if r.bit():  # luma_weight_flag
            r.se()
            r.se()
        if chroma and r.bit():  # chroma_weight_flag
            for _ in range(4):
                r.se()


def read_slice(nal, spss, ppss):
    """The slice header up to dec_ref_pic_marking, with where each part lies."""
    r = Reader(nal[1:])
    s = {"ref": nal[0] >> 5 != 0, "idr": nal[0] & 0x1F == 5}
    s["first_mb"] = r.ue()
    slice_type = r.ue() % 5
    pps = ppss[r.ue()]
    sps = spss[pps["sps"]]
    s["sps"] = sps
    s["frame_num_at"] = r.pos
    s["frame_num"] = r.bits(sps["frame_num_bits"])
    if s["idr"]:
        r.ue()  # idr_pic_id
    s["lsb_at"] = r.pos
    if sps["poc_type"] == 0:
        s["lsb"] = r.bits(sps["lsb_bits"])
        s["delta_bottom"] = r.se() if pps["poc_present"] else 0
    s["after_lsb"] = s["lsb_at"] + (sps["lsb_bits"] if sps["poc_type"] == 0 else 0)
    if pps["redundant"]:
        r.ue()
    p, b = slice_type in (0, 3), slice_type == 1
    if b:
        r.bit()  # direct_spatial_mv_pred_flag
    active = list(pps["ref_idx"])
    if (p or b) and r.bit():  # num_ref_idx_active_override_flag
        active[0] = r.ue()
        if b:
            active[1] = r.ue()
    if p or b:
        skip_list_modification(r)
    if b:
        skip_list_modification(r)
    if (pps["weighted_pred"] and p) or (pps["weighted_bipred"] == 1 and b):
        r.ue()  # luma_log2_weight_denom
        if sps["chroma"]:
            r.ue()  # chroma_log2_weight_denom
        skip_weights(r, active[0] + 1, sps["chroma"])
        if b:
            skip_weights(r, active[1] + 1, sps["chroma"])
    s["marking_at"] = r.pos
    if s["ref"]:
        if s["idr"]:
            r.bits(2)
        elif r.bit():
            s["adaptive"] = True
    s["rest_at"] = r.pos
    s["stop"] = r.stop_bit()
    return s


def rewrite(data, targets):
    spss, ppss = {}, {}
    out = bytearray()
    picture = -1
    fn_shift = poc_shift = 0  # the last operation-5 picture's frame_num and order count
    reset_poc = None  # that picture's order count while pictures shown before it may follow
    prev_msb = prev_lsb = 0
    written = dropped = 0
    drop_picture = False
    pending = None  # (frame_num, order count, order count or None) of an operation-5 picture
    for nal in nal_units(data):
        nal_type = nal[0] & 0x1F
        if nal_type == 7:
            sps_id, sps = read_sps(Reader(nal[1:]))
            spss[sps_id] = sps
        elif nal_type == 8:
            pps_id, pps = read_pps(Reader(nal[1:]))
            ppss[pps_id] = pps
        if nal_type not in (1, 5):
            out += escaped(nal)
            continue
        s = read_slice(nal, spss, ppss)
        sps = s["sps"]
        if s["first_mb"] == 0:
            picture += 1
            if pending is not None:
                # The last picture carried the operation: what follows counts from it.
                fn_shift, poc_shift, reset_poc = pending
                pending = None
            if s["idr"]:
                fn_shift = poc_shift = prev_msb = prev_lsb = 0
                reset_poc = None
            # The order count as the input stream gives it (type 0), or the frame number that
            # stands for it (type 2: every count follows frame_num).
            if sps["poc_type"] == 0:
                max_lsb = 1 << sps["lsb_bits"]
                lsb, msb = s["lsb"], prev_msb
                if lsb < prev_lsb and prev_lsb - lsb >= max_lsb // 2:
                    msb += max_lsb
                elif lsb > prev_lsb and lsb - prev_lsb > max_lsb // 2:
                    msb -= max_lsb
                if s["ref"]:
                    prev_msb, prev_lsb = msb, lsb
                poc = msb + lsb + min(0, s["delta_bottom"])
            else:
                poc = None
            drop_picture = reset_poc is not None and poc is not None and poc < reset_poc
            if drop_picture and s["ref"]:
                raise ValueError("picture %d is shown before an operation-5 picture and is a reference" % picture)
            if not drop_picture and reset_poc is not None and s["ref"]:
                reset_poc = None  # every picture after a later reference picture is shown after it
        if drop_picture:
            dropped += 1
            continue
        target = picture in targets
        if target and (s["idr"] or not s["ref"] or s.get("adaptive")):
            raise ValueError("picture %d is not a reference picture without adaptive marking" % picture)
        max_frame_num = 1 << sps["frame_num_bits"]
        w = Bits()
        copy_bits(w, nal, 0, 8 + s["frame_num_at"])
        frame_num = (s["frame_num"] - fn_shift) % max_frame_num
        w.u(frame_num, sps["frame_num_bits"])
        copy_bits(w, nal, 8 + s["frame_num_at"] + sps["frame_num_bits"], 8 + s["lsb_at"])
        if sps["poc_type"] == 0:
            w.u((s["lsb"] - poc_shift) % (1 << sps["lsb_bits"]), sps["lsb_bits"])
        copy_bits(w, nal, 8 + s["after_lsb"], 8 + s["marking_at"])
        if target:
            w.u(1, 1).ue(5).ue(0)  # adaptive_ref_pic_marking_mode_flag, operation 5, end
            copy_bits(w, nal, 8 + s["rest_at"], 8 + s["stop"])
        else:
            copy_bits(w, nal, 8 + s["marking_at"], 8 + s["stop"])
        out += escaped(w.trailing().bytes())
        if target and s["first_mb"] == 0:
            written += 1
            pending = (s["frame_num"], poc if poc is not None else 0, poc)
    missing = set(targets) - set(range(picture + 1))
    if missing:
        raise ValueError("the stream has no picture %s" % sorted(missing)[0])
    return bytes(out), written, dropped


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    data = open(sys.argv[1], "rb").read()
    targets = {int(a) for a in sys.argv[3:]}
    try:
        out, written, dropped = rewrite(data, targets)
    except (ValueError, KeyError) as e:
        sys.exit("%s: %s" % (sys.argv[1], e))
    open(sys.argv[2], "wb").write(out)
    print("%s: operation 5 in %d pictures, %d slices of pictures shown before one left out" %
          (sys.argv[2], written, dropped))


if __name__ == "__main__":
    main()
