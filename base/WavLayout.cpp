#include "base/WavLayout.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "base/ByteOrder.h"

namespace {

constexpr unsigned FormatPcm = 1;
constexpr unsigned FormatExtensible = 0xFFFE;
// KSDATAFORMAT_SUBTYPE_PCM, as it lies in the file.
constexpr std::array<unsigned char, 16> PcmSubFormat = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                                       0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

std::runtime_error readError(const std::string& path)
{
    const int error = errno;
    std::string message = "Cannot read \"" + path + "\"";
    if (error != 0) message += ": " + std::string(std::strerror(error));
    return std::runtime_error(message);
}

// Reads `bytes` bytes at `position`; false when the file ends first.
bool readAt(std::ifstream& file, int64_t position, unsigned char* data, std::size_t bytes, const std::string& path)
{
    file.clear();
    file.seekg(static_cast<std::streamoff>(position));
    file.read(reinterpret_cast<char*>(data), static_cast<std::streamsize>(bytes));
    if (file.bad()) throw readError(path);
    return file.gcount() == static_cast<std::streamsize>(bytes);
}

// The fields of a "fmt " chunk of `size` bytes; false when it is too short
// to hold them.
bool readFormat(std::ifstream& file, int64_t payload, int64_t size, WavLayout& layout, const std::string& path)
{
    std::array<unsigned char, 40> format{};
    if (size < 16) return false;
    const std::size_t wanted = size >= 40 ? 40 : 16;
    if (!readAt(file, payload, format.data(), wanted, path)) return false;
    const unsigned tag = readLittle16(format.data());
    layout.channels = static_cast<int>(readLittle16(format.data() + 2));
    layout.sampleRate = readLittle32(format.data() + 4);
    layout.bitsPerSample = static_cast<int>(readLittle16(format.data() + 14));
    if (tag == FormatPcm) {
        layout.pcm = true;
    } else if (tag == FormatExtensible && wanted == 40 && readLittle16(format.data() + 16) >= 22) {
        layout.pcm = std::equal(PcmSubFormat.begin(), PcmSubFormat.end(), format.begin() + 24);
    } else {
        layout.pcm = false;
    }
    return true;
}

}  // namespace

WavLayout scanWavLayout(const std::string& path, WavLayoutFault& fault)
{
    errno = 0;
    std::ifstream file(path, std::ios::binary);
    if (!file) throw std::runtime_error("Cannot open \"" + path + "\": " + std::strerror(errno));
    file.seekg(0, std::ios::end);
    const std::streamoff length = file.tellg();
    if (!file || length < 0) throw readError(path);
    WavLayout layout;
    layout.fileBytes = static_cast<int64_t>(length);

    std::array<unsigned char, 12> riff{};
    if (!readAt(file, 0, riff.data(), riff.size(), path) || std::memcmp(riff.data(), "RIFF", 4) != 0 ||
        std::memcmp(riff.data() + 8, "WAVE", 4) != 0) {
        fault = WavLayoutFault::NotRiffWave;
        return layout;
    }

    // The RIFF size is not trusted (streaming writers leave 0 or 0xFFFFFFFF
    // there): the chunks are walked up to the end of the file.
    bool haveFormat = false;
    int64_t position = 12;
    while (position + 8 <= layout.fileBytes) {
        std::array<unsigned char, 8> head{};
        if (!readAt(file, position, head.data(), head.size(), path)) break;
        const int64_t size = readLittle32(head.data() + 4);
        const int64_t payload = position + 8;
        if (std::memcmp(head.data(), "fmt ", 4) == 0 && !haveFormat) {
            haveFormat = readFormat(file, payload, size, layout, path);
        } else if (std::memcmp(head.data(), "data", 4) == 0) {
            // SoX, which filters the file, reads the format before the samples.
            if (!haveFormat) {
                fault = WavLayoutFault::NoFormat;
                return layout;
            }
            layout.dataStart = payload;
            const int64_t available = layout.fileBytes - payload;
            if (size == 0 || size == 0xFFFFFFFF) {
                // Left by a writer that could not go back to fill it in.
                layout.sizeToEnd = true;
                layout.dataBytes = available;
            } else {
                // A size that runs past the end (a cut-off file) covers what is there.
                layout.dataBytes = std::min(size, available);
            }
            fault = WavLayoutFault::None;
            return layout;
        }
        // Chunks are padded to an even length.
        position = payload + size + (size & 1);
    }
    fault = haveFormat ? WavLayoutFault::NoData : WavLayoutFault::NoFormat;
    return layout;
}

WavLayout readWavLayout(const std::string& path)
{
    WavLayoutFault fault = WavLayoutFault::None;
    const WavLayout layout = scanWavLayout(path, fault);
    switch (fault) {
    case WavLayoutFault::None:
        return layout;
    case WavLayoutFault::NotRiffWave:
        throw std::runtime_error("Not a RIFF/WAVE file: \"" + path + "\"");
    case WavLayoutFault::NoFormat:
        throw std::runtime_error("No format chunk before the sample data in \"" + path + "\"");
    case WavLayoutFault::NoData:
        throw std::runtime_error("No sample data chunk in \"" + path + "\"");
    }
    return layout;
}
