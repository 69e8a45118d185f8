/*
 * Reads, checks, formats and stores the program's settings. NumericSetting keeps a value and its
 * fixed-point text in step. Two tables map each numeric and flag member of Settings to its INI key
 * and labels, and resetToDefaults, readINI and writeINI walk those tables instead of naming each
 * field. The parsers take only whole texts with "." as the decimal point, whatever the locale, and
 * offsetFrequency shifts a noise-frequency text while keeping its form.
 */
#include "settings/Settings.h"

#include "settings/PartialFile.h"

#include <SimpleIni.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// A whole text as a decimal number; "." is the only separator, whatever the
// locale, so a file written on one machine reads the same on every other.
bool parseDecimal(const std::string& text, double& value)
{
    // from_chars takes a leading "-" but not "+", so "+" is stripped here, and "+-5" or a lone "+"
    // is refused. The isfinite test refuses "inf" and "nan", which from_chars accepts.
    std::string_view digits = text;
    const bool plus = !digits.empty() && digits.front() == '+';
    if (plus) digits.remove_prefix(1);
    if (digits.empty() || (plus && digits.front() == '-')) return false;
    double parsed = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), parsed);
    if (ec != std::errc() || end != digits.data() + digits.size() || !std::isfinite(parsed)) return false;
    value = parsed;
    return true;
}


int readWindowEdge(const CSimpleIniA& ini, const char* key)
{
    long value = 0;
    // A key that is no whole number, or that lies outside int, puts the edge at 0.
    if (!parseInteger(ini.GetValue(IniSection, key, "0"), value) || value < INT_MIN || value > INT_MAX) return 0;
    return static_cast<int>(value);
}

// Sized by NumericSettingCount, so an extra row does not compile. Rows run in INI key order as
// member, field name, label, INI key.
const NumericSettingInfo NumericSettingTable[NumericSettingCount] = {
    {&Settings::CompOffset, "CompOffset", "Comparison Frequencies Offset [Hz]", "Comparison Frequencies Offset [Hz]"},
    {&Settings::Bandwidth, "Bandwidth", "Detection Bandwidth [Hz]", "Detection Bandwidth [Hz]"},
    {&Settings::DetectGain, "DetectGain", "Detection Gain [dB]", "Detection Gain [dB]"},
    {&Settings::Factor, "Factor", "Min. Amp. Factor for Noise Chunk", "Min. Amp. Factor for a Noise Chunk"},
    {&Settings::AnalysisPerc, "AnalysisPerc", "Analysis Percentage [%]", "Analysis Percentage [%]"},
    {&Settings::RemBandwidth, "RemBandwidth", "Removal Bandwidth [Hz]", "Removal Bandwidth [Hz]"},
    {&Settings::RemAddCount, "RemAddCount", "Add. Frequencies in Each Direction", "Add. Frequencies in Each Direction"},
    {&Settings::RemOffset, "RemOffset", "Offset of Each Frequency [Hz]", "Offset of Each Frequency [Hz]"},
    {&Settings::AudibilityMinFactor, "AudibilityMinFactor", "Min. Audible Noise Factor", "Min. Audible Noise Factor"},
    {&Settings::AudibilityMinAmplitude, "AudibilityMinAmplitude",
     "Min. Avg. Audible Noise Ampl. rel. to max. Peak Ampl. [dB]", "Min. Audible Noise Amplitude"},
    {&Settings::MinAudibleNoisePercentage, "MinAudibleNoisePercentage", "Min. Audible Noise [%]",
     "Min. Audible Noise Percentage"},
    {&Settings::MinAudibleNoiseTime, "MinAudibleNoiseTime", "Min. Audible Noise Time [s]", "Min. Audible Noise Time"},
};

const FlagSettingInfo FlagSettingTable[FlagSettingCount] = {
    {&Settings::AudibilityTest, "Audibility Test", "Audibility Test"},
    {&Settings::CacheAmpl, "Cache Amplitude", "Cache Amplitude"},
    {&Settings::AddNoiseFreq, "Additional Removal Frequencies", "Additional Removal Frequencies"},
    {&Settings::KeepBackup, "Keep Backup", "Keep Backup"},
    {&Settings::WriteLogFile, "Write Log", "Write Log"},
    {&Settings::DeleteTmp, "Delete Temp Files", "Delete Temp Files"},
};

constexpr const char* DefaultNoiseFreq = "15750 (NTSC noise)";

}  // namespace

NumericSetting::NumericSetting(double min, double max, int digits, double defaultValue)
    : Min(min), Max(max), Digits(digits), Default(defaultValue), m_value(defaultValue)
{
    setValue(defaultValue);
}

void NumericSetting::setValue(double value)
{
    // std::clamp passes NaN through unchanged, so NaN is mapped to Min first.
    if (std::isnan(value)) value = Min;
    value = std::clamp(value, Min, Max);
    m_text = format(value);
    // The value is the one the text shows, so every reader of the setting,
    // by text or by number, sees the same thing.
    double shown = value;
    // Factor has one decimal, so 1.36 becomes the text "1.4" and the value 1.4. On a failed parse
    // the clamped value stays.
    std::from_chars(m_text.data(), m_text.data() + m_text.size(), shown);
    m_value = shown;
}

int NumericSetting::intValue() const { return static_cast<int>(std::nearbyint(m_value)); }

bool NumericSetting::setText(const std::string& text)
{
    // An out-of-range number is refused rather than clamped, while extra decimals are rounded by
    // setValue: "1.36" for Factor stores 1.4.
    if (text.empty()) {
        setValue(Min);
        return true;
    }
    double value = 0;
    if (!parseDecimal(text, value) || value < Min || value > Max) return false;
    setValue(value);
    return true;
}

std::string NumericSetting::format(double value) const
{
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, Digits);
    // Should the text not fit 64 bytes, std::to_string gives six decimals instead.
    if (ec != std::errc()) return std::to_string(value);
    std::string text(buffer, end);
    // A value that rounds to zero shows as "0", never "-0".
    if (text.front() == '-' && text.find_first_not_of("-0.") == std::string::npos) text.erase(0, 1);
    return text;
}

const NumericSettingInfo* numericSettings() { return NumericSettingTable; }

const FlagSettingInfo* flagSettings() { return FlagSettingTable; }

void resetToDefaults(Settings& settings)
{
    settings.NoiseFreq = DefaultNoiseFreq;
    // The window position is left as it is.
    for (int i = 0; i < NumericSettingCount; ++i) {
        NumericSetting& setting = settings.*(NumericSettingTable[i].member);
        setting.setValue(setting.Default);
    }
    settings.AudibilityTest = false;
    settings.AddNoiseFreq = true;
    settings.KeepBackup = true;
    settings.WriteLogFile = true;
    settings.DeleteTmp = true;
    // CacheAmpl keeps its state on purpose.
}

bool readINI(Settings& settings, const std::string& iniPath)
{
    CSimpleIniA ini;
    // A file that cannot be loaded leaves settings unchanged.
    if (ini.LoadFile(iniPath.c_str()) < 0) return false;

    settings.WindowTop = readWindowEdge(ini, "Window Top");
    settings.WindowLeft = readWindowEdge(ini, "Window Left");
    settings.NoiseFreq = ini.GetValue(IniSection, "Noise Frequency [Hz]", "0");
    for (int i = 0; i < NumericSettingCount; ++i) {
        NumericSetting& setting = settings.*(NumericSettingTable[i].member);
        double value = 0;
        // A value that is no number (letters, another locale's separator)
        // takes the default; the other keys are still read.
        if (!parseDecimal(ini.GetValue(IniSection, NumericSettingTable[i].iniKey, "0"), value)) value = setting.Default;
        // A missing key reads as "0", which is a number, so it is clamped rather than defaulted: a
        // missing CompOffset becomes its minimum, 1.
        setting.setValue(value);
    }
    for (int i = 0; i < FlagSettingCount; ++i) {
        // Only the exact text "YES" turns a box on, so "yes" reads as off. A missing key reads as
        // on, AudibilityTest included.
        settings.*(FlagSettingTable[i].member) =
            std::strcmp(ini.GetValue(IniSection, FlagSettingTable[i].iniKey, "YES"), "YES") == 0;
    }
    return true;
}

void writeINI(Settings& settings, const std::string& iniPath)
{
    // The caller's NoiseFreq is cut too: "15750 (NTSC noise)" stays "15750" after saving.
    settings.NoiseFreq = cutNoiseFreq(settings.NoiseFreq);

    CSimpleIniA ini;
    ini.SetSpaces(false);
    std::error_code ec;
    // Loading the existing file keeps its other sections and keys. A file that exists but will not
    // load stops the save instead of being overwritten. An error from exists() counts as no file.
    if (fs::exists(iniPath, ec)) {
        if (ini.LoadFile(iniPath.c_str()) < 0) throw std::runtime_error("Cannot read " + iniPath);
    }

    // A line break in the frequency text would start a new key in the file.
    std::string noiseFreq = settings.NoiseFreq;
    // Without a line break, find_first_of gives npos and substr keeps the whole text.
    noiseFreq = noiseFreq.substr(0, noiseFreq.find_first_of("\r\n"));

    ini.SetValue(IniSection, "Window Top", std::to_string(settings.WindowTop).c_str());
    ini.SetValue(IniSection, "Window Left", std::to_string(settings.WindowLeft).c_str());
    ini.SetValue(IniSection, "Noise Frequency [Hz]", noiseFreq.c_str());
    for (int i = 0; i < NumericSettingCount; ++i) {
        const NumericSetting& setting = settings.*(NumericSettingTable[i].member);
        ini.SetValue(IniSection, NumericSettingTable[i].iniKey, setting.text().c_str());
    }
    for (int i = 0; i < FlagSettingCount; ++i) {
        ini.SetValue(IniSection, FlagSettingTable[i].iniKey, settings.*(FlagSettingTable[i].member) ? "YES" : "NO");
    }

    std::string content;
    if (ini.Save(content) < 0) throw std::runtime_error("Cannot write " + iniPath);
    // The content is complete in memory before replaceFile runs, so a failing Save leaves the old
    // file untouched.
    replaceFile(iniPath, content);
}

std::string cutNoiseFreq(const std::string& text) { return text.substr(0, text.find(' ')); }

bool parseInteger(const std::string& text, long& value)
{
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    // Refuses a lone sign, a second sign ("--5") and a leading blank before from_chars sees the
    // text.
    if (digits.empty() || digits.front() < '0' || digits.front() > '9') return false;
    unsigned long magnitude = 0;
    // The magnitude is read unsigned so that the magnitude of LONG_MIN, LONG_MAX + 1, still fits;
    // a magnitude too large even for that sets ec.
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    if (ec != std::errc() || end != digits.data() + digits.size()) return false;
    if (negative) {
        if (magnitude > static_cast<unsigned long>(LONG_MAX) + 1UL) return false;
        // Negating LONG_MAX + 1 as a long would overflow, so that magnitude maps to LONG_MIN
        // directly. With a 64-bit long, "-9223372036854775808" gives LONG_MIN, and one more is
        // refused.
        value = magnitude == static_cast<unsigned long>(LONG_MAX) + 1UL ? LONG_MIN : -static_cast<long>(magnitude);
    } else {
        if (magnitude > static_cast<unsigned long>(LONG_MAX)) return false;
        value = static_cast<long>(magnitude);
    }
    return true;
}

long requireInteger(const std::string& text, const std::string& what)
{
    long value = 0;
    if (!parseInteger(text, value)) throw std::runtime_error(what + " \"" + text + "\" is not a whole number.");
    return value;
}

bool rangeCheck(const std::string& text, long low, long high)
{
    long value = 0;
    return parseInteger(text, value) && low <= value && value <= high;
}

bool isAutoNoiseFreq(const std::string& text)
{
    // Only exactly four letters match: "AUTO" does, but the preset "auto (find in file)" matches
    // only after cutNoiseFreq.
    if (text.size() != 4) return false;
    for (std::size_t i = 0; i < 4; ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != AutoNoiseFreq[i]) return false;
    return true;
}

std::string foundFrequencyText(double hz)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", hz);
    return text;
}

std::string offsetFrequency(const std::string& noiseText, long offsetHz)
{
    long whole = 0;
    if (parseInteger(noiseText, whole)) return std::to_string(whole + offsetHz);
    // A found frequency: digits, a point, one digit.
    const std::size_t point = noiseText.find('.');
    // Works in tenths as integers so the offset adds exactly before one division: "15734.3" + 40
    // gives 157343 + 400 = 157743, shown as "15774.3". A negative whole part or a second decimal
    // ("15734.25") falls through to the error.
    if (point != std::string::npos && point + 2 == noiseText.size() && parseInteger(noiseText.substr(0, point), whole) &&
        whole >= 0 && std::isdigit(static_cast<unsigned char>(noiseText[point + 1])))
        return foundFrequencyText(static_cast<double>(whole * 10 + (noiseText[point + 1] - '0') + offsetHz * 10) / 10.0);
    throw std::runtime_error("Noise frequency \"" + noiseText + "\" is not a frequency.");
}
