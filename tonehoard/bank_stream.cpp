#include "bank_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <new>
#include <string_view>

#include "common/file_length.h"
#include "common/system_error.h"
#include "sample_copy.h"
#include "sample_sharing.h"
#include "wav_reader.h"

namespace tonehoard {

namespace {

// Stored samples are read back, to hash or compare them, in pieces of this
// size (a multiple of 8, as the piecewise hash needs).
constexpr size_t READ_BACK_PIECE = 64 * 1024;

// The distinct file names of a list, for finding the file that each entry
// names: file indices in open addressing, probed linearly from the name's
// hash, at most half full. A list names far fewer files than it has
// entries, so the table stays small, and each entry costs one hash and
// nearly always one comparison, with the name that the slot holds.
struct FileNameTable {
  struct Slot {
    std::string_view name;  // the name as the file's first entry holds it
    size_t hash = 0;
    size_t file = NO_FILE;
  };
  static constexpr size_t NO_FILE = SIZE_MAX;
  std::vector<Slot> slots = std::vector<Slot>(1024);
  size_t used = 0;
};

// The slot of `name` in the table: the one that holds it, or the empty one
// where it belongs.
FileNameTable::Slot& find_file_name(FileNameTable& table, std::string_view name, size_t hash) {
  const size_t mask = table.slots.size() - 1;
  for (size_t at = hash & mask;; at = (at + 1) & mask) {
    FileNameTable::Slot& slot = table.slots[at];
    if (slot.file == FileNameTable::NO_FILE || (slot.hash == hash && slot.name == name)) return slot;
  }
}

void grow_file_name_table(FileNameTable& table) {
  std::vector<FileNameTable::Slot> old(table.slots.size() * 2);
  old.swap(table.slots);
  for (const auto& slot : old) {
    if (slot.file != FileNameTable::NO_FILE) find_file_name(table, slot.name, slot.hash) = slot;
  }
}

// Entries name the same file when their names are equal byte for byte.
ListPlan plan_list(const std::vector<SoundFile>& entries) {
  ListPlan plan;
  plan.file_of_entry.reserve(entries.size());
  FileNameTable table;
  for (size_t i = 0; i < entries.size(); ++i) {
    const std::string_view fname = entries[i].fname;
    const size_t hash = std::hash<std::string_view>{}(fname);
    FileNameTable::Slot* slot = &find_file_name(table, fname, hash);
    if (slot->file == FileNameTable::NO_FILE) {
      if (2 * (table.used + 1) > table.slots.size()) {
        grow_file_name_table(table);
        slot = &find_file_name(table, fname, hash);
      }
      if (plan.files.size() == UINT32_MAX) throw std::bad_alloc();
      SampleFile file;
      file.first_entry = i;
      file.name = make_bank_name(entries[i].fname);
      *slot = FileNameTable::Slot{fname, hash, plan.files.size()};
      ++table.used;
      plan.files.push_back(file);
    }
    plan.file_of_entry.push_back(static_cast<uint32_t>(slot->file));
  }
  return plan;
}

struct FileCloser {
  std::FILE* file;
  ~FileCloser() { std::fclose(file); }
};

// What one pass over the list works with.
struct Pass {
  const ProgramOptions& opts;
  ListPlan& plan;  // the bank's
  StreamedBank& bank;
  std::vector<uint8_t>& buffer;  // the sample being placed, in its first `size` bytes
  uint64_t max_file_size;
  bool announce_loading;
  bool quiet;                    // the messages were printed by the pass before
  SharingIndex sharing{};
  uint64_t position = 0;         // the stored bytes so far
};

bool is_writing(const StreamedBank& bank) { return bank.out.stream != nullptr && bank.failure == DAT_SAVED; }

void fail_bank(StreamedBank& bank, int16_t failure, int error) {
  tabulon::discard_output_file(bank.out);
  bank.failure = failure;
  bank.error = error;
}

// Hands the bytes of a stored file to `take`, piece by piece, until it
// returns false: from the temporary bank when they are in it, else from the
// sample's own file (its bytes, then zeros up to the padded size). False
// when they could not all be read or `take` stopped.
bool read_back(const Pass& pass, const SampleFile& file, const std::function<bool(const uint8_t*, size_t)>& take) {
  // A bank given up on is gone; its samples' own files still hold their bytes.
  const bool from_bank = file.in_bank && pass.bank.out.stream != nullptr;
  if (from_bank && std::fflush(pass.bank.out.stream) != 0) return false;
  const std::string& fname = from_bank ? pass.bank.out.temp : pass.opts.inp_files[file.first_entry].fname;
  std::FILE* from = std::fopen(fname.c_str(), "rb");
  if (from == nullptr) return false;
  FileCloser closer{from};
  if (from_bank && !tabulon::seek_file_to(from, file.offset)) return false;
  const uint64_t in_file = from_bank ? file.size : file.length;
  static uint8_t piece[READ_BACK_PIECE];
  for (uint64_t done = 0; done < file.size;) {
    const size_t size = static_cast<size_t>(std::min<uint64_t>(READ_BACK_PIECE, file.size - done));
    const size_t present = done >= in_file ? 0 : static_cast<size_t>(std::min<uint64_t>(size, in_file - done));
    if (std::fread(piece, 1, present, from) != present) return false;
    std::memset(piece + present, 0, size - present);
    if (!take(piece, size)) return false;
    done += size;
  }
  return true;
}

// A hash that cannot be read back only costs a share: the bytes still decide.
uint64_t hash_stored(const Pass& pass, const SampleFile& file) {
  SampleHasher hasher = start_sample_hash(file.size);
  read_back(pass, file, [&](const uint8_t* bytes, size_t size) {
    add_to_sample_hash(hasher, bytes, size);
    return true;
  });
  return finish_sample_hash(hasher);
}

bool stored_equals_buffer(const Pass& pass, const SampleFile& file) {
  size_t done = 0;
  return read_back(pass, file, [&](const uint8_t* bytes, size_t size) {
    const bool equal = std::memcmp(bytes, pass.buffer.data() + done, size) == 0;
    done += size;
    return equal;
  });
}

// Stores the sample after the bytes so far. A bank that grows past the
// limit stops being written but is still measured, for the refusal's figure.
// True when its bytes are to be written now.
bool store_sample(Pass& pass, SampleFile& file) {
  file.offset = pass.position;
  pass.position += file.size;
  if (!is_writing(pass.bank)) return false;
  if (compute_dat_file_size(pass.position, pass.opts.inp_files.size()) > pass.max_file_size) {
    fail_bank(pass.bank, DAT_TOO_LARGE, 0);
    return false;
  }
  return true;
}

// A written sample's bytes can be read back, unless the output is written
// in place. The samples so far lie at the start of the bank.
void note_written(Pass& pass, SampleFile& file, int write_error) {
  if (write_error != 0) {
    fail_bank(pass.bank, DAT_WRITE_FAILED, write_error);
    return;
  }
  file.in_bank = !pass.bank.out.temp.empty();
  tabulon::write_back_early(pass.bank.out, pass.position);
}

// The first sample of its bank name and size: nothing to share with, so
// its bytes go to the bank as they are read. False when they cannot be read.
bool copy_new_sample(Pass& pass, size_t file_index, const SoundFile& entry, const SampleName& name,
                     OpenedSample& opened) {
  SampleFile& file = pass.plan.files[file_index];
  // Never asked for bytes: nothing else has this name and size yet.
  share_or_store_sample(pass.sharing, name, file.size, file_index, SampleBytesAccess{});
  const bool write = store_sample(pass, file);
  int write_error = 0;
  if (!copy_sample_bytes(entry.fname, opened, write ? pass.bank.out.stream : nullptr, file.offset, pass.buffer,
                         write_error)) {
    return false;
  }
  if (write) note_written(pass, file, write_error);
  return true;
}

// A sample whose bank name and size an earlier one has: it is read whole
// and shared with the lowest earlier stored file of its bytes, or stored
// after the bytes so far. False when it cannot be read.
bool share_or_store(Pass& pass, size_t file_index, const SoundFile& entry, const SampleName& name,
                    OpenedSample& opened) {
  SampleFile& file = pass.plan.files[file_index];
  if (read_sample_bytes(entry.fname, opened, pass.buffer) != SAMPLE_LOADED) return false;
  const SampleBytesAccess access{
      [&](size_t id) {
        return id == SHARING_NEW_SAMPLE ? hash_sample_bytes(pass.buffer.data(), file.size)
                                        : hash_stored(pass, pass.plan.files[id]);
      },
      [&](size_t id) { return stored_equals_buffer(pass, pass.plan.files[id]); }};
  const size_t shared = share_or_store_sample(pass.sharing, name, file.size, file_index, access);
  if (shared != file_index) {
    file.offset = pass.plan.files[shared].offset;
    return true;
  }
  if (!store_sample(pass, file)) return true;
  errno = 0;
  const bool written = std::fwrite(pass.buffer.data(), 1, file.size, pass.bank.out.stream) == file.size;
  note_written(pass, file, written ? 0 : (errno != 0 ? errno : EIO));
  return true;
}

// Loads the file of an entry that names it first. False when it failed.
bool load_and_place(Pass& pass, size_t file_index, const SoundFile& entry, const SampleName& name) {
  SampleFile& file = pass.plan.files[file_index];
  OpenedSample opened;
  if (open_sample_file(entry.fname, opened, !pass.quiet) != SAMPLE_LOADED) return false;
  file.loaded = true;
  file.size = static_cast<uint32_t>(opened.loaded.size);
  file.length = opened.loaded.length;
  file.excess = opened.loaded.excess;
  if (!pass.sharing.first_of_name_size.contains({name, file.size})) {
    return copy_new_sample(pass, file_index, entry, name, opened);
  }
  return share_or_store(pass, file_index, entry, name, opened);
}

// One pass over the list in order, filling the directory. False when a
// sample failed to load; the bank is discarded then.
bool run_pass(Pass& pass) {
  for (SampleFile& file : pass.plan.files) file = SampleFile{file.first_entry, file.name};
  const auto& entries = pass.opts.inp_files;
  for (size_t i = 0; i < entries.size(); ++i) {
    const SoundFile& entry = entries[i];
    const size_t file_index = pass.plan.file_of_entry[i];
    const SampleFile& file = pass.plan.files[file_index];
    if (pass.announce_loading && !pass.quiet) std::printf("Loading sound sample \"%s\".\n", entry.fname.c_str());
    if (!file.loaded) {
      if (!load_and_place(pass, file_index, entry, file.name)) {
        tabulon::discard_output_file(pass.bank.out);
        return false;
      }
    } else if (file.excess != 0 && !pass.quiet) {
      print_excess_warning(entry.fname, file.excess);
    }
  }
  pass.bank.data_size = pass.position;
  return true;
}

void open_bank(StreamedBank& bank) {
  errno = 0;
  if (!tabulon::open_output_file(bank.out, bank.fname)) {
    fail_bank(bank, DAT_CANNOT_CREATE, errno);
    return;
  }
  // A buffer of the C library's own choice would be a few KiB: as many
  // writes as pages. Without the memory for a larger one, it has to do.
  try {
    bank.write_buffer.resize(WRITE_BUFFER_SIZE);
    std::setvbuf(bank.out.stream, bank.write_buffer.data(), _IOFBF, bank.write_buffer.size());
  } catch (const std::bad_alloc&) {
  }
}

// The directory, made from the list and the places of its files as it is
// written, a few thousand records at a time: a record per entry is never
// held.
bool write_directory(const StreamedBank& bank, const ProgramOptions& opts) {
  static uint8_t chunk[4096 * SOUND_BANK_SAMPLE_SIZE];
  SoundBankSample record;
  // Record 0 tells where the trailer starts: the data and the directory together.
  record.data_size = static_cast<uint32_t>(bank.data_size + SOUND_BANK_SAMPLE_SIZE * (opts.inp_files.size() + 1));
  encode_sound_bank_sample(record, chunk);
  size_t filled = SOUND_BANK_SAMPLE_SIZE;
  for (size_t i = 0; i < opts.inp_files.size(); ++i) {
    const SoundFile& entry = opts.inp_files[i];
    const SampleFile& file = bank.plan.files[bank.plan.file_of_entry[i]];
    record.name = file.name;
    record.data_offset = static_cast<uint32_t>(file.offset);
    record.data_size = file.size;
    record.sfxid = static_cast<uint8_t>(entry.sfxid & 0xFF);
    if (filled == sizeof(chunk)) {
      if (std::fwrite(chunk, 1, filled, bank.out.stream) != filled) return false;
      filled = 0;
    }
    encode_sound_bank_sample(record, chunk + filled);
    filled += SOUND_BANK_SAMPLE_SIZE;
  }
  return std::fwrite(chunk, 1, filled, bank.out.stream) == filled;
}

bool write_trailer(std::FILE* out, uint64_t directory_offset, uint64_t entries) {
  const auto trailer = encode_dat_trailer(static_cast<uint32_t>(directory_offset),
                                          static_cast<uint32_t>(SOUND_BANK_SAMPLE_SIZE * (entries + 1)));
  return std::fwrite(trailer.data(), 1, trailer.size(), out) == trailer.size();
}

}  // namespace

bool stream_sound_bank(const ProgramOptions& opts, bool announce_loading, uint64_t max_file_size,
                       StreamedBank& bank) {
  bank.fname = opts.fname_out;
  try {
    bank.plan = plan_list(opts.inp_files);
    ListPlan& plan = bank.plan;
    std::vector<uint8_t> buffer;
    const bool measure_first = tabulon::output_file_is_written_in_place(bank.fname);
    if (!measure_first) open_bank(bank);
    Pass first{opts, plan, bank, buffer, max_file_size, announce_loading, false};
    if (!run_pass(first)) return false;

    // At this point every sample has loaded and the bank's size is known. A
    // bank too large for its offsets is refused whatever else has failed, as
    // the size alone decides it.
    if (compute_dat_file_size(bank.data_size, opts.inp_files.size()) > max_file_size) {
      fail_bank(bank, DAT_TOO_LARGE, 0);
      return true;
    }
    if (!measure_first || bank.failure != DAT_SAVED) return true;
    open_bank(bank);
    if (bank.failure != DAT_SAVED) return true;
    Pass second{opts, plan, bank, buffer, max_file_size, announce_loading, true};
    return run_pass(second);
  } catch (const std::bad_alloc&) {
    // The records of the bank, not a sample's bytes (the reader reports
    // those), did not fit: the bank step fails.
    fail_bank(bank, DAT_WRITE_FAILED, ENOMEM);
    return true;
  }
}

int16_t finish_sound_bank(StreamedBank& bank, const ProgramOptions& opts) {
  const uint64_t entries = opts.inp_files.size();
  if (bank.failure == DAT_TOO_LARGE) {
    print_too_large_bank(bank.fname, compute_dat_file_size(bank.data_size, entries));
    return DAT_TOO_LARGE;
  }
  if (bank.failure != DAT_SAVED) {
    errno = bank.error;
    tabulon::print_system_error(bank.fname);
    return bank.failure;
  }
  // At this point every offset is known to fit in 32 bits.
  errno = 0;
  if (!write_directory(bank, opts) || !write_trailer(bank.out.stream, bank.data_size, entries)) {
    tabulon::print_system_error(bank.fname);
    tabulon::discard_output_file(bank.out);
    return DAT_WRITE_FAILED;
  }
  if (!tabulon::commit_output_file(bank.out)) {
    tabulon::print_system_error(bank.fname);
    return DAT_WRITE_FAILED;
  }
  return DAT_SAVED;
}

}  // namespace tonehoard
