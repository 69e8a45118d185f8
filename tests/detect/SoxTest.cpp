/*
 * Tests RunSox, which runs three SoX band-pass filters on the source: one at the noise frequency
 * and two at comparison frequencies either side, writing Tonoclar2.raw to Tonoclar4.raw in the
 * temporary folder. SoxJob gives each test its own folders, settings and recording front end. It
 * can swap SoX for a shell script so that failures, slow runs and short outputs can be forced. The
 * tests check the status lines and the commands they quote, the progress steps 20, 30 and 40,
 * output sizes and the error text for each way a run can fail. When the outputs are named pipes,
 * they also check that gains measured while reading match ChunkGain on the same data written to
 * files.
 */
#include "base/Sox.h"
#include "detect/BandPassRuns.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/Session.h"
#include "detect/Detection.h"
#include "tests/support/TestSupport.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

// Raw 48 kHz 16-bit mono signed samples; the expected commands put this after each input and, for
// the sample file, before it too.
constexpr const char* Raw = "-t raw -r 48000 -b 16 -c 1 -e signed-integer";

// One job's worth of SoX runs: a temporary folder of its own and a program
// folder that is either the build folder (the real SoX) or a folder holding a
// stand-in "sox" script.
struct SoxJob {
    TempDir temp;
    TempDir program;
    TempDir files;
    RecordingFrontEnd ui;
    Session session;
    Settings settings;
    ProgramPaths paths;
    // The source file name holds a space, so the expected commands show that every path is quoted.
    JobContext ctx{ui, session, settings, paths, files.file("source file.wav")};

    explicit SoxJob(bool realSox = true)
    {
        // With the real SoX the program folder is the build folder; otherwise it is the folder
        // where standIn writes its script, which stays empty until then.
        paths = ProgramPaths::forFolders(realSox ? buildDir() : program.path().string(), temp.folder());
        // The expected bandpass arguments derive from this value, such as 15325 and 15925 for the
        // comparison bands at 15625 ± 300.
        settings.NoiseFreq = "15625";
    }

    // A stand-in SoX; `perOutput` is a shell `case` on "$out", the raw file
    // the command writes.
    void standIn(const std::string& perOutput)
    {
        // The script takes the argument ending in Tonoclar2, 3 or 4.raw as its output, then runs
        // the matching branch of perOutput, so each of the three runs can behave differently.
        writeScript(program.file("sox"),
                    "for a in \"$@\"; do case \"$a\" in *Tonoclar[234].raw) out=\"$a\";; esac; done\n"
                    "case \"$out\" in\n" +
                        perOutput + "\nesac\n");
    }

    // The command a status line quotes, between its "[" and the final "]".
    static std::string commandOf(const std::string& line)
    {
        // For "Equalizing [cmd]" the '[' is at 11 and the size is 16, so substr(12, 3) gives
        // "cmd"; the line must end in ']'.
        const auto open = line.find('[');
        return line.substr(open + 1, line.size() - open - 2);
    }

    // Returns the SoxError text, or "no error" if RunSox returns normally; other exceptions pass
    // through.
    std::string soxError(bool direct, int chunks)
    {
        try {
            RunSox(ctx, direct, chunks);
        } catch (const SoxError& e) {
            return e.what();
        }
        return "no error";
    }
};

std::string inQuotes(const std::string& s) { return "\"" + s + "\""; }

// 48000 bytes make two chunks of 24000 bytes, as much as a two-chunk job needs from each run.
const std::string Writes = "head -c 48000 /dev/zero > \"$out\"";   // two chunks

}  // namespace

TEST(RunSoxWithRealSox, filtersTheSourceDirectlyWithTheCommandsItShows)
{
    SoxJob job;
    std::vector<int16_t> samples = programWithTone(30, 1, 15625, -40, {{0, 29}});
    // Two samples past the thirty chunks; the 4 extra bytes in each output show that SoX filters
    // the whole file, not just the chunks.
    samples.insert(samples.end(), 2, 0);
    writeWav(job.ctx.sourcePath, samples);

    RunSox(job.ctx, true, 30);

    const std::string sox = job.paths.findSox();
    const std::string T = job.paths.TempFolder;
    // The prefix shared by the three commands: SoX with -D, the quoted source and the raw output
    // format.
    const std::string input = sox + " -D " + inQuotes(job.ctx.sourcePath) + " " + Raw + " ";
    const std::vector<std::string> expected = {
        "Taking source file as input directly.",
        "Equalizing at noise frequency [" + input + inQuotes(T + "Tonoclar2.raw") + " bandpass 15625 300 vol 15 dB]",
        "Equalizing at comparison frequency 15325 [" + input + inQuotes(T + "Tonoclar3.raw") +
            " bandpass 15325 300 vol 15 dB]",
        "Equalizing at comparison frequency 15925  [" + input + inQuotes(T + "Tonoclar4.raw") +
            " bandpass 15925 300 vol 15 dB]",
    };
    EXPECT_EQ(job.ui.lines(), expected);
    // One progress step per filter run.
    EXPECT_EQ(job.ui.progress(), (std::vector<int>{20, 30, 40}));
    for (int n = 2; n <= 4; ++n) {
        SCOPED_TRACE(n);
        // One output sample per input frame.
        EXPECT_EQ(fs::file_size(job.paths.tempFile(n)), 30u * 24000u + 4u);
    }
}

TEST(RunSoxWithRealSox, filtersTheSampleFileWithItsSettingsInTheCommand)
{
    SoxJob job;
    job.settings.NoiseFreq = "15750";
    // The comparison bands sit CompOffset either side of the noise frequency, so 15750 ± 1000
    // gives 14750 and 16750; Bandwidth and DetectGain go into every bandpass and vol.
    job.settings.CompOffset.setValue(1000);
    job.settings.Bandwidth.setValue(120);
    job.settings.DetectGain.setValue(-5);
    std::vector<int16_t> sample = programWithTone(10, 1, 15750, -30, {{0, 9}});
    const std::vector<uint8_t> wav = wavBytes(sample, {});
    // Keeps the WAV bytes after the first 58; outputs of exactly ten chunks show that these are
    // the samples alone, stored in the first temp file.
    const std::vector<uint8_t> bytes(wav.begin() + 58, wav.end());
    writeBytes(job.paths.tempFile(1), bytes);

    // With direct false, tempFile(1) is read as raw input, so Raw also appears before the input
    // path.
    RunSox(job.ctx, false, 10);

    const std::string input = job.paths.findSox() + " -D " + Raw + " " + inQuotes(job.paths.tempFile(1)) + " " + Raw + " ";
    const std::vector<std::string> expected = {
        "Equalizing at noise frequency [" + input + inQuotes(job.paths.tempFile(2)) + " bandpass 15750 120 vol -5 dB]",
        "Equalizing at comparison frequency 14750 [" + input + inQuotes(job.paths.tempFile(3)) +
            " bandpass 14750 120 vol -5 dB]",
        "Equalizing at comparison frequency 16750  [" + input + inQuotes(job.paths.tempFile(4)) +
            " bandpass 16750 120 vol -5 dB]",
    };
    EXPECT_EQ(job.ui.lines(), expected);
    for (int n = 2; n <= 4; ++n) EXPECT_EQ(fs::file_size(job.paths.tempFile(n)), 10u * 24000u);
}

TEST(RunSoxChecked, acceptsARunThatLeavesEnoughAndRefusesOneThatLeavesTooLittle)
{
    SoxJob job;
    writeWav(job.ctx.sourcePath, std::vector<int16_t>(24000, 100));
    const std::string out = job.paths.tempFile(5);
    Command c = soxCommand(job.paths);
    c.path(job.ctx.sourcePath).path(out).arg("vol").arg("-3").arg("dB");

    // The output holds the 48000 bytes of 24000 mono samples, so a minimum of 48000 passes and
    // 48059 asks for more than SoX wrote.
    EXPECT_NO_THROW(runSoxChecked(c, job.paths, out, 48000));
    try {
        runSoxChecked(c, job.paths, out, 48000 + 58 + 1);
        FAIL() << "a short file passed";
    } catch (const SoxError& e) {
        // The error names the short file and quotes the full command.
        EXPECT_NE(std::string(e.what()).find("SoX left a short output file " + inQuotes(out)), std::string::npos);
        EXPECT_NE(std::string(e.what()).find(c.display()), std::string::npos);
    }
}

TEST(RunSoxWithStandIn, endsTheJobWithTheCommandAndSoxsOwnErrorText)
{
    SoxJob job(false);
    job.standIn("*Tonoclar3.raw) echo 'sox FAIL bandpass: usage: frequency width' >&2; exit 2;;\n"
                "*) " + Writes + ";;");

    // Only the run writing Tonoclar3 fails; its stderr text follows the command in the error.
    const std::string error = job.soxError(true, 2);

    // All three runs were started and waited for before the check.
    const std::vector<std::string> lines = job.ui.lines();
    // Four lines: the direct-input notice and one per filter run.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(error, "SoX failed (exit status 2): " + SoxJob::commandOf(lines[2]) +
                         " : sox FAIL bandpass: usage: frequency width");
    EXPECT_EQ(job.ui.progress(), (std::vector<int>{20, 30, 40}));
}

TEST(RunSoxWithStandIn, refusesOutputThatIsMissingShortOrFromAnEarlierJob)
{
    struct Case {
        const char* name;
        std::string script;
        std::string errorStart;
        int line;   // the status line whose command the error names
    };
    // line picks the run the script breaks: 1 for Tonoclar2, 2 for Tonoclar3 and 3 for Tonoclar4,
    // since lines[0] is the direct-input notice.
    const Case cases[] = {
        {"exit 1", "*Tonoclar2.raw) exit 1;;\n*) " + Writes + ";;", "SoX failed (exit status 1): ", 1},
        {"short file", "*Tonoclar4.raw) head -c 47999 /dev/zero > \"$out\";;\n*) " + Writes + ";;",
         "SoX left a short output file ", 3},
        {"no file but exit 0", "*Tonoclar2.raw) ;;\n*) " + Writes + ";;", "SoX left no output file ", 1},
        {"killed", "*Tonoclar3.raw) kill -9 $$;;\n*) " + Writes + ";;", "SoX was ended by signal 9: ", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SoxJob job(false);
        job.standIn(c.script);
        // Outputs of an earlier job, long enough to pass: they must not count.
        for (int n = 2; n <= 4; ++n) writeBytes(job.paths.tempFile(n), std::vector<uint8_t>(96000, 1));

        // Each case must still fail with a 96000-byte file already at the broken run's output
        // path, so only what this run left is judged.
        const std::string error = job.soxError(true, 2);

        EXPECT_EQ(error.rfind(c.errorStart, 0), 0u) << error;
        const std::vector<std::string> lines = job.ui.lines();
        ASSERT_EQ(lines.size(), 4u);
        EXPECT_NE(error.find(SoxJob::commandOf(lines[static_cast<std::size_t>(c.line)])), std::string::npos) << error;
    }
}

TEST(RunSoxWithStandIn, reportsASoxThatCannotBeStarted)
{
    SoxJob job(false);
    // Executable, but its interpreter does not exist: the start itself fails.
    writeBytes(job.program.file("sox"), {'#', '!', '/', 'n', 'o', 'n', 'e', '\n'});
    fs::permissions(job.program.file("sox"), fs::perms::owner_all);

    const std::string error = job.soxError(true, 2);

    const std::vector<std::string> lines = job.ui.lines();
    // All four status lines are shown even though the first start fails, and the error begins with
    // the first run's command.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(error.rfind("SoX could not be started: " + SoxJob::commandOf(lines[1]), 0), 0u) << error;
}

TEST(RunSoxWithStandIn, runsTheThreeFiltersAtTheSameTime)
{
    SoxJob job(false);
    // The first run ends last: the bar still moves 20, 30, 40.
    job.standIn("*Tonoclar2.raw) sleep 2.4; " + Writes + ";;\n"
                "*Tonoclar3.raw) sleep 1.6; " + Writes + ";;\n"
                "*Tonoclar4.raw) sleep 0.8; " + Writes + ";;");
    const auto start = std::chrono::steady_clock::now();

    RunSox(job.ctx, true, 2);

    // One after the other: 4.8 s; side by side: 2.4 s, with room for a busy machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4000));
    EXPECT_EQ(job.ui.progress(), (std::vector<int>{20, 30, 40}));
    // Each finished run left exactly the 48000 bytes that Writes produces.
    for (int n = 2; n <= 4; ++n) EXPECT_EQ(fs::file_size(job.paths.tempFile(n)), 48000u);
}

TEST(RunSoxWithStandIn, refusesToRunWithoutSox)
{
    SoxJob job(false);
    const char* oldPath = std::getenv("PATH");
    const std::string saved = oldPath ? oldPath : "";
    // PATH holds only the files folder and the program folder has no script, so SoX is found
    // nowhere; PATH is restored right after so that later tests find SoX again.
    setenv("PATH", job.files.path().c_str(), 1);
    std::string error;
    try {
        RunSox(job.ctx, true, 2);
    } catch (const SoxError& e) {
        error = e.what();
    }
    setenv("PATH", saved.c_str(), 1);
    EXPECT_EQ(error.rfind("SoX not found", 0), 0u) << error;
    // The search fails before any status line is shown.
    EXPECT_TRUE(job.ui.lines().empty());
}

// ------------------------------------------------- outputs as named pipes

namespace {

bool isPipe(const std::string& path)
{
    std::error_code ec;
    // symlink_status with an error_code reports a missing path as not a FIFO instead of throwing.
    return fs::is_fifo(fs::symlink_status(path, ec));
}

}  // namespace

TEST(RunSoxThroughPipes, measuresTheOutputsAsSoxWritesThemAndLeavesPipesAtTheSamePaths)
{
    // Pipes are used only when temp files are to be deleted; otherwise the outputs are kept as
    // ordinary files.
    for (const bool deleteTmp : {true, false}) {
        SCOPED_TRACE(deleteTmp ? "Delete Temp Files ticked" : "Delete Temp Files not ticked");
        SoxJob job;
        job.settings.DeleteTmp = deleteTmp;
        std::vector<int16_t> samples = programWithTone(30, 2, 15625, -40, {{5, 14}});
        samples.insert(samples.end(), 4, 0);
        // Stereo, 30 chunks with the tone in chunks 5 to 14, plus four stray samples; the same
        // layout goes to both jobs so that the files run sees the same input.
        writeWav(job.ctx.sourcePath, samples, {2, 48000, 16, 58});
        StreamedGains streamed;

        // The fifth argument lets RunSox use pipes and it returns whether it did; streamed
        // receives per-band gains and clipping flags measured as SoX writes.
        const bool throughPipes = RunSox(job.ctx, true, 30, &streamed, true);

        EXPECT_EQ(throughPipes, deleteTmp);
        EXPECT_EQ(job.ui.progress(), (std::vector<int>{20, 30, 40}));
        const std::vector<std::string> lines = job.ui.lines();
        ASSERT_EQ(lines.size(), 4u);
        EXPECT_EQ(lines[1], "Equalizing at noise frequency [" + job.paths.findSox() + " -D " +
                                inQuotes(job.ctx.sourcePath) + " " + Raw + " " + inQuotes(job.paths.tempFile(2)) +
                                " bandpass 15625 300 vol 15 dB]");
        for (int n = 2; n <= 4; ++n) {
            SCOPED_TRACE(n);
            // With pipes the FIFOs stay at the temp file paths; without them the paths hold
            // regular files.
            EXPECT_EQ(isPipe(job.paths.tempFile(n)), deleteTmp);
            EXPECT_EQ(fs::is_regular_file(job.paths.tempFile(n)), !deleteTmp);
        }
        if (!deleteTmp) continue;
        // The same SoX runs into files: every gain and clipping flag agrees.
        SoxJob files;
        files.settings.DeleteTmp = false;
        writeWav(files.ctx.sourcePath, samples, {2, 48000, 16, 58});
        RunSox(files.ctx, true, 30);
        for (int n = 2; n <= 4; ++n) {
            SCOPED_TRACE(n);
            const std::vector<uint8_t> bytes = readBytes(files.paths.tempFile(n));
            // streamed[0] is the noise band (Tonoclar2); streamed[1] and [2] are the comparison
            // bands.
            const BandGains& band = streamed[static_cast<std::size_t>(n - 2)];
            ASSERT_EQ(band.gain.size(), 30u);
            for (std::size_t r = 0; r < 30; ++r) {
                std::vector<int16_t> chunk(SamplesPerChunk);
                // Chunk r starts at byte r × 24000, one SamplesPerChunk block of 16-bit samples.
                std::memcpy(chunk.data(), bytes.data() + r * 24000, 24000);
                bool clipping = false;
                EXPECT_EQ(band.gain[r], ChunkGain(chunk.data(), clipping)) << "chunk " << r;
                EXPECT_EQ(band.clipped[r], clipping) << "chunk " << r;
            }
        }
        // A noise chunk stands out in the noise band, a clean one does not.
        EXPECT_GT(streamed[0].gain[10], 3 * streamed[1].gain[10]);
        EXPECT_LT(streamed[0].gain[20], 1.3 * streamed[1].gain[20]);
    }
}

TEST(RunSoxThroughPipes, measuresOnlyTheAnalysedChunksAndFlagsClippingInTheirSamples)
{
    SoxJob job(false);
    // Two analysed chunks, the second ending in one full-scale sample; a
    // third chunk follows in every output and must not count.
    job.standIn("*) { head -c 24000 /dev/zero; head -c 23998 /dev/zero; printf '\\377\\177';"
                " head -c 24000 /dev/zero | tr '\\000' '\\001'; } > \"$out\";;");
    StreamedGains streamed;

    // Only two chunks are asked for, so each band holds two entries and the third chunk is never
    // measured.
    ASSERT_TRUE(RunSox(job.ctx, true, 2, &streamed));

    // Builds the second chunk as the script writes it, all zero but for a last full-scale sample,
    // so ChunkGain gives the expected gain and clipping flag.
    std::vector<int16_t> clipped(SamplesPerChunk, 0);
    clipped.back() = 32767;
    bool clipping = false;
    const double clippedGain = ChunkGain(clipped.data(), clipping);
    for (const BandGains& band : streamed) {
        EXPECT_EQ(band.gain, (std::vector<double>{0.0, clippedGain}));
        EXPECT_EQ(band.clipped, (std::vector<bool>{false, true}));
    }
}

TEST(RunSoxThroughPipes, endsWithTheRunsErrorWhateverWayARunFailsAndNeverWaitsForAPipe)
{
    struct Case {
        const char* name;
        std::string script;
        std::string errorStart;
        int line;
    };
    // One case sleeps, then exits without ever opening its output, which a pipe reader must not
    // wait on forever; another writes 5000000 bytes, far beyond the 48000 two chunks need, yet the
    // error must still be its exit status.
    const Case cases[] = {
        {"exit 1 before opening its output", "*Tonoclar2.raw) exit 1;;\n*) " + Writes + ";;",
         "SoX failed (exit status 1): ", 1},
        {"exit 0 without opening its output", "*Tonoclar2.raw) sleep 0.3;;\n*) " + Writes + ";;",
         "SoX left no output file ", 1},
        {"short output", "*Tonoclar4.raw) head -c 47999 /dev/zero > \"$out\";;\n*) " + Writes + ";;",
         "SoX left a short output file ", 3},
        {"killed while writing", "*Tonoclar3.raw) head -c 30000 /dev/zero > \"$out\"; kill -9 $$;;\n*) " + Writes + ";;",
         "SoX was ended by signal 9: ", 2},
        {"failing after much output", "*Tonoclar3.raw) head -c 5000000 /dev/zero > \"$out\"; exit 3;;\n*) " + Writes + ";;",
         "SoX failed (exit status 3): ", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SoxJob job(false);
        job.standIn(c.script);
        StreamedGains streamed;
        const auto start = std::chrono::steady_clock::now();

        std::string error = "no error";
        try {
            RunSox(job.ctx, true, 2, &streamed);
        } catch (const SoxError& e) {
            error = e.what();
        }

        // The time check catches long waits on a pipe whose writer never came.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
        EXPECT_EQ(error.rfind(c.errorStart, 0), 0u) << error;
        const std::vector<std::string> lines = job.ui.lines();
        ASSERT_EQ(lines.size(), 4u);
        EXPECT_NE(error.find(SoxJob::commandOf(lines[static_cast<std::size_t>(c.line)])), std::string::npos) << error;
        // All three runs were reported even when one of them failed.
        EXPECT_EQ(job.ui.progress(), (std::vector<int>{20, 30, 40}));
    }
}

namespace {

// Fails the job at its first progress step, as a front end that has gone
// would.
class FailingFrontEnd : public RecordingFrontEnd {
public:
    void setProgress(int) override { throw std::runtime_error("front end gone"); }
};

}  // namespace

TEST(RunSoxThroughPipes, stopsTheRunsStillWritingWhenTheJobEndsOnAnError)
{
    SoxJob job(false);
    FailingFrontEnd ui;
    // A second context over the same job, but with the failing front end.
    JobContext ctx{ui, job.session, job.settings, job.paths, job.ctx.sourcePath};
    // One run ends at once; the other two would write for ever into pipes
    // that nobody reads once the job has failed.
    job.standIn("*Tonoclar2.raw) " + Writes + ";;\n*) cat /dev/zero > \"$out\";;");
    StreamedGains streamed;
    const auto start = std::chrono::steady_clock::now();

    // The front end's runtime_error must reach the caller as it is, not as a SoxError.
    EXPECT_THROW(RunSox(ctx, true, 2, &streamed), std::runtime_error);

    // Returning within ten seconds shows that the two endless runs were stopped rather than waited
    // for.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}
