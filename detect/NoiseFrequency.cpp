#include "detect/NoiseFrequency.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <string>
#include <vector>

#include "base/Session.h"
#include "base/TimeText.h"
#include "base/WavLayout.h"
#include "detect/Detection.h"

namespace {

SampleData sampleData(const JobContext& ctx)
{
    const WavLayout layout = readWavLayout(ctx.sourcePath);
    SampleData data;
    data.path = ctx.sourcePath;
    data.dataStart = layout.dataStart;
    data.dataBytes = layout.dataBytes;
    data.channels = layout.channels;
    return data;
}

// The analysis's chunks: A of them, q = chunks / A apart, as the analysis
// sample takes them; chunk r starts nearest(r × q) chunks in.
struct AnalysedChunks {
    int32_t A;
    double q;
    int64_t firstFrame(int32_t r) const { return nearest(static_cast<long double>(r) * q * SamplesPerChunk); }
    int32_t fileChunk(int32_t r) const { return static_cast<int32_t>(nearest(static_cast<long double>(r) * q)); }
};

AnalysedChunks analysedChunks(const JobContext& ctx, bool complete)
{
    const int32_t chunks = std::max(1, ctx.session.WavInfo.chunkCount.load());
    const int32_t A = analysedChunkCount(chunks, ctx.settings.AnalysisPerc.intValue(), complete);
    return {A, static_cast<double>(static_cast<long double>(chunks) / A)};
}

// Frames of the whole-file search around noise chunks: one per 5.5 chunks at
// most (a frame's length), and no more than this many in all.
constexpr std::size_t MaxNoiseFrames = 400;

}  // namespace

bool toneMissed(const std::string& foundText, const std::string& noiseFreqText)
{
    long used = 0;
    if (!parseInteger(cutNoiseFreq(noiseFreqText), used)) return false;
    try {
        std::size_t end = 0;
        const double found = std::stod(foundText, &end);
        return end == foundText.size() && std::abs(found - static_cast<double>(used)) > FrequencyMissHz;
    } catch (const std::exception&) {
        return false;
    }
}

FoundTone findNoiseFrequency(JobContext& ctx, bool complete)
{
    const SampleData data = sampleData(ctx);
    ToneSearch search = complete ? ToneSearch{} : chunkToneSearch();
    search.lowHz = AutoLowHz;
    search.highHz = AutoHighHz;
    if (complete) return findToneInFile(data, search);
    const AnalysedChunks chunks = analysedChunks(ctx, complete);
    std::vector<int64_t> starts;
    for (int32_t r = 0; r < chunks.A; ++r) starts.push_back(chunks.firstFrame(r));
    return findToneAroundChunks(data, starts, SamplesPerChunk, chunks.q * SamplesPerChunk / 48000.0, search);
}

FoundTone measureToneInNoise(JobContext& ctx, bool complete)
{
    const double noiseHz = std::stod(ctx.settings.NoiseFreq);
    const double offsetHz = static_cast<double>(ctx.settings.CompOffset.intValue());
    ToneSearch search = complete ? ToneSearch{} : chunkToneSearch();
    search.lowHz = std::max(1.0, noiseHz - offsetHz);
    search.highHz = noiseHz + offsetHz;
    // The tone is known to be there: any line counts, however short.
    search.minPresentSeconds = 0;
    search.minRunSeconds = 0;
    search.minProminenceDb = search.lineDb;

    const AnalysedChunks chunks = analysedChunks(ctx, complete);
    const TChunkTable& table = ctx.session.ChunkTable;
    std::vector<int64_t> starts;
    if (complete) {
        // Long frames over the noise: one each frame's length.
        const int64_t spacing = (search.frameLength + SamplesPerChunk - 1) / SamplesPerChunk;
        int64_t next = 0;
        for (int32_t k = 0; k < chunks.A; ++k) {
            if (k < next || !table.isNoise(k)) continue;
            starts.push_back(static_cast<int64_t>(k) * SamplesPerChunk);
            next = k + spacing;
        }
    } else {
        for (int32_t r = 0; r < chunks.A; ++r)
            if (table.isNoise(chunks.fileChunk(r))) starts.push_back(chunks.firstFrame(r));
    }
    if (starts.empty()) return {};
    if (starts.size() > MaxNoiseFrames) {
        // Evenly spread over the noise, so a long file costs no more.
        std::vector<int64_t> spread;
        for (std::size_t i = 0; i < MaxNoiseFrames; ++i) spread.push_back(starts[i * starts.size() / MaxNoiseFrames]);
        starts.swap(spread);
    }
    return findToneAroundChunks(sampleData(ctx), starts, SamplesPerChunk, 0.25, search);
}
