/*
 * Encodes and decodes the records and the trailer of a DAT bank, and opens an existing bank
 * starting from its end. open_dat_file takes the file's length, has check_dat_trailer test the
 * trailer against it, then reads the directory which that trailer locates and passes it to
 * decode_dat_directory. The order matters: decoding relies on the data_area_size and the whole
 * number of records that the trailer check has established. Format faults travel as strings, with
 * "" for none, while system failures travel through errno until they are printed.
 */
#include "dat_file.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <new>
#include <system_error>
#include <unordered_map>

#include "common/le_fields.h"
#include "common/system_error.h"

namespace tonehoard {

namespace {

// Where the trailer's blocks and fields lie, counted from its start.
constexpr size_t BLOCK1_SIZE = 18;
constexpr size_t BLOCK1_MARK = 5;  // the one byte of block 1 that is 1
constexpr size_t TABLE_START = BLOCK1_SIZE;
constexpr size_t TABLE_ENTRY_SIZE = 16;
constexpr size_t TABLE_ENTRIES = 9;
constexpr size_t DIRECTORY_ENTRY = 2;  // the table entry that places the directory
constexpr size_t FOOTER_START = TABLE_START + TABLE_ENTRIES * TABLE_ENTRY_SIZE;
constexpr size_t FOOTER_WORDS = 19;
constexpr size_t FOOTER_DIRECTORY_OFFSET = 4;
constexpr size_t FOOTER_DIRECTORY_SIZE = 5;
constexpr size_t FOOTER_TRAILER_OFFSET = 18;
// 18 + 9 * 16 + 4 * 19 = 238; resizing one block alone stops the build instead of shifting the
// fields behind it. The last footer word starts at 162 + 4 * 18 = 234, which makes it the last
// four bytes of the file.
static_assert(FOOTER_START + 4 * FOOTER_WORDS == DAT_TRAILER_SIZE);

// The record fields, counted from the record's start.
constexpr size_t RECORD_OFFSET = 18;
constexpr size_t RECORD_ZERO22 = 22;
constexpr size_t RECORD_SIZE = 26;
constexpr size_t RECORD_SFXID = 30;
constexpr size_t RECORD_ZERO31 = 31;

const uint8_t* table_entry(const uint8_t* trailer, size_t entry) {
  return trailer + TABLE_START + entry * TABLE_ENTRY_SIZE;
}

uint32_t footer_word(const uint8_t* trailer, size_t word) {
  return tabulon::read_int32_le_buf(trailer + FOOTER_START + 4 * word);
}

// True when a trailer byte that holds no offset or size differs from the
// packer's: block 1's zeros and its mark, the 0xFF table entries, the zero
// word of the directory entry, the footer's zero words.
bool has_unusual_filler(const uint8_t* trailer) {
  for (size_t i = 0; i < BLOCK1_SIZE; ++i) {
    if (trailer[i] != (i == BLOCK1_MARK ? 1 : 0)) return true;
  }
  for (size_t entry = 0; entry < TABLE_ENTRIES; ++entry) {
    // Of this entry's four words only the second is filler; it is tested after the loop.
    if (entry == DIRECTORY_ENTRY) continue;
    for (size_t i = 0; i < TABLE_ENTRY_SIZE; ++i) {
      if (table_entry(trailer, entry)[i] != 0xFF) return true;
    }
  }
  if (tabulon::read_int32_le_buf(table_entry(trailer, DIRECTORY_ENTRY) + 4) != 0) return true;
  for (size_t word = 0; word < FOOTER_WORDS; ++word) {
    // check_dat_trailer compares these three words with the file's length and with each other, so
    // a value other than zero is normal in them.
    const bool holds_a_field = word == FOOTER_DIRECTORY_OFFSET || word == FOOTER_DIRECTORY_SIZE ||
                               word == FOOTER_TRAILER_OFFSET;
    if (!holds_a_field && footer_word(trailer, word) != 0) return true;
  }
  return false;
}

std::string decimal(uint64_t value) { return std::to_string(value); }

// Closes the bank when the reader gives up before the caller takes it.
struct FileCloser {
  // A reference to the caller's pointer, not a copy: setting that pointer to null is how
  // open_dat_file keeps the file open on success.
  std::FILE*& file;
  ~FileCloser() {
    if (file != nullptr) std::fclose(file);
  }
};

// The length of an open file; false, with errno set, when it cannot seek.
bool find_dat_file_length(std::FILE* file, uint64_t& length) {
#ifdef _WIN32
  if (_fseeki64(file, 0, SEEK_END) != 0) return false;
  const long long position = _ftelli64(file);
#else
  if (fseeko(file, 0, SEEK_END) != 0) return false;
  const off_t position = ftello(file);
#endif
  // ftello and _ftelli64 report failure as -1, which the cast below would turn into a huge length.
  if (position < 0) return false;
  length = static_cast<uint64_t>(position);
  return true;
}

}  // namespace

// Goes field by field because the disk offsets 18, 22 and 26 are not multiples of four, so the
// struct in memory may hold padding that a plain copy would write out. The six fields cover bytes
// 0 to 31 without a gap, so the 32 bytes at `out` need no clearing first.
void encode_sound_bank_sample(const SoundBankSample& record, uint8_t* out) {
  std::memcpy(out, record.name.data(), record.name.size());
  tabulon::write_int32_le_buf(out + RECORD_OFFSET, record.data_offset);
  tabulon::write_int32_le_buf(out + RECORD_ZERO22, record.zero22);
  tabulon::write_int32_le_buf(out + RECORD_SIZE, record.data_size);
  out[RECORD_SFXID] = record.sfxid;
  out[RECORD_ZERO31] = record.zero31;
}

SoundBankSample decode_sound_bank_sample(const uint8_t* in) {
  SoundBankSample record;
  // Copies all 18 bytes, including any after the NUL, so that encoding the record again gives the
  // same bytes.
  std::memcpy(record.name.data(), in, record.name.size());
  record.data_offset = tabulon::read_int32_le_buf(in + RECORD_OFFSET);
  record.zero22 = tabulon::read_int32_le_buf(in + RECORD_ZERO22);
  record.data_size = tabulon::read_int32_le_buf(in + RECORD_SIZE);
  record.sfxid = in[RECORD_SFXID];
  record.zero31 = in[RECORD_ZERO31];
  return record;
}

// For a directory of 0x40 bytes at 0x1230 (trailer at 0x1270):
//   +0x00  00 00 00 00 00 01 00 ... 00             block 1, 18 bytes
//   +0x12  FF x 32                                 table entries 0 and 1
//   +0x32  30 12 00 00 00 00 00 00 40 00 00 00 30 12 00 00   entry 2
//   +0x42  FF x 96                                 entries 3 to 8
//   +0xA2  00 x 16, 30 12 00 00, 40 00 00 00, 00 x 48, 70 12 00 00   footer
std::array<uint8_t, DAT_TRAILER_SIZE> encode_dat_trailer(uint32_t directory_offset,
                                                         uint32_t directory_size) {
  // Starting from zeros leaves only the mark, the table and three footer words to set.
  std::array<uint8_t, DAT_TRAILER_SIZE> bytes{};
  uint8_t* trailer = bytes.data();
  trailer[BLOCK1_MARK] = 1;
  std::memset(trailer + TABLE_START, 0xFF, TABLE_ENTRIES * TABLE_ENTRY_SIZE);
  uint8_t* entry = trailer + TABLE_START + DIRECTORY_ENTRY * TABLE_ENTRY_SIZE;
  tabulon::write_int32_le_buf(entry + 0, directory_offset);
  // Has to be written although it is zero, because the memset above left 0xFF here.
  tabulon::write_int32_le_buf(entry + 4, 0);
  tabulon::write_int32_le_buf(entry + 8, directory_size);
  tabulon::write_int32_le_buf(entry + 12, directory_offset);
  uint8_t* footer = trailer + FOOTER_START;
  tabulon::write_int32_le_buf(footer + 4 * FOOTER_DIRECTORY_OFFSET, directory_offset);
  tabulon::write_int32_le_buf(footer + 4 * FOOTER_DIRECTORY_SIZE, directory_size);
  // This sum is taken in 32 bits, so the caller must keep the end of the directory below 4 GiB. In
  // the example above, 0x1230 + 0x40 gives 0x1270.
  tabulon::write_int32_le_buf(footer + 4 * FOOTER_TRAILER_OFFSET, directory_offset + directory_size);
  return bytes;
}

// Works outwards from the one figure that does not come from the trailer, the file's length: first
// the trailer pointer, then the footer's directory, then the table's copy of it. A file of 4958
// bytes has its trailer at 4720, so a directory at 4656 must be 64 bytes long, which is two
// records. `file_length` must be at least DAT_TRAILER_SIZE or the subtraction wraps. The output
// parameters are set only when every check has passed.
std::string check_dat_trailer(const uint8_t* trailer, uint64_t file_length,
                              DatDirectory& directory, uint32_t& directory_size) {
  // Every sum is taken in 64 bits, so no field can wrap another into place.
  const uint64_t trailer_start = file_length - DAT_TRAILER_SIZE;
  const uint32_t pointer = footer_word(trailer, FOOTER_TRAILER_OFFSET);
  if (pointer != trailer_start) {
    return "the last four bytes point at a trailer at " + decimal(pointer) +
           ", but the trailer of a file of " + decimal(file_length) + " bytes starts at " +
           decimal(trailer_start);
  }
  const uint32_t offset = footer_word(trailer, FOOTER_DIRECTORY_OFFSET);
  const uint32_t size = footer_word(trailer, FOOTER_DIRECTORY_SIZE);
  // With 32-bit sums an offset of 0xFFFFFFF0 and a size of 0x1280 would wrap to 0x1270 and pass
  // for a directory ending there.
  if (uint64_t{offset} + size != trailer_start) {
    return "the footer's directory (offset " + decimal(offset) + ", " + decimal(size) +
           " bytes) does not end where the trailer starts (" + decimal(trailer_start) + ")";
  }
  // The first test is what refuses a size of 0, which is a multiple of 32 too;
  // decode_dat_directory reads records[0] without checking that it exists.
  if (size < SOUND_BANK_SAMPLE_SIZE || size % SOUND_BANK_SAMPLE_SIZE != 0) {
    return "the directory's size " + decimal(size) +
           " is not a whole number of 32-byte records, record 0 included";
  }
  const uint8_t* entry = table_entry(trailer, DIRECTORY_ENTRY);
  if (tabulon::read_int32_le_buf(entry) != offset || tabulon::read_int32_le_buf(entry + 8) != size || tabulon::read_int32_le_buf(entry + 12) != offset) {
    return "the trailer table's directory (offset " + decimal(tabulon::read_int32_le_buf(entry)) + " and " +
           decimal(tabulon::read_int32_le_buf(entry + 12)) + ", " + decimal(tabulon::read_int32_le_buf(entry + 8)) +
           " bytes) disagrees with the footer's (offset " + decimal(offset) + ", " + decimal(size) +
           " bytes)";
  }
  directory.data_area_size = offset;
  // Odd filler is recorded, not refused, since no offset or size depends on it.
  directory.unusual_filler = has_unusual_filler(trailer);
  directory_size = size;
  return "";
}

// `directory.data_area_size` must already hold the value from check_dat_trailer, as both checks
// below measure against it. The records stay in `directory` even when a fault is returned, so the
// caller has to go by the returned string.
std::string decode_dat_directory(const uint8_t* bytes, uint32_t directory_size,
                                 DatDirectory& directory) {
  const size_t count = directory_size / SOUND_BANK_SAMPLE_SIZE;
  directory.records.clear();
  directory.records.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    directory.records.push_back(decode_sound_bank_sample(bytes + i * SOUND_BANK_SAMPLE_SIZE));
  }
  const uint64_t trailer_start = uint64_t{directory.data_area_size} + directory_size;
  if (directory.records[0].data_size != trailer_start) {
    return "record 0 gives " + decimal(directory.records[0].data_size) +
           " as the end of the directory, which ends at " + decimal(trailer_start);
  }
  // Record 0 is left out because its size field reaches past the sample data by design: 4720
  // against a data area of 4656 in a bank with one sample.
  for (size_t i = 1; i < count; ++i) {
    const SoundBankSample& record = directory.records[i];
    // A sample may end exactly where the data does: with 4656 bytes of data, offset 4600 and size
    // 56 pass, size 57 does not. An empty sample at offset 4656 passes too.
    if (uint64_t{record.data_offset} + record.data_size > directory.data_area_size) {
      return "record " + decimal(i) + " (offset " + decimal(record.data_offset) + ", " +
             decimal(record.data_size) + " bytes) reaches beyond the sample data, which ends at " +
             decimal(directory.data_area_size);
    }
  }
  return "";
}

// The bound on the length matters for a name that fills all 18 bytes and so has no NUL to stop at.
std::string stored_name_text(const SampleName& name) {
  size_t length = 0;
  while (length < name.size() && name[length] != '\0') ++length;
  return std::string(name.data(), length);
}

std::string bank_name_text(const SampleName& name) {
  return stored_name_text(name).substr(0, MAX_BANK_NAME_LENGTH);
}

// Only an equal offset and an equal size count as sharing; samples that merely overlap stay apart.
// If records 1 and 3 have the same place and record 2 another, the result is {0, 1, 2, 1}.
std::vector<size_t> find_sharing_records(const DatDirectory& directory) {
  std::unordered_map<uint64_t, size_t> first_of_place;
  first_of_place.reserve(directory.records.size());
  std::vector<size_t> sharing(directory.records.size(), 0);
  for (size_t k = 1; k < directory.records.size(); ++k) {
    const SoundBankSample& record = directory.records[k];
    // Offset and size fill separate halves of the key, so different pairs cannot collide: offset
    // 0x30 with size 0x40 gives 0x0000003000000040.
    const uint64_t place = (uint64_t{record.data_offset} << 32) | record.data_size;
    // try_emplace leaves an existing entry alone, so a later record gets the index of the first
    // one at its place.
    sharing[k] = first_of_place.try_emplace(place, k).first->second;
  }
  return sharing;
}

DatFile::~DatFile() {
  if (file != nullptr) std::fclose(file);
}

// Seeks before each read, so calls do not depend on the position an earlier one left, such as the
// end of the file after find_dat_file_length.
bool read_dat_bytes(std::FILE* file, uint64_t offset, uint8_t* out, size_t size) {
  errno = 0;
#ifdef _WIN32
  if (_fseeki64(file, static_cast<long long>(offset), SEEK_SET) != 0) return false;
#else
  if (fseeko(file, static_cast<off_t>(offset), SEEK_SET) != 0) return false;
#endif
  return size == 0 || std::fread(out, 1, size, file) == size;
}

int16_t open_dat_file(DatFile& bank, const std::string& fname) {
  // A folder opens on some systems and then fails in ways that differ from
  // one file system to the next; it is refused as the read would be.
  std::error_code ec;
  // With `ec` given, a failed query returns false instead of throwing, and the fopen below then
  // meets the problem and reports it.
  if (std::filesystem::is_directory(fname, ec)) {
    errno = EISDIR;
    tabulon::print_system_error(fname);
    return DAT_UNREADABLE;
  }
  errno = 0;
  std::FILE* file = std::fopen(fname.c_str(), "rb");
  if (file == nullptr) {
    tabulon::print_system_error(fname);
    return DAT_UNREADABLE;
  }
  FileCloser closer{file};
  // Reports through errno, so it has to be called before anything else can change that value.
  auto unreadable = [&] {
    tabulon::print_system_error(fname);
    return DAT_UNREADABLE;
  };
  auto damaged = [&](const std::string& fault) {
    std::fprintf(stderr, "%s: %s\n", fname.c_str(), fault.c_str());
    return DAT_DAMAGED;
  };
  uint64_t length = 0;
  if (!find_dat_file_length(file, length)) return unreadable();
  // Must come before the trailer is read: for a shorter file, length - DAT_TRAILER_SIZE could wrap
  // to a huge offset.
  if (length < MIN_DAT_FILE_SIZE) {
    return damaged("is too short for a sound bank (" + decimal(length) +
                   " bytes; a bank has at least " + decimal(MIN_DAT_FILE_SIZE) + ")");
  }
  std::array<uint8_t, DAT_TRAILER_SIZE> trailer;
  if (!read_dat_bytes(file, length - DAT_TRAILER_SIZE, trailer.data(), trailer.size())) {
    return unreadable();
  }
  uint32_t directory_size = 0;
  std::string fault = check_dat_trailer(trailer.data(), length, bank.directory, directory_size);
  if (!fault.empty()) return damaged(fault);
  // At this point the directory is known to lie inside the file. One too
  // large for memory (a 32-bit build has 2 to 4 GiB in all) cannot be read.
  try {
    std::vector<uint8_t> bytes(directory_size);
    if (!read_dat_bytes(file, bank.directory.data_area_size, bytes.data(), bytes.size())) {
      return unreadable();
    }
    // Stays inside the try because the decoded records need a second large allocation while the
    // raw bytes are still held.
    fault = decode_dat_directory(bytes.data(), directory_size, bank.directory);
  } catch (const std::bad_alloc&) {
    // bad_alloc need not set errno, so the reason to print is set here.
    errno = ENOMEM;
    return unreadable();
  }
  if (!fault.empty()) return damaged(fault);
  // Ownership moves in two steps: the bank takes the file, then the local pointer is cleared.
  // Without the second, `closer` would close a file that the bank still uses and closes again in
  // its destructor.
  bank.file = file;
  file = nullptr;  // the bank keeps it open
  return DAT_OPENED;
}

}  // namespace tonehoard
