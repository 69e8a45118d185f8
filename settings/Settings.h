#pragma once

#include <string>

// A numeric setting held the way its field shows it: the text is the value in
// fixed-point notation with exactly `Digits` decimals, a "." as separator and
// no thousands separators. The text goes verbatim into SoX command lines and
// logs, so it is part of the contract, not a display detail.
class NumericSetting {
public:
    NumericSetting(double min, double max, int digits, double defaultValue);

    // Clamps silently to [Min, Max] and re-formats the text.
    void setValue(double value);
    double Value() const { return m_value; }
    int intValue() const;                      // Value() rounded, halves to even
    const std::string& text() const { return m_text; }

    // Takes text the user typed: true and stored when it is a number within the
    // limits; an empty text takes the minimum; anything else is refused (false)
    // and the setting keeps its value.
    bool setText(const std::string& text);

    // Formats a value with this setting's decimals (no clamping).
    std::string format(double value) const;

    double Min;
    double Max;
    int Digits;
    double Default;

private:
    double m_value;
    std::string m_text;
};

// The whole parameter set. Field names follow the window's fields.
struct Settings {
    std::string NoiseFreq = "15750 (NTSC noise)";
    NumericSetting CompOffset{1, 1000, 0, 300};
    NumericSetting Bandwidth{1, 1000, 0, 300};
    NumericSetting DetectGain{-50, 50, 0, 15};
    NumericSetting Factor{0, 5, 1, 1.3};
    NumericSetting AnalysisPerc{1, 100, 0, 10};
    NumericSetting RemBandwidth{1, 1000, 0, 250};
    NumericSetting RemAddCount{0, 5, 0, 2};
    NumericSetting RemOffset{1, 1000, 0, 40};
    NumericSetting AudibilityMinFactor{0, 5, 1, 1.5};
    NumericSetting AudibilityMinAmplitude{-200, -1, 0, -105};
    NumericSetting MinAudibleNoisePercentage{0, 100, 0, 5};
    NumericSetting MinAudibleNoiseTime{0, 10000, 0, 60};
    bool AudibilityTest = false;
    bool CacheAmpl = true;
    bool AddNoiseFreq = true;
    bool KeepBackup = true;
    bool WriteLogFile = true;
    bool DeleteTmp = true;

    // Screen position of the main window, as stored in the INI file.
    int WindowTop = 0;
    int WindowLeft = 0;
};

// One numeric setting described for the window and the INI file, in the INI
// key order.
struct NumericSettingInfo {
    NumericSetting Settings::*member;
    const char* name;      // field name, e.g. "Factor"
    const char* label;     // label beside the window's field
    const char* iniKey;
};
inline constexpr int NumericSettingCount = 12;
const NumericSettingInfo* numericSettings();  // NumericSettingCount entries

struct FlagSettingInfo {
    bool Settings::*member;
    const char* caption;   // caption of the check box
    const char* iniKey;
};
inline constexpr int FlagSettingCount = 6;
const FlagSettingInfo* flagSettings();        // FlagSettingCount entries, INI order

// The noise-frequency presets of the drop-down list, in list order. The first
// lets the job find the tone's frequency in the file.
inline constexpr const char* NoiseFreqPresets[5] = {"auto (find in file)", "15625 (PAL noise)", "16341 (PAL noise 2)",
                                                    "15750 (NTSC noise)", "15060 (NTSC noise 2)"};

inline constexpr const char* IniSection = "Tonoclar Config";
inline constexpr const char* IniFileName = "Tonoclar.ini";

// Sets every setting to its default; CacheAmpl keeps its state.
void resetToDefaults(Settings& settings);

// Loads the INI file into `settings`. Missing keys read as "0" (numbers, noise
// frequency, window position) or "YES" (boxes); a value that does not convert
// takes that key's default. Returns false when the file cannot be read.
bool readINI(Settings& settings, const std::string& iniPath);

// Cuts the noise-frequency text, then stores every setting and the window
// position, keeping the file's other sections and keys. Throws
// std::runtime_error when the file cannot be written.
void writeINI(Settings& settings, const std::string& iniPath);

// The noise-frequency text up to its first blank.
std::string cutNoiseFreq(const std::string& text);

// A whole text as a decimal integer: an optional sign, then digits only.
bool parseInteger(const std::string& text, long& value);
// The same, throwing std::runtime_error (naming `what`) for any other text.
long requireInteger(const std::string& text, const std::string& what);

// True when `text` is a decimal integer (digits with an optional sign, nothing
// else) from `low` to `high` inclusive.
bool rangeCheck(const std::string& text, long low, long high);

// The noise frequency "auto", in any letter case: the job finds the tone's
// frequency in the file.
inline constexpr const char* AutoNoiseFreq = "auto";
bool isAutoNoiseFreq(const std::string& text);

// A frequency found in a file, with one decimal ("15734.3"), as SoX takes it.
std::string foundFrequencyText(double hz);

// The noise frequency moved by `offsetHz`, in the form of the noise-frequency
// text: a whole number for a whole number ("15625" - 300 gives "15325"), one
// decimal for a found frequency ("15734.3" + 40 gives "15774.3"). Throws
// std::runtime_error when the text is neither.
std::string offsetFrequency(const std::string& noiseText, long offsetHz);
