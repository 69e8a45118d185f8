#pragma once

#include <cstdint>

// WAV headers and samples, and SoX's raw files, are little-endian whatever the
// machine's own byte order: every read and write of such values goes through
// these.

inline uint16_t readLittle16(const unsigned char* bytes)
{
    return static_cast<uint16_t>(static_cast<unsigned>(bytes[0]) | (static_cast<unsigned>(bytes[1]) << 8));
}

inline uint32_t readLittle32(const unsigned char* bytes)
{
    return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
           (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

// One 16-bit sample (two's complement).
inline int16_t readSample16(const unsigned char* bytes) { return static_cast<int16_t>(readLittle16(bytes)); }

inline void writeSample16(unsigned char* bytes, int16_t value)
{
    const auto raw = static_cast<uint16_t>(value);
    bytes[0] = static_cast<unsigned char>(raw & 0xff);
    bytes[1] = static_cast<unsigned char>(raw >> 8);
}
