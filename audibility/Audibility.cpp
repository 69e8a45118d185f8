#include "audibility/Audibility.h"

#include "audibility/AmplitudeCache.h"
#include "base/ByteOrder.h"
#include "base/TimeText.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace {

// 2^(1/6) and 2^(-1/6): six dB per doubling of the amplitude, each the
// nearest extended-precision value. Every product is rounded back to double
// before the next step, so the factors of whole octaves come out a hair off
// below 1 (-6 dB gives 0.49999999999999994) while +6 dB is exactly 2; the
// thresholds have always been computed this way.
constexpr long double StepUp = 1.1224620483093729814335L;
constexpr long double StepDown = 0.89089871814033930474023L;

// Bytes read from the source at once while looking for its peak.
constexpr std::size_t PeakBlockBytes = 200000;

// Settings are taken from their texts, as the window shows them. from_chars
// ignores the locale, so a German desktop still reads "1.5".
double settingAsDouble(const NumericSetting& setting, const char* name)
{
    const std::string& text = setting.text();
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        throw std::runtime_error(std::string("Invalid number for ") + name + ": \"" + text + "\"");
    return value;
}

int32_t settingAsInt(const NumericSetting& setting, const char* name)
{
    const std::string& text = setting.text();
    int32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        throw std::runtime_error(std::string("Invalid whole number for ") + name + ": \"" + text + "\"");
    return value;
}

}  // namespace

double DbToFactor(int32_t steps)
{
    double result = 1.0;
    const long double step = steps > 0 ? StepUp : StepDown;
    const int64_t count = steps > 0 ? steps : -static_cast<int64_t>(steps);
    for (int64_t i = 0; i < count; ++i) result = static_cast<double>(static_cast<long double>(result) * step);
    return result;
}

int32_t FindMaxAmplitude(const std::string& path, int64_t dataStart, int64_t dataBytes, const StopRequest* stop)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) throw std::runtime_error("Cannot open \"" + path + "\" to find its peak amplitude");
    file.seekg(static_cast<std::streamoff>(dataStart));
    if (!file) {
        // Nothing at the first sample: no samples, no peak.
        return 0;
    }

    std::vector<char> block(PeakBlockBytes);
    int32_t peak = 0;
    // Every whole byte pair of the data is a little-endian sample; a last odd
    // byte is no sample, and the chunks after the data are no samples either.
    int64_t left = dataBytes / 2 * 2;
    while (left > 0) {
        if (stop) stop->throwIfRequested();
        const auto wanted = static_cast<std::streamsize>(std::min<int64_t>(left, static_cast<int64_t>(block.size())));
        file.read(block.data(), wanted);
        const std::size_t got = static_cast<std::size_t>(file.gcount());
        if (file.bad()) throw std::runtime_error("Cannot read \"" + path + "\" to find its peak amplitude");
        // The magnitude is taken in 32 bits, so -32768 counts as 32768.
        const auto* bytes = reinterpret_cast<const unsigned char*>(block.data());
        for (std::size_t i = 0; i + 1 < got; i += 2) {
            const int16_t sample = readSample16(bytes + i);
            peak = std::max(peak, std::abs(static_cast<int32_t>(sample)));
        }
        if (got < static_cast<std::size_t>(wanted)) break;
        left -= static_cast<int64_t>(got);
    }
    return peak;
}

void AudibiliyTest(JobContext& ctx)
{
    const Settings& settings = ctx.settings;
    if (!settings.AudibilityTest) {
        ctx.result(ResultField::AvgAmpFactorInNoiseChunks, "?");
        ctx.result(ResultField::AudibleNoiseTimePerc, "?");
        ctx.result(ResultField::AudibleNoiseTime, "?");
        ctx.result(ResultField::Audible, "?");
        return;
    }

    TChunkTable& table = ctx.session.ChunkTable;
    const int32_t n = std::clamp(ctx.session.WavInfo.chunkCount.load(), 0, ChunkCapacity);
    const int32_t detected = table.detectedNoiseChunks;

    // The divisor is detection's count, not the flagged chunks summed here:
    // those also hold the fade chunks and filled gaps of segment building.
    double factorSum = 0;
    for (int32_t k = 0; k < n; ++k)
        if (table.isNoise(k)) factorSum += table.factor[k];
    const double averageFactor = detected != 0 ? factorSum / detected : 0.0;
    ctx.result(ResultField::AvgAmpFactorInNoiseChunks, twoDecimalText(averageFactor));

    ctx.status("Determining max. amplitude of source WAV.");
    int32_t peak = settings.CacheAmpl ? loadAmplitude(ctx.sourcePath, ctx.paths.AmplCachePath) : -1;
    if (peak == -1)
        peak = FindMaxAmplitude(ctx.sourcePath, ctx.session.WavInfo.dataStart, ctx.session.WavInfo.dataBytes,
                                &ctx.session.stop);
    ctx.session.MaxPeakAmplitude = peak;
    if (settings.CacheAmpl) saveAmplitude(ctx.sourcePath, ctx.paths.AmplCachePath, peak);

    const double minFactor = settingAsDouble(settings.AudibilityMinFactor, "AudibilityMinFactor");
    const int32_t steps = settingAsInt(settings.AudibilityMinAmplitude, "AudibilityMinAmplitude") +
                          settingAsInt(settings.DetectGain, "DetectGain");
    const double allowedAmplitude =
        static_cast<double>(static_cast<long double>(DbToFactor(steps)) * static_cast<long double>(peak));
    const int32_t minPercentage = settingAsInt(settings.MinAudibleNoisePercentage, "MinAudibleNoisePercentage");
    const int32_t minSeconds = settingAsInt(settings.MinAudibleNoiseTime, "MinAudibleNoiseTime");

    ctx.status("----- Audibility Test Results -----");
    ctx.status("max. peak (!) amplitude in source WAV: " + std::to_string(peak) +
               ", allowed average (!) amplitude at noise frequency: <" + twoDecimalText(allowedAmplitude) +
               ", allowed factor between noise and comparison frequency: <" + twoDecimalText(minFactor));

    // The section length keeps counting through clean chunks but is reset
    // where a run of noise chunks begins, so when the run ends it is the run's
    // length. A run that reaches the last chunk has no clean chunk after it
    // and gets no line; its audible chunks still count.
    int64_t total = 0;
    int64_t sectionLength = 0;
    int64_t sectionAudible = 0;
    bool previousNoise = false;
    for (int32_t k = 0; k < n; ++k) {
        const bool noise = table.isNoise(k);
        const bool audible = noise && table.noiseGain[k] >= allowedAmplitude && table.factor[k] >= minFactor;
        table.setAudible(k, audible);
        if (noise && !previousNoise) {
            sectionLength = 0;
            sectionAudible = 0;
        }
        if (previousNoise && !noise) {
            std::string line = ChunkToTime(static_cast<int32_t>(k - sectionLength)) + "-" + ChunkToTime(k);
            if (sectionAudible > 0)
                line += " (" +
                        std::to_string(nearest(static_cast<double>(sectionAudible * 100) /
                                               static_cast<double>(sectionLength))) +
                        "% audible chunks in section!)";
            ctx.status(line);
        }
        ++sectionLength;
        if (audible) {
            ++total;
            ++sectionAudible;
        }
        previousNoise = noise;
    }

    // Four chunks make a second; halves go to the even neighbour.
    const int64_t audibleSeconds = nearest(static_cast<double>(total) / 4.0);
    ctx.result(ResultField::AudibleNoiseTime, SecondsToTime(audibleSeconds));

    // The share is of all chunks of the file, not only the noise chunks.
    const int64_t audiblePercentage =
        detected == 0 || n == 0 ? 0 : nearest(static_cast<double>(total * 100) / static_cast<double>(n));
    ctx.result(ResultField::AudibleNoiseTimePerc, std::to_string(audiblePercentage));

    const bool audibleVerdict = audiblePercentage >= minPercentage || audibleSeconds >= minSeconds;
    ctx.result(ResultField::Audible, audibleVerdict ? "YES!" : "no");
}
