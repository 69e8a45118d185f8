/*
 * Runs the tone-finder benchmark. For each program kind and channel count it synthesises the
 * material once, then for each chosen case adds a sine in three stretches (or nothing, or short
 * notes), writes the case as a WAV file and runs this same executable as a child in --find-tone
 * mode, once over the whole file and once over 10% of the chunks. Where asked, the case also goes
 * through the CLI's /denoise auto, and the tone's energy before and after gives the cut. The rows
 * are judged against the constants below and rendered as one table; speed rows time the finder
 * against a SoX band-reject run and read its peak memory. finderMain is the child side and prints
 * the single line that runFinder parses.
 */
#include "bench/FinderBench.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <numbers>
#include <sstream>
#include <stdexcept>
#include <string>

#include "bench/ChildRun.h"
#include "bench/Figures.h"
#include "bench/Material.h"
#include "bench/TextTable.h"
#include "bench/WavFiles.h"
#include "detect/ToneFinder.h"

namespace fs = std::filesystem;

namespace bench {

namespace {

// Targets (the figures): found within 0.5 Hz at -40 dBFS and louder,
// and at -50 dBFS under speech; an analysis's answer within 2 Hz; no find in a
// file without a tone; the finder at most a tenth of the SoX run; 64 MB.
constexpr double WholeFileToleranceHz = 0.5;
// Analyses look at fewer chunks, so their answer may stray four times as far as a whole-file
// answer (2 Hz against 0.5 Hz).
constexpr double AnalysisToleranceHz = 2.0;
// The finder's median wall time over the SoX run's median wall time; 0.1 means at most a tenth.
constexpr double TimeRatioTarget = 0.1;
// Compared against the child's VmHWM figure in kB, divided by 1024.
constexpr double PeakMemoryTargetMb = 64;
// Passed to the child as its PERCENT argument, formatted with no decimals.
constexpr double AnalysisPercent = 10;
// The tone at least this much weaker after /denoise auto, at -40 dBFS and louder.
constexpr double AutoCutTargetDb = 50;

// What an analysis of the program looks at: evenly spread 250 ms chunks.
constexpr int ChunkFrames = FramesPerChunk;




// Flushed at once so each progress line shows while the long child runs go on.
void progress(const std::string& text)
{
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
}

// ---- the finder as the jobs run it ----------------------------------------------

std::vector<int64_t> analysedChunkStarts(int64_t frames, double percent, double& secondsPerChunk)
{
    // Only whole chunks count, so a tail shorter than a chunk is never analysed. With 2400 chunks
    // at 10%, 240 are analysed and q is 10: starts at chunks 0, 10, 20 and so on, and
    // secondsPerChunk covers the ten chunks each analysed one stands for. At least one chunk is
    // analysed even when rounding gives none; with no whole chunk, q is 0 and the only start is 0.
    const int64_t chunks = frames / ChunkFrames;
    const int64_t analysed = std::max<int64_t>(1, std::llround(static_cast<double>(chunks) * percent / 100.0));
    const double q = static_cast<double>(chunks) / static_cast<double>(analysed);
    secondsPerChunk = q * ChunkFrames / SampleRate;
    std::vector<int64_t> starts;
    // Rounding r × q spreads the starts when q is fractional: 25 chunks at 10% give 3 analysed
    // (2.5 rounds up), q = 8.33, starts at chunks 0, 8 and 17.
    for (int64_t r = 0; r < analysed; ++r) starts.push_back(std::llround(static_cast<double>(r) * q) * ChunkFrames);
    return starts;
}

// ran is false when the child failed or its line did not parse; found, hz and the rest mean
// something only when ran is true, while wall and cpu are filled either way.
struct FinderAnswer {
    bool ran = false;
    bool found = false;
    double hz = 0;
    double prominenceDb = 0;
    double presentSeconds = 0;
    double wall = 0;
    double cpu = 0;
    long maxRssKb = 0;  // the finder's own peak memory
    std::string error;
};

// A percent of 0 runs the whole-file search; any other percent is passed as a whole number and
// finderMain turns it into chunk starts through analysedChunkStarts.
FinderAnswer runFinder(const FinderBenchSetup& setup, const std::string& file, double percent)
{
    FinderAnswer answer;
    const std::string out = (fs::path(setup.work) / "finder.out").string();
    const std::string err = (fs::path(setup.work) / "finder.err").string();
    std::vector<std::string> args{"--find-tone", file};
    if (percent > 0) args.push_back(fixed(percent, 0));
    // Output and errors go to fixed files in the work folder, so each run overwrites the previous
    // run's files.
    const ChildResult child = runChild(setup.benchExe, args, setup.work, {}, out, err);
    answer.wall = child.wall();
    answer.cpu = child.cpuSeconds;
    std::ifstream in(out);
    std::string word;
    in >> word >> answer.hz >> answer.prominenceDb >> answer.presentSeconds >> answer.maxRssKb;
    // The words are read in the order finderMain prints them; a failed exit or a short line turns
    // into error text with the first line the child wrote to stderr.
    if (!child.ok() || !in) {
        std::ifstream why(err);
        std::string line;
        std::getline(why, line);
        answer.error = "finder: " + child.describe() + (line.empty() ? "" : ": " + line);
        return answer;
    }
    answer.ran = true;
    // On "none" the hz and prominence fields still hold the best candidate, which answerText
    // shows.
    answer.found = word == "found";
    return answer;
}

// ---- material ------------------------------------------------------------------

struct ToneSpec {
    double hz = 0;     // 0: no tone
    // The sine's peak level in dBFS, turned into an amplitude by addTone.
    double db = -40;
    double share = 0;  // of the file
};

// The tone's stretches: three of equal length spread over the file (one in a
// short file), the share of the file given.
std::vector<std::pair<int64_t, int64_t>> toneStretches(int64_t frames, double share, int minutes)
{
    std::vector<std::pair<int64_t, int64_t>> stretches;
    // With a 10-minute file and a share of 0.3, three stretches each take a tenth of the frames
    // and start at 8%, 42% and 72%; under 5 minutes a single stretch starts at 30% and takes the
    // whole share.
    const std::vector<double> starts = minutes >= 5 ? std::vector<double>{0.08, 0.42, 0.72} : std::vector<double>{0.3};
    const auto length = static_cast<int64_t>(share * static_cast<double>(frames) / static_cast<double>(starts.size()));
    for (double s : starts) {
        const auto first = static_cast<int64_t>(s * static_cast<double>(frames));
        // The end is clamped so a stretch never runs past the last frame.
        stretches.push_back({first, std::min(frames, first + length)});
    }
    return stretches;
}

// Adds a steady sine at its stretches, with 10 ms ramps.
void addTone(std::vector<int16_t>& samples, int channels, const ToneSpec& tone, int minutes)
{
    // A case without a tone keeps its samples unchanged.
    if (tone.hz <= 0) return;
    const auto frames = static_cast<int64_t>(samples.size() / static_cast<std::size_t>(channels));
    // At -40 dBFS the amplitude is 32768 × 0.01 = 327.68 sample units.
    const double amplitude = 32768.0 * std::pow(10.0, tone.db / 20.0);
    const double omega = 2.0 * std::numbers::pi * tone.hz / SampleRate;
    constexpr int64_t Ramp = SampleRate / 100;
    for (const auto& [first, end] : toneStretches(frames, tone.share, minutes)) {
        for (int64_t n = first; n < end; ++n) {
            double gate = 1.0;
            // A raised-cosine gate rises over the first Ramp frames of a stretch and falls over
            // its last Ramp frames; between them it stays at 1.
            if (n - first < Ramp) gate = 0.5 - 0.5 * std::cos(std::numbers::pi * static_cast<double>(n - first) / Ramp);
            else if (end - 1 - n < Ramp) gate = 0.5 - 0.5 * std::cos(std::numbers::pi * static_cast<double>(end - 1 - n) / Ramp);
            // The phase from the frame number, so the tone runs on through the file.
            const double phase = static_cast<double>(std::fmod(static_cast<long double>(omega) * static_cast<long double>(n),
                                                              2.0L * std::numbers::pi_v<long double>));
            const double value = amplitude * gate * std::sin(phase);
            for (int c = 0; c < channels; ++c) {
                int16_t& s = samples[static_cast<std::size_t>(n * channels + c)];
                // The tone is added on every channel; clamping keeps a sum beyond the 16-bit range
                // at its limit instead of wrapping.
                s = static_cast<int16_t>(std::clamp(std::nearbyint(s + value), -32768.0, 32767.0));
            }
        }
    }
}

// Steady synthetic notes in the band, each shorter than 3 s, on five pitches
// that come back again and again, though never sooner than 3 s after they
// stopped (a 1.37 s frame cannot tell a note from the next one on the same
// pitch when less lies between them): no whistle, however long they sound in
// all.
void addNotes(std::vector<int16_t>& samples, int channels, uint32_t seed)
{
    static constexpr double Pitches[] = {14080.0, 14917.2, 15804.3, 16744.0, 17298.0};
    constexpr std::size_t PitchCount = std::size(Pitches);
    const auto frames = static_cast<int64_t>(samples.size() / static_cast<std::size_t>(channels));
    // Seeded with the case number, so each notes case gets its own sequence and the same one on
    // every run.
    uint64_t state = seed * 2654435761u + 1;
    auto uniform = [&] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // The top 53 bits of the state scaled into [0, 1).
        return static_cast<double>(state >> 11) * 0x1.0p-53;
    };
    constexpr int64_t Ramp = SampleRate / 100;
    constexpr int64_t Rest = 3 * SampleRate;
    std::vector<int64_t> free(PitchCount, 0);  // when each pitch may sound again
    // The first note starts one second into the file.
    int64_t at = SampleRate;
    while (at < frames) {
        // A random pitch, then the next free one in turn if it is still resting.
        std::size_t pitch = static_cast<std::size_t>(uniform() * PitchCount) % PitchCount;
        while (free[pitch] > at) pitch = (pitch + 1) % PitchCount;  // one is always free: notes last under 3 s
        const double hz = Pitches[pitch];
        const auto length = static_cast<int64_t>((0.4 + 2.5 * uniform()) * SampleRate);  // under 2.9 s
        // Each note gets its own level between -30 and -40 dBFS.
        const double amplitude = 32768.0 * std::pow(10.0, (-30.0 - 10.0 * uniform()) / 20.0);
        const double omega = 2.0 * std::numbers::pi * hz / SampleRate;
        const int64_t end = std::min(frames, at + length);
        for (int64_t n = at; n < end; ++n) {
            double gate = 1.0;
            // Linear 10 ms ramps at both ends of each note.
            if (n - at < Ramp) gate = static_cast<double>(n - at) / Ramp;
            else if (end - 1 - n < Ramp) gate = static_cast<double>(end - 1 - n) / Ramp;
            // The phase starts again at zero with each note.
            const double value = amplitude * gate * std::sin(omega * static_cast<double>(n - at));
            for (int c = 0; c < channels; ++c) {
                int16_t& s = samples[static_cast<std::size_t>(n * channels + c)];
                s = static_cast<int16_t>(std::clamp(std::nearbyint(s + value), -32768.0, 32767.0));
            }
        }
        // The pitch is blocked for Rest frames after its note ends; this rest is what keeps notes
        // on one pitch from merging into a long tone.
        free[pitch] = end + Rest;
        // The gap before the next note is 0.3 to 3 s.
        at = end + static_cast<int64_t>((0.3 + 2.7 * uniform()) * SampleRate);
    }
}

std::vector<int16_t> readSamples(const std::string& path)
{
    const WavLayout layout = readWavLayout(path);
    // The whole data chunk is read into memory as interleaved 16-bit samples; the vector shrinks
    // to the count the reader returned.
    std::vector<int16_t> samples(layout.dataBytes / 2);
    SampleReader reader(path, layout.dataOffset, layout.dataBytes);
    samples.resize(reader.read(samples.data(), samples.size()));
    return samples;
}

void writeSamples(const std::string& path, const std::vector<int16_t>& samples, int channels)
{
    // The frame count is the number of samples over the channel count.
    WavWriter writer(path, channels, samples.size() / static_cast<std::size_t>(channels));
    writer.write(samples.data(), samples.size());
    writer.close();
}

// ---- cases ---------------------------------------------------------------------

struct FinderCase {
    ProgramKind kind = ProgramKind::Music;
    int channels = 2;
    ToneSpec tone;
    bool notes = false;
};

// Both the synthetic speech-like material and the spoken text count as speech.
bool underSpeech(ProgramKind kind) { return kind == ProgramKind::SpeechLike || kind == ProgramKind::RealSpeech; }

// The level down to which the found frequency is held to the target.
bool heldToTarget(const FinderCase& c) { return c.tone.db >= -40 || (c.tone.db >= -50 && underSpeech(c.kind)); }

std::string fileText(const FinderCase& c)
{
    // For example "stereo music-like + notes < 3 s".
    std::string text = std::string(c.channels == 2 ? "stereo " : "mono ") + programKindName(c.kind);
    if (c.notes) text += " + notes < 3 s";
    return text;
}

std::string toneText(const FinderCase& c)
{
    // For example "15625 Hz -40 dB, 20%".
    if (c.tone.hz <= 0) return "none";
    std::ostringstream text;
    text << c.tone.hz << " Hz " << fixed(c.tone.db, 0) << " dB, " << fixed(100 * c.tone.share, 0) << "%";
    return text.str();
}

// whole is the full-file search and analysis the 10% search, both run on the same case file.
struct FinderRow {
    FinderCase c;
    FinderAnswer whole, analysis;
    // tonoclar-cli FILE /denoise auto: how much weaker the tone is inside
    // its stretches (NaN when not run), or whether a file without a tone was
    // left alone.
    double cutDb = std::numeric_limits<double>::quiet_NaN();
    // True only when the denoise job exited without error.
    bool ran = false;
    // Looked at only for a case without a tone.
    bool leftAlone = false;
    // When not empty, denoiseText reports this error ahead of any figure.
    std::string denoiseError;
};

// Tone energy at `hz` (Goertzel, Hann window, 250 ms blocks, every channel)
// inside the stretches, a second in from each end.
double toneEnergy(const std::vector<int16_t>& samples, int channels, double hz,
                  const std::vector<std::pair<int64_t, int64_t>>& stretches)
{
    // Goertzel coefficient 2·cos(2π·hz/SampleRate) for the tone's own frequency.
    const double coefficient = 2.0 * std::cos(2.0 * std::numbers::pi * hz / SampleRate);
    double energy = 0;
    const auto frames = static_cast<int64_t>(samples.size() / static_cast<std::size_t>(channels));
    for (const auto& [first, end] : stretches) {
        // Blocks start a second into each stretch and end a second before its end, which leaves
        // out the ramps; a stretch shorter than two seconds plus a chunk contributes nothing.
        for (int64_t block = first + SampleRate; block + ChunkFrames <= std::min(end - SampleRate, frames); block += ChunkFrames) {
            for (int ch = 0; ch < channels; ++ch) {
                double s1 = 0, s2 = 0;
                for (int n = 0; n < ChunkFrames; ++n) {
                    // Hann weight for each sample of the block.
                    const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * n / ChunkFrames);
                    const double s0 = w * samples[static_cast<std::size_t>((block + n) * channels + ch)] + coefficient * s1 - s2;
                    s2 = s1;
                    s1 = s0;
                }
                // Goertzel power s1² + s2² − c·s1·s2, summed over every block and channel; only
                // the before/after ratio is used, so the absolute scale does not matter.
                energy += s1 * s1 + s2 * s2 - coefficient * s1 * s2;
            }
        }
    }
    return energy;
}

// A folder of the bench's own with a copy of tonoclar-cli (no Tonoclar.ini:
// the defaults hold) and a temporary folder for its jobs.
struct DenoiseFolder {
    // program holds the CLI's copy; temp becomes the job's TMPDIR.
    fs::path program, temp;
};

void denoiseWithAuto(const FinderBenchSetup& setup, const DenoiseFolder& folder, const std::string& file,
                     const std::vector<int16_t>& before, int channels, const FinderCase& c, int minutes, FinderRow& row)
{
    const fs::path err = fs::path(setup.work) / "denoise.err";
    // The job gets TMPDIR pointed at the bench's own folder; its stdout is not kept, only its
    // stderr.
    const ChildResult job = runChild((folder.program / "tonoclar-cli").string(), {file, "/denoise", "auto"}, setup.work,
                                     {"TMPDIR=" + folder.temp.string()}, "", err.string());
    // The job leaves a .bak copy next to the file when it changed it; for a file without a tone, a
    // missing copy is taken as left alone.
    const fs::path backup = fs::path(file).replace_extension(".bak");
    if (!job.ok()) {
        std::ifstream why(err);
        std::getline(why, row.denoiseError);
        row.denoiseError = "tonoclar-cli /denoise auto: " + job.describe() + (row.denoiseError.empty() ? "" : ": " + row.denoiseError);
        return;
    }
    row.ran = true;
    if (c.tone.hz <= 0) {
        row.leftAlone = !fs::exists(backup);
    } else {
        const auto frames = static_cast<int64_t>(before.size() / static_cast<std::size_t>(channels));
        const auto stretches = toneStretches(frames, c.tone.share, minutes);
        // The job rewrites the file in place, so the samples after it are read back from the same
        // path.
        const double after = toneEnergy(readSamples(file), channels, c.tone.hz, stretches);
        // Cut = 10·log10(before/after), with after floored at 1e-30 so a tone removed entirely
        // gives a large finite figure, which denoiseText caps at 120 dB.
        row.cutDb = 10.0 * std::log10(toneEnergy(before, channels, c.tone.hz, stretches) / std::max(after, 1e-30));
    }
    // The backup and the job's .log are removed so they do not collect in the work folder from
    // case to case.
    fs::remove(backup);
    fs::remove(fs::path(file).replace_extension(".log"));
}

// "found 15625.0 Hz (+0.03), 34 dB, 120 s" judged against the case.
std::string answerText(const FinderCase& c, const FinderAnswer& a, double tolerance, bool judged, int& failures)
{
    // A failed run counts as a failure whether or not its case is judged.
    if (!a.ran) {
        ++failures;
        return "FAIL: " + a.error;
    }
    std::string text;
    bool pass;
    if (a.found) {
        text = fixed(a.hz, 2) + " Hz";
        // The signed deviation from the true frequency: 15625.03 Hz against 15625 Hz shows
        // "(+0.03)".
        if (c.tone.hz > 0) text += " (" + std::string(a.hz >= c.tone.hz ? "+" : "") + fixed(a.hz - c.tone.hz, 2) + ")";
        text += ", " + fixed(a.prominenceDb, 0) + " dB, " + fixed(a.presentSeconds, 0) + " s";
        // Anything found in a file without a tone fails.
        pass = c.tone.hz > 0 && std::abs(a.hz - c.tone.hz) <= tolerance;
    } else {
        text = "none";
        // When nothing was found, the best candidate is shown if it had any prominence.
        if (a.prominenceDb > 0) text += " (best " + fixed(a.hz, 1) + " Hz, " + fixed(a.prominenceDb, 0) + " dB)";
        pass = c.tone.hz <= 0;
    }
    // A file without a tone is always judged: nothing may be found there.
    if (judged || c.tone.hz <= 0) {
        // A false pass adds 1 to the count, a true one adds 0.
        failures += !pass;
        text += mark(pass);
    }
    return text;
}

std::string denoiseText(const FinderRow& r, int& failures)
{
    if (!r.denoiseError.empty()) {
        ++failures;
        return "FAIL: " + r.denoiseError;
    }
    // An empty cell where no denoise job was run for the row.
    if (!r.ran) return "";
    if (r.c.tone.hz <= 0) {
        failures += !r.leftAlone;
        return std::string(r.leftAlone ? "nothing removed" : "changed the file") + mark(r.leftAlone);
    }
    // The cut must reach 50 dB.
    const bool pass = r.cutDb >= AutoCutTargetDb;
    failures += !pass;
    return fixed(std::min(r.cutDb, 120.0), 1) + " dB" + mark(pass);
}

}  // namespace

// The child mode needs at least the flag and a file.
bool invokedAsFinder(int argc, char** argv) { return argc >= 3 && std::string(argv[1]) == "--find-tone"; }

int finderMain(int argc, char** argv)
{
    try {
        // The file path; argv[3], when present, is PERCENT.
        const std::string path = argv[2];
        const WavLayout layout = readWavLayout(path);
        SampleData data;
        data.path = path;
        data.dataStart = static_cast<int64_t>(layout.dataOffset);
        data.dataBytes = static_cast<int64_t>(layout.dataBytes);
        data.channels = layout.channels;
        data.sampleRate = layout.sampleRate;
        FoundTone tone;
        if (argc >= 4) {
            const ToneSearch search = chunkToneSearch();
            double secondsPerChunk = 0;
            // std::stod throws on a PERCENT that is not a number, which ends in the catch below
            // with exit code 1.
            const std::vector<int64_t> starts = analysedChunkStarts(data.frames(), std::stod(argv[3]), secondsPerChunk);
            tone = findToneAroundChunks(data, starts, ChunkFrames, secondsPerChunk, search);
        } else {
            tone = findToneInFile(data, ToneSearch{});
        }
        // The peak memory of this program since it started (a parent's pages
        // shared before exec would count in the rusage figure).
        long peakKb = 0;
        // Linux's /proc status of this process; the VmHWM line holds the peak resident size in kB.
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmHWM:", 0) == 0) peakKb = std::stol(line.substr(6));
        // One line in the order runFinder reads it: word, frequency, prominence, seconds present,
        // peak kB.
        std::printf("%s %.4f %.2f %.2f %ld\n", tone.found ? "found" : "none", tone.frequencyHz, tone.prominenceDb,
                    tone.presentSeconds, peakKb);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}

std::string runFinderBench(const FinderBenchSetup& setup, int& failures)
{
    std::vector<std::string> notes;
    const fs::path work = setup.work;
    // The work folder must exist before material, case files and child outputs are written into
    // it.
    fs::create_directories(work);
    DenoiseFolder denoise{work / "program", work / "tmp"};
    if (setup.denoise) {
        for (const fs::path& p : {denoise.program, denoise.temp}) fs::create_directories(p);
        // Copied into a folder of its own so the job runs with no settings file beside it.
        fs::copy_file(setup.cli, denoise.program / "tonoclar-cli", fs::copy_options::overwrite_existing);
    }
    const int64_t frames = static_cast<int64_t>(setup.minutes) * 60 * SampleRate + 7000;

    // The program material: every kind the bench has, the recorded drum kit
    // when it is installed.
    std::vector<ProgramKind> kinds{ProgramKind::Music, ProgramKind::SpeechLike};
    std::string whyNot;
    // One synthesised speech recording serves every real-speech material; when it is empty the
    // kind is left out and the reason goes into the notes.
    const std::vector<int16_t> speech = synthesizeSpeech(work.string(), setup.sox, whyNot);
    if (!speech.empty()) kinds.push_back(ProgramKind::RealSpeech);
    else notes.push_back("Real speech skipped: " + whyNot + ".");
    whyNot.clear();
    const DrumKit drums = loadDrumKit(work.string(), setup.sox, whyNot);
    // Only the ride cymbals are required for the drum kind.
    if (!drums.rides.empty()) kinds.push_back(ProgramKind::Cymbals);
    else notes.push_back("Drums skipped: " + whyNot + ".");

    static constexpr double Frequencies[] = {15625, 15734.264, 15060, 16341, 14873.5, 17012.25};
    static constexpr double Levels[] = {-30, -40, -50};
    static constexpr double Shares[] = {0.1, 0.2, 0.3};

    std::vector<FinderRow> rows;
    int number = 0;
    std::size_t shareAt = 0;
    for (ProgramKind kind : kinds) {
        for (int channels : {1, 2}) {
            std::vector<FinderCase> cases;
            for (double hz : Frequencies)
                for (double db : Levels) cases.push_back({kind, channels, {hz, db, Shares[shareAt++ % 3]}, false});
            // One case without a tone per block, and for music a second one with short notes, so
            // music blocks hold 20 cases and the others 19.
            cases.push_back({kind, channels, {}, false});
            if (kind == ProgramKind::Music) cases.push_back({kind, channels, {}, true});
            // Only the cases asked for (numbered across the whole table).
            std::vector<std::pair<int, FinderCase>> chosen;
            for (const FinderCase& c : cases) {
                // Cases are numbered whether chosen or not, so a case keeps its number however few
                // are asked for; the numbers do depend on which kinds could be installed.
                ++number;
                if (setup.cases.empty() || std::find(setup.cases.begin(), setup.cases.end(), number) != setup.cases.end())
                    chosen.push_back({number, c});
            }
            // No material is synthesised for a block with no chosen case.
            if (chosen.empty()) continue;
            MaterialSpec spec;
            spec.kind = kind;
            spec.channels = channels;
            spec.chunks = frames / FramesPerChunk;
            spec.tailFrames = frames % FramesPerChunk;
            // The seed differs per kind and channel count, so each block has its own material,
            // shared by all its cases.
            spec.seed = 500u + 2u * static_cast<uint32_t>(kind) + static_cast<uint32_t>(channels);
            spec.speech = &speech;
            spec.drums = &drums;
            // At -200 dB any tone in the material lies far below one 16-bit step; each case adds
            // its own tone later.
            spec.toneDb = -200;
            const std::string programPath = (work / "finder-program.wav").string();
            writeMaterial(spec, programPath);
            // The material is read back once and its file removed; each case starts from a copy of
            // these samples.
            const std::vector<int16_t> program = readSamples(programPath);
            fs::remove(programPath);
            for (const auto& [n, c] : chosen) {
                const std::string file = (work / ("finder-case-" + std::to_string(n) + ".wav")).string();
                progress("[finder " + std::to_string(n) + "] " + fileText(c) + ", tone " + toneText(c));
                std::vector<int16_t> samples = program;
                addTone(samples, channels, c.tone, setup.minutes);
                if (c.notes) addNotes(samples, channels, static_cast<uint32_t>(n));
                writeSamples(file, samples, channels);
                FinderRow row;
                row.c = c;
                // The whole-file search runs first, then the 10% analysis on the same file.
                row.whole = runFinder(setup, file, 0);
                row.analysis = runFinder(setup, file, AnalysisPercent);
                // The denoise job with "auto", where the cut is held to a target.
                if (setup.denoise && (c.tone.hz <= 0 || c.tone.db >= -40))
                    denoiseWithAuto(setup, denoise, file, samples, channels, c, setup.minutes, row);
                progress("  " + (row.whole.found ? fixed(row.whole.hz, 3) + " Hz, " + fixed(row.whole.prominenceDb, 1) + " dB"
                                                 : std::string("none")) +
                         " in " + fixed(row.whole.wall, 2) + " s; analysis: " +
                         (row.analysis.found ? fixed(row.analysis.hz, 2) + " Hz" : std::string("none")));
                rows.push_back(row);
                // The case file is removed unless the setup asks to keep it.
                if (!setup.keep) fs::remove(file);
            }
        }
    }

    TextTable table({"File", "Tone (share of file)", "Found in the whole file", "Found in 10% of the chunks", "Time",
                     "/denoise auto"},
                    2);
    for (const FinderRow& r : rows) {
        // Whether a found frequency is held to its tolerance; files without a tone are judged in
        // answerText anyway.
        const bool judged = heldToTarget(r.c);
        // Each cell adds its own misses to failures: the whole-file answer, the analysis answer
        // and the denoise cut.
        table.addRow({fileText(r.c), toneText(r.c), answerText(r.c, r.whole, WholeFileToleranceHz, judged, failures),
                      answerText(r.c, r.analysis, AnalysisToleranceHz, judged, failures), fixed(r.whole.wall, 2) + " s",
                      denoiseText(r, failures)});
    }
    std::string report = table.render();

    // Speed: the finder over the whole ten-minute stereo file next to the
    // whole-file SoX band-reject run; peak memory on the 2 GB file.
    if (setup.speed || setup.big) {
        TextTable speed({"File", "Runs", "SoX run", "Finder", "Finder, 10% of the chunks", "Processor time: finder / SoX",
                         "Finder peak memory"},
                        2);
        // Writes one stereo music file with a -40 dB tone, runs SoX and both finder searches reps
        // times, and adds one row of medians.
        auto measure = [&](const std::string& label, int64_t fileFrames, int reps, bool timeTarget, bool memoryTarget) {
            MaterialSpec spec;
            spec.kind = ProgramKind::Music;
            spec.channels = 2;
            spec.chunks = fileFrames / FramesPerChunk;
            spec.tailFrames = fileFrames % FramesPerChunk;
            spec.toneHz = 15734.264;
            spec.toneDb = -40;
            // A single stretch from a third of the chunks, a fifth of the file long.
            spec.stretches = {{spec.chunks / 3, spec.chunks / 3 + spec.chunks / 5}};
            spec.seed = 4242;
            const std::string path = (work / "finder-speed.wav").string();
            progress("[finder speed] " + label);
            writeMaterial(spec, path);
            std::vector<double> sox, finder, analysis, soxCpu, finderCpu;
            long peakKb = 0;
            const std::string soxOut = (work / "finder-sox.wav").string();
            for (int r = 0; r < reps; ++r) {
                std::vector<std::string> args{path, soxOut};
                args.insert(args.end(), setup.soxChain.begin(), setup.soxChain.end());
                // The SoX run writes a second file that is removed after each repetition; only
                // runs that succeeded enter the medians.
                const ChildResult s = runChild(setup.sox, args, work.string(), {}, "", "");
                if (s.ok()) {
                    sox.push_back(s.wall());
                    soxCpu.push_back(s.cpuSeconds);
                }
                fs::remove(soxOut);
                const FinderAnswer whole = runFinder(setup, path, 0);
                if (whole.ran) {
                    finder.push_back(whole.wall);
                    finderCpu.push_back(whole.cpu);
                }
                else notes.push_back(label + ": " + whole.error);
                // The highest peak memory seen over all repetitions.
                peakKb = std::max(peakKb, whole.maxRssKb);
                const FinderAnswer part = runFinder(setup, path, AnalysisPercent);
                if (part.ran) analysis.push_back(part.wall);
                progress("  repetition " + std::to_string(r + 1) + ": SoX " + (s.ok() ? fixed(s.wall(), 2) : "-") +
                         " s, finder " + fixed(whole.wall, 2) + " s, 10% " + fixed(part.wall, 2) + " s");
            }
            fs::remove(path);
            // Failed runs are left out of the medians.
            const double soxTime = median(sox), finderTime = median(finder), analysisTime = median(analysis);
            // For example 4.2 s against 60 s gives 0.07, which meets the 0.1 target.
            const double ratio = finderTime / soxTime;
            const double peakMb = static_cast<double>(peakKb) / 1024.0;
            std::string finderText = fixed(finderTime, 3) + " s = " + fixed(ratio, 3) + "x";
            if (timeTarget) {
                const bool pass = ratio <= TimeRatioTarget;
                failures += !pass;
                finderText += mark(pass);
            }
            std::string memoryText = fixed(peakMb, 1) + " MB";
            if (memoryTarget) {
                const bool pass = peakMb <= PeakMemoryTargetMb;
                failures += !pass;
                memoryText += mark(pass);
            }
            const double soxCpuTime = median(soxCpu), finderCpuTime = median(finderCpu);
            speed.addRow({label, std::to_string(reps), fixed(soxTime, 2) + " s", finderText,
                          fixed(analysisTime, 3) + " s = " + fixed(analysisTime / soxTime, 3) + "x",
                          fixed(finderCpuTime, 3) + " s / " + fixed(soxCpuTime, 2) + " s = " +
                              fixed(finderCpuTime / soxCpuTime, 3) + "x",
                          memoryText});
        };
        // The time target holds only for files of at least 10 minutes.
        if (setup.speed)
            measure("stereo music-like, " + std::to_string(setup.minutes) + " min", frames, setup.reps,
                    setup.minutes >= 10, false);
        if (setup.big) {
            // 2^31 bytes less the header, over 4 bytes per 16-bit stereo frame, so the whole file
            // comes to 2 GiB.
            const int64_t bigFrames = (2147483648ll - WavWriter::HeaderBytes) / 4;
            // One run only, and only memory is held to a target there.
            measure("stereo music-like, 2 GB", bigFrames, 1, false, true);
        }
        report += "\nFinder speed (medians of wall times; ratios to the whole-file SoX band-reject run on the same file;\n"
                  "the finder computes its spectra on two threads; processor time, user and system, for information)\n" +
                  speed.render();
    }
    if (!notes.empty()) {
        report += "\nNotes on the finder table\n";
        // Notes are numbered from 1 in the order they were collected.
        for (std::size_t i = 0; i < notes.size(); ++i) report += std::to_string(i + 1) + ". " + notes[i] + "\n";
    }
    return report;
}

}  // namespace bench
