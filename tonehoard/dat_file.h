#pragma once

// The DAT sound bank on disk, for n samples, D the length of the distinct
// samples' bytes (all numbers little-endian):
//
//   0                 D bytes     the samples' bytes, back to back, each stored once
//   D                 32(n + 1)   the directory: record 0, then one record per sample
//   D + 32(n + 1)     18          trailer block 1: zeros, byte 5 = 1
//    + 18             144         trailer table: 9 entries of 16 bytes, all 0xFF except
//                                 entry 2 = {D, 0, 32(n + 1), D}
//    + 162            76          footer: 19 words of 0 except word 4 = D,
//                                 word 5 = 32(n + 1), word 18 = D + 32(n + 1)
//
// The file is D + 32(n + 1) + 238 bytes long. Record 0 holds no name and no
// offset; its size field is D + 32(n + 1), where the trailer starts.
//
// The encoders that the writer uses and the directory reader sit side by
// side here, so that both read the layout from one place.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace tonehoard {

// A bank name as stored: at most 17 characters, NUL-padded to 18 bytes.
using SampleName = std::array<char, 18>;

// One directory record, 32 bytes on disk:
//
//   0x00  name         18 bytes, at most 17 characters, NUL-padded
//   0x12  data_offset  4 bytes, file offset of the sample's bytes
//   0x16  zero22       4 bytes, always 0
//   0x1A  data_size    4 bytes, length of the sample's bytes
//   0x1E  sfxid        1 byte, the low 8 bits of the sample's sfxid
//   0x1F  zero31       1 byte, always 0
//
// e.g. "boom.wav" at offset 0x30, 0x40 bytes, sfxid 3:
//   62 6F 6F 6D 2E 77 61 76 00 00 00 00 00 00 00 00 00 00
//   30 00 00 00  00 00 00 00  40 00 00 00  03  00
struct SoundBankSample {
  SampleName name{};
  uint32_t data_offset = 0;
  uint32_t zero22 = 0;
  uint32_t data_size = 0;
  uint8_t sfxid = 0;
  uint8_t zero31 = 0;
};

constexpr size_t SOUND_BANK_SAMPLE_SIZE = 32;
constexpr size_t DAT_TRAILER_SIZE = 238;
// The smallest bank: record 0 and the trailer.
constexpr uint64_t MIN_DAT_FILE_SIZE = SOUND_BANK_SAMPLE_SIZE + DAT_TRAILER_SIZE;
// The largest bank whose every offset, and its length, fits in 32 bits.
constexpr uint64_t MAX_DAT_FILE_SIZE = 0xFFFFFFFFull;
// The longest bank name; the 18th byte is its NUL.
constexpr size_t MAX_BANK_NAME_LENGTH = 17;

// The 32 bytes of `record`, written at `out`.
void encode_sound_bank_sample(const SoundBankSample& record, uint8_t* out);

// The record in the 32 bytes at `in`, every byte kept as stored.
SoundBankSample decode_sound_bank_sample(const uint8_t* in);

// The 238 trailer bytes for a directory at `directory_offset`.
std::array<uint8_t, DAT_TRAILER_SIZE> encode_dat_trailer(uint32_t directory_offset,
                                                         uint32_t directory_size);

// The directory of a bank that has passed every check: whatever it holds
// lies inside the file, and every record's bytes inside the sample data.
struct DatDirectory {
  uint32_t data_area_size = 0;           // D, where the directory starts
  std::vector<SoundBankSample> records;  // record 0 first
  bool unusual_filler = false;           // trailer bytes other than the packer's
};

// Checks the last 238 bytes of a file of `file_length` bytes against each
// other and against that length; fills `directory.data_area_size` and
// `directory.unusual_filler`, and `directory_size` with the directory's
// length. Returns the first fault found ("" when there is none).
std::string check_dat_trailer(const uint8_t* trailer, uint64_t file_length,
                              DatDirectory& directory, uint32_t& directory_size);

// Decodes `directory_size` bytes of directory records (a whole number of
// them, record 0 first) into `directory.records`, and checks record 0's size
// and every record's bytes against the sample data. Returns the first fault
// found ("" when there is none).
std::string decode_dat_directory(const uint8_t* bytes, uint32_t directory_size,
                                 DatDirectory& directory);

// The name of a record up to its NUL: at most 18 bytes, as stored.
std::string stored_name_text(const SampleName& name);

// The bank name that packing gives a file of a record's name: the stored
// name cut to 17 bytes.
std::string bank_name_text(const SampleName& name);

// For each record k from 1 on, the first record j <= k with the same offset
// and size: the record whose bytes k shares (k itself for the first). Entry 0
// is 0.
std::vector<size_t> find_sharing_records(const DatDirectory& directory);

// A bank open for reading, with its directory checked whole.
struct DatFile {
  std::FILE* file = nullptr;
  DatDirectory directory;

  DatFile() = default;
  DatFile(const DatFile&) = delete;
  DatFile& operator=(const DatFile&) = delete;
  ~DatFile();
};

// Results of open_dat_file.
constexpr int16_t DAT_OPENED = 0;
constexpr int16_t DAT_UNREADABLE = -1;  // cannot be opened or read
constexpr int16_t DAT_DAMAGED = -2;     // not a sound bank, or a damaged one

// Opens the bank `fname` and reads its trailer and directory (not its
// samples). Prints the reason on standard error on failure: "<fname>:
// <reason>" in the form of perror, or "<fname>: <first fault>".
int16_t open_dat_file(DatFile& bank, const std::string& fname);

// Reads `size` bytes at `offset`; false, with errno set, when they cannot
// all be read.
bool read_dat_bytes(std::FILE* file, uint64_t offset, uint8_t* out, size_t size);

}  // namespace tonehoard
