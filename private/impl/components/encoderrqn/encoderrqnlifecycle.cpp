// The encoder's life cycle and data path: Init, Reinit, Drain, Flush, SubmitInput, QueryOutput
// and the steps they run.
#include "encoderrqnimpl.h"

using namespace vxr;

VXR_RESULT VXREncoderRQNImpl::Init(VXR_SURFACE_FORMAT /*format*/, int32_t /*width*/, int32_t /*height*/) {
    return VXR_NOT_IMPLEMENTED;
}

VXR_RESULT VXREncoderRQNImpl::Reinit(int32_t /*width*/, int32_t /*height*/) { return VXR_NOT_IMPLEMENTED; }

VXR_RESULT VXREncoderRQNImpl::Drain() { return VXR_NOT_IMPLEMENTED; }

VXR_RESULT VXREncoderRQNImpl::Flush() { return VXR_NOT_IMPLEMENTED; }

VXR_RESULT VXREncoderRQNImpl::SubmitInput(VXRData* /*pInput*/) { return VXR_NOT_IMPLEMENTED; }

VXR_RESULT VXREncoderRQNImpl::QueryOutput(VXRData** /*ppData*/) { return VXR_NOT_IMPLEMENTED; }

VXR_RESULT VXREncoderRQNImpl::SubmitEndOfStream(bool /*setEof*/) { return VXR_NOT_IMPLEMENTED; }

VXR_RESULT VXREncoderRQNImpl::InitInternal(VXR_SURFACE_FORMAT /*format*/, int32_t /*width*/, int32_t /*height*/) {
    return VXR_NOT_IMPLEMENTED;
}

VXR_RESULT VXREncoderRQNImpl::ConstructConverter(VXR_SURFACE_FORMAT /*format*/, int32_t /*width*/, int32_t /*height*/) {
    return VXR_NOT_IMPLEMENTED;
}

VXR_RESULT VXREncoderRQNImpl::ReleaseConverter() {
    if (!m_pConverter) return VXR_OK;
    const VXR_RESULT result = m_pConverter->Terminate();
    m_pConverter = nullptr;
    return result;
}
