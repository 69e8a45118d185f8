// tonoclar-cli: the terminal front end. Same switches as the window:
//   tonoclar-cli FILE                   check the file, print playing time and chunks
//   tonoclar-cli FILE SWITCH [FREQ]     run jobs unattended
//   ... --spectrogram PICTURE.png       and draw the last job's spectrograms
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/BatchArguments.h"
#include "app/CommandLine.h"
#include "app/Job.h"
#include "app/StartUp.h"
#include "app/cli/BatchCommand.h"
#include "app/cli/TerminalFrontEnd.h"
#include "app/picture/SpectrogramFile.h"
#include "base/Session.h"
#include "base/TimeText.h"
#include "detect/WavCheck.h"
#include "report/LogFile.h"
#include "settings/ProgramPaths.h"
#include "settings/Settings.h"
#include "settings/Version.h"

namespace {

// Exit codes.
constexpr int ExitOk = 0;
constexpr int ExitFailed = 1;    // early check, error, missing file
constexpr int ExitUsage = 2;     // unknown switch or arguments
constexpr int ExitClipping = 3;  // clipping stopped the run

constexpr const char* SpectrogramOption = "--spectrogram";
// Pixel size of the spectrogram picture, the 1200x800 the usage text names.
constexpr int PictureWidth = 1200;
constexpr int PictureHeight = 800;

void printUsage(std::FILE* to, const ProgramPaths& paths)
{
    std::fputs("Usage: tonoclar-cli FILE [SWITCH [NOISE_FREQUENCY]] [--spectrogram PICTURE.png]\n       ", to);
    std::fputs(BatchUsageLine, to);
    std::fputs(
        "\n"
        "Finds and removes a steady noise tone (such as the 15625 Hz PAL line whistle)\n"
        "from a 48 kHz 16-bit mono or stereo WAV file.\n"
        "\n"
        "  FILE alone      check the file and print its playing time and chunk count\n"
        "  /check          analyze; if noise segments are found, ask whether to denoise\n"
        "                  (No when standard input is not a terminal)\n"
        "  /checklog       analyze and write the check log beside the file\n"
        "  /checkdenoise   analyze with the audibility test; denoise if noise was found\n"
        "  /denoise        denoise the file (the source is kept as a .bak backup)\n"
        "  NOISE_FREQUENCY replaces the noise frequency setting for this run (e.g. 15625);\n"
        "                  auto finds the whistle's frequency in the file (recommended)\n"
        "  --spectrogram PICTURE.png\n"
        "                  after the jobs, draw the last job's spectrogram around the\n"
        "                  noise frequency, before and after the removal (PNG, 1200x800)\n"
        "  --help, -h      print this text\n"
        "  --version       print the program's version\n"
        "\n",
        to);
    std::fprintf(to, "Settings are read from %s (defaults without it).\n", paths.IniPath.c_str());
    std::fputs(
        "Status lines go to standard output; a progress bar to standard error when it\n"
        "is a terminal. Exit codes: 0 done, 1 a job failed or stopped at a check,\n"
        "2 usage error, 3 clipping stopped the run. Ctrl-C, SIGTERM and SIGHUP stop\n"
        "the job (the source stays as it was, no partial result, no temporary file)\n"
        "and exit with 128 + the signal number.\n"
        "\n",
        to);
    std::fputs(BatchHelp, to);
}

// Drives one run of the terminal program: parses the arguments, checks the WAV file, then runs
// jobs through m_ui until the run mode's steps end. m_session and m_settings carry state from one
// job to the next.
class Cli {
public:
    Cli(const char* argv0) : m_paths(ProgramPaths::forRunningProgram(argv0)), m_ui(stdout, stderr) {}

    int run(int argc, char** argv)
    {
        // The batch form takes every argument after --batch; none of the parsing below runs, only
        // the settings are loaded first.
        if (argc >= 2 && std::strcmp(argv[1], "--batch") == 0) {
            loadSettings();
            return runBatch(std::vector<std::string>(argv + 2, argv + argc), m_paths, m_settings);
        }
        std::vector<std::string> args(argv + 1, argv + argc);
        // The picture's option may stand anywhere after the file.
        for (std::size_t k = 1; k < args.size(); ++k) {
            if (args[k] != SpectrogramOption) continue;
            if (k + 1 >= args.size() || args[k + 1].empty()) {
                std::fprintf(stderr, "%s needs the name of the picture to write.\n\n", SpectrogramOption);
                printUsage(stderr, m_paths);
                return ExitUsage;
            }
            m_picturePath = args[k + 1];
            // Removing both words leaves the file, switch and frequency in their usual places, so
            // `FILE --spectrogram P.png /check` counts as `FILE /check`.
            args.erase(args.begin() + static_cast<std::ptrdiff_t>(k), args.begin() + static_cast<std::ptrdiff_t>(k) + 2);
            break;
        }
        // What remains must be one to three words: the file, an optional switch and an optional
        // frequency.
        if (args.empty() || args.size() > 3) {
            printUsage(stderr, m_paths);
            return ExitUsage;
        }
        // --help is recognised only in the file's place, even with words after it, while --version
        // counts only when it stands alone.
        if (args[0] == "--help" || args[0] == "-h") {
            printUsage(stdout, m_paths);
            return ExitOk;
        }
        if (args.size() == 1 && args[0] == "--version") {
            std::printf("tonoclar-cli %s\n", TonoclarVersion);
            return ExitOk;
        }
        // The path absolutePath returns is the one used by every later check, message and job.
        const std::string file = absolutePath(args[0]);
        std::optional<RunMode> mode;
        if (args.size() >= 2) {
            mode = parseSwitch(args[1]);
            if (!mode) {
                std::fprintf(stderr, "Unknown switch \"%s\".\n\n", args[1].c_str());
                printUsage(stderr, m_paths);
                return ExitUsage;
            }
        }
        // A picture without a switch is refused before the file is touched, since only a job
        // records spectrograms.
        if (!m_picturePath.empty() && !mode) {
            std::fprintf(stderr, "%s needs a switch: the picture shows what a job measured.\n\n", SpectrogramOption);
            printUsage(stderr, m_paths);
            return ExitUsage;
        }

        std::error_code ec;
        if (!std::filesystem::exists(file, ec)) {
            std::fprintf(stderr, "File not found: %s\n", file.c_str());
            return ExitFailed;
        }

        // Settings load only once the argument checks have passed, so a usage error never prints a
        // settings problem.
        loadSettings();
        if (!checkFile(file)) return ExitFailed;
        if (!mode) {
            std::printf("Playing Time: %s\n", m_session.playingTime.c_str());
            std::printf("Chunks: %d\n", m_session.WavInfo.chunkCount.load());
            return ExitOk;
        }

        if (m_paths.findSox().empty()) {
            std::fputs("SoX not found. Install sox or place the sox program in the Tonoclar folder.\n", stderr);
            return ExitFailed;
        }
        // The third word replaces NoiseFreq in the loaded settings for every job of this run.
        if (args.size() == 3) m_settings.NoiseFreq = args[2];
        const int code = runMode(file, *mode);
        // writePicture always runs; if it fails, a successful run becomes ExitFailed, while a
        // failing code is kept as it was.
        return writePicture() || code != ExitOk ? code : ExitFailed;
    }

private:
    void loadSettings()
    {
        LoadedSettings loaded = ::loadSettings(m_paths, m_settings);
        // An unreadable settings file only warns; the run goes on with the settings loadSettings
        // returned.
        if (loaded.source == LoadedSettings::Source::Unreadable)
            std::fprintf(stderr, "%s; using the defaults.\n", loaded.problem.c_str());
        m_settings = std::move(loaded.settings);
    }

    bool checkFile(const std::string& file)
    {
        try {
            // WavFormatOK reports a refusal as a status line through m_ui, which is why the reason
            // is read back from lastStatus below.
            if (!WavFormatOK(file, m_session.WavInfo, m_ui)) {
                // The long format line is on standard output already; the
                // other refusals are one short line that says why.
                const std::string& why = m_ui.lastStatus();
                if (why == WrongWavFormatMessage || why == WrongChannelsMessage)
                    std::fputs("The file is not a WAV file Tonoclar can process.\n", stderr);
                else
                    std::fprintf(stderr, "%s\n", why.c_str());
                return false;
            }
        } catch (const std::exception& error) {
            std::fprintf(stderr, "Error: %s\n", error.what());
            return false;
        }
        // Four chunks make a second: 1000 chunks give SecondsToTime(250).
        m_session.playingTime = SecondsToTime(m_session.WavInfo.chunkCount / 4);
        return true;
    }

    // Runs one job and prints how it went: the failure, or the results. A
    // stop signal stops it.
    JobOutcome runJob(const std::string& file, JobKind kind)
    {
        Job job(kind, file, m_settings, m_session, m_paths, m_ui);
        // Spectrograms are recorded only when a picture was asked for.
        job.recordSpectrograms(!m_picturePath.empty());
        JobOutcome outcome;
        {
            // The stop-on-signal guard is scoped to job.run() alone, so it is gone before any of
            // the output below.
            StopOnSignal onSignal(m_session.stop);
            outcome = job.run();
        }
        // The previous set is kept when this job recorded none, so the picture shows the last job
        // that left spectrograms.
        if (job.spectrograms()) m_spectrograms = job.spectrograms();
        // What the job cut and used is what the run goes on with (the log shows it).
        m_settings.NoiseFreq = job.settings().NoiseFreq;
        switch (outcome) {
        case JobOutcome::NotStarted:
            std::fprintf(stderr, "File not found: %s\n", file.c_str());
            break;
        case JobOutcome::EarlyCheck:
        case JobOutcome::Busy:
        case JobOutcome::Error:
        case JobOutcome::Stopped:
            // These outcomes leave their reason as the front end's last status line.
            std::fprintf(stderr, "%s\n", m_ui.lastStatus().c_str());
            break;
        case JobOutcome::Finished:
            m_ui.printResults(m_session.results);
            break;
        }
        return outcome;
    }

    // The picture of the last job that ran to its end, after the jobs' own
    // results. False when it cannot be written; nothing is written (and that
    // is no failure) when no job ran to its end.
    bool writePicture()
    {
        if (m_picturePath.empty() || !m_spectrograms) return true;
        std::string error;
        if (writeSpectrogramPicture(*m_spectrograms, absolutePath(m_picturePath), PictureWidth, PictureHeight,
                                    error))
            return true;
        std::fflush(stdout);
        std::fprintf(stderr, "Error: %s\n", error.c_str());
        return false;
    }

    int runMode(const std::string& file, RunMode mode)
    {
        // The audibility test is turned on only in this run's loaded settings.
        if (mode == RunMode::CheckDenoise) m_settings.AudibilityTest = true;
        JobKind kind = mode == RunMode::Denoise ? JobKind::DeNoise : JobKind::Analyze;
        // Each pass runs one job and asks nextRunStep what follows; only Denoise, or AskToDenoise
        // answered Yes, leads to another pass, and that pass is a denoise job.
        while (true) {
            const JobOutcome outcome = runJob(file, kind);
            // Stopped by a signal (or the job ended just as it came): no
            // further step.
            if (const int signal = receivedStopSignal()) return 128 + signal;
            switch (nextRunStep(mode, reportOf(outcome, m_session))) {
            case RunStep::Stop:
                return ExitFailed;
            case RunStep::StopOnClipping:
                std::fputs("Clipping occurred in the analysis; nothing more was done. Lower the detection gain.\n",
                           stderr);
                return ExitClipping;
            case RunStep::AskToDenoise:
                if (!m_ui.ask(DenoiseQuestionTitle, DenoiseQuestion)) {
                    // A No can come from an interrupted read, so the signal is checked again
                    // before it is taken as the user's answer.
                    if (const int signal = receivedStopSignal()) return 128 + signal;
                    return ExitOk;
                }
                break;
            case RunStep::Denoise:
                break;
            case RunStep::WriteCheckLog:
                try {
                    // Any exception while the log is written turns the run into ExitFailed.
                    const std::string log = WriteLog(m_session, m_settings, file, true);
                    std::fprintf(stderr, "Log written: %s\n", log.c_str());
                } catch (const std::exception& error) {
                    std::fprintf(stderr, "Error: %s\n", error.what());
                    return ExitFailed;
                }
                return ExitOk;
            case RunStep::StayOpen:
            case RunStep::Close:
                return ExitOk;
            }
            // From here on the loop runs denoise jobs, so nextRunStep sees the Denoise mode for
            // its next answer.
            mode = RunMode::Denoise;
            kind = JobKind::DeNoise;
        }
    }

    ProgramPaths m_paths;
    TerminalFrontEnd m_ui;
    Session m_session;
    Settings m_settings;
    std::string m_picturePath;
    std::shared_ptr<const SpectrogramSet> m_spectrograms;
};

}  // namespace

int main(int argc, char** argv)
{
    // Signals are set up before Cli is built, ahead of every job the run starts.
    setUpSignals(StopSignals::StopJob);
    Cli cli(argv[0]);
    return cli.run(argc, argv);
}
