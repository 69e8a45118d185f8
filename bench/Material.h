#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// Test material: program sound with a steady tone over known stretches.

inline constexpr int SampleRate = 48000;
inline constexpr int FramesPerChunk = 12000;  // 250 ms, the program's chunk

enum class ProgramKind {
    Music,       // pink noise rolled off towards the top, sections of changing loudness, hi-hat bursts
    SpeechLike,  // noise shaped like speech: formant-coloured syllables, phrases, pauses
    RealSpeech,  // synthetic speech (espeak-ng), looped
    Cymbals,     // a drum pattern from a recorded kit's samples, a ride cymbal throughout
};
const char* programKindName(ProgramKind kind);

// Chunks [firstChunk, lastChunk] carry the tone (0-based, inclusive).
struct Stretch {
    int64_t firstChunk;
    int64_t lastChunk;
};

// Several stretches of different lengths (one second up to a fifth of the
// file), chunk-aligned, never touching the file's first or last chunks, with
// at least six clean chunks between them.
std::vector<Stretch> stretchPattern(int64_t chunks);

// A recorded drum kit's samples, 48 kHz stereo, as floats in sample units.
struct DrumKit {
    std::vector<std::vector<float>> rides, kicks, snares, hats;
};

// Loads the kit of Debian's hydrogen-drumkits (ForzeeStereo), converted by
// SoX. Empty rides, with `whyNot` set, when the kit is missing.
DrumKit loadDrumKit(const std::string& folder, const std::string& soxPath, std::string& whyNot);

struct MaterialSpec {
    ProgramKind kind = ProgramKind::Music;
    int channels = 2;
    int64_t chunks = 2400;
    int64_t tailFrames = 7000;  // a partial chunk after the last whole one
    double toneHz = 15625;
    double toneDb = -40;        // sine peak relative to full scale
    std::vector<Stretch> stretches;
    uint32_t seed = 1;
    const std::vector<int16_t>* speech = nullptr;  // mono 48 kHz, for RealSpeech
    const DrumKit* drums = nullptr;                // for Cymbals

    uint64_t frames() const { return static_cast<uint64_t>(chunks) * FramesPerChunk + static_cast<uint64_t>(tailFrames); }
};

// Writes the material as a 48 kHz 16-bit WAV file with a 58-byte header, one
// chunk at a time (a 2 GB file never lies in memory).
void writeMaterial(const MaterialSpec& spec, const std::string& path);

// Synthesises a few paragraphs of speech with espeak-ng, resampled to 48 kHz
// by SoX, into `folder`. Empty, with `whyNot` set, when espeak-ng is missing
// or fails.
std::vector<int16_t> synthesizeSpeech(const std::string& folder, const std::string& soxPath, std::string& whyNot);

}  // namespace bench
