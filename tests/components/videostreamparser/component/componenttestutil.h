// Helpers of the stream parser component tests: the real context, host buffers holding given
// bytes, and a scripted engine that lets the tests drive the component's repeat protocol,
// time stamps and property copies without depending on a codec.
#pragma once

#include <cstring>
#include <deque>
#include <vector>

#include "videostreamparserimpl.h"
#include "vxr/context.h"

namespace vxr::test {

inline vxr::VXRInterfacePtr_T<vxr::VXRContext> MakeContext() {
    vxr::VXRInterfacePtr_T<vxr::VXRContext> context;
    if (VXRCreateContext(&context) != VXR_OK) return vxr::VXRInterfacePtr_T<vxr::VXRContext>();
    return context;
}

// A host buffer holding a copy of the bytes, with the time stamps given.
inline vxr::VXRInterfacePtr_T<vxr::VXRBuffer> HostBuffer(vxr::VXRContext* context, const std::vector<uint8_t>& bytes,
                                                         int64_t pts = 0, int64_t duration = 0) {
    vxr::VXRInterfacePtr_T<vxr::VXRBuffer> buffer;
    if (context->AllocBuffer(vxr::VXR_MEMORY_HOST, bytes.empty() ? 1 : bytes.size(), &buffer) != VXR_OK) {
        return vxr::VXRInterfacePtr_T<vxr::VXRBuffer>();
    }
    if (!bytes.empty()) std::memcpy(buffer->GetNative(), bytes.data(), bytes.size());
    buffer->SetPts(pts);
    buffer->SetDuration(duration);
    return buffer;
}

// An engine that answers from a script, one step per ParseBuffer call, and records what it
// was given. Without a step left it answers VXR_FAIL and produces nothing.
class ScriptedEngine : public vxr::VXRInterfaceImpl<VXRVideoParserEngine> {
public:
    struct Step {
        VXR_RESULT result;
        bool output;                              // allocate and hand out a 16-byte record
        const wchar_t* outputProperty = nullptr;  // set (to 1) on the output before handing it out
    };

    explicit ScriptedEngine(vxr::VXRContext* context) : m_context(context) {}

    std::deque<Step> script;
    std::vector<bool> inputs;  // per call: an input was given
    int32_t initWidth = -1, initHeight = -1;
    int extraDataCalls = 0;
    bool extraDataWasBuffer = false;
    int32_t width = 0, height = 0;

    VXR_RESULT Init(int32_t w, int32_t h) override {
        initWidth = w;
        initHeight = h;
        return VXR_OK;
    }
    VXR_RESULT ParseBuffer(vxr::VXRData* pInput, vxr::VXRData** ppOutput) override {
        inputs.push_back(pInput != nullptr);
        if (script.empty()) return VXR_FAIL;
        const Step step = script.front();
        script.pop_front();
        if (step.output) {
            vxr::VXRInterfacePtr_T<vxr::VXRBuffer> out;
            if (m_context->AllocBuffer(vxr::VXR_MEMORY_HOST, 16, &out) != VXR_OK) return VXR_OUT_OF_MEMORY;
            if (step.outputProperty) out->SetProperty(step.outputProperty, 1);
            *ppOutput = out.Detach();
        }
        return step.result;
    }
    VXR_RESULT ProcessExtraData(vxr::VXRData* pData) override {
        extraDataCalls++;
        extraDataWasBuffer = pData != nullptr;
        return VXR_OK;
    }
    int32_t GetWidth() override { return width; }
    int32_t GetHeight() override { return height; }
    int32_t GetDPBSize() override { return 0; }

private:
    vxr::VXRContext* m_context;
};

// The component with its engine selection open to the tests: with a scripted engine set,
// every Init creates that one (whatever the codec id); otherwise the real selection runs.
class TestableParser : public VXRVideoStreamParserImpl {
public:
    explicit TestableParser(vxr::VXRContext* context) : VXRVideoStreamParserImpl(context) {}

    vxr::VXRInterfacePtr_T<ScriptedEngine> scripted;

    VXR_RESULT SelectEngine(int32_t codecId, vxr::VXRInterfacePtr_T<VXRVideoParserEngine>& engine) {
        VXRVideoParserEngine* p = nullptr;
        const VXR_RESULT result = VXRVideoStreamParserImpl::CreateEngine(codecId, &p);
        engine.Attach(p);
        return result;
    }
    VXRVideoParserEngine* CurrentEngine() const { return Engine(); }

protected:
    VXR_RESULT CreateEngine(int32_t codecId, VXRVideoParserEngine** ppEngine) override {
        if (scripted == nullptr) return VXRVideoStreamParserImpl::CreateEngine(codecId, ppEngine);
        scripted->Acquire();
        *ppEngine = scripted.GetPtr();
        return VXR_OK;
    }
};

}  // namespace vxr::test
