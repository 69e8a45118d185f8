/*
 * Tests WriteLog, which writes a finished job's settings and results as a CRLF text log in the
 * source file's folder and returns the log's path. The fixture fills a Session's text results and
 * chunk noise flags, plus a Settings object, for "film.wav" in a temporary folder; each test
 * adjusts them and calls write. When check is false the log takes the source's name, numbered if
 * that name is taken. When check is true the name is built from the results, and an existing file
 * of that name is replaced. The tests pin the exact text, the label alignment, the noise segment
 * lines and both naming rules.
 */
#include "report/LogFile.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <vector>

using namespace testing_support;

namespace {

// Appends CRLF after every line, the last one included, to match the log's line ends. An empty
// vector gives an empty string.
std::string joinLines(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    return text;
}

// A finished job's session and settings for a source "film.wav" in a
// temporary folder.
class LogFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_source = m_dir.file("film.wav");
        m_settings.NoiseFreq = "15625";
        m_settings.AudibilityTest = true;
        m_settings.AddNoiseFreq = true;
        m_settings.CacheAmpl = true;
        // Results are stored as text indexed by ResultField. The log prints them as given, adding
        // units only where its layout does, such as the % after Noisy Chunks.
        setResult(ResultField::Chunks, "1000");
        setResult(ResultField::NoisyChunks, "12");
        setResult(ResultField::NoiseTime, "0:30");
        setResult(ResultField::NoiseSegments, "2");
        setResult(ResultField::Time, "0:05");
        setResult(ResultField::AvgAmpFactorInNoiseChunks, "1.59");
        setResult(ResultField::AudibleNoiseTimePerc, "3");
        setResult(ResultField::AudibleNoiseTime, "0:07");
        setResult(ResultField::Audible, "YES!");
        m_session.playingTime = "4:10";
        // At 100 chunks the expected segment times run from 0:00.000 to 0:25.000, so each chunk
        // spans 0.25 s here. Flags set past chunk 99 must not reach the log.
        m_session.WavInfo.chunkCount = 100;
    }

    void setResult(ResultField field, const std::string& text)
    {
        m_session.results[static_cast<std::size_t>(field)] = text;
    }

    void noise(int32_t first, int32_t last)
    {
        // The range is inclusive at both ends.
        for (int32_t k = first; k <= last; ++k) m_session.ChunkTable.setNoise(k, true);
    }

    std::string write(bool check) { return WriteLog(m_session, m_settings, m_source, check); }

    // The lines after the empty line that closes the results.
    std::vector<std::string> segmentLines(const std::string& text)
    {
        // rfind finds the last blank line, which is the one closing the results block, and the
        // rest is split at each CRLF. A trailing piece without CRLF is kept with a marker, so a
        // missing final line end fails the comparison. When there are no segments the text ends at
        // that blank line and the list comes back empty.
        const std::size_t start = text.rfind("\r\n\r\n");
        std::vector<std::string> lines;
        std::size_t pos = start + 4;
        while (pos < text.size()) {
            const std::size_t end = text.find("\r\n", pos);
            if (end == std::string::npos) {
                lines.push_back(text.substr(pos) + "<no line end>");
                break;
            }
            lines.push_back(text.substr(pos, end - pos));
            pos = end + 2;
        }
        return lines;
    }

    TempDir m_dir;
    Session m_session;
    Settings m_settings;
    std::string m_source;
};

TEST_F(LogFileTest, writesEveryGroupWithAllBoxesTicked)
{
    // Chunks 10 to 20 cover 10×0.25 = 2.5 s up to 21×0.25 = 5.25 s, which is the first segment
    // line. The Noise Segments count comes from the result text, not from these flags.
    noise(10, 20);
    noise(40, 47);
    const std::string path = write(false);
    // The plain form swaps the .wav extension for .log in the same folder.
    EXPECT_EQ(path, m_dir.file("film.log"));

    // Values not set in SetUp come from the Settings defaults. Within each group the labels are
    // padded so that every " : " lines up under the longest label.
    const std::string expected = joinLines({
        "                               Noise Frequency : 15625 Hz",
        "                 Comparison Frequencies Offset : 300 Hz",
        "                           Detection Bandwidth : 300 Hz",
        "                                Detection Gain : 15 dB",
        "Amplitude Factor for a Chunk Detected as Noise : 1.3",
        "",
        "                 Removal Bandwidth : 250 Hz",
        "    Additional Removal Frequencies : Yes",
        "Add. Frequencies in Each Direction : 2",
        "          Offset of Each Frequency : 40 Hz",
        "",
        "                                 Min. Audible Noise Factor : 1.5",
        "Min. Avg. Audible Noise Ampl. rel. to max. Peak Ampl. [dB] : -105",
        "                                    Min. Audible Noise [%] : 5",
        "                               Min. Audible Noise Time [s] : 60",
        "                                           Cache Amplitude : Yes",
        "",
        "         Chunks : 1000",
        "   Noisy Chunks : 12%",
        "   Playing Time : 4:10",
        "     Noise Time : 0:30",
        " Noise Segments : 2",
        "Processing Time : 0:05",
        "",
        "Avg. Amp. Factor in Noise Chunks : 1.59",
        "          Audible Noise Time [%] : 3",
        "      Audible Noise Time [H:M:S] : 0:07",
        "               Is Noise Audible? : YES!",
        "",
        "Noise segment 1: 0:02.500-0:05.250, Duration: 0:02.750",
        "Noise segment 2: 0:10.000-0:12.000, Duration: 0:02.000",
    });
    EXPECT_EQ(readText(path), expected);
}

TEST_F(LogFileTest, leavesOutTheOptionalGroupsWithTheirBlankLines)
{
    // Unticking Additional Removal Frequencies drops that group's two follow-up lines. Unticking
    // the audibility box drops both the audibility settings group and the audibility results
    // group, each with its closing blank line.
    m_settings.AddNoiseFreq = false;
    m_settings.AudibilityTest = false;
    m_settings.Factor.setValue(2.5);
    m_settings.NoiseFreq = "15750";

    const std::string expected = joinLines({
        "                               Noise Frequency : 15750 Hz",
        "                 Comparison Frequencies Offset : 300 Hz",
        "                           Detection Bandwidth : 300 Hz",
        "                                Detection Gain : 15 dB",
        "Amplitude Factor for a Chunk Detected as Noise : 2.5",
        "",
        "                 Removal Bandwidth : 250 Hz",
        "    Additional Removal Frequencies : No",
        "",
        "         Chunks : 1000",
        "   Noisy Chunks : 12%",
        "   Playing Time : 4:10",
        "     Noise Time : 0:30",
        " Noise Segments : 2",
        "Processing Time : 0:05",
        "",
    });
    // Without a noise segment the log ends with the empty line.
    EXPECT_EQ(readText(write(false)), expected);
}

TEST_F(LogFileTest, alignsEveryLabelAsTheTableCounts)
{
    struct Label {
        int blanks;
        const char* caption;
        std::size_t length;
    };
    // Each entry's blanks plus caption plus " : " must add up to its group's width. For example,
    // 31 + 15 + 3 = 49 for Noise Frequency.
    const Label labels[] = {
        {31, "Noise Frequency", 49},
        {17, "Comparison Frequencies Offset", 49},
        {27, "Detection Bandwidth", 49},
        {32, "Detection Gain", 49},
        {0, "Amplitude Factor for a Chunk Detected as Noise", 49},
        {17, "Removal Bandwidth", 37},
        {4, "Additional Removal Frequencies", 37},
        {0, "Add. Frequencies in Each Direction", 37},
        {10, "Offset of Each Frequency", 37},
        {33, "Min. Audible Noise Factor", 61},
        {0, "Min. Avg. Audible Noise Ampl. rel. to max. Peak Ampl. [dB]", 61},
        {36, "Min. Audible Noise [%]", 61},
        {31, "Min. Audible Noise Time [s]", 61},
        {43, "Cache Amplitude", 61},
        {9, "Chunks", 18},
        {3, "Noisy Chunks", 18},
        {3, "Playing Time", 18},
        {5, "Noise Time", 18},
        {1, "Noise Segments", 18},
        {0, "Processing Time", 18},
        {0, "Avg. Amp. Factor in Noise Chunks", 35},
        {10, "Audible Noise Time [%]", 35},
        {6, "Audible Noise Time [H:M:S]", 35},
        {15, "Is Noise Audible?", 35},
    };
    // The leading CRLF lets the first line match too. Matching from a line start proves the label
    // carries exactly this many blanks, no more.
    const std::string text = "\r\n" + readText(write(false));
    for (const Label& label : labels) {
        SCOPED_TRACE(label.caption);
        const std::string full = std::string(static_cast<std::size_t>(label.blanks), ' ') + label.caption + " : ";
        EXPECT_EQ(full.size(), label.length);
        EXPECT_NE(text.find("\r\n" + full), std::string::npos);
    }
}

TEST_F(LogFileTest, listsSegmentsAtTheEdgesAsWholeLines)
{
    struct Case {
        const char* label;
        std::vector<std::pair<int32_t, int32_t>> runs;
        std::vector<std::string> lines;
    };
    // Chunks 96 to 99 end at 100×0.25 = 25.000 s, and chunk 99 alone starts at 24.750 s. Both show
    // that a run reaching the last chunk is closed at the file's end.
    const Case cases[] = {
        {"none", {}, {}},
        {"from chunk 0 and to the last chunk",
         {{0, 3}, {50, 51}, {96, 99}},
         {"Noise segment 1: 0:00.000-0:01.000, Duration: 0:01.000",
          "Noise segment 2: 0:12.500-0:13.000, Duration: 0:00.500",
          "Noise segment 3: 0:24.000-0:25.000, Duration: 0:01.000"}},
        {"the whole file", {{0, 99}}, {"Noise segment 1: 0:00.000-0:25.000, Duration: 0:25.000"}},
        {"a single last chunk", {{99, 99}}, {"Noise segment 1: 0:24.750-0:25.000, Duration: 0:00.250"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The fixture's flags survive from case to case, so every flag the cases touch is cleared
        // first.
        for (int32_t k = 0; k < 120; ++k) m_session.ChunkTable.setNoise(k, false);
        for (const auto& [first, last] : c.runs) noise(first, last);
        // Flags beyond the file's chunks belong to an earlier, longer file.
        noise(100, 119);
        const std::string path = write(false);
        EXPECT_EQ(segmentLines(readText(path)), c.lines);
        // Removing the log lets the next case write film.log again instead of a numbered name.
        std::filesystem::remove(path);
    }
}

TEST_F(LogFileTest, denoiseFormTakesTheFirstFreeNumber)
{
    // Both names are taken, so the new log gets the next number, and the existing files keep their
    // contents.
    writeBytes(m_dir.file("film.log"), {'x'});
    writeBytes(m_dir.file("film (1).log"), {'y'});
    const std::string path = write(false);
    EXPECT_EQ(path, m_dir.file("film (2).log"));
    EXPECT_EQ(readText(m_dir.file("film.log")), "x");
    EXPECT_EQ(readText(m_dir.file("film (1).log")), "y");

    // A gap is filled first; a folder of the name is skipped like a file.
    std::filesystem::remove(m_dir.file("film (1).log"));
    // With film.log, a folder named film (1).log and film (2).log all present, the first free name
    // is number 3.
    std::filesystem::create_directory(m_dir.file("film (1).log"));
    EXPECT_EQ(write(false), m_dir.file("film (3).log"));
}

TEST_F(LogFileTest, checkFormIsNamedAfterTheResults)
{
    struct Case {
        bool audibilityTest;
        const char* verdict;
        const char* name;
    };
    // Names follow "<stem> - <noisy>% Noise[, <audible>% Audible Noise] @ <frequency> Hz[
    // (AUDIBLE!)].log". Only the exact verdict "YES!" adds the suffix; "YES" does not.
    const Case cases[] = {
        {true, "YES!", "film - 12% Noise, 3% Audible Noise @ 15625 Hz (AUDIBLE!).log"},
        {true, "no", "film - 12% Noise, 3% Audible Noise @ 15625 Hz.log"},
        {true, "?", "film - 12% Noise, 3% Audible Noise @ 15625 Hz.log"},
        {true, "YES", "film - 12% Noise, 3% Audible Noise @ 15625 Hz.log"},
        {false, "?", "film - 12% Noise @ 15625 Hz.log"},
        // An unticked box drops the percentage but not a verdict left by an earlier job.
        {false, "YES!", "film - 12% Noise @ 15625 Hz (AUDIBLE!).log"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_settings.AudibilityTest = c.audibilityTest;
        setResult(ResultField::Audible, c.verdict);
        const std::string path = write(true);
        EXPECT_EQ(path, m_dir.file(c.name));
        EXPECT_TRUE(std::filesystem::exists(path));
        std::filesystem::remove(path);
    }
}

TEST_F(LogFileTest, checkFormReplacesAnExistingLog)
{
    const std::string name = m_dir.file("film - 12% Noise, 3% Audible Noise @ 15625 Hz (AUDIBLE!).log");
    // The old file, at 5000 bytes, is longer than the new log. Finding no "zzzz" afterwards proves
    // it was truncated rather than overwritten from the start.
    writeBytes(name, std::vector<uint8_t>(5000, 'z'));
    EXPECT_EQ(write(true), name);
    const std::string text = readText(name);
    // rfind starting at position 0 works as a starts-with test.
    EXPECT_EQ(text.rfind("                               Noise Frequency : 15625 Hz\r\n", 0), 0u);
    EXPECT_EQ(text.find("zzzz"), std::string::npos);
}

TEST_F(LogFileTest, checkFormNameStaysInTheSourceFolder)
{
    // Slashes and ".." in result texts must not move the check log out of the source's folder.
    m_settings.NoiseFreq = "../../x";
    setResult(ResultField::NoisyChunks, "1/2");
    const std::string path = write(true);
    EXPECT_EQ(std::filesystem::path(path).parent_path(), m_dir.path());
}

TEST_F(LogFileTest, throwsWhenTheLogCannotBeCreated)
{
    // A source in a folder that does not exist makes both forms throw.
    m_source = m_dir.file("no/such/folder/film.wav");
    EXPECT_THROW(write(false), std::runtime_error);
    EXPECT_THROW(write(true), std::runtime_error);
}

}  // namespace

TEST_F(LogFileTest, namesTheFrequencyAJobFoundAndTheToneItMeasured)
{
    struct Case {
        const char* noiseFreq;
        bool found;        // the job took its frequency from the file
        const char* tone;  // the Found Noise Frequency result
        const char* first;
        const char* second;  // "" when the next line is the usual second one
        const char* checkName;
    };
    // A found frequency appears on the first line marked "(found in file)". Any measured tone
    // other than "?" adds a Found Noise Frequency line, even when the job used its own setting.
    // The check name uses the found frequency in whole hertz, for example 15734.3 becomes 15734.
    const Case cases[] = {
        {"15734.3", true, "15734.3", "                               Noise Frequency : 15734.3 Hz (found in file)",
         "                         Found Noise Frequency : 15734.3 Hz", "film - 12% Noise @ 15734 Hz.log"},
        // Whole hertz in the name, halves to the even neighbour.
        {"15624.5", true, "15624.5", "                               Noise Frequency : 15624.5 Hz (found in file)",
         "                         Found Noise Frequency : 15624.5 Hz", "film - 12% Noise @ 15624 Hz.log"},
        {"15750", false, "15625.0", "                               Noise Frequency : 15750 Hz",
         "                         Found Noise Frequency : 15625.0 Hz", "film - 12% Noise @ 15750 Hz.log"},
        // The window's check log: its field still says "auto".
        {"auto", true, "15734.3", "                               Noise Frequency : 15734.3 Hz (found in file)",
         "                         Found Noise Frequency : 15734.3 Hz", "film - 12% Noise @ 15734 Hz.log"},
        // Nothing measured: the log reads as it always has.
        {"15625", false, "?", "                               Noise Frequency : 15625 Hz", "", "film - 12% Noise @ 15625 Hz.log"},
        {"auto", false, "?", "                               Noise Frequency : auto (no steady tone found)", "",
         "film - 12% Noise @ auto Hz.log"},
    };
    // With the box unticked and no verdict, the check names carry only the noise percentage and
    // the frequency part under test.
    m_settings.AudibilityTest = false;
    setResult(ResultField::Audible, "?");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.noiseFreq);
        m_settings.NoiseFreq = c.noiseFreq;
        m_session.noiseFreqFound = c.found;
        setResult(ResultField::FoundNoiseFreq, c.tone);
        const std::string text = readText(write(false));
        const std::string second = *c.second ? std::string(c.second)
                                             : std::string("                 Comparison Frequencies Offset : 300 Hz");
        // Cuts the text after its second CRLF, leaving the first two lines.
        EXPECT_EQ(text.substr(0, text.find("\r\n", text.find("\r\n") + 2) + 2), std::string(c.first) + "\r\n" + second + "\r\n");
        // Removing the plain log keeps the next case's plain log at film.log.
        std::filesystem::remove(m_dir.file("film.log"));
        EXPECT_EQ(write(true), m_dir.file(c.checkName));
    }
}
