/*
 * Prints a bank's directory as one line per record and a closing summary. The bank is opened
 * first, then the records that share bytes are worked out, and stored names are escaped as each
 * line is printed. Failures become exit codes.
 */
#include "bank_listing.h"

#include <cerrno>
#include <new>

#include "common/system_error.h"
#include "exit_codes.h"

namespace tonehoard {

std::string escape_name(const std::string& name) {
  if (name.empty()) return "\"\"";
  static const char digits[] = "0123456789ABCDEF";
  std::string escaped;
  for (char c : name) {
    // Where char is signed, bytes from 0x80 up would be negative and pass the `<= 0x20` test
    // below; the cast keeps them out of it.
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '\\') {
      escaped += "\\\\";
    } else if (byte <= 0x20 || byte == 0x7F || byte == '"') {
      escaped += "\\x";
      escaped += digits[byte >> 4];
      escaped += digits[byte & 0xF];
    } else {
      escaped += c;
    }
  }
  return escaped;
}

void print_bank_listing(const DatDirectory& directory, std::FILE* out) {
  const std::vector<size_t> sharing = find_sharing_records(directory);
  std::fprintf(out, "record sfxid     offset       size shares name\n");
  size_t samples = 0;
  // Record 0 is not a sample, so it is skipped here and subtracted from the summary's count. An
  // entry of `sharing` equal to its own index marks a record that shares with no other before it,
  // and only those count as samples.
  for (size_t k = 1; k < directory.records.size(); ++k) {
    const SoundBankSample& record = directory.records[k];
    const std::string shares = sharing[k] == k ? "-" : std::to_string(sharing[k]);
    if (sharing[k] == k) ++samples;
    std::fprintf(out, "%6s %5u %10s %10s %6s %s\n", std::to_string(k).c_str(), unsigned{record.sfxid},
                 std::to_string(record.data_offset).c_str(), std::to_string(record.data_size).c_str(),
                 shares.c_str(), escape_name(stored_name_text(record.name)).c_str());
  }
  std::fprintf(out, "%s records, %s samples, %s bytes of sample data\n",
               std::to_string(directory.records.size() - 1).c_str(), std::to_string(samples).c_str(),
               std::to_string(directory.data_area_size).c_str());
}

int list_sound_bank(const std::string& fname) {
  DatFile bank;
  const int16_t opened = open_dat_file(bank, fname);
  if (opened != DAT_OPENED) return exit_code_of_dat_open(opened);
  // The records that share bytes are found in memory, one entry per record.
  try {
    print_bank_listing(bank.directory, stdout);
  } catch (const std::bad_alloc&) {
    // The exception need not set errno, which the message is made from.
    errno = ENOMEM;
    tabulon::print_system_error(fname);
    return kExitBankUnreadable;
  }
  return kExitBankDone;
}

}  // namespace tonehoard
