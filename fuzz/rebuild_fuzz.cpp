// The whole program, as `main` runs it, on a fuzzed PE file with a small
// .MAP and .RMAP file cut from the same input.
//
// Input layout (little-endian):
//   byte 0      flags: 1 extract mode, 2 verbose, 4 pass the .RMAP file,
//               8 prefix "my_", 16 .DEF format mslib, 32 rebuild in place
//   bytes 1-2   length of the .MAP text
//   bytes 3-4   length of the .RMAP text
//   then        the .MAP text, the .RMAP text, and the PE file (the rest)
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "dirsmith_fuzz.h"
#include "driver.h"
#include "fuzz_support.h"
#include "pe/pe_headers.h"
#include "run_flags.h"
#include "whole_file.h"

namespace {

enum Flags : uint8_t {
  kExtract = 1,
  kVerbose = 2,
  kWithRmap = 4,
  kPrefix = 8,
  kMslib = 16,
  kInPlace = 32,
};

struct Job {
  uint8_t flags = 0;
  std::string input;
  std::string output;
};

void write_text(const std::string& name, const std::string& text) {
  fuzz_support::write_scratch_file(name, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

std::vector<std::string> command_line(const Job& job) {
  std::vector<std::string> args = {"dirsmith"};
  if (job.flags & kExtract) args.push_back("-x");
  if (job.flags & kVerbose) args.push_back("-v");
  if (job.flags & kPrefix) args.push_back("-pmy_");
  if (job.flags & kMslib) args.push_back("--deff=mslib");
  if (job.flags & kWithRmap) args.push_back("-r" + fuzz_support::scratch_path("list.rmap"));
  args.push_back("-m" + fuzz_support::scratch_path("list.map"));
  args.push_back("-f" + fuzz_support::scratch_path("out.def"));
  args.push_back("-o" + job.output);
  args.push_back(job.input);
  return args;
}

int run_program(const std::vector<std::string>& args) {
  std::vector<std::string> storage = args;  // the parser may permute argv
  std::vector<char*> argv;
  for (auto& arg : storage) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // Each run of the program starts with both flags clear.
  dirsmith::verbose = 0;
  dirsmith::extract = 0;
  return dirsmith::run_dirsmith(static_cast<int>(argv.size() - 1), argv.data());
}

bool is_documented_exit_code(int code) {
  for (const int known : {0, 1, 7, 8, 9, 10, 11}) {
    if (code == known) return true;
  }
  return false;
}

// A rebuilt file must be one that dirsmith itself reads again.
void check_output_reads_back(const std::string& output) {
  dirsmith::FileImage image;
  if (dirsmith::read_file_to_memory(output.c_str(), image) < 0) {
    fuzz_support::fail("a successful rebuild left no readable output file");
  }
  if (dirsmith::read_sections_list(image, fuzz_support::fresh_peinfo()) != 0) {
    fuzz_support::fail("a successful rebuild wrote headers that dirsmith refuses");
  }
}

// What a run may leave in the scratch folder: its inputs and, when it
// succeeded, its outputs; never a temporary file of an output.
void check_left_behind(const Job& job, int code) {
  static const std::set<std::string> known = {"input.exe", "list.map", "list.rmap", "out.dll", "out.def"};
  for (const auto& item : std::filesystem::directory_iterator(fuzz_support::scratch_dir())) {
    if (!known.count(item.path().filename().string())) fuzz_support::fail("a run left a file it does not own");
  }
  const bool rebuilt_elsewhere = !(job.flags & kExtract) && !(job.flags & kInPlace);
  if (rebuilt_elsewhere && code != 0 && std::filesystem::exists(job.output)) {
    fuzz_support::fail("a failed rebuild wrote its output file");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_support::ByteReader input(data, size);
  Job job;
  job.flags = input.take_u8();
  const uint16_t map_length = input.take_u16();
  const uint16_t rmap_length = input.take_u16();
  write_text("list.map", input.take_bytes(map_length));
  write_text("list.rmap", input.take_bytes(rmap_length));
  job.input = fuzz_support::write_rest_to_scratch_file(input, "input.exe");
  job.output = (job.flags & kInPlace) ? job.input : fuzz_support::scratch_path("out.dll");
  std::remove(fuzz_support::scratch_path("out.dll").c_str());
  std::remove(fuzz_support::scratch_path("out.def").c_str());

  const int code = run_program(command_line(job));
  if (!is_documented_exit_code(code)) fuzz_support::fail("an exit code that the program does not document");
  check_left_behind(job, code);
  if (code == 0 && !(job.flags & kExtract)) check_output_reads_back(job.output);
  return 0;
}
