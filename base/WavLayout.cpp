#include "base/WavLayout.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "base/ByteOrder.h"

namespace {

std::runtime_error layoutError(const std::string& what, const std::string& path)
{
    return std::runtime_error(what + " \"" + path + "\"");
}

}  // namespace

WavLayout readWavLayout(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        const int error = errno;
        throw std::runtime_error("Cannot open \"" + path + "\": " + std::strerror(error));
    }
    file.seekg(0, std::ios::end);
    WavLayout layout;
    layout.fileBytes = static_cast<int64_t>(file.tellg());
    file.seekg(0);

    std::array<unsigned char, 12> riff{};
    if (!file.read(reinterpret_cast<char*>(riff.data()), riff.size()) ||
        std::memcmp(riff.data(), "RIFF", 4) != 0 || std::memcmp(riff.data() + 8, "WAVE", 4) != 0)
        throw layoutError("Not a RIFF/WAVE file:", path);

    bool haveFormat = false;
    int64_t position = 12;
    while (position + 8 <= layout.fileBytes) {
        std::array<unsigned char, 8> head{};
        file.seekg(position);
        if (!file.read(reinterpret_cast<char*>(head.data()), head.size()))
            throw layoutError("Cannot read the chunk list of", path);
        const int64_t size = readLittle32(head.data() + 4);
        const int64_t payload = position + 8;
        if (std::memcmp(head.data(), "fmt ", 4) == 0) {
            std::array<unsigned char, 16> format{};
            if (size < 16 || !file.read(reinterpret_cast<char*>(format.data()), format.size()))
                throw layoutError("Broken format chunk in", path);
            layout.channels = static_cast<int>(readLittle16(format.data() + 2));
            layout.bitsPerSample = static_cast<int>(readLittle16(format.data() + 14));
            haveFormat = true;
        } else if (std::memcmp(head.data(), "data", 4) == 0) {
            if (!haveFormat) throw layoutError("Sample data before the format chunk in", path);
            layout.dataStart = payload;
            // A size that runs past the end (a cut-off file, or the 0xFFFFFFFF
            // of a stream writer) covers what is there.
            layout.dataBytes = std::min(size, layout.fileBytes - payload);
            return layout;
        }
        // Chunks are padded to an even length.
        position = payload + size + (size & 1);
    }
    throw layoutError("No sample data chunk in", path);
}
