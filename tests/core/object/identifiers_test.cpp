// The identifiers of the core's interfaces, as plug-ins built elsewhere know them: every entry is
// written as registry text and parsed here, so a digit wrong in a header shows as a mismatch.
#include <gtest/gtest.h>

#include <cstdio>

#include "vxr/compute.h"
#include "vxr/component.h"
#include "vxr/context.h"
#include "vxr/data.h"
#include "vxr/datastream.h"
#include "vxr/device.h"
#include "vxr/factory.h"
#include "vxr/interface.h"
#include "vxr/performance.h"
#include "vxr/propertystorage.h"

using namespace vxr;

namespace {

// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" to its parts; false for anything else.
bool ParseGuid(const char* text, VXRGuid* pGuid) {
    // sscanf's %x needs unsigned int targets; the values are narrowed when the VXRGuid is built.
    unsigned int l = 0, w1 = 0, w2 = 0, b[8] = {};
    int consumed = 0;
    // %n records how many characters were read; it is not counted among the 11 converted fields.
    const int fields = std::sscanf(text, "{%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x}%n", &l, &w1, &w2, &b[0], &b[1], &b[2],
                                   &b[3], &b[4], &b[5], &b[6], &b[7], &consumed);
    // 38 characters are the two braces, 32 hex digits and 4 dashes. The check that a terminating
    // zero follows rejects trailing text.
    if (fields != 11 || consumed != 38 || text[consumed] != '\0') return false;
    *pGuid = VXRGuid(l, static_cast<uint16_t>(w1), static_cast<uint16_t>(w2), static_cast<uint8_t>(b[0]),
                     static_cast<uint8_t>(b[1]), static_cast<uint8_t>(b[2]), static_cast<uint8_t>(b[3]),
                     static_cast<uint8_t>(b[4]), static_cast<uint8_t>(b[5]), static_cast<uint8_t>(b[6]),
                     static_cast<uint8_t>(b[7]));
    return true;
}

struct IdentifierCase {
    const char* name;
    const char* text;
    // Each interface's static IID function, called in the test and compared with the parsed text.
    const VXRGuid& (*iid)();
};

const IdentifierCase kIdentifiers[] = {
    {"VXRInterface", "{9d872f34-90dc-4b93-b6b2-6ca37c8525db}", &VXRInterface::IID},
    {"VXRPropertyStorage", "{c7cec05b-cfb9-48af-ace3-f68df8395fe3}", &VXRPropertyStorage::IID},
    {"VXRPropertyStorageEx", "{16b8958d-e943-4a33-a35a-885ad828f267}", &VXRPropertyStorageEx::IID},
    {"VXRData", "{a1159bf6-9104-4107-8eaa-c53d5dbac511}", &VXRData::IID},
    {"VXRBuffer", "{b04b7248-b6f0-4321-b691-baa4740f9fcb}", &VXRBuffer::IID},
    {"VXRBufferEx", "{94440053-4490-4278-add6-61c3b6769067}", &VXRBufferEx::IID},
    {"VXRAudioBuffer", "{02212ff8-6107-430b-b63c-c7e540e5f8eb}", &VXRAudioBuffer::IID},
    {"VXRSurface", "{3075dbe3-8718-4cfa-86fb-2114c0a5a451}", &VXRSurface::IID},
    {"VXRSurfaceEx", "{0b242af9-22a9-478c-8b3c-a0d681525431}", &VXRSurfaceEx::IID},
    {"VXRPlane", "{bede1aa6-d8fa-4625-9465-6c82c437712e}", &VXRPlane::IID},
    {"VXRPlaneEx", "{037fbea1-a9b0-4fee-9f8b-4975ead49d00}", &VXRPlaneEx::IID},
    {"VXRContext", "{a76a13f0-d80e-4fcc-b508-65d0b52ed9ee}", &VXRContext::IID},
    {"VXRContextEx", "{3bc312de-c9b4-48ed-92e8-d242e62da8fa}", &VXRContextEx::IID},
    {"VXRDevice", "{0f479d3d-ebee-4cfb-9b8d-67bb53dee1a0}", &VXRDevice::IID},
    {"VXRDeviceHost", "{b49b56ab-e8af-4052-906d-0cada2a0e0ee}", &VXRDeviceHost::IID},
    {"VXRDeviceDX11", "{1c42d9e6-7edb-4e7b-a4ba-789d5b5bb8eb}", &VXRDeviceDX11::IID},
    {"VXRDeviceCompute", "{97e94648-c2a0-421d-bf64-1cc3f65ac6df}", &VXRDeviceCompute::IID},
    {"VXRDevice::ResourceHolder", "{22f88365-e41c-4071-b6ad-343e9ba65ab6}", &VXRDevice::ResourceHolder::IID},
    {"VXRKernelCompute", "{94815701-6c84-4ba6-a9fe-e9ad40f80808}", &VXRKernelCompute::IID},
    {"VXRPerformanceCounter", "{ea3a0524-3c47-4777-8609-42dcd2de02e3}", &VXRPerformanceCounter::IID},
    {"VXRDataStream", "{db08fe70-b743-4c26-b277-a5c8e814da04}", &VXRDataStream::IID},
    {"VXRCapabilityManager", "{8e2fe2e6-b88e-49b6-bb7e-9e53f8b1b395}", &VXRCapabilityManager::IID},
    {"VXRDecoderCapsPrivate", "{f2c9f280-a09d-4529-b972-1bcacc8f4e7e}", &VXRDecoderCapsPrivate::IID},
    {"VXREncoderCapsPrivate", "{13edc753-0795-49fc-b0ae-694c336ce3e5}", &VXREncoderCapsPrivate::IID},
    {"VXRVideoConverterCapsPrivate", "{c71959b4-f025-4c8a-a318-32e5b9d603b5}", &VXRVideoConverterCapsPrivate::IID},
    {"VXRVideoProcessorCapsPrivate", "{367247f4-25a0-47d1-9d5b-90017897eadc}", &VXRVideoProcessorCapsPrivate::IID},
    {"VXRClonable", "{bae69a4d-d445-4851-9bc1-3ff7e1b55fcb}", &VXRClonable::IID},
};

TEST(InterfaceIdentifiers, EveryInterfaceAnswersItsRegisteredIdentifier) {
    for (const IdentifierCase& c : kIdentifiers) {
        VXRGuid expected;
        // ASSERT stops at the first text that fails to parse, so a typo in the table is not read
        // as an identifier mismatch.
        ASSERT_TRUE(ParseGuid(c.text, &expected)) << c.name;
        EXPECT_TRUE(c.iid() == expected) << c.name << " does not answer " << c.text;
    }
}

}  // namespace
