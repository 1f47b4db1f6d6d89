#pragma once

// Finds the samples of a bank that can share the bytes of an earlier one: the
// same bank name, the same size and the same bytes. Candidates are looked up
// by (name, size, hash of the bytes) and confirmed byte by byte, so the search
// stays linear even for many samples of one name and size that differ only in
// their last bytes. A sample's bytes are hashed only once a second sample of
// its name and size turns up, so a bank without repeated names hashes nothing.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

#include "dat_file.h"
#include "records.h"

namespace tonehoard {

using SampleHash = uint64_t (*)(const uint8_t* bytes, size_t size);

// A 64-bit hash of a sample's bytes, taken a word at a time.
uint64_t hash_sample_bytes(const uint8_t* bytes, size_t size);

// The same hash taken piece by piece, for bytes that are never in memory at
// once: every piece but the last must be a multiple of 8 bytes long.
struct SampleHasher {
  uint64_t state = 0;
  uint8_t tail[8] = {};
  size_t tail_size = 0;
};
SampleHasher start_sample_hash(size_t total_size);
void add_to_sample_hash(SampleHasher& hasher, const uint8_t* bytes, size_t size);
uint64_t finish_sample_hash(SampleHasher& hasher);

// The stored samples met so far, for finding the one that a new sample can
// share, one sample at a time. A stored sample is known by an id of the
// caller's; its bytes are reached only through the caller's functions, so
// that they may lie in memory or in a file.
struct SharingIndex {
  struct NameAndSize {
    SampleName name;
    uint64_t size;
    bool operator==(const NameAndSize&) const = default;
  };
  struct NameSizeAndHash {
    NameAndSize name_size;
    uint64_t hash;
    bool operator==(const NameSizeAndHash&) const = default;
  };
  struct HashNameAndSize {
    size_t operator()(const NameAndSize& key) const;
  };
  struct HashNameSizeAndHash {
    size_t operator()(const NameSizeAndHash& key) const;
  };
  // The one stored sample of each name and size whose bytes are not hashed
  // yet; no id once that name and size has met a second sample.
  std::unordered_map<NameAndSize, size_t, HashNameAndSize> first_of_name_size;
  // The stored samples by name, size and hash. Stored samples differ in their
  // bytes, so a list holds more than one only when their hashes collide.
  std::unordered_map<NameSizeAndHash, std::vector<size_t>, HashNameSizeAndHash> stored;
};

// How the index reaches bytes: the hash of a stored sample or of the new
// one (SHARING_NEW_SAMPLE), and whether a stored sample's bytes equal the
// new one's. Each is called only when an earlier sample has the new one's
// name and size.
constexpr size_t SHARING_NEW_SAMPLE = static_cast<size_t>(-1);
struct SampleBytesAccess {
  std::function<uint64_t(size_t id)> hash;
  std::function<bool(size_t id)> equals_new;
};

// The id of the lowest stored sample whose name, size and bytes equal the
// new sample's; none found, the new sample is stored under `id`, which is
// returned.
size_t share_or_store_sample(SharingIndex& index, const SampleName& name, uint64_t size, size_t id,
                             const SampleBytesAccess& bytes);

// For each sample i, the lowest j <= i whose name, data size and data bytes
// equal those of sample i; j == i when sample i has no earlier equal.
// `names[i]` is the bank name of `samples[i]`.
std::vector<size_t> find_shared_samples(const std::vector<SampleName>& names,
                                        const std::vector<SoundData>& samples,
                                        SampleHash hash = hash_sample_bytes);

}  // namespace tonehoard
