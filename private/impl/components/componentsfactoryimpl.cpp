// The component factory: identifier -> plug-in library and codec id, load by file
// name, call the library's entry point.
#include "componentsfactoryimpl.h"

#include <cerrno>
#include <cwchar>
#include <mutex>

#include "vxr/check.h"
#include "vxr/factory.h"
#include "vxr/os.h"
#include "vxr/strings.h"
#include "vxr/trace.h"

using namespace vxr;

#ifndef VXR_FLAVOUR_WORD
// The platform word in the plug-in library file name, which the build can override.
#define VXR_FLAVOUR_WORD "linux"
#endif

namespace {

const wchar_t* const kScope = L"VXRComponentsFactory";
// The load failure is written without a scope (the trace then names the source file).
const wchar_t* const kNoScope = nullptr;

// Maps a public identifier to a plug-in library's short name and the codec id passed to that
// library's entry point.
struct ComponentRow {
    const wchar_t* id;
    const wchar_t* shortName;
    VXR_CODEC_ID codecId;
};

// Searched linearly with exact, case-sensitive wcscmp, first match winning; several identifiers
// share one library and differ only in codecId.
const ComponentRow kComponents[] = {
    {L"VXRVideoEncoderRQN_AVC", L"rqn", VXR_CODEC_H264},
    {L"VXRVideoEncoderRQN_SVC", L"rqn", VXR_CODEC_H264SVC},
    {L"VXRVideoEncoderHW_AVC", L"rqn", VXR_CODEC_UNKNOWN},
    {L"VXRVideoDecoderHBK_MPEG2", L"hbk", VXR_CODEC_MPEG2},
    {L"VXRVideoDecoderHBK_MPEG4", L"hbk", VXR_CODEC_MPEG4},
    {L"VXRVideoDecoderHBK_WMV3", L"hbk", VXR_CODEC_WMV3},
    {L"VXRVideoDecoderHBK_VC1", L"hbk", VXR_CODEC_VC1},
    {L"VXRVideoDecoderHBK_H264_AVC", L"hbk", VXR_CODEC_H264},
    {L"VXRVideoDecoderHBK_H264_MVC", L"hbk", VXR_CODEC_H264MVC},
    {L"VXRVideoDecoderHBK_H264_SVC", L"hbk", VXR_CODEC_H264SVC},
    {L"VXRVideoDecoderHBK_MJPEG", L"hbk", VXR_CODEC_MJPEG},
    {L"VXRVideoDecoderHW_HBK", L"hbk", VXR_CODEC_UNKNOWN},
    {L"VXRVideoConverter", L"vc", VXR_CODEC_RAWVIDEO},
    {L"VXRVideoProcessor", L"vp", VXR_CODEC_RAWVIDEO},
    {L"VXRVideoStreamParser", L"hbk", VXR_CODEC_UNKNOWN},
};

// The folder set by VXRComponentFactorySetFolder; empty: beside the core library.
std::mutex& FolderLock() {
    static std::mutex s_lock;
    return s_lock;
}
// Function-local statics, constructed on first use, guarded by FolderLock.
vxr_wstring& Folder() {
    static vxr_wstring s_folder;
    return s_folder;
}

}  // namespace

void VXRComponentFactorySetFolder(const wchar_t* folder) {
    std::lock_guard<std::mutex> lock(FolderLock());
    // A null folder clears the setting.
    Folder() = folder != nullptr ? folder : L"";
}

// Unknown identifiers return VXR_NOT_SUPPORTED before any load; otherwise the file name is
// vxr-component-<short>-<flavour>.so, such as vxr-component-hbk-linux.so, placed under the set
// folder if one exists.
VXR_RESULT VXRCreateComponent(VXRContext* pContext, const wchar_t* id, VXRComponent** ppComponent) try {
    VXR_CHECK_POINTER(id, kScope);
    VXR_CHECK_POINTER(ppComponent, kScope);

    const ComponentRow* pRow = nullptr;
    for (const ComponentRow& row : kComponents) {
        if (wcscmp(row.id, id) == 0) {
            pRow = &row;
            break;
        }
    }
    if (pRow == nullptr) {
        return VXR_NOT_SUPPORTED;
    }

    // The L"" prefix joins the narrow macro into a wide literal by literal concatenation.
    vxr_wstring name = vxr_wstring(L"vxr-component-") + pRow->shortName + L"-" + vxr_wstring(L"" VXR_FLAVOUR_WORD);
    name += L".so";
    {
        // The folder is read under the lock so a concurrent VXRComponentFactorySetFolder cannot
        // change it during the copy.
        std::lock_guard<std::mutex> lock(FolderLock());
        if (!Folder().empty()) {
            name = Folder() + L"/" + name;
        }
    }

    // Loaded on every request and never freed: each component keeps its library.
    errno = 0;
    VXR_MODULE handle = vxr_load_library(name.c_str());
    // errno is cleared before the load and read straight after, so only ENOMEM becomes
    // VXR_OUT_OF_MEMORY; every other failure reports VXR_FAIL.
    const VXR_RESULT loadFailure = errno == ENOMEM ? VXR_OUT_OF_MEMORY : VXR_FAIL;
    VXR_CHECK_RETURN_MSG(handle != 0, kNoScope, loadFailure, L"Cannot load %s component", pRow->shortName);

    VXRCreateComponentIntFunc create =
        reinterpret_cast<VXRCreateComponentIntFunc>(vxr_get_proc_address(handle, "VXRCreateComponentInt"));
    VXR_CHECK_RETURN_MSG(create != nullptr, kNoScope, VXR_FAIL,
                         L"Component library %s has no entry point VXRCreateComponentInt", name.c_str());
    // The entry point gets the row's codec id, so one library serves several identifiers; its
    // result is returned unchanged.
    return create(pContext, pRow->codecId, ppComponent);
}
// The handler of the function-try-block, which covers exceptions such as those from building the
// file name.
VXR_CATCH_OUT_OF_MEMORY(kScope)
