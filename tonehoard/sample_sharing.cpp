/*
 * Maps each sample to the id of an earlier one with the same name, size and bytes.
 * share_or_store_sample looks in first_of_name_size first; only a second sample of one name and
 * size makes it compute hashes and go on to `stored`, where equals_new settles each candidate.
 * find_shared_samples drives it over samples in memory, with their vector indexes as ids. A
 * piecewise hash runs start, add, finish, in that order.
 */
#include "sample_sharing.h"

#include <cstring>

namespace tonehoard {

namespace {

uint64_t mix(uint64_t h) {
  h ^= h >> 32;
  h *= 0xD6E8FEB86659FD93ull;
  h ^= h >> 32;
  return h;
}

uint64_t hash_name_and_size(const SharingIndex::NameAndSize& key) {
  uint64_t h = 0xCBF29CE484222325ull;  // FNV-1a over the name, then the size
  for (char c : key.name) h = (h ^ static_cast<uint8_t>(c)) * 0x100000001B3ull;
  return mix(h ^ key.size);
}

// Marks a map entry in place of an id, so no caller's id may have this value.
constexpr size_t ALREADY_HASHED = static_cast<size_t>(-1);

void add_words(uint64_t& h, const uint8_t* bytes, size_t words) {
  for (size_t i = 0; i < words; ++i) {
    uint64_t word;
    std::memcpy(&word, bytes + 8 * i, 8);
    h = (h ^ word) * 0xFF51AFD7ED558CCDull;
    h ^= h >> 29;
  }
}

}  // namespace

size_t SharingIndex::HashNameAndSize::operator()(const NameAndSize& key) const {
  return static_cast<size_t>(hash_name_and_size(key));
}

size_t SharingIndex::HashNameSizeAndHash::operator()(const NameSizeAndHash& key) const {
  return static_cast<size_t>(mix(hash_name_and_size(key.name_size) ^ key.hash));
}

SampleHasher start_sample_hash(size_t total_size) { return SampleHasher{0x9E3779B97F4A7C15ull ^ total_size}; }

void add_to_sample_hash(SampleHasher& hasher, const uint8_t* bytes, size_t size) {
  add_words(hasher.state, bytes, size / 8);
  // Of 20 bytes, two words are mixed in above and the last 4 wait here for finish_sample_hash; a
  // further piece would overwrite them.
  hasher.tail_size = size % 8;
  // An empty sample may come without any bytes at all (a null pointer).
  if (hasher.tail_size != 0) std::memcpy(hasher.tail, bytes + size - hasher.tail_size, hasher.tail_size);
}

uint64_t finish_sample_hash(SampleHasher& hasher) {
  uint64_t h = hasher.state;
  for (size_t i = 0; i < hasher.tail_size; ++i) h = (h ^ hasher.tail[i]) * 0x100000001B3ull;
  return mix(h);
}

uint64_t hash_sample_bytes(const uint8_t* bytes, size_t size) {
  SampleHasher hasher = start_sample_hash(size);
  add_to_sample_hash(hasher, bytes, size);
  return finish_sample_hash(hasher);
}

size_t share_or_store_sample(SharingIndex& index, const SampleName& name, uint64_t size, size_t id,
                             const SampleBytesAccess& bytes) {
  auto [first, inserted] = index.first_of_name_size.try_emplace({name, size}, id);
  if (inserted) return id;  // the first of its name and size: nothing to share with
  // With contents A, B, A under one name and size, sample 1 causes sample 0 to be hashed and
  // filed, then is stored itself; sample 2 finds 0, and the results are 0, 1, 0.
  if (first->second != ALREADY_HASHED) {
    index.stored[{{name, size}, bytes.hash(first->second)}].push_back(first->second);
    first->second = ALREADY_HASHED;
  }
  auto& candidates = index.stored[{{name, size}, bytes.hash(SHARING_NEW_SAMPLE)}];
  for (size_t j : candidates) {
    if (size == 0 || bytes.equals_new(j)) return j;
  }
  candidates.push_back(id);
  return id;
}

std::vector<size_t> find_shared_samples(const std::vector<SampleName>& names,
                                        const std::vector<SoundData>& samples, SampleHash hash) {
  SharingIndex index;
  std::vector<size_t> shared(samples.size());
  for (size_t i = 0; i < samples.size(); ++i) {
    const auto& data = samples[i].data;
    const SampleBytesAccess access{
        [&](size_t id) {
          const auto& bytes = samples[id == SHARING_NEW_SAMPLE ? i : id].data;
          return hash(bytes.data(), bytes.size());
        },
        [&](size_t id) {
          // The sizes are equal here, being part of the lookup key, so memcmp stays inside both
          // buffers.
          return data.empty() || std::memcmp(samples[id].data.data(), data.data(), data.size()) == 0;
        }};
    shared[i] = share_or_store_sample(index, names[i], data.size(), i, access);
  }
  return shared;
}

}  // namespace tonehoard
