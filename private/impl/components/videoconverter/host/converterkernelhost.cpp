/*
 * Makes the scalers for a host kernel's slots, each through CreateHostScaler with the kernel's
 * scale type, device and context.
 */
#include "host/converterkernelhost.h"

#include "host/hostscalerfactory.h"

using namespace vxr;

VXR_RESULT HostConverterKernel::CreateScalers() {
    if (m_scaleType != 0 && m_scaleType != 1) return VXR_NOT_IMPLEMENTED;
    VXRInterfacePtr_T<VideoScalerKernel> made[kScalerSlotCount];
    for (int32_t slot = 0; slot < kScalerSlotCount; ++slot) {
        if (m_slots.formats[slot] == VXR_SURFACE_UNKNOWN) continue;
        const VXR_RESULT result =
            CreateHostScaler(m_slots.formats[slot], m_scaleType, GetDevice(), GetContext(), &made[slot]);
        if (result != VXR_OK) return result;
    }
    // Scalers are stored only after every slot has been made, so a failure leaves the earlier
    // scalers in place. Slots without a format keep what they held.
    for (int32_t slot = 0; slot < kScalerSlotCount; ++slot) {
        if (m_slots.formats[slot] != VXR_SURFACE_UNKNOWN) m_pScalers[slot] = made[slot];
    }
    return VXR_OK;
}
