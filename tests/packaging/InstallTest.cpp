// The installed programs, run from a scratch install (DESTDIR) with HOME and
// XDG_CONFIG_HOME in scratch folders, and the desktop entry, metadata and man
// pages as the desktop's and Debian's own tools read them.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/packaging/PackagingSupport.h"
#include "tests/support/BackgroundProgram.h"
#include "tests/support/TestSupport.h"

using namespace testing_support;
using namespace packaging_support;

namespace {

// A user's world for one test: a home folder, a configuration folder that does
// not exist yet, a temporary folder and a source folder with a small WAV file.
struct ScratchUser {
    ScratchUser()
    {
        fs::create_directories(home());
        fs::create_directories(tmp());
        writeWav(film(), paddedTone(-30.0, {{10, 25}}));
    }
    fs::path home() const { return dir.path() / "home"; }
    fs::path config() const { return dir.path() / "config"; }
    fs::path tmp() const { return dir.path() / "tmp"; }
    std::string film() const { return dir.file("film.wav"); }
    std::vector<std::string> env(const std::string& configHome) const
    {
        return {"HOME=" + home().string(), "XDG_CONFIG_HOME=" + configHome, "TMPDIR=" + tmp().string()};
    }

    TempDir dir;
};

void writeText(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    writeBytes(path.string(), std::vector<uint8_t>(text.begin(), text.end()));
}

// Width and height from a PNG file's IHDR chunk (big-endian, bytes 16 to 23).
std::pair<uint32_t, uint32_t> pngSize(const fs::path& path)
{
    const std::vector<uint8_t> bytes = readBytes(path.string());
    if (bytes.size() < 24) return {0, 0};
    auto word = [&](std::size_t at) {
        return uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 | uint32_t(bytes[at + 2]) << 8 | bytes[at + 3];
    };
    return {word(16), word(20)};
}

// A man page as `man` shows it, wide enough that no option is broken or
// hyphenated; groff's warnings go to stderr.
RunOutput renderManPage(const fs::path& page)
{
    return runProgram("/usr/bin/man", {"--warnings", "-l", page.string()},
                      {"MANWIDTH=200", "LC_ALL=C.UTF-8", "MANPAGER=cat", "PAGER=cat"});
}

}  // namespace

TEST(InstalledLayout, putsEachFileInItsPlace)
{
    EXPECT_EQ(filesUnder(installRoot() / "usr"), expectedInstalledFiles());

    for (const char* program : {"bin/tonoclar", "bin/tonoclar-cli"}) {
        SCOPED_TRACE(program);
        EXPECT_EQ(fs::status(installed(program)).permissions() & fs::perms::others_exec, fs::perms::others_exec);
    }
    EXPECT_EQ(readBytes(installed("share/doc/tonoclar/Tonoclar.html").string()),
              readBytes(sourceDir() + "/Doc/Tonoclar.html"));
    EXPECT_EQ(pngSize(installed("share/icons/hicolor/48x48/apps/tonoclar.png")), std::make_pair(48u, 48u));
    EXPECT_EQ(pngSize(installed("share/icons/hicolor/256x256/apps/tonoclar.png")), std::make_pair(256u, 256u));
    for (const char* page : {"share/man/man1/tonoclar.1.gz", "share/man/man1/tonoclar-cli.1.gz"}) {
        SCOPED_TRACE(page);
        const std::vector<uint8_t> bytes = readBytes(installed(page).string());
        ASSERT_GE(bytes.size(), 2u);
        EXPECT_EQ(bytes[0], 0x1f);  // gzip
        EXPECT_EQ(bytes[1], 0x8b);
    }
}

TEST(InstalledCli, readsItsSettingsFromTheUsersConfigurationFolder)
{
    const std::string cli = installed("bin/tonoclar-cli").string();
    // A settings file that refuses every job, so a refusal shows it was read.
    const std::string refusing = "[Tonoclar Config]\nNoise Frequency [Hz]=none\n";
    const std::string refusal = "Bad Noise Frequency format. Aborting.";

    struct Case {
        const char* what;
        std::string configHome;  // XDG_CONFIG_HOME, relative to the scratch folder when not absolute
        const char* iniFolder;   // where the settings file is read, relative to the scratch folder
    };
    const Case cases[] = {
        {"XDG_CONFIG_HOME set", "config", "config/tonoclar"},
        {"XDG_CONFIG_HOME empty", "", "home/.config/tonoclar"},
        {"XDG_CONFIG_HOME relative", "relative", "home/.config/tonoclar"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchUser user;
        const std::string configHome =
            c.configHome.empty() || c.configHome == "relative" ? c.configHome : (user.dir.path() / c.configHome).string();

        const RunOutput help = runProgram(cli, {"--help"}, user.env(configHome));
        EXPECT_TRUE(contains(help.out, "Settings are read from " + (user.dir.path() / c.iniFolder / "Tonoclar.ini").string() +
                                           " (defaults without it)."))
            << help.out;

        // Without a settings file the defaults apply and the job runs.
        RunOutput run = runProgram(cli, {user.film(), "/checklog"}, user.env(configHome));
        EXPECT_EQ(run.exitCode, 0) << run.out << run.err;

        writeText(user.dir.path() / c.iniFolder / "Tonoclar.ini", refusing);
        run = runProgram(cli, {user.film(), "/checklog"}, user.env(configHome));
        EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
        EXPECT_TRUE(contains(run.out, refusal)) << run.out << run.err;
        EXPECT_EQ(readText((user.dir.path() / c.iniFolder / "Tonoclar.ini").string()), refusing);
    }
    // Nothing was written beside the installed programs.
    EXPECT_EQ(filesUnder(installRoot() / "usr/bin"), (std::set<std::string>{"tonoclar", "tonoclar-cli"}));
}

TEST(InstalledCli, keepsAPortableCopyPortable)
{
    // A copy of the installed layout whose program folder holds a Tonoclar.ini.
    TempDir copy;
    fs::copy(installRoot(), copy.path(), fs::copy_options::recursive);
    const fs::path bin = copy.path() / "usr/bin";
    writeText(bin / "Tonoclar.ini", "[Tonoclar Config]\nNoise Frequency [Hz]=none\n");
    ScratchUser user;
    writeText(user.config() / "tonoclar/Tonoclar.ini", "[Tonoclar Config]\nNoise Frequency [Hz]=15625\n");

    const RunOutput run = runProgram((bin / "tonoclar-cli").string(), {user.film(), "/checklog"},
                                     user.env(user.config().string()));
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    EXPECT_TRUE(contains(run.out, "Bad Noise Frequency format. Aborting.")) << run.out << run.err;
}

TEST(InstalledWindow, savesItsSettingsInTheUsersConfigurationFolderOnClosing)
{
    ScratchUser user;
    // The window runs the job unattended and closes by itself; closing saves
    // the settings, as no settings file exists yet.
    BackgroundProgram window(installed("bin/tonoclar").string(), {user.film(), "/denoise", "15625"},
                             user.env(user.config().string()));
    ASSERT_TRUE(window.started());
    ASSERT_TRUE(window.waitFor(120)) << "the window did not close by itself";
    const RunOutput run = window.wait();
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_TRUE(fs::exists(user.dir.file("film.bak")));

    const fs::path ini = user.config() / "tonoclar/Tonoclar.ini";
    ASSERT_TRUE(fs::exists(ini)) << run.err;
    EXPECT_TRUE(contains(readText(ini.string()), "[Tonoclar Config]"));
    // The folders the program made are the user's alone.
    for (const fs::path& folder : {user.config(), user.config() / "tonoclar"}) {
        SCOPED_TRACE(folder.string());
        EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
    }
    EXPECT_FALSE(fs::exists(user.home() / ".config"));
    EXPECT_EQ(filesUnder(installRoot() / "usr/bin"), (std::set<std::string>{"tonoclar", "tonoclar-cli"}));
}

TEST(DesktopEntry, passesValidationAndOpensWavFilesWithTheWindow)
{
    const fs::path entry = installed("share/applications/tonoclar.desktop");
    const RunOutput check = runProgram("/usr/bin/desktop-file-validate", {entry.string()});
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
    EXPECT_EQ(check.out + check.err, "");

    const std::vector<std::string> lines = splitLines(readText(entry.string()));
    const std::set<std::string> have(lines.begin(), lines.end());
    for (const char* line : {"[Desktop Entry]", "Type=Application", "Name=Tonoclar", "Exec=tonoclar %f",
                             "Icon=tonoclar", "Categories=AudioVideo;Audio;",
                             "MimeType=audio/x-wav;audio/wav;audio/vnd.wave;"}) {
        SCOPED_TRACE(line);
        EXPECT_EQ(have.count(line), 1u);
    }
    // What the entry names is installed beside it.
    EXPECT_TRUE(fs::exists(installed("bin/tonoclar")));
    for (const char* icon : {"48x48/apps/tonoclar.png", "256x256/apps/tonoclar.png", "scalable/apps/tonoclar.svg"}) {
        SCOPED_TRACE(icon);
        EXPECT_TRUE(fs::exists(installed(std::string("share/icons/hicolor/") + icon)));
    }
}

TEST(AppStreamMetadata, passesValidationWithAndWithoutAScreenshot)
{
    const fs::path metainfo = installed("share/metainfo/io.github.tonoclar.Tonoclar.metainfo.xml");
    for (const fs::path& file : {metainfo, fs::path(TONOCLAR_METAINFO_WITH_SCREENSHOT)}) {
        SCOPED_TRACE(file.string());
        const RunOutput check = runProgram("/usr/bin/appstreamcli", {"validate", "--no-net", file.string()});
        EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
    }
    const std::string text = readText(metainfo.string());
    EXPECT_TRUE(contains(text, "<id>io.github.tonoclar.Tonoclar</id>"));
    EXPECT_TRUE(contains(text, "<launchable type=\"desktop-id\">tonoclar.desktop</launchable>"));
    EXPECT_TRUE(contains(text, "<release version=\"" + version() + "\""));
    EXPECT_TRUE(contains(readText(TONOCLAR_METAINFO_WITH_SCREENSHOT), "<screenshot type=\"default\">"));
}

TEST(ManPages, renderWithoutWarningsWithEverySection)
{
    for (const char* page : {"tonoclar.1.gz", "tonoclar-cli.1.gz"}) {
        SCOPED_TRACE(page);
        const RunOutput man = renderManPage(installed(std::string("share/man/man1/") + page));
        EXPECT_EQ(man.exitCode, 0) << man.err;
        EXPECT_EQ(man.err, "");
        for (const char* section : {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "FILES",
                                    "ENVIRONMENT", "EXAMPLES", "SEE ALSO"}) {
            SCOPED_TRACE(section);
            EXPECT_TRUE(contains(man.out, "\n" + std::string(section) + "\n"));
        }
        for (const char* text : {"/check", "/checklog", "/checkdenoise", "/denoise", "NOISE_FREQUENCY",
                                 ".config/tonoclar/Tonoclar.ini", "XDG_CONFIG_HOME", "Tonoclar.html", ".bak",
                                 ".log", "Tonoclar5.wav", "Tonoclar.lock", "Tonoclar.ampl", "TMPDIR", version().c_str()}) {
            SCOPED_TRACE(text);
            EXPECT_TRUE(contains(man.out, text));
        }
    }
}

TEST(ManPages, nameEveryOptionOfTheTerminalProgramAndItsExitCodes)
{
    const RunOutput man = renderManPage(installed("share/man/man1/tonoclar-cli.1.gz"));
    // Every switch and option the program's own usage text names.
    const RunOutput help = runProgram(installed("bin/tonoclar-cli").string(), {"--help"});
    ASSERT_EQ(help.exitCode, 0);
    const std::regex option(R"((^|[\s(])((/|--?)[a-z]+)(?=[\s),]|$))");
    std::set<std::string> options;
    for (std::sregex_iterator it(help.out.begin(), help.out.end(), option), end; it != end; ++it) {
        options.insert((*it)[2]);
    }
    for (const char* named : {"/check", "/checklog", "/checkdenoise", "/denoise"}) EXPECT_EQ(options.count(named), 1u);
    for (const std::string& name : options) {
        SCOPED_TRACE(name);
        // An entry of OPTIONS starts with it, or names it after another spelling.
        EXPECT_TRUE(std::regex_search(man.out, std::regex("\n {7}(\\S+, )*" + name + "[\n, ]"))) << "no option entry";
    }
    for (const char* code : {"0", "1", "2", "3"}) {
        SCOPED_TRACE(code);
        EXPECT_TRUE(std::regex_search(man.out, std::regex("EXIT STATUS\n(.*\n)*? {7}" + std::string(code) + " ")));
    }
}
