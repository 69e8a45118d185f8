// tonoclar-bench: measures Tonoclar's quality and speed on material it makes
// itself, against the whole-file SoX band-reject run a user would do instead.
// Run it through scripts/bench; --help lists the options.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/BatchBench.h"
#include "bench/ChildRun.h"
#include "bench/FinderBench.h"
#include "bench/Figures.h"
#include "bench/Material.h"
#include "bench/Quality.h"
#include "bench/SpectrogramFigures.h"
#include "bench/TextTable.h"
#include "bench/WavFiles.h"
#include "settings/Settings.h"

namespace fs = std::filesystem;

namespace bench {

namespace {

// Targets the figures are held against (10-minute stereo file, default settings).
constexpr double DenoiseRatioTarget = 1.15;
// Each ratio target is a job's median wall time over the SoX run's median on the same file, as
// speedTable computes it: for example, an 11.5 s denoise job against a 10 s SoX run is 1.15x,
// which just meets the plain target but not 1.1.
constexpr double AutoDenoiseRatioTarget = 1.25;  // with "auto", the finder's time included
constexpr double BigDenoiseRatioTarget = 1.3;    // the 2 GB stereo file
// Used for the analyze (/checklog) job's ratio: a 0.8 s analyze job against a 10 s SoX run is
// 0.08x and passes.
constexpr double AnalyzeRatioTarget = 0.1;
// Compared with the median of each denoise job's own-work share, (wall time − SoX-covered time) /
// wall time; a 20 s job with 18.5 s covered by SoX children gives 0.075 and passes.
constexpr double OwnWorkShareTarget = 0.10;
// In MB, against the child's maxRssKb divided by 1024, so 60000 kB is about 58.6 MB and passes.
constexpr double PeakMemoryTargetMb = 64;
// Recall and precision are both judged against this share, but only in rows whose tone level is at
// DetectionTargetFromDb or louder: with the default levels, the -30 and -40 dB rows are judged and
// the -50 and -60 dB rows are only shown.
constexpr double DetectionTarget = 0.99;
constexpr double DetectionTargetFromDb = -40;  // that level and louder
// The default attenuation target of every Case; the "auto" cases raise theirs to
// AutoAttenuationTargetDb when main builds them.
constexpr double AttenuationTargetDb = 40;
constexpr double AutoAttenuationTargetDb = 50;  // with the frequency found in the file
// The spectrograms, on the material with the tone at -40 dB.
constexpr double SpectrogramToneLevelDb = -40;
// Only rows whose tone sits at SpectrogramToneLevelDb get spectrogram figures at all (see
// measureCase), and these three bounds judge them in spectrogramTable.
constexpr double SpectrogramBeforeTargetDb = 20;   // the tone's row above its column's median, at least
constexpr double SpectrogramAfterTargetDb = 3;     // and after the removal, less than
// Applied only to stereo rows with at least 2400 chunks, which is ten minutes at the 240 chunks
// per minute main uses.
constexpr double SpectrogramTimeRatioTarget = 0.1; // of the SoX run (10-minute stereo file)

// Printed on --help, and after the error message when parseOptions throws.
constexpr const char* Usage =
    "Usage: tonoclar-bench [options]\n"
    "\n"
    "Makes 48 kHz 16-bit test files (music-like and speech-like program with a\n"
    "steady tone over known stretches), runs tonoclar-cli /denoise and /checklog\n"
    "on them next to the whole-file SoX band-reject run, and prints one table.\n"
    "\n"
    "  --quick         1-minute files, one speed repetition (a smoke run)\n"
    "  --minutes N     length of the test files (default 10)\n"
    "  --levels LIST   tone levels in dB, comma-separated (default -30,-40,-50,-60)\n"
    "  --reps N        side-by-side speed repetitions (default 5; median taken)\n"
    "  --big           also a 2 GB stereo file (quality, speed, peak memory)\n"
    "  --cli PATH      the tonoclar-cli to measure (default: the one built with the bench)\n"
    "  --figures PATH  write the table there (default: bench/README-figures.md, only\n"
    "                  for a full default-length run)\n"
    "  --no-figures    do not write the figures file\n"
    "  --keep          keep the work folder (test files, logs, results)\n"
    "  --cases LIST    only these quality cases (numbers as in the progress lines, or none)\n"
    "  --no-speed      no speed rows for the files of --minutes\n"
    "  --self-check    check the bench's own measuring (no Tonoclar run) and exit\n"
    "  --no-batch      leave out the batch rows (8 one-minute files, --jobs 1 and 2)\n"
    "  --batch-only    only the batch rows\n"
    "  --finder-only   only the tone finder's table (with --big: its 2 GB row too)\n"
    "  --no-finder     leave out the tone finder's table\n"
    "  --finder-cases LIST  only these cases of the finder's table\n";

// Filled by parseOptions; --quick is applied only after every argument is read, so it can see
// whether --reps was given.
struct Options {
    int minutes = 10;
    bool quick = false;
    bool big = false;
    int reps = 5;
    // Lets --quick leave an explicit --reps alone instead of forcing one repetition.
    bool repsGiven = false;
    bool keep = false;
    bool noFigures = false;
    bool noSpeed = false;
    bool selfCheck = false;
    bool batch = true;
    bool batchOnly = false;
    bool finderOnly = false;
    bool noFinder = false;
    // An empty list means every finder case; the numbers are handed on unchanged to the finder
    // bench.
    std::vector<int> finderCases;
    // An empty list means every quality case; main compares each entry with the running step
    // number, which starts at 1.
    std::vector<int> cases;
    std::vector<double> levels{-30, -40, -50, -60};
    std::string cli;
    std::string figures;
};

// Whole-string positive integer: std::stoi throws on text with no leading number, and the check on
// `used` rejects trailing text, so "3x" fails while "3" passes; 0 and negatives are refused as
// well.
int toInt(const std::string& text, const char* option)
{
    std::size_t used = 0;
    const int value = std::stoi(text, &used);
    if (used != text.size() || value < 1) throw std::invalid_argument(std::string("bad value for ") + option);
    return value;
}

// One pass over argv; each value-taking option consumes its value through `next`. Any error is
// thrown as an exception, and main turns it into exit code 2 with the usage text.
Options parseOptions(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Advances the shared index, so the value is never read again as an option; an option in
        // the last position has no value and throws.
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) throw std::invalid_argument(a + " needs a value");
            return argv[++i];
        };
        if (a == "--quick") {
            o.quick = true;
        } else if (a == "--minutes") {
            o.minutes = toInt(next(), "--minutes");
        } else if (a == "--reps") {
            o.reps = toInt(next(), "--reps");
            o.repsGiven = true;
        } else if (a == "--big") {
            o.big = true;
        } else if (a == "--keep") {
            o.keep = true;
        } else if (a == "--self-check") {
            o.selfCheck = true;
        } else if (a == "--finder-only") {
            o.finderOnly = true;
        } else if (a == "--no-finder") {
            o.noFinder = true;
        } else if (a == "--finder-cases") {
            // Comma-separated; each item must be a positive integer, so "1,,2" fails on the empty
            // middle item.
            std::stringstream list(next());
            std::string item;
            while (std::getline(list, item, ',')) o.finderCases.push_back(toInt(item, "--finder-cases"));
        } else if (a == "--no-speed") {
            o.noSpeed = true;
        } else if (a == "--no-batch") {
            o.batch = false;
        } else if (a == "--batch-only") {
            o.batchOnly = true;
        } else if (a == "--cases") {
            const std::string value = next();
            std::stringstream list(value);
            std::string item;
            // No quality case has step 0, so the filter in main skips every one of them while the
            // list itself stays non-empty.
            if (value == "none") o.cases.push_back(0);  // matches no case
            else while (std::getline(list, item, ',')) o.cases.push_back(toInt(item, "--cases"));
        } else if (a == "--no-figures") {
            o.noFigures = true;
        } else if (a == "--cli") {
            o.cli = next();
        } else if (a == "--figures") {
            o.figures = next();
        } else if (a == "--levels") {
            // Cleared first so the given list replaces the defaults instead of adding to them;
            // std::stod throws on an item that is not a number.
            o.levels.clear();
            std::stringstream list(next());
            std::string item;
            while (std::getline(list, item, ',')) o.levels.push_back(std::stod(item));
            // An empty value yields no items from getline, so "--levels ''" ends up here.
            if (o.levels.empty()) throw std::invalid_argument("--levels needs at least one level");
        } else if (a == "--help" || a == "-h") {
            std::fputs(Usage, stdout);
            // Exits at once, so the options after --help are never checked.
            std::exit(0);
        } else {
            throw std::invalid_argument("unknown option " + a);
        }
    }
    // Runs after the loop, so "--reps 3 --quick" and "--quick --reps 3" both keep 3 repetitions,
    // while --quick alone gives 1; --quick always overrides --minutes.
    if (o.quick) {
        o.minutes = 1;
        if (!o.repsGiven) o.reps = 1;
    }
    return o;
}

// ---- small formatting helpers ------------------------------------------------



std::string percentText(double share)
{
    // A NaN share prints "n/a"; otherwise the share is scaled to percent, so 0.9912 prints as
    // 99.12 with a percent sign.
    if (std::isnan(share)) return "n/a";
    return fixed(100.0 * share, 2) + "%";
}

std::string dbText(double db)
{
    if (std::isnan(db)) return "n/a";
    // An infinite attenuation prints ">120 dB", and finite values are capped, so 150 prints as
    // "120.0 dB" and 37.26 as "37.3 dB".
    if (std::isinf(db)) return ">120 dB";
    return fixed(std::min(db, 120.0), 1) + " dB";
}

// The percentage is added only when both numbers are non-zero: 3 of 1000 gives "3 (0.3%)", and 0
// of 1000 gives plain "0".
std::string countText(uint64_t count, uint64_t of)
{
    std::string text = std::to_string(count);
    if (count && of) text += " (" + fixed(100.0 * static_cast<double>(count) / static_cast<double>(of), 1) + "%)";
    return text;
}

std::string levelText(double db) { return fixed(db, 0) + " dB"; }


// Empty when the file cannot be opened or is empty.
std::string firstLine(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// Skips blank lines so that an error message followed by an empty line is still found; empty when
// the file is missing or holds only blank lines.
std::string lastLine(const std::string& path)
{
    std::ifstream in(path);
    std::string line, last;
    while (std::getline(in, line))
        if (!line.empty()) last = line;
    return last;
}

void progress(const std::string& text)
{
    // Progress goes to stderr, flushed each time, so stdout carries only the final report.
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
}

// ---- the tools and run folders ----------------------------------------------

struct Tools {
    // Also decides whether measureCase and measureSpeed delete their run folders and material.
    bool keep = false;  // leave every run folder and test file in place
    std::string cli;
    std::string sox;
    // The bench's own executable path, handed to SoxWrapper::install when each run folder is made.
    std::string benchExe;
    fs::path work;
    // Set to the default settings in main, so the SoX chain matches what tonoclar-cli does without
    // a Tonoclar.ini.
    Settings defaults;
};

// A fresh folder per run: the program folder (a copy of tonoclar-cli, no
// Tonoclar.ini so the defaults hold, the SoX wrapper), its own temporary
// folder (TMPDIR), and the data folder with the file under test.
struct RunFolder {
    // root holds program, tmp and data, along with the run's log files and any spectrogram.
    fs::path root, program, temp, data;
    std::string cli() const { return (program / "tonoclar-cli").string(); }
    // The only environment entry the run gets, so the job's temporary files land in this run's own
    // tmp folder.
    std::vector<std::string> env() const { return {"TMPDIR=" + temp.string()}; }
};

// Removes any earlier folder of the same name first, since the measuring functions reuse names
// such as "q3-denoise" across repetitions and fs::copy_file would throw if the target file already
// existed.
RunFolder makeRunFolder(const Tools& tools, const std::string& name)
{
    RunFolder f;
    f.root = tools.work / name;
    fs::remove_all(f.root);
    f.program = f.root / "program";
    f.temp = f.root / "tmp";
    f.data = f.root / "data";
    for (const fs::path& p : {f.program, f.temp, f.data}) fs::create_directories(p);
    fs::copy_file(tools.cli, f.program / "tonoclar-cli");
    // Puts the SoX wrapper in the program folder next to the copied CLI, so the runs that job
    // starts can be read back with SoxWrapper::readRuns.
    SoxWrapper::install(f.program.string(), tools.benchExe, tools.sox);
    return f;
}

// The removal chain the program runs with the default settings, for the
// whole-file alternative: bandreject F B, then F+kD and F-kD for k = 1..K.
std::vector<std::string> bandRejectChain(const Settings& s, int frequency)
{
    // Gives 1 + 2K band-reject stages, or just one when AddNoiseFreq is off. For example, with K =
    // 2 and offset D = 10 around 15625 the centres are 15625, 15635, 15615, 15645 and 15605, all
    // with the same width text.
    const std::string width = s.RemBandwidth.text();
    std::vector<std::string> chain{"bandreject", std::to_string(frequency), width};
    if (s.AddNoiseFreq) {
        for (int k = 1; k <= s.RemAddCount.intValue(); ++k) {
            for (int sign : {+1, -1}) {
                chain.insert(chain.end(),
                             {"bandreject", std::to_string(frequency + sign * k * s.RemOffset.intValue()), width});
            }
        }
    }
    return chain;
}

std::string chainText(const std::vector<std::string>& chain)
{
    // Joins the words with single spaces, with no leading space.
    std::string text;
    for (const std::string& w : chain) text += (text.empty() ? "" : " ") + w;
    return text;
}

// One tonoclar-cli run and what its SoX children did, with times taken from the child's start and
// end.
struct JobRun {
    RunFolder folder;
    fs::path source;
    ChildResult child;
    std::vector<SoxWrapper::Run> soxRuns;
    // A union of intervals, so overlapping SoX runs count once; soxBusy, by contrast, sums them,
    // so it can exceed this.
    double soxCovered = 0;  // seconds of the job during which a SoX child ran
    double soxBusy = 0;     // the SoX runs' wall times added up
    double bandPassCovered = 0;    // of which band-pass runs (detection)
    double bandRejectCovered = 0;  // and band-reject runs (removal)
    // The job's timeline, in seconds from its start: when its first SoX run
    // started, when the last band-pass run and the band-reject run ended.
    double firstSoxStart = 0, bandPassEnd = 0, bandRejectEnd = 0;
    // The largest maxRssKb reported by any single SoX run of the job.
    long soxMaxRssKb = 0;
    std::string error;      // empty when the job went well

    // Wall time that no SoX child covered: a 12 s job with 10.5 s covered gives 1.5 s.
    double ownWork() const { return child.wall() - soxCovered; }
};

// tonoclar-cli FILE MODE [FREQ] on a fresh copy of the material.
JobRun runJob(const Tools& tools, const std::string& name, const std::string& material, const std::string& mode,
              const std::string& freqArg, bool spectrogram = false)
{
    // Copies the material so the job always works on an untouched file, runs the CLI with the data
    // folder as working directory, then reads the wrapper's records and splits them into band-pass
    // and band-reject runs.
    JobRun run;
    run.folder = makeRunFolder(tools, name);
    run.source = run.folder.data / "source.wav";
    fs::copy_file(material, run.source);
    ::sync();  // no write-back of earlier files during the timed run
    std::vector<std::string> args{run.source.string(), mode};
    if (!freqArg.empty()) args.push_back(freqArg);
    if (spectrogram) args.insert(args.end(), {"--spectrogram", (run.folder.root / "spectrogram.png").string()});
    const std::string out = (run.folder.root / "cli.out").string(), err = (run.folder.root / "cli.err").string();
    run.child = runChild(run.folder.cli(), args, run.folder.data.string(), run.folder.env(), out, err);
    run.soxRuns = SoxWrapper::readRuns(run.folder.program.string());
    // Clipped to the child's own start and end, so SoX activity outside the job does not count.
    run.soxCovered = SoxWrapper::coveredSeconds(run.soxRuns, run.child.start, run.child.end);
    std::vector<SoxWrapper::Run> bandPass, bandReject;
    for (const auto& s : run.soxRuns) {
        run.soxBusy += s.end - s.start;
        run.soxMaxRssKb = std::max(run.soxMaxRssKb, s.maxRssKb);
        // Matched by a space-delimited word in the recorded argument text; a run that names
        // neither effect still counts in soxCovered and soxBusy but in neither split.
        if (s.args.find(" bandpass ") != std::string::npos) bandPass.push_back(s);
        if (s.args.find(" bandreject ") != std::string::npos) bandReject.push_back(s);
    }
    run.bandPassCovered = SoxWrapper::coveredSeconds(bandPass, run.child.start, run.child.end);
    run.bandRejectCovered = SoxWrapper::coveredSeconds(bandReject, run.child.start, run.child.end);
    const auto since = [&](double t) { return std::max(0.0, t - run.child.start); };
    // Stays NaN when the job started no SoX run; `since` clamps runs that began before the child's
    // recorded start to 0.
    run.firstSoxStart = std::numeric_limits<double>::quiet_NaN();
    for (const auto& s : run.soxRuns)
        if (std::isnan(run.firstSoxStart) || since(s.start) < run.firstSoxStart) run.firstSoxStart = since(s.start);
    for (const auto& s : bandPass) run.bandPassEnd = std::max(run.bandPassEnd, since(s.end));
    for (const auto& s : bandReject) run.bandRejectEnd = std::max(run.bandRejectEnd, since(s.end));
    // The message takes the last non-blank line of stderr, or of stdout if stderr has none, e.g.
    // "tonoclar-cli /denoise: <describe>: <last line>".
    if (!run.child.ok()) {
        std::string why = lastLine(err);
        if (why.empty()) why = lastLine(out);
        run.error = "tonoclar-cli " + mode + ": " + run.child.describe() + (why.empty() ? "" : ": " + why);
    }
    return run;
}

struct SoxAlternative {
    ChildResult child;
    fs::path output;
    std::string error;
};

SoxAlternative runSoxAlternative(const Tools& tools, const std::string& name, const std::string& material,
                                 int frequency)
{
    // The whole-file comparison run: sox SRC OUT followed by the default band-reject chain centred
    // on `frequency`, in a fresh folder with its own TMPDIR.
    SoxAlternative run;
    const fs::path folder = tools.work / name;
    fs::remove_all(folder);
    fs::create_directories(folder / "tmp");
    run.output = folder / "sox-result.wav";
    std::vector<std::string> args{material, run.output.string()};
    const std::vector<std::string> chain = bandRejectChain(tools.defaults, frequency);
    args.insert(args.end(), chain.begin(), chain.end());
    ::sync();
    const std::string err = (folder / "sox.err").string();
    run.child = runChild(tools.sox, args, folder.string(), {"TMPDIR=" + (folder / "tmp").string()}, "", err);
    // The last line of sox.err is appended even when it is empty.
    if (!run.child.ok()) run.error = "sox: " + run.child.describe() + ": " + lastLine(err);
    return run;
}


// Returns the first .log entry that directory_iterator yields, whose order is unspecified; empty
// when there is none.
std::string findLog(const fs::path& folder)
{
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".log") return entry.path().string();
    return {};
}

// ---- cases -------------------------------------------------------------------

struct Case {
    // Appended to fileText, e.g. "2 GB, auto".
    std::string label;     // what the file is
    MaterialSpec spec;
    std::string freqArg;   // the FREQ argument of tonoclar-cli ("" = the default preset)
    // Centre of the SoX alternative's chain; makeCase sets it to the tone frequency truncated to
    // whole hertz.
    int removalFreq = 15625;  // the frequency the program removes, for the SoX run
    // Such a row gets no recall, precision or attenuation judgement, though differing samples
    // outside the segments still count as a failure in qualityTable.
    bool informational = false;  // shown without targets
    double attenuationTarget = AttenuationTargetDb;
};

// A whole frequency prints without decimals and a fractional one with three, e.g. "15734.264 Hz
// -40 dB (auto)"; an empty FREQ shows the preset's removal frequency.
std::string toneText(const Case& c)
{
    const bool whole = c.spec.toneHz == std::round(c.spec.toneHz);
    std::string text = fixed(c.spec.toneHz, whole ? 0 : 3) + " Hz " + levelText(c.spec.toneDb);
    if (c.freqArg.empty()) text += " (preset " + std::to_string(c.removalFreq) + ")";
    if (c.freqArg == "auto") text += " (auto)";
    return text;
}

std::string fileText(const Case& c)
{
    // For example "stereo " plus the program kind name, plus the label when there is one.
    std::string text = c.spec.channels == 2 ? "stereo " : "mono ";
    text += programKindName(c.spec.kind);
    return text + (c.label.empty() ? "" : " " + c.label);
}

struct QualityRow {
    Case c;
    QualityFigures q;
    std::string error;
    // Stays true unless evaluate finds that a source.bak exists and differs from the material, or
    // that none exists while segments were logged.
    bool backupIntact = true;
    // NaN until measureCase or the big run fills it; spectrogramTable divides by it.
    double soxSeconds = std::numeric_limits<double>::quiet_NaN();
    bool spectrogramMeasured = false;
    SpectrogramFigures spectrogram;
};

// Medians over `reps` side-by-side repetitions of one file; a NaN in sox or denoise makes
// speedTable show the row as failed.
struct SpeedRow {
    Case c;
    int reps = 0;
    // The row's targets; NaN or false: its figure is shown for information.
    double denoiseTarget = std::numeric_limits<double>::quiet_NaN();
    double analyzeTarget = std::numeric_limits<double>::quiet_NaN();
    bool ownWorkTarget = false;
    bool memoryTarget = false;
    // Each is the median of its per-repetition values, and only successful runs add values.
    double sox = 0, denoise = 0, analyze = 0, own = 0, ownShare = 0, soxBusy = 0, soxCovered = 0;
    double bandPass = 0, bandReject = 0;
    double firstSoxStart = 0, bandPassEnd = 0, bandRejectEnd = 0;
    double loadBefore = 0, loadAfter = 0;
    // Taken from the last successful denoise job, not a median.
    int soxRunsPerJob = 0;
    long peakKb = 0, soxPeakKb = 0;
    // The denoise job with --spectrogram beside the plain one.
    double spectrogramDenoise = std::numeric_limits<double>::quiet_NaN();
    long spectrogramPeakKb = 0;
    std::vector<std::string> errors;
};

// Material lives in work/material, outside the run folders, so it is shared by the SoX run and
// every job of a case.
std::string materialPath(const Tools& tools, const std::string& name) { return (tools.work / "material" / (name + ".wav")).string(); }

// Writes the test file and reports its size in MB (10^6 bytes) and how long the writing took.
void makeMaterial(const Case& c, const std::string& path)
{
    const auto t0 = std::chrono::steady_clock::now();
    writeMaterial(c.spec, path);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    progress("  material " + fs::path(path).filename().string() + ": " + fixed(static_cast<double>(fs::file_size(path)) / 1e6, 1) +
             " MB in " + fixed(seconds, 1) + " s");
}

// Quality figures of one denoise job next to the SoX run on the same material.
QualityRow evaluate(const Case& c, const std::string& material, const SoxAlternative& sox, const JobRun& job)
{
    // Gives up at the first problem, in this order: SoX error, job error, missing log; any
    // exception while measuring also becomes the row's error rather than stopping the bench.
    QualityRow row;
    row.c = c;
    if (!sox.error.empty()) {
        row.error = sox.error;
        return row;
    }
    if (!job.error.empty()) {
        row.error = job.error;
        return row;
    }
    const std::string log = findLog(job.folder.data);
    if (log.empty()) {
        row.error = "the denoise job wrote no log";
        return row;
    }
    try {
        const std::vector<Segment> segments = readLogSegments(log);
        row.q = measureQuality(c.spec, material, job.source.string(), sox.output.string(), segments);
        const fs::path backup = job.folder.data / "source.bak";
        // With a backup it must equal the material byte for byte; without one, it counts as intact
        // only when the log lists no segments, i.e. nothing was filtered.
        row.backupIntact = fs::exists(backup) ? sameFiles(material, backup.string()) : segments.empty();
    } catch (const std::exception& e) {
        row.error = e.what();
    }
    return row;
}

QualityRow measureCase(const Tools& tools, const Case& c, const std::string& name)
{
    // Makes the material, runs SoX first and then the denoise job, then measures; the material is
    // rebuilt for every case and removed afterwards unless --keep.
    const std::string material = materialPath(tools, name);
    makeMaterial(c, material);
    const SoxAlternative sox = runSoxAlternative(tools, name + "-sox", material, c.removalFreq);
    const JobRun job = runJob(tools, name + "-denoise", material, "/denoise", c.freqArg);
    progress("  SoX run " + fixed(sox.child.wall(), 2) + " s, denoise job " + fixed(job.child.wall(), 2) + " s");
    QualityRow row = evaluate(c, material, sox, job);
    row.soxSeconds = sox.child.wall();
    // Spectrograms are measured only for rows that had no error, carry the tone at
    // SpectrogramToneLevelDb and have targets; a failure here replaces the row's empty error.
    if (row.error.empty() && c.spec.toneDb == SpectrogramToneLevelDb && !c.informational) {
        try {
            row.spectrogram = measureSpectrograms(c.spec, material, job.source.string(),
                                                  readLogSegments(findLog(job.folder.data)),
                                                  (job.folder.root / "spectrogram.png").string());
            row.spectrogramMeasured = true;
        } catch (const std::exception& e) {
            row.error = std::string("spectrogram: ") + e.what();
        }
    }
    // Cleanup comes after all measuring, since evaluate and the spectrogram step read the result
    // and log inside the job folder.
    if (!tools.keep) {
        fs::remove_all(tools.work / (name + "-sox"));
        fs::remove_all(job.folder.root);
        fs::remove(material);
    }
    return row;
}

// Side-by-side runs of the SoX run, the denoise job and the analyze job on one
// file, `reps` times. With `quality`, the first repetition's results are also
// measured for quality (so a 2 GB file is made and filtered only once).
SpeedRow measureSpeed(const Tools& tools, const Case& c, const std::string& name, int reps,
                      QualityRow* quality = nullptr)
{
    // The material is made once and reused for every repetition; each repetition runs four
    // children: SoX, denoise, denoise with --spectrogram, and analyze.
    SpeedRow row;
    row.c = c;
    row.reps = reps;
    const std::string material = materialPath(tools, name);
    makeMaterial(c, material);
    std::vector<double> sox, denoise, analyze, own, share, busy, covered, bandPass, bandReject, spectrogramDenoise;
    std::vector<double> firstSoxStart, bandPassEnd, bandRejectEnd;
    row.loadBefore = loadAverage();
    for (int r = 0; r < reps; ++r) {
        // Only the first repetition, and only when a QualityRow is asked for, keeps its SoX and
        // denoise folders until evaluate has read them.
        const bool keepForQuality = quality && r == 0;
        // Declared outside the lambdas so the first repetition's results are still there for
        // evaluate after the runs.
        SoxAlternative soxRun;
        JobRun denoiseRun;
        // Rotate the order so no kind of run always comes first or last.
        std::vector<std::function<void()>> runs{
            [&] {
                // Only a successful run adds a time, so a failing SoX run leaves the sox list
                // shorter than `reps`.
                soxRun = runSoxAlternative(tools, name + "-sox", material, c.removalFreq);
                if (soxRun.error.empty()) sox.push_back(soxRun.child.wall());
                else row.errors.push_back(soxRun.error);
                if (!tools.keep && !keepForQuality) fs::remove_all(tools.work / (name + "-sox"));
            },
            [&] {
                denoiseRun = runJob(tools, name + "-denoise", material, "/denoise", c.freqArg);
                const JobRun& j = denoiseRun;
                if (j.error.empty()) {
                    denoise.push_back(j.child.wall());
                    own.push_back(j.ownWork());
                    share.push_back(j.ownWork() / j.child.wall());
                    busy.push_back(j.soxBusy);
                    covered.push_back(j.soxCovered);
                    bandPass.push_back(j.bandPassCovered);
                    bandReject.push_back(j.bandRejectCovered);
                    firstSoxStart.push_back(j.firstSoxStart);
                    bandPassEnd.push_back(j.bandPassEnd);
                    bandRejectEnd.push_back(j.bandRejectEnd);
                    row.soxRunsPerJob = static_cast<int>(j.soxRuns.size());
                } else {
                    row.errors.push_back(j.error);
                }
                // Peak memory is recorded even for a failed job.
                row.peakKb = std::max(row.peakKb, j.child.maxRssKb);
                row.soxPeakKb = std::max(row.soxPeakKb, j.soxMaxRssKb);
                if (!tools.keep && !keepForQuality) fs::remove_all(j.folder.root);
            },
            [&] {
                // The --spectrogram run only adds its wall time and peak memory, and its folder is
                // never kept for quality.
                JobRun j = runJob(tools, name + "-spectrogram", material, "/denoise", c.freqArg, true);
                if (j.error.empty()) spectrogramDenoise.push_back(j.child.wall());
                else row.errors.push_back(j.error);
                row.spectrogramPeakKb = std::max(row.spectrogramPeakKb, j.child.maxRssKb);
                if (!tools.keep) fs::remove_all(j.folder.root);
            },
            [&] {
                JobRun j = runJob(tools, name + "-analyze", material, "/checklog", c.freqArg);
                if (j.error.empty()) analyze.push_back(j.child.wall());
                else row.errors.push_back(j.error);
                if (!tools.keep) fs::remove_all(j.folder.root);
            },
        };
        // Rotates the start by the repetition number: repetition 0 runs SoX, denoise, spectrogram,
        // analyze; repetition 1 runs denoise, spectrogram, analyze, SoX; and so on.
        for (std::size_t i = 0; i < runs.size(); ++i) runs[(i + static_cast<std::size_t>(r)) % runs.size()]();
        progress("  repetition " + std::to_string(r + 1) + "/" + std::to_string(reps) + ": SoX " +
                 (sox.empty() ? "-" : fixed(sox.back(), 2)) + " s, denoise " +
                 (denoise.empty() ? "-" : fixed(denoise.back(), 2)) + " s, analyze " +
                 (analyze.empty() ? "-" : fixed(analyze.back(), 2)) + " s, denoise with --spectrogram " +
                 (spectrogramDenoise.empty() ? "-" : fixed(spectrogramDenoise.back(), 2)) + " s");
        if (keepForQuality) {
            *quality = evaluate(c, material, soxRun, denoiseRun);
            if (!tools.keep) {
                fs::remove_all(tools.work / (name + "-sox"));
                fs::remove_all(denoiseRun.folder.root);
            }
        }
    }
    // Medians of whatever runs succeeded; speedTable and spectrogramSpeedTable test these for NaN
    // to spot a kind of run that never succeeded.
    row.sox = median(sox);
    row.denoise = median(denoise);
    row.analyze = median(analyze);
    row.own = median(own);
    row.ownShare = median(share);
    row.soxBusy = median(busy);
    row.soxCovered = median(covered);
    row.bandPass = median(bandPass);
    row.bandReject = median(bandReject);
    row.spectrogramDenoise = median(spectrogramDenoise);
    row.firstSoxStart = median(firstSoxStart);
    row.bandPassEnd = median(bandPassEnd);
    row.bandRejectEnd = median(bandRejectEnd);
    // Load averages are sampled once before the first and once after the last repetition, not per
    // run.
    row.loadAfter = loadAverage();
    if (!tools.keep) fs::remove(material);
    return row;
}

// ---- the report ----------------------------------------------------------------

std::string machineText()
{
    // Takes the text after ": " on the first "model name" line of /proc/cpuinfo, and MemTotal (in
    // kB) from /proc/meminfo.
    std::string model = "unknown CPU";
    std::ifstream cpu("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpu, line)) {
        if (line.rfind("model name", 0) == 0) {
            model = line.substr(line.find(':') + 2);
            break;
        }
    }
    long memoryKb = 0;
    std::ifstream mem("/proc/meminfo");
    while (std::getline(mem, line))
        if (line.rfind("MemTotal:", 0) == 0) memoryKb = std::stol(line.substr(9));
    // hardware_concurrency may return 0 when unknown; it is shown as 1 then.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    return std::to_string(cores) + " cores (" + model + "), " + fixed(static_cast<double>(memoryKb) / 1048576.0, 0) +
           " GiB memory";
}

std::string nowText()
{
    // The time is formatted in UTC via gmtime, to the minute.
    const std::time_t now = std::time(nullptr);
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", std::gmtime(&now));
    return text;
}

std::string commitText()
{
#ifdef TONOCLAR_SOURCE_DIR
    // git's output goes to a pid-named temporary file, read back and removed; the result is empty
    // when git fails or when the build gives no source folder.
    const fs::path out = fs::temp_directory_path() / ("tonoclar-bench-git-" + std::to_string(::getpid()));
    const ChildResult git = runChild("git", {"rev-parse", "--short", "HEAD"}, TONOCLAR_SOURCE_DIR, {}, out.string(), "");
    std::string commit = git.ok() ? firstLine(out.string()) : "";
    fs::remove(out);
    return commit;
#else
    return {};
#endif
}

std::string qualityTable(const std::vector<QualityRow>& rows, std::vector<std::string>& notes, int& failures)
{
    // Each error row adds one failure and one note whose number is the note's position after it is
    // appended; every judged figure that misses its target also adds one failure.
    TextTable table({"File", "Tone", "Recall", "Precision", "Atten. in segments", "Atten. all", "Differing outside",
                     "SoX atten.", "SoX differing outside"},
                    2);
    for (const QualityRow& r : rows) {
        const std::string file = fileText(r.c);
        if (!r.error.empty()) {
            // notes.size() + 1 is the number this note will get, since it is pushed right after.
            table.addRow({file, toneText(r.c), "FAIL: see note " + std::to_string(notes.size() + 1)});
            notes.push_back(file + ", " + toneText(r.c) + ": " + r.error);
            ++failures;
            continue;
        }
        const QualityFigures& q = r.q;
        const bool targets = !r.c.informational;
        // Levels are compared numerically, so -40 qualifies and -50 does not.
        const bool detectionTarget = targets && r.c.spec.toneDb >= DetectionTargetFromDb;
        auto judged = [&](double share) {
            std::string text = percentText(share);
            if (detectionTarget) {
                const bool pass = !std::isnan(share) && share >= DetectionTarget;
                // A bool added to an int counts one failure per missed figure; recall and
                // precision each count separately.
                failures += !pass;
                text += mark(pass);
            }
            return text;
        };
        std::string atten = dbText(q.attenuationInSegmentsDb);
        // Attenuation is judged only when the program filtered at least one chunk inside the
        // stretches; otherwise it is shown without a mark.
        if (targets && q.chunksInSegments > 0) {
            const bool pass = q.attenuationInSegmentsDb >= r.c.attenuationTarget;
            failures += !pass;
            atten += mark(pass);
        }
        // Unlike the other checks, this one counts for every row, informational ones included.
        const bool clean = q.differingOutside == 0;
        failures += !clean;
        if (r.c.informational)
            notes.push_back(file + ", " + toneText(r.c) + ": for information, no targets: the NTSC preset removes "
                            "around 15750 Hz, 16 Hz above the tone.");
        table.addRow({file, toneText(r.c), judged(q.recall()), judged(q.precision()), atten, dbText(q.attenuationAllDb),
                      countText(q.differingOutside, q.valuesOutside) + mark(clean), dbText(q.soxAttenuationDb),
                      countText(q.soxDifferingOutside, q.valuesOutside)});
        // The 58 matches the header size the self-check expects of the material.
        if (!q.headerKept) notes.push_back(file + ", " + toneText(r.c) + ": the result's 58-byte header differs from the source's");
        if (!r.backupIntact) notes.push_back(file + ", " + toneText(r.c) + ": the backup is not the untouched source");
    }
    return table.render();
}

std::string spectrogramTable(const std::vector<QualityRow>& rows, int& failures)
{
    // Lists only rows that measureCase gave spectrogram figures; "Before" is always judged, and
    // "After" only when some stretch columns fell inside segments.
    TextTable table({"File", "Tone", "Before: tone row above column median", "After", "Computing", "Picture", "Columns"}, 2);
    for (const QualityRow& r : rows) {
        if (!r.spectrogramMeasured) continue;
        const SpectrogramFigures& s = r.spectrogram;
        auto judged = [&](std::string text, bool applies, bool pass) {
            if (!applies) return text;
            failures += !pass;
            return text + mark(pass);
        };
        // For example, 0.6 s of computing against a 10 s SoX run gives 0.060x and meets the 0.1
        // bound.
        const double ratio = s.computeSeconds / r.soxSeconds;
        // The computing time is judged only for stereo files of at least 2400 chunks; other rows
        // show it for information.
        const bool timeTarget = r.c.spec.channels == 2 && r.c.spec.chunks >= 2400;
        table.addRow({fileText(r.c), toneText(r.c),
                      judged("lowest " + dbText(s.beforeLowestDb), true, s.beforeLowestDb >= SpectrogramBeforeTargetDb),
                      judged("median " + dbText(s.afterMedianDb), s.segmentColumns > 0,
                             s.afterMedianDb < SpectrogramAfterTargetDb) +
                          ", highest " + dbText(s.afterHighestDb),
                      judged(fixed(s.computeSeconds, 3) + " s = " + fixed(ratio, 3) + "x SoX run", timeTarget,
                             ratio <= SpectrogramTimeRatioTarget),
                      fixed(s.pictureSeconds, 3) + " s = " + fixed(s.pictureSeconds / r.soxSeconds, 3) + "x",
                      std::to_string(s.stretchColumns) + " in stretches, " + std::to_string(s.segmentColumns) +
                          " of them in segments"});
    }
    return table.render();
}

std::string spectrogramSpeedTable(const std::vector<SpeedRow>& rows, int& failures)
{
    // Rows whose plain or --spectrogram denoise median is NaN are skipped, with no failure counted
    // here.
    TextTable table({"File", "Runs", "Denoise job", "With --spectrogram", "Added", "Peak memory"}, 1);
    for (const SpeedRow& r : rows) {
        if (std::isnan(r.spectrogramDenoise) || std::isnan(r.denoise)) continue;
        // The difference of two medians; for example 10.4 s − 10.1 s = 0.30 s, over a 10 s SoX run
        // shown as 0.030x, and it can come out negative.
        const double added = r.spectrogramDenoise - r.denoise;
        const double peakMb = static_cast<double>(r.spectrogramPeakKb) / 1024.0;
        const bool memoryTarget = r.memoryTarget;
        // Memory is judged only on rows that have a memory target, i.e. the ten-minute stereo rows
        // and the 2 GB row.
        failures += memoryTarget && peakMb > PeakMemoryTargetMb;
        table.addRow({fileText(r.c), std::to_string(r.reps), fixed(r.denoise, 2) + " s",
                      fixed(r.spectrogramDenoise, 2) + " s", fixed(added, 2) + " s = " + fixed(added / r.sox, 3) + "x SoX run",
                      fixed(peakMb, 1) + " MB" + (memoryTarget ? mark(peakMb <= PeakMemoryTargetMb) : "")});
    }
    return table.render();
}

std::string speedTable(const std::vector<SpeedRow>& rows, std::vector<std::string>& notes, int& failures)
{
    // Every run error becomes a note, even in rows whose medians exist; a row with no successful
    // SoX or denoise run is one failure.
    TextTable table({"File", "Runs", "Load", "SoX run", "Denoise job", "Analyze job", "Own work", "Peak memory",
                     "Denoise job timeline (from its start)"},
                    1);
    for (const SpeedRow& r : rows) {
        const std::string file = fileText(r.c);
        for (const std::string& e : r.errors) notes.push_back(file + ": " + e);
        if (std::isnan(r.sox) || std::isnan(r.denoise)) {
            table.addRow({file, "FAIL: see notes"});
            ++failures;
            continue;
        }
        // Adds a pass or fail mark and counts a miss only when the target applies; otherwise the
        // text is returned unchanged.
        auto judgedAs = [&](bool applies, std::string text, bool pass) {
            if (!applies) return text;
            failures += !pass;
            return text + mark(pass);
        };
        // The memory figure is the CLI child's maxRssKb; the SoX children's peak is kept
        // separately in soxPeakKb and not shown here.
        const double peakMb = static_cast<double>(r.peakKb) / 1024.0;
        table.addRow({
            file,
            std::to_string(r.reps),
            fixed(r.loadBefore, 1) + "-" + fixed(r.loadAfter, 1),
            fixed(r.sox, 2) + " s",
            judgedAs(!std::isnan(r.denoiseTarget), fixed(r.denoise, 2) + " s = " + fixed(r.denoise / r.sox, 2) + "x",
                     r.denoise / r.sox <= r.denoiseTarget),
            std::isnan(r.analyze) ? std::string("n/a")
                                  : judgedAs(!std::isnan(r.analyzeTarget),
                                             fixed(r.analyze, 2) + " s = " + fixed(r.analyze / r.sox, 2) + "x",
                                             r.analyze / r.sox <= r.analyzeTarget),
            judgedAs(r.ownWorkTarget,
                     fixed(r.own, 2) + " s = " + fixed(r.own / r.sox, 2) + "x, " + fixed(100 * r.ownShare, 0) + "% of job",
                     r.ownShare <= OwnWorkShareTarget),
            judgedAs(r.memoryTarget, fixed(peakMb, 1) + " MB", peakMb <= PeakMemoryTargetMb),
            "SoX from " + fixed(r.firstSoxStart, 2) + " s, band-pass runs end " + fixed(r.bandPassEnd, 2) +
                " s, band-reject run " + fixed(r.bandRejectEnd, 2) + " s, job " + fixed(r.denoise, 2) + " s (" +
                std::to_string(r.soxRunsPerJob) + " runs, " + fixed(r.soxBusy, 2) + " s added up)",
        });
    }
    return table.render();
}

std::string finderTargets()
{
    // Fixed text printed above the finder's table in both report forms; its thresholds are checked
    // by the finder bench, not here.
    return "The finder run as a job runs it, in a process of its own, on the material with a steady tone at the\n"
           "given level (sine peak) over three stretches making up the given share of the file; on the same\n"
           "material with no tone; and on music with steady notes in the band, each under 3 s, on five pitches\n"
           "(a pitch sounds again 3 s after it stopped at the soonest). Found: frequency (error), prominence over\n"
           "the floor, seconds present; for a file where nothing is found, the best candidate in brackets.\n"
           "Targets: within 0.5 Hz at -40 dB and louder, and at -50 dB under speech; an analysis of 10% of the\n"
           "chunks within 2 Hz at the same levels; nothing found in a file without a tone; the finder over the\n"
           "whole 10-minute stereo file at most 0.1x the SoX run; its peak memory on the 2 GB file at most 64 MB.\n";
}

// ---- the bench's check of itself ----------------------------------------------

// Checks the measuring without the program: the material carries the tone at
// the asked level only inside its stretches, a perfect result scores perfectly,
// a copy differs nowhere, and the helpers read times and intervals right.
int selfCheck(const fs::path& work)
{
    // Prints an ok or FAIL line per check and returns 1 if any failed; it needs no tonoclar-cli
    // run, only writing material into `work`.
    int failed = 0;
    auto expect = [&](bool ok, const std::string& what) {
        std::printf("%s  %s\n", ok ? "ok  " : "FAIL", what.c_str());
        failed += !ok;
    };
    // 10:02.250 is 602.25 s, and at four chunks per second that gives chunk 2409.
    expect(timeToChunk("10:02.250") == 2409, "timeToChunk(\"10:02.250\") is chunk 2409");
    // Read as the intervals 0–2, 1–3 and 5–6 s: their union is 3 s + 1 s = 4 s; clipped to 1.5–5.5
    // it is 1.5 s + 0.5 s = 2 s.
    const std::vector<SoxWrapper::Run> runs{{0, 2, 0, 0, ""}, {1, 3, 0, 0, ""}, {5, 6, 0, 0, ""}};
    expect(std::abs(SoxWrapper::coveredSeconds(runs, 0, 10) - 4.0) < 1e-9, "overlapping SoX runs count once");
    expect(std::abs(SoxWrapper::coveredSeconds(runs, 1.5, 5.5) - 2.0) < 1e-9, "SoX runs are clipped to the job");
    // Each pattern must have at least 6 stretches, each starting at chunk 4 or later, ending more
    // than 4 chunks before the file's end and at least 4 chunks long, with gaps of more than 6
    // chunks between neighbours.
    for (int64_t chunks : {240, 2400, 44739}) {
        const std::vector<Stretch> st = stretchPattern(chunks);
        bool ok = st.size() >= 6;
        for (std::size_t i = 0; i < st.size(); ++i) {
            ok = ok && st[i].firstChunk >= 4 && st[i].lastChunk < chunks - 4 && st[i].lastChunk - st[i].firstChunk >= 3;
            if (i) ok = ok && st[i].firstChunk - st[i - 1].lastChunk > 6;
        }
        expect(ok, "stretches for " + std::to_string(chunks) + " chunks lie apart and inside the file");
    }

    // One mono speech-like and one stereo music file, 240 chunks each, with the tone at -40 dB.
    for (int channels : {1, 2}) {
        MaterialSpec spec;
        spec.kind = channels == 2 ? ProgramKind::Music : ProgramKind::SpeechLike;
        spec.channels = channels;
        spec.chunks = 240;
        spec.toneDb = -40;
        spec.stretches = stretchPattern(spec.chunks);
        const std::string path = (work / ("self-" + std::to_string(channels) + ".wav")).string();
        writeMaterial(spec, path);
        const WavLayout layout = readWavLayout(path);
        // 16-bit samples: the data size must be frames × 2 bytes × channels.
        expect(layout.dataOffset == 58 && layout.channels == channels && layout.dataBytes == spec.frames() * 2 * static_cast<uint64_t>(channels),
               "material header: data at byte 58, " + std::to_string(channels) + " channel(s), all frames");
        // A perfect result: segments exactly over the stretches plus one fade
        // chunk at each end, and the file itself as "result".
        std::vector<Segment> segments;
        // Since the file is passed as source, result and SoX output alike, recall and precision
        // must be 1 and nothing may differ.
        for (const Stretch& st : spec.stretches) segments.push_back({st.firstChunk - 1, st.lastChunk + 2});
        const QualityFigures q = measureQuality(spec, path, path, path, segments);
        expect(q.recall() == 1.0 && q.precision() == 1.0, "exact segments give recall and precision 1");
        expect(q.differingOutside == 0 && q.soxDifferingOutside == 0 && std::abs(q.attenuationAllDb) < 1e-9,
               "a file compared with itself differs nowhere");
        // The tone level inside and outside the stretches.
        SampleReader reader(path, layout.dataOffset, layout.dataBytes);
        // Only the first channel of each interleaved frame is analysed (index i * channels).
        std::vector<int16_t> block(FramesPerChunk * static_cast<std::size_t>(channels));
        std::vector<double> window(FramesPerChunk);
        // Hann window over one chunk, matching the 4/N scaling used for the level below.
        for (int i = 0; i < FramesPerChunk; ++i) window[static_cast<std::size_t>(i)] = 0.5 - 0.5 * std::cos(2 * M_PI * i / FramesPerChunk);
        const Stretch inside = spec.stretches[2];
        double worstInside = 0, loudestOutside = -200;
        for (int64_t k = 0; k < spec.chunks; ++k) {
            reader.read(block.data(), block.size());
            double re = 0, im = 0;
            for (int i = 0; i < FramesPerChunk; ++i) {
                // The phase runs on across chunks from the file's first frame, so the tone is
                // followed wherever a chunk falls.
                const double phase = 2 * M_PI * spec.toneHz * (static_cast<double>(k) * FramesPerChunk + i) / SampleRate;
                const double v = window[static_cast<std::size_t>(i)] * block[static_cast<std::size_t>(i * channels)];
                re += v * std::cos(phase);
                im += v * std::sin(phase);
            }
            // A Hann-windowed sine of peak A gives |X| = A N / 4.
            const double db = 20 * std::log10(std::hypot(re, im) * 4 / FramesPerChunk / 32768 + 1e-12);
            // Only the inner chunks of the third stretch are checked, skipping its first and last
            // chunk.
            if (k > inside.firstChunk && k < inside.lastChunk) worstInside = std::max(worstInside, std::abs(db - spec.toneDb));
            bool near = false;
            // Chunks within one chunk of any stretch are left out of the "outside" check.
            for (const Stretch& st : spec.stretches) near = near || (k >= st.firstChunk - 1 && k <= st.lastChunk + 1);
            if (!near) loudestOutside = std::max(loudestOutside, db);
        }
        // The dB figure is relative to full scale 32768, so a tone at -40 dB should read within
        // 0.5 dB of -40.
        expect(worstInside < 0.5, "tone inside a stretch at -40 dB within 0.5 dB (off by " + fixed(worstInside, 2) + " dB)");
        expect(loudestOutside < -70, "no tone outside the stretches (loudest " + fixed(loudestOutside, 1) + " dB)");
        fs::remove(path);
    }
    std::printf("%s\n", failed ? "Self-check FAILED." : "Self-check passed.");
    // Exit code 1 on any failed check.
    return failed ? 1 : 0;
}

}  // namespace

}  // namespace bench

int main(int argc, char** argv)
{
    using namespace bench;

    // The same executable is also started under the names the SoX wrapper and the finder use, and
    // then hands over before any option parsing, since the arguments are not the bench's.
    if (SoxWrapper::invokedAsSox(argv[0])) return SoxWrapper::main(argc, argv);
    if (invokedAsFinder(argc, argv)) return finderMain(argc, argv);

    Options options;
    try {
        // A bad option exits with code 2; missing tools and errors during the runs exit with 1.
        options = parseOptions(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tonoclar-bench: %s\n\n%s", e.what(), Usage);
        return 2;
    }

    Tools tools;
    tools.keep = options.keep;
    // Default settings, so the chains and the preset frequency match a run without Tonoclar.ini.
    resetToDefaults(tools.defaults);
#ifdef TONOCLAR_CLI_PATH
    // --cli overrides the path built in; without a built-in path, --cli is required.
    tools.cli = options.cli.empty() ? TONOCLAR_CLI_PATH : options.cli;
#else
    tools.cli = options.cli;
#endif
    tools.sox = findInPath("sox");
    // The bench's own path from /proc, passed to each run folder's SoX wrapper.
    tools.benchExe = fs::read_symlink("/proc/self/exe").string();
    if (tools.cli.empty() || !fs::exists(tools.cli)) {
        std::fprintf(stderr, "tonoclar-bench: tonoclar-cli not found (%s); build it or pass --cli.\n", tools.cli.c_str());
        return 1;
    }
    if (tools.sox.empty()) {
        std::fprintf(stderr, "tonoclar-bench: sox not found in PATH.\n");
        return 1;
    }
    // The work folder name carries the process id, so two benches at once do not share folders.
    tools.work = fs::temp_directory_path() / ("tonoclar-bench-" + std::to_string(::getpid()));
    fs::create_directories(tools.work / "material");
    // The self-check uses the work folder only for its material, removes it, and returns its own
    // result.
    if (options.selfCheck) {
        const int result = selfCheck(tools.work);
        fs::remove_all(tools.work);
        return result;
    }
    progress("Work folder: " + tools.work.string());

    // The tone finder's table runs first; --finder-only stops after it.
    std::string finderReport;
    int finderFailures = 0;
    // --batch-only skips the finder as well as --no-finder does.
    if (!options.noFinder && !options.batchOnly) {
        FinderBenchSetup setup;
        setup.minutes = options.minutes;
        // At most three repetitions for the finder; --quick without --reps gives one.
        setup.reps = options.quick && !options.repsGiven ? 1 : std::min(options.reps, 3);
        setup.big = options.big;
        setup.speed = !options.noSpeed;
        setup.keep = options.keep;
        setup.cases = options.finderCases;
        setup.benchExe = tools.benchExe;
        setup.cli = tools.cli;
        setup.sox = tools.sox;
        // The finder bench's SoX comparison uses the default chain around 15625, the same one the
        // report's header names.
        setup.soxChain = bandRejectChain(tools.defaults, 15625);
        setup.work = (tools.work / "finder").string();
        try {
            finderReport = runFinderBench(setup, finderFailures);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "tonoclar-bench: %s\n", e.what());
            std::fprintf(stderr, "Work folder left in place: %s\n", tools.work.string().c_str());
            return 1;
        }
    }
    if (options.finderOnly) {
        // A report of the finder alone; it goes to a figures file only when --figures is given,
        // with no default path here.
        std::string report = "Tonoclar tone finder, " + nowText() + (commitText().empty() ? "" : ", commit " + commitText()) +
                             "\nMachine: " + machineText() + "\nFiles: 48 kHz 16-bit, " + std::to_string(options.minutes) +
                             " min.\n\n" + finderTargets() + finderReport + "\n" +
                             (finderFailures ? std::to_string(finderFailures) + " figure(s) miss their target."
                                             : "Every figure meets its target.") + "\n";
        std::fputs("\n", stdout);
        std::fputs(report.c_str(), stdout);
        if (!options.figures.empty() && !options.noFigures) std::ofstream(options.figures) << "```text\n" << report << "```\n";
        if (!options.keep) fs::remove_all(tools.work);
        return 0;
    }

    // Four chunks per second: 10 minutes give 2400 chunks.
    const int64_t chunks = static_cast<int64_t>(options.minutes) * 60 * 4;
    auto makeCase = [&](ProgramKind kind, int channels, double hz, double db, uint32_t seed) {
        Case c;
        c.spec.kind = kind;
        c.spec.channels = channels;
        c.spec.chunks = chunks;
        c.spec.toneHz = hz;
        c.spec.toneDb = db;
        c.spec.stretches = stretchPattern(chunks);
        c.spec.seed = seed;
        // Truncated to whole hertz: 15734.264 gives 15734, which also becomes the FREQ argument
        // unless the case overrides it.
        c.removalFreq = static_cast<int>(hz);
        c.freqArg = std::to_string(c.removalFreq);
        return c;
    };

    std::vector<Case> quality;
    uint32_t seed = 1;
    // Seeds count up from 1 across every case, so each file gets its own seed.
    for (double db : options.levels) quality.push_back(makeCase(ProgramKind::Music, 2, 15625, db, seed++));
    for (double db : options.levels) quality.push_back(makeCase(ProgramKind::SpeechLike, 1, 15625, db, seed++));
    // NTSC: the tone at the real line frequency, once named exactly and once
    // left to the "15750 (NTSC noise)" preset.
    quality.push_back(makeCase(ProgramKind::Music, 2, 15734, -40, seed++));
    {
        // The preset case drops FREQ so the CLI uses its default preset, and the SoX run takes its
        // centre from the default NoiseFreq setting.
        Case preset = makeCase(ProgramKind::Music, 2, 15734, -40, seed++);
        preset.freqArg.clear();
        preset.removalFreq = std::stoi(cutNoiseFreq(tools.defaults.NoiseFreq));
        preset.informational = true;
        quality.push_back(preset);
    }
    // "auto": the frequency found in the file; the NTSC line rate, which no
    // preset names, and frequencies of no preset at all.
    {
        struct Auto {
            ProgramKind kind;
            int channels;
            double hz, db;
        };
        for (const Auto& a : {Auto{ProgramKind::Music, 2, 15734.264, -30}, Auto{ProgramKind::Music, 2, 15734.264, -40},
                              Auto{ProgramKind::Music, 2, 15625, -40}, Auto{ProgramKind::SpeechLike, 1, 15734.264, -40},
                              Auto{ProgramKind::SpeechLike, 1, 14873.5, -40}, Auto{ProgramKind::Music, 2, 17012.25, -40}}) {
            // Each "auto" case keeps the makeCase removal frequency for its SoX run but lets the
            // CLI find the frequency itself, judged at the higher attenuation target.
            Case c = makeCase(a.kind, a.channels, a.hz, a.db, seed++);
            c.freqArg = "auto";
            c.attenuationTarget = AutoAttenuationTargetDb;
            quality.push_back(c);
        }
    }
    std::vector<std::string> notes;
    std::string whyNoSpeech;
    // The cases built on it are added only when speech comes back non-empty; otherwise the reason
    // becomes a note.
    const std::vector<int16_t> speech = synthesizeSpeech((tools.work / "material").string(), tools.sox, whyNoSpeech);
    if (!speech.empty()) {
        for (double db : {-40.0, -60.0}) {
            Case c = makeCase(ProgramKind::RealSpeech, 1, 15625, db, seed++);
            // Stored as a pointer; `speech` lives until main returns, after every case that uses
            // it has run.
            c.spec.speech = &speech;
            quality.push_back(c);
        }
    } else {
        notes.push_back("Real speech skipped: " + whyNoSpeech + ".");
    }

    // A fixed seed, so the 2 GB file is the same on every run.
    Case bigCase = makeCase(ProgramKind::Music, 2, 15625, -40, 99);
    bigCase.freqArg = "auto";
    {
        // As close to the 2 GB limit as 16-bit stereo frames allow.
        const uint64_t frames = (2147483648ull - WavWriter::HeaderBytes) / 4;
        // Splits the frames into whole chunks plus a shorter tail, stretches being laid out over
        // the whole chunks.
        bigCase.spec.chunks = static_cast<int64_t>(frames / FramesPerChunk);
        bigCase.spec.tailFrames = static_cast<int64_t>(frames % FramesPerChunk);
        bigCase.spec.stretches = stretchPattern(bigCase.spec.chunks);
        bigCase.label = "2 GB, auto";
    }

    // Runs after the cases are built and before `steps` is counted, so the progress count reflects
    // the batch rows alone.
    if (options.batchOnly) {
        quality.clear();
        options.noSpeed = true;
        options.big = false;
        options.batch = true;
    }
    std::vector<QualityRow> qualityRows;
    std::vector<SpeedRow> speedRows;
    std::string batchSection;
    int batchFailures = 0;
    int step = 0;
    // With the default four levels and real speech: 4 + 4 + 1 + 1 + 6 + 2 = 18 quality cases, plus
    // 3 speed rows, plus 1 for --big and 1 for the batch, giving 23 steps.
    const int steps = static_cast<int>(quality.size()) + (options.noSpeed ? 0 : 3) + (options.big ? 1 : 0) +
                      (options.batch ? 1 : 0);
    try {
        for (const Case& c : quality) {
            ++step;
            // The step number goes up even for skipped cases, so case numbers stay the same
            // whatever --cases selects.
            if (!options.cases.empty() && std::find(options.cases.begin(), options.cases.end(), step) == options.cases.end())
                continue;
            progress("[" + std::to_string(step) + "/" + std::to_string(steps) + "] quality: " + fileText(c) + ", " + toneText(c));
            // Each case uses its own step number in its folder names, e.g. "q3-sox" and
            // "q3-denoise".
            qualityRows.push_back(measureCase(tools, c, "q" + std::to_string(step)));
        }
        const std::string minutesText = std::to_string(options.minutes) + " min";
        // The speed targets are set for files of ten minutes and more.
        const bool tenMinutes = options.minutes >= 10;
        // Targets are set only on files of ten minutes or more; shorter runs show the same rows
        // for information.
        if (!options.noSpeed) {
            // The frequency typed, and the one the user is advised to give:
            // found in the file, the finder's time included.
            for (const bool found : {false, true}) {
                Case stereoSpeed = makeCase(ProgramKind::Music, 2, 15625, -40, 77);
                if (found) stereoSpeed.freqArg = "auto";
                stereoSpeed.label = minutesText + (found ? ", auto" : "");
                progress("[" + std::to_string(++step) + "/" + std::to_string(steps) + "] speed: " + fileText(stereoSpeed) +
                         ", " + toneText(stereoSpeed));
                // The typed-frequency and "auto" rows use separate folder and material names.
                SpeedRow row = measureSpeed(tools, stereoSpeed, found ? "s-stereo-auto" : "s-stereo", options.reps);
                if (tenMinutes) {
                    row.denoiseTarget = found ? AutoDenoiseRatioTarget : DenoiseRatioTarget;
                    row.analyzeTarget = AnalyzeRatioTarget;
                    // Own work is judged only with the frequency typed, since with "auto" the
                    // finder's time would count as the program's own work.
                    row.ownWorkTarget = !found;
                    row.memoryTarget = true;
                }
                speedRows.push_back(row);
            }
            // The mono row never gets targets.
            Case monoSpeed = makeCase(ProgramKind::SpeechLike, 1, 15625, -40, 78);
            monoSpeed.label = minutesText;
            progress("[" + std::to_string(++step) + "/" + std::to_string(steps) + "] speed: " + fileText(monoSpeed) + ", " + minutesText);
            speedRows.push_back(measureSpeed(tools, monoSpeed, "s-mono", options.reps));
        }
        if (options.big) {
            // One 2 GB file, made once: a side-by-side run whose denoise job is
            // also measured for quality.
            progress("[" + std::to_string(++step) + "/" + std::to_string(steps) + "] quality and speed: " +
                     fileText(bigCase) + ", " + toneText(bigCase));
            QualityRow bigQuality;
            // A single repetition; its first (and only) repetition fills bigQuality, which goes
            // into the quality table as well.
            SpeedRow bigSpeed = measureSpeed(tools, bigCase, "big", 1, &bigQuality);
            bigSpeed.denoiseTarget = BigDenoiseRatioTarget;
            bigSpeed.memoryTarget = true;
            qualityRows.push_back(bigQuality);
            speedRows.push_back(bigSpeed);
        }
        if (options.batch) {
            BatchBenchSetup batch;
            batch.cli = tools.cli;
            batch.work = tools.work;
            batch.keep = tools.keep;
            // --quick gives one run, an explicit --reps is used as given, and three otherwise.
            batch.reps = options.quick ? 1 : options.repsGiven ? options.reps : 3;
            progress("[" + std::to_string(++step) + "/" + std::to_string(steps) + "] batch: " +
                     std::to_string(batch.files) + " files of " + std::to_string(batch.minutes) + " min, " +
                     std::to_string(batch.reps) + " run(s) each");
            batchSection = batchBenchSection(batch, batchFailures);
        }
    } catch (const std::exception& e) {
        // Any exception ends the bench without a report, and the work folder stays for inspection.
        std::fprintf(stderr, "tonoclar-bench: %s\n", e.what());
        std::fprintf(stderr, "Work folder left in place: %s\n", tools.work.string().c_str());
        return 1;
    }

    // Failures from every table, the batch section and the finder add up here into one count.
    int failures = 0;
    const std::string commit = commitText();
    std::string report;
    report += "Tonoclar benchmark, " + nowText() + (commit.empty() ? "" : ", commit " + commit) + "\n";
    report += "Machine: " + machineText() + "\n";
    report += "Files: 48 kHz 16-bit, " + std::to_string(options.minutes) + " min" + (options.big ? " (and one of 2 GB)" : "") +
              ", tone over " + std::to_string(stretchPattern(chunks).size()) +
              " chunk-aligned stretches; tonoclar-cli with default settings, no Tonoclar.ini.\n";
    // The chain is written out with the default settings, so the reader can repeat the SoX run by
    // hand.
    report += "SoX run: the whole file through `sox SRC OUT " + chainText(bandRejectChain(tools.defaults, 15625)) +
              "` (chain centred on the removal frequency).\n\n";
    report += "Quality\n";
    report += qualityTable(qualityRows, notes, failures);
    report += "\nSpectrograms (" + levelText(SpectrogramToneLevelDb) + " tone; computed in the bench from the material and the result)\n";
    report += spectrogramTable(qualityRows, failures);
    report += "\nSpeed (medians of side-by-side runs, in rotating order; ratios to the SoX run on the same file)\n";
    report += speedTable(speedRows, notes, failures);
    report += "\nThe denoise job with --spectrogram PICTURE.png (medians as above; the picture drawn and written included)\n";
    report += spectrogramSpeedTable(speedRows, failures);
    if (!batchSection.empty()) report += "\n" + batchSection;
    // Batch failures count even though the batch section is only appended when it has text.
    failures += batchFailures;
    report += "\nTargets: recall and precision >= 99% at -40 dB and louder; attenuation in segments >= 40 dB (50 dB with\n"
              "\"auto\", the frequency found in the file); no differing sample values outside the noise segments. Speed,\n"
              "on the 10-minute stereo file: denoise job <= 1.15x the SoX run with the frequency typed, <= 1.25x with\n"
              "\"auto\" (the finder's time included); analyze job (10%) <= 0.1x, with \"auto\" too; own work (job wall\n"
              "time less the time SoX children run) <= 10% of the denoise job with the frequency typed; on the 2 GB\n"
              "file (\"auto\") denoise job <= 1.3x; peak memory of the denoise job (ru_maxrss, SoX children included)\n"
              "<= 64 MB on both. Other rows are for information. Load: the one-minute load average before and after\n"
              "the row's runs (other work on the machine; the ratios are taken side by side, so the SoX run and the\n"
              "jobs see about the same load).\n";
    report += "Spectrograms: the tone's row in \"Before\" >= 20 dB above the median of its column in every stretch\n"
              "chunk (boundary chunks aside); in \"After\", over the stretch chunks inside the segments (fade chunks aside),\n"
              "< 3 dB in the median column (where only noise is left in the tone's row, single columns stand higher by chance);\n"
              "computing both <= 0.1x the SoX run on the stereo file of 10 minutes (the FFTs of every source chunk and\n"
              "of the result's chunks in the segments, without the reading the job does anyway); \"Picture\": drawing\n"
              "the terminal program's picture and writing it (the first of the process), for information; the wall time the\n"
              "option adds to the denoise job, drawing the picture included, is shown beside it for information (it\n"
              "is the difference of two medians of a few seconds each, so a busy machine blurs it); peak memory of\n"
              "the denoise job with the option <= 64 MB, also on the 2 GB file.\n";
    report += "Recall/precision: per chunk, detected = the denoise log's segments less one fade chunk at each end;\n"
              "the two chunks at each stretch boundary (the last one before it, the first one after it) count neither\n"
              "way. Attenuation: tone energy (Goertzel at the tone frequency, Hann window, per chunk and channel) of\n"
              "the source over the result, inside the stretches without their boundary chunks; \"in segments\" over the\n"
              "chunks the program filtered, \"all\" over every one, missed chunks included. Differing: sample values\n"
              "unlike the source's outside the program's noise segments (fade chunks belong to the segments).\n";
    if (!finderReport.empty()) {
        report += "\nTone finder (the \"auto\" noise frequency)\n" + finderTargets() + finderReport;
        failures += finderFailures;
    }
    if (!notes.empty()) {
        report += "\nNotes\n";
        for (std::size_t i = 0; i < notes.size(); ++i) report += std::to_string(i + 1) + ". " + notes[i] + "\n";
    }
    // The exit code stays 0 however many figures miss their target; only the text says so.
    report += "\n" + std::string(failures ? std::to_string(failures) + " figure(s) miss their target." : "Every figure meets its target.") + "\n";
    std::fputs("\n", stdout);
    std::fputs(report.c_str(), stdout);

    std::string figures = options.figures;
#ifdef TONOCLAR_SOURCE_DIR
    // The default figures path is used only for a full ten-minute run that is neither --quick nor
    // --batch-only, and only when the build names the source folder.
    if (figures.empty() && options.minutes == 10 && !options.quick && !options.batchOnly) figures = std::string(TONOCLAR_SOURCE_DIR) + "/bench/README-figures.md";
#endif
    if (!figures.empty() && !options.noFigures) {
        std::ofstream out(figures);
        out << "## Measured quality and speed\n\n"
            << "`scripts/bench` makes its own test files, runs `tonoclar-cli` on them next to the whole-file SoX\n"
            << "band-reject run and prints one table (`--quick` for a one-minute smoke run, `--big` adds a 2 GB\n"
            << "stereo file, `--help` for the rest). Latest run (" << nowText() << ", " << machineText()
            << "):\n\n```text\n" << report << "```\n";
        // The stream's state after writing tells whether the file was written.
        if (out) progress("Figures written to " + figures);
        else progress("Cannot write " + figures);
    }
    // The work folder is removed only on success without --keep; early error exits leave it in
    // place.
    if (!options.keep) fs::remove_all(tools.work);
    return 0;
}
