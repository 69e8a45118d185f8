/*
 * Handles WAV files for the bench. readWavLayout walks a file's RIFF chunks to find its format and
 * the bytes its samples occupy. WavWriter writes a fixed 58-byte header up front, then raw
 * samples, and close() checks the count. SampleReader reads samples from a given offset, capped at
 * a byte count. The writer and reader both give stdio 4 MiB buffers.
 */
#include "bench/WavFiles.h"

#include <array>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "base/ByteOrder.h"

namespace bench {

namespace {

void put32(std::vector<unsigned char>& out, uint32_t value)
{
    // Least significant byte first: 0x12345678 goes out as 78 56 34 12.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>((value >> (8 * i)) & 0xff));
}

void put16(std::vector<unsigned char>& out, uint32_t value)
{
    out.push_back(static_cast<unsigned char>(value & 0xff));
    out.push_back(static_cast<unsigned char>((value >> 8) & 0xff));
}

void putTag(std::vector<unsigned char>& out, const char* tag) { out.insert(out.end(), tag, tag + 4); }

constexpr std::size_t IoBlock = 4u << 20;

}  // namespace

WavLayout readWavLayout(const std::string& path)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) throw std::runtime_error("cannot open " + path);
    const uint64_t size = std::filesystem::file_size(path);
    WavLayout layout;
    std::array<unsigned char, 12> riff{};
    // The RIFF size field is not checked; only the two tags are.
    bool ok = std::fread(riff.data(), 1, riff.size(), file) == riff.size() && std::memcmp(riff.data(), "RIFF", 4) == 0 &&
              std::memcmp(riff.data() + 8, "WAVE", 4) == 0;
    uint64_t pos = 12;
    bool haveFormat = false;
    while (ok) {
        std::array<unsigned char, 8> head{};
        if (std::fseek(file, static_cast<long>(pos), SEEK_SET) != 0 || std::fread(head.data(), 1, 8, file) != 8) {
            ok = false;
            break;
        }
        const uint32_t chunkSize = readLittle32(head.data() + 4);
        if (std::memcmp(head.data(), "fmt ", 4) == 0) {
            std::array<unsigned char, 16> fmt{};
            // The format is taken from the first 16 bytes of a fmt chunk; a shorter chunk rejects
            // the file.
            if (chunkSize < 16 || std::fread(fmt.data(), 1, 16, file) != 16) {
                ok = false;
                break;
            }
            layout.channels = readLittle16(fmt.data() + 2);
            layout.sampleRate = static_cast<int>(readLittle32(fmt.data() + 4));
            layout.bitsPerSample = readLittle16(fmt.data() + 14);
            haveFormat = true;
        } else if (std::memcmp(head.data(), "data", 4) == 0) {
            layout.dataOffset = pos + 8;
            const uint64_t declared = chunkSize;
            // The data size is capped at what the file holds: a declared 1000 bytes with only 600
            // present gives 600.
            const uint64_t present = size > layout.dataOffset ? size - layout.dataOffset : 0;
            // SoX leaves 0 or 0xffffffff when it cannot seek back; trust the file then.
            layout.dataBytes = (declared == 0 || declared == 0xffffffffu) ? present : std::min(declared, present);
            // The walk stops at the data chunk, so a fmt chunk that comes after it is never seen
            // and the file is rejected.
            break;
        }
        // Chunk bodies are padded to even sizes: a 17-byte chunk moves the position by 8 + 17 + 1
        // = 26.
        pos += 8 + chunkSize + (chunkSize & 1u);
    }
    std::fclose(file);
    // A dataOffset of 0 means no data chunk was found.
    if (!ok || !haveFormat || layout.dataOffset == 0) throw std::runtime_error("not a WAV file: " + path);
    return layout;
}

WavWriter::WavWriter(const std::string& path, int channels, uint64_t frames)
    : m_path(path), m_expected(frames * static_cast<uint64_t>(channels))
{
    const uint64_t dataBytes = m_expected * 2;
    // The RIFF size field holds the file size minus 8 in 32 bits.
    if (dataBytes + HeaderBytes - 8 > 0xffffffffu) throw std::runtime_error("too long for a WAV file: " + path);
    m_file = std::fopen(path.c_str(), "wb");
    if (!m_file) throw std::runtime_error("cannot create " + path);
    std::setvbuf(m_file, nullptr, _IOFBF, IoBlock);
    const auto ch = static_cast<uint32_t>(channels);
    std::vector<unsigned char> header;
    putTag(header, "RIFF");
    // The header is 12 bytes of RIFF and WAVE, 8 + 18 for fmt, 8 + 4 for fact and 8 for the data
    // tag and size, which makes 58 = HeaderBytes.
    put32(header, static_cast<uint32_t>(dataBytes + HeaderBytes - 8));
    putTag(header, "WAVE");
    putTag(header, "fmt ");
    // The 18 bytes include the cbSize of 0 written last.
    put32(header, 18);
    put16(header, 1);
    put16(header, ch);
    put32(header, 48000);
    // The byte rate and block align follow from 16-bit samples: stereo gives 192000 and 4.
    put32(header, 48000 * ch * 2);
    put16(header, ch * 2);
    put16(header, 16);
    put16(header, 0);
    putTag(header, "fact");
    put32(header, 4);
    put32(header, static_cast<uint32_t>(frames));
    putTag(header, "data");
    put32(header, static_cast<uint32_t>(dataBytes));
    if (std::fwrite(header.data(), 1, header.size(), m_file) != header.size())
        throw std::runtime_error("cannot write " + path);
}

WavWriter::~WavWriter()
{
    if (m_file) std::fclose(m_file);
}

void WavWriter::write(const int16_t* samples, std::size_t count)
{
    // Little-endian machine: the samples go out as they lie in memory.
    if (std::fwrite(samples, 2, count, m_file) != count) throw std::runtime_error("cannot write " + m_path);
    // Counts samples, not frames, to match m_expected in close().
    m_written += count;
}

void WavWriter::close()
{
    // A second call does nothing; the destructor closes without either check.
    if (!m_file) return;
    const int result = std::fclose(m_file);
    m_file = nullptr;
    // An I/O failure on flush is reported before a wrong count.
    if (result != 0) throw std::runtime_error("cannot write " + m_path);
    if (m_written != m_expected) throw std::logic_error("wrong sample count written to " + m_path);
}

SampleReader::SampleReader(const std::string& path, uint64_t offset, uint64_t bytes)
    : m_path(path), m_left(bytes / 2), m_buffer(IoBlock)
{
    m_file = std::fopen(path.c_str(), "rb");
    if (!m_file) throw std::runtime_error("cannot open " + path);
    // m_buffer serves as stdio's buffer and lives until the destructor closes the file.
    std::setvbuf(m_file, m_buffer.data(), _IOFBF, m_buffer.size());
    if (fseeko(m_file, static_cast<off_t>(offset), SEEK_SET) != 0) throw std::runtime_error("cannot seek in " + path);
}

SampleReader::~SampleReader()
{
    if (m_file) std::fclose(m_file);
}

std::size_t SampleReader::read(int16_t* out, std::size_t count)
{
    // Never asks for more than the samples left; once none are left it returns 0 without reading.
    const std::size_t want = static_cast<std::size_t>(std::min<uint64_t>(count, m_left));
    const std::size_t got = want ? std::fread(out, 2, want, m_file) : 0;
    // A short read at end of file returns the smaller count, and only a stream error throws.
    if (got < want && std::ferror(m_file)) throw std::runtime_error("cannot read " + m_path);
    m_left -= got;
    return got;
}

}  // namespace bench
