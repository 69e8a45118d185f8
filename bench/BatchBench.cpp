/*
 * Measures the batch form of the command-line tool and writes its report section. It writes
 * synthetic stereo takes and runs each once on its own as the byte-for-byte reference. It then
 * times --batch with one and two jobs over several repetitions in alternating order, and once GNU
 * parallel spreading one batch per file over two jobs, each on a fresh copy with its own temporary
 * folder. A TreeMemory sampler follows each timed run's process tree for peak memory, and medians
 * of the wall times give files per minute and speed-up, judged in a table against the targets.
 */
#include "bench/BatchBench.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <sstream>
#include <thread>

#include "bench/ChildRun.h"
#include "bench/Figures.h"
#include "bench/Material.h"
#include "bench/TextTable.h"

namespace fs = std::filesystem;

namespace bench {

namespace {

std::string fixedText(double value, int decimals)
{
    // A NaN figure shows as "n/a" instead of a number.
    return std::isnan(value) ? "n/a" : fixed(value, decimals);
}


void say(const std::string& text)
{
    // Flushed at once so progress lines appear while the long runs go on.
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
}


// The resident memory of a process and every process below it, added up,
// sampled every 20 ms while it runs; the peak is kept. Shared pages count
// once per process, so the sum is an upper bound.
class TreeMemory {
public:
    void start(pid_t root)
    {
        m_root = root;
        // The sampler thread runs until stop() sets m_done; both members it touches are atomic
        // since two threads share them.
        m_thread = std::thread([this] {
            while (!m_done) {
                m_peakKb = std::max(m_peakKb.load(), sampleKb());
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    }
    long stop()
    {
        m_done = true;
        // Joining before reading makes the returned peak final; stop() without start() finds
        // nothing to join and returns 0.
        if (m_thread.joinable()) m_thread.join();
        return m_peakKb;
    }

private:
    long sampleKb() const
    {
        std::map<pid_t, pid_t> parents;
        std::map<pid_t, long> residentKb;
        // statm counts pages: with 4096-byte pages each counts 4 KB.
        const long pageKb = ::sysconf(_SC_PAGESIZE) / 1024;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator("/proc", ec)) {
            const std::string name = entry.path().filename().string();
            // Only numeric entries of /proc are processes.
            if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
            const pid_t pid = static_cast<pid_t>(std::stol(name));
            std::ifstream statFile(entry.path() / "stat");
            std::string stat;
            std::getline(statFile, stat);
            // The command name may hold blanks and parentheses: the fields
            // after it start behind the last ')'.
            const std::size_t close = stat.rfind(')');
            // A process that ended between listing and reading leaves an empty line here and is
            // skipped.
            if (close == std::string::npos) continue;
            std::istringstream fields(stat.substr(close + 1));
            std::string state;
            pid_t parent = 0;
            // Behind the ')' come the state and then the parent's pid.
            fields >> state >> parent;
            std::ifstream statm(entry.path() / "statm");
            long size = 0, resident = 0;
            // The second statm field is the resident page count.
            statm >> size >> resident;
            parents[pid] = parent;
            residentKb[pid] = resident * pageKb;
        }
        long total = 0;
        for (const auto& [pid, kb] : residentKb) {
            // Walks up the parent chain from each process, itself included, until it meets the
            // root, reaches pid 1, or finds a parent not seen in this sample (0 ends the loop);
            // the root itself counts too.
            for (pid_t p = pid; p > 1; p = parents.count(p) ? parents[p] : 0) {
                if (p == m_root) {
                    total += kb;
                    break;
                }
            }
        }
        return total;
    }

    pid_t m_root = 0;
    std::atomic<bool> m_done{false};
    std::atomic<long> m_peakKb{0};
    std::thread m_thread;
};

// One kind of run: a wall time per repetition, the highest peak over them, and errors gathered
// across them.
struct Run {
    std::string label;
    int jobs = 1;
    std::vector<double> walls;
    long peakKb = 0;
    int identical = 0;   // of the files, in the last run
    int denoised = 0;    // summary rows saying "denoised", in the last run
    std::vector<std::string> errors;
};

std::vector<fs::path> filesIn(const fs::path& folder)
{
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".wav") files.push_back(entry.path());
    // Sorted, so files are run and compared in a fixed order by name.
    std::sort(files.begin(), files.end());
    return files;
}

int countDenoisedRows(const fs::path& csv)
{
    std::ifstream in(csv);
    std::string line;
    int rows = 0;
    // Counts lines holding ",denoised," as a middle field; a header or other rows do not match.
    while (std::getline(in, line))
        if (line.find(",denoised,") != std::string::npos) ++rows;
    return rows;
}

}  // namespace

std::string batchBenchSection(const BatchBenchSetup& setup, int& failures)
{
    const fs::path root = setup.work / "batch";
    // Leftovers of an earlier bench are removed first so they never mix with this run's files.
    fs::remove_all(root);
    const fs::path material = root / "material";
    fs::create_directories(material);

    // Four chunks per second: one minute gives 240 chunks.
    const int64_t chunks = static_cast<int64_t>(setup.minutes) * 60 * 4;
    for (int i = 0; i < setup.files; ++i) {
        MaterialSpec spec;
        spec.kind = ProgramKind::Music;
        spec.channels = 2;
        spec.chunks = chunks;
        spec.toneHz = 15625;
        spec.toneDb = -40;
        spec.stretches = stretchPattern(chunks);
        // A different seed per file, so takes differ; names run take01.wav, take02.wav and so on.
        spec.seed = 200 + static_cast<uint32_t>(i);
        char name[32];
        std::snprintf(name, sizeof name, "take%02d.wav", i + 1);
        writeMaterial(spec, (material / name).string());
    }
    const std::vector<fs::path> sources = filesIn(material);

    // A fresh copy of the material with a temporary folder of its own. SoX
    // dithers the band-reject run's output from a random seed; in its
    // repeatable mode (-R, through SOX_OPTS) runs give the same bytes, so
    // every result can be held to the single-file form's.
    auto freshFolder = [&](const std::string& name) {
        const fs::path folder = root / name;
        fs::remove_all(folder);
        fs::create_directories(folder / "data");
        fs::create_directories(folder / "tmp");
        for (const fs::path& source : sources) fs::copy_file(source, folder / "data" / source.filename());
        ::sync();
        return folder;
    };
    auto env = [](const fs::path& folder) {
        // Each run gets TMPDIR inside its own folder, and SOX_OPTS=-R for repeatable SoX output.
        return std::vector<std::string>{"TMPDIR=" + (folder / "tmp").string(), "SOX_OPTS=-R"};
    };

    const double loadBefore = loadAverage();
    say("  batch: single-file runs for reference");
    const fs::path reference = freshFolder("reference");
    std::vector<double> singleWalls;
    for (const fs::path& source : sources) {
        const fs::path file = reference / "data" / source.filename();
        const ChildResult child = runChild(setup.cli, {file.string(), "/denoise", "15625"}, reference.string(),
                                           env(reference), "", "");
        // Without a reference nothing can be compared, so a failing single-file run stops the
        // whole section.
        if (!child.ok()) throw std::runtime_error("single-file run on " + file.string() + ": " + child.describe());
        singleWalls.push_back(child.wall());
    }
    double singleTotal = 0;
    for (double wall : singleWalls) singleTotal += wall;

    // Counts files whose denoised bytes equal the reference copy's, from zero each call.
    auto compare = [&](Run& run, const fs::path& folder) {
        run.identical = 0;
        for (const fs::path& source : sources)
            if (sameFiles((folder / "data" / source.filename()).string(), (reference / "data" / source.filename()).string())) ++run.identical;
    };

    Run one{"tonoclar-cli --batch --jobs 1", 1, {}, 0, 0, 0, {}};
    Run two{"tonoclar-cli --batch --jobs 2", 2, {}, 0, 0, 0, {}};
    // Each repetition starts on a fresh copy; the memory sampler starts on the child's pid through
    // the callback and is stopped once runChild returns.
    auto batch = [&](Run& run, int rep) {
        const fs::path folder = freshFolder("jobs" + std::to_string(run.jobs));
        const fs::path csv = folder / "summary.csv";
        TreeMemory memory;
        const ChildResult child = runChild(
            setup.cli,
            {"--batch", "/denoise", "15625", "--jobs", std::to_string(run.jobs), "--summary", csv.string(),
             (folder / "data").string()},
            folder.string(), env(folder), (folder / "out.txt").string(), (folder / "err.txt").string(),
            [&](pid_t pid) { memory.start(pid); });
        // Peak memory is the highest over repetitions, while the denoised and identical counts
        // below are overwritten, so they hold the last run's.
        run.peakKb = std::max(run.peakKb, memory.stop());
        if (!child.ok()) run.errors.push_back(run.label + ": " + child.describe());
        run.walls.push_back(child.wall());
        run.denoised = countDenoisedRows(csv);
        compare(run, folder);
        say("  batch: " + run.label + ", run " + std::to_string(rep + 1) + ": " + fixedText(child.wall(), 2) + " s");
        if (!setup.keep) fs::remove_all(folder);
    };
    for (int rep = 0; rep < setup.reps; ++rep) {
        // Alternate which goes first, so neither always meets a warm cache.
        if (rep % 2 == 0) {
            batch(one, rep);
            batch(two, rep);
        } else {
            batch(two, rep);
            batch(one, rep);
        }
    }

    // GNU parallel on this host: one batch per file, two at a time, each
    // writing its own rows, joined under one header.
    Run spread{"parallel -j 2, one batch per file", 2, {}, 0, 0, 0, {}};
    // An empty path means parallel was not found, and the parallel run is skipped.
    const std::string parallel = findInPath("parallel");
    if (parallel.empty()) {
        spread.errors.push_back("GNU parallel is not installed (scripts/setup installs it)");
    } else {
        const fs::path folder = freshFolder("parallel");
        fs::create_directories(folder / "rows");
        // In GNU parallel, {} is each file after ":::" and {#} the job's sequence number, so every
        // batch writes its own rows/N.csv.
        std::vector<std::string> args{"-j", "2", setup.cli, "--batch", "/denoise", "15625", "--summary",
                                      "rows/{#}.csv", "{}", ":::"};
        for (const fs::path& source : sources) args.push_back((folder / "data" / source.filename()).string());
        TreeMemory memory;
        const ChildResult child = runChild(parallel, args, folder.string(), env(folder), (folder / "out.txt").string(),
                                           (folder / "err.txt").string(), [&](pid_t pid) { memory.start(pid); });
        spread.peakKb = memory.stop();
        if (!child.ok()) spread.errors.push_back(spread.label + ": " + child.describe());
        spread.walls.push_back(child.wall());
        // The awk pattern prints every line except the first of each file after the first, so the
        // joined CSV keeps one header: files of 3 and 2 lines give 4 lines.
        std::vector<std::string> awkArgs{"FNR > 1 || NR == 1"};
        for (const auto& entry : fs::directory_iterator(folder / "rows")) awkArgs.push_back(entry.path().string());
        const ChildResult joined = runChild("awk", awkArgs, folder.string(), {}, (folder / "all.csv").string(), "");
        if (!joined.ok()) spread.errors.push_back("awk: " + joined.describe());
        spread.denoised = countDenoisedRows(folder / "all.csv");
        compare(spread, folder);
        say("  batch: " + spread.label + ": " + fixedText(child.wall(), 2) + " s");
        if (!setup.keep) fs::remove_all(folder);
    }
    if (!setup.keep) fs::remove_all(root);

    const double loadAfter = loadAverage();
    const int files = setup.files;
    // The median wall time of --jobs 1 is the base of every speed-up.
    const double oneWall = median(one.walls);
    TextTable table({"Run", "Runs", "Wall", "Files per minute", "Speed-up", "Peak memory (per job)", "Denoised",
                     "Identical to single-file runs"},
                    1);
    std::vector<std::string> notes;
    auto row = [&](const Run& run, bool targets) {
        for (const std::string& e : run.errors) notes.push_back(e);
        const double wall = median(run.walls);
        // With 8 files, a 40 s wall gives 8 * 60 / 40 = 12 files per minute; if --jobs 1 took 40 s
        // and this run 30 s, the speed-up is 1.33.
        const double perMinute = files * 60.0 / wall;
        const double speedUp = oneWall / wall;
        const double peakMb = static_cast<double>(run.peakKb) / 1024.0;
        // Peak is split evenly over jobs: 100 MB at two jobs is 50 MB per job, within the 64 MB
        // target.
        const double perJobMb = peakMb / run.jobs;
        auto judged = [&](std::string text, bool pass) {
            // A row without targets gets no verdict and adds no failure.
            if (!targets) return text;
            failures += !pass;
            return text + (pass ? " PASS" : " FAIL");
        };
        // The identity verdict needs every file identical, every file denoised and no error.
        const bool all = run.identical == files && run.denoised == files && run.errors.empty();
        // The --jobs 1 row shows 1.00x and is not judged on speed, being its own base.
        table.addRow({
            run.label,
            std::to_string(run.walls.size()),
            fixedText(wall, 2) + " s",
            fixedText(perMinute, 1),
            run.jobs == 1 && targets ? "1.00x" : judged(fixedText(speedUp, 2) + "x", speedUp >= BatchSpeedUpTarget),
            judged(fixedText(peakMb, 1) + " MB (" + fixedText(perJobMb, 1) + " MB)", perJobMb <= BatchMemoryPerJobTargetMb),
            std::to_string(run.denoised) + "/" + std::to_string(files),
            std::to_string(run.identical) + "/" + std::to_string(files) + (all ? " PASS" : " FAIL"),
        });
        // The identity verdict counts as a failure in every row, the parallel row included.
        failures += !all;
    };
    row(one, true);
    row(two, true);
    // The parallel row is only added when parallel was found.
    if (!parallel.empty()) row(spread, false);

    std::string text = "Batch (" + std::to_string(files) + " files of " + std::to_string(setup.minutes) +
                       " min, stereo music-like, 15625 Hz -40 dB, `/denoise 15625`; medians, in alternating order; "
                       "the single-file runs one after the other took " + fixedText(singleTotal, 2) + " s)\n";
    text += table.render();
    text += "Targets: --jobs 2 at least " + fixedText(BatchSpeedUpTarget, 1) +
            " times the files per minute of --jobs 1; peak memory of the batch (resident memory of tonoclar-cli\n"
            "and every process below it, added up, sampled every 20 ms) at most " +
            fixedText(BatchMemoryPerJobTargetMb, 0) +
            " MB per running job; every result byte for byte the single-file\n"
            "form's (SoX in its repeatable mode, SOX_OPTS=-R, in both). The parallel row's speed is for information.\n";
    // hardware_concurrency may report 0; at least one core is assumed.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    text += "Load average " + fixedText(loadBefore, 1) + " before the runs and " + fixedText(loadAfter, 1) +
            " after, on " + std::to_string(cores) + " cores.";
    // A load above the core count, before or after, adds a caution about the speed-up.
    if (std::max(loadBefore, loadAfter) > cores)
        text += " Other work held the cores: the kernel shares them out by session (autogroup), so a\n"
                "second job of the batch gains little while others compete; take the speed-up from a quiet machine.";
    text += "\n";
    for (const std::string& note : notes) text += "Note: " + note + "\n";
    return text;
}

}  // namespace bench
