#include "detect/WavCheck.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "base/ByteOrder.h"

namespace fs = std::filesystem;

const char* const WrongWavFormatMessage =
    "Wrong WAV file format. Tonoclar only supports 48 kHz, 16 Bit, 1 and 2 channel files with 512 KB to 2 GB "
    "in size by now because the program is used for TV and DVD audio material. If you need support for other "
    "files, send me a feature request by email. You can also convert a wav file with "
    "\"sox in.wav -r 48000 -b 16 out.wav\" to work with Tonoclar.";

namespace {

constexpr int64_t MinWavBytes = 524288;       // 512 KB
constexpr int64_t MaxWavBytes = 2147483648;   // 2 GB
constexpr std::size_t HeaderBytes = 56;

std::runtime_error readError(const std::string& what, const std::string& path)
{
    const int error = errno;
    std::string message = what + " " + path;
    if (error != 0) message += ": " + std::string(std::strerror(error));
    return std::runtime_error(message);
}

}  // namespace

int64_t FileSizeOf(const std::string& path, FrontEnd& ui)
{
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (status.type() == fs::file_type::not_found) return 0;
    if (!ec) {
        const std::uintmax_t size = fs::file_size(path, ec);
        if (!ec) return static_cast<int64_t>(size);
    }
    ui.addStatus("Error getting file size " + path + ".");
    return 0;
}

bool WavFormatOK(const std::string& path, TWavInfo& info, FrontEnd& ui)
{
    const int64_t size = FileSizeOf(path, ui);
    // Rejected on size alone: the file is not opened and the facts of the
    // previous file stay as they are.
    if (size < MinWavBytes || size > MaxWavBytes) {
        ui.addStatus(WrongWavFormatMessage);
        return false;
    }

    errno = 0;
    std::ifstream file(path, std::ios::binary);
    if (!file) throw readError("Cannot open", path);
    std::array<unsigned char, HeaderBytes> header{};
    file.read(reinterpret_cast<char*>(header.data()), static_cast<std::streamsize>(header.size()));
    if (file.gcount() != static_cast<std::streamsize>(header.size())) throw readError("Cannot read the header of", path);

    const unsigned channels = readLittle16(header.data() + 22);
    const uint32_t sampleRate = readLittle32(header.data() + 24);
    const unsigned bitsPerSample = readLittle16(header.data() + 34);

    // The facts are stored from the header even when it is refused below.
    info.mono = channels == 1;
    info.bytesPerChunk = info.mono ? 24000 : 48000;
    bool acceptable = channels == 1 || channels == 2;

    // The length of the opened file, counted in whole units of 4 bytes; the
    // sample data is always taken to start at byte WavDataOffset and a
    // trailing partial chunk is ignored. 64-bit, so a 2 GB file comes out right.
    file.seekg(0, std::ios::end);
    const std::streamoff length = file.tellg();
    if (!file || length < 0) throw readError("Cannot measure the length of", path);
    const int64_t wholeLength = (static_cast<int64_t>(length) / 4) * 4;
    info.chunkCount = static_cast<int32_t>((wholeLength - WavDataOffset) / info.bytesPerChunk);

    if (sampleRate != 48000 || bitsPerSample != 16) acceptable = false;
    if (!acceptable) ui.addStatus(WrongWavFormatMessage);
    return acceptable;
}
