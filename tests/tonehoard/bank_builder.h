#pragma once

// Builds DAT banks byte by byte for the tests, from the layout alone and
// without the program's encoders, so that damaged and unusual banks can be
// made as easily as the packer's own.

#include <cstdint>
#include <string>
#include <vector>

#include "test_files.h"

namespace tonehoard_testing {

using testing_support::Bytes;
using testing_support::put_le32;

// One directory record; `name` holds up to 18 bytes as stored.
struct RawRecord {
  std::string name;
  uint32_t offset = 0;
  uint32_t size = 0;
  uint8_t sfxid = 0;
  uint32_t zero22 = 0;
  uint8_t zero31 = 0;
};

inline void put_record(Bytes& bank, size_t at, const RawRecord& r) {
  for (size_t i = 0; i < r.name.size() && i < 18; ++i) bank[at + i] = static_cast<uint8_t>(r.name[i]);
  put_le32(bank, at + 18, r.offset);
  put_le32(bank, at + 22, r.zero22);
  put_le32(bank, at + 26, r.size);
  bank[at + 30] = r.sfxid;
  bank[at + 31] = r.zero31;
}

// The sample data `data`, record 0, `records`, and the packer's trailer.
inline Bytes build_bank(const Bytes& data, const std::vector<RawRecord>& records) {
  const auto d = static_cast<uint32_t>(data.size());
  const auto s = static_cast<uint32_t>(32 * (records.size() + 1));
  Bytes bank = data;
  bank.resize(d + s + 238, 0);
  put_le32(bank, d + 26, d + s);  // record 0: where the trailer starts
  for (size_t i = 0; i < records.size(); ++i) put_record(bank, d + 32 * (i + 1), records[i]);
  const size_t trailer = d + s;
  bank[trailer + 5] = 1;
  for (size_t i = 0; i < 144; ++i) bank[trailer + 18 + i] = 0xFF;
  put_le32(bank, trailer + 18 + 32, d);
  put_le32(bank, trailer + 18 + 36, 0);
  put_le32(bank, trailer + 18 + 40, s);
  put_le32(bank, trailer + 18 + 44, d);
  put_le32(bank, trailer + 162 + 16, d);
  put_le32(bank, trailer + 162 + 20, s);
  put_le32(bank, trailer + 162 + 72, d + s);
  return bank;
}

// The offset of the trailer of a bank built by build_bank.
inline size_t trailer_of(const Bytes& bank) { return bank.size() - 238; }

}  // namespace tonehoard_testing
