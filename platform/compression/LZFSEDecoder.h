#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lzfse {

/// A resumable LZFSE stream decoder: it stops when the output room is full and carries on
/// where it stopped on the next call. Matches reach back into the output written before,
/// which the caller keeps addressable from `dstBegin` (at least the last 256 KiB of it).
///
/// Input: raw blocks are consumed as they are copied; a compressed block is decoded only
/// once all of its bytes are present and is consumed when it is finished, so the caller
/// offers the same unconsumed bytes again (they may have moved in memory).
class LZFSEDecoder {
public:
    enum class Status {
        DstFull,  ///< the output room is full; more output follows
        SrcEmpty, ///< the input ends inside a block or before the end-of-stream block
        End,      ///< the end-of-stream block was read
        Error,    ///< malformed input; every later call answers Error too
    };

    Status decode(const uint8_t*& src, const uint8_t* srcEnd, const uint8_t* dstBegin, uint8_t*& dst,
                  uint8_t* dstEnd);

    /// Output that history must keep so that every match distance of the format resolves.
    static constexpr size_t kHistorySize = 256 * 1024;

private:
    enum class Block { None, Raw, LZVN, FSE, Done, Failed };
    struct LiteralEntry {
        int8_t k;
        uint8_t symbol;
        int16_t delta;
    };
    struct ValueEntry {
        uint8_t totalBits;
        uint8_t valueBits;
        int16_t delta;
        int32_t base;
    };
    struct FSEHeader;

    Status fail()
    {
        m_block = Block::Failed;
        return Status::Error;
    }
    Status startBlock(const uint8_t*& src, const uint8_t* srcEnd);
    bool startFSE(const FSEHeader& header, const uint8_t* payload);
    Status decodeLZVN(const uint8_t* payload, const uint8_t* dstBegin, uint8_t*& dst, uint8_t* dstEnd);
    Status decodeFSE(const uint8_t* payload, const uint8_t* dstBegin, uint8_t*& dst, uint8_t* dstEnd);

    Block m_block = Block::None;
    uint32_t m_rawLeft = 0;     // output the current block has still to produce
    uint32_t m_payloadSize = 0; // compressed bytes of the current block after its header

    // Pending work of a literal run and match cut short by a full output, and the previous
    // match distance (which both compressed block kinds can repeat).
    uint32_t m_L = 0;
    uint32_t m_M = 0;
    uint32_t m_D = 0;
    uint32_t m_litPos = 0; // pending literals: payload offset (LZVN) or literal-buffer offset (FSE)
    uint32_t m_pos = 0;    // LZVN: offset of the next opcode

    // FSE block state.
    std::vector<uint8_t> m_literals;
    uint32_t m_literalCount = 0;
    uint32_t m_matchesLeft = 0;
    uint32_t m_lmdStart = 0; // offset of the L, M, D bit stream in the payload
    uint32_t m_lmdPos = 0;   // bytes of that stream not yet read, counted from its start
    uint64_t m_accum = 0;
    int m_accumBits = 0;
    uint16_t m_lState = 0, m_mState = 0, m_dState = 0;
    LiteralEntry m_literalTable[1024];
    ValueEntry m_lTable[64];
    ValueEntry m_mTable[64];
    ValueEntry m_dTable[256];
};

} // namespace lzfse
