#include "bank_unpacking.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "common/atomic_output.h"
#include "exit_codes.h"
#include "bank_listing.h"
#include "common/le_fields.h"
#include "file_names.h"
#include "folder_entries.h"
#include "records.h"
#include "safe_names.h"
#include "sound_list.h"
#include "common/system_error.h"
#include "wav_reader.h"

namespace tonehoard {

namespace {

constexpr size_t COPY_BUFFER_SIZE = 256 * 1024;
constexpr size_t RIFF_HEADER_SIZE = 8;

std::string record_label(size_t k) { return "record " + std::to_string(k); }

// --- What the directory alone shows -------------------------------------

bool has_reserved_bytes(const SoundBankSample& record, bool size_record) {
  if (record.zero22 != 0 || record.zero31 != 0) return true;
  if (size_record) {
    const bool unnamed = std::all_of(record.name.begin(), record.name.end(), [](char c) { return c == 0; });
    return !unnamed || record.data_offset != 0 || record.sfxid != 0;
  }
  const auto end = std::find(record.name.begin(), record.name.end(), '\0');
  return std::any_of(end, record.name.end(), [](char c) { return c != 0; });
}

// The distinct samples with bytes, by the first record that points at them.
struct Placed {
  size_t record;
  uint32_t offset;
  uint32_t size;
};

// Partial overlaps, bytes that no record covers, and samples stored out of
// directory order: each makes packing lay the bytes out otherwise.
void find_layout_warnings(const DatDirectory& directory, const std::vector<size_t>& sharing,
                          std::vector<std::string>& warnings) {
  std::vector<Placed> placed;
  for (size_t k = 1; k < directory.records.size(); ++k) {
    const SoundBankSample& r = directory.records[k];
    if (sharing[k] == k && r.data_size != 0) placed.push_back({k, r.data_offset, r.data_size});
  }
  size_t out_of_order = 0;
  for (size_t i = 1; i < placed.size() && out_of_order == 0; ++i) {
    if (placed[i].offset < placed[i - 1].offset) out_of_order = placed[i].record;
  }
  std::sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) {
    return a.offset != b.offset ? a.offset < b.offset : a.size < b.size;
  });
  uint64_t covered = 0;
  size_t reaching = 0;  // the record whose bytes reach `covered`
  std::pair<size_t, size_t> overlap{0, 0};
  uint64_t uncovered = 0, first_uncovered = 0;
  auto note_gap = [&](uint64_t from, uint64_t to) {
    if (to <= from) return;
    if (uncovered == 0) first_uncovered = from;
    uncovered += to - from;
  };
  for (const Placed& p : placed) {
    if (p.offset < covered) {
      const auto pair = std::minmax(p.record, reaching);
      if (overlap.first == 0 || pair.first < overlap.first) overlap = pair;
    }
    note_gap(covered, p.offset);
    if (p.offset + uint64_t{p.size} > covered) {
      covered = p.offset + uint64_t{p.size};
      reaching = p.record;
    }
  }
  note_gap(covered, directory.data_area_size);
  if (overlap.first != 0) {
    warnings.push_back(record_label(overlap.first) + ": its bytes partly overlap those of " +
                       record_label(overlap.second) + "; each is unpacked whole");
  }
  if (uncovered != 0) {
    warnings.push_back(std::to_string(uncovered) + " bytes of sample data, the first at offset " +
                       std::to_string(first_uncovered) +
                       ", belong to no record; packing again leaves them out");
  }
  if (out_of_order != 0) {
    warnings.push_back(record_label(out_of_order) +
                       ": its bytes lie before those of an earlier record; packing again stores "
                       "them in directory order");
  }
}

void find_record_warnings(const DatDirectory& directory, std::vector<std::string>& warnings) {
  size_t unterminated = 0, reserved = 0;
  bool any_reserved = false;
  for (size_t k = 0; k < directory.records.size(); ++k) {
    const SoundBankSample& r = directory.records[k];
    if (k > 0 && unterminated == 0 && r.name.back() != '\0') unterminated = k;
    if (!any_reserved && has_reserved_bytes(r, k == 0)) {
      any_reserved = true;
      reserved = k;
    }
  }
  if (unterminated != 0) {
    warnings.push_back(record_label(unterminated) +
                       ": its name fills all 18 bytes without a NUL; packing again keeps its first 17");
  }
  if (any_reserved) {
    warnings.push_back(record_label(reserved) + ": reserved bytes are not zero; packing again writes zeros");
  }
  if (directory.unusual_filler) {
    warnings.push_back("the trailer holds filler other than the packer's; packing again writes its own");
  }
}

// --- Names and paths ------------------------------------------------------

struct PlaceAndName {
  uint64_t place;
  std::string name;
  bool operator==(const PlaceAndName&) const = default;
};

struct HashPlaceAndName {
  size_t operator()(const PlaceAndName& key) const {
    return std::hash<std::string>()(key.name) ^ static_cast<size_t>(key.place * 0x9E3779B97F4A7C15ull);
  }
};

uint64_t place_of(const SoundBankSample& r) { return (uint64_t{r.data_offset} << 32) | r.data_size; }

// One file per distinct sample and name, in the order of first records.
void collect_files(const DatDirectory& directory, const std::vector<size_t>& sharing, UnpackPlan& plan) {
  std::unordered_map<PlaceAndName, size_t, HashPlaceAndName> file_of;
  size_t renamed_share = 0, renamed_with = 0;
  plan.file_of_record.assign(directory.records.size(), 0);
  for (size_t k = 1; k < directory.records.size(); ++k) {
    const SoundBankSample& r = directory.records[k];
    PlaceAndName key{place_of(r), bank_name_text(r.name)};
    auto [it, inserted] = file_of.try_emplace(key, plan.files.size());
    if (inserted) {
      if (sharing[k] != k && renamed_share == 0) {
        renamed_share = k;
        renamed_with = sharing[k];
      }
      plan.files.push_back({k, r.data_offset, r.data_size, key.name, ""});
    }
    plan.file_of_record[k] = it->second;
  }
  if (renamed_share != 0) {
    plan.warnings.push_back(record_label(renamed_share) + ": shares its bytes with " +
                            record_label(renamed_with) + " under another name; each name gets its own file");
  }
}

// The file names: each bank name, or the substitute for an unsafe one.
// A substitute equals no other record's name, ignoring case.
std::vector<std::string> choose_file_names(const UnpackPlan& plan, std::vector<std::string>& warnings) {
  std::unordered_set<std::string> taken;
  for (const UnpackedFile& f : plan.files) taken.insert(fold_name_case(f.bank_name));
  std::unordered_map<std::string, std::string> substitute_of;
  std::unordered_map<std::string, unsigned> next_attempt;  // by plain substitute: linear for many
  std::vector<std::string> names;
  names.reserve(plan.files.size());
  for (const UnpackedFile& f : plan.files) {
    if (is_safe_file_name(f.bank_name)) {
      names.push_back(f.bank_name);
      continue;
    }
    auto [it, inserted] = substitute_of.try_emplace(f.bank_name);
    if (inserted) {
      const std::string plain = fold_name_case(make_substitute_name(f.bank_name, MAX_BANK_NAME_LENGTH, 0));
      unsigned& attempt = next_attempt[plain];
      std::string candidate;
      do {
        candidate = make_substitute_name(f.bank_name, MAX_BANK_NAME_LENGTH, attempt++);
      } while (!taken.insert(fold_name_case(candidate)).second);
      it->second = candidate;
      warnings.push_back(record_label(f.first_record) + ": the name " + escape_name(f.bank_name) +
                         " is not a safe file name; unpacked as " + candidate);
    }
    names.push_back(it->second);
  }
  return names;
}

// The numbered subfolders: 2, 3, ... without the list's own name.
struct SubfolderNames {
  uint64_t skipped = 0;  // the list's name as a number >= 2, else 0
  std::string operator()(size_t i) const {  // i >= 1
    uint64_t number = i + 1;
    if (skipped != 0 && number >= skipped) ++number;
    return std::to_string(number);
  }
};

uint64_t number_named(const std::string& name) {
  if (name.empty() || name.size() > 9 || name[0] == '0') return 0;
  if (!std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) return 0;
  const uint64_t value = std::stoull(name);
  return value >= 2 ? value : 0;
}

// Groups the files whose names are equal ignoring case; the first of each
// group goes beside the list unless that name is taken there by the list or
// a subfolder, the rest into the subfolders in turn.
void assign_paths(UnpackPlan& plan, const std::vector<std::string>& names, const std::string& list_name) {
  std::unordered_map<std::string, size_t> group_of;
  std::vector<std::vector<size_t>> groups;
  for (size_t i = 0; i < names.size(); ++i) {
    auto [it, inserted] = group_of.try_emplace(fold_name_case(names[i]), groups.size());
    if (inserted) groups.emplace_back();
    groups[it->second].push_back(i);
  }
  const std::string folded_list = fold_name_case(list_name);
  const SubfolderNames subfolder{number_named(folded_list)};
  std::vector<bool> below(groups.size(), false);  // no file of this group beside the list
  size_t count = 0;                                 // of subfolders in use
  for (size_t g = 0; g < groups.size(); ++g) {
    if (fold_name_case(names[groups[g][0]]) == folded_list) below[g] = true;
    count = std::max(count, groups[g].size() - 1 + (below[g] ? 1 : 0));
  }
  // A group named like a subfolder in use moves down one, which may bring
  // one more subfolder into use; each is looked at once.
  for (size_t i = 1; i <= count; ++i) {
    const auto it = group_of.find(subfolder(i));
    if (it == group_of.end() || below[it->second]) continue;
    below[it->second] = true;
    count = std::max(count, groups[it->second].size());
  }
  for (size_t g = 0; g < groups.size(); ++g) {
    for (size_t j = 0; j < groups[g].size(); ++j) {
      const size_t slot = j + (below[g] ? 1 : 0);
      const size_t f = groups[g][j];
      plan.files[f].path = slot == 0 ? names[f] : subfolder(slot) + "/" + names[f];
    }
  }
  for (size_t i = 1; i <= count; ++i) plan.subfolders.push_back(subfolder(i));
}

}  // namespace

UnpackPlan plan_unpacking(const DatDirectory& directory, const std::string& list_name) {
  UnpackPlan plan;
  const std::vector<size_t> sharing = find_sharing_records(directory);
  find_record_warnings(directory, plan.warnings);
  find_layout_warnings(directory, sharing, plan.warnings);
  collect_files(directory, sharing, plan);
  const std::vector<std::string> names = choose_file_names(plan, plan.warnings);
  assign_paths(plan, names, list_name);
  return plan;
}

namespace {

// --- What the samples' bytes show -----------------------------------------

// Whether packing the file of `size` bytes gives its bytes back: the WAV
// reader refuses what is not RIFF or declares more than it holds, keeps
// R + 8 bytes, and pads them with zeros to a multiple of 16.
class RepackCheck {
 public:
  explicit RepackCheck(uint32_t size) : size_(size) {}

  void take(const uint8_t* bytes, size_t count, uint64_t position) {
    for (size_t i = 0; i < count && position + i < RIFF_HEADER_SIZE; ++i) header_[position + i] = bytes[i];
    if (position + count < RIFF_HEADER_SIZE) return;
    const uint64_t kept = uint64_t{declared_size()} + RIFF_HEADER_SIZE;
    const uint64_t from = std::max(position, kept);
    for (uint64_t at = from; at < position + count; ++at) {
      if (bytes[at - position] != 0) cut_bytes_nonzero_ = true;
    }
  }

  bool is_riff() const { return size_ >= RIFF_HEADER_SIZE && std::memcmp(header_, "RIFF", 4) == 0; }
  uint32_t declared_size() const { return tabulon::read_int32_le_buf(header_ + 4); }

  bool packs_back() const {
    const uint64_t declared = declared_size();
    if (size_ % 16 != 0 || declared > size_ || declared > MAX_RIFF_SIZE) return false;
    const uint64_t kept = declared + RIFF_HEADER_SIZE;
    return kept >= size_ || (((kept + 15) & ~uint64_t{15}) == size_ && !cut_bytes_nonzero_);
  }

 private:
  uint32_t size_;
  uint8_t header_[RIFF_HEADER_SIZE] = {};
  bool cut_bytes_nonzero_ = false;
};

uint64_t hash_more(uint64_t h, const uint8_t* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) h = (h ^ bytes[i]) * 0x100000001B3ull;
  return h;
}

// The warnings that the samples' bytes give, one per kind.
struct SampleWarnings {
  size_t not_riff = 0;
  size_t riff_size = 0;
  uint32_t riff_declared = 0, riff_stored = 0;
  size_t stored_twice = 0, stored_twice_with = 0;
};

struct Unpacker {
  Unpacker(const std::string& bank_name_, DatFile& bank_, const UnpackPlan& plan_, std::string prefix_)
      : bank_name(bank_name_), bank(bank_), plan(plan_), prefix(std::move(prefix_)) {}

  const std::string& bank_name;
  DatFile& bank;
  const UnpackPlan& plan;
  std::string prefix;  // the list's folder and a separator, or ""
  std::vector<uint8_t> buffer = std::vector<uint8_t>(COPY_BUFFER_SIZE);
  SampleWarnings warnings;
  // Files that may hold the same bytes under the same name: packing would
  // store them once. Looked up by name, size and hash, confirmed byte by byte.
  std::unordered_map<std::string, size_t> same_name_and_size;
  std::unordered_map<std::string, std::vector<size_t>> by_hash;

  std::string full_path(const std::string& relative) const { return prefix + relative; }

  bool fail(const std::string& name) {
    tabulon::print_system_error(name);
    return false;
  }

  static std::string name_and_size_key(const UnpackedFile& f) {
    return f.bank_name + '\0' + std::to_string(f.size);
  }

  void count_names_and_sizes() {
    for (const UnpackedFile& f : plan.files) ++same_name_and_size[name_and_size_key(f)];
  }

  bool same_bytes(const UnpackedFile& a, const UnpackedFile& b) {
    std::vector<uint8_t> other(COPY_BUFFER_SIZE);
    for (uint64_t done = 0; done < a.size;) {
      const size_t count = static_cast<size_t>(std::min<uint64_t>(COPY_BUFFER_SIZE, a.size - done));
      if (!read_dat_bytes(bank.file, a.offset + done, buffer.data(), count) ||
          !read_dat_bytes(bank.file, b.offset + done, other.data(), count)) {
        return false;
      }
      if (std::memcmp(buffer.data(), other.data(), count) != 0) return false;
      done += count;
    }
    return true;
  }

  void note_sample(size_t index, const RepackCheck& check, uint64_t hash) {
    const UnpackedFile& f = plan.files[index];
    if (!check.is_riff()) {
      if (warnings.not_riff == 0) warnings.not_riff = f.first_record;
    } else if (!check.packs_back() && warnings.riff_size == 0) {
      warnings.riff_size = f.first_record;
      warnings.riff_declared = check.declared_size();
      warnings.riff_stored = f.size;
    }
    if (same_name_and_size[name_and_size_key(f)] < 2) return;
    auto& candidates = by_hash[name_and_size_key(f) + '\0' + std::to_string(hash)];
    for (size_t other : candidates) {
      if (warnings.stored_twice == 0 && same_bytes(plan.files[other], f)) {
        warnings.stored_twice = f.first_record;
        warnings.stored_twice_with = plan.files[other].first_record;
      }
    }
    candidates.push_back(index);
  }

  // Opens `path` for writing; a link or special file there is replaced,
  // never followed or written into.
  bool open_output(tabulon::OutputFile& out, const std::string& path) {
    const EntryKind kind = find_entry_kind(path);
    errno = 0;
    if ((kind == EntryKind::link || kind == EntryKind::other) && !remove_entry(path, kind)) return fail(path);
    if (!tabulon::open_output_file(out, path)) return fail(path);
    // Every write is a whole piece of COPY_BUFFER_SIZE or the whole list;
    // a stream buffer would only copy the bytes once more.
    std::setvbuf(out.stream, nullptr, _IONBF, 0);
    return true;
  }

  bool finish_output(tabulon::OutputFile& out, const std::string& path, bool written) {
    if (!written) {
      tabulon::discard_output_file(out);
      return fail(path);
    }
    if (!tabulon::commit_output_file(out)) return fail(path);
    return true;
  }

  // Copies sample `index` out of the bank; returns the exit code: 0, 8 when
  // its file cannot be written, 3 when the bank cannot be read after all.
  int write_sample(size_t index) {
    const UnpackedFile& f = plan.files[index];
    const std::string path = full_path(f.path);
    if (verbose) std::printf("Writing sound sample \"%s\".\n", path.c_str());
    tabulon::OutputFile out;
    if (!open_output(out, path)) return kExitOutputFailed;
    RepackCheck check(f.size);
    // Only a sample that another one matches in name and size is hashed.
    const bool hashed = same_name_and_size[name_and_size_key(f)] > 1;
    uint64_t hash = 0xCBF29CE484222325ull;
    bool written = true;
    errno = 0;
    for (uint64_t done = 0; done < f.size && written;) {
      const size_t count = static_cast<size_t>(std::min<uint64_t>(COPY_BUFFER_SIZE, f.size - done));
      if (!read_dat_bytes(bank.file, f.offset + done, buffer.data(), count)) {
        // The bank shrank or failed under us: its name, not the output's, is the reason's.
        tabulon::discard_output_file(out);
        tabulon::print_system_error(bank_name);
        return kExitBankUnreadable;
      }
      check.take(buffer.data(), count, done);
      if (hashed) hash = hash_more(hash, buffer.data(), count);
      written = std::fwrite(buffer.data(), 1, count, out.stream) == count;
      done += count;
    }
    if (!finish_output(out, path, written)) return kExitOutputFailed;
    note_sample(index, check, hash);
    return kExitBankDone;
  }

  // The text of the list, one line per record; false when it does not fit
  // in memory.
  bool make_list_text(std::string& text) const {
    try {
      std::vector<SoundListLine> entries;
      entries.reserve(plan.file_of_record.size());
      for (size_t k = 1; k < plan.file_of_record.size(); ++k) {
        entries.push_back({plan.files[plan.file_of_record[k]].path, bank.directory.records[k].sfxid});
      }
      text = encode_soundlist("Sound list unpacked from " + escape_name(bank_name) + " by tonehoard", entries);
    } catch (const std::bad_alloc&) {
      errno = ENOMEM;
      return false;
    }
    return true;
  }

  bool write_list(const std::string& path) {
    std::string text;
    if (!make_list_text(text)) return fail(path);
    if (verbose) std::printf("Writing sound list \"%s\".\n", path.c_str());
    tabulon::OutputFile out;
    if (!open_output(out, path)) return false;
    errno = 0;
    const bool written = std::fwrite(text.data(), 1, text.size(), out.stream) == text.size();
    return finish_output(out, path, written);
  }
};

std::vector<std::string> sample_warning_lines(const SampleWarnings& w) {
  std::vector<std::string> lines;
  if (w.not_riff != 0) {
    lines.push_back(record_label(w.not_riff) + ": its bytes are not a RIFF file; packing again refuses it");
  }
  if (w.riff_size != 0) {
    lines.push_back(record_label(w.riff_size) + ": its RIFF header declares " + std::to_string(w.riff_declared) +
                    " bytes, which does not account for the " + std::to_string(w.riff_stored) +
                    " bytes stored; packing again refuses or cuts it");
  }
  if (w.stored_twice != 0) {
    lines.push_back(record_label(w.stored_twice) + ": holds the same bytes under the same name as " +
                    record_label(w.stored_twice_with) + "; packing again stores them once");
  }
  return lines;
}

// --- The folders ------------------------------------------------------------

bool refuse(const std::string& path, int error) {
  errno = error;
  tabulon::print_system_error(path);
  return false;
}

// A file of the run that is the bank itself would replace it: the list
// named like the bank (-o game.dat game.dat), or a sample named like a bank
// that lies in the list's folder.
bool check_not_the_bank(const std::string& path, const std::string& bank) {
  std::error_code ec;
  if (find_entry_kind(path) != EntryKind::file || !std::filesystem::equivalent(path, bank, ec)) return true;
  std::fprintf(stderr, "%s: Would replace the bank that is being unpacked\n", path.c_str());
  return false;
}

// Everything that would stop the run part-way is looked for before anything
// is written: a target folder that is a file, a link or a file where a
// subfolder goes, a folder where a file goes, a file that is the bank.
bool check_targets(const std::string& folder, const std::string& prefix, const UnpackPlan& plan,
                   const std::string& list_path, const std::string& bank) {
  std::error_code ec;
  const auto status = std::filesystem::status(folder.empty() ? "." : folder, ec);
  if (std::filesystem::exists(status) && !std::filesystem::is_directory(status)) return refuse(folder, ENOTDIR);
  for (const std::string& sub : plan.subfolders) {
    const EntryKind kind = find_entry_kind(prefix + sub);
    if (kind != EntryKind::missing && kind != EntryKind::folder) return refuse(prefix + sub, ENOTDIR);
  }
  for (const UnpackedFile& f : plan.files) {
    if (find_entry_kind(prefix + f.path) == EntryKind::folder) return refuse(prefix + f.path, EISDIR);
    if (!check_not_the_bank(prefix + f.path, bank)) return false;
  }
  if (find_entry_kind(list_path) == EntryKind::folder) return refuse(list_path, EISDIR);
  return check_not_the_bank(list_path, bank);
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

// Creates `folder` and the folders above it that are missing, as mkdir -p
// does; existing ones (links among them) are used as they are.
bool make_folders(const std::string& folder) {
  for (size_t end = 0; end <= folder.size(); ++end) {
    if (end < folder.size() && !is_separator(folder[end])) continue;
    const std::string part = folder.substr(0, end);
    std::error_code ec;
    // A drive ("C:") is no folder to make, and Windows does not take its
    // name alone for one.
    const bool drive = part.size() == 2 && part[1] == ':';
    if (part.empty() || is_separator(part.back()) || drive || std::filesystem::is_directory(part, ec)) continue;
    errno = 0;
    if (!make_folder(part) && !std::filesystem::is_directory(part, ec)) {
      tabulon::print_system_error(part);
      return false;
    }
  }
  return true;
}

bool make_subfolders(const std::string& prefix, const UnpackPlan& plan) {
  for (const std::string& sub : plan.subfolders) {
    const std::string path = prefix + sub;
    errno = 0;
    if (make_folder(path)) continue;
    const int error = errno;
    // It may have been there; it must be a folder of its own, not a link.
    if (find_entry_kind(path) != EntryKind::folder) return refuse(path, error == EEXIST ? ENOTDIR : error);
  }
  return true;
}

}  // namespace

namespace {

int unpack_opened_bank(DatFile& bank, const std::string& fname, const std::string& list_path, size_t* warnings) {
  const bool has_folder = list_path.find_first_of("/\\") != std::string::npos;
  const std::string folder = file_name_get_path(list_path);
  const UnpackPlan plan = plan_unpacking(bank.directory, file_name_strip_path(list_path));
  std::printf("Unpacking DAT file \"%s\".\n", fname.c_str());
  for (const std::string& line : plan.warnings) std::printf("%s: %s\n", fname.c_str(), line.c_str());
  std::fflush(stdout);

  Unpacker unpacker(fname, bank, plan, has_folder ? folder + "/" : "");
  if (!check_targets(folder, unpacker.prefix, plan, list_path, fname)) return kExitOutputFailed;
  if (!make_folders(folder) || !make_subfolders(unpacker.prefix, plan)) return kExitOutputFailed;
  unpacker.count_names_and_sizes();
  for (size_t i = 0; i < plan.files.size(); ++i) {
    const int written = unpacker.write_sample(i);
    if (written != kExitBankDone) return written;
  }
  const std::vector<std::string> late = sample_warning_lines(unpacker.warnings);
  for (const std::string& line : late) std::printf("%s: %s\n", fname.c_str(), line.c_str());
  if (warnings != nullptr) *warnings = plan.warnings.size() + late.size();
  std::fflush(stdout);
  // The list goes last: it exists only when every file it names was written.
  if (!unpacker.write_list(list_path)) return kExitOutputFailed;
  return kExitBankDone;
}

}  // namespace

int unpack_sound_bank(const std::string& fname, const std::string& list_path, size_t* warnings) {
  if (warnings != nullptr) *warnings = 0;
  DatFile bank;
  const int16_t opened = open_dat_file(bank, fname);
  if (opened != DAT_OPENED) return exit_code_of_dat_open(opened);
  // At this point the whole directory has been checked. Its plan and the
  // checks of its samples keep a few records per bank record: a bank whose
  // records do not fit in memory cannot be unpacked, as one that cannot be
  // read. The file being written when memory ran out is not left behind.
  try {
    return unpack_opened_bank(bank, fname, list_path, warnings);
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
    tabulon::print_system_error(fname);
    return kExitBankUnreadable;
  }
}

}  // namespace tonehoard
