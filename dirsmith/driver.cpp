#include "driver.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <new>

#include "common/file_length.h"
#include "console.h"
#include "def_file.h"
#include "exit_codes.h"
#include "export_list.h"
#include "map_file.h"
#include "options.h"
#include "pe/export_section.h"
#include "pe/pe_headers.h"
#include "pe/relocation_section.h"
#include "rmap_file.h"
#include "run_flags.h"
#include "symbol_file.h"
#include "whole_file.h"

namespace dirsmith {
namespace {

// COFF Characteristics bits that a rebuild changes.
constexpr uint16_t kImageFileDll = 0x2000;
constexpr uint16_t kImageFileRelocsStripped = 0x0001;

// Every name the run uses has been made; only memory can have run out.
void require_names(const ProgramOptions& opts) {
  if (opts.fname_inp == nullptr || opts.fname_map == nullptr || opts.fname_def == nullptr ||
      opts.fname_out == nullptr || opts.modname == nullptr) {
    abort_on_memory_error();
  }
}

// Reads the symbol file in its form and checks the list; kExitDone, or the exit code of the run.
// The image has not been touched yet when a list is refused here.
int load_export_list(const ProgramOptions& opts, PeFileInfo& peinfo) {
  peinfo.exports_count = read_symbol_file(opts.fname_map.get(), opts.map_reading, peinfo);
  if (peinfo.exports_count < 0) return kExitBadInput;
  export_fill_dstnames(peinfo.exports, peinfo.exports_count, opts.prefix);
  export_sort(peinfo.exports, peinfo.exports_count);
  print_hint("Entries are now sorted in memory.");

  const int32_t dupe_name = find_dupename(peinfo.exports, peinfo.exports_count);
  if (dupe_name >= 0) {
    print_hint("Duplicate entry name found!");
    std::printf("Entry \"%s\" duplicates. Aborting.\n", peinfo.exports[static_cast<size_t>(dupe_name)]->dstname);
    print_hint("Remove duplicated entry from .MAP file to fix this.");
    return kExitDuplicateName;
  }
  // With --allow-aliases several names may share an address: each still
  // gets its own slot in the export table.
  const int32_t dupe_offset = opts.allow_aliases ? -1 : find_dupeoffs(peinfo.exports, peinfo.exports_count);
  if (dupe_offset >= 0) {
    print_hint("Duplicate entry offset found!");
    std::printf("Offset 0x%08lX duplicates. Aborting.\n",
                static_cast<unsigned long>(peinfo.exports[static_cast<size_t>(dupe_offset)]->offset));
    print_hint("Remove duplicated entry from .MAP file to fix this.");
    return kExitDuplicateOffset;
  }
  return kExitDone;
}

// Rebuilds ".reloc" from the .RMAP file; kExitDone, or the exit code of the run.
// A named .RMAP file that cannot be read ends the run: a DLL without the
// requested relocations would load only at its preferred base.
int rebuild_relocations(const ProgramOptions& opts, FileImage& image, PeFileInfo& peinfo) {
  peinfo.relocations_count = read_rmap(opts.fname_rmap.get(), peinfo.relocations, peinfo.sections_count);
  if (peinfo.relocations_count < 0) {
    peinfo.relocations_count = 0;
    return kExitBadInput;
  }
  relocation_sort(peinfo.relocations, peinfo.relocations_count);
  if (create_or_update_relocation_section(image, peinfo) != 0) return kExitBadImage;
  // A loader never relocates an image marked as stripped of relocations.
  if (pe_file_characteristics_flag_set(image, peinfo, 0, kImageFileRelocsStripped) != 0) return kExitBadImage;
  return kExitDone;
}

// Rebuild mode: the .MAP list becomes the export table; kExitDone or an exit code.
// The PE file is written only when every change to the image succeeded.
int run_rebuild(const ProgramOptions& opts, FileImage& image, PeFileInfo& peinfo) {
  if (const int code = load_export_list(opts, peinfo); code != kExitDone) return code;
  // Marked as a DLL before anything else changes in the image.
  if (pe_file_characteristics_flag_set(image, peinfo, kImageFileDll, 0) != 0) return kExitBadImage;
  if (create_or_update_export_section(image, opts.modname.get(), peinfo) != 0) return kExitBadImage;
  if (opts.fname_rmap != nullptr) {
    if (const int code = rebuild_relocations(opts, image, peinfo); code != kExitDone) return code;
  }
  // At this point the image is complete; it is written before the .DEF file.
  if (write_file_from_memory(opts.fname_out.get(), image) != 0) return kExitWriteFailed;
  const int mslib = get_def_format(opts.def_format.get());
  if (create_def(opts.fname_def.get(), opts.fname_out.get(), peinfo, mslib) != 0) return kExitWriteFailed;
  return kExitDone;
}

// Extract mode: relocations to the .RMAP file, exports to the .MAP file.
// A failure on the relocation side does not stop the export side.
int run_extract(const ProgramOptions& opts, const FileImage& image, PeFileInfo& peinfo) {
  int pending = kExitDone;
  if (opts.fname_rmap == nullptr) {
    print_line("No Relocations Map file creation requested.");
    print_hint("To create relocation file from existing PE data, use -r<file> option.");
  } else if (read_relocations_section(image, peinfo) != 0) {
    print_line("Preparing data for Relocations Map file failed.");
    pending = kExitBadImage;
  } else if (create_rmap(opts.fname_rmap.get(), opts.fname_out.get(), peinfo) != 0) {
    print_line("Creating Relocations Map file failed.");
    pending = kExitWriteFailed;
  }
  const Status exports = read_exports_section(image, peinfo);
  // A damaged export directory ends the run as a damaged relocation table
  // does, and nothing is written from part of it.
  if (exports == kDamagedExportDirectory) return kExitBadImage;
  // A directory whose exports all lie beyond what a .MAP file carries still
  // gets one: its header lists them.
  const bool any_export = peinfo.exports_count > 0 || !peinfo.unlisted_exports.exports.empty();
  if (exports == 0 && any_export && create_map(opts.fname_map.get(), opts.fname_out.get(), peinfo) != 0) {
    print_line("Creating Exports Map file failed.");
    return kExitMapWriteFailed;
  }
  return pending;
}

// Room for the sections that a rebuild adds, from the lengths of its list
// files: an export takes fewer bytes in the export section than its line
// in the .MAP file, a relocation at most 12 in the table (its entry, and
// alone on its page a block header and padding) and its .RMAP line 8 at
// least; and each section's rounding up to the alignment. At most 16 MiB:
// ".edata" for 32,766 names of common length and ".reloc" for half a
// million relocations take about 1 MiB each. The room is only reserved, but
// reserving costs what it covers under the sanitizers, so a run's room
// follows its input. Extract mode changes nothing in the image.
size_t rebuild_growth_room(const ProgramOptions& opts) {
  if (extract) return 0;
  constexpr int64_t kAlignmentRoom = 2 * 64 * 1024;
  constexpr int64_t kMostRoom = int64_t{16} << 20;
  const int64_t map_length = tabulon::regular_file_length_named(opts.fname_map.get());
  const int64_t rmap_length =
      opts.fname_rmap != nullptr ? tabulon::regular_file_length_named(opts.fname_rmap.get()) : 0;
  const int64_t room = std::max<int64_t>(map_length, 0) + 2 * std::max<int64_t>(rmap_length, 0) + kAlignmentRoom;
  return static_cast<size_t>(std::min(room, kMostRoom));
}

// One job from the loaded command line to its exit code.
int run_job(const ProgramOptions& opts, PeFileInfo& peinfo) {
  clear_export_slots(peinfo.exports);
  require_names(opts);
  FileImage image;
  if (read_file_to_memory(opts.fname_inp.get(), image, rebuild_growth_room(opts)) < 0) return kExitBadInput;
  if (read_sections_list(image, peinfo) != 0) return kExitBadImage;
  return extract ? run_extract(opts, image, peinfo) : run_rebuild(opts, image, peinfo);
}

}  // namespace

int run_dirsmith(int argc, char** argv) {
  // --help and --version are answered before anything else is read.
  if (answer_help_or_version(argc, argv)) return kExitRequestAnswered;
  static ProgramOptions opts;
  // Made without a write: its lists take their memory as they are filled.
  constinit static PeFileInfo peinfo;
  if (load_command_line_options(opts, argc, argv) == 0) {
    show_head();
    show_usage(argc > 0 ? argv[0] : nullptr);
    free_prog_options(opts);
    return kExitBadCommandLine;
  }
  if (verbose) show_head();
  int code = kExitDone;
  // The lists and tables take memory by the size of the input; an
  // allocation that fails for its size, wherever it is, ends the run with
  // the memory message rather than an uncaught exception.
  try {
    code = run_job(opts, peinfo);
  } catch (const std::bad_alloc&) {
    abort_on_memory_error();
  }
  free_prog_options(opts);
  return code;
}

}  // namespace dirsmith
