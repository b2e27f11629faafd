// The conversion rule that decides whether a value fits a property description,
// shared by the descriptions (default, minimum, maximum) and the extended storage's
// validation. Internal to the core library.
#pragma once

#include "vxr/propertyinfo.h"
#include "vxr/result.h"
#include "vxr/variant.h"

namespace vxr {

// Converts *pSrc into *pDest (an initialised variant) as the description's type.
// An enumerated integer (pEnumDescription not null) accepts a listed value, given as
// a number or as decimal text, or the exact (case-sensitive) name of a row, and
// stores the row's value. pDest is written only on VXR_OK, except that a value the
// list does not name leaves the text conversion in pDest. contentType is not used.
VXR_RESULT CastVariantToVXRProperty(VXRVariantStruct* pDest, const VXRVariantStruct* pSrc, VXR_VARIANT_TYPE type,
                                    uint32_t contentType, const VXREnumDescriptionEntry* pEnumDescription);

}  // namespace vxr
