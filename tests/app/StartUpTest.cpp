#include "app/StartUp.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/TestSupport.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

class LoadSettings : public ::testing::Test {
protected:
    TempDir programDir, tempDir;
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
    fs::create_directory(paths.IniPath);   // there, but no file to read
    const LoadedSettings loaded = loadSettings(paths, changed());
    EXPECT_EQ(loaded.source, LoadedSettings::Source::Unreadable);
    EXPECT_EQ(loaded.settings.Factor.text(), "1.3");
    EXPECT_FALSE(loaded.settings.CacheAmpl);
    EXPECT_NE(loaded.problem.find(paths.IniPath), std::string::npos) << loaded.problem;
}

}  // namespace
