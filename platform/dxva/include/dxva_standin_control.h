// Test-control pieces the video-decoding stand-ins share: failure injection per call and the
// call journal. Neither locks: each stand-in keeps them in its process-wide state, under that
// state's mutex.
#pragma once

#include <win_types.h>

#include <cstddef>
#include <new>
#include <vector>

namespace dxva_standin {

// The failure injection of one call: after skip calls, count calls (0: every later one)
// answer hr; an injection of S_OK is inactive.
struct Injection {
    bool active = false;
    UINT skip = 0;
    UINT count = 0;  // 0: without end
    UINT seen = 0;
    UINT failed = 0;
    HRESULT hr = S_OK;

    static Injection Armed(UINT skip, UINT count, HRESULT hr) {
        Injection injection;
        injection.active = hr != S_OK;
        injection.skip = skip;
        injection.count = count;
        injection.hr = hr;
        return injection;
    }

    // The answer for the next call: S_OK, or the injected code.
    HRESULT Take() {
        if (!active) return S_OK;
        if (seen < skip) {
            ++seen;
            return S_OK;
        }
        if (count != 0 && failed >= count) return S_OK;
        ++failed;
        return hr;
    }
};

// Copies of the calls' records in call order, at most kLimit of them, kept while enabled. An entry
// that cannot be stored for want of memory is dropped: the call answers as it would have.
template <class Entry>
class Journal {
public:
    static constexpr size_t kLimit = size_t{1} << 16;

    void Reset() {
        enabled_ = true;
        entries_.clear();
    }
    void SetEnabled(bool enabled) { enabled_ = enabled; }
    void Clear() { entries_.clear(); }
    void Add(const Entry& entry) {
        if (!enabled_ || entries_.size() >= kLimit) return;
        try {
            entries_.push_back(entry);
        } catch (const std::bad_alloc&) {
        }
    }
    UINT Size() const { return static_cast<UINT>(entries_.size()); }
    bool Get(UINT index, Entry* pEntry) const {
        if (index >= entries_.size()) return false;
        *pEntry = entries_[index];
        return true;
    }

private:
    bool enabled_ = true;
    std::vector<Entry> entries_;
};

}  // namespace dxva_standin
