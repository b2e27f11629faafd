// Storage of parsed-picture records that were handed out, taken again by the next pictures: a
// record is megabytes, and a fresh allocation per picture costs more than parsing it. The pool
// keeps at most kMaxKept records, never more than the queue it serves held at once.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <vector>

template <typename Record, size_t kMaxKept = 16>
class RecordPool {
public:
    // A kept record (its bytes those of an earlier picture) or a fresh one; null without memory.
    std::unique_ptr<Record> Take() {
        if (m_kept.empty()) {
            return std::unique_ptr<Record>(new (std::nothrow) Record);
        }
        std::unique_ptr<Record> record = std::move(m_kept.back());
        m_kept.pop_back();
        return record;
    }
    void Give(std::unique_ptr<Record> record) {
        if (record && m_kept.size() < kMaxKept) {
            m_kept.push_back(std::move(record));
        }
    }

private:
    std::vector<std::unique_ptr<Record>> m_kept;
};
