#pragma once

// Finds the samples of a bank that can share the bytes of an earlier one: the
// same bank name, the same size and the same bytes. Candidates are looked up
// by (name, size, hash of the bytes) and confirmed byte by byte, so the search
// stays linear even for many samples of one name and size that differ only in
// their last bytes. A sample's bytes are hashed only once a second sample of
// its name and size turns up, so a bank without repeated names hashes nothing.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "dat_file.h"
#include "records.h"

namespace tonehoard {

using SampleHash = uint64_t (*)(const uint8_t* bytes, size_t size);

// A 64-bit hash of a sample's bytes, taken a word at a time.
uint64_t hash_sample_bytes(const uint8_t* bytes, size_t size);

// For each sample i, the lowest j <= i whose name, data size and data bytes
// equal those of sample i; j == i when sample i has no earlier equal.
// `names[i]` is the bank name of `samples[i]`.
std::vector<size_t> find_shared_samples(const std::vector<SampleName>& names,
                                        const std::vector<SoundData>& samples,
                                        SampleHash hash = hash_sample_bytes);

}  // namespace tonehoard
