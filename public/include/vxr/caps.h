// Capability descriptions of components.
//
// A component's caps (VXRCaps) hand out two input/output caps objects (VXRIOCaps),
// one for its input side and one for its output side: the ranges of picture widths
// and heights, the vertical alignment it needs, whether interlaced pictures are
// supported, and the surface formats and memory types it accepts, each with whether
// the component handles it natively. VXRIOCapsImpl is the implementation the
// plug-ins derive their caps classes from and fill through its protected setters;
// once handed out a caps object does not change, so any thread may read it.
#pragma once

#include "vxr/interface.h"
#include "vxr/names.h"
#include "vxr/platform.h"
#include "vxr/result.h"
#include "vxr/surfaceformat.h"

namespace vxr {

// Input or output limits of a component. No identifier of its own: IID() is
// VXRInterface's.
class VXRIOCaps : public virtual VXRInterface {
public:
    // Null pointers are skipped.
    virtual void GetWidthRange(int32_t* pMin, int32_t* pMax) const = 0;
    virtual void GetHeightRange(int32_t* pMin, int32_t* pMax) const = 0;
    virtual int32_t GetVertAlign() const = 0;
    virtual int32_t GetNumOfFormats() const = 0;
    // VXR_INVALID_ARG for an index out of range (nothing written); null outputs skipped.
    virtual VXR_RESULT GetFormatAt(int32_t index, VXR_SURFACE_FORMAT* pFormat, bool* pNative) const = 0;
    virtual int32_t GetNumOfMemoryTypes() const = 0;
    virtual VXR_RESULT GetMemoryTypeAt(int32_t index, VXR_MEMORY_TYPE* pMemory, bool* pNative) const = 0;
    virtual bool IsInterlacedSupported() const = 0;
};

// A component's capabilities. No identifier of its own: IID() is VXRInterface's.
class VXRCaps : public virtual VXRInterface {
public:
    // -1 when nothing is supported.
    virtual int32_t GetSupportState() = 0;
    // A new caps object with one reference for the caller.
    virtual VXR_RESULT GetInputCaps(VXRIOCaps** ppCaps) = 0;
    virtual VXR_RESULT GetOutputCaps(VXRIOCaps** ppCaps) = 0;
};

// One entry of the format list.
struct VXRIOCapsSurfaceFormat {
    VXR_SURFACE_FORMAT format;
    bool native;
};

// One entry of the memory-type list.
struct VXRIOCapsMemoryType {
    VXR_MEMORY_TYPE memoryType;
    bool native;
};

class VXR_CORE_API VXRIOCapsImpl : public VXRInterfaceImpl<VXRIOCaps> {
public:
    void GetWidthRange(int32_t* pMin, int32_t* pMax) const override;
    void GetHeightRange(int32_t* pMin, int32_t* pMax) const override;
    int32_t GetVertAlign() const override;
    int32_t GetNumOfFormats() const override;
    VXR_RESULT GetFormatAt(int32_t index, VXR_SURFACE_FORMAT* pFormat, bool* pNative) const override;
    int32_t GetNumOfMemoryTypes() const override;
    VXR_RESULT GetMemoryTypeAt(int32_t index, VXR_MEMORY_TYPE* pMemory, bool* pNative) const override;
    bool IsInterlacedSupported() const override;

protected:
    // Ranges and alignment -1, no interlace support, empty lists.
    VXRIOCapsImpl();
    // Stores the six values, then appends the native formats, the other formats, the
    // native memory types and the other memory types, in this order.
    VXRIOCapsImpl(int32_t minWidth, int32_t maxWidth, int32_t minHeight, int32_t maxHeight, int32_t vertAlign,
                  bool interlaceSupported, int32_t numNativeFormats, const VXR_SURFACE_FORMAT* pNativeFormats,
                  int32_t numNonNativeFormats, const VXR_SURFACE_FORMAT* pNonNativeFormats,
                  int32_t numNativeMemoryTypes, const VXR_MEMORY_TYPE* pNativeMemoryTypes,
                  int32_t numNonNativeMemoryTypes, const VXR_MEMORY_TYPE* pNonNativeMemoryTypes);
    ~VXRIOCapsImpl() override;

    void SetResolution(int32_t minWidth, int32_t maxWidth, int32_t minHeight, int32_t maxHeight);
    void SetVertAlign(int32_t vertAlign);
    void SetInterlacedSupport(bool interlaceSupported);
    // Append the first count entries, each with the flag; a null list or a count of 0
    // or below appends nothing.
    void PopulateSurfaceFormats(int32_t count, const VXR_SURFACE_FORMAT* pList, bool native);
    void PopulateMemoryTypes(int32_t count, const VXR_MEMORY_TYPE* pList, bool native);

private:
    int32_t m_iMinWidth;
    int32_t m_iMaxWidth;
    int32_t m_iMinHeight;
    int32_t m_iMaxHeight;
    int32_t m_iVertAlign;
    bool m_bInterlaceSupported;
    vxr_vector<VXRIOCapsSurfaceFormat> m_SurfaceFormats;
    vxr_vector<VXRIOCapsMemoryType> m_MemoryTypes;
};

}  // namespace vxr
