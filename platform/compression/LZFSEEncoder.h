#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lzfse {

/// Writes LZFSE streams: each stretch of input is parsed once and written as whichever of an
/// FSE block, an LZVN block or a raw block is smallest. Matches are found greedily through a hash of 4-byte prefixes, trying the previous
/// distance first (which finds the fixed strides of tabular data, such as cube entries).
class LZFSEEncoder {
public:
    /// `sizeHint`: the input expected, when known, so that small inputs get a small table.
    explicit LZFSEEncoder(size_t sizeHint = SIZE_MAX);

    /// Appends blocks for `data[from, to)` to `out`, at most `kBlockSize` input bytes each.
    /// `data[0, from)` is input already encoded in this stream; matches reach back into its
    /// last `kHistorySize` bytes. `base` is the stream offset of `data[0]` (it grows as a
    /// caller drops old input), so that remembered positions stay meaningful.
    void encode(const uint8_t* data, size_t from, size_t to, uint64_t base, std::vector<uint8_t>& out);

    /// Appends the end-of-stream block.
    static void finish(std::vector<uint8_t>& out);

    static constexpr size_t kBlockSize = 1 << 20;
    static constexpr size_t kHistorySize = 65536;

private:
    struct Sequence {
        uint32_t L; // literals before the match
        uint32_t M; // match length, 0 for trailing literals
        uint32_t D; // match distance
    };
    void encodeBlock(const uint8_t* data, size_t from, size_t to, uint64_t base, std::vector<uint8_t>& out);
    void parse(const uint8_t* data, size_t from, size_t to, uint64_t base);
    std::vector<Sequence> m_sequences;
    std::vector<uint8_t> m_lzvn;
    std::vector<uint8_t> m_fse;

    int m_hashBits;
    std::vector<int64_t> m_positions; // stream offset last seen per hash of 4 bytes, or -1
};

} // namespace lzfse
