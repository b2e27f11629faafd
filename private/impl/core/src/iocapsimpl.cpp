// Input/output caps: ranges, alignment, interlace support, formats and memory types.
#include <new>

#include "vxr/caps.h"

namespace vxr {

// -1 marks a range or alignment that has not been set; the format and memory type lists start
// empty.
VXRIOCapsImpl::VXRIOCapsImpl()
    : m_iMinWidth(-1),
      m_iMaxWidth(-1),
      m_iMinHeight(-1),
      m_iMaxHeight(-1),
      m_iVertAlign(-1),
      m_bInterlaceSupported(false) {}

// Native entries are appended before non-native ones, so within each list the native entries come
// first, in the order given.
VXRIOCapsImpl::VXRIOCapsImpl(int32_t minWidth, int32_t maxWidth, int32_t minHeight, int32_t maxHeight,
                             int32_t vertAlign, bool interlaceSupported, int32_t numNativeFormats,
                             const VXR_SURFACE_FORMAT* pNativeFormats, int32_t numNonNativeFormats,
                             const VXR_SURFACE_FORMAT* pNonNativeFormats, int32_t numNativeMemoryTypes,
                             const VXR_MEMORY_TYPE* pNativeMemoryTypes, int32_t numNonNativeMemoryTypes,
                             const VXR_MEMORY_TYPE* pNonNativeMemoryTypes)
    : m_iMinWidth(minWidth),
      m_iMaxWidth(maxWidth),
      m_iMinHeight(minHeight),
      m_iMaxHeight(maxHeight),
      m_iVertAlign(vertAlign),
      m_bInterlaceSupported(interlaceSupported) {
    PopulateSurfaceFormats(numNativeFormats, pNativeFormats, true);
    PopulateSurfaceFormats(numNonNativeFormats, pNonNativeFormats, false);
    PopulateMemoryTypes(numNativeMemoryTypes, pNativeMemoryTypes, true);
    PopulateMemoryTypes(numNonNativeMemoryTypes, pNonNativeMemoryTypes, false);
}

VXRIOCapsImpl::~VXRIOCapsImpl() {}

// Either out pointer may be null, and that value is then skipped.
void VXRIOCapsImpl::GetWidthRange(int32_t* pMin, int32_t* pMax) const {
    if (pMin != nullptr) *pMin = m_iMinWidth;
    if (pMax != nullptr) *pMax = m_iMaxWidth;
}

void VXRIOCapsImpl::GetHeightRange(int32_t* pMin, int32_t* pMax) const {
    if (pMin != nullptr) *pMin = m_iMinHeight;
    if (pMax != nullptr) *pMax = m_iMaxHeight;
}

int32_t VXRIOCapsImpl::GetVertAlign() const { return m_iVertAlign; }

int32_t VXRIOCapsImpl::GetNumOfFormats() const { return static_cast<int32_t>(m_SurfaceFormats.size()); }

// An out-of-range index returns VXR_INVALID_ARG and writes neither output; otherwise either output
// may be null.
VXR_RESULT VXRIOCapsImpl::GetFormatAt(int32_t index, VXR_SURFACE_FORMAT* pFormat, bool* pNative) const {
    if (index < 0 || static_cast<size_t>(index) >= m_SurfaceFormats.size()) return VXR_INVALID_ARG;
    if (pFormat != nullptr) *pFormat = m_SurfaceFormats[static_cast<size_t>(index)].format;
    if (pNative != nullptr) *pNative = m_SurfaceFormats[static_cast<size_t>(index)].native;
    return VXR_OK;
}

int32_t VXRIOCapsImpl::GetNumOfMemoryTypes() const { return static_cast<int32_t>(m_MemoryTypes.size()); }

VXR_RESULT VXRIOCapsImpl::GetMemoryTypeAt(int32_t index, VXR_MEMORY_TYPE* pMemory, bool* pNative) const {
    if (index < 0 || static_cast<size_t>(index) >= m_MemoryTypes.size()) return VXR_INVALID_ARG;
    if (pMemory != nullptr) *pMemory = m_MemoryTypes[static_cast<size_t>(index)].memoryType;
    if (pNative != nullptr) *pNative = m_MemoryTypes[static_cast<size_t>(index)].native;
    return VXR_OK;
}

bool VXRIOCapsImpl::IsInterlacedSupported() const { return m_bInterlaceSupported; }

// The values are stored as given; min <= max is not checked.
void VXRIOCapsImpl::SetResolution(int32_t minWidth, int32_t maxWidth, int32_t minHeight, int32_t maxHeight) {
    m_iMinWidth = minWidth;
    m_iMaxWidth = maxWidth;
    m_iMinHeight = minHeight;
    m_iMaxHeight = maxHeight;
}

void VXRIOCapsImpl::SetVertAlign(int32_t vertAlign) { m_iVertAlign = vertAlign; }

void VXRIOCapsImpl::SetInterlacedSupport(bool interlaceSupported) { m_bInterlaceSupported = interlaceSupported; }

// Appends without removing duplicates. A null list or a count of zero or less adds nothing, and
// count must not exceed the list's length.
void VXRIOCapsImpl::PopulateSurfaceFormats(int32_t count, const VXR_SURFACE_FORMAT* pList, bool native) {
    if (pList == nullptr || count <= 0) return;
    for (int32_t i = 0; i < count; ++i) {
        m_SurfaceFormats.push_back(VXRIOCapsSurfaceFormat{pList[i], native});
    }
}

// Same rules as PopulateSurfaceFormats: entries are appended, duplicates are kept, and a null list
// or non-positive count is ignored.
void VXRIOCapsImpl::PopulateMemoryTypes(int32_t count, const VXR_MEMORY_TYPE* pList, bool native) {
    if (pList == nullptr || count <= 0) return;
    for (int32_t i = 0; i < count; ++i) {
        m_MemoryTypes.push_back(VXRIOCapsMemoryType{pList[i], native});
    }
}

}  // namespace vxr
