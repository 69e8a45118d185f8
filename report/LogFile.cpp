#include "report/LogFile.h"

#include "base/TimeText.h"
#include "settings/ProgramPaths.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>

namespace {

constexpr const char* LineEnd = "\r\n";

// Texts that go into the check form's file name come from result fields and
// the noise frequency; a separator in one of them must not move the log into
// another folder.
std::string nameSafe(std::string text)
{
    std::replace(text.begin(), text.end(), '/', '_');
    std::replace(text.begin(), text.end(), '\\', '_');
    return text;
}

// A frequency the job found in the file (the window's field still says
// "auto" then): its result text, which the job took in place of the setting.
bool foundInFile(const Session& session)
{
    return session.noiseFreqFound && session.result(ResultField::FoundNoiseFreq) != "?";
}

// The noise frequency in the check form's name: a found one in whole hertz.
std::string nameFrequency(const Session& session, const Settings& settings)
{
    if (!foundInFile(session)) return settings.NoiseFreq;
    const std::string& found = session.result(ResultField::FoundNoiseFreq);
    try {
        return std::to_string(nearest(std::stod(found)));
    } catch (const std::exception&) {
        return found;
    }
}

std::string checkFormName(const std::string& base, const Session& session, const Settings& settings)
{
    std::string name = base + " - " + nameSafe(session.result(ResultField::NoisyChunks)) + "% Noise";
    if (settings.AudibilityTest)
        name += ", " + nameSafe(session.result(ResultField::AudibleNoiseTimePerc)) + "% Audible Noise";
    name += " @ " + nameSafe(nameFrequency(session, settings)) + " Hz";
    if (session.result(ResultField::Audible) == "YES!") name += " (AUDIBLE!)";
    return name + ".log";
}

// Opens a new denoise-form log: base.log, else base (1).log, base (2).log, ...
// Each name is created exclusively, so a file that appears meanwhile is never
// replaced.
std::FILE* openFreeName(const std::string& base, std::string& path)
{
    for (long n = 0;; ++n) {
        path = n == 0 ? base + ".log" : base + " (" + std::to_string(n) + ").log";
        std::FILE* file = std::fopen(path.c_str(), "wbx");
        if (file != nullptr) return file;
        if (errno != EEXIST)
            throw std::runtime_error("Cannot create the log file \"" + path + "\": " + std::strerror(errno));
    }
}

std::string logText(const Session& session, const Settings& settings)
{
    std::string text;
    const auto line = [&text](const std::string& content) { text += content + LineEnd; };
    const auto yesNo = [](bool on) { return std::string(on ? "Yes" : "No"); };
    const auto result = [&session](ResultField field) { return session.result(field); };

    if (foundInFile(session))
        line("                               Noise Frequency : " + result(ResultField::FoundNoiseFreq) + " Hz (found in file)");
    else if (isAutoNoiseFreq(settings.NoiseFreq))
        line("                               Noise Frequency : " + settings.NoiseFreq + " (no steady tone found)");
    else
        line("                               Noise Frequency : " + settings.NoiseFreq + " Hz");
    // The tone as measured in the file, when the job measured it.
    if (result(ResultField::FoundNoiseFreq) != "?")
        line("                         Found Noise Frequency : " + result(ResultField::FoundNoiseFreq) + " Hz");
    line("                 Comparison Frequencies Offset : " + settings.CompOffset.text() + " Hz");
    line("                           Detection Bandwidth : " + settings.Bandwidth.text() + " Hz");
    line("                                Detection Gain : " + settings.DetectGain.text() + " dB");
    line("Amplitude Factor for a Chunk Detected as Noise : " + settings.Factor.text());
    line("");
    line("                 Removal Bandwidth : " + settings.RemBandwidth.text() + " Hz");
    line("    Additional Removal Frequencies : " + yesNo(settings.AddNoiseFreq));
    if (settings.AddNoiseFreq) {
        line("Add. Frequencies in Each Direction : " + settings.RemAddCount.text());
        line("          Offset of Each Frequency : " + settings.RemOffset.text() + " Hz");
    }
    if (settings.AudibilityTest) {
        line("");
        line("                                 Min. Audible Noise Factor : " + settings.AudibilityMinFactor.text());
        line("Min. Avg. Audible Noise Ampl. rel. to max. Peak Ampl. [dB] : " +
             settings.AudibilityMinAmplitude.text());
        line("                                    Min. Audible Noise [%] : " +
             settings.MinAudibleNoisePercentage.text());
        line("                               Min. Audible Noise Time [s] : " + settings.MinAudibleNoiseTime.text());
        line("                                           Cache Amplitude : " + yesNo(settings.CacheAmpl));
    }
    line("");
    line("         Chunks : " + result(ResultField::Chunks));
    line("   Noisy Chunks : " + result(ResultField::NoisyChunks) + "%");
    line("   Playing Time : " + session.playingTime);
    line("     Noise Time : " + result(ResultField::NoiseTime));
    line(" Noise Segments : " + result(ResultField::NoiseSegments));
    line("Processing Time : " + result(ResultField::Time));
    if (settings.AudibilityTest) {
        line("");
        line("Avg. Amp. Factor in Noise Chunks : " + result(ResultField::AvgAmpFactorInNoiseChunks));
        line("          Audible Noise Time [%] : " + result(ResultField::AudibleNoiseTimePerc));
        line("      Audible Noise Time [H:M:S] : " + result(ResultField::AudibleNoiseTime));
        line("               Is Noise Audible? : " + result(ResultField::Audible));
    }
    line("");

    // One line per run of noise chunks, fade chunks included. A run at the
    // start or the end of the file is a segment like any other: it starts at
    // 0:00.000 or ends at the end of the last chunk.
    const TChunkTable& table = session.ChunkTable;
    const int32_t count = std::clamp(session.WavInfo.chunkCount.load(), 0, ChunkCapacity);
    int32_t segment = 0;
    for (int32_t first = 0; first < count;) {
        if (!table.isNoise(first)) {
            ++first;
            continue;
        }
        int32_t end = first;
        while (end < count && table.isNoise(end)) ++end;
        ++segment;
        line("Noise segment " + std::to_string(segment) + ": " + ChunkToTime(first) + "-" + ChunkToTime(end) +
             ", Duration: " + ChunkToTime(end - first));
        first = end;
    }
    return text;
}

}  // namespace

std::string WriteLog(const Session& session, const Settings& settings, const std::string& sourcePath, bool check)
{
    // The base is the source path without its extension's four characters.
    const std::string base = derivedFileBase(sourcePath);
    const std::string text = logText(session, settings);

    std::string path;
    std::FILE* file = nullptr;
    if (check) {
        path = checkFormName(base, session, settings);
        file = std::fopen(path.c_str(), "wb");
        if (file == nullptr)
            throw std::runtime_error("Cannot create the log file \"" + path + "\": " + std::strerror(errno));
    } else {
        file = openFreeName(base, path);
    }

    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) throw std::runtime_error("Cannot write the log file \"" + path + "\"");
    return path;
}
