/*
 * Tests readINI and writeINI, which load and store Settings in the "[Tonoclar Config]" section of
 * an INI file. The fixture points path at a file in a temporary folder, writes raw text into it,
 * reads it back as non-empty lines, and loads it into fresh Settings while expecting readINI to
 * succeed. The tests cover key order and values, round trips through the numericSettings and
 * flagSettings tables, defaults, clamping and number parsing, case-insensitive names, keeping
 * foreign sections, and what a failed or replacing write leaves behind.
 */
#include "settings/Settings.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "tests/support/TestSupport.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

class IniFile : public ::testing::Test {
protected:
    void writeIni(const std::string& text) { writeBytes(path, std::vector<uint8_t>(text.begin(), text.end())); }

    // Splits on \n alone and drops empty lines, so blank lines in the file are not compared.
    std::vector<std::string> lines()
    {
        std::vector<std::string> result;
        std::istringstream in(readText(path));
        for (std::string line; std::getline(in, line);) {
            if (!line.empty()) result.push_back(line);
        }
        return result;
    }

    Settings loaded()
    {
        Settings settings;
        // A failed read is recorded, but the settings are still returned so the test can go on.
        EXPECT_TRUE(readINI(settings, path));
        return settings;
    }

    TempDir dir;
    std::string path = dir.file("Tonoclar.ini");
};

}  // namespace

TEST_F(IniFile, writesAllTwentyOneKeysInOrderWithoutBlanks)
{
    Settings settings;
    settings.WindowTop = 212;
    settings.WindowLeft = -5;
    writeINI(settings, path);
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "[Tonoclar Config]",
                           "Window Top=212",
                           "Window Left=-5",
                           "Noise Frequency [Hz]=15750",
                           "Comparison Frequencies Offset [Hz]=300",
                           "Detection Bandwidth [Hz]=300",
                           "Detection Gain [dB]=15",
                           "Min. Amp. Factor for a Noise Chunk=1.3",
                           "Analysis Percentage [%]=10",
                           "Removal Bandwidth [Hz]=250",
                           "Add. Frequencies in Each Direction=2",
                           "Offset of Each Frequency [Hz]=40",
                           "Min. Audible Noise Factor=1.5",
                           "Min. Audible Noise Amplitude=-105",
                           "Min. Audible Noise Percentage=5",
                           "Min. Audible Noise Time=60",
                           "Audibility Test=NO",
                           "Cache Amplitude=YES",
                           "Additional Removal Frequencies=YES",
                           "Keep Backup=YES",
                           "Write Log=YES",
                           "Delete Temp Files=YES",
                       }));
    // The cut frequency is written back into the setting.
    EXPECT_EQ(settings.NoiseFreq, "15750");
}

TEST_F(IniFile, readsBackWhatItWrote)
{
    Settings settings;
    settings.NoiseFreq = "16341 (PAL noise 2)";
    settings.WindowTop = 40;
    settings.WindowLeft = 1900;
    // Puts each numeric setting a third of the way from Min to Max through its member pointer.
    // Every value is then in range, and the round trip compares formatted text.
    for (int i = 0; i < NumericSettingCount; ++i) {
        NumericSetting& setting = settings.*(numericSettings()[i].member);
        setting.setValue(setting.Min + (setting.Max - setting.Min) / 3);
    }
    settings.AudibilityTest = true;
    settings.CacheAmpl = false;
    settings.KeepBackup = false;
    settings.DeleteTmp = false;
    writeINI(settings, path);

    const Settings back = loaded();
    // Writing stored only "16341" out of "16341 (PAL noise 2)".
    EXPECT_EQ(back.NoiseFreq, "16341");
    EXPECT_EQ(back.WindowTop, 40);
    EXPECT_EQ(back.WindowLeft, 1900);
    for (int i = 0; i < NumericSettingCount; ++i) {
        SCOPED_TRACE(numericSettings()[i].iniKey);
        EXPECT_EQ((back.*(numericSettings()[i].member)).text(), (settings.*(numericSettings()[i].member)).text());
    }
    for (int i = 0; i < FlagSettingCount; ++i) {
        SCOPED_TRACE(flagSettings()[i].iniKey);
        EXPECT_EQ(back.*(flagSettings()[i].member), settings.*(flagSettings()[i].member));
    }
}

TEST_F(IniFile, readsAnEmptySectionAsZerosClampedAndEveryBoxTicked)
{
    writeIni("[Tonoclar Config]\n");
    Settings settings;
    settings.WindowTop = 300;
    settings.WindowLeft = 400;
    settings.AudibilityTest = false;
    settings.CacheAmpl = false;
    ASSERT_TRUE(readINI(settings, path));
    EXPECT_EQ(settings.NoiseFreq, "0");
    EXPECT_EQ(settings.WindowTop, 0);
    EXPECT_EQ(settings.WindowLeft, 0);
    // The texts follow numericSettings() order. Each missing number reads as 0, is then clamped
    // and formatted, so Min. Audible Noise Amplitude shows -1. Missing flags read as ticked.
    const char* texts[NumericSettingCount] = {"1", "1", "0", "0.0", "1", "1", "0", "1", "0.0", "-1", "0", "0"};
    for (int i = 0; i < NumericSettingCount; ++i) {
        SCOPED_TRACE(numericSettings()[i].iniKey);
        EXPECT_EQ((settings.*(numericSettings()[i].member)).text(), texts[i]);
    }
    for (int i = 0; i < FlagSettingCount; ++i) {
        SCOPED_TRACE(flagSettings()[i].iniKey);
        EXPECT_TRUE(settings.*(flagSettings()[i].member));
    }
}

TEST_F(IniFile, ticksABoxOnlyForYesInCapitals)
{
    const struct {
        const char* value;
        bool ticked;
    } cases[] = {{"YES", true}, {"yes", false}, {"Yes", false}, {"NO", false}, {"", false}, {"1", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        // Write Log=NO shows that a present NO unticks its box.
        writeIni(std::string("[Tonoclar Config]\nAudibility Test=") + c.value + "\nWrite Log=NO\n");
        const Settings settings = loaded();
        EXPECT_EQ(settings.AudibilityTest, c.ticked);
        EXPECT_FALSE(settings.WriteLogFile);
        EXPECT_TRUE(settings.DeleteTmp);  // missing: "YES"
    }
}

TEST_F(IniFile, clampsAndFormatsStoredNumbers)
{
    // Factor 7 clamps to 5.0 and gain -80 to -50. The value 300.6 rounds to 301. A leading "+" and
    // an exponent are accepted. 1.25e0 is shown to one decimal as 1.2, and +3 clamps to -1.
    writeIni(
        "[Tonoclar Config]\n"
        "Min. Amp. Factor for a Noise Chunk=7\n"
        "Detection Gain [dB]=-80\n"
        "Comparison Frequencies Offset [Hz]=300.6\n"
        "Min. Audible Noise Amplitude=+3\n"
        "Min. Audible Noise Factor=1.25e0\n");
    const Settings settings = loaded();
    EXPECT_EQ(settings.Factor.text(), "5.0");
    EXPECT_EQ(settings.DetectGain.text(), "-50");
    EXPECT_EQ(settings.CompOffset.text(), "301");
    EXPECT_EQ(settings.AudibilityMinAmplitude.text(), "-1");
    EXPECT_EQ(settings.AudibilityMinFactor.text(), "1.2");
}

TEST_F(IniFile, takesTheDefaultForAValueThatIsNoNumberAndReadsTheRest)
{
    // A value that is not a number falls back to that setting's default, such as "2,5" or "0x20"
    // and "nan" and an empty value. The other keys in the file are still read.
    writeIni(
        "[Tonoclar Config]\n"
        "Window Top=abc\n"
        "Window Left=12\n"
        "Noise Frequency [Hz]=15625\n"
        "Min. Amp. Factor for a Noise Chunk=2,5\n"
        "Analysis Percentage [%]=50\n"
        "Detection Gain [dB]=ten\n"
        "Removal Bandwidth [Hz]=\n"
        "Min. Audible Noise Time=0x20\n"
        "Min. Audible Noise Percentage=nan\n"
        "Keep Backup=NO\n");
    const Settings settings = loaded();
    EXPECT_EQ(settings.WindowTop, 0);
    EXPECT_EQ(settings.WindowLeft, 12);
    EXPECT_EQ(settings.NoiseFreq, "15625");
    EXPECT_EQ(settings.Factor.text(), "1.3");
    EXPECT_EQ(settings.AnalysisPerc.text(), "50");
    EXPECT_EQ(settings.DetectGain.text(), "15");
    EXPECT_EQ(settings.RemBandwidth.text(), "250");
    EXPECT_EQ(settings.MinAudibleNoiseTime.text(), "60");
    EXPECT_EQ(settings.MinAudibleNoisePercentage.text(), "5");
    EXPECT_FALSE(settings.KeepBackup);
}

TEST_F(IniFile, readsNamesWhateverTheirCaseAndBlanksAroundTheEqualsSign)
{
    // Section and key names match regardless of case, and blanks around "=" are ignored.
    writeIni(
        "[tonoclar config]\n"
        "DETECTION GAIN [DB] = 20\n"
        "window top=33\n"
        "noise frequency [hz]=15060 (NTSC noise 2)\n");
    const Settings settings = loaded();
    EXPECT_EQ(settings.DetectGain.text(), "20");
    EXPECT_EQ(settings.WindowTop, 33);
    // Loaded unchanged: only writing and the job cut it.
    EXPECT_EQ(settings.NoiseFreq, "15060 (NTSC noise 2)");
}

TEST_F(IniFile, leavesTheSettingsAloneWhenThereIsNoFile)
{
    Settings settings;
    settings.WindowTop = 99;
    settings.DetectGain.setValue(3);
    // A missing file returns false and leaves every field as it was.
    EXPECT_FALSE(readINI(settings, dir.file("none.ini")));
    EXPECT_EQ(settings.WindowTop, 99);
    EXPECT_EQ(settings.DetectGain.text(), "3");
}

TEST_F(IniFile, keepsOtherSectionsAndKeysAndUpdatesKeysInPlace)
{
    // The file mixes a comment, a foreign section, an unknown key in the own section written in
    // lower case, and a section after it.
    writeIni(
        "; written by hand\n"
        "[Other Tool]\n"
        "Colour=blue\n"
        "\n"
        "[tonoclar config]\n"
        "Extra Key=kept\n"
        "detection gain [db]=20\n"
        "\n"
        "[Amplitude Cache]\n"
        "song.wav=12345\n");
    Settings settings;
    settings.DetectGain.setValue(-7);
    settings.NoiseFreq = "15625 (PAL noise)";
    writeINI(settings, path);

    const std::string text = readText(path);
    EXPECT_NE(text.find("; written by hand"), std::string::npos);
    EXPECT_NE(text.find("[Other Tool]\nColour=blue"), std::string::npos) << text;
    EXPECT_NE(text.find("Extra Key=kept"), std::string::npos);
    EXPECT_NE(text.find("[Amplitude Cache]\nsong.wav=12345"), std::string::npos) << text;
    // One gain key, holding the new value.
    const auto first = text.find("=-7");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(text.find("=20"), std::string::npos);
    EXPECT_EQ(text.find("=-7", first + 1), std::string::npos);

    const Settings back = loaded();
    EXPECT_EQ(back.DetectGain.text(), "-7");
    // Writing cut the frequency text both in the file and in the Settings passed in.
    EXPECT_EQ(back.NoiseFreq, "15625");
    EXPECT_EQ(settings.NoiseFreq, "15625");
}

TEST_F(IniFile, neverLetsTheFrequencyTextStartANewKey)
{
    Settings settings;
    // The carriage return, line feed and tab must not survive as a new "Detection Gain" line, so
    // the gain keeps its default of 15.
    settings.NoiseFreq = "15625\r\nDetection\tGain=40";
    writeINI(settings, path);
    const Settings back = loaded();
    EXPECT_EQ(back.NoiseFreq, "15625");
    EXPECT_EQ(back.DetectGain.text(), "15");
}

TEST_F(IniFile, throwsWhenTheFileCannotBeWrittenAndLeavesNoTemporaryFile)
{
    Settings settings;
    EXPECT_THROW(writeINI(settings, dir.file("missing/Tonoclar.ini")), std::runtime_error);

    // root ignores folder permissions, so the read-only case runs only for other users.
    if (::geteuid() != 0) {
        writeIni("[Tonoclar Config]\nWindow Top=5\n");
        // A folder that can be read and entered but not written to blocks creating any file in it.
        // The write must throw and leave the old file's text untouched.
        fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_THROW(writeINI(settings, path), std::runtime_error);
        // Restores write access so the final write below can succeed.
        fs::permissions(dir.path(), fs::perms::owner_all);
        EXPECT_EQ(readText(path), "[Tonoclar Config]\nWindow Top=5\n");
    }
    writeINI(settings, path);
    int entries = 0;
    // A single entry after a successful write shows that no extra file is left beside the INI.
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 1);
}

TEST_F(IniFile, keepsTheFilesPermissionsWhenReplacingIt)
{
    writeIni("[Tonoclar Config]\n");
    // Sets owner read-write and group read on the file, which must still hold after writeINI
    // replaces it.
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    Settings settings;
    writeINI(settings, path);
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}
