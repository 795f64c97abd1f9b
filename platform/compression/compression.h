#pragma once

// The platform compression library: one-shot buffer calls and a streaming interface.
// LZFSE is the one algorithm offered; asking for any other answers 0 or an error.

#include <cstddef>
#include <cstdint>

enum compression_algorithm : int {
    COMPRESSION_LZ4 = 0x100,
    COMPRESSION_ZLIB = 0x205,
    COMPRESSION_LZMA = 0x306,
    COMPRESSION_LZ4_RAW = 0x101,
    COMPRESSION_LZFSE = 0x801,
};

/// Scratch sizes for the buffer calls. Passing a null scratch buffer is allowed: the codec
/// then allocates what it needs itself.
size_t compression_encode_scratch_buffer_size(compression_algorithm algorithm);
size_t compression_decode_scratch_buffer_size(compression_algorithm algorithm);

/// Encodes `src` into `dst` as one complete stream. Answers the number of bytes written, or
/// 0 when the result does not fit into `dst_size` bytes or the algorithm is not offered.
/// Empty input encodes to the end-of-stream marker alone.
size_t compression_encode_buffer(uint8_t* dst_buffer, size_t dst_size, const uint8_t* src_buffer,
                                 size_t src_size, void* scratch_buffer, compression_algorithm algorithm);

/// Decodes one stream from `src` into `dst`, writing at most `dst_size` bytes (the cap).
/// Answers the number of bytes written: 0 when the input is malformed or truncated, and
/// `dst_size` when the output was cut at the cap (as the platform does; callers that must
/// tell a full buffer from a cut one give one byte more room than they expect).
size_t compression_decode_buffer(uint8_t* dst_buffer, size_t dst_size, const uint8_t* src_buffer,
                                 size_t src_size, void* scratch_buffer, compression_algorithm algorithm);

enum compression_stream_operation : int {
    COMPRESSION_STREAM_ENCODE = 0,
    COMPRESSION_STREAM_DECODE = 1,
};

enum compression_stream_flags : int {
    COMPRESSION_STREAM_FINALIZE = 0x0001,
};

enum compression_status : int {
    COMPRESSION_STATUS_OK = 0,
    COMPRESSION_STATUS_ERROR = -1,
    COMPRESSION_STATUS_END = 1,
};

/// A stream: the caller points `src_ptr`/`src_size` at input and `dst_ptr`/`dst_size` at room
/// for output; each process call advances them past what it consumed and produced.
struct compression_stream {
    uint8_t* dst_ptr = nullptr;
    size_t dst_size = 0;
    const uint8_t* src_ptr = nullptr;
    size_t src_size = 0;
    void* state = nullptr;
};

/// Total output a decode stream may produce before it fails with an error, unless the caller
/// sets another limit: well above the largest legitimate payload (a 256-point cube is 256 MiB)
/// and small enough that a crafted stream cannot exhaust memory.
inline constexpr uint64_t COMPRESSION_STREAM_DEFAULT_DECODE_LIMIT = uint64_t(1) << 30;

/// Prepares `stream` for encoding or decoding. Answers COMPRESSION_STATUS_ERROR for an
/// algorithm that is not offered. The pointer and size fields are left as they are.
compression_status compression_stream_init(compression_stream* stream, compression_stream_operation operation,
                                           compression_algorithm algorithm);

/// Consumes input and produces output. Answers COMPRESSION_STATUS_OK while more output is
/// to come (call again, with fresh room when `dst_size` reached 0), COMPRESSION_STATUS_END
/// once the whole stream was produced, and COMPRESSION_STATUS_ERROR for malformed input,
/// input that ends early while COMPRESSION_STREAM_FINALIZE is given, or decoded output
/// beyond the stream's limit. Decoding consumes input block by block, leaving the rest in
/// `src_ptr`/`src_size` for the next call, and keeps input that ends inside a block until the
/// block is complete; encoding takes all input and emits the end of the stream only once
/// FINALIZE is given.
compression_status compression_stream_process(compression_stream* stream, int flags);

/// Releases the stream's state. Safe on a stream that was never initialised successfully.
compression_status compression_stream_destroy(compression_stream* stream);

/// Lumora's addition: changes the total output limit of a decode stream (see
/// COMPRESSION_STREAM_DEFAULT_DECODE_LIMIT). No effect on encode streams.
compression_status compression_stream_set_decode_limit(compression_stream* stream, uint64_t limit);
