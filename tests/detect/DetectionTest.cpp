/*
 * Tests noise detection in two ways. DetectJob writes a generated WAV, checks it with WavFormatOK
 * and runs Analyze with the real SoX, so filtering, gain measurement and judging run end to end.
 * FilteredJob writes the band files tempFile(2), (3) and (4) by hand and calls judgeFilteredFiles,
 * testing the judging alone. Judging compares each analysed chunk's noise-band gain with factor
 * times the mean gain of the two comparison bands, then lets each analysed chunk stand for the
 * file chunks it covers in session.ChunkTable. The tests check that table, the status lines,
 * result fields, progress, the clip indicator and the ready flag held while flags are rewritten.
 */
#include "detect/Detection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/Session.h"
#include "detect/WavCheck.h"
#include "tests/support/TestSupport.h"

using namespace testing_support;

namespace {

// A job on a file of its own: the temporary folder is a fresh folder, SoX is
// the real one found from the build folder.
struct DetectJob {
    TempDir temp;
    TempDir files;
    RecordingFrontEnd ui;
    Session session;
    Settings settings;
    ProgramPaths paths = ProgramPaths::forProgramFolder(buildDir());
    JobContext ctx{ui, session, settings, paths, files.file("source.wav")};

    DetectJob()
    {
        // NoiseFreq 15625 matches the tone frequency that the SoX tests put into their files.
        paths.TempFolder = temp.folder();
        settings.NoiseFreq = "15625";
    }

    void writeSource(std::vector<int16_t> samples, int channels)
    {
        WavSpec spec;
        spec.channels = channels;
        // The chunk count comes from the length rounded down to whole 4-byte
        // units: a few samples beyond the last chunk keep it whole.
        samples.insert(samples.end(), 2, 0);
        writeWav(ctx.sourcePath, samples, spec);
        // WavFormatOK fills session.WavInfo, which Analyze then reads for the chunk count and
        // layout.
        ASSERT_TRUE(WavFormatOK(ctx.sourcePath, session.WavInfo, ui));
    }

    // Lists the file chunks flagged as noise, in order, up to the file's chunk count only.
    std::vector<int> noiseChunks() const
    {
        std::vector<int> found;
        for (int k = 0; k < session.WavInfo.chunkCount; ++k)
            if (session.ChunkTable.isNoise(k)) found.push_back(k);
        return found;
    }

    // Marks the whole table with values no detection can produce, so a chunk
    // that is not written stands out.
    void fillTableWithStaleValues()
    {
        // Covers every slot of the table, not just this file's chunks, so the tests can also see
        // that slots beyond the file stay untouched.
        for (int k = 0; k < ChunkCapacity; ++k) {
            session.ChunkTable.setNoise(k, true);
            session.ChunkTable.setAudible(k, false);
            session.ChunkTable.noiseGain[k] = -1.0;
            session.ChunkTable.factor[k] = -1.0;
        }
    }
};

std::vector<int> range(int first, int last)
{
    std::vector<int> v;
    for (int k = first; k <= last; ++k) v.push_back(k);
    return v;
}

std::vector<int> joined(std::vector<int> a, const std::vector<int>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A band-passed file of whole chunks: chunk r holds samples of magnitude
// magnitudes[r] with alternating signs, so its gain is magnitudes[r] / 100.
std::vector<int16_t> chunksOfMagnitude(const std::vector<int>& magnitudes)
{
    std::vector<int16_t> samples;
    samples.reserve(magnitudes.size() * SamplesPerChunk);
    for (int m : magnitudes)
        for (int i = 0; i < SamplesPerChunk; ++i) samples.push_back(static_cast<int16_t>(i % 2 ? -m : m));
    return samples;
}

// Writes 16-bit samples low byte first, the raw form the band files take.
void writeRaw(const std::string& path, const std::vector<int16_t>& samples)
{
    std::vector<uint8_t> bytes;
    bytes.reserve(samples.size() * 2);
    for (int16_t s : samples) {
        const auto u = static_cast<uint16_t>(s);
        bytes.push_back(static_cast<uint8_t>(u & 0xff));
        bytes.push_back(static_cast<uint8_t>(u >> 8));
    }
    writeBytes(path, bytes);
}

// Band-passed files written by hand: the detection logic without SoX.
struct FilteredJob : DetectJob {
    FilteredJob(int chunks, const std::vector<int>& noise, const std::vector<int>& lower, const std::vector<int>& upper)
    {
        // WavInfo is set by hand for a mono file of 24000-byte chunks, since no source file is
        // checked here.
        session.WavInfo.chunkCount = chunks;
        session.WavInfo.bytesPerChunk = 24000;
        session.WavInfo.mono = true;
        // Index 2 holds the noise band and 3 and 4 the lower and upper comparison bands; their
        // length is the analysed count, which may be smaller than chunks.
        writeRaw(paths.tempFile(2), chunksOfMagnitude(noise));
        writeRaw(paths.tempFile(3), chunksOfMagnitude(lower));
        writeRaw(paths.tempFile(4), chunksOfMagnitude(upper));
    }

    void judge(double factor = 1.3)
    {
        // The analysed count comes from the noise file's length and the step is chunkCount over
        // it: 100 file chunks with a 40-chunk noise file give 2.5.
        const int analysed = static_cast<int>(readBytes(paths.tempFile(2)).size() / 24000);
        judgeFilteredFiles(ctx, analysed, static_cast<double>(session.WavInfo.chunkCount) / analysed, factor);
    }
};

}  // namespace

// ---------------------------------------------------------------- real SoX

class DetectionWithSox : public ::testing::TestWithParam<int> {};

TEST_P(DetectionWithSox, findsExactlyTheChunksThatCarryATone)
{
    const int channels = GetParam();
    DetectJob job;
    // The tone sits in chunks 10 to 29 and 50 to 59, 30 of the 80.
    job.writeSource(programWithTone(80, channels, 15625, -40, {{10, 29}, {50, 59}}), channels);

    // true asks for the complete file, so every chunk is analysed and the source goes to the
    // filters directly.
    Analyze(job.ctx, true);

    EXPECT_EQ(job.noiseChunks(), joined(range(10, 29), range(50, 59)));
    EXPECT_EQ(job.session.ChunkTable.detectedNoiseChunks, 30);
    EXPECT_EQ(job.ui.result(ResultField::Chunks), "80");
    EXPECT_EQ(job.ui.result(ResultField::ChunksAna), "80");
    EXPECT_EQ(job.ui.result(ResultField::NoisyChunks), "38");   // 37.5 goes to the even 38
    // A complete run reports progress in tens from 0 to 70.
    EXPECT_EQ(job.ui.progress(), (std::vector<int>{0, 10, 20, 30, 40, 50, 60, 70}));
    EXPECT_FALSE(job.ui.clip());
    EXPECT_TRUE(job.session.ChunkTable.ready);
    // A noise chunk is far above its comparison bands; a clean one is not.
    EXPECT_GT(job.session.ChunkTable.factor[15], 3.0);
    EXPECT_LT(job.session.ChunkTable.factor[40], 1.3);
    for (int k = 0; k < 80; ++k) EXPECT_TRUE(job.session.ChunkTable.isAudible(k));

    const std::vector<std::string> lines = job.ui.lines();
    const std::vector<std::string> expectedStart = {
        "TMP Directory is " + job.paths.TempFolder,
        "Analyzing complete file.",
        "Creating tmp file with chunks.",
        "Not creating tmp file because analyzing the whole file.",
        "Taking source file as input directly.",
    };
    ASSERT_GE(lines.size(), expectedStart.size() + 3 + 3 + 4);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 5), expectedStart);
    EXPECT_EQ(lines[5].rfind("Equalizing at noise frequency [", 0), 0u);
    // Status lines count chunks from 1 and give the start time of the chunk named: chunk 10 is
    // shown as chunk 11 at 10 × 0.25 s = 0:02.500, and the last noise chunk, 29, as chunk 30 at
    // 0:07.250.
    const std::vector<std::string> expectedEnd = {
        "Calculating comparison file 1 gain values.",
        "Calculating comparison file 2 gain values.",
        "Calculating noise file gain values and comparing gains.",
        "Noise starts at chunk 11, 0:02.500",
        "  and stops at chunk 30, 0:07.250",
        "Noise starts at chunk 51, 0:12.500",
        "  and stops at chunk 60, 0:14.750",
    };
    EXPECT_EQ(std::vector<std::string>(lines.end() - 7, lines.end()), expectedEnd);
    EXPECT_TRUE(job.ui.errors().empty());
}

INSTANTIATE_TEST_SUITE_P(MonoAndStereo, DetectionWithSox, ::testing::Values(1, 2),
                         [](const auto& info) { return info.param == 1 ? "mono" : "stereo"; });

// With "Delete Temp Files" ticked the band-passed outputs are named pipes,
// measured while SoX writes them; otherwise files, read afterwards. Both must
// come to the same table, lines, fields and clipping verdict.
TEST(DetectionThroughPipes, comesToWhatTheFilesGive)
{
    struct Case {
        const char* name;
        int channels;
        bool complete;
        int detectGain;
    };
    // complete false with AnalysisPerc 20 analyses a fifth of the chunks, and DetectGain 50 drives
    // the band files into clipping, which both ways must flag.
    const Case cases[] = {
        {"mono denoise", 1, true, 15},
        {"stereo denoise", 2, true, 15},
        {"stereo denoise, band files clipping", 2, true, 50},
        {"stereo analysis of a fifth", 2, false, 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<int16_t> samples = programWithTone(60, c.channels, 15625, -30, {{10, 24}, {40, 44}});
        DetectJob pipes;
        DetectJob files;
        files.settings.DeleteTmp = false;
        // Both jobs get the same settings and samples; only DeleteTmp differs between them, so a
        // difference can only come from pipes against files.
        for (DetectJob* job : {&pipes, &files}) {
            job->settings.DetectGain.setValue(c.detectGain);
            job->settings.AnalysisPerc.setValue(20);
            job->writeSource(samples, c.channels);
            Analyze(job->ctx, c.complete);
        }

        const auto withoutFolders = [](const DetectJob& job) {
            // The folders differ; the rest of every line is the same.
            std::vector<std::string> lines = job.ui.lines();
            // Each match becomes FOLDER/ and the search starts again from the beginning of the
            // line.
            for (std::string& line : lines) {
                for (const std::string& folder : {job.paths.TempFolder, job.files.folder()})
                    for (auto at = line.find(folder); at != std::string::npos; at = line.find(folder))
                        line.replace(at, folder.size(), "FOLDER/");
            }
            return lines;
        };
        EXPECT_EQ(withoutFolders(pipes), withoutFolders(files));
        EXPECT_EQ(pipes.ui.progress(), files.ui.progress());
        for (ResultField field : {ResultField::Chunks, ResultField::ChunksAna, ResultField::NoisyChunks})
            EXPECT_EQ(pipes.ui.result(field), files.ui.result(field));
        EXPECT_EQ(pipes.ui.clip(), files.ui.clip());
        EXPECT_EQ(pipes.ui.clip(), c.detectGain == 50);
        EXPECT_EQ(pipes.session.ChunkTable.detectedNoiseChunks, files.session.ChunkTable.detectedNoiseChunks);
        // With gain 15 at least the 20 tone chunks, 10 to 24 and 40 to 44, must be found.
        if (c.detectGain == 15) {
            EXPECT_GE(pipes.noiseChunks().size(), 20u);
        }
        for (int k = 0; k < 60; ++k) {
            SCOPED_TRACE("chunk " + std::to_string(k));
            EXPECT_EQ(pipes.session.ChunkTable.isNoise(k), files.session.ChunkTable.isNoise(k));
            // Gains and factors are compared for exact equality, not within a tolerance.
            EXPECT_EQ(pipes.session.ChunkTable.noiseGain[k], files.session.ChunkTable.noiseGain[k]);
            EXPECT_EQ(pipes.session.ChunkTable.factor[k], files.session.ChunkTable.factor[k]);
        }
        EXPECT_TRUE(pipes.ui.errors().empty());
    }
}

TEST(DetectionWithSoxSample, analysesEveryFifthChunkAndLetsItStandForItsNeighbours)
{
    DetectJob job;
    job.settings.AnalysisPerc.setValue(20);
    job.writeSource(programWithTone(100, 2, 15625, -40, {{20, 59}}), 2);
    // Any table slot that Analyze leaves unwritten keeps a negative gain and fails the final
    // check.
    job.fillTableWithStaleValues();

    // false analyses only a share of the chunks, taken from a sample file instead of the whole
    // source.
    Analyze(job.ctx, false);

    // 20 analysed chunks, q = 5: analysed chunks 4 to 11 carry the tone and
    // stand for file chunks 20 to 59.
    EXPECT_EQ(job.ui.result(ResultField::ChunksAna), "20");
    EXPECT_EQ(job.noiseChunks(), range(20, 59));
    EXPECT_EQ(job.session.ChunkTable.detectedNoiseChunks, 40);
    EXPECT_EQ(job.ui.result(ResultField::NoisyChunks), "40");
    EXPECT_FALSE(job.ui.contains("Analyzing complete file."));
    EXPECT_FALSE(job.ui.contains("Taking source file as input directly."));
    // Chunk 20 is shown as chunk 21 at 20 × 0.25 s = 0:05.000.
    EXPECT_TRUE(job.ui.contains("Noise starts at chunk 21, 0:05.000"));
    EXPECT_TRUE(job.ui.contains("  and stops at chunk 60, 0:14.750"));
    for (int k = 0; k < 100; ++k) EXPECT_GE(job.session.ChunkTable.noiseGain[k], 0.0) << "chunk " << k;
}

TEST(DetectionWithSoxSample, analysesOneChunkWhenTheShareRoundsToNone)
{
    DetectJob job;
    job.settings.AnalysisPerc.setValue(1);   // 1 % of 30 chunks is 0.3
    job.writeSource(programWithTone(30, 1, 15625, -40, {{0, 29}}), 1);
    job.fillTableWithStaleValues();

    Analyze(job.ctx, false);

    // At least one chunk is analysed, and with a step of 30 it stands for every file chunk, so all
    // 30 take its gain and NoisyChunks shows 100.
    EXPECT_EQ(job.ui.result(ResultField::ChunksAna), "1");
    EXPECT_EQ(job.noiseChunks(), range(0, 29));
    EXPECT_EQ(job.session.ChunkTable.detectedNoiseChunks, 30);
    EXPECT_EQ(job.ui.result(ResultField::NoisyChunks), "100");
    for (int k = 0; k < 30; ++k) EXPECT_EQ(job.session.ChunkTable.noiseGain[k], job.session.ChunkTable.noiseGain[0]);
}

TEST(DetectionWithSoxSample, showsTheAnalysedShareOfAShortFileInStepsOfTen)
{
    DetectJob job;
    job.settings.AnalysisPerc.setValue(20);
    job.writeSource(programWithTone(50, 1, 15625, -40, {{0, 14}}), 1);
    // The stale text shows that Analyze writes NoisyChunks on this path too.
    job.ui.setResult(ResultField::NoisyChunks, "stale");

    Analyze(job.ctx, false);

    // 10 of 50 chunks: every noisy analysed chunk counts for 5 file chunks.
    EXPECT_EQ(job.ui.result(ResultField::ChunksAna), "10");
    // Tone chunks 0 to 14 cover analysed chunks 0, 1 and 2 at file chunks 0, 5 and 10, so 15 of 50
    // file chunks, 30 %, a value also kept in the session.
    EXPECT_EQ(job.ui.result(ResultField::NoisyChunks), "30");
    EXPECT_EQ(job.session.ChunkTable.detectedNoiseChunks, 15);
    EXPECT_EQ(job.session.result(ResultField::NoisyChunks), "30");
}

// ------------------------------------------------------ hand-made band files

TEST(ChunkGain, isTheMeanMagnitudeOverOneHundred)
{
    // Samples (7919i mod 60001) − 30000 lie between −30000 and 30000, well inside full scale, so
    // nothing clips.
    std::vector<int16_t> samples(SamplesPerChunk);
    double sum = 0;
    for (int i = 0; i < SamplesPerChunk; ++i) {
        samples[static_cast<std::size_t>(i)] = static_cast<int16_t>((i * 7919) % 60001 - 30000);
        sum += std::abs(samples[static_cast<std::size_t>(i)]);
    }
    bool clipping = false;
    EXPECT_NEAR(ChunkGain(samples.data(), clipping), sum / SamplesPerChunk / 100, 1e-9);
    EXPECT_FALSE(clipping);

    // A chunk of −32768 has mean magnitude 32768, so gain 327.68, and it raises the clipping flag.
    std::vector<int16_t> fullScale(SamplesPerChunk, -32768);
    EXPECT_DOUBLE_EQ(ChunkGain(fullScale.data(), clipping), 327.68);
    EXPECT_TRUE(clipping);
}

TEST(ChunkGain, neverClearsAClippingFlagAlreadySet)
{
    std::vector<int16_t> quiet(SamplesPerChunk, 5);
    bool clipping = true;
    // The flag gathers over chunks: a quiet chunk leaves an earlier true as it was.
    ChunkGain(quiet.data(), clipping);
    EXPECT_TRUE(clipping);
}

TEST(Judging, comparesTheNoiseGainWithFactorTimesTheComparisonGain)
{
    struct Case {
        const char* name;
        int noise, lower, upper;
        double factor;
        bool isNoise;
        double ratio;
    };
    // A chunk is noise only when its gain is strictly above factor × (lower + upper) / 2, and
    // factor[] holds the ratio of gain to that mean, or 0 when the mean is 0; in the third case
    // the gain 4 against mean 2 gives exactly 2, so not noise.
    const Case cases[] = {
        {"exactly factor times the comparison is not noise", 200, 100, 100, 2.0, false, 2.0},
        {"just above is noise", 201, 100, 100, 2.0, true, 2.01},
        {"comparison is the mean of both bands", 400, 100, 300, 2.0, false, 2.0},
        {"equality with a factor of 1.3", 130, 100, 100, 1.3, false, 1.3},
        {"silent comparison bands make noise with factor 0", 100, 0, 0, 1.3, true, 0.0},
        {"silence everywhere is not noise", 0, 0, 0, 0.0, false, 0.0},
        {"below the factor is not noise", 120, 100, 100, 1.3, false, 1.2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One file chunk, analysed once at a step of 1.
        FilteredJob job(1, {c.noise}, {c.lower}, {c.upper});
        job.judge(c.factor);
        EXPECT_EQ(job.session.ChunkTable.isNoise(0), c.isNoise);
        EXPECT_NEAR(job.session.ChunkTable.factor[0], c.ratio, 1e-12);
        EXPECT_DOUBLE_EQ(job.session.ChunkTable.noiseGain[0], c.noise / 100.0);
        EXPECT_EQ(job.session.ChunkTable.detectedNoiseChunks, c.isNoise ? 1 : 0);
    }
}

TEST(Judging, namesWhereEachNoiseRunStartsAndStops)
{
    // Chunks 4 to 9 and the last chunk, 11, are noise; every chunk analysed.
    std::vector<int> noise(12, 100);
    for (int k : joined(range(4, 9), {11})) noise[static_cast<std::size_t>(k)] = 300;
    FilteredJob job(12, noise, std::vector<int>(12, 100), std::vector<int>(12, 100));
    // With the default factor 1.3, gain 3 against a comparison of 1 gives ratio 3, well above it.
    job.judge();

    const std::vector<std::string> lines = job.ui.lines();
    const std::vector<std::string> expected = {
        "Calculating comparison file 1 gain values.",
        "Calculating comparison file 2 gain values.",
        "Calculating noise file gain values and comparing gains.",
        "Noise starts at chunk 5, 0:01.000",
        "  and stops at chunk 10, 0:02.250",
        "Noise starts at chunk 12, 0:02.750",
    };
    // A run that reaches the last chunk gets no stop line, and 7 of 12 chunks is 58.3 %, shown as
    // 58; judgeFilteredFiles on its own reports only progress 50, 60 and 70.
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(job.noiseChunks(), joined(range(4, 9), {11}));
    EXPECT_EQ(job.ui.result(ResultField::NoisyChunks), "58");   // 7 of 12
    EXPECT_EQ(job.ui.progress(), (std::vector<int>{50, 60, 70}));
}

TEST(Judging, letsEachAnalysedChunkStandForItsFileChunksAtAStepOfTwoAndAHalf)
{
    // 40 analysed chunks for 100 file chunks; analysed chunk r has gain r + 1.
    std::vector<int> noise;
    for (int r = 0; r < 40; ++r) noise.push_back(100 * (r + 1));
    // Comparison magnitude 1 gives gain 0.01, so every analysed chunk, with gain r + 1, is noise;
    // what matters here is which analysed chunk each file chunk takes.
    FilteredJob job(100, noise, std::vector<int>(40, 1), std::vector<int>(40, 1));
    job.fillTableWithStaleValues();
    job.judge();

    struct Stands {
        int fileChunk;
        int analysed;
    };
    // 2 is claimed by analysed chunks 0 and 1, the later one wins; 7, 17, …,
    // 97 are claimed by none and take the analysed chunk before them.
    const Stands cases[] = {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 1}, {5, 2}, {6, 2}, {7, 2},
                            {8, 3}, {9, 3}, {17, 6}, {27, 10}, {95, 38}, {96, 38}, {97, 38}, {98, 39}, {99, 39}};
    for (const Stands& s : cases) {
        SCOPED_TRACE("file chunk " + std::to_string(s.fileChunk));
        // A file chunk's noiseGain equals the gain r + 1 of the analysed chunk that stands for it.
        EXPECT_DOUBLE_EQ(job.session.ChunkTable.noiseGain[s.fileChunk], s.analysed + 1.0);
    }
    for (int k = 0; k < 100; ++k) {
        SCOPED_TRACE("file chunk " + std::to_string(k));
        EXPECT_GE(job.session.ChunkTable.noiseGain[k], 1.0);
        EXPECT_GE(job.session.ChunkTable.factor[k], 0.0);
        EXPECT_TRUE(job.session.ChunkTable.isAudible(k));
    }
    // Chunks of the file beyond this one keep what they had.
    EXPECT_DOUBLE_EQ(job.session.ChunkTable.noiseGain[100], -1.0);
}

TEST(Judging, letsEachAnalysedChunkStandForTenFileChunksAtAStepOfTen)
{
    std::vector<int> noise(10, 100);
    noise[3] = 500;
    // Analysed chunk 3, gain 5 against 1, is the only noise; at step 10 it stands for file chunks
    // 30 to 39, 10 % of 100, shown as chunks 31 and 40 at 7.5 s and 9.75 s.
    FilteredJob job(100, noise, std::vector<int>(10, 100), std::vector<int>(10, 100));
    job.fillTableWithStaleValues();
    job.judge();

    EXPECT_EQ(job.noiseChunks(), range(30, 39));
    EXPECT_EQ(job.session.ChunkTable.detectedNoiseChunks, 10);
    EXPECT_EQ(job.ui.result(ResultField::NoisyChunks), "10");
    EXPECT_TRUE(job.ui.contains("Noise starts at chunk 31, 0:07.500"));
    EXPECT_TRUE(job.ui.contains("  and stops at chunk 40, 0:09.750"));
}

TEST(Judging, flagsClippingFromFullScaleSamplesInAnyBandFile)
{
    struct Case {
        int file;   // 2, 3 or 4: which Tonoclar raw file
        int16_t sample;
        bool clips;
    };
    // 32767, −32767 and −32768 count as clipping while 32766 and −32766 do not, and this holds for
    // every one of the three band files.
    const Case cases[] = {{2, 32767, true},  {3, 32767, true},   {4, 32767, true},  {4, 32766, false},
                          {3, -32766, false}, {2, -32767, true}, {4, -32768, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE("file " + std::to_string(c.file) + " sample " + std::to_string(c.sample));
        FilteredJob job(3, {100, 100, 100}, {100, 100, 100}, {100, 100, 100});
        std::vector<int16_t> samples = chunksOfMagnitude({100, 100, 100});
        // The altered sample sits inside the second chunk, away from any chunk edge.
        samples[static_cast<std::size_t>(SamplesPerChunk + 4321)] = c.sample;
        writeRaw(job.paths.tempFile(c.file), samples);
        // The indicator starts opposite to the expected verdict, so judging must be able both to
        // raise it and to clear it.
        job.ui.setClipIndicator(!c.clips);
        job.judge();
        EXPECT_EQ(job.ui.clip(), c.clips);
        EXPECT_EQ(job.session.clipIndicator.load(), c.clips);
        // Clipping does not stop the judging.
        EXPECT_EQ(job.ui.progress().back(), 70);
    }
}

TEST(Judging, reportsEveryUnreadableChunkButShowsOneMessageBox)
{
    FilteredJob job(4, {300, 300, 300, 300}, {100, 100, 100, 100}, {100, 100, 100, 100});
    // The noise file ends one chunk early, the first comparison file two.
    std::vector<int16_t> noise = chunksOfMagnitude({300, 300, 300, 300});
    noise.resize(noise.size() - SamplesPerChunk);
    writeRaw(job.paths.tempFile(2), noise);
    std::vector<int16_t> lower = chunksOfMagnitude({100, 100, 100, 100});
    lower.resize(lower.size() - SamplesPerChunk - 10);
    writeRaw(job.paths.tempFile(3), lower);

    judgeFilteredFiles(job.ctx, 4, 1.0, 1.3);

    const std::vector<std::string> lines = job.ui.lines();
    std::vector<std::string> errorLines;
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(errorLines),
                 [](const std::string& l) { return l.rfind("Error reading file", 0) == 0; });
    // pos counts samples at 12000 per chunk, so 24000 and 36000 are the starts of chunks 2 and 3;
    // the file shortened by one chunk and ten samples loses both.
    EXPECT_EQ(errorLines, (std::vector<std::string>{"Error reading file 2 at pos 24000", "Error reading file 2 at pos 36000",
                                                    "Error reading file 1 at pos 36000"}));
    // Only the first read error becomes an error box; the rest appear in the status lines only.
    EXPECT_EQ(job.ui.errors(), (std::vector<std::string>{"Error reading file 2 at pos 24000"}));
    // The unreadable noise chunk counts with gain 0: not noise.
    EXPECT_DOUBLE_EQ(job.session.ChunkTable.noiseGain[3], 0.0);
    // Chunks 0 to 2 still have gain 3 against 1 and are noise.
    EXPECT_EQ(job.noiseChunks(), range(0, 2));
    EXPECT_EQ(job.ui.progress().back(), 70);
}

TEST(Judging, endsTheJobWhenABandFileIsMissing)
{
    FilteredJob job(2, {100, 100}, {100, 100}, {100, 100});
    // With the upper band file gone, judging throws an error naming that path.
    std::filesystem::remove(job.paths.tempFile(4));
    try {
        job.judge();
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(job.paths.tempFile(4)), std::string::npos) << e.what();
    }
    // ready is true again after the throw, so an error does not leave the chunk map blocked.
    EXPECT_TRUE(job.session.ChunkTable.ready);
}

namespace {

// Notes whether the chunk table was marked as being rewritten whenever the
// noisy share is shown, which happens while the flags are written.
class ReadyProbe : public RecordingFrontEnd {
public:
    explicit ReadyProbe(const Session& session) : m_session(session) {}
    void setResult(ResultField field, const std::string& text) override
    {
        // Records ready at the moment NoisyChunks is shown, then passes the call on so the
        // recording stays complete.
        if (field == ResultField::NoisyChunks) readyWhileJudging.push_back(m_session.ChunkTable.ready);
        RecordingFrontEnd::setResult(field, text);
    }
    void addStatus(const std::string& line) override
    {
        // Both comparison measuring lines must come while ready is still true.
        if (line.rfind("Calculating comparison", 0) == 0) readyWhileMeasuring.push_back(m_session.ChunkTable.ready);
        RecordingFrontEnd::addStatus(line);
    }
    std::vector<bool> readyWhileJudging;
    std::vector<bool> readyWhileMeasuring;

private:
    const Session& m_session;
};

}  // namespace

TEST(Judging, keepsTheChunkMapFromPaintingOnlyWhileFlagsAreRewritten)
{
    // Chunks 1 and 3, gain 3 against 1, are noise, so flags change during judging.
    FilteredJob job(5, {100, 300, 100, 300, 100}, std::vector<int>(5, 100), std::vector<int>(5, 100));
    ReadyProbe probe(job.session);
    // The same job with the probe as front end, so every status line and result passes through it.
    JobContext ctx{probe, job.session, job.settings, job.paths, job.ctx.sourcePath};
    judgeFilteredFiles(ctx, 5, 1.0, 1.3);
    EXPECT_EQ(probe.readyWhileMeasuring, (std::vector<bool>{true, true}));
    ASSERT_FALSE(probe.readyWhileJudging.empty());
    for (bool ready : probe.readyWhileJudging) EXPECT_FALSE(ready);
    EXPECT_TRUE(job.session.ChunkTable.ready);
}
