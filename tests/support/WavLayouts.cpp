/*
 * Builds WAV files in the chunk layouts that different writers produce, so tests can check that a
 * reader finds the samples in each one. RiffWriter appends little-endian fields to its public
 * bytes vector, and its methods return the writer so calls chain. layoutBytes starts each file
 * with RIFF, a zero size and WAVE, adds the chunks for the chosen Layout, and usually finishes by
 * patching the RIFF size. The data size 0 and data size 0xFFFFFFFF layouts leave the sizes as
 * written. layoutName and allLayouts let a test run the same check over every layout and label any
 * failure.
 */
#include "tests/support/WavLayouts.h"

#include <stdexcept>

namespace testing_support {

// Copies exactly four bytes, so the argument must have at least four characters.
RiffWriter& RiffWriter::tag(const char* fourCharacters)
{
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(fourCharacters[i]));
    return *this;
}

RiffWriter& RiffWriter::u16(unsigned value)
{
    bytes.push_back(static_cast<uint8_t>(value & 0xff));
    bytes.push_back(static_cast<uint8_t>((value >> 8) & 0xff));
    return *this;
}

RiffWriter& RiffWriter::u32(uint32_t value)
{
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>((value >> (8 * i)) & 0xff));
    return *this;
}

RiffWriter& RiffWriter::raw(const std::vector<uint8_t>& data)
{
    bytes.insert(bytes.end(), data.begin(), data.end());
    return *this;
}

RiffWriter& RiffWriter::samples(const std::vector<int16_t>& values)
{
    for (int16_t v : values) u16(static_cast<uint16_t>(v));
    return *this;
}

// Odd payloads get one zero pad byte that the chunk size does not count, as RIFF expects.
RiffWriter& RiffWriter::chunk(const char* id, const std::vector<uint8_t>& payload)
{
    tag(id).u32(static_cast<uint32_t>(payload.size())).raw(payload);
    if (payload.size() % 2 != 0) bytes.push_back(0);
    return *this;
}

// Block align = channels × bits / 8; stereo 16-bit gives 4, and a byte rate of 192000 at 48 kHz.
RiffWriter& RiffWriter::pcmFormat(int channels, uint32_t sampleRate, int bits, unsigned formatTag)
{
    const auto blockAlign = static_cast<unsigned>(channels * bits / 8);
    return tag("fmt ").u32(16).u16(formatTag).u16(static_cast<unsigned>(channels)).u32(sampleRate)
        .u32(sampleRate * blockAlign).u16(blockAlign).u16(static_cast<unsigned>(bits));
}

// Must come after the last append, since it counts every byte after the first 8.
RiffWriter& RiffWriter::patchRiffSize()
{
    const auto size = static_cast<uint32_t>(bytes.size() - 8);
    for (int i = 0; i < 4; ++i) bytes[4 + static_cast<std::size_t>(i)] = static_cast<uint8_t>((size >> (8 * i)) & 0xff);
    return *this;
}

namespace {

// Zero-fills up to size, or truncates; "Title" at size 6 becomes five letters and a terminating
// zero.
std::vector<uint8_t> text(const std::string& characters, std::size_t size)
{
    std::vector<uint8_t> out(characters.begin(), characters.end());
    out.resize(size, 0);
    return out;
}

// ffmpeg's LIST/INFO chunk naming the library that wrote the file.
std::vector<uint8_t> lavfInfo()
{
    RiffWriter info;
    info.tag("INFO").tag("ISFT").u32(14).raw(text("Lavf59.27.100", 14));
    return info.bytes;
}

// A broadcast extension chunk: description, originator, reference, date,
// time, time reference, version, UMID, reserved; then the coding history.
std::vector<uint8_t> bext(const std::string& codingHistory)
{
    RiffWriter b;
    b.raw(text("Interview, take 3", 256)).raw(text("Field Recorder", 32)).raw(text("REF0001", 32));
    b.raw(text("2024-05-01", 10)).raw(text("10:11:12", 8));
    b.u32(1728000).u32(0);   // samples since midnight
    b.u16(1);                // version
    b.raw(std::vector<uint8_t>(64, 0)).raw(std::vector<uint8_t>(190, 0));
    // The fixed part is 256+32+32+10+8+4+4+2+64+190 = 602 bytes, and the coding history follows
    // it.
    if (b.bytes.size() != 602) throw std::logic_error("bext layout");
    b.raw(text(codingHistory, codingHistory.size()));
    return b.bytes;
}

// Payload is 40 bytes: the usual 16, then a 22 in cbSize and 22 extension bytes.
std::vector<uint8_t> extensibleFormat(int channels)
{
    const auto blockAlign = static_cast<unsigned>(channels * 2);
    RiffWriter f;
    f.u16(0xFFFE).u16(static_cast<unsigned>(channels)).u32(48000).u32(48000 * blockAlign).u16(blockAlign).u16(16);
    f.u16(22).u16(16).u32(channels == 1 ? 0x4 : 0x3);
    f.raw({0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71});
    return f.bytes;
}

// A JUNK chunk that makes the data chunk's payload start at `dataStart`,
// written after `soFar` bytes.
std::vector<uint8_t> junkUpTo(std::size_t soFar, std::size_t dataStart)
{
    // Subtracts the JUNK header and the data header. After pcmFormat, soFar is 36, so 4096 gives a
    // payload of 4044, which is even, so no pad byte shifts the data.
    const std::size_t payload = dataStart - soFar - 8 - 8;
    return std::vector<uint8_t>(payload, 0);
}

}  // namespace

const char* layoutName(Layout layout)
{
    switch (layout) {
    case Layout::Sox: return "sox";
    case Layout::FfmpegDefault: return "ffmpeg default";
    case Layout::FfmpegRf64Auto: return "ffmpeg -rf64 auto";
    case Layout::FfmpegBext: return "ffmpeg -write_bext 1";
    case Layout::BroadcastBextFirst: return "broadcast, bext first";
    case Layout::Extensible: return "extensible";
    case Layout::Junk4k: return "JUNK up to byte 4096";
    case Layout::Junk40k: return "JUNK up to byte 40960";
    case Layout::ChunksAfterData: return "chunks after the data";
    case Layout::DataSizeZero: return "data size 0";
    case Layout::DataSizeUnknown: return "data size 0xFFFFFFFF";
    case Layout::OddDataWithPad: return "odd data length with a pad byte";
    }
    // Only for values outside the listed enumerators.
    return "?";
}

// Matches the twelve cases of layoutBytes; a new layout has to be added here too, or tests that
// loop over layouts will skip it.
std::vector<Layout> allLayouts()
{
    return {Layout::Sox,          Layout::FfmpegDefault,   Layout::FfmpegRf64Auto, Layout::FfmpegBext,
            Layout::BroadcastBextFirst, Layout::Extensible, Layout::Junk4k,        Layout::Junk40k,
            Layout::ChunksAfterData, Layout::DataSizeZero, Layout::DataSizeUnknown, Layout::OddDataWithPad};
}

std::vector<uint8_t> layoutBytes(Layout layout, const std::vector<int16_t>& samples, int channels)
{
    RiffWriter w;
    w.tag("RIFF").u32(0).tag("WAVE");
    const auto dataBytes = static_cast<uint32_t>(samples.size() * 2);
    // Declared is what the data header claims; the full samples are always written, whatever it
    // says.
    const auto data = [&](uint32_t declared) { w.tag("data").u32(declared).samples(samples); };

    switch (layout) {
    case Layout::Sox:
        w.pcmFormat(channels);
        data(dataBytes);
        return w.patchRiffSize().bytes;
    case Layout::FfmpegDefault:
        w.pcmFormat(channels).chunk("LIST", lavfInfo());
        data(dataBytes);
        return w.patchRiffSize().bytes;
    case Layout::FfmpegRf64Auto:
        // A 28-byte zeroed JUNK chunk comes first, so fmt does not start at byte 12.
        w.chunk("JUNK", std::vector<uint8_t>(28, 0)).pcmFormat(channels).chunk("LIST", lavfInfo());
        data(dataBytes);
        return w.patchRiffSize().bytes;
    case Layout::FfmpegBext:
        w.pcmFormat(channels).chunk("bext", bext("")).chunk("LIST", lavfInfo());
        data(dataBytes);
        return w.patchRiffSize().bytes;
    case Layout::BroadcastBextFirst: {
        // An odd-sized coding history: the chunk carries a pad byte.
        const std::string history = "A=PCM,F=48000,W=16,M=stereo,T=Field Recorders\r\n";
        // 602 plus an odd history makes an odd payload, so chunk() adds a pad byte and the next
        // chunk must be found past it.
        if ((602 + history.size()) % 2 == 0) throw std::logic_error("the history must make an odd chunk");
        w.chunk("bext", bext(history)).pcmFormat(channels);
        // The text is exactly 41 characters, so this chunk is odd and padded as well.
        w.chunk("iXML", text("<BWFXML><PROJECT>take3</PROJECT></BWFXML>", 41));
        data(dataBytes);
        return w.patchRiffSize().bytes;
    }
    case Layout::Extensible:
        w.chunk("fmt ", extensibleFormat(channels));
        data(dataBytes);
        return w.patchRiffSize().bytes;
    case Layout::Junk4k:
    case Layout::Junk40k:
        w.pcmFormat(channels);
        w.chunk("JUNK", junkUpTo(w.bytes.size(), layout == Layout::Junk4k ? 4096 : 40960));
        data(dataBytes);
        return w.patchRiffSize().bytes;
    case Layout::ChunksAfterData: {
        w.pcmFormat(channels);
        // The LIST and id3 chunks follow the samples, so a reader must stop at the declared data
        // size and not at the end of the file.
        data(dataBytes);
        RiffWriter info;
        info.tag("INFO").tag("IART").u32(8).raw(text("Someone", 8)).tag("INAM").u32(6).raw(text("Title", 6));
        w.chunk("LIST", info.bytes);
        std::vector<uint8_t> id3 = text("ID3", 128);
        id3[3] = 3;
        w.chunk("id3 ", id3);
        return w.patchRiffSize().bytes;
    }
    case Layout::DataSizeZero:
        w.pcmFormat(channels);
        data(0);
        // The samples are still written, so only a reader that ignores the zero size finds them.
        return w.bytes;   // the RIFF size stays 0 as well
    case Layout::DataSizeUnknown:
        w.pcmFormat(channels).chunk("LIST", lavfInfo());
        data(0xFFFFFFFFu);
        // Sets the RIFF size to all ones as well, to match the unknown data size.
        for (int i = 4; i < 8; ++i) w.bytes[static_cast<std::size_t>(i)] = 0xFF;
        return w.bytes;
    case Layout::OddDataWithPad:
        w.pcmFormat(channels);
        // The declared size counts one more byte than the samples: the 0x55 byte. That makes the
        // payload odd, so the zero pad byte comes next and then LIST.
        w.tag("data").u32(dataBytes + 1).samples(samples);
        w.bytes.push_back(0x55);
        w.bytes.push_back(0x00);   // pad byte
        w.chunk("LIST", lavfInfo());
        return w.patchRiffSize().bytes;
    }
    throw std::logic_error("unknown layout");
}

}  // namespace testing_support
