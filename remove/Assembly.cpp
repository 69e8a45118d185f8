#include "remove/Assembly.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "base/ByteOrder.h"
#include "base/Sox.h"
#include "base/TimeText.h"
#include "remove/DeNoise.h"
#include "settings/PartialFile.h"
#include "settings/ProgramPaths.h"

namespace {

// Reads go through blocks of whole chunks of about 2 MB, so a 2 GB file costs
// two such buffers and no more.
constexpr int64_t BlockBytes = 2 * 1024 * 1024;

class InputFile {
public:
    explicit InputFile(std::string path) : m_path(std::move(path))
    {
        m_fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
        if (m_fd < 0) throw std::runtime_error("Cannot open \"" + m_path + "\": " + std::strerror(errno));
        // Read front to back: the kernel may read far ahead.
        ::posix_fadvise(m_fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    }

    int fd() const { return m_fd; }

    int64_t size() const
    {
        struct stat entry {};
        if (::fstat(m_fd, &entry) != 0) throw std::runtime_error("Cannot read \"" + m_path + "\": " + std::strerror(errno));
        return static_cast<int64_t>(entry.st_size);
    }
    ~InputFile() { ::close(m_fd); }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // Exactly `bytes` bytes from `position`; a file that ends early is an error.
    void readAt(int64_t position, unsigned char* data, std::size_t bytes) const
    {
        while (bytes > 0) {
            const ssize_t got = ::pread(m_fd, data, bytes, static_cast<off_t>(position));
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) throw std::runtime_error("Cannot read \"" + m_path + "\": " + std::strerror(errno));
            if (got == 0)
                throw std::runtime_error("Unexpected end of \"" + m_path + "\" at byte " + std::to_string(position));
            data += got;
            bytes -= static_cast<std::size_t>(got);
            position += got;
        }
    }

private:
    std::string m_path;
    int m_fd = -1;
};

// How often a file still being written is looked at again: short beside a
// SoX run of a second or more.
constexpr auto GrowthPoll = std::chrono::milliseconds(2);

// The equalized file, complete or still being written by its run. A read of a
// part not yet written waits for it; a run that ends before writing it is
// checked, and its failure reported, before the file is called short.
class EqualizedInput {
public:
    EqualizedInput(const std::string& path, EqualizerWriting* writing, std::function<void()> tooShort)
        : m_writing(writing), m_tooShort(std::move(tooShort)), m_file(path)
    {
    }

    void readAt(int64_t position, unsigned char* data, std::size_t bytes)
    {
        if (m_writing) waitFor(position + static_cast<int64_t>(bytes));
        m_file.readAt(position, data, bytes);
    }

private:
    void waitFor(int64_t end)
    {
        while (m_file.size() < end) {
            if (m_writing->ended()) {
                if (m_file.size() >= end) return;
                m_tooShort();
            }
            std::this_thread::sleep_for(GrowthPoll);
        }
    }

    EqualizerWriting* m_writing;
    std::function<void()> m_tooShort;
    InputFile m_file;
};

// The equalized file's header, once its run has written it. SoX writes the
// header before any sample; a run that ends first is checked, then the file.
WavLayout writtenLayout(const std::string& path, EqualizerWriting* writing)
{
    if (!writing) return readWavLayout(path);
    for (;;) {
        const bool ended = writing->ended();
        try {
            const WavLayout layout = readWavLayout(path);
            if (layout.dataStart > 0) return layout;
        } catch (const std::runtime_error&) {
            if (ended) {
                writing->checkEnded();
                return readWavLayout(path);
            }
        }
        std::this_thread::sleep_for(GrowthPoll);
    }
}

// A byte range of the source whose samples the equalized file supplies;
// `chunkStart` is where the chunk's 16-bit values are counted from.
struct Span {
    int64_t start;
    int64_t end;
    ChunkRole role;
    int64_t chunkStart;
};

}  // namespace

ChunkRole chunkRole(const TChunkTable& table, int index, int chunkCount)
{
    const bool noise = table.isNoise(index);
    if (index == 0 || index == chunkCount - 1) return noise ? ChunkRole::Equalized : ChunkRole::Source;
    // A chunk that is both first and last of its segment only fades out.
    if (noise && !table.isNoise(index + 1)) return ChunkRole::FadeOut;
    if (noise && !table.isNoise(index - 1)) return ChunkRole::FadeIn;
    return noise ? ChunkRole::Equalized : ChunkRole::Source;
}

int16_t resultValue(ChunkRole role, int16_t source, int16_t equalized, int index, int half)
{
    // The weight is the quotient as a double; the blend itself runs in long
    // double (80-bit where the platform has it) and rounds halves to even, so
    // 3.5 becomes 4 and 2.5 becomes 2. The result lies between the two values.
    switch (role) {
    case ChunkRole::Source:
        return source;
    case ChunkRole::Equalized:
        return equalized;
    case ChunkRole::FadeIn: {
        if (index > half) return equalized;
        const long double w = static_cast<double>(index) / static_cast<double>(half);
        return static_cast<int16_t>(nearest((1.0L - w) * source + w * equalized));
    }
    case ChunkRole::FadeOut: {
        if (index < half) return equalized;
        const long double w = static_cast<double>(index - half) / static_cast<double>(half);
        return static_cast<int16_t>(nearest(w * source + (1.0L - w) * equalized));
    }
    }
    return source;
}

WavLayout checkedSourceLayout(const JobContext& ctx)
{
    const WavLayout layout = readWavLayout(ctx.sourcePath);
    const TWavInfo& info = ctx.session.WavInfo;
    const int64_t chunks = info.chunkCount;
    const int64_t chunkBytes = info.bytesPerChunk;
    if (chunks < 1 || chunkBytes < 4 || chunkBytes % 4 != 0)
        throw std::runtime_error("No whole chunk to process in \"" + ctx.sourcePath + "\"");
    if (layout.dataStart != info.dataStart || info.chunkStart(chunks) > layout.dataEnd())
        throw std::runtime_error("The samples of \"" + ctx.sourcePath + "\" no longer lie where they were when the "
                                 "file was checked; has it changed since?");
    if (layout.dataStart % 2 != 0)
        throw std::runtime_error("The sample data of \"" + ctx.sourcePath +
                                 "\" starts at an odd byte; such a file cannot be processed.");
    return layout;
}

std::string assembleResult(JobContext& ctx, const std::string& equalizedPath, EqualizerWriting* writing)
{
    const WavLayout source = checkedSourceLayout(ctx);
    const WavLayout equalized = writtenLayout(equalizedPath, writing);
    const TWavInfo& info = ctx.session.WavInfo;
    const TChunkTable& table = ctx.session.ChunkTable;
    const int chunkCount = info.chunkCount;
    const int64_t chunkBytes = info.bytesPerChunk;
    const int half = static_cast<int>(chunkBytes / 4);
    // The grid starts at the first sample: chunk k lies at dataStart + k * P.
    const int64_t chunkAreaEnd = info.chunkStart(chunkCount);
    const bool tailEqualized = table.isNoise(chunkCount - 1);

    // The source's whole sample frames, which SoX filters; the bytes of a
    // last partial frame (or odd byte) of the data chunk stay the source's,
    // as does everything after the data chunk.
    const int64_t frameBytes = 2 * std::max(1, source.channels);
    const int64_t sampleEnd = source.dataStart + source.dataBytes / frameBytes * frameBytes;
    // Both files are read at the same sample position: the equalized file's
    // header (SoX writes its own, usually 44 bytes) need not match the source's.
    const int64_t shift = equalized.dataStart - source.dataStart;
    const int64_t neededEnd = tailEqualized ? sampleEnd : std::min(sampleEnd, chunkAreaEnd);
    const int64_t neededBytes = std::max<int64_t>(0, neededEnd - source.dataStart);

    // The checks of the equalized file against the source. A file still being
    // written is checked once its run has ended and passed its own check.
    bool runChecked = writing == nullptr;
    const auto checkEqualized = [&] {
        if (!runChecked) {
            runChecked = true;
            writing->checkEnded();
        }
        const WavLayout file = writing ? readWavLayout(equalizedPath) : equalized;
        if (file.channels != source.channels || file.bitsPerSample != source.bitsPerSample)
            throw SoxError("The equalized file \"" + equalizedPath + "\" has " + std::to_string(file.channels) +
                           " channel(s) of " + std::to_string(file.bitsPerSample) + " bits, the source " +
                           std::to_string(source.channels) + " of " + std::to_string(source.bitsPerSample) + ".");
        if (file.dataBytes < neededBytes)
            throw SoxError("The equalized file \"" + equalizedPath + "\" holds " + std::to_string(file.dataBytes) +
                           " bytes of samples, " + std::to_string(neededBytes) + " are needed.");
        if (file.dataStart != equalized.dataStart)
            throw SoxError("The equalized file \"" + equalizedPath + "\" changed its header while it was written.");
    };
    // A file still being written whose header already tells it will not do
    // is checked once its run has ended.
    if (!writing || equalized.channels != source.channels || equalized.bitsPerSample != source.bitsPerSample)
        checkEqualized();
    // Once the run has ended and passed, the job goes on as after any run:
    // its lines show as they come.
    const auto checkEndedRun = [&](bool wait) {
        if (runChecked || !(wait || writing->ended())) return;
        checkEqualized();
        writing->release();
    };

    InputFile sourceFile(ctx.sourcePath);
    EqualizedInput equalizedFile(equalizedPath, writing, [&] {
        checkEqualized();
        // The run passed its check and the file holds what is needed, yet a
        // read went past its end: it was cut while it was read.
        throw SoxError("The equalized file \"" + equalizedPath + "\" ended while it was read.");
    });
    PartialFile result(ctx.sourcePath);

    const int64_t chunksPerBlock = std::max<int64_t>(1, BlockBytes / chunkBytes);
    std::vector<unsigned char> block(static_cast<std::size_t>(chunksPerBlock * chunkBytes));
    std::vector<unsigned char> filtered(block.size());
    std::vector<Span> spans;

    // Puts the equalized file's samples (or the blend) over the source's bytes
    // of [blockStart, blockEnd). Bytes that are not samples stay the source's.
    const auto overlay = [&](int64_t blockStart, int64_t blockEnd) {
        if (spans.empty()) return;
        // Only the stretch the spans cover (they come in file order): a run
        // still writing is waited for no further than needed.
        const int64_t low = std::max({blockStart, source.dataStart, spans.front().start});
        const int64_t high = std::min({blockEnd, sampleEnd, spans.back().end});
        if (low >= high) return;
        equalizedFile.readAt(low + shift, filtered.data(), static_cast<std::size_t>(high - low));
        for (const Span& span : spans) {
            const int64_t from = std::max(span.start, low);
            const int64_t to = std::min(span.end, high);
            if (from >= to) continue;
            unsigned char* out = block.data() + (from - blockStart);
            const unsigned char* in = filtered.data() + (from - low);
            if (span.role == ChunkRole::Equalized) {
                std::memcpy(out, in, static_cast<std::size_t>(to - from));
                continue;
            }
            for (int64_t at = from; at < to; at += 2, out += 2, in += 2) {
                const int index = static_cast<int>((at - span.chunkStart) / 2);
                writeSample16(out, resultValue(span.role, readSample16(out), readSample16(in), index, half));
            }
        }
    };

    // Everything before the first sample (the header with all its chunks) is
    // the source's, byte for byte.
    ctx.status("Copy WAV header from source file");
    for (int64_t pieceStart = 0; pieceStart < source.dataStart;) {
        const int64_t pieceEnd = std::min(source.dataStart, pieceStart + static_cast<int64_t>(block.size()));
        sourceFile.readAt(pieceStart, block.data(), static_cast<std::size_t>(pieceEnd - pieceStart));
        result.write(block.data(), static_cast<std::size_t>(pieceEnd - pieceStart));
        pieceStart = pieceEnd;
    }

    ctx.status("Copy data from source and equalized file");
    int shownProgress = -1;
    for (int first = 0; first < chunkCount; first += static_cast<int>(chunksPerBlock)) {
        ctx.stopPoint();
        checkEndedRun(false);
        const int last = static_cast<int>(std::min<int64_t>(chunkCount, first + chunksPerBlock));
        const int64_t blockStart = info.chunkStart(first);
        const int64_t blockEnd = info.chunkStart(last);
        spans.clear();
        for (int i = first; i < last; ++i) {
            if (i >= 1 && i <= chunkCount - 2) {
                const int progress = 80 + static_cast<int>((20 * static_cast<int64_t>(i)) / chunkCount);
                if (progress != shownProgress) ctx.progress(progress);
                shownProgress = progress;
            }
            const ChunkRole role = chunkRole(table, i, chunkCount);
            if (role == ChunkRole::FadeOut) ctx.status("Noise ends. Fade-Out ends at " + ChunkToTime(i + 1));
            if (role == ChunkRole::FadeIn) ctx.status("Noise starts. Fade-In starts at " + ChunkToTime(i));
            if (role != ChunkRole::Source) {
                const int64_t chunkStart = info.chunkStart(i);
                spans.push_back({chunkStart, chunkStart + chunkBytes, role, chunkStart});
            }
        }
        // A block without segments is the source's as it stands: the kernel
        // copies it, without passing it through this process.
        if (spans.empty() && !ctx.chunks &&
            result.copyFrom(sourceFile.fd(), blockStart, static_cast<std::size_t>(blockEnd - blockStart)))
            continue;
        sourceFile.readAt(blockStart, block.data(), static_cast<std::size_t>(blockEnd - blockStart));
        if (ctx.chunks)
            for (int i = first; i < last; ++i) ctx.chunks->sourceChunk(i, block.data() + (i - first) * chunkBytes);
        overlay(blockStart, blockEnd);
        if (ctx.chunks)
            for (int i = first; i < last; ++i) ctx.chunks->resultChunk(i, block.data() + (i - first) * chunkBytes);
        result.write(block.data(), static_cast<std::size_t>(blockEnd - blockStart));
    }

    // The data after the last whole chunk comes from the same file as the
    // last chunk; the chunks after the data (and a pad byte) are the source's,
    // so the result keeps the source's length and its trailing chunks.
    const int64_t tailBytes = std::max<int64_t>(0, source.dataEnd() - chunkAreaEnd) / 2 * 2;
    ctx.status("Adding additional " + std::to_string(tailBytes) + " bytes from " +
               (tailEqualized ? "equalized file" : "source file") + " (data after last chunk).");
    spans.clear();
    if (tailEqualized) spans.push_back({chunkAreaEnd, sampleEnd, ChunkRole::Equalized, chunkAreaEnd});
    for (int64_t pieceStart = chunkAreaEnd; pieceStart < source.fileBytes;) {
        const int64_t pieceEnd = std::min(source.fileBytes, pieceStart + static_cast<int64_t>(block.size()));
        sourceFile.readAt(pieceStart, block.data(), static_cast<std::size_t>(pieceEnd - pieceStart));
        overlay(pieceStart, pieceEnd);
        result.write(block.data(), static_cast<std::size_t>(pieceEnd - pieceStart));
        pieceStart = pieceEnd;
    }

    checkEndedRun(true);
    result.finish();
    // The last moment to stop: from here the result takes the source's name.
    ctx.stopPoint();
    const std::string backup = result.replaceTarget();
    if (ctx.settings.KeepBackup) return backup;
    if (::unlink(backup.c_str()) != 0)
        throw std::runtime_error("The result is written, but the backup \"" + backup +
                                 "\" cannot be deleted: " + std::strerror(errno));
    return {};
}
