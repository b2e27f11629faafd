/*
 * Builds each back end's configuration records once, on first use, and answers lookups from fixed
 * tables. Profile rows map a codec, and for Direct3D 11 also an MPEG-4 type, to a profile GUID, a
 * record role and a trace name. Caps rows map a codec to the GUID whose support is asked about.
 * The two record sets differ only in the stereo slot, which only the Direct3D 11 set fills. The
 * MJPEG helpers build the picture parameters and push them, then the image bytes, through the
 * engine's loader callback.
 */
#include "decodeprofiles.h"

#include <cstring>

#include "mjpeg/mjpegparseddata.h"
#include "vxr/check.h"
#include "vxr/result.h"

namespace {

// A record with the encryption identifiers and the listed fields; every other field 0.
DXVA2_ConfigPictureDecode Record(UINT bitstreamRaw, UINT mbRasterOrder, UINT residAccelerator, UINT hostInverseScan,
                                 UINT specificIdct, UINT groupedCoefs, USHORT decoderSpecific) {
    DXVA2_ConfigPictureDecode c;
    // Zeroing first leaves every field the arguments do not set at 0, reserved ones included.
    std::memset(&c, 0, sizeof(c));
    c.guidConfigBitstreamEncryption = DXVA_NoEncrypt;
    c.guidConfigMBcontrolEncryption = DXVA_NoEncrypt;
    c.guidConfigResidDiffEncryption = DXVA_NoEncrypt;
    c.ConfigBitstreamRaw = bitstreamRaw;
    c.ConfigMBcontrolRasterOrder = mbRasterOrder;
    c.ConfigResidDiffAccelerator = residAccelerator;
    c.ConfigHostInverseScan = hostInverseScan;
    c.ConfigSpecificIDCT = specificIdct;
    c.Config4GroupedCoefs = groupedCoefs;
    c.ConfigDecoderSpecific = decoderSpecific;
    return c;
}

struct RecordSet {
    DXVA2_ConfigPictureDecode records[VXR_RECORD_COUNT];
    explicit RecordSet(bool stereo) {
        //                                      raw  mb  acc scan idct grp sidct
        records[VXR_RECORD_H264] = Record(2, 0, 1, 1, 2, 0, 0);
        records[VXR_RECORD_MVC] = Record(2, 0, 1, 1, 2, 2, 0);
        // In the DXVA2 set the slot is value-initialized to all zeros, and no DXVA2 row names this
        // role.
        records[VXR_RECORD_STEREO_MVC] = stereo ? Record(4, 0, 1, 1, 2, 2, 0) : DXVA2_ConfigPictureDecode{};
        records[VXR_RECORD_VC1] = Record(1, 1, 0, 0, 0, 0, 0);
        records[VXR_RECORD_MPEG2_IDCT] = Record(0, 1, 1, 1, 0, 0, 0);
        records[VXR_RECORD_WMV9_IDCT] = Record(0, 1, 1, 1, 0, 0, 3);
        records[VXR_RECORD_MPEG2_VLD] = Record(1, 0, 0, 0, 0, 0, 0);
        records[VXR_RECORD_MPEG4] = Record(1, 0, 0, 0, 0, 0, 0);
        records[VXR_RECORD_MJPEG] = Record(1, 0, 0, 0, 0, 0, 0);
    }
};

// Built on first use, never changed.
const RecordSet& DX11Records() {
    // A function-local static, so it is built on the first call; C++11 makes that initialization
    // thread-safe.
    static const RecordSet set(true);
    return set;
}
const RecordSet& DXVA2Records() {
    static const RecordSet set(false);
    return set;
}

struct ProfileRow {
    int32_t codec;
    int32_t mpeg4Type;  // -1: any
    const GUID* guid;
    VXR_DECODER_RECORD record;
    const wchar_t* name;
};

const wchar_t kMPEG4Name[] = L"HBK MPEG4 AspVld Unencrypted Config Profile";

// The first matching row wins. For codec 2, type 0 picks the ZTX profile and type 1 the
// advanced-simple one, while any other type finds no row and the lookup returns false.
const ProfileRow kDX11Rows[] = {
    // codec  MPEG-4 type  profile                                  record              name
    {1, -1, &DXVA2_ModeMPEG2_VLD, VXR_RECORD_MPEG2_VLD, L"HBK MPEG2 Vld Unencrypted Config Profile"},
    {2, 0, &DXVA_ModeMPEG4pt2_VLD_ZTX, VXR_RECORD_MPEG4, kMPEG4Name},
    {2, 1, &DXVA_ModeMPEG4pt2_VLD_AdvSimple_NoGMC, VXR_RECORD_MPEG4, kMPEG4Name},
    {4, -1, &DXVA2_ModeVC1_D, VXR_RECORD_VC1, L"HBK VC1 Unencrypted Config Profile"},
    {5, -1, &DXVA2_ModeH264_E, VXR_RECORD_H264, L"HBK H264 Unencrypted Config Profile"},
    {6, -1, &DXVA_ModeH264_VLD_Stereo_NoFGT, VXR_RECORD_STEREO_MVC, L"HBK H264 MVC Unencrypted Config Profile"},
    {7, -1, &DXVA_ModeMJPEG_VLD_ZTX, VXR_RECORD_MJPEG, L"MJPEG Unencrypted Config Profile"},
    {1003, -1, &DXVA2_ModeMPEG2_IDCT, VXR_RECORD_MPEG2_IDCT, L"HBK MPEG2 Idct Unencrypted Config Profile"},
    {1004, -1, &DXVA2_ModeWMV9_C, VXR_RECORD_WMV9_IDCT, L"HBK WMV9 Idct Unencrypted Config Profile"},
};

// Every row here matches any MPEG-4 type. Codecs 3 and 4 share the VC1 profile and record and
// differ only in name. Codec 1002 pairs the HEVC profile with the H264 record, and codec 1004 uses
// VC1_C where the Direct3D 11 table uses WMV9_C.
const ProfileRow kDXVA2Rows[] = {
    {1, -1, &DXVA2_ModeMPEG2_VLD, VXR_RECORD_MPEG2_VLD, L"HBK MPEG2 Vld Unencrypted Config Profile"},
    {2, -1, &DXVA_ModeMPEG4pt2_VLD_ZTX, VXR_RECORD_MPEG4, kMPEG4Name},
    {3, -1, &DXVA2_ModeVC1_D, VXR_RECORD_VC1, L"HBK WMV Unencrypted Config Profile"},
    {4, -1, &DXVA2_ModeVC1_D, VXR_RECORD_VC1, L"HBK VC1 Unencrypted Config Profile"},
    {5, -1, &DXVA2_ModeH264_E, VXR_RECORD_H264, L"HBK H264 Unencrypted Config Profile"},
    {6, -1, &DXVA_ModeH264_MVC_ZTX, VXR_RECORD_MVC, L"HBK H264 MVC Unencrypted Config Profile"},
    {7, -1, &DXVA_ModeMJPEG_VLD_ZTX, VXR_RECORD_MJPEG, L"MJPEG Unencrypted Config Profile"},
    {1002, -1, &DXVA_ModeHEVC_VLD_Main, VXR_RECORD_H264, L"HBK H265 Unencrypted Config Profile"},
    {1003, -1, &DXVA2_ModeMPEG2_IDCT, VXR_RECORD_MPEG2_IDCT, L"HBK MPEG2 Idct Unencrypted Config Profile"},
    {1004, -1, &DXVA2_ModeVC1_C, VXR_RECORD_WMV9_IDCT, L"HBK WMV9 Idct Unencrypted Config Profile"},
};

struct CapsRow {
    int32_t codec;
    const GUID* guid;
};

// Only the DXVA2 caps table has codec 3; neither has 1002, 1003 or 1004, so those codecs get
// VXR_FAIL.
const CapsRow kDX11CapsRows[] = {
    {1, &DXVA2_ModeMPEG2_VLD}, {2, &DXVA_ModeMPEG4pt2_VLD_ZTX},      {4, &DXVA2_ModeVC1_D},
    {5, &DXVA2_ModeH264_E},    {6, &DXVA_ModeH264_VLD_Stereo_NoFGT}, {7, &DXVA_ModeMJPEG_VLD_ZTX},
};
const CapsRow kDXVA2CapsRows[] = {
    {1, &DXVA2_ModeMPEG2_VLD}, {2, &DXVA_ModeMPEG4pt2_VLD_ZTX}, {4, &DXVA2_ModeVC1_D},        {3, &DXVA2_ModeVC1_D},
    {5, &DXVA2_ModeH264_E},    {6, &DXVA_ModeH264_MVC_ZTX},     {7, &DXVA_ModeMJPEG_VLD_ZTX},
};

template <size_t N>
bool FindRow(const ProfileRow (&rows)[N], const RecordSet& records, int32_t codec, int32_t mpeg4Type,
             VXRDecoderProfile* pProfile) {
    // Written before the search, and no row has codec 0, so that name stays and false is returned;
    // guid and config are left untouched on failure.
    if (codec == 0) pProfile->name = L"Unknown Profile";
    for (const ProfileRow& row : rows) {
        if (row.codec == codec && (row.mpeg4Type < 0 || row.mpeg4Type == mpeg4Type)) {
            pProfile->guid = *row.guid;
            // Points into the static set, which lives until the process ends.
            pProfile->config = &records.records[row.record];
            pProfile->name = row.name;
            return true;
        }
    }
    return false;
}

template <size_t N>
int32_t FindCapsRow(const CapsRow (&rows)[N], int32_t codec, GUID* pGuid) {
    // Checked before the search, so nothing is written through a null pointer.
    if (pGuid == nullptr) return VXR_INVALID_ARG;
    for (const CapsRow& row : rows) {
        if (row.codec == codec) {
            *pGuid = *row.guid;
            return VXR_OK;
        }
    }
    return VXR_FAIL;
}

}  // namespace

const DXVA2_ConfigPictureDecode& VXRDX11ConfigRecord(VXR_DECODER_RECORD role) { return DX11Records().records[role]; }
const DXVA2_ConfigPictureDecode& VXRDXVA2ConfigRecord(VXR_DECODER_RECORD role) { return DXVA2Records().records[role]; }

bool VXRFindDX11Profile(int32_t codec, int32_t mpeg4Type, VXRDecoderProfile* pProfile) {
    return FindRow(kDX11Rows, DX11Records(), codec, mpeg4Type, pProfile);
}

// Kept outside the table, so codec lookups never return it; it uses the multiview record of the
// Direct3D 11 set.
VXRDecoderProfile VXRDX11MakerMVCProfile() {
    return VXRDecoderProfile{DXVA_ModeH264_MVC_ZTX, &DX11Records().records[VXR_RECORD_MVC],
                             L"HBK H264 MVC UnencryptedConfigProfile"};
}

bool VXRFindDXVA2Profile(int32_t codec, VXRDecoderProfile* pProfile) {
    return FindRow(kDXVA2Rows, DXVA2Records(), codec, -1, pProfile);
}

int32_t VXRFindDX11CapsProfile(int32_t codec, GUID* pGuid) { return FindCapsRow(kDX11CapsRows, codec, pGuid); }
int32_t VXRFindDXVA2CapsProfile(int32_t codec, GUID* pGuid) { return FindCapsRow(kDXVA2CapsRows, codec, pGuid); }

void VXRBuildMJPEGPicParams(int32_t width, int32_t height, int32_t frameType, uint8_t* pOut) {
    std::memset(pOut, 0, kMJPEGPicParamsBytes);
    // Sizes are stored minus one, so 1920 by 1080 writes 1919 at bytes 8–9 and 1079 at bytes
    // 10–11, in host byte order.
    const uint16_t w = static_cast<uint16_t>(width - 1);
    const uint16_t h = static_cast<uint16_t>(height - 1);
    std::memcpy(pOut + 8, &w, 2);
    std::memcpy(pOut + 10, &h, 2);
    // Structure: 3 a full frame, 1 and 2 the two fields of a pair; byte 18 marks the bottom field.
    pOut[17] = frameType == 0x06000000 ? 1 : (frameType == 0x0A000000 ? 2 : 3);
    pOut[18] = frameType == 0x0A000000 ? 1 : 0;
}

VXR_RESULT VXRLoadMJPEGBuffers(const void* pRecord, size_t size, VXRBufferLoader load, void* pEngine,
                               const wchar_t* scope) {
    // The size check makes sure the record is at least one MJPEGParsedData before it is cast.
    VXR_CHECK_RETURN_MSG(pRecord != nullptr && size >= sizeof(MJPEGParsedData), scope, VXR_INVALID_ARG,
                         L"PrepareMJPEGDecodeBuffers() - no MJPEG record prepared");
    const MJPEGParsedData* r = static_cast<const MJPEGParsedData*>(pRecord);
    // Rejecting negative values keeps the pointer offset in range and the later cast of Length to
    // uint32_t from wrapping.
    VXR_CHECK_RETURN_MSG(r->InputAddress != nullptr && r->Offset >= 0 && r->Length >= 0, scope, VXR_INVALID_ARG,
                         L"PrepareMJPEGDecodeBuffers() - image at offset %d of %d bytes", r->Offset, r->Length);
    uint8_t params[kMJPEGPicParamsBytes];
    VXRBuildMJPEGPicParams(r->Width, r->Height, r->FrameType, params);
    // Each image (a frame or one field) has its own span of the input.
    const uint8_t* image = static_cast<const uint8_t*>(r->InputAddress) + r->Offset;
    // Short-circuits, so the image is not loaded when the parameters fail; either failure gives
    // the same trace and VXR_FAIL.
    if (!load(pEngine, params, sizeof(params), DXVA2_PictureParametersBufferType) ||
        !load(pEngine, image, static_cast<uint32_t>(r->Length), DXVA2_BitStreamDateBufferType)) {
        VXR_TRACE(VXR_TRACE_ERROR, scope, L"ERROR: LoadCompressedBufferFromMemory() failed");
        return VXR_FAIL;
    }
    return VXR_OK;
}
