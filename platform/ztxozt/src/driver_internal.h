// Inner state of the driver stand-in: settings, services, encoders and their pictures.
// Everything is reached under the one driver lock.
#pragma once

#include <ztxozt/ztxozt_driver.h>
#include <ztxozt/ztxozt_test_control.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

class ID3D11Device;
class ID3D11StandinTextureMemory;

namespace ztxozt {

constexpr uint32_t kRefFrames = 2;  // reference frames the driver announces

struct Settings {
    std::vector<uint32_t> modes;
    OZT_CAPS_AVC capsAvc;
    OZT_CAPS_SVC capsSvc;
    uint32_t entropyCodingMode = 1;
    uint32_t picOrderCntType = 0;
    uint32_t queueSize = 16;
    uint32_t latency = 0;
    std::deque<uint32_t> order;
    struct Info {
        uint32_t pictureType, markedLtr, usedLtr;
    };
    std::map<uint32_t, Info> info;
};

struct Injection {
    OZT_STATUS status = OZT_STATUS_OK;
    uint32_t skip = 0, count = 0, seen = 0;
};

struct LogRecord {
    std::string role;
    const void* address;
    std::vector<uint8_t> bytes;
};

struct LogEntry {
    uint32_t ordinal;
    OZT_HANDLE handle;
    OZT_STATUS status;
    std::vector<LogRecord> records;
};

// Size and stream parameters of a creation or re-initialisation record.
struct StreamFields {
    uint32_t width = 0, height = 0, profile = 0, level = 0, scanType = 0, frameRateNum = 0, frameRateDen = 0;
};

// Luma size of the coded picture: whole macroblocks, whole macroblock pairs when interlaced.
inline uint32_t CodedWidth(const StreamFields& s) { return (s.width + 15) / 16 * 16; }
inline uint32_t CodedHeight(const StreamFields& s) {
    const uint32_t rows = s.scanType == 1 ? 32 : 16;
    return (s.height + rows - 1) / rows * rows;
}

struct Service {
    ID3D11Device* device = nullptr;  // one reference
};

// A picture accepted by encode and not yet coded.
struct Pending {
    uint32_t id = 0;
    ID3D11StandinTextureMemory* memory = nullptr;  // held by a keep-alive
    uint32_t subresource = 0;
    OZT_PICTURE picture{};
    uint32_t display = 0;  // display index since the last IDR picture
};

struct Output {
    uint32_t id = 0;
    std::vector<uint8_t> bytes;
    uint32_t pictureType = 0, markedLtr = 0, usedLtr = 0;
    uint32_t wait = 0;  // queries still to pass before it is handed out
};

struct Encoder {
    Service* service = nullptr;
    uint32_t mode = 1;
    uint32_t state = OZT_ENCODER_STATE_STOPPED;
    StreamFields stream;  // of the last creation or re-initialisation
    OZT_CREATE_AVC createAvc{};
    OZT_CREATE_SVC createSvc{};
    OZT_CONFIG_PICTURE_CONTROL pictureControl{};
    OZT_CONFIG_RATE_CONTROL rateControl{};
    OZT_CONFIG_MOTION_ESTIMATION motionEstimation{};
    OZT_CONFIG_TYPE4_BLOCK type4{};
    OZT_CONFIG_VUI vui{};
    OZT_CONFIG_TYPE6_BLOCK type6{};
    OZT_CONFIG_TYPE7_BLOCK type7{};
    OZT_CONFIG_TYPE8_BLOCK type8{};
    OZT_CONFIG_TYPE9_BLOCK type9{};
    OZT_CONFIG_PICTURE_CONTROL_SVC pictureControlSvc{};
    std::map<std::pair<uint32_t, uint32_t>, OZT_CONFIG_RATE_CONTROL> layers;
    bool vuiSent = false;

    // Coding state.
    uint32_t nextId = 1;
    bool needIdr = true;
    uint32_t display = 0;                  // next display index since the last IDR picture
    uint32_t codedSinceIdr = 0;            // pictures coded since the last IDR picture, that one included
    uint32_t frameNum = 0;                 // frame_num of the next picture
    uint32_t idrPicId = 0;                 // of the next IDR picture
    std::vector<Pending> held;             // pictures waiting for the next anchor, in display order
    std::deque<Output> ready;              // coded, not handed out
    std::map<uint32_t, Output> handedOut;  // handed out, not reclaimed
};

// Calls the log keeps after a reset or clear; later ones are not logged.
constexpr size_t kLogLimit = size_t{1} << 16;

struct Driver {
    std::mutex lock;
    Settings settings;
    std::map<uint32_t, Injection> injections;
    bool logEnabled = true;
    std::vector<LogEntry> log;
    std::set<Service*> services;
    std::set<Encoder*> encoders;
    uint32_t keepAlives = 0;
    uint32_t orphanReads = 0;
    uint32_t picturesCoded = 0;
};

Driver& TheDriver();
void ResetSettings(Settings* settings);
OZT_CAPS_AVC DefaultCapsAvc();
OZT_CAPS_SVC DefaultCapsSvc();

// Encoder work (encoder.cpp). All run under the driver lock. A call that codes pictures and fails
// for want of memory (std::bad_alloc) leaves the encoder as it was: no output, no buffer id, no
// coding state moved on, every held picture still held.
void InitEncoderBlocks(Encoder* e, const Settings& settings);
OZT_STATUS CheckStreamRecord(uint32_t width, uint32_t height, uint32_t profile, uint32_t scanType);
OZT_STATUS SubmitPicture(Driver& d, Encoder* e, const OZT_SURFACE_DX11* surface, const OZT_PICTURE& picture,
                         uint32_t* bufferId);
void SubmitEndOfStream(Driver& d, Encoder* e, const OZT_PICTURE& picture);
void FlushHeld(Driver& d, Encoder* e);
void DropEncoderPictures(Driver& d, Encoder* e);

}  // namespace ztxozt
