/*
 * Decodes a FLAC file held in memory with libFLAC's stream decoder, so that tests can compare an
 * encoder's output with the samples that went in. decode_flac puts a Reading on its stack and
 * gives libFLAC the address, which comes back to the callbacks as their data pointer. They take
 * bytes from the file, append samples to the result and record errors there. The result carries
 * both what STREAMINFO claims and what was really decoded.
 */
#include "listening/flac_decode.h"

#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace tovrin::test {

namespace {

// Borrows both the file and the result, so it must not outlive the decode_flac call that owns it.
struct Reading {
    const QByteArray* file;
    qsizetype position = 0;
    DecodedFlac* out;
    bool failed = false;
};

FLAC__StreamDecoderReadStatus read_bytes(const FLAC__StreamDecoder*, FLAC__byte buffer[],
                                         size_t* bytes, void* data) {
    auto* r = static_cast<Reading*>(data);
    const auto left = static_cast<size_t>(r->file->size() - r->position);
    // End of stream is reported only once the last byte has been handed over; a final short read
    // still counts as CONTINUE.
    if (left == 0) {
        *bytes = 0;
        return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    }
    *bytes = std::min(*bytes, left);
    std::memcpy(buffer, r->file->constData() + r->position, *bytes);
    r->position += static_cast<qsizetype>(*bytes);
    return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

FLAC__StreamDecoderWriteStatus write_frame(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                           const FLAC__int32* const channels[], void* data) {
    auto* r = static_cast<Reading*>(data);
    for (uint32_t i = 0; i < frame->header.blocksize; ++i) {
        // Only the first channel is kept, so samples holds the whole audio just for mono files.
        r->out->samples.push_back(static_cast<std::int16_t>(channels[0][i]));
    }
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void metadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* block, void* data) {
    if (block->type != FLAC__METADATA_TYPE_STREAMINFO) {
        return;
    }
    auto* out = static_cast<Reading*>(data)->out;
    const auto& info = block->data.stream_info;
    out->rate = info.sample_rate;
    out->channels = info.channels;
    out->bits_per_sample = info.bits_per_sample;
    out->total_samples = info.total_samples;
    // FLAC uses an all-zero MD5 to mean that the encoder did not compute one.
    out->md5_set = std::any_of(std::begin(info.md5sum), std::end(info.md5sum),
                               [](FLAC__byte b) { return b != 0; });
}

void error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* data) {
    // libFLAC can resynchronise after a damaged frame and carry on, so the error is remembered
    // here and not left to the final return value.
    static_cast<Reading*>(data)->failed = true;
}

struct DecoderDeleter {
    void operator()(FLAC__StreamDecoder* d) const { FLAC__stream_decoder_delete(d); }
};

}  // namespace

DecodedFlac decode_flac(const QByteArray& file) {
    DecodedFlac out;
    std::unique_ptr<FLAC__StreamDecoder, DecoderDeleter> decoder(FLAC__stream_decoder_new());
    Reading reading{&file, 0, &out};
    FLAC__stream_decoder_set_md5_checking(decoder.get(), true);
    // The null callbacks are seek, tell, length and eof: the file is read once from front to back,
    // and read_bytes signals the end itself.
    if (FLAC__stream_decoder_init_stream(decoder.get(), read_bytes, nullptr, nullptr, nullptr,
                                         nullptr, write_frame, metadata, error,
                                         &reading) != FLAC__STREAM_DECODER_INIT_STATUS_OK) {
        return out;
    }
    const bool decoded = FLAC__stream_decoder_process_until_end_of_stream(decoder.get());
    // finish() compares the MD5 of what was decoded with the one STREAMINFO holds.
    out.md5_matches = FLAC__stream_decoder_finish(decoder.get()) && out.md5_set;
    out.ok = decoded && !reading.failed;
    return out;
}

}  // namespace tovrin::test
