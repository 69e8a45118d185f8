#include "detect/WavCheck.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "base/WavLayout.h"

namespace fs = std::filesystem;

namespace {

constexpr int64_t MinWavBytes = 524288;       // 512 KB
constexpr int64_t MaxWavBytes = 2147483648;   // 2 GB

#define TONOCLAR_WRONG_FORMAT(conversion)                                                                          \
    "Wrong WAV file format. Tonoclar only supports 48 kHz, 16 Bit, 1 and 2 channel files with 512 KB to 2 GB in "  \
    "size by now because the program is used for TV and DVD audio material. If you need support for other files, " \
    "send me a feature request by email. You can also convert a wav file with \"" conversion                       \
    "\" to work with Tonoclar."

}  // namespace

const char* const WrongWavFormatMessage = TONOCLAR_WRONG_FORMAT("sox in.wav -r 48000 -b 16 out.wav");
const char* const WrongChannelsMessage = TONOCLAR_WRONG_FORMAT("sox in.wav -r 48000 -b 16 -c 2 out.wav");

#undef TONOCLAR_WRONG_FORMAT

std::string notAFileMessage(const std::string& path) { return "Not a file: " + path; }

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
    // A folder (or a device) by that name is not "a file of the wrong format".
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (!ec && fs::exists(status) && !fs::is_regular_file(status)) {
        ui.addStatus(notAFileMessage(path));
        return false;
    }

    const int64_t size = FileSizeOf(path, ui);
    // Rejected on size alone: the file is not opened and the facts of the
    // previous file stay as they are.
    if (size < MinWavBytes || size > MaxWavBytes) {
        ui.addStatus(WrongWavFormatMessage);
        return false;
    }

    WavLayoutFault fault = WavLayoutFault::None;
    const WavLayout layout = scanWavLayout(path, fault);

    // The facts are stored from the header even when it is refused below.
    info.mono = layout.channels == 1;
    info.bytesPerChunk = info.mono ? 24000 : 48000;
    info.dataStart = layout.dataStart;
    info.dataBytes = layout.dataBytes;
    info.sizeToEnd = layout.sizeToEnd;
    // Whole chunks of the sample data; a trailing partial chunk is not
    // counted (its bytes go with the last chunk when the result is written).
    info.chunkCount = static_cast<int32_t>(layout.dataBytes / info.bytesPerChunk);

    const bool formatKnown = fault == WavLayoutFault::None || fault == WavLayoutFault::NoData;
    const bool channelsOK = layout.channels == 1 || layout.channels == 2;
    if (!formatKnown || !layout.pcm || !channelsOK || layout.sampleRate != 48000 || layout.bitsPerSample != 16) {
        // The conversion hint sets the channel count when that is what is wrong.
        ui.addStatus(formatKnown && !channelsOK ? WrongChannelsMessage : WrongWavFormatMessage);
        return false;
    }
    if (fault == WavLayoutFault::NoData) {
        ui.addStatus("No sample data in " + path +
                     ": the file has no \"data\" chunk; it may be damaged or cut short. Write it again from its "
                     "source.");
        return false;
    }
    if (info.chunkCount < 1) {
        ui.addStatus("Too few samples in " + path + ": " + std::to_string(layout.dataBytes) +
                     " bytes of sample data, less than one chunk of 250 ms (" + std::to_string(info.bytesPerChunk) +
                     " bytes). Tonoclar needs at least 250 ms of sound.");
        return false;
    }
    return true;
}
