// A read-only view of a two-dimensional array laid out in rows (one plane of a
// picture in host memory), addressed by row and column. The view never owns the
// memory.
#pragma once

#include <cassert>
#include <cstdint>
#include <cstring>

// The one addressing policy: the index is used as it is. Callers keep indices within
// the bounds; debug builds check them.
struct AddressStrait {
    static int32_t Address(int32_t i, int32_t iMin, int32_t iMax) {
        assert(i >= iMin && i <= iMax);
        (void)iMin;
        (void)iMax;
        return i;
    }
};

template <typename T, typename Addressing>
class VXRMatrix2DAccessor {
public:
    // A reference to one element; reading it applies the addressing policy.
    class Cell {
    public:
        Cell(const VXRMatrix2DAccessor& accessor, int32_t row, int32_t column)
            : m_accessor(accessor), m_row(row), m_column(column) {}
        operator T() const { return m_accessor.Read(m_row, m_column); }

    private:
        const VXRMatrix2DAccessor& m_accessor;
        int32_t m_row;
        int32_t m_column;
    };

    // rowPitch and pixelStride in bytes; pOrigin is the address of element (0, 0).
    VXRMatrix2DAccessor(int32_t width, int32_t height, int32_t rowPitch, int32_t pixelStride, const void* pOrigin)
        : m_iWidth(width),
          m_iHeight(height),
          m_iMinX(0),
          m_iMaxX(width - 1),
          m_iMinY(0),
          m_iMaxY(height - 1),
          m_iRowPitch(rowPitch),
          m_iPixelStride(pixelStride),
          m_pOrigin(static_cast<const uint8_t*>(pOrigin)) {
        assert(pixelStride >= static_cast<int32_t>(sizeof(T)));
    }
    virtual ~VXRMatrix2DAccessor() {}

    Cell operator()(int32_t row, int32_t column) const { return Cell(*this, row, column); }

    int32_t GetWidth() const { return m_iWidth; }
    int32_t GetHeight() const { return m_iHeight; }

private:
    T Read(int32_t row, int32_t column) const {
        const int32_t x = Addressing::Address(column, m_iMinX, m_iMaxX);
        const int32_t y = Addressing::Address(row, m_iMinY, m_iMaxY);
        const uint8_t* p = m_pOrigin + static_cast<intptr_t>(y) * m_iRowPitch + static_cast<intptr_t>(x) * m_iPixelStride;
        T value;
        std::memcpy(&value, p, sizeof(T));
        return value;
    }

    int32_t m_iWidth;
    int32_t m_iHeight;
    int32_t m_iMinX;
    int32_t m_iMaxX;
    int32_t m_iMinY;
    int32_t m_iMaxY;
    int32_t m_iRowPitch;
    int32_t m_iPixelStride;
    const uint8_t* m_pOrigin;
};
