/*
 * Tests the amplitude cache, an INI-style file with an amplitude cache section that maps a key per
 * source file to its stored peak amplitude. AmplitudeCacheKey builds the key from the file name
 * without its folder, with brackets escaped, the size in whole 128-byte blocks and the
 * modification time as a signed DOS value. loadAmplitude returns -1 when no usable value is
 * stored, and saveAmplitude adds or replaces one line while keeping all other content. A missing
 * source or an unwritable cache path throws std::runtime_error, and saves made at once must not
 * lose each other's lines.
 */
#include "audibility/AmplitudeCache.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <utime.h>

#include <atomic>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace testing_support;

namespace {

// Sets a file's modification time to a local date and time.
void setLocalMtime(const std::string& path, int year, int month, int day, int hour, int minute, int second)
{
    // std::tm counts years from 1900 and months from 0; tm_isdst of -1 lets mktime decide on
    // daylight saving, so the file gets the wall-clock time asked for.
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    local.tm_isdst = -1;
    const time_t when = std::mktime(&local);
    // A fatal assertion in this void helper ends only the helper, not the calling test.
    ASSERT_NE(when, static_cast<time_t>(-1));
    utimbuf times{when, when};
    ASSERT_EQ(::utime(path.c_str(), &times), 0);
}

std::string writeFileOfSize(const TempDir& dir, const std::string& name, std::size_t size)
{
    const std::string path = dir.file(name);
    // The byte content does not matter to the key; only the size does.
    writeBytes(path, std::vector<uint8_t>(size, 0x11));
    return path;
}

void writeText(const std::string& path, const std::string& text)
{
    // Binary mode writes "\r\n" and "\n" exactly as given, with no newline translation.
    std::ofstream out(path, std::ios::binary);
    out << text;
}

class AmplitudeCacheTest : public ::testing::Test {
protected:
    TempDir m_dir;
    std::string m_cache = m_dir.file("Tonoclar.ampl");
};

TEST_F(AmplitudeCacheTest, keyEscapesBracketsAndTakesSizeInWholeBlocks)
{
    const std::string path = writeFileOfSize(m_dir, "A[1]].wav", 256);
    setLocalMtime(path, 2021, 3, 4, 5, 6, 9);
    // 256 bytes are 2 whole 128-byte blocks, and each '[' becomes "?(" and each ']' becomes "?)".
    EXPECT_EQ(AmplitudeCacheKey(path), "A?(1?)?).wav 2 1382295748");

    const std::string small = writeFileOfSize(m_dir, "small.wav", 127);
    setLocalMtime(small, 2021, 3, 4, 5, 6, 9);
    // 127 bytes are less than one block, so the size field is 0.
    EXPECT_EQ(AmplitudeCacheKey(small), "small.wav 0 1382295748");
}

TEST_F(AmplitudeCacheTest, keyPacksTheLocalTimeAsASignedDosValue)
{
    struct Case {
        int year, month, day, hour, minute, second;
        const char* time;
    };
    const Case cases[] = {
        {2021, 3, 4, 5, 6, 9, "1382295748"},
        {2050, 12, 31, 23, 59, 59, "-1918910595"},   // the top bit set from 2044 on
        {1975, 6, 1, 12, 0, 0, "-1"},                  // before 1980: no DOS time
    };
    const std::string path = writeFileOfSize(m_dir, "t.wav", 1000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.year);
        setLocalMtime(path, c.year, c.month, c.day, c.hour, c.minute, c.second);
        // 1000 / 128 gives 7 whole blocks in every case, so only the time part changes.
        EXPECT_EQ(AmplitudeCacheKey(path), std::string("t.wav 7 ") + c.time);
    }
}

TEST_F(AmplitudeCacheTest, keyIgnoresTheFolderWithEitherSeparator)
{
    std::filesystem::create_directory(m_dir.path() / "Rec");
    // The file sits in the Rec subfolder, yet the key starts with the bare name; 300 bytes give 2
    // blocks.
    const std::string path = writeFileOfSize(m_dir, "Rec/Show [2].wav", 300);
    EXPECT_EQ(AmplitudeCacheKey(path).rfind("Show ?(2?).wav 2 ", 0), 0u);

    // A backslash separates too, even inside a name on this system.
    const std::string odd = writeFileOfSize(m_dir, "D:\\Rec\\x.wav", 300);
    // On this system the file is literally named "D:\Rec\x.wav", and the key still drops
    // everything up to the last backslash.
    EXPECT_EQ(AmplitudeCacheKey(odd).rfind("x.wav 2 ", 0), 0u);
}

TEST_F(AmplitudeCacheTest, keyOfAMissingFileIsAnError)
{
    // Both the key and a load need the source's size and time, so a missing source throws instead
    // of reading as -1.
    EXPECT_THROW(AmplitudeCacheKey(m_dir.file("gone.wav")), std::runtime_error);
    EXPECT_THROW(loadAmplitude(m_dir.file("gone.wav"), m_cache), std::runtime_error);
}

TEST_F(AmplitudeCacheTest, everyFileNameRoundTripsThroughTheCache)
{
    // Names holding characters that mean something in an INI file (=, ;, #, brackets, leading
    // whitespace, line breaks) must each map back to their own value.
    const std::vector<std::string> names = {
        "plain.wav", "a=b.wav", "x [1]=2.wav", ";comment.wav", "#hash.wav", " lead.wav", "\ttab.wav",
        "line\nbreak.wav", "cr\rname.wav", "[section].wav", "Show [2].wav",
    };
    int32_t value = 100;
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const std::string path = writeFileOfSize(m_dir, name, 5000);
        // Before the first save of each name, the cache holds no line for it.
        EXPECT_EQ(loadAmplitude(path, m_cache), -1);
        saveAmplitude(path, m_cache, value);
        EXPECT_EQ(loadAmplitude(path, m_cache), value);
        ++value;
    }
    // Every line still holds its own value after all the others were added.
    value = 100;
    // A second pass checks that the later saves neither overwrote nor garbled the earlier lines.
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(loadAmplitude(m_dir.file(name), m_cache), value++);
    }
}

TEST_F(AmplitudeCacheTest, writesKeyEqualsValueAndKeepsOtherContent)
{
    // The cache already holds a comment, another section and a lowercase amplitude cache section
    // with an older key, and all of them must survive.
    writeText(m_cache, "; my notes\r\n[Other]\r\nfoo = bar\r\n\r\n[amplitude cache]\r\nold.wav 1 5 = 77\r\n");
    const std::string path = writeFileOfSize(m_dir, "new.wav", 1280);
    saveAmplitude(path, m_cache, 4321);

    const std::string text = readText(m_cache);
    // The line is written with no spaces around '=' and starts a new line.
    EXPECT_NE(text.find("\n" + AmplitudeCacheKey(path) + "=4321"), std::string::npos) << text;
    EXPECT_NE(text.find("; my notes"), std::string::npos) << text;
    EXPECT_NE(text.find("[Other]"), std::string::npos) << text;
    EXPECT_NE(text.find("foo"), std::string::npos) << text;
    EXPECT_NE(text.find("bar"), std::string::npos) << text;
    EXPECT_NE(text.find("old.wav 1 5"), std::string::npos) << text;
    // Section and key names are matched without regard to case.
    EXPECT_EQ(text.find("[Amplitude Cache]"), std::string::npos) << text;

    // Saving the same key again replaces its value instead of adding a second line.
    saveAmplitude(path, m_cache, 99);
    EXPECT_EQ(loadAmplitude(path, m_cache), 99);
    EXPECT_EQ(readText(m_cache).find("=4321"), std::string::npos);
    // No temporary file is left beside the cache.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_dir.path()), {}), 2);
}

TEST_F(AmplitudeCacheTest, readsMinusOneWhenNothingUsableIsCached)
{
    // With a size of 1000 bytes, every case below uses this same key.
    const std::string path = writeFileOfSize(m_dir, "s.wav", 1000);
    const std::string key = AmplitudeCacheKey(path);
    struct Case {
        const char* label;
        std::string content;   // empty: no cache file
    };
    const Case cases[] = {
        {"no file", ""},
        {"no section", "[Other]\n" + key + "=5\n"},
        {"no key", "[Amplitude Cache]\nother.wav 7 1=5\n"},
        {"minus one", "[Amplitude Cache]\n" + key + "=-1\n"},
        {"letters", "[Amplitude Cache]\n" + key + "=abc\n"},
        {"trailing letters", "[Amplitude Cache]\n" + key + "=12x\n"},
        {"empty value", "[Amplitude Cache]\n" + key + "=\n"},
        {"out of range", "[Amplitude Cache]\n" + key + "=40000\n"},
        {"negative", "[Amplitude Cache]\n" + key + "=-5\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case starts with no cache file at all; an empty content leaves it that way.
        std::filesystem::remove(m_cache);
        if (!c.content.empty()) writeText(m_cache, c.content);
        EXPECT_EQ(loadAmplitude(path, m_cache), -1);
    }

    // The section name may be in any case and spaces around '=' are accepted; 32768 is a valid
    // value, while 40000 above is not.
    writeText(m_cache, "[AMPLITUDE CACHE]\n" + key + " = 32768\n");
    EXPECT_EQ(loadAmplitude(path, m_cache), 32768);
}

TEST_F(AmplitudeCacheTest, aTouchedFileGetsASecondLine)
{
    const std::string path = writeFileOfSize(m_dir, "touch.wav", 2000);
    setLocalMtime(path, 2022, 1, 1, 10, 0, 0);
    saveAmplitude(path, m_cache, 500);
    const std::string firstKey = AmplitudeCacheKey(path);

    // Two seconds later falls in the next two-second DOS step, so the key changes and the earlier
    // value no longer applies.
    setLocalMtime(path, 2022, 1, 1, 10, 0, 2);
    EXPECT_EQ(loadAmplitude(path, m_cache), -1);
    saveAmplitude(path, m_cache, 600);

    const std::string text = readText(m_cache);
    // The old line is kept beside the new one, not replaced.
    EXPECT_NE(text.find(firstKey + "=500"), std::string::npos) << text;
    EXPECT_NE(text.find(AmplitudeCacheKey(path) + "=600"), std::string::npos) << text;
}

TEST_F(AmplitudeCacheTest, twinFilesInOtherFoldersShareOneLine)
{
    std::filesystem::create_directory(m_dir.path() / "a");
    std::filesystem::create_directory(m_dir.path() / "b");
    const std::string first = writeFileOfSize(m_dir, "a/twin.wav", 700);
    // 700 / 128 and 650 / 128 are both 5, and seconds 4 and 5 share one two-second step, so both
    // files get the same key.
    const std::string second = writeFileOfSize(m_dir, "b/twin.wav", 650);   // same size div 128
    setLocalMtime(first, 2020, 5, 5, 5, 5, 4);
    setLocalMtime(second, 2020, 5, 5, 5, 5, 5);   // same two-second step
    saveAmplitude(first, m_cache, 1111);
    EXPECT_EQ(loadAmplitude(second, m_cache), 1111);
}

TEST_F(AmplitudeCacheTest, throwsWhenTheCacheCannotBeWritten)
{
    const std::string path = writeFileOfSize(m_dir, "s.wav", 1000);
    // A cache path below folders that do not exist cannot be created.
    EXPECT_THROW(saveAmplitude(path, m_dir.file("no/such/folder/Tonoclar.ampl"), 5), std::runtime_error);
    // A folder standing where the cache should be.
    std::filesystem::create_directory(m_cache);
    EXPECT_THROW(saveAmplitude(path, m_cache, 5), std::runtime_error);
}

}  // namespace

namespace {

// Jobs that run at once (a batch's, or two programs') save into one cache:
// each reads it, adds its line and replaces it. None may drop another's line.
TEST(AmplitudeCacheSharing, jobsSavingAtOnceKeepEveryLine)
{
    TempDir dir;
    // Eight threads each save a different source into the same cache.
    constexpr int Jobs = 8;
    std::vector<std::string> sources;
    for (int j = 0; j < Jobs; ++j) sources.push_back(writeFileOfSize(dir, "take" + std::to_string(j) + ".wav", 600));
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        // A fresh cache file per round, so every round starts empty and runs the race again.
        const std::string cache = dir.file("Tonoclar" + std::to_string(round) + ".ampl");
        // Every job saves once, all of them as nearly at once as threads start.
        std::atomic<int> ready{0};
        std::vector<std::thread> jobs;
        for (int j = 0; j < Jobs; ++j) {
            jobs.emplace_back([&, j] {
                // The counter acts as a start barrier: no thread saves until all eight are
                // running.
                ++ready;
                while (ready < Jobs) std::this_thread::yield();
                saveAmplitude(sources[j], cache, 1000 + j);
            });
        }
        for (std::thread& job : jobs) job.join();
        // After the joins, each source must still find its own value; a save that replaced the
        // file from a stale read would drop another thread's line.
        for (int j = 0; j < Jobs; ++j) EXPECT_EQ(loadAmplitude(sources[j], cache), 1000 + j) << sources[j];
    }
}

}  // namespace
