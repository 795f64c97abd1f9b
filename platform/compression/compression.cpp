#include "platform/compression/compression.h"

#include "platform/compression/LZFSEDecoder.h"
#include "platform/compression/LZFSEEncoder.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {

using lzfse::LZFSEDecoder;
using lzfse::LZFSEEncoder;

// Input handed to a stream is kept until consumed; the consumed front is dropped only once it
// is at least half of what is held, so long inputs are moved a bounded number of times.
void compactFront(std::vector<uint8_t>& buffer, size_t& consumed, size_t keep = 0)
{
    if (consumed <= keep)
        return;
    const size_t drop = consumed - keep;
    if (drop < (size_t(1) << 20) || drop < buffer.size() / 2)
        return;
    buffer.erase(buffer.begin(), buffer.begin() + ptrdiff_t(drop));
    consumed -= drop;
}

struct StreamState {
    virtual ~StreamState() = default;
    virtual compression_status process(compression_stream& s, int flags) = 0;
    bool failed = false;
};

struct DecodeState final : StreamState {
    // Decoded output lands in a window that also keeps the history matches refer to.
    static constexpr size_t kChunk = size_t(768) << 10;

    LZFSEDecoder decoder;
    std::vector<uint8_t> input;
    size_t inputPos = 0;
    static constexpr size_t kWindowSize = LZFSEDecoder::kHistorySize + kChunk;
    std::vector<uint8_t> window = std::vector<uint8_t>(size_t(64) << 10); // grows to kWindowSize
    size_t decodedEnd = 0;
    size_t drained = 0;
    uint64_t produced = 0;
    uint64_t limit = COMPRESSION_STREAM_DEFAULT_DECODE_LIMIT;
    bool ended = false;

    compression_status process(compression_stream& s, int flags) override
    {
        // While nothing is buffered, blocks decode straight from the caller's input, which is
        // consumed block by block (the caller offers the rest again, as the interface asks).
        // Only input that ends inside a block is taken into the buffer, to wait for the rest.
        bool direct = inputPos == input.size();
        if (direct) {
            input.clear();
            inputPos = 0;
        } else if (s.src_size != 0) {
            take(s);
        }
        bool needInput = false;
        for (;;) {
            const size_t n = std::min(decodedEnd - drained, s.dst_size);
            if (n != 0) {
                std::memcpy(s.dst_ptr, window.data() + drained, n);
                s.dst_ptr += n;
                s.dst_size -= n;
                drained += n;
            }
            if (drained < decodedEnd)
                return COMPRESSION_STATUS_OK;
            if (ended)
                return COMPRESSION_STATUS_END;
            if (needInput) {
                if (flags & COMPRESSION_STREAM_FINALIZE)
                    return COMPRESSION_STATUS_ERROR; // the stream ends inside a block
                return COMPRESSION_STATUS_OK;
            }
            if (decodedEnd == window.size() && window.size() < kWindowSize) {
                window.resize(std::min(kWindowSize, 4 * window.size()));
            } else if (decodedEnd == kWindowSize) {
                const size_t keep = LZFSEDecoder::kHistorySize;
                std::memmove(window.data(), window.data() + decodedEnd - keep, keep);
                decodedEnd = drained = keep;
            }
            // Room for one byte beyond the limit tells "exactly at the limit" from "over it".
            size_t room = window.size() - decodedEnd;
            if (limit - produced < room)
                room = size_t(limit - produced) + 1;
            const uint8_t* begin = direct ? s.src_ptr : input.data() + inputPos;
            const uint8_t* end = direct ? s.src_ptr + s.src_size : input.data() + input.size();
            const uint8_t* src = begin;
            uint8_t* dst = window.data() + decodedEnd;
            const LZFSEDecoder::Status status = decoder.decode(src, end, window.data(), dst, dst + room);
            if (direct) {
                s.src_size -= size_t(src - begin);
                s.src_ptr = src;
            } else {
                inputPos += size_t(src - begin);
            }
            const size_t made = size_t(dst - (window.data() + decodedEnd));
            decodedEnd += made;
            produced += made;
            if (produced > limit)
                return COMPRESSION_STATUS_ERROR;
            switch (status) {
            case LZFSEDecoder::Status::End:
                ended = true;
                break;
            case LZFSEDecoder::Status::DstFull:
                break;
            case LZFSEDecoder::Status::SrcEmpty:
                if (direct && s.src_size != 0) {
                    take(s);
                    direct = false;
                }
                needInput = true;
                break;
            case LZFSEDecoder::Status::Error:
                return COMPRESSION_STATUS_ERROR;
            }
        }
    }

    void take(compression_stream& s)
    {
        compactFront(input, inputPos);
        input.insert(input.end(), s.src_ptr, s.src_ptr + s.src_size);
        s.src_ptr += s.src_size;
        s.src_size = 0;
    }
};

struct EncodeState final : StreamState {
    LZFSEEncoder encoder;
    std::vector<uint8_t> input;
    uint64_t inputBase = 0; // stream offset of input[0]
    size_t encodedPos = 0;
    std::vector<uint8_t> output;
    size_t drained = 0;
    bool ended = false;

    compression_status process(compression_stream& s, int flags) override
    {
        if (s.src_size != 0) {
            if (ended)
                return COMPRESSION_STATUS_ERROR; // input after the end of the stream
            const size_t before = encodedPos;
            compactFront(input, encodedPos, LZFSEEncoder::kHistorySize);
            inputBase += before - encodedPos;
            input.insert(input.end(), s.src_ptr, s.src_ptr + s.src_size);
            s.src_ptr += s.src_size;
            s.src_size = 0;
        }
        for (;;) {
            const size_t n = std::min(output.size() - drained, s.dst_size);
            if (n != 0) {
                std::memcpy(s.dst_ptr, output.data() + drained, n);
                s.dst_ptr += n;
                s.dst_size -= n;
                drained += n;
            }
            if (drained < output.size())
                return COMPRESSION_STATUS_OK;
            output.clear();
            drained = 0;
            if (ended)
                return COMPRESSION_STATUS_END;
            const size_t pending = input.size() - encodedPos;
            const bool finalize = flags & COMPRESSION_STREAM_FINALIZE;
            if (pending >= LZFSEEncoder::kBlockSize || (finalize && pending != 0)) {
                const size_t n = std::min(pending, LZFSEEncoder::kBlockSize);
                encoder.encode(input.data(), encodedPos, encodedPos + n, inputBase, output);
                encodedPos += n;
                continue;
            }
            if (!finalize)
                return COMPRESSION_STATUS_OK;
            LZFSEEncoder::finish(output);
            ended = true;
        }
    }
};

StreamState* stateOf(compression_stream* stream)
{
    return stream ? static_cast<StreamState*>(stream->state) : nullptr;
}

} // namespace

size_t compression_encode_scratch_buffer_size(compression_algorithm algorithm)
{
    // The codec allocates its own working memory; the size is what it uses, for callers that
    // reserve scratch space.
    return algorithm == COMPRESSION_LZFSE ? sizeof(LZFSEEncoder) + (size_t(8) << 16) : 0;
}

size_t compression_decode_scratch_buffer_size(compression_algorithm algorithm)
{
    return algorithm == COMPRESSION_LZFSE ? sizeof(LZFSEDecoder) : 0;
}

size_t compression_encode_buffer(uint8_t* dst_buffer, size_t dst_size, const uint8_t* src_buffer, size_t src_size,
                                 void* /*scratch_buffer*/, compression_algorithm algorithm)
{
    if (algorithm != COMPRESSION_LZFSE || !dst_buffer || (!src_buffer && src_size != 0))
        return 0;
    try {
        auto encoder = std::make_unique<LZFSEEncoder>(src_size);
        std::vector<uint8_t> out;
        out.reserve(std::min(dst_size, src_size + src_size / 64 + 64));
        encoder->encode(src_buffer, 0, src_size, 0, out);
        LZFSEEncoder::finish(out);
        if (out.size() > dst_size)
            return 0;
        std::memcpy(dst_buffer, out.data(), out.size());
        return out.size();
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

size_t compression_decode_buffer(uint8_t* dst_buffer, size_t dst_size, const uint8_t* src_buffer, size_t src_size,
                                 void* /*scratch_buffer*/, compression_algorithm algorithm)
{
    if (algorithm != COMPRESSION_LZFSE || (!dst_buffer && dst_size != 0) || !src_buffer)
        return 0;
    try {
        auto decoder = std::make_unique<LZFSEDecoder>();
        const uint8_t* src = src_buffer;
        uint8_t* dst = dst_buffer;
        switch (decoder->decode(src, src_buffer + src_size, dst_buffer, dst, dst_buffer + dst_size)) {
        case LZFSEDecoder::Status::End:
            return size_t(dst - dst_buffer);
        case LZFSEDecoder::Status::DstFull:
            return dst_size;
        case LZFSEDecoder::Status::SrcEmpty:
        case LZFSEDecoder::Status::Error:
            return 0;
        }
    } catch (const std::bad_alloc&) {
    }
    return 0;
}

compression_status compression_stream_init(compression_stream* stream, compression_stream_operation operation,
                                           compression_algorithm algorithm)
{
    if (!stream)
        return COMPRESSION_STATUS_ERROR;
    stream->state = nullptr;
    if (algorithm != COMPRESSION_LZFSE)
        return COMPRESSION_STATUS_ERROR;
    try {
        if (operation == COMPRESSION_STREAM_DECODE)
            stream->state = new DecodeState;
        else if (operation == COMPRESSION_STREAM_ENCODE)
            stream->state = new EncodeState;
        else
            return COMPRESSION_STATUS_ERROR;
    } catch (const std::bad_alloc&) {
        return COMPRESSION_STATUS_ERROR;
    }
    return COMPRESSION_STATUS_OK;
}

compression_status compression_stream_process(compression_stream* stream, int flags)
{
    StreamState* state = stateOf(stream);
    if (!state || state->failed || (!stream->src_ptr && stream->src_size != 0)
        || (!stream->dst_ptr && stream->dst_size != 0))
        return COMPRESSION_STATUS_ERROR;
    compression_status status;
    try {
        status = state->process(*stream, flags);
    } catch (const std::bad_alloc&) {
        status = COMPRESSION_STATUS_ERROR;
    }
    if (status == COMPRESSION_STATUS_ERROR)
        state->failed = true;
    return status;
}

compression_status compression_stream_destroy(compression_stream* stream)
{
    if (!stream)
        return COMPRESSION_STATUS_ERROR;
    delete stateOf(stream);
    stream->state = nullptr;
    return COMPRESSION_STATUS_OK;
}

compression_status compression_stream_set_decode_limit(compression_stream* stream, uint64_t limit)
{
    auto* decode = dynamic_cast<DecodeState*>(stateOf(stream));
    if (!decode)
        return COMPRESSION_STATUS_ERROR;
    decode->limit = limit;
    return COMPRESSION_STATUS_OK;
}
