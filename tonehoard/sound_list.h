#pragma once

// The sound list: a text file naming the samples of one bank, in bank order.
//
//   <any header line, ignored>
//   <file name> [<sfxid>] [<anything else>...]
//   ...
//
// Fields are separated by runs of blank space; a line without fields is
// skipped. The file name is relative to the list's folder and holds no blank
// space; the sfxid is an optional sign and decimal digits (0 when missing or
// not a number, clamped to the signed 32-bit range).

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include "records.h"

namespace tonehoard {

// The fields of one entry line.
struct SoundListLine {
  std::string name;
  int32_t sfxid = 0;
};

// Splits one line into its fields; false when the line holds none.
bool parse_soundlist_line(const std::string& line, SoundListLine& entry);

// The leading number of `field`: optional sign, decimal digits, stopping at
// the first other character; 0 when it does not start with a number, and the
// nearest limit when it lies beyond the signed 32-bit range.
int32_t parse_sfxid(const std::string& field);

// Reads the list from an open stream and appends its entries to
// `opts.inp_files`; `fname` is the list's name, whose folder the entries are
// joined to and which names the list in messages. Returns 1 when the whole
// stream was read. On a read error it reports "<fname>: <reason>" on standard
// error, drops the entries it had appended, and returns 0.
int read_soundlist(ProgramOptions& opts, std::istream& in, const std::string& fname);

// Opens the list `fname` and reads it as read_soundlist does; returns 0 when
// the file cannot be opened (reported as "<fname>: <reason>") or read.
int load_soundlist(ProgramOptions& opts, const std::string& fname);

// The text of a sound list: `header` as its first line (it must hold no line
// feed), then "<name> <sfxid>" per entry, each line ending in a line feed.
// Names must hold no blank space, so that the reader splits them back.
std::string encode_soundlist(const std::string& header, const std::vector<SoundListLine>& entries);

}  // namespace tonehoard
