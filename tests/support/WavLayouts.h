#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

// WAV files as other programs write them, byte by byte: the chunks each one
// puts around the samples, in its order, with its sizes and padding.
enum class Layout {
    Sox,                 // sox: RIFF, fmt (16), data: a 44-byte header
    FfmpegDefault,       // ffmpeg: fmt (16), LIST/INFO/ISFT, data: 78 bytes
    FfmpegRf64Auto,      // ffmpeg -rf64 auto: JUNK (28) first, reserved for a ds64 chunk
    FfmpegBext,          // ffmpeg -write_bext 1: fmt, bext (602), LIST, data
    BroadcastBextFirst,  // a field recorder: bext with an odd-sized coding history first, then fmt
    Extensible,          // WAVE_FORMAT_EXTENSIBLE fmt (40) with the PCM sub-format
    Junk4k,              // a JUNK chunk that puts the samples at byte 4096
    Junk40k,             // a JUNK chunk that puts the samples at byte 40960
    ChunksAfterData,     // sox's header, then LIST/INFO and "id3 " chunks after the samples
    DataSizeZero,        // a capture program that never wrote its sizes: RIFF and data size 0
    DataSizeUnknown,     // ffmpeg writing to a pipe: RIFF and data size 0xFFFFFFFF
    OddDataWithPad,      // a data chunk of odd length, its pad byte, then a LIST chunk
};

const char* layoutName(Layout layout);
std::vector<Layout> allLayouts();

// The file's bytes around the interleaved 16-bit samples. OddDataWithPad adds
// one byte (0x55) to the samples to make the data length odd.
std::vector<uint8_t> layoutBytes(Layout layout, const std::vector<int16_t>& samples, int channels);

// A little-endian writer of RIFF pieces, for files no program writes.
struct RiffWriter {
    std::vector<uint8_t> bytes;

    RiffWriter& tag(const char* fourCharacters);
    RiffWriter& u16(unsigned value);
    RiffWriter& u32(uint32_t value);
    RiffWriter& raw(const std::vector<uint8_t>& data);
    RiffWriter& samples(const std::vector<int16_t>& values);
    // A whole chunk: id, size, payload and the pad byte after an odd payload.
    RiffWriter& chunk(const char* id, const std::vector<uint8_t>& payload);
    // A plain PCM "fmt " chunk (16 bytes) with the given fields.
    RiffWriter& pcmFormat(int channels, uint32_t sampleRate = 48000, int bits = 16, unsigned formatTag = 1);
    // Writes the RIFF size (the length less 8) at byte 4.
    RiffWriter& patchRiffSize();
};

}  // namespace testing_support
