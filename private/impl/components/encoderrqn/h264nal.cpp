/*
 * Turns a written SPS or PPS RBSP into an escaped NAL record. ToNal gives the writer a scratch
 * buffer of kH264RbspBytes, allocates a record of the same capacity and escapes the RBSP into it.
 * The record owns its payload buffer; free_NAL releases both.
 */
#include "h264nal.h"

#include <cstdio>
#include <memory>

#include "vxr/os.h"

#include "h264bitwriter.h"

namespace {

constexpr int32_t kNalTypeSps = 7;
constexpr int32_t kNalTypePps = 8;
constexpr int32_t kNalRefIdc = 3;

struct FreeDeleter {
    void operator()(uint8_t* p) const { vxr_free(p); }
};

// Writes an RBSP through the writer into a fresh buffer and escapes it into a new NAL record.
template <class Writer>
vxr_h264_nal* ToNal(Writer write, int32_t nalUnitType) {
    std::unique_ptr<uint8_t, FreeDeleter> rbsp(static_cast<uint8_t*>(vxr_alloc(kH264RbspBytes)));
    // The writers return 0 for a null buffer, a failed state allocation or an overflowed write,
    // and then no record is made.
    const int32_t length = write(rbsp.get());  // a null buffer is reported by the writer
    if (length <= 0) return nullptr;
    vxr_h264_nal* nal = alloc_NAL(kH264RbspBytes);
    // The record has only the scratch capacity while escaping may add half again, so an RBSP above
    // about two thirds of kH264RbspBytes is refused and null is returned.
    if (nal != nullptr && !vxr_h264_fill_nal(nal, rbsp.get(), length, nalUnitType, kNalRefIdc)) {
        free_NAL(nal);
        nal = nullptr;
    }
    return nal;
}

}  // namespace

vxr_h264_nal* alloc_NAL(int32_t bufferSize) {
    vxr_h264_nal* nal = static_cast<vxr_h264_nal*>(vxr_alloc(sizeof(vxr_h264_nal)));
    // A size of zero or less makes no payload and counts as failure.
    uint8_t* buf = bufferSize > 0 ? static_cast<uint8_t*>(vxr_alloc(bufferSize)) : nullptr;
    if (nal == nullptr || buf == nullptr) {
        printf(" !!! ERROR no_mem_exit alloc_NAL\n");
        vxr_free(nal);
        vxr_free(buf);
        return nullptr;
    }
    *nal = vxr_h264_nal{4, 0, bufferSize, 0, 0, 0, buf};
    return nal;
}

void free_NAL(vxr_h264_nal* nal) {
    if (nal == nullptr) return;
    vxr_free(nal->buf);
    vxr_free(nal);
}

bool vxr_h264_fill_nal(vxr_h264_nal* nal, const uint8_t* rbsp, int32_t rbspLength, int32_t nalUnitType,
                       int32_t nalReferenceIdc) {
    // Escaping adds at most one byte per two.
    if (rbspLength < 0 || static_cast<int64_t>(rbspLength) + rbspLength / 2 + 1 > nal->max_size) return false;
    nal->startcodeprefix_len = 4;
    nal->forbidden_bit = 0;
    nal->nal_unit_type = nalUnitType;
    nal->nal_reference_idc = nalReferenceIdc;
    nal->len = vxr_h264_rbsp_to_ebsp(nal->buf, rbsp, rbspLength);
    return true;
}

vxr_h264_nal* vxr_h264_sps_to_nal(const vxr_h264_sps* sps) {
    return ToNal([sps](uint8_t* rbsp) { return vxr_h264_write_sps_rbsp(sps, rbsp); }, kNalTypeSps);
}

vxr_h264_nal* vxr_h264_pps_to_nal(const vxr_h264_sps* sps, const vxr_h264_pps* pps) {
    return ToNal([sps, pps](uint8_t* rbsp) { return vxr_h264_write_pps_rbsp(sps, pps, rbsp); }, kNalTypePps);
}
