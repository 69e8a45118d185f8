#include "detect/AnalysisSample.h"

#include "base/ByteOrder.h"
#include "base/TimeText.h"
#include "detect/WavCheck.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int64_t SampleChunkBytes = static_cast<int64_t>(SamplesPerChunk) * 2;  // one mono chunk
// Reads go through a window of this size when the chunks lie close together,
// so a sample of nearly every chunk reads the source in large pieces.
constexpr int64_t ReadWindowBytes = 8 * 1024 * 1024;

std::runtime_error ioError(const std::string& what, const std::string& path)
{
    const int error = errno;
    std::string message = what + " " + path;
    if (error != 0) message += ": " + std::string(std::strerror(error));
    return std::runtime_error(message);
}

int16_t sampleAt(const unsigned char* bytes, std::size_t index)
{
    return readSample16(bytes + 2 * index);
}

// (a + b) / 2 to the nearest integer, an exact half going to the even
// neighbour: 1.5 -> 2, 0.5 -> 0, -0.5 -> 0, -1.5 -> -2.
int16_t mixDown(int16_t a, int16_t b)
{
    const int sum = a + b;
    const int lower = sum >= 0 ? sum / 2 : -((-sum + 1) / 2);  // floor(sum / 2)
    if (sum % 2 == 0) return static_cast<int16_t>(lower);
    return static_cast<int16_t>(lower % 2 == 0 ? lower : lower + 1);
}

// Reads byte ranges at rising positions of the source, refilling a window
// buffer only when a range leaves it.
class WindowReader {
public:
    WindowReader(const std::string& path, int64_t windowBytes)
        : m_path(path), m_windowBytes(windowBytes)
    {
        errno = 0;
        m_file.open(path, std::ios::binary);
        if (!m_file) throw ioError("Cannot open", path);
    }

    const unsigned char* read(int64_t position, int64_t bytes)
    {
        if (position < m_start || position + bytes > m_start + static_cast<int64_t>(m_buffer.size())) {
            const int64_t want = std::max(bytes, m_windowBytes);
            m_buffer.resize(static_cast<std::size_t>(want));
            errno = 0;
            m_file.clear();
            m_file.seekg(static_cast<std::streamoff>(position));
            m_file.read(reinterpret_cast<char*>(m_buffer.data()), static_cast<std::streamsize>(want));
            const int64_t got = static_cast<int64_t>(m_file.gcount());
            if (m_file.bad() || got < bytes) {
                m_buffer.clear();
                throw ioError("Cannot read " + std::to_string(bytes) + " bytes at byte " + std::to_string(position) +
                                  " of",
                              m_path);
            }
            m_buffer.resize(static_cast<std::size_t>(got));
            m_start = position;
        }
        return m_buffer.data() + (position - m_start);
    }

private:
    std::string m_path;
    int64_t m_windowBytes;
    std::ifstream m_file;
    std::vector<unsigned char> m_buffer;
    int64_t m_start = 0;
};

}  // namespace

void WriteParts(JobContext& ctx, int32_t A, double q)
{
    if (q == 1.0) {
        ctx.status("Not creating tmp file because analyzing the whole file.");
        return;
    }

    const int64_t bytesPerChunk = ctx.session.WavInfo.bytesPerChunk;
    const int64_t chunkCount = ctx.session.WavInfo.chunkCount;
    const bool mono = ctx.session.WavInfo.mono;
    const int64_t dataStart = ctx.session.WavInfo.dataStart;
    // Close chunks share a large read; far apart ones are read one by one so
    // the bytes between them are never fetched.
    const int64_t window = q < 2.0 ? ReadWindowBytes : bytesPerChunk;
    WindowReader source(ctx.sourcePath, window);

    const std::string samplePath = ctx.paths.tempFile(1);
    errno = 0;
    std::ofstream sample(samplePath, std::ios::binary | std::ios::trunc);
    if (!sample) throw ioError("Cannot create", samplePath);

    std::vector<unsigned char> out(static_cast<std::size_t>(SampleChunkBytes));
    for (int32_t r = 0; r < A; ++r) {
        ctx.stopPoint();
        // Sample chunk r starts q * r chunks after the first sample, which
        // need not be a whole chunk; the position is kept on a 2-byte boundary.
        const long double exact = static_cast<long double>(r) * q * static_cast<long double>(bytesPerChunk) / 2.0L;
        const int64_t position = dataStart + 2 * nearest(exact);
        const unsigned char* bytes = source.read(position, bytesPerChunk);
        // It stands for the file chunks from round(r * q) on (as detection
        // counts them); heard as the first of them.
        if (ctx.chunks)
            ctx.chunks->sourceChunk(
                static_cast<int32_t>(std::min<int64_t>(nearest(static_cast<long double>(r) * q), chunkCount - 1)), bytes);
        if (mono) {
            std::memcpy(out.data(), bytes, out.size());
        } else {
            for (std::size_t k = 0; k < static_cast<std::size_t>(SamplesPerChunk); ++k) {
                const uint16_t mixed = static_cast<uint16_t>(mixDown(sampleAt(bytes, 2 * k), sampleAt(bytes, 2 * k + 1)));
                out[2 * k] = static_cast<unsigned char>(mixed & 0xff);
                out[2 * k + 1] = static_cast<unsigned char>(mixed >> 8);
            }
        }
        errno = 0;
        sample.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
        if (!sample) throw ioError("Cannot write", samplePath);
    }
    errno = 0;
    sample.close();
    if (!sample) throw ioError("Cannot write", samplePath);
}

bool TempSpaceOK(JobContext& ctx)
{
    std::error_code ec;
    const fs::space_info space = fs::space(ctx.paths.TempFolder, ec);
    const int64_t free = ec ? -1 : static_cast<int64_t>(std::min<std::uintmax_t>(space.available, std::numeric_limits<int64_t>::max()));

    const int64_t size = FileSizeOf(ctx.sourcePath, ctx.ui);
    // Room for the sample file, the three band-passed files and the equalized
    // copy of the source, plus a margin.
    int64_t needed = ctx.session.WavInfo.mono ? size * 5 : size * 7 / 2;
    needed += 1048576;

    ctx.status(SizeText(free) + " free in temp folder on drive " + ctx.paths.TempFolder + ", " + SizeText(needed) +
               " needed.");
    return free >= needed;
}

std::string SizeText(int64_t bytes)
{
    if (bytes < 1024) return std::to_string(bytes) + " bytes";
    if (bytes < 1048576) return std::to_string(bytes >> 10) + " KB";
    if (bytes < 1073741824) return std::to_string(bytes >> 20) + " MB";
    return std::to_string(bytes >> 30) + " GB";
}
