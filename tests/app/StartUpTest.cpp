/*
 * Tests how settings are loaded from and saved to the INI file named by ProgramPaths. loadSettings
 * takes the paths and the caller's current settings and returns a LoadedSettings whose source says
 * whether the file was missing, read or unreadable. When the file is missing or unreadable, the
 * result is the defaults except CacheAmpl, which keeps the caller's value. saveSettings creates
 * the settings folder only for an installed program and throws otherwise.
 */
#include "app/StartUp.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "tests/support/TestSupport.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

class LoadSettings : public ::testing::Test {
protected:
    TempDir programDir, tempDir;
    // Built from two fresh TempDirs, so no settings file exists until a test writes one.
    ProgramPaths paths = ProgramPaths::forFolders(programDir.folder(), tempDir.folder());

    // Settings that differ from the defaults everywhere, the cache box off.
    static Settings changed()
    {
        Settings settings;
        settings.NoiseFreq = "16341";
        settings.Factor.setValue(4.0);
        settings.KeepBackup = false;
        settings.CacheAmpl = false;
        return settings;
    }
};

TEST_F(LoadSettings, withoutAFileTakesTheDefaultsButKeepsTheCacheBox)
{
    // changed() passes CacheAmpl as false, so a false result shows the box comes from the caller
    // and not from the defaults.
    const LoadedSettings loaded = loadSettings(paths, changed());
    EXPECT_EQ(loaded.source, LoadedSettings::Source::NoIniFile);
    EXPECT_EQ(loaded.settings.NoiseFreq, Settings{}.NoiseFreq);
    EXPECT_EQ(loaded.settings.Factor.text(), "1.3");
    EXPECT_TRUE(loaded.settings.KeepBackup);
    EXPECT_FALSE(loaded.settings.CacheAmpl);
    EXPECT_TRUE(loaded.problem.empty());
}

TEST_F(LoadSettings, readsTheFileBesideTheProgram)
{
    Settings stored = changed();
    stored.WindowLeft = 40;
    writeINI(stored, paths.IniPath);
    const LoadedSettings loaded = loadSettings(paths, Settings{});
    EXPECT_EQ(loaded.source, LoadedSettings::Source::IniFile);
    EXPECT_EQ(loaded.settings.NoiseFreq, "16341");
    EXPECT_EQ(loaded.settings.Factor.text(), "4.0");
    EXPECT_FALSE(loaded.settings.KeepBackup);
    EXPECT_EQ(loaded.settings.WindowLeft, 40);
}

TEST_F(LoadSettings, anUnreadableFileGivesTheDefaultsAndSaysWhy)
{
    // A folder at the INI path makes the path exist, yet it cannot be read as a file.
    fs::create_directory(paths.IniPath);   // there, but no file to read
    const LoadedSettings loaded = loadSettings(paths, changed());
    EXPECT_EQ(loaded.source, LoadedSettings::Source::Unreadable);
    EXPECT_EQ(loaded.settings.Factor.text(), "1.3");
    EXPECT_FALSE(loaded.settings.CacheAmpl);
    EXPECT_NE(loaded.problem.find(paths.IniPath), std::string::npos) << loaded.problem;
}

// An installed program's settings file goes to a folder that may not exist
// yet; a program folder is never made up.
TEST(SaveSettings, makesTheUsersFolderOnlyForAnInstalledProgram)
{
    TempDir config;
    ProgramPaths installed;
    installed.Installed = true;
    // Neither folder level below the temporary folder exists yet, so the save must create both.
    installed.IniPath = config.file("settings/tonoclar/Tonoclar.ini");
    Settings settings;
    settings.NoiseFreq = "16341 (PAL noise 2)";
    saveSettings(settings, installed);
    Settings back;
    ASSERT_TRUE(readINI(back, installed.IniPath));
    // Only the leading number of the frequency text is stored: "16341 (PAL noise 2)" reads back as
    // "16341".
    EXPECT_EQ(back.NoiseFreq, "16341");
    // The created folder gets read, write and execute for the owner and nothing for group or
    // others.
    EXPECT_EQ(fs::status(config.path() / "settings/tonoclar").permissions() & fs::perms::all, fs::perms::owner_all);

    ProgramPaths programFolder = installed;
    programFolder.Installed = false;
    // A program that is not installed and whose folder is missing gets an exception, not a new
    // folder.
    programFolder.IniPath = config.file("gone/Tonoclar.ini");
    EXPECT_THROW(saveSettings(settings, programFolder), std::runtime_error);
    EXPECT_FALSE(fs::exists(config.path() / "gone"));
}

}  // namespace
