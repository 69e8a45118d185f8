/*
 * Builds the chunk table with every noise and audible flag false and every noise gain and factor
 * zero.
 */
#include "base/Session.h"

TChunkTable::TChunkTable()
    : noise(new std::atomic<bool>[ChunkCapacity]),
      audible(new std::atomic<bool>[ChunkCapacity]),
      noiseGain(new double[ChunkCapacity]()),
      factor(new double[ChunkCapacity]())
{
    // The doubles are zeroed by the `()` after their `new[]`; the atomic flags are set to false
    // here instead.
    for (int k = 0; k < ChunkCapacity; ++k) {
        noise[k].store(false, std::memory_order_relaxed);
        audible[k].store(false, std::memory_order_relaxed);
    }
}
