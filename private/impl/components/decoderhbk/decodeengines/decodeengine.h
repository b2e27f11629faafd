// The decode engine: the object through which the decoder component drives one hardware video
// decoder. VXRDecodeEngine is its interface; VXRDecodeEngineImpl is the base every engine
// derives from. The base keeps what does not depend on the graphics API: the surface pool with
// each entry's state, display order and time stamps, the choice of the next surface to output,
// the per-codec display-order computation, the H.264 reference-frame list and the engine lock.
// It never touches a device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "vxr/component.h"
#include "vxr/context.h"
#include "vxr/data.h"
#include "vxr/interface.h"
#include "vxr/sync.h"

struct H264ParsedData;

// Internal codec ids beside VXR_CODEC_ID: MPEG-2 and WMV9 with the inverse transform on the host.
const int32_t VXR_CODEC_MPEG2_IDCT = 1003;
const int32_t VXR_CODEC_WMV9_IDCT = 1004;

enum VXR_DECODE_SURFACE_STATUS : int32_t {
    VXR_DECODE_SURFACE_FREE = 0,
    VXR_DECODE_SURFACE_DECODING = 1,
    VXR_DECODE_SURFACE_RENDERING = 2,
    VXR_DECODE_SURFACE_READY = 3,
};

// "free", "decoding", "rendering", "ready"; "unk" for any other value.
const wchar_t* VXRGetDecodeSurfaceStatusName(int32_t status);

// Structure codes of a picture (current picture and pool entries).
enum VXR_PICTURE_STRUCTURE : int32_t {
    VXR_STRUCTURE_NONE = 0,  // not set (MPEG-4 progressive)
    VXR_STRUCTURE_TOP_FIELD = 1,
    VXR_STRUCTURE_BOTTOM_FIELD = 2,
    VXR_STRUCTURE_FRAME = 3,      // progressive frame
    VXR_STRUCTURE_FRAME_TFF = 4,  // interlaced frame, top field first
    VXR_STRUCTURE_FRAME_BFF = 5,  // interlaced frame, bottom field first
    VXR_STRUCTURE_FRAME_TBT = 6,  // top, bottom, top repeated
    VXR_STRUCTURE_FRAME_BTB = 7,  // bottom, top, bottom repeated
};

// Reorder modes ("ReorderMode").
enum VXR_REORDER_MODE : int32_t {
    VXR_REORDER_REGULAR = 0,
    VXR_REORDER_COMPLIANT = 1,
    VXR_REORDER_LOW_LATENCY = 2,
};

// One pool entry.
struct _VXRDecodeSurface {
    int32_t pictureType;   // 1 I, 2 P, 3 B
    int32_t status;        // VXR_DECODE_SURFACE_STATUS
    int32_t structure;     // structure code
    int64_t displayOrder;  // sort key of the ready queue: picture order plus the epoch base
    int64_t pictureOrder;  // the picture order as computed
    int32_t decodeNumber;  // pictures decoded when the entry was last updated
    int64_t pts;
    int64_t duration;
    int32_t view;        // 0 base view, else the MVC view id
    int32_t keyPicture;  // key picture, or picture order 0
    uint64_t sequence;   // free-order number given when the entry last became free
    int32_t reorderDepth;
    int32_t outputMarker;  // 0; the picture's reset flag until its status is set; 2 to be output first
    int32_t released;      // rendering entry the application released while its picture is a reference
    int32_t keyKnown;      // the picture's record says whether it is a key picture: order 0 makes none
};

// The decode-engine interface. It has no identifier of its own: QueryInterface answers the
// VXRInterface identifier only.
class VXRDecodeEngine : public virtual vxr::VXRInterface {
public:
    virtual int32_t RefCount() = 0;
    virtual VXR_RESULT InitDecoder(int32_t codec, int32_t width, int32_t height, int32_t allocWidth,
                                   int32_t allocHeight, int32_t poolSize) = 0;
    virtual VXR_RESULT Terminate() = 0;
    virtual VXR_RESULT ReinitDecoder(int32_t width, int32_t height) = 0;
    virtual VXR_RESULT SetOutputDataCallback(vxr::VXROutputDataCallback* pCallback) = 0;
    // The picture is one parsed-picture record (buffer mode 0) or one input of ready-made buffers
    // (buffer mode 1) of size bytes; what does not fit its size is refused with VXR_INVALID_ARG.
    virtual VXR_RESULT PrepareParsedData(int32_t codec, void* pPicture, size_t size, int32_t index) = 0;
    virtual bool SkipPicture() = 0;
    virtual VXR_RESULT SetRenderingParameters(int32_t codec, const void* pPicture, int32_t index) = 0;
    virtual VXR_RESULT UpdateSurfaceInfo(int32_t index) = 0;
    virtual VXR_RESULT PrepareH264DecodeBuffers() = 0;
    virtual VXR_RESULT PrepareH265DecodeBuffers() = 0;
    virtual VXR_RESULT PrepareVC1DecodeBuffers() = 0;
    virtual VXR_RESULT PrepareMPEG2DecodeBuffers() = 0;
    virtual VXR_RESULT PrepareMPEG2IDCTDecodeBuffers() = 0;
    virtual VXR_RESULT PrepareMPEG4DecodeBuffers() = 0;
    virtual VXR_RESULT PrepareWMV9IDCTDecodeBuffers() = 0;
    virtual VXR_RESULT PrepareH264MVCDecodeBuffers() = 0;
    virtual VXR_RESULT PrepareMJPEGDecodeBuffers() = 0;
    virtual VXR_RESULT BeginDecodeFrame(int32_t index) = 0;
    virtual VXR_RESULT DecodeFrame() = 0;
    virtual VXR_RESULT EndDecodeFrame() = 0;
    virtual VXR_RESULT GetSurfaceToRender(int32_t index, vxr::VXRData** ppData, bool copy) = 0;
    virtual VXR_RESULT ClearSurface(int32_t index) = 0;
    virtual int32_t GetFreeSurface() = 0;
    virtual VXR_RESULT GetNextReadySurface(bool draining, int32_t* pIndex) = 0;
    virtual VXR_RESULT ResetSurfaces() = 0;
    virtual VXR_RESULT SetSurfaceStatus(int32_t index, VXR_DECODE_SURFACE_STATUS status) = 0;
    virtual vxr::VXR_FRAME_TYPE GetSurfaceFrameType(int32_t index) = 0;
    virtual VXR_RESULT Drain() = 0;
    virtual VXR_RESULT Flush() = 0;
    virtual VXR_RESULT SetSurfaceTimestamps(int32_t index, int64_t pts, int64_t duration) = 0;
    virtual VXR_RESULT GetSurfaceTimestamps(int32_t index, int64_t* pPts, int64_t* pDuration, int32_t* pView) = 0;
    virtual void SetMVCType(int32_t type) = 0;
    virtual int32_t GetMVCType() = 0;
    virtual void SetMPEG4Type(int32_t type) = 0;
    virtual int32_t GetMPEG4Type() = 0;
    virtual bool IsMVCFallback() = 0;
    virtual void SetReorderMode(int32_t mode) = 0;
    virtual void SetDPBSize(int32_t size) = 0;
    virtual VXR_RESULT GetSurfaceDecodeInfo(int32_t index, int32_t* pPictureType, int32_t* pDecodeNumber,
                                            int32_t* pStructure, int64_t* pPictureOrder) = 0;
    virtual void SetBufferMode(int32_t mode) = 0;
    virtual int32_t GetBufferMode() = 0;
};

// The base of every engine. Constructed with the context, kept without a reference.
class VXRDecodeEngineImpl : public vxr::VXRInterfaceImpl<VXRDecodeEngine>, public vxr::VXRSurfaceObserver {
public:
    explicit VXRDecodeEngineImpl(vxr::VXRContext* pContext);
    ~VXRDecodeEngineImpl() override;

    // The display orders of consecutive anchors (I and P pictures) of MPEG-2, MPEG-4 part 2, VC-1
    // and WMV3 lie this far apart; the B pictures shown between two anchors count up from the
    // earlier one. An MPEG-2 run holds at most 1023 B frames (temporal_reference has 10 bits),
    // each up to two field pictures, so every run a stream may hold sorts between its anchors.
    static constexpr int64_t kAnchorOrderStep = 2048;

    VXR_RESULT SetOutputDataCallback(vxr::VXROutputDataCallback* pCallback) override;
    bool SkipPicture() override;
    VXR_RESULT SetRenderingParameters(int32_t codec, const void* pPicture, int32_t index) override;
    VXR_RESULT UpdateSurfaceInfo(int32_t index) override;
    int32_t GetFreeSurface() override;
    VXR_RESULT GetNextReadySurface(bool draining, int32_t* pIndex) override;
    VXR_RESULT ResetSurfaces() override;
    VXR_RESULT SetSurfaceStatus(int32_t index, VXR_DECODE_SURFACE_STATUS status) override;
    vxr::VXR_FRAME_TYPE GetSurfaceFrameType(int32_t index) override;
    VXR_RESULT Drain() override;
    VXR_RESULT Flush() override;
    VXR_RESULT SetSurfaceTimestamps(int32_t index, int64_t pts, int64_t duration) override;
    VXR_RESULT GetSurfaceTimestamps(int32_t index, int64_t* pPts, int64_t* pDuration, int32_t* pView) override;
    void SetMVCType(int32_t type) override { m_mvcType = type; }
    int32_t GetMVCType() override { return m_mvcType; }
    void SetMPEG4Type(int32_t type) override { m_mpeg4Type = type; }
    int32_t GetMPEG4Type() override { return m_mpeg4Type; }
    bool IsMVCFallback() override { return m_mvcFallback; }
    void SetReorderMode(int32_t mode) override { m_reorderMode = mode; }
    void SetDPBSize(int32_t size) override { m_dpbSize = size; }
    VXR_RESULT GetSurfaceDecodeInfo(int32_t index, int32_t* pPictureType, int32_t* pDecodeNumber, int32_t* pStructure,
                                    int64_t* pPictureOrder) override;
    void SetBufferMode(int32_t mode) override { m_bufferMode = mode; }
    int32_t GetBufferMode() override { return m_bufferMode; }

    // The display order of one buffer-mode-1 input (its picture parameters start at byte 516).
    virtual VXR_RESULT ComputePictureOrder(int32_t codec, const void* pBuffers, int32_t index);

    // 4 for codecs 1 to 4, 16 for 5, 6 and 1002, else 1.
    static int32_t GetSurfacePoolFactor(int32_t codec);
    // Index of the byte after the first 00 00 01 (any number of zeros before the 01), or -1.
    static int32_t FindStartCode(const uint8_t* pBytes, int32_t length);
    // Picture type (1 I, 2 P, 3 B) of the first I, P or B VOP of MPEG-4 part 2 data; 1 when none.
    static int32_t ParseMPEG4VopType(const uint8_t* pBytes, int32_t length);

    // A picture's size and crop rectangle (left, top, right, bottom; 0 = none).
    struct PictureGeometry {
        int32_t width;
        int32_t height;
        int32_t crop[4];
    };
    PictureGeometry CurrentGeometry() const {
        return PictureGeometry{m_width, m_height, {m_crop[0], m_crop[1], m_crop[2], m_crop[3]}};
    }
    // Sets the crop of an output surface from the current picture's crop rectangle.
    void ApplyCrop(vxr::VXRSurface* pSurface) { ApplyCrop(pSurface, CurrentGeometry()); }
    // Sets the crop of an output surface from a picture's crop rectangle.
    static void ApplyCrop(vxr::VXRSurface* pSurface, const PictureGeometry& geometry);

    // One element of the H.264 reference-frame list.
    struct RefFrame {
        int32_t surfaceIndex;  // -1 for a frame that fills a frame_num gap
        int32_t frameNum;
        int32_t structure;
        int32_t pictureType;
        int32_t longTermFrameIdx;
        uint8_t longTerm;
        uint8_t nonReference;
        uint8_t nonExisting;
        int32_t poc[3];  // frame, top, bottom
    };

protected:
    // Per-view bookkeeping of the picture being assembled: structures seen (index by structure
    // code), the entry the view's next picture goes to, and the entry of a picture whose buffers
    // were prepared but whose status was never set (a decode that failed half-way).
    struct ViewRecord {
        uint8_t seen[8];
        int32_t cachedFree;
        int32_t inFlight;
    };

    // The record of the current picture's view (two views: the base view and one other).
    ViewRecord& CurrentView() { return m_views[m_view != 0 ? 1 : 0]; }
    static void ClearView(ViewRecord& view);
    // Forgets a picture left half-done: a lone field already decoded is output as a frame.
    void AbandonPictureInFlight(ViewRecord& view);

    int32_t SelectReadySurface(bool draining);
    // No entry is free or held by the application: only an output can make room.
    bool PoolCanOnlyOutput() const;
    // With no free entry, the entry of the oldest released reference leaves the reference list
    // and is answered free; -1 when there is none.
    int32_t ReclaimReferenceEntry();
    // Sets the epoch base so that a picture of order pictureOrder and later ones sort above
    // every display order given so far.
    void StartOrderEpoch(int64_t pictureOrder);
    // The pictures decoded so far are whole (a lone field's partner will not come) and are output
    // before the next picture and every later one, whatever the display orders counted from then
    // on: a new picture size starts the stream's order anew.
    void EndOrderPeriod();
    void AnchorOrder(bool bPicture);
    void MPEG2Structure(bool frame, int32_t pictureStructure, uint16_t pceElements);
    void VC1Order(bool secondField, int32_t structure);
    // The H.265 record's type, key flag and picture order.
    void H265Picture(const void* pRecord);
    // The tail of both order computations: the view has seen the structure, the picture is in flight.
    VXR_RESULT PictureStarted(int32_t index);
    bool ValidIndex(int32_t index) const { return index >= 0 && static_cast<size_t>(index) < m_surfaces.size(); }

    // The application released the output of entry index: the entry becomes free, or, while its
    // picture is still a reference, when the reference list drops it. Takes the engine lock.
    void ReleaseEntry(int32_t index);
    // Makes entry index free; a back end also lets go of what it keeps for the entry.
    virtual void FreeEntry(size_t index) { SetSurfaceStatus(static_cast<int32_t>(index), VXR_DECODE_SURFACE_FREE); }

    // Removes the engine's observer from every surface it handed out and forgets them, then waits
    // for the releases already under way to reach the engine; afterwards no surface can call it.
    // Takes the engine lock only for a moment: the caller must not hold it.
    void DetachHandedOutSurfaces();
    // The handed-out entry of a native surface, or the list's end.
    vxr::vxr_vector<std::pair<void*, vxr::VXRSurface*>>::iterator FindHandedOut(void* pNative);
    // The memory of the handed-out surface over native went away: it is no longer listed, and a
    // release DetachHandedOutSurfaces waits for has arrived. Under the engine lock.
    void ForgetHandedOut(void* pNative);

    // ---- H.264 reference-frame list ----
    // Fills the reference fields of the picture parameters and adds the current picture.
    void FillReferenceFrames(H264ParsedData* pRecord, void* pPicParams, int32_t index);
    void FillFrameNumGap(const H264ParsedData* pRecord);
    void AddCurrentPicture(H264ParsedData* pRecord, int32_t index);
    // Marks short-term frames unused, the smallest FrameNumWrap first, until one more frame fits
    // the list; long-term frames are not taken.
    void MarkSlidingWindow(const H264ParsedData* pRecord);
    // The memory management control operations of the current picture (in entry index); answers
    // the LongTermFrameIdx an operation 6 gives it.
    int32_t ApplyMemoryManagement(H264ParsedData* pRecord, int32_t index);
    // Whether the picture of entry index is listed for reference.
    bool IsReference(int32_t index) const;
    // Forgets the elements no longer used for reference and frees the released entries whose
    // pictures they were.
    void DropUnusedReferences();
    void ClearReferenceFrames();

    vxr::VXRContext* m_pContext;
    int32_t m_width = 0;
    int32_t m_height = 0;
    int32_t m_codec = 0;
    int32_t m_allocWidth = 0;
    int32_t m_allocHeight = 0;
    int32_t m_bufferMode = -1;
    vxr::vxr_vector<_VXRDecodeSurface> m_surfaces;
    vxr::VXRInterfacePtr_T<vxr::VXROutputDataCallback> m_pOutputDataCallback;
    // The surfaces handed out, by native surface (one each; as many as pool entries, so the list
    // stops growing after the first pictures).
    vxr::vxr_vector<std::pair<void*, vxr::VXRSurface*>> m_handedOut;
    int32_t m_view = 0;
    int32_t m_keyPicture = 0;
    // m_keyPicture comes from the record (an H.264 record's IDR flag), not from a picture order of 0.
    int32_t m_keyKnown = 0;
    int64_t m_anchorOrder = 0;
    int64_t m_bOrder = 0;
    int64_t m_orderBase = 0;
    int32_t m_submitCount = 0;
    int32_t m_decodeCount = 0;
    int32_t m_pictureType = 0;
    int32_t m_structure = 0;
    int64_t m_pictureOrder = 0;
    int32_t m_reorderDepth = 0;
    int32_t m_resetPicture = 0;
    uint64_t m_sequence = 0;
    bool m_mvcFallback = false;
    int32_t m_mvcType = 0;
    int32_t m_mpeg4Type = 1;
    vxr::VXREvent m_event{false, false, nullptr};
    ViewRecord m_views[2];
    int32_t m_reorderMode = 0;
    int32_t m_dpbSize = 0;
    int32_t m_crop[4] = {0, 0, 0, 0};
    vxr::VXRCriticalSection m_sect;
    vxr::vxr_vector<RefFrame> m_refFrames;
    int32_t m_prevRefFrameNum = 0;
    int32_t m_lastPoc[3] = {-1, -1, -1};
    int32_t m_currentSurface = -1;
    bool m_newDriver = false;
    // The largest display order given since the pool was reset (-1: none yet).
    int64_t m_maxDisplayOrder = -1;
    // The next picture starts a new period of display order (EndOrderPeriod).
    bool m_periodEnded = false;
    // The natives of handed-out surfaces whose last reference went while the engine detached
    // itself: their release is on its way to the engine, which must live until it arrives.
    vxr::vxr_vector<void*> m_releasesUnderWay;
    // Set when the last of them has arrived.
    vxr::VXREvent m_releasesArrived{false, false, nullptr};

private:
    VXRDecodeEngineImpl(const VXRDecodeEngineImpl&) = delete;
    VXRDecodeEngineImpl& operator=(const VXRDecodeEngineImpl&) = delete;
};
