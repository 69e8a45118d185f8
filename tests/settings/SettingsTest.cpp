/*
 * Tests the settings model. It covers the numeric table from numericSettings() and the flag table
 * from flagSettings(), where each entry reaches its Settings field through a pointer to member. It
 * also checks the defaults, resetToDefaults, and the way NumericSetting clamps, rounds and parses
 * text. NumericRows restates the whole expected table, so any change in order, label, INI key,
 * limits, decimals or default makes a test fail. The noise-frequency helpers are tested too; they
 * decide which texts may become a SoX argument.
 */
#include "settings/Settings.h"

#include <gtest/gtest.h>

#include <climits>
#include <clocale>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace {

// One expected row of the table: label is the text the window shows and iniKey the key the file
// uses, and the two differ for some rows, such as Factor and AudibilityMinAmplitude.
struct NumericRow {
    const char* name;
    const char* label;
    const char* iniKey;
    double defaultValue;
    double min;
    double max;
    // digits is the number of decimals shown, and defaultText is the default written with exactly
    // that many.
    int digits;
    const char* defaultText;
};

// The parameter table as the window and the INI file present it, in INI order.
const NumericRow NumericRows[] = {
    {"CompOffset", "Comparison Frequencies Offset [Hz]", "Comparison Frequencies Offset [Hz]", 300, 1, 1000, 0, "300"},
    {"Bandwidth", "Detection Bandwidth [Hz]", "Detection Bandwidth [Hz]", 300, 1, 1000, 0, "300"},
    {"DetectGain", "Detection Gain [dB]", "Detection Gain [dB]", 15, -50, 50, 0, "15"},
    {"Factor", "Min. Amp. Factor for Noise Chunk", "Min. Amp. Factor for a Noise Chunk", 1.3, 0, 5, 1, "1.3"},
    {"AnalysisPerc", "Analysis Percentage [%]", "Analysis Percentage [%]", 10, 1, 100, 0, "10"},
    {"RemBandwidth", "Removal Bandwidth [Hz]", "Removal Bandwidth [Hz]", 250, 1, 1000, 0, "250"},
    {"RemAddCount", "Add. Frequencies in Each Direction", "Add. Frequencies in Each Direction", 2, 0, 5, 0, "2"},
    {"RemOffset", "Offset of Each Frequency [Hz]", "Offset of Each Frequency [Hz]", 40, 1, 1000, 0, "40"},
    {"AudibilityMinFactor", "Min. Audible Noise Factor", "Min. Audible Noise Factor", 1.5, 0, 5, 1, "1.5"},
    {"AudibilityMinAmplitude", "Min. Avg. Audible Noise Ampl. rel. to max. Peak Ampl. [dB]",
     "Min. Audible Noise Amplitude", -105, -200, -1, 0, "-105"},
    {"MinAudibleNoisePercentage", "Min. Audible Noise [%]", "Min. Audible Noise Percentage", 5, 0, 100, 0, "5"},
    {"MinAudibleNoiseTime", "Min. Audible Noise Time [s]", "Min. Audible Noise Time", 60, 0, 10000, 0, "60"},
};

// Walks the table by index and reaches each field through its member pointer, so every numeric
// setting is checked; CacheAmpl is left out because a reset keeps it.
void expectDefaults(const Settings& settings)
{
    EXPECT_EQ(settings.NoiseFreq, "15750 (NTSC noise)");
    for (int i = 0; i < NumericSettingCount; ++i) {
        SCOPED_TRACE(NumericRows[i].name);
        // The .* operator applies the table's pointer to member to this Settings object.
        const NumericSetting& setting = settings.*(numericSettings()[i].member);
        EXPECT_EQ(setting.text(), NumericRows[i].defaultText);
        EXPECT_DOUBLE_EQ(setting.Value(), NumericRows[i].defaultValue);
    }
    EXPECT_FALSE(settings.AudibilityTest);
    EXPECT_TRUE(settings.AddNoiseFreq);
    EXPECT_TRUE(settings.KeepBackup);
    EXPECT_TRUE(settings.WriteLogFile);
    EXPECT_TRUE(settings.DeleteTmp);
}

}  // namespace

TEST(SettingsTables, listTheNumericSettingsInIniOrderWithTheirLabelsKeysAndLimits)
{
    Settings settings;
    const NumericSettingInfo* infos = numericSettings();
    for (int i = 0; i < NumericSettingCount; ++i) {
        const NumericRow& row = NumericRows[i];
        SCOPED_TRACE(row.name);
        EXPECT_STREQ(infos[i].name, row.name);
        EXPECT_STREQ(infos[i].label, row.label);
        EXPECT_STREQ(infos[i].iniKey, row.iniKey);
        const NumericSetting& setting = settings.*(infos[i].member);
        EXPECT_EQ(setting.Min, row.min);
        EXPECT_EQ(setting.Max, row.max);
        EXPECT_EQ(setting.Digits, row.digits);
        EXPECT_EQ(setting.Default, row.defaultValue);
    }
    // Each entry points at its own field.
    EXPECT_EQ(infos[3].member, &Settings::Factor);
    EXPECT_EQ(infos[9].member, &Settings::AudibilityMinAmplitude);
}

TEST(SettingsTables, listTheBoxesInIniOrder)
{
    // For every box, the caption and the INI key are the same text.
    const struct {
        bool Settings::*member;
        const char* key;
    } rows[] = {
        {&Settings::AudibilityTest, "Audibility Test"},
        {&Settings::CacheAmpl, "Cache Amplitude"},
        {&Settings::AddNoiseFreq, "Additional Removal Frequencies"},
        {&Settings::KeepBackup, "Keep Backup"},
        {&Settings::WriteLogFile, "Write Log"},
        {&Settings::DeleteTmp, "Delete Temp Files"},
    };
    for (int i = 0; i < FlagSettingCount; ++i) {
        SCOPED_TRACE(rows[i].key);
        EXPECT_EQ(flagSettings()[i].member, rows[i].member);
        EXPECT_STREQ(flagSettings()[i].iniKey, rows[i].key);
        EXPECT_STREQ(flagSettings()[i].caption, rows[i].key);
    }
}

TEST(Settings, startsWithTheDefaultsAndTheNtscPreset)
{
    Settings settings;
    expectDefaults(settings);
    EXPECT_TRUE(settings.CacheAmpl);
    EXPECT_STREQ(NoiseFreqPresets[0], "auto (find in file)");
    EXPECT_STREQ(NoiseFreqPresets[1], "15625 (PAL noise)");
    EXPECT_STREQ(NoiseFreqPresets[3], "15750 (NTSC noise)");
    EXPECT_EQ(settings.NoiseFreq, "15750 (NTSC noise)");
}

TEST(ResetToDefaults, resetsEverySettingButLeavesCacheAmplitudeAsItWas)
{
    // The test runs once with the cache on and once with it off, to show that a reset neither sets
    // nor clears it.
    for (bool cache : {true, false}) {
        SCOPED_TRACE(cache);
        Settings settings;
        settings.NoiseFreq = "16341";
        for (int i = 0; i < NumericSettingCount; ++i) {
            NumericSetting& setting = settings.*(numericSettings()[i].member);
            // No default equals its Max, so every field visibly changes and must come back.
            setting.setValue(setting.Max);
        }
        settings.AudibilityTest = true;
        settings.AddNoiseFreq = settings.KeepBackup = settings.WriteLogFile = settings.DeleteTmp = false;
        settings.CacheAmpl = cache;
        resetToDefaults(settings);
        expectDefaults(settings);
        EXPECT_EQ(settings.CacheAmpl, cache);
    }
}

TEST(NumericSetting, clampsSilentlyAndShowsExactlyItsDecimals)
{
    // Values are clamped to Min..Max and then rounded to the field's decimals: 1.26 shows 1.3,
    // 4.99 rounds up to 5.0, -0.4 becomes 0, infinity clamps to Max, and NaN ends at Min.
    const struct {
        NumericSetting Settings::*member;
        double value;
        const char* text;
        double shown;
    } cases[] = {
        {&Settings::Factor, 7, "5.0", 5.0},
        {&Settings::Factor, -1, "0.0", 0.0},
        {&Settings::Factor, 2, "2.0", 2.0},
        {&Settings::Factor, 1.26, "1.3", 1.3},
        {&Settings::Factor, 4.99, "5.0", 5.0},
        {&Settings::DetectGain, -80, "-50", -50},
        {&Settings::DetectGain, 80, "50", 50},
        {&Settings::DetectGain, -0.4, "0", 0},
        {&Settings::CompOffset, 300.6, "301", 301},
        {&Settings::CompOffset, 0, "1", 1},
        {&Settings::AudibilityMinAmplitude, 0, "-1", -1},
        {&Settings::AudibilityMinAmplitude, -1000, "-200", -200},
        {&Settings::MinAudibleNoiseTime, 123456, "10000", 10000},
        {&Settings::CompOffset, std::numeric_limits<double>::infinity(), "1000", 1000},
        {&Settings::CompOffset, std::numeric_limits<double>::quiet_NaN(), "1", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        Settings settings;
        NumericSetting& setting = settings.*(c.member);
        setting.setValue(c.value);
        EXPECT_EQ(setting.text(), c.text);
        EXPECT_DOUBLE_EQ(setting.Value(), c.shown);
    }
}

TEST(NumericSetting, roundsHalvesToTheEvenWholeNumber)
{
    Settings settings;
    // Ties go to the even whole number in both text() and intValue(): 300.5 gives 300, 301.5 gives
    // 302, and -2.5 gives -2.
    settings.CompOffset.setValue(300.5);
    EXPECT_EQ(settings.CompOffset.text(), "300");
    EXPECT_EQ(settings.CompOffset.intValue(), 300);
    settings.CompOffset.setValue(301.5);
    EXPECT_EQ(settings.CompOffset.text(), "302");
    EXPECT_EQ(settings.CompOffset.intValue(), 302);
    settings.DetectGain.setValue(-2.5);
    EXPECT_EQ(settings.DetectGain.intValue(), -2);
}

TEST(NumericSetting, usesAPointWhateverTheLocale)
{
    // Two common names for the German locale are tried, since it uses a comma as the decimal
    // separator and would change the result of plain locale-aware formatting.
    const char* german = std::setlocale(LC_ALL, "de_DE.UTF-8");
    if (!german) german = std::setlocale(LC_ALL, "de_DE");
    if (!german) GTEST_SKIP() << "no German locale on this machine";
    Settings settings;
    settings.Factor.setValue(2.5);
    const std::string text = settings.Factor.text();
    const bool accepted = settings.AudibilityMinFactor.setText("2.5");
    // The C locale is restored before the checks, so later tests run in it whatever the outcome
    // here.
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(text, "2.5");
    EXPECT_TRUE(accepted);
}

TEST(NumericSetting, acceptsTypedNumbersWithinItsLimitsOnly)
{
    // Refused text leaves Factor at its earlier 1.3, while accepted text is clamped and rounded,
    // so 2.46 shows 2.5. A sign, a leading dot or an exponent is accepted; blanks, a comma, inf,
    // nan and hex are not, and empty text gives 0.0.
    const struct {
        const char* typed;
        bool accepted;
        const char* text;  // the field's text afterwards
    } cases[] = {
        {"2.5", true, "2.5"},   {"2.46", true, "2.5"}, {"0", true, "0.0"},    {"5", true, "5.0"},
        {"1e0", true, "1.0"},   {".5", true, "0.5"},   {"+2", true, "2.0"},   {"", true, "0.0"},
        {"5.01", false, "1.3"}, {"-0.1", false, "1.3"}, {"abc", false, "1.3"}, {"1,3", false, "1.3"},
        {" 2", false, "1.3"},   {"2 ", false, "1.3"},  {"inf", false, "1.3"}, {"nan", false, "1.3"},
        {"2e", false, "1.3"},   {"-", false, "1.3"},   {"+-2", false, "1.3"}, {"0x2", false, "1.3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        Settings settings;
        EXPECT_EQ(settings.Factor.setText(c.typed), c.accepted);
        EXPECT_EQ(settings.Factor.text(), c.text);
    }
    Settings settings;
    EXPECT_TRUE(settings.DetectGain.setText("-50"));
    EXPECT_EQ(settings.DetectGain.text(), "-50");
    EXPECT_TRUE(settings.DetectGain.setText(""));
    EXPECT_EQ(settings.DetectGain.text(), "-50");
    // "0" lies above this field's Max of -1, so it is refused and the text stays at -105.
    EXPECT_FALSE(settings.AudibilityMinAmplitude.setText("0"));
    EXPECT_EQ(settings.AudibilityMinAmplitude.text(), "-105");
}

TEST(CutNoiseFreq, keepsTheTextBeforeTheFirstBlank)
{
    const struct {
        const char* text;
        const char* cut;
    } cases[] = {
        {"15625 (PAL noise)", "15625"}, {"15750", "15750"}, {" 15625", ""}, {"", ""},
        {"15060  (NTSC noise 2)", "15060"}, {"abc def", "abc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(cutNoiseFreq(c.text), c.cut);
    }
}

TEST(RangeCheck, acceptsPlainDecimalIntegersWithinTheLimits)
{
    const struct {
        const char* text;
        bool ok;
    } cases[] = {
        {"1", true},        {"50000", true},    {"15625", true},     {"+15625", true},     {"0015625", true},
        {"0", false},       {"50001", false},   {"-15625", false},   {"", false},          {"+", false},
        {"-", false},       {"+-5", false},     {"15625 ", false},   {" 15625", false},    {"$3D09", false},
        {"0x3D09", false},  {"15625.0", false}, {"1e4", false},      {"15625Hz", false},
        {"99999999999999999999999", false},     {"-99999999999999999999999", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(rangeCheck(c.text, 1, 50000), c.ok);
    }
    // The limits reach the extremes of long: LONG_MIN and LONG_MAX written out pass, and one past
    // LONG_MAX fails.
    EXPECT_TRUE(rangeCheck("-9223372036854775808", LONG_MIN, 0));
    EXPECT_TRUE(rangeCheck("9223372036854775807", 0, LONG_MAX));
    EXPECT_FALSE(rangeCheck("9223372036854775808", 0, LONG_MAX));
}

TEST(NoiseFreq, autoInAnyLetterCaseAndNothingElse)
{
    // Only the four letters are accepted, in any mix of cases, with no blanks around them.
    for (const char* text : {"auto", "AUTO", "Auto", "aUTo"}) EXPECT_TRUE(isAutoNoiseFreq(text)) << text;
    for (const char* text : {"", "aut", "autos", "auto ", " auto", "15625", "a\xC3\xBCto"}) EXPECT_FALSE(isAutoNoiseFreq(text)) << text;
    EXPECT_EQ(cutNoiseFreq(NoiseFreqPresets[0]), "auto");
}

TEST(NoiseFreq, offsetKeepsTheFormOfTheFrequency)
{
    struct Case {
        const char* text;
        long offset;
        const char* moved;
    };
    // Whole numbers stay whole and one-decimal numbers keep one decimal, a leading plus is
    // dropped, and the result may go negative, as 100 - 300 gives -200.
    const Case cases[] = {
        {"15625", -300, "15325"}, {"15625", 300, "15925"},  {"+15625", 40, "15665"},   {"100", -300, "-200"},
        {"15734.3", -300, "15434.3"}, {"15734.3", 80, "15814.3"}, {"15734.3", 0, "15734.3"}, {"15060.0", -40, "15020.0"},
    };
    for (const Case& c : cases) EXPECT_EQ(offsetFrequency(c.text, c.offset), c.moved) << c.text << " " << c.offset;
    // Nothing else reaches a SoX argument.
    for (const char* text : {"auto", "", "15734.25", "15734.", ".5", "-15734.3", "15734,3", "1e4", "15734.3 "})
        EXPECT_THROW(offsetFrequency(text, 40), std::runtime_error) << text;
    // foundFrequencyText writes one decimal, so 15734.264 becomes 15734.3 and a whole number keeps
    // ".0"; this is a form offsetFrequency accepts.
    EXPECT_EQ(foundFrequencyText(15734.264), "15734.3");
    EXPECT_EQ(foundFrequencyText(15625.0), "15625.0");
}
