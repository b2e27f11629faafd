// The records parsed from one input, waiting to be handed out. A record has room for the
// largest picture (megabytes), while a damaged input may hold thousands of tiny pictures; so a
// waiting record keeps only its fields before Bitstream and its coded bytes, packed into one
// byte store per input, and is written out whole only when it is handed out. The work and the
// memory of an input thus stay linear in its size.
//
// Record: a parsed-picture record with the fields Bitstream (the room) and BitstreamSize; the
// fields after BitstreamSize, if any, are kept like those before Bitstream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <vector>

template <typename Record>
class RecordQueue {
public:
    // The record whose fields (all but Bitstream and BitstreamSize) the next Push queues; null
    // without memory. Its Bitstream is not used.
    Record* Head() { return Scratch(); }

    // Queues Head()'s fields with room for `size` coded bytes (zeros until written through the
    // answer, which stays valid until the next call); null without memory.
    uint8_t* Push(uint32_t size) {
        if (Scratch() == nullptr) return nullptr;
        const size_t at = m_bytes.size();
        m_bytes.resize(at + kHeadBytes + kTailBytes + size);
        const uint8_t* scratch = reinterpret_cast<const uint8_t*>(m_pScratch.get());
        std::memcpy(m_bytes.data() + at, scratch, kHeadBytes);
        std::memcpy(m_bytes.data() + at + kHeadBytes, scratch + kTailAt, kTailBytes);
        m_entries.push_back(Entry{at, size});
        return m_bytes.data() + at + kHeadBytes + kTailBytes;
    }

    size_t Count() const { return m_entries.size(); }

    // Drops every waiting record; a store grown large for one input is given back.
    void Clear() {
        m_entries.clear();
        if (m_bytes.capacity() > kKeptBytes) {
            std::vector<uint8_t>().swap(m_bytes);
        } else {
            m_bytes.clear();
        }
    }

    // The oldest record, written out into storage of the queue (valid until the next call), or
    // null when none waits.
    const Record* Front() {
        if (m_entries.empty() || Scratch() == nullptr) return nullptr;
        WriteOut(m_entries.front(), m_pScratch.get());
        return m_pScratch.get();
    }

    // Writes the oldest record into pDest (sizeof(Record) writable bytes; the tail of Bitstream
    // beyond BitstreamSize is not written) unless pDest is null, and drops it.
    void PopTo(void* pDest) {
        if (m_entries.empty()) return;
        if (pDest != nullptr) WriteOut(m_entries.front(), pDest);
        m_entries.pop_front();
    }

private:
    static constexpr size_t kHeadBytes = offsetof(Record, Bitstream);
    static constexpr size_t kTailAt = offsetof(Record, BitstreamSize) + sizeof(int32_t);
    static constexpr size_t kTailBytes = sizeof(Record) - kTailAt;
    static constexpr size_t kKeptBytes = size_t{16} << 20;

    struct Entry {
        size_t at;      // of its fields in m_bytes (those before Bitstream, then those after
                        // BitstreamSize), its coded bytes following
        uint32_t size;  // coded bytes
    };

    Record* Scratch() {
        if (m_pScratch == nullptr) m_pScratch.reset(new (std::nothrow) Record());
        return m_pScratch.get();
    }

    void WriteOut(const Entry& e, void* pDest) const {
        uint8_t* dest = static_cast<uint8_t*>(pDest);
        const uint8_t* stored = m_bytes.data() + e.at;
        std::memcpy(dest, stored, kHeadBytes);
        std::memcpy(dest + kTailAt, stored + kHeadBytes, kTailBytes);
        std::memcpy(dest + kHeadBytes, stored + kHeadBytes + kTailBytes, e.size);
        const int32_t size = static_cast<int32_t>(e.size);
        std::memcpy(dest + offsetof(Record, BitstreamSize), &size, sizeof(size));
    }

    std::unique_ptr<Record> m_pScratch;  // Head() and Front()
    std::vector<uint8_t> m_bytes;
    std::deque<Entry> m_entries;
};
