#include "sample_sharing.h"

#include <cstring>
#include <unordered_map>

namespace tonehoard {

namespace {

struct NameAndSize {
  SampleName name;
  size_t size;
  bool operator==(const NameAndSize&) const = default;
};

struct NameSizeAndHash {
  NameAndSize name_size;
  uint64_t hash;
  bool operator==(const NameSizeAndHash&) const = default;
};

uint64_t mix(uint64_t h) {
  h ^= h >> 32;
  h *= 0xD6E8FEB86659FD93ull;
  h ^= h >> 32;
  return h;
}

uint64_t hash_name_and_size(const NameAndSize& key) {
  uint64_t h = 0xCBF29CE484222325ull;  // FNV-1a over the name, then the size
  for (char c : key.name) h = (h ^ static_cast<uint8_t>(c)) * 0x100000001B3ull;
  return mix(h ^ key.size);
}

struct HashNameAndSize {
  size_t operator()(const NameAndSize& key) const {
    return static_cast<size_t>(hash_name_and_size(key));
  }
};

struct HashNameSizeAndHash {
  size_t operator()(const NameSizeAndHash& key) const {
    return static_cast<size_t>(mix(hash_name_and_size(key.name_size) ^ key.hash));
  }
};

constexpr size_t ALREADY_HASHED = static_cast<size_t>(-1);

}  // namespace

uint64_t hash_sample_bytes(const uint8_t* bytes, size_t size) {
  uint64_t h = 0x9E3779B97F4A7C15ull ^ size;
  size_t pos = 0;
  for (; pos + 8 <= size; pos += 8) {
    uint64_t word;
    std::memcpy(&word, bytes + pos, 8);
    h = (h ^ word) * 0xFF51AFD7ED558CCDull;
    h ^= h >> 29;
  }
  for (; pos < size; ++pos) h = (h ^ bytes[pos]) * 0x100000001B3ull;
  return mix(h);
}

std::vector<size_t> find_shared_samples(const std::vector<SampleName>& names,
                                        const std::vector<SoundData>& samples, SampleHash hash) {
  // The one stored sample of each name and size whose bytes are not hashed
  // yet; ALREADY_HASHED once that name and size has met a second sample.
  std::unordered_map<NameAndSize, size_t, HashNameAndSize> first_of_name_size;
  // The stored samples by name, size and hash. Stored samples differ in their
  // bytes, so a list holds more than one only when their hashes collide.
  std::unordered_map<NameSizeAndHash, std::vector<size_t>, HashNameSizeAndHash> stored;

  auto key_of = [&](size_t i) {
    const auto& data = samples[i].data;
    return NameSizeAndHash{{names[i], data.size()}, hash(data.data(), data.size())};
  };

  std::vector<size_t> shared(samples.size());
  for (size_t i = 0; i < samples.size(); ++i) {
    shared[i] = i;
    const auto& data = samples[i].data;
    auto [first, inserted] = first_of_name_size.try_emplace({names[i], data.size()}, i);
    if (inserted) continue;  // the first of its name and size: nothing to share with
    if (first->second != ALREADY_HASHED) {
      stored[key_of(first->second)].push_back(first->second);
      first->second = ALREADY_HASHED;
    }
    auto& candidates = stored[key_of(i)];
    for (size_t j : candidates) {
      if (data.empty() || std::memcmp(samples[j].data.data(), data.data(), data.size()) == 0) {
        shared[i] = j;
        break;
      }
    }
    if (shared[i] == i) candidates.push_back(i);
  }
  return shared;
}

}  // namespace tonehoard
