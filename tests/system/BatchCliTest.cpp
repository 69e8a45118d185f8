// The batch form of the terminal program end to end: real binary, real SoX,
// folders of files on disk, several programs at once, Ctrl-C.
#include <gtest/gtest.h>
#include <unistd.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "settings/ProgramPaths.h"
#include "tests/support/BackgroundProgram.h"
#include "tests/support/TestSupport.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The records of a CSV text (RFC 4180: quoted fields may hold commas, doubled
// quotes and line ends; records end with CR LF).
std::vector<std::vector<std::string>> parseCsv(const std::string& text)
{
    std::vector<std::vector<std::string>> records;
    std::vector<std::string> record;
    std::string field;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            record.push_back(field);
            field.clear();
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            record.push_back(field);
            field.clear();
            records.push_back(record);
            record.clear();
            ++i;
        } else {
            field += c;
        }
    }
    EXPECT_TRUE(field.empty() && record.empty()) << "the last record is not ended by CR LF";
    return records;
}

// The rows of a summary file by path, each checked to have the header's
// eleven fields.
std::map<std::string, std::vector<std::string>> summaryByPath(const std::string& csvPath)
{
    const auto records = parseCsv(readText(csvPath));
    std::map<std::string, std::vector<std::string>> rows;
    if (records.empty()) {
        ADD_FAILURE() << "empty summary";
        return rows;
    }
    EXPECT_EQ(records.front(),
              (std::vector<std::string>{"path", "outcome", "chunks", "noisy chunks %", "noise time", "noise segments",
                                        "audible", "noise frequency used", "found noise frequency", "processing time",
                                        "message"}));
    for (std::size_t i = 1; i < records.size(); ++i) {
        EXPECT_EQ(records[i].size(), 11u);
        rows[records[i].front()] = records[i];
    }
    return rows;
}

std::vector<std::string> jobFoldersIn(const fs::path& folder)
{
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (entry.path().filename().string().rfind("Tonoclar-job-", 0) == 0) found.push_back(entry.path().string());
    return found;
}

// Waits up to `seconds` for `ready`; true when it came.
template <typename Ready>
bool waitUntil(double seconds, Ready ready)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A program folder with a copy of tonoclar-cli (no Tonoclar.ini: the
// defaults), a temporary folder of its own, and a folder of captures.
class BatchCliTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (ProgramPaths::forProgramFolder(programDir.path().string()).findSox().empty())
            GTEST_SKIP() << "SoX is not installed";
        cli = programDir.file("tonoclar-cli");
        fs::copy_file(cliPath(), cli);
    }

    // SoX dithers the band-reject run's output from a random seed; in its
    // repeatable mode (-R, through SOX_OPTS) two runs of a job give the same
    // bytes, so a batch's results can be held to the single-file form's.
    std::vector<std::string> env() const { return {"TMPDIR=" + tempDir.path().string(), "SOX_OPTS=-R"}; }
    RunOutput run(const std::vector<std::string>& args) const
    {
        return runProgram(cli, args, env(), workDir.path().string());
    }

    // A 10-second mono capture, with a -30 dB whistle from 2.5 s to 6.5 s
    // when `whistle`.
    std::string capture(const std::string& relative, bool whistle = true) const
    {
        const fs::path path = tapes.path() / relative;
        fs::create_directories(path.parent_path());
        writeWav(path.string(), paddedTone(-30, whistle ? std::vector<ToneStretch>{{10, 25}} : std::vector<ToneStretch>{}));
        return path.string();
    }

    // The user's own folder in TMPDIR, where the job folders go.
    fs::path ownTemp() const { return tempDir.path() / ("tonoclar-" + std::to_string(::geteuid())); }

    // Only job folders would be the batch's in the temporary folder.
    void expectNoJobFolderLeft() const
    {
        EXPECT_EQ(jobFoldersIn(ownTemp()), std::vector<std::string>{}) << "a job's temporary folder was left";
    }

    TempDir programDir, tempDir, tapes, workDir;
    std::string cli;
};

TEST_F(BatchCliTest, aMixedFolderIsDenoisedWhereItCanWithALineARowAndATableLineForEachFile)
{
    const std::string film = capture("film.wav");
    const std::string quiet = capture("quiet.wav", false);
    const std::string odd = capture("a, \"b\".wav");
    const std::string deep = capture("sub/deep.WAV");
    const std::string broken = (tapes.path() / "broken.wav").string();
    writeBytes(broken, std::vector<uint8_t>(600000, 7));
    writeBytes((tapes.path() / "notes.txt").string(), {'x'});
    const auto original = readBytes(film);
    // The same capture, denoised by the single-file form, for comparison.
    const std::string alone = workDir.file("alone.wav");
    writeBytes(alone, original);
    ASSERT_EQ(run({alone, "/denoise", "15625"}).exitCode, 0);

    const std::string csv = workDir.file("tapes.csv");
    const RunOutput out =
        run({"--batch", "/denoise", "15625", "--jobs", "2", "--summary", csv, "--recursive", tapes.path().string()});

    EXPECT_EQ(out.exitCode, 1) << "one file was refused\n" << out.out << out.err;
    for (const std::string& line :
         {std::string("film.wav: denoised, 42 % noise, 1 segment, 15625.0 Hz, 0:0"),
          std::string("a, \"b\".wav: denoised, 42 % noise, 1 segment, 15625.0 Hz, "),
          std::string("sub/deep.WAV: denoised, 42 % noise, 1 segment, 15625.0 Hz, "),
          std::string("quiet.wav: no noise, 0 % noise, 0 segments, 15625.0 Hz, "),
          std::string("broken.wav: refused: Wrong WAV file format.")})
        EXPECT_TRUE(contains(out.out, line)) << line << "\n" << out.out;
    for (int n = 1; n <= 5; ++n) EXPECT_TRUE(contains(out.out, "[" + std::to_string(n) + "/5] ")) << n;
    EXPECT_FALSE(contains(out.out, "notes.txt"));
    EXPECT_TRUE(contains(out.out, "\nFile  "));
    EXPECT_TRUE(contains(out.out, "Total: 5 files in 0:0"));
    EXPECT_TRUE(contains(out.out, ": 3 denoised, 1 no noise, 1 refused\n"));

    // The result is the single-file form's, byte for byte; the source is the backup.
    EXPECT_TRUE(readBytes(film) == readBytes(alone));
    EXPECT_TRUE(readBytes((tapes.path() / "film.bak").string()) == original);
    EXPECT_TRUE(fs::exists(tapes.path() / "a, \"b\".bak"));
    EXPECT_TRUE(fs::exists(tapes.path() / "sub" / "deep.bak"));
    EXPECT_FALSE(fs::exists(tapes.path() / "quiet.bak"));
    EXPECT_FALSE(fs::exists(tapes.path() / "broken.bak"));

    const auto rows = summaryByPath(csv);
    ASSERT_EQ(rows.size(), 5u);
    ASSERT_EQ(rows.count(odd), 1u) << "the name with a comma and quotes came back whole";
    EXPECT_EQ(rows.at(odd)[1], "denoised");
    const auto& filmRow = rows.at(film);
    EXPECT_EQ(std::vector<std::string>(filmRow.begin() + 1, filmRow.begin() + 9),
              (std::vector<std::string>{"denoised", "40", "42", "0:04", "1", "", "15625.0", "15625.0"}));
    EXPECT_EQ(rows.at(quiet)[1], "no noise");
    EXPECT_EQ(rows.at(deep)[1], "denoised");
    EXPECT_EQ(rows.at(broken)[1], "refused");
    EXPECT_EQ(rows.at(broken)[2], "");
    EXPECT_EQ(rows.at(broken)[10].rfind("Wrong WAV file format.", 0), 0u);
    expectNoJobFolderLeft();
}

// The issue's own example: a folder of PAL and NTSC captures, each denoised
// at the frequency found in it, two at a time, with the summary file.
TEST_F(BatchCliTest, autoDenoisesEveryCaptureAtItsOwnWhistleTwoAtATime)
{
    struct Take {
        const char* name;
        double toneHz;
        const char* found;
    };
    const std::vector<Take> takes = {{"pal.wav", 15625, "15625.0"}, {"ntsc.wav", 15734.264, "15734.3"}};
    std::map<std::string, std::vector<int16_t>> before;
    for (const Take& take : takes) {
        // 20 s of stereo program with a -40 dB whistle from 5 to 17 s.
        auto samples = programWithTone(80, 2, take.toneHz, -40, {{20, 67}});
        samples.insert(samples.end(), 4, 0);
        writeWav(tapes.file(take.name), samples, WavSpec{2, 48000, 16, 58});
        before[take.name] = samples;
    }

    const RunOutput out = run({"--batch", "/denoise", "auto", "--jobs", "2", "--summary", workDir.file("tapes.csv"),
                               tapes.path().string()});
    ASSERT_EQ(out.exitCode, 0) << out.out << out.err;
    EXPECT_TRUE(contains(out.out, ": 2 denoised\n")) << out.out;
    const auto rows = summaryByPath(workDir.file("tapes.csv"));
    for (const Take& take : takes) {
        SCOPED_TRACE(take.name);
        EXPECT_TRUE(contains(out.out, std::string(take.name) + ": denoised, ")) << out.out;
        EXPECT_TRUE(contains(out.out, std::string(", ") + take.found + " Hz, ")) << out.out;
        const auto& row = rows.at(tapes.file(take.name));
        EXPECT_EQ(row[1], "denoised");
        EXPECT_EQ(row[7], take.found) << "the frequency used";
        EXPECT_EQ(row[8], take.found) << "the frequency found";
        const auto result = readWavSamples(tapes.file(take.name));
        for (int channel : {0, 1}) {
            const double whistle = toneLevelDb(before[take.name], 2, channel, take.toneHz, 7 * 48000, 8 * 48000);
            EXPECT_LE(toneLevelDb(result, 2, channel, take.toneHz, 7 * 48000, 8 * 48000), whistle - 50) << channel;
        }
    }
    expectNoJobFolderLeft();
}

TEST_F(BatchCliTest, eachSwitchMeansWhatItMeansForOneFileAndNothingAsks)
{
    struct Case {
        std::string switchText;
        std::string noisyOutcome;
        bool denoised;
        std::string log;  // the start and end of a log's name beside the noisy file afterwards, or empty
    };
    const std::vector<Case> cases = {
        {"/check", "noise found", false, ""},
        {"/checklog", "noise found", false, "noisy - |% Noise @ 15625 Hz.log"},
        {"/checkdenoise", "denoised", true, "noisy.|log"},
        {"/denoise", "denoised", true, "noisy.|log"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.switchText);
        for (const auto& entry : fs::directory_iterator(tapes.path())) fs::remove_all(entry.path());
        const std::string noisy = capture("noisy.wav");
        const std::string clean = capture("clean.wav", false);
        capture("sub/not-taken.wav");
        const auto before = readBytes(noisy);
        const std::string csv = workDir.file("s.csv");

        const RunOutput out = run({"--batch", c.switchText, "15625", "--summary", csv, tapes.path().string()});
        EXPECT_EQ(out.exitCode, 0) << out.out << out.err;
        EXPECT_TRUE(contains(out.out, "noisy.wav: " + c.noisyOutcome + ", ")) << out.out;
        EXPECT_TRUE(contains(out.out, "clean.wav: no noise, ")) << out.out;
        EXPECT_FALSE(contains(out.out, "not-taken")) << "a subfolder without --recursive";
        EXPECT_FALSE(contains(out.out + out.err, "Do you wish")) << "a batch never asks";
        EXPECT_EQ(readBytes(noisy) == before, !c.denoised);
        EXPECT_EQ(fs::exists(tapes.path() / "noisy.bak"), c.denoised);
        // The noisy file's logs: none, or one named as the switch's log is.
        int logs = 0;
        for (const auto& entry : fs::directory_iterator(tapes.path())) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("noisy", 0) != 0 || !name.ends_with(".log")) continue;
            ++logs;
            const std::string start = c.log.substr(0, c.log.find('|'));
            const std::string end = c.log.substr(c.log.find('|') + 1);
            EXPECT_TRUE(name.starts_with(start) && name.ends_with(end)) << name;
        }
        EXPECT_EQ(logs, c.log.empty() ? 0 : 1);
        // /checkdenoise runs the audibility test, as for one file.
        const auto rows = summaryByPath(csv);
        EXPECT_EQ(rows.at(noisy)[6], c.switchText == "/checkdenoise" ? "yes" : "");
    }
    expectNoJobFolderLeft();
}

TEST_F(BatchCliTest, usageErrorsExitWithTwoAndTheHelpDescribesTheForm)
{
    const std::string file = capture("film.wav");
    const std::vector<std::vector<std::string>> cases = {
        {"--batch"},
        {"--batch", "/CHECK", file},
        {"--batch", "/denoise"},
        {"--batch", "/denoise", "--jobs", "65", file},
        {"--batch", "/denoise", "--fast", file},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args.back());
        const RunOutput out = run(args);
        EXPECT_EQ(out.exitCode, 2);
        EXPECT_TRUE(contains(out.err, "Usage: tonoclar-cli --batch SWITCH")) << out.err;
    }
    const RunOutput help = run({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(contains(help.out, "tonoclar-cli --batch SWITCH [NOISE_FREQUENCY] [--jobs N]"));
    EXPECT_TRUE(contains(help.out, "--summary FILE"));

    const RunOutput missing = run({"--batch", "/denoise", "15625", file, tapes.file("gone.wav")});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_TRUE(contains(missing.out, "gone.wav: error: File not found")) << missing.out;
    EXPECT_TRUE(contains(missing.out, "film.wav: denoised"));
}

TEST_F(BatchCliTest, verboseShowsEveryStatusLineAfterTheFileName)
{
    capture("film.wav");
    const RunOutput out = run({"--batch", "/check", "15625", "--verbose", tapes.path().string()});
    EXPECT_EQ(out.exitCode, 0);
    EXPECT_TRUE(contains(out.out, "film.wav: Calculating noise file gain values and comparing gains.\n")) << out.out;
    EXPECT_TRUE(contains(out.out, "film.wav: Noise starts at chunk ")) << out.out;
    EXPECT_TRUE(contains(out.out, "[1/1] film.wav: noise found"));
}

// Ctrl-C (or SIGTERM) while the second of three files is being analysed: the
// first stays denoised with its summary row, the second and third are as they
// were with nothing beside them, no job folder is left, and the exit code
// tells the signal.
TEST_F(BatchCliTest, aStopSignalEndsTheRunningJobsAndKeepsWhatWasFinished)
{
    // A minute of stereo, so the stop lands while its SoX runs go.
    const auto longTake = wavBytes(programWithTone(240, 2, 15625, -30, {{0, 239}}), {2});
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        for (const auto& entry : fs::directory_iterator(tapes.path())) fs::remove_all(entry.path());
        const std::string first = capture("1.wav");
        writeBytes(tapes.file("2.wav"), longTake);
        writeBytes(tapes.file("3.wav"), longTake);
        const std::string csv = workDir.file("stopped.csv");
        fs::remove(csv);

        BackgroundProgram batch(cli, {"--batch", "/denoise", "15625", "--summary", csv, tapes.path().string()}, env(),
                                workDir.path().string());
        ASSERT_TRUE(waitUntil(30, [&] { return fs::exists(csv) && parseCsv(readText(csv)).size() == 2; }))
            << "the first file never got its row";
        ASSERT_TRUE(waitUntil(30, [&] {
            for (const std::string& folder : jobFoldersIn(ownTemp()))
                if (fs::exists(folder + "/Tonoclar2.raw")) return true;
            return false;
        })) << "the second file's band-pass runs never started";
        batch.sendSignal(signal);
        ASSERT_TRUE(batch.waitFor(30)) << "the batch did not end after the signal";
        const RunOutput out = batch.finish();

        EXPECT_EQ(out.exitCode, 128 + signal) << out.out << out.err;
        EXPECT_TRUE(contains(out.out, "[1/3] 1.wav: denoised")) << out.out;
        EXPECT_TRUE(contains(out.out, "2.wav: stopped")) << out.out;
        EXPECT_TRUE(contains(out.out, ": 1 denoised, 1 stopped, 1 not started")) << out.out;
        EXPECT_TRUE(contains(out.err, "Batch stopped.")) << out.err;
        const auto rows = summaryByPath(csv);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows.begin()->first, first);
        for (const char* name : {"2.wav", "3.wav"}) EXPECT_TRUE(readBytes(tapes.file(name)) == longTake) << name;
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(tapes.path())) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"1.bak", "1.log", "1.wav", "2.wav", "3.wav"}));
        expectNoJobFolderLeft();
    }
}

// Two batches of two jobs each and a single-file run, all at once on one
// temporary folder: none turns another away, none spoils another's files.
TEST_F(BatchCliTest, twoBatchesAndASingleRunShareOneTemporaryFolder)
{
    TempDir otherTapes;
    for (const char* name : {"a.wav", "b.wav", "c.wav"}) {
        capture(name);
        writeWav(otherTapes.file(name), paddedTone(-30, {{5, 30}}));
    }
    const std::string single = workDir.file("single.wav");
    writeWav(single, paddedTone(-30, {{10, 25}}));

    BackgroundProgram first(cli, {"--batch", "/denoise", "15625", "--jobs", "2", tapes.path().string()}, env());
    ASSERT_TRUE(waitUntil(30, [&] { return !jobFoldersIn(ownTemp()).empty(); }));
    BackgroundProgram second(cli, {"--batch", "/denoise", "15625", "--jobs", "2", otherTapes.path().string()}, env());
    const RunOutput alone = run({single, "/denoise", "15625"});
    const RunOutput one = first.wait();
    const RunOutput two = second.wait();

    EXPECT_EQ(one.exitCode, 0) << one.out << one.err;
    EXPECT_EQ(two.exitCode, 0) << two.out << two.err;
    EXPECT_EQ(alone.exitCode, 0) << alone.out << alone.err;
    EXPECT_TRUE(contains(one.out, ": 3 denoised\n"));
    EXPECT_TRUE(contains(two.out, ": 3 denoised\n"));
    for (const char* name : {"a.bak", "b.bak", "c.bak"}) {
        EXPECT_TRUE(fs::exists(tapes.path() / name));
        EXPECT_TRUE(fs::exists(otherTapes.path() / name));
    }
    EXPECT_TRUE(fs::exists(workDir.file("single.bak")));
    expectNoJobFolderLeft();
}

// The README's way to many machines, on this one: GNU parallel runs one batch
// per file, two at a time, each writing its own summary rows, and awk joins
// the rows under one header.
TEST_F(BatchCliTest, gnuParallelSpreadsTheFilesAndTheirRowsJoinIntoOneSummary)
{
    const std::string parallel = "/usr/bin/parallel";
    if (!fs::exists(parallel)) GTEST_SKIP() << "GNU parallel is not installed (scripts/setup installs it)";
    std::vector<std::string> files;
    for (const char* name : {"one.wav", "two, \"2\".wav", "three.wav"}) files.push_back(capture(name));
    fs::create_directory(workDir.path() / "rows");

    std::vector<std::string> args = {"-j", "2", cli, "--batch", "/denoise", "15625", "--summary", "rows/{#}.csv", "{}", ":::"};
    args.insert(args.end(), files.begin(), files.end());
    const RunOutput out = runProgram(parallel, args, env(), workDir.path().string());
    ASSERT_EQ(out.exitCode, 0) << out.out << out.err;

    std::vector<std::string> rowFiles;
    for (const auto& entry : fs::directory_iterator(workDir.path() / "rows")) rowFiles.push_back(entry.path().string());
    std::vector<std::string> awkArgs = {"FNR > 1 || NR == 1"};
    awkArgs.insert(awkArgs.end(), rowFiles.begin(), rowFiles.end());
    const RunOutput joined = runProgram("/usr/bin/awk", awkArgs);
    ASSERT_EQ(joined.exitCode, 0) << joined.err;
    writeBytes(workDir.file("tapes.csv"), {joined.out.begin(), joined.out.end()});

    const auto rows = summaryByPath(workDir.file("tapes.csv"));
    ASSERT_EQ(rows.size(), 3u);
    for (const std::string& file : files) {
        ASSERT_EQ(rows.count(file), 1u) << file;
        EXPECT_EQ(rows.at(file)[1], "denoised");
        EXPECT_TRUE(fs::exists(derivedFileBase(file) + ".bak"));
    }
    expectNoJobFolderLeft();
}

}  // namespace
