// The interface between the stream parser component and its codec parser engines.
//
// The component does no parsing itself: it hands every input buffer to one engine, chosen
// by its codec id, and queues the parsed-picture records the engine produces. Each output
// of ParseBuffer is a host-memory buffer whose bytes are exactly one record of the engine's
// codec; the decoder tells the layout by the codec id it gave the component.
//
// ParseBuffer contract:
//  - pInputData is the next piece of the elementary stream (a host VXRBuffer), or null when
//    the previous call answered VXR_REPEAT.
//  - When a picture is complete the engine allocates one host buffer of its record's size
//    through the context, fills it, and stores it in *ppOutputData with one reference for
//    the caller. Otherwise *ppOutputData is left as it was and the answer is VXR_FAIL
//    (VXR_EOF for H.264).
//  - VXR_REPEAT: further output is pending from data already given; call again with a null
//    input before giving new data. VXR_OK: nothing further is pending.
#pragma once

#include "vxr/interface.h"
#include "vxr/names.h"  // vxr::VXR_CODEC_ID: the codec ids that select an engine
#include "vxr/result.h"

namespace vxr {
class VXRData;
class VXRContext;
}  // namespace vxr

// Engines have no identifier of their own: IID() is VXRInterface's. Every engine derives from
// vxr::VXRInterfaceImpl<VXRVideoParserEngine> and is constructed with the component's context
// (vxr::VXRContext*, kept without a reference), from which it allocates its output buffers.
class VXRVideoParserEngine : public vxr::VXRInterface {
public:
    // The picture size the component was initialised with; engines that learn the size
    // from the stream ignore it. Called once, right after creation.
    virtual VXR_RESULT Init(int32_t width, int32_t height) = 0;
    virtual VXR_RESULT ParseBuffer(vxr::VXRData* pInputData, vxr::VXRData** ppOutputData) = 0;
    // Codec extra data (the component's "ExtraData" viewed as a buffer, or null).
    virtual VXR_RESULT ProcessExtraData(vxr::VXRData* pData) = 0;
    // The picture size as the engine currently knows it, in pixels.
    virtual int32_t GetWidth() = 0;
    virtual int32_t GetHeight() = 0;
    // The number of reference pictures the stream needs.
    virtual int32_t GetDPBSize() = 0;
    // Lets go of an input kept for repeat calls (the component's Flush): a repeat call afterwards
    // has nothing to resume. What the engine learned from the stream stays.
    virtual void DropPendingInput() {}
    // The caller only reads the records, hands none on and lets go of each before it parses on:
    // an engine may fill its last record once more when nobody else holds it, instead of
    // allocating one per picture, and skip clearing what it cleared in it before. Engines that
    // allocate every record ignore it.
    virtual void ReuseRecords() {}
};
