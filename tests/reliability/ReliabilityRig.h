#pragma once

// The rig every reliability scenario runs in, and the one invariant they all
// check afterwards:
//   - the source is unchanged under its own name (same bytes), or the denoise
//     completed and the source is unchanged under its backup name;
//   - nothing else lies beside it (no partial result), only a backup or a log;
//   - a failed run ended with a clear status line, a reason on stderr and a
//     non-zero exit code, and no run was ended by a signal;
//   - with "Delete Temp Files" ticked no temporary file is left;
//   - the next job on the same file succeeds.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "remove/TempFiles.h"
#include "settings/ProgramPaths.h"
#include "settings/Settings.h"
#include "tests/support/TestSupport.h"

namespace reliability {

using namespace testing_support;
namespace fs = std::filesystem;

inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// How a scenario may end.
enum class Outcome {
    Refused,     // failed: non-zero exit, the source unchanged under its own name
    Denoised,    // completed: exit 0, the source unchanged under its backup name
    Either,      // one of the two (or exit 0 with nothing to remove), cleanly
    SourceGone,  // the scenario itself deleted the source: failed, nothing left beside it
};

struct Expectation {
    Outcome outcome = Outcome::Refused;
    std::string statusText;    // must appear on stdout or stderr
    bool tempCleared = true;   // "Delete Temp Files" is ticked
    bool exitChecks = true;    // judge the exit code and stderr (not for a window that was closed from outside)
};

inline const char* outcomeName(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Refused: return "refused";
    case Outcome::Denoised: return "denoised";
    case Outcome::Either: return "either";
    case Outcome::SourceGone: return "source gone";
    }
    return "?";
}

// The real SoX the stand-ins hand over to; empty when none is installed.
inline std::string realSox()
{
    TempDir empty;
    return ProgramPaths::forProgramFolder(empty.path().string()).findSox();
}

inline std::string lastLine(const std::string& text)
{
    std::size_t end = text.find_last_not_of("\r\n");
    if (end == std::string::npos) return {};
    const std::size_t start = text.find_last_of('\n', end);
    return text.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1) + 1);
}

// Failures recorded so far in the running test.
inline int failureCount()
{
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    if (!test) return 0;
    int failures = 0;
    const ::testing::TestResult* result = test->result();
    for (int i = 0; i < result->total_part_count(); ++i)
        if (result->GetTestPartResult(i).failed()) ++failures;
    return failures;
}

inline std::set<std::string> namesIn(const fs::path& folder)
{
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) names.insert(entry.path().filename().string());
    return names;
}

// The program keeps its temporary files in a folder of the user's own inside
// the temporary folder.
inline std::string privateFolderName(uid_t uid = ::geteuid()) { return "tonoclar-" + std::to_string(uid); }

// The names in a temporary folder, and inside each user's own folder in it as
// "tonoclar-<uid>/<name>".
inline std::set<std::string> tempNamesIn(const fs::path& folder)
{
    std::set<std::string> names = namesIn(folder);
    for (const std::string& name : std::set<std::string>(names)) {
        std::error_code ec;
        if (name.rfind("tonoclar-", 0) != 0 || !fs::is_directory(fs::symlink_status(folder / name, ec))) continue;
        for (const std::string& inner : namesIn(folder / name)) names.insert(name + "/" + inner);
    }
    return names;
}

// The text as one word of a shell script, whatever characters it holds.
inline std::string shellWord(const std::string& text)
{
    std::string word = "'";
    for (const char c : text) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return word + "'";
}

// A program folder with its own copy of tonoclar-cli (so its Tonoclar.ini and
// a stand-in SoX are this scenario's), a temporary folder of its own (TMPDIR),
// a source folder holding film.wav (10 s mono, a -30 dB whistle at 15625 Hz
// from 2.5 s to 6.5 s, so a denoise has something to remove) and a work
// folder the program is started in.
class Rig {
public:
    Rig()
    {
        cli = programDir.file("tonoclar-cli");
        fs::copy_file(cliPath(), cli);
        // The window's toolkit wants its runtime folder private.
        fs::permissions(runtimeDir.path(), fs::perms::owner_all);
        source = dataDir.file("film.wav");
        writeWav(source, programWithTone(40, 1, 15625, -30, {{10, 25}}));
        remember();
    }

    // Entries for the program's environment: its own temporary folder, and a
    // runtime folder for the window's toolkit.
    std::vector<std::string> env(const std::vector<std::string>& extra = {}) const
    {
        std::vector<std::string> entries{"TMPDIR=" + tempDir.path().string(),
                                         "XDG_RUNTIME_DIR=" + runtimeDir.path().string()};
        entries.insert(entries.end(), extra.begin(), extra.end());
        return entries;
    }

    // Runs tonoclar-cli, through `wrapper` when given (its argv prefix).
    RunOutput run(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv = {},
                  const std::vector<std::string>& wrapper = {}) const
    {
        if (wrapper.empty()) return runProgram(cli, args, env(extraEnv), workDir.path().string());
        std::vector<std::string> all(wrapper.begin() + 1, wrapper.end());
        all.push_back(cli);
        all.insert(all.end(), args.begin(), args.end());
        return runProgram(wrapper.front(), all, env(extraEnv), workDir.path().string());
    }

    // A stand-in SoX in the program folder (found before PATH). The body runs
    // after a prelude that sets $real (the real SoX), $out (the file SoX is
    // asked to write), $stage ("removal" for the band-reject run, "analysis"
    // otherwise) and logs "$stage" to $calls, so a scenario can tell that its
    // fault was really reached.
    void standInSox(const std::string& body) const
    {
        const std::string prelude =
            "real=" + shellWord(realSox()) + "\ncalls=" + shellWord(callsPath()) +
            "\nout=; stage=analysis\n"
            "for a in \"$@\"; do\n"
            "  case \"$a\" in\n"
            "    *Tonoclar[1-5].raw|*Tonoclar5.wav) out=$a ;;\n"
            "    bandreject) stage=removal ;;\n"
            "  esac\n"
            "done\n"
            "echo \"$stage\" >> \"$calls\"\n";
        writeScript(programDir.file("sox"), prelude + body);
    }
    void removeStandIn() const
    {
        std::error_code ec;
        fs::remove(programDir.file("sox"), ec);
    }
    std::string callsPath() const { return workDir.file("sox-calls"); }
    std::string calls() const
    {
        std::error_code ec;
        return fs::exists(callsPath(), ec) ? readText(callsPath()) : std::string();
    }

    void writeIni(const std::string& text) const { writeBytes(iniPath(), {text.begin(), text.end()}); }
    void writeIni(Settings settings) const { writeINI(settings, iniPath()); }
    std::string iniPath() const { return programDir.file("Tonoclar.ini"); }
    // The user's own folder in the rig's temporary folder, as the program
    // names it (with a trailing separator), and a file in it.
    std::string privateTemp(uid_t uid = ::geteuid()) const { return tempDir.file(privateFolderName(uid)) + "/"; }
    std::string privateTempFile(const std::string& name) const { return privateTemp() + name; }
    std::string cachePath() const { return privateTempFile("Tonoclar.ampl"); }
    std::string busyMessage(uid_t uid = ::geteuid()) const { return tempFolderBusyMessage(privateTemp(uid)); }
    // Makes the user's own folder as the program would, for a scenario that
    // puts something into it before the run.
    void makePrivateTemp() const
    {
        fs::create_directory(privateTemp());
        fs::permissions(privateTemp(), fs::perms::owner_all);
    }

    // Use another file as the source: `name` in the source folder, or in a
    // folder `subfolder` made inside it.
    void useSource(const std::string& name, const std::vector<uint8_t>& bytes, const std::string& subfolder = {})
    {
        std::error_code ec;
        fs::remove(source, ec);
        fs::path folder = dataDir.path();
        if (!subfolder.empty()) {
            folder /= subfolder;
            fs::create_directory(folder);
        }
        source = (folder / name).string();
        writeBytes(source, bytes);
        remember();
    }

    // The folder the source lies in.
    fs::path sourceFolder() const { return fs::path(source).parent_path(); }

    // The state a run is judged against: the source's bytes and what lies in
    // the source folder and the temporary folder now.
    void remember()
    {
        std::error_code ec;
        original = fs::exists(source, ec) ? readBytes(source) : std::vector<uint8_t>();
        namesBefore = namesIn(sourceFolder());
        tempBefore = tempNamesIn(tempDir.path());
    }

    // remember(), run, check().
    RunOutput scenario(const std::vector<std::string>& args, const Expectation& expect,
                       const std::vector<std::string>& extraEnv = {}, const std::vector<std::string>& wrapper = {})
    {
        remember();
        const RunOutput out = run(args, extraEnv, wrapper);
        check(out, expect);
        return out;
    }

    // The invariant, after a run that started from remember()'s state.
    void check(const RunOutput& out, const Expectation& expect) const
    {
        SCOPED_TRACE(std::string("expected outcome: ") + outcomeName(expect.outcome));
        const std::string dump = "\n--- exit " + std::to_string(out.exitCode) + "\n--- stdout\n" + out.out +
                                 "--- stderr\n" + out.err;
        const int partsBefore = failureCount();
        if (expect.exitChecks) {
            EXPECT_LT(out.exitCode, 128) << "the program was ended by signal " << out.exitCode - 128;
        }

        const std::vector<std::string> backups = newBackups();
        std::error_code ec;
        const bool sourceThere = fs::exists(source, ec);
        const bool sourceSame = sourceThere && readBytes(source) == original;

        Outcome outcome = expect.outcome;
        if (outcome == Outcome::Either) {
            outcome = out.exitCode == 0 && !backups.empty() ? Outcome::Denoised : Outcome::Refused;
            // Which way it went, for the scenario table.
            if (!m_quiet) std::printf("[ outcome  ] %s, exit %d: %s\n",
                        outcome == Outcome::Denoised ? "denoised" : out.exitCode == 0 ? "nothing removed" : "refused",
                        out.exitCode, lastLine(out.err.empty() ? out.out : out.err).c_str());
        }
        const bool failed = out.exitCode != 0;
        const bool exitChecks = expect.exitChecks;
        switch (outcome) {
        case Outcome::Refused:
            if (expect.outcome == Outcome::Either && !failed) {
                // Exit 0 without a backup: nothing was removed, nothing touched.
                EXPECT_TRUE(sourceSame) << "exit 0 without a backup, but the source changed";
                break;
            }
            if (exitChecks) {
                EXPECT_NE(out.exitCode, 0);
            }
            EXPECT_TRUE(sourceSame) << "the source is not unchanged under its own name";
            EXPECT_TRUE(backups.empty()) << "a backup was made by a failed run: " << backups.front();
            break;
        case Outcome::Denoised:
            EXPECT_EQ(out.exitCode, 0);
            EXPECT_EQ(backups.size(), 1u) << "one backup expected";
            if (!backups.empty()) {
                EXPECT_TRUE(readBytes((sourceFolder() / backups.front()).string()) == original)
                    << "the backup " << backups.front() << " is not the source as it was";
            }
            EXPECT_TRUE(sourceThere) << "no result under the source's name";
            if (sourceThere) {
                EXPECT_EQ(fs::file_size(source), original.size());
            }
            break;
        case Outcome::SourceGone:
            if (exitChecks) {
                EXPECT_NE(out.exitCode, 0);
            }
            EXPECT_FALSE(sourceThere) << "something was written under the source's name";
            EXPECT_TRUE(backups.empty()) << "a backup appeared: " << backups.front();
            break;
        case Outcome::Either:
            break;
        }
        if (failed && exitChecks) {
            EXPECT_FALSE(out.err.empty()) << "a failed run must say why on stderr";
        }
        if (!expect.statusText.empty()) {
            EXPECT_TRUE(contains(out.out + out.err, expect.statusText))
                << "missing status text \"" << expect.statusText << "\"";
        }

        for (const std::string& name : strayFilesBesideSource()) {
            ADD_FAILURE() << "partial result or stray file beside the source: \"" << name << "\"";
        }
        if (expect.tempCleared) {
            for (const std::string& name : strayTempFiles()) {
                ADD_FAILURE() << "temporary file left with \"Delete Temp Files\" ticked: \"" << name << "\"";
            }
        }
        // The run's output once, after everything it got wrong.
        if (failureCount() > partsBefore) ADD_FAILURE() << "the run's output:" << dump;
    }

    // The next job on the same file, with the real SoX and nothing in the way,
    // succeeds: it denoises the file when `mustDenoise` (the source still
    // holds its whistle), or at least ends cleanly with exit 0.
    void nextJobSucceeds(bool mustDenoise = true)
    {
        SCOPED_TRACE("the next job on the same file");
        removeStandIn();
        m_quiet = true;
        const RunOutput out =
            scenario({source, "/denoise", "15625"}, {mustDenoise ? Outcome::Denoised : Outcome::Either, "", true});
        m_quiet = false;
        EXPECT_EQ(out.exitCode, 0) << out.out << out.err;
    }

    // Backups made since remember(): the source's base name + ".bak" or
    // " (n).bak".
    std::vector<std::string> newBackups() const
    {
        std::vector<std::string> found;
        for (const std::string& name : namesIn(sourceFolder()))
            if (!namesBefore.count(name) && isBackupName(name)) found.push_back(name);
        return found;
    }

    // Files that appeared beside the source since remember() and are neither a
    // backup nor a log of it.
    std::vector<std::string> strayFilesBesideSource() const
    {
        std::vector<std::string> stray;
        const std::string sourceName = fs::path(source).filename().string();
        for (const std::string& name : namesIn(sourceFolder())) {
            if (namesBefore.count(name) || name == sourceName || isBackupName(name) || isLogName(name)) continue;
            stray.push_back(name);
        }
        return stray;
    }

    // The five temporary files, and anything else new in the temporary folder
    // except the user's own folder with the amplitude cache and the lock file
    // in it.
    std::vector<std::string> strayTempFiles() const
    {
        std::vector<std::string> stray;
        const auto allowed = [](const std::string& name) {
            if (name.rfind("tonoclar-", 0) != 0) return false;
            const std::size_t slash = name.find('/');
            if (slash == std::string::npos) return true;
            const std::string inner = name.substr(slash + 1);
            return inner == "Tonoclar.ampl" || inner == "Tonoclar.lock";
        };
        const std::set<std::string> now = tempNamesIn(tempDir.path());
        for (const std::string& name : now) {
            if (tempBefore.count(name) || allowed(name)) continue;
            stray.push_back(name);
        }
        // The five temporary files lying there before the run, left again.
        const auto isTempFile = [](const std::string& inner) {
            for (int number = 1; number <= 5; ++number)
                if (inner == (number == 5 ? "Tonoclar5.wav" : "Tonoclar" + std::to_string(number) + ".raw"))
                    return true;
            return false;
        };
        for (const std::string& name : now) {
            const std::size_t slash = name.find('/');
            const std::string inner = slash == std::string::npos ? name : name.substr(slash + 1);
            if (!tempBefore.count(name) || !isTempFile(inner)) continue;
            std::error_code ec;
            if (fs::is_regular_file(fs::symlink_status(tempDir.path() / name, ec))) stray.push_back(name);
        }
        return stray;
    }

    // The source's name without its last four characters.
    std::string baseName() const
    {
        const std::string name = fs::path(source).filename().string();
        return name.size() >= 4 ? name.substr(0, name.size() - 4) : std::string();
    }
    bool isBackupName(const std::string& name) const
    {
        const std::string base = baseName();
        if (name == base + ".bak") return true;
        return name.rfind(base + " (", 0) == 0 && name.size() > base.size() + 6 &&
               name.compare(name.size() - 5, 5, ").bak") == 0;
    }
    bool isLogName(const std::string& name) const
    {
        const std::string base = baseName();
        return name.rfind(base, 0) == 0 && name.size() >= 4 && name.compare(name.size() - 4, 4, ".log") == 0;
    }

    TempDir programDir, tempDir, dataDir, workDir, runtimeDir;
    std::string cli, source;
    std::vector<uint8_t> original;
    std::set<std::string> namesBefore, tempBefore;

private:
    bool m_quiet = false;   // no outcome line for the follow-up job
};

// The argv prefix that runs a program without root's power over file
// permissions: nothing when the tests run as an ordinary user; setpriv to
// "nobody" when they run as root. Empty optional when neither works.
inline std::optional<std::vector<std::string>> unprivilegedPrefix()
{
    if (::geteuid() != 0) return std::vector<std::string>{};
    if (::access("/usr/bin/setpriv", X_OK) != 0) return std::nullopt;
    return std::vector<std::string>{"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
}

// Lets the unprivileged user of unprivilegedPrefix() work in the rig's
// folders: program folder readable, temporary and source folders writable,
// the source readable.
inline bool openRigToUnprivilegedUser(const Rig& rig, const std::vector<std::string>& prefix)
{
    if (prefix.empty()) return true;
    const auto all = fs::perms::all;
    fs::permissions(rig.tempDir.path(), all);
    fs::permissions(rig.dataDir.path(), all);
    fs::permissions(rig.workDir.path(), all);
    fs::permissions(rig.source, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                    fs::perms::others_read);
    // The folders above ours must let that user through too.
    std::vector<std::string> probe = prefix;
    probe.insert(probe.end(), {"/bin/sh", "-c", "test -r \"$1\" && test -x \"$2\" && test -w \"$3\"", "sh",
                               rig.source, rig.cli, rig.tempDir.path().string()});
    const RunOutput out =
        runProgram(probe.front(), std::vector<std::string>(probe.begin() + 1, probe.end()), {}, {});
    return out.exitCode == 0;
}

}  // namespace reliability
