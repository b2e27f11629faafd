// MD5 of bytes, as lowercase hex: the digest framemd5 lines carry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vxr::test {

class Md5 {
public:
    Md5();
    void Update(const uint8_t* data, size_t size);
    std::string HexDigest();  // finishes the digest

private:
    void Block(const uint8_t* p);
    uint32_t h_[4];
    uint8_t buffer_[64];
    size_t used_ = 0;
    uint64_t total_ = 0;
};

}  // namespace vxr::test
