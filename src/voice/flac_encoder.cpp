/*
 * Turns mono 16-bit samples into a FLAC file held in memory. encode_flac sets up a libFLAC stream
 * encoder, feeds it the samples block by block and finishes it. libFLAC hands its output back
 * through the write, seek and tell callbacks, which share one MemoryFile passed as client data. A
 * step that libFLAC reports as failed ends in an exception naming the encoder's state.
 */
#include "voice/flac_encoder.h"

#include <FLAC/stream_encoder.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

namespace tovrin {

namespace {

// The middle of libFLAC's range: the recording is small, so speed hardly matters either way.
constexpr unsigned k_compression_level = 5;
constexpr std::size_t k_block = 4096;

struct EncoderDeleter {
    void operator()(FLAC__StreamEncoder* encoder) const { FLAC__stream_encoder_delete(encoder); }
};
using Encoder = std::unique_ptr<FLAC__StreamEncoder, EncoderDeleter>;

// The file being written, with a position so that the encoder can go back and complete
// STREAMINFO (sample count, MD5) when it finishes.
struct MemoryFile {
    std::vector<std::uint8_t> bytes;
    std::size_t position = 0;
};

FLAC__StreamEncoderWriteStatus write_bytes(const FLAC__StreamEncoder*, const FLAC__byte buffer[],
                                           size_t count, uint32_t, uint32_t, void* data) {
    auto* file = static_cast<MemoryFile*>(data);
    // Grows the file only when the write passes its end. With 100 bytes held, 34 bytes written at
    // position 8 end at 42 and overwrite in place; written at position 100 they extend the file to
    // 134.
    const std::size_t end = file->position + count;
    if (end > file->bytes.size()) {
        file->bytes.resize(end);
    }
    std::memcpy(file->bytes.data() + file->position, buffer, count);
    file->position = end;
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

FLAC__StreamEncoderSeekStatus seek_to(const FLAC__StreamEncoder*, FLAC__uint64 offset, void* data) {
    auto* file = static_cast<MemoryFile*>(data);
    // An offset equal to the size is valid and means appending; one beyond it would leave a gap,
    // so it is refused.
    if (offset > file->bytes.size()) {
        return FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
    }
    file->position = static_cast<std::size_t>(offset);
    return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
}

FLAC__StreamEncoderTellStatus tell(const FLAC__StreamEncoder*, FLAC__uint64* offset, void* data) {
    *offset = static_cast<const MemoryFile*>(data)->position;
    return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
}

[[noreturn]] void fail(const FLAC__StreamEncoder* encoder) {
    const auto state = FLAC__stream_encoder_get_state(encoder);
    throw std::runtime_error(std::string("cannot encode the recording: ") +
                             FLAC__StreamEncoderStateString[state]);
}

}  // namespace

std::vector<std::uint8_t> encode_flac(std::span<const std::int16_t> samples, int rate) {
    Encoder encoder(FLAC__stream_encoder_new());
    if (!encoder) {
        throw std::runtime_error("cannot encode the recording: out of memory");
    }
    FLAC__StreamEncoder* e = encoder.get();
    // These settings are accepted only before the stream is initialised; the chain stops at the
    // first one refused.
    const bool configured = FLAC__stream_encoder_set_channels(e, 1) &&
                            FLAC__stream_encoder_set_bits_per_sample(e, 16) &&
                            FLAC__stream_encoder_set_sample_rate(e, static_cast<uint32_t>(rate)) &&
                            FLAC__stream_encoder_set_compression_level(e, k_compression_level) &&
                            FLAC__stream_encoder_set_total_samples_estimate(e, samples.size());
    if (!configured) {
        fail(e);
    }
    MemoryFile file;
    if (FLAC__stream_encoder_init_stream(e, write_bytes, seek_to, tell, nullptr, &file) !=
        FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
        fail(e);
    }
    // libFLAC takes samples as 32-bit integers, so each block is widened into this buffer, which
    // is reused.
    std::vector<FLAC__int32> block;
    block.reserve(k_block);
    for (std::size_t at = 0; at < samples.size(); at += k_block) {
        // The last block may be shorter: 10000 samples go in as 4096, 4096 and 1808.
        const auto part = samples.subspan(at, std::min(k_block, samples.size() - at));
        block.assign(part.begin(), part.end());
        if (!FLAC__stream_encoder_process_interleaved(e, block.data(),
                                                      static_cast<uint32_t>(block.size()))) {
            fail(e);
        }
    }
    // Finishing flushes the samples still buffered and seeks back to complete the header, so the
    // bytes are a whole file only after this succeeds.
    if (!FLAC__stream_encoder_finish(e)) {
        fail(e);
    }
    return std::move(file.bytes);
}

}  // namespace tovrin
