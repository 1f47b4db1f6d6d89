#pragma once

// Packs the samples of a sound list into a bank one sample at a time: each
// sample file is read once into one reused buffer and written into the
// temporary bank at once, so that memory holds the largest sample and a few
// records per list entry, never the samples themselves. A file that the list
// names again is not read again; its entry shares the first one's bytes.
//
// What a run prints stays what loading every sample in list order and then
// writing the bank prints: each entry's "Loading" line (verbose mode) and
// the reader's warning (again for a file named again) in list order, the
// first sample that fails with its reason and nothing after it, and the
// bank's own failures only once every sample has loaded. So a failure of the
// bank (an output that cannot be created, a write error, a bank of 4 GiB or
// more) is kept until the end, and the samples after it are still loaded.
//
// The places of the samples are worked out whatever fails, so that a bank
// of 4 GiB or more is refused as such even when its output could not be
// created or written: the size decides, as it always has, before any other
// failure of the bank. One that grows past the limit stops being written at
// that point (its temporary file removed) and is only measured from there
// on, for the refusal's figure. A bank whose output is written in place (a
// device), which could not be taken back if a later sample failed, is first
// only measured, nothing written; only when every sample has loaded and the
// bank fits is it written, in a second pass that prints nothing more.
//
// Samples share bytes as they always have: equal bank name, size and bytes,
// with the lowest earlier match. A candidate is found by a hash and confirmed
// against the bytes already in the temporary bank (or in the candidate's own
// file when they are not there), so no stored sample stays in memory.

#include <cstdint>
#include <string>
#include <vector>

#include "common/atomic_output.h"
#include "dat_writer.h"
#include "records.h"

namespace tonehoard {

// One distinct sample file of the list; the entries that name it share it.
struct SampleFile {
  size_t first_entry = 0;    // the first list entry that names it
  SampleName name{};         // its bank name, the same for every entry that names it
  bool loaded = false;       // loaded in this pass
  bool in_bank = false;      // its own bytes lie in the temporary bank at `offset`
  uint64_t offset = 0;       // where its bytes lie in the bank: its own, or those it shares
  uint32_t size = 0;         // the bytes it keeps, padded to 16
  uint64_t length = 0;       // of them, the bytes taken from its file
  uint64_t excess = 0;       // the count of its excess warning, or 0
};

// The distinct files of the list, and which one each entry names.
struct ListPlan {
  // 32 bits: every entry takes far more than 4 bytes of memory of its own,
  // so no list that fits in memory names 2^32 files.
  std::vector<uint32_t> file_of_entry;
  std::vector<SampleFile> files;
};

// A bank whose samples are written, waiting for its directory and trailer,
// or the failure that the bank step reports.
struct StreamedBank {
  std::string fname;        // the bank's name, for its messages
  std::vector<char> write_buffer;  // the stream buffer of `out`, which it outlives
  tabulon::OutputFile out;  // the temporary bank, open while it is being written
  ListPlan plan;            // where each entry's bytes lie
  uint64_t data_size = 0;   // D, the length of the stored samples' bytes
  int16_t failure = DAT_SAVED;             // the bank step's first failure, reported at the end
  int error = 0;                           // errno of that failure
};

// Loads the sample of every entry of `opts` in list order and streams the
// bank of them into a temporary file beside `opts.fname_out`. False when a
// sample failed to load: its reason is printed and nothing is left behind.
// True otherwise, also when the bank step has failed (finish_sound_bank
// reports that). `announce_loading` prints a "Loading sound sample" line
// before each entry.
bool stream_sound_bank(const ProgramOptions& opts, bool announce_loading, uint64_t max_file_size,
                       StreamedBank& bank);

// Writes the directory of the entries of `opts` (the list that the bank was
// streamed from) and the trailer and puts the bank in place, or prints why
// the bank step failed; returns what save_dat_file returns.
int16_t finish_sound_bank(StreamedBank& bank, const ProgramOptions& opts);

}  // namespace tonehoard
