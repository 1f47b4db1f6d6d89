#pragma once

// Unpacking a bank (tonehoard -x): every distinct sample becomes a WAV file
// holding exactly its stored bytes, and a sound list names them so that
// packing it gives the same bank back.
//
// Where the files go, in the list's folder:
// - A sample is named after its record ("boom.wav"). Distinct samples whose
//   names are equal, or equal ignoring ASCII case, go into numbered
//   subfolders in directory order: the first beside the list, the second in
//   "2/", the third in "3/" and so on, so that their bank names stay.
// - A sample whose name is the list's own name, or a subfolder's, starts in
//   the first subfolder instead; the subfolders skip a number that is the
//   list's name.
// - A name that is not a safe file name (safe_names.h) gets a substitute
//   that no other record uses, with a warning.
// - Records that share one sample under different names get one file each.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dat_file.h"

namespace tonehoard {

// One file that unpacking writes.
struct UnpackedFile {
  size_t first_record = 0;  // the first record that names it
  uint32_t offset = 0;
  uint32_t size = 0;
  std::string bank_name;  // the record's name, cut to 17 bytes
  std::string path;       // below the list's folder, '/' between folders
};

struct UnpackPlan {
  std::vector<UnpackedFile> files;       // in the order of their first records
  std::vector<size_t> file_of_record;    // record k's file (entry 0 unused)
  std::vector<std::string> subfolders;   // the numbered subfolders in use, in order
  std::vector<std::string> warnings;     // seen from the directory alone, one line per kind
};

// Works out the files of `directory` for a list whose file name (without
// folder) is `list_name`, and what in the directory packing cannot give back.
UnpackPlan plan_unpacking(const DatDirectory& directory, const std::string& list_name);

// Unpacks the bank `fname`, writing the list `list_path` and the files
// beside it; returns the exit code. `warnings`, when given, gets the number
// of warning lines printed.
int unpack_sound_bank(const std::string& fname, const std::string& list_path,
                      size_t* warnings = nullptr);

}  // namespace tonehoard
