#pragma once

// Rows of an input block converted for a kernel's five-row window (brightness and chroma
// planes, steps between neighbours), kept per thread while a tile's rows are made one
// after another: each output row then converts only the row that enters its window, not
// all five again. The converted rows are the same floats either way.

#include "platform/coreimage/CISamplerView.h"

#include <cstddef>
#include <vector>

namespace lumora::raw {

class WindowRows {
public:
    static constexpr int kRows = 5;

    /// Readies the window of rows y − 2 … y + 2 of the run of pixels from column `x` of
    /// `s`, `floats` per row. Answers the first window row the caller must convert into
    /// row(r) (rows before it are kept from the call for row y − 1 of the same block and
    /// run; 0 when nothing is kept). Convert the rows in order: row(r − 1) is ready when
    /// row r is converted.
    int prepare(const CISamplerView& s, int x, std::size_t floats, int y)
    {
        const Key key{s.data, s.stride, s.x0, s.y0, s.width, s.height, x, floats};
        const bool follows = key == m_key && y == m_lastY + 1;
        if (!follows) {
            m_key = key;
            if (m_store.size() < floats * kRows)
                m_store.resize(floats * kRows);
        }
        m_lastY = y;
        for (int r = 0; r < kRows; ++r)
            m_rows[r] = m_store.data() + static_cast<std::size_t>(slot(y - 2 + r)) * floats;
        return follows ? kRows - 1 : 0;
    }
    float* row(int r) const { return m_rows[r]; }
    /// Forgets the kept rows: the next prepare converts all five.
    void forget() { m_key = Key{}; }

private:
    struct Key {
        const float* data = nullptr;
        std::ptrdiff_t stride = 0;
        int x0 = 0, y0 = 0, width = 0, height = 0;
        int x = 0;
        std::size_t floats = 0;
        bool operator==(const Key&) const = default;
    };
    static int slot(int row) { return ((row % kRows) + kRows) % kRows; }

    Key m_key;
    int m_lastY = 0;
    std::vector<float> m_store;
    float* m_rows[kRows] = {};
};

} // namespace lumora::raw
