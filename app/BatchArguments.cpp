/*
 * Parses the batch form's arguments in one pass. Options are recognized anywhere until "--", the
 * first plain argument is the switch, the one right after it may be the noise frequency, and every
 * other plain argument is a path. The first problem returns at once with `error` set; fields
 * parsed before it keep their values.
 */
#include "app/BatchArguments.h"

#include <cctype>

#include "app/BatchRunner.h"
#include "settings/Settings.h"

const char* const BatchUsageLine =
    "tonoclar-cli --batch SWITCH [NOISE_FREQUENCY] [--jobs N] [--summary FILE.csv]\n"
    "                            [--recursive] [--verbose] PATH...\n";

const char* const BatchHelp =
    "The batch form runs SWITCH on every file: PATH is a WAV file or a folder, whose\n"
    "files ending in .wav (any case) are taken in name order, those of its subfolders\n"
    "too with --recursive. Backups and logs are never taken. /check never asks.\n"
    "  --jobs N        files worked on at once, 1 to 64 (default 1); each job has a\n"
    "                  temporary folder of its own\n"
    "  --summary FILE  also write one CSV row per file (with a header row) as files end\n"
    "  --recursive     take the WAV files of subfolders too\n"
    "  --verbose       print every status line, after the file's name\n"
    "One line per file as it ends, a table and a total line at the end. Exit codes:\n"
    "0 every file ended without refusal or error, 1 one did, 2 usage error, 128 + the\n"
    "signal number when stopped (Ctrl-C stops every job and removes its files).\n";

namespace {

// Taken as a frequency when it starts with a digit ("15625"), or when isAutoNoiseFreq accepts what
// cutNoiseFreq leaves of it; "./12.wav" starts with a dot, so it stays a path.
bool looksLikeFrequency(const std::string& text)
{
    if (text.empty()) return false;
    return std::isdigit(static_cast<unsigned char>(text.front())) || isAutoNoiseFreq(cutNoiseFreq(text));
}

// "--name=value" gives "value" for "--name"; std::nullopt for another name.
std::optional<std::string> inlineValue(const std::string& arg, const std::string& name)
{
    // rfind at position 0 matches only a prefix: "--jobs=4" gives "4" for "--jobs", while
    // "--jobsx=4" gives nothing. "--summary=" gives an empty value.
    if (arg.rfind(name + "=", 0) != 0) return std::nullopt;
    return arg.substr(name.size() + 1);
}

}  // namespace

BatchArguments parseBatchArguments(const std::vector<std::string>& args)
{
    BatchArguments parsed;
    // Stores the message and returns a copy of `parsed`, so each "return fail(...)" ends the whole
    // parse.
    auto fail = [&](const std::string& error) {
        parsed.error = error;
        return parsed;
    };

    bool haveSwitch = false;
    bool optionsEnded = false;
    bool frequencyPlace = false;  // the first argument after SWITCH that is no option
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A lone "-" is one character long, so it counts as a plain argument, and so does every
        // argument after "--".
        if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
            // A value from "--name=value" or from the next argument.
            auto value = [&](const std::string& name) -> std::optional<std::string> {
                if (auto inlined = inlineValue(arg, name)) return inlined;
                // With no inline value, only the exact option name takes the next argument,
                // advancing `i` past it. That argument is taken even if it starts with '-', so
                // "--summary --verbose" names a file "--verbose". Used as the last argument, the
                // option gets nullopt and its usage error.
                if (arg != name || i + 1 >= args.size()) return std::nullopt;
                return args[++i];
            };
            if (arg == "--") {
                optionsEnded = true;
                // Clearing the place makes the next plain argument after "--" a path even if it
                // starts with a digit, once SWITCH has been seen.
                frequencyPlace = false;
            } else if (arg == "--recursive") {
                parsed.recursive = true;
            } else if (arg == "--verbose") {
                parsed.verbose = true;
            } else if (arg == "--jobs" || inlineValue(arg, "--jobs")) {
                const std::optional<std::string> text = value("--jobs");
                long jobs = 0;
                // The range 1 to MaxBatchJobs is checked on the long, before the narrowing cast.
                if (!text || !parseInteger(*text, jobs) || jobs < 1 || jobs > MaxBatchJobs)
                    return fail("--jobs takes a number from 1 to " + std::to_string(MaxBatchJobs) + ".");
                parsed.jobs = static_cast<int>(jobs);
            } else if (arg == "--summary" || inlineValue(arg, "--summary")) {
                const std::optional<std::string> path = value("--summary");
                if (!path || path->empty()) return fail("--summary takes a file name.");
                parsed.summaryPath = *path;
            } else {
                return fail("Unknown option \"" + arg + "\".");
            }
            continue;
        }
        if (!haveSwitch) {
            const std::optional<RunMode> mode = parseSwitch(arg);
            if (!mode) return fail("Unknown switch \"" + arg + "\".");
            parsed.mode = *mode;
            haveSwitch = true;
            // Options between SWITCH and the next plain argument end with `continue` above, so
            // they leave this place open.
            frequencyPlace = true;
            continue;
        }
        if (frequencyPlace) {
            frequencyPlace = false;
            // An argument that does not look like a frequency falls through and becomes the first
            // path.
            if (looksLikeFrequency(arg)) {
                parsed.noiseFrequency = arg;
                continue;
            }
        }
        parsed.paths.push_back(arg);
    }
    // Checked in this order, so an argument list holding only options reports the missing switch
    // first.
    if (!haveSwitch) return fail("No switch given.");
    if (parsed.paths.empty()) return fail("No PATH given.");
    return parsed;
}
