#pragma once

// The fuzz targets: the WAV check and the RIFF chunk walk, the settings file
// reader, and the amplitude cache with its key. Each takes raw bytes and a
// scratch folder, runs them through the program's own code and returns an
// empty text, or what went wrong. A crash, a hang or a sanitizer report is
// a fault as well. Used by the libFuzzer programs (scripts/fuzz) and by the
// replay test that runs in every test run.
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>

#include "audibility/AmplitudeCache.h"
#include "base/FrontEnd.h"
#include "base/Session.h"
#include "base/WavLayout.h"
#include "detect/WavCheck.h"
#include "settings/Settings.h"

namespace fuzzing {

inline void writeFile(const std::string& path, const uint8_t* data, std::size_t size)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// The bytes as the start of a WAV file of at least 512 KB (the rest sparse,
// zeros), so that the check reads the header instead of refusing the size.
inline std::string fuzzWavCheck(const uint8_t* data, std::size_t size, const std::string& folder)
{
    const std::string path = folder + "/fuzz.wav";
    writeFile(path, data, size);
    const long long length = std::max<long long>(static_cast<long long>(size), 524288);
    if (::truncate(path.c_str(), length) != 0) return {};

    TWavInfo info;
    SilentFrontEnd ui;
    bool accepted = false;
    try {
        accepted = WavFormatOK(path, info, ui);
    } catch (const std::runtime_error&) {
        return "WavFormatOK threw on a readable file";
    }
    if (accepted) {
        const int perChunk = info.bytesPerChunk;
        if (perChunk != 24000 && perChunk != 48000) return "accepted with bytes per chunk " + std::to_string(perChunk);
        // The whole chunks of the data, which lies inside the file, from the
        // first sample on.
        if (info.chunkCount < 1) return "accepted without a whole chunk";
        if (info.chunkCount != info.dataBytes / perChunk)
            return "chunk count " + std::to_string(info.chunkCount.load()) + " for " + std::to_string(info.dataBytes) +
                   " bytes of data";
        if (info.dataStart < 12 || info.chunkStart(info.chunkCount) > length)
            return "chunks outside the file: data from " + std::to_string(info.dataStart);
    }

    try {
        const WavLayout layout = readWavLayout(path);
        if (layout.fileBytes != length) return "layout file size differs from the file";
        if (layout.dataStart < 12 || layout.dataBytes < 0 || layout.dataEnd() > layout.fileBytes)
            return "data chunk outside the file: start " + std::to_string(layout.dataStart) + ", bytes " +
                   std::to_string(layout.dataBytes);
        if (accepted && (layout.dataStart != info.dataStart || layout.dataBytes != info.dataBytes))
            return "the check and the layout reader disagree on where the samples lie";
    } catch (const std::runtime_error&) {
        if (accepted) return "an accepted file has no usable layout";
    }
    return {};
}

// The bytes as the settings file: every value read must lie within its
// limits and show with its decimals, and writing the settings back and
// reading them again must give the same settings.
inline std::string fuzzIni(const uint8_t* data, std::size_t size, const std::string& folder)
{
    const std::string path = folder + "/Tonoclar.ini";
    writeFile(path, data, size);
    Settings first;
    if (!readINI(first, path)) return {};
    for (int i = 0; i < NumericSettingCount; ++i) {
        const NumericSetting& setting = first.*(numericSettings()[i].member);
        if (!(setting.Value() >= setting.Min && setting.Value() <= setting.Max))
            return std::string(numericSettings()[i].iniKey) + " outside its limits: " + setting.text();
        if (setting.text() != setting.format(setting.Value()))
            return std::string(numericSettings()[i].iniKey) + " shows \"" + setting.text() + "\"";
    }

    Settings written = first;
    try {
        writeINI(written, path);
    } catch (const std::runtime_error&) {
        return "writeINI failed on a writable folder";
    }
    Settings second;
    if (!readINI(second, path)) return "the written settings file cannot be read";
    for (int i = 0; i < NumericSettingCount; ++i) {
        const auto member = numericSettings()[i].member;
        if ((written.*member).text() != (second.*member).text())
            return std::string(numericSettings()[i].iniKey) + " written as \"" + (written.*member).text() +
                   "\", read back as \"" + (second.*member).text() + "\"";
    }
    for (int i = 0; i < FlagSettingCount; ++i) {
        const auto member = flagSettings()[i].member;
        if (written.*member != second.*member) return std::string(flagSettings()[i].iniKey) + " did not round-trip";
    }
    if (written.NoiseFreq != second.NoiseFreq)
        return "noise frequency written as \"" + written.NoiseFreq + "\", read back as \"" + second.NoiseFreq + "\"";
    if (written.WindowTop != second.WindowTop || written.WindowLeft != second.WindowLeft)
        return "window position did not round-trip";
    return {};
}

// The bytes as: two bytes of amplitude, a file name up to the first zero
// byte, then the cache file's contents. Whatever the cache holds, reading it
// gives -1 or a peak from 0 to 32768; after saving a peak for the file,
// reading gives that peak back, and the key is a single INI key.
inline std::string fuzzCacheKey(const uint8_t* data, std::size_t size, const std::string& folder)
{
    if (size < 2) return {};
    const int32_t amplitude = static_cast<int32_t>((data[0] | (data[1] << 8)) % 32769);
    std::string name;
    std::size_t at = 2;
    for (; at < size && data[at] != 0; ++at)
        if (data[at] != '/' && name.size() < 200) name += static_cast<char>(data[at]);
    if (at < size) ++at;
    if (name.empty() || name == "." || name == "..") name = "x.wav";
    const std::string source = folder + "/" + name;
    const std::string cache = folder + "/Tonoclar.ampl";
    const uint8_t content[] = {'R', 'I', 'F', 'F'};
    writeFile(source, content, sizeof content);
    writeFile(cache, data + at, size - at);

    std::string key;
    try {
        key = AmplitudeCacheKey(source);
    } catch (const std::runtime_error&) {
        ::unlink(source.c_str());
        return {};   // a name the file system refused
    }
    std::string problem;
    for (const char c : key)
        if (c == '\n' || c == '\r' || c == '=' || c == '[' || c == ']') problem = "the key holds a line break, = or [ ]";
    if (!key.empty() && (key[0] == ' ' || key[0] == '\t' || key[0] == ';' || key[0] == '#'))
        problem = "the key starts with a blank or a comment character";

    if (problem.empty()) {
        try {
            const int32_t cached = loadAmplitude(source, cache);
            if (cached < -1 || cached > 32768) problem = "cached value out of range: " + std::to_string(cached);
            saveAmplitude(source, cache, amplitude);
            const int32_t back = loadAmplitude(source, cache);
            if (back != amplitude)
                problem = "saved " + std::to_string(amplitude) + " under \"" + key + "\", read back " +
                          std::to_string(back);
        } catch (const std::runtime_error& error) {
            problem = std::string("the cache threw: ") + error.what();
        }
    }
    ::unlink(source.c_str());
    return problem;
}

}  // namespace fuzzing
