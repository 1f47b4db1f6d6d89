// Damaged inputs and failing disks: whatever arrives, dirsmith ends with a
// message and a documented exit code, reads and writes nothing outside its
// buffers (the asan preset turns any such access into a failed run), and
// leaves no half-written output behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "capture_output.h"
#include "driver.h"
#include "loaded_pe.h"
#include "pe/pe_headers.h"
#include "pe_builder.h"
#include "run_flags.h"
#include "run_program.h"
#include "test_files.h"
#include "whole_file.h"
#include "screens.h"

#ifndef _WIN32
#include <unistd.h>
#endif
#ifdef __linux__
#include <sys/mount.h>
#endif

namespace {

namespace fs = std::filesystem;
using testing_support::Bytes;
using testing_support::capture_output;
using testing_support::LoadedPe;
using testing_support::PeBuilder;
using testing_support::put_le16;
using testing_support::put_le32;
using testing_support::read_bytes;
using testing_support::RunResult;
using testing_support::ScopedFlag;
using testing_support::TempDir;
using testing_support::write_bytes;
using testing_support::write_text;

using Names = std::vector<std::string>;

const std::string kMap =
    "  Address         Publics by Name\n"
    "\n"
    "  0001:00000010   _Run\n"
    "  0001:00000040   ?Fn@@YAXXZ\n"
    "  0003:00000008   _table\n";

const std::string kRmap =
    "; relocations of game\n"
    "  0001:00000024       HIGHLOW\n"
    "  0001:00000004       HIGHLOW\n"
    "  0003:00000000       HIGHLOW\n";

// Base relocation blocks for (rva, type) pairs given in page order, and the
// end block: the table as linkers write it.
Bytes relocation_table(const std::vector<std::pair<uint32_t, uint8_t>>& entries) {
  Bytes table;
  size_t block = 0;
  uint32_t page = 1;  // no page starts here
  auto close_block = [&] {
    if (page == 1) return;
    if ((table.size() - block) % 4 != 0) table.resize(table.size() + 2, 0);
    put_le32(table, block + 4, static_cast<uint32_t>(table.size() - block));
  };
  for (const auto& [rva, type] : entries) {
    if ((rva & ~0xFFFu) != page) {
      close_block();
      page = rva & ~0xFFFu;
      block = table.size();
      table.resize(table.size() + 8, 0);
      put_le32(table, block, page);
    }
    table.resize(table.size() + 2, 0);
    put_le16(table, table.size() - 2, (uint32_t{type} << 12) | (rva - page));
  }
  close_block();
  table.resize(table.size() + 8, 0);
  return table;
}

// An export directory with its tables and names for `names`, every export
// at an address in the code section, for a section at `rva`.
Bytes export_data(uint32_t rva, const std::vector<std::string>& names) {
  const uint32_t n = static_cast<uint32_t>(names.size());
  Bytes data(40 + 10 * n, 0);
  const std::string module = "game.dll";
  const uint32_t module_rva = rva + static_cast<uint32_t>(data.size());
  data.insert(data.end(), module.begin(), module.end());
  data.push_back(0);
  put_le32(data, 12, module_rva);
  put_le32(data, 16, 1);
  put_le32(data, 20, n);
  put_le32(data, 24, n);
  put_le32(data, 28, rva + 40);
  put_le32(data, 32, rva + 40 + 6 * n);
  put_le32(data, 36, rva + 40 + 4 * n);
  for (uint32_t i = 0; i < n; ++i) {
    put_le32(data, 40 + 4 * i, 0x1000 + 0x10 * (i + 1));
    put_le16(data, 40 + 4 * n + 2 * i, i);
    put_le32(data, 40 + 6 * n + 4 * i, rva + static_cast<uint32_t>(data.size()));
    data.insert(data.end(), names[i].begin(), names[i].end());
    data.push_back(0);
  }
  return data;
}

// The example EXE as a small linker lays it out: code, read-only data with
// a debug directory, data, .bss, relocations stripped, a symbol table at
// the end of the file.
PeBuilder example_exe_layout() {
  PeBuilder pe;
  Bytes code(0x600, 0x90);
  code[0] = 0x55;
  code[0x5FF] = 0xC3;
  pe.add_section(".text", 0x5F0, 0x600, code);
  pe.add_section(".rdata", 0x120, 0x200);
  pe.add_section(".data", 0x40, 0x200, Bytes(0x40, 0x11));
  pe.add_section(".bss", 0x80, 0);
  auto& rdata = pe.sections[1];
  rdata.body = testing_support::debug_directory_entry(rdata.raw_addr + 0x40);
  pe.data_dirs[6] = {rdata.rva, 28};
  pe.overlay = Bytes(0x120, 0x01);
  pe.pointer_to_symbol_table = 0xE00;  // the overlay, behind the last body
  return pe;
}

Bytes example_exe() { return example_exe_layout().build(); }

// The example DLL: the EXE rebuilt, with an export section and a base
// relocation table in sections of their own.
Bytes example_dll() {
  PeBuilder pe = example_exe_layout();
  pe.characteristics = 0x210E;
  pe.pointer_to_symbol_table = 0;
  pe.overlay.clear();
  pe.add_section(".edata", 0x200, 0x200);
  pe.add_section(".reloc", 0x200, 0x200);
  auto& edata = pe.sections[4];
  edata.body = export_data(edata.rva, {"?Fn@@YAXXZ", "_Run", "_table"});
  pe.data_dirs[0] = {edata.rva, static_cast<uint32_t>(edata.body.size())};
  auto& reloc = pe.sections[5];
  reloc.body = relocation_table({{0x1004, 3}, {0x1024, 3}, {0x1200, 3}, {0x3000, 3}});
  pe.data_dirs[5] = {reloc.rva, static_cast<uint32_t>(reloc.body.size())};
  return pe.build();
}

// Exit codes that a damaged input may end with: 0 done, 1 the file cannot
// be read, 9 the headers or a table refused.
const std::set<int> kDamagedInputCodes = {0, 1, 9};

// A folder with the input PE file and the list files for both modes, and
// the two ways of running dirsmith on them: in this process (for loops over
// thousands of inputs) and as the real program.
class DamagedFile : public testing::Test {
 protected:
  void SetUp() override {
    write_text(dir.file("game.map"), kMap);
    write_text(dir.file("game.rmap"), kRmap);
  }

  // Rebuild reads game.map and game.rmap; extract writes out.map, out.rmap.
  static std::vector<std::string> args_for(bool extract) {
    if (extract) return {"-x", "-m", "out.map", "-r", "out.rmap", "game.exe"};
    return {"-r", "game.rmap", "game.exe"};
  }

  struct Outcome {
    int code = -1;
    std::string out;
    std::string err;
  };

  // The program's whole run in this process, with absolute file names.
  Outcome run_in_process(bool extract, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> storage = {"dirsmith"};
    storage.insert(storage.end(), extra.begin(), extra.end());
    for (const std::string& arg : args_for(extract)) {
      const bool is_name = arg.find('.') != std::string::npos;
      storage.push_back(is_name ? dir.file(arg) : arg);
    }
    std::vector<char*> argv;
    for (auto& arg : storage) argv.push_back(arg.data());
    argv.push_back(nullptr);
    ScopedFlag verbose(dirsmith::verbose, 0);
    ScopedFlag extract_flag(dirsmith::extract, 0);
    const auto run =
        capture_output([&] { return dirsmith::run_dirsmith(static_cast<int>(storage.size()), argv.data()); });
    return {run.result, run.out, run.err};
  }

  Outcome run_real(bool extract, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = args_for(extract);
    args.insert(args.begin(), extra.begin(), extra.end());
    const RunResult r = testing_support::run_program(DIRSMITH_EXE, args, dir.path());
    return {r.exit_code, r.out, r.err};
  }

  // Removes what an earlier run wrote, keeping the inputs.
  void remove_outputs() {
    for (const char* name : {"game.dll", "game.def", "out.map", "out.rmap"}) fs::remove(dir.path() / name);
  }

  Names files() const {
    Names names;
    for (const auto& item : fs::directory_iterator(dir.path())) names.push_back(item.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // What a run may leave: the inputs, and the outputs only when it
  // succeeded. Never a temporary file, never an output of a failed rebuild.
  void expect_clean_outcome(const Outcome& outcome, bool extract, const std::string& what) {
    SCOPED_TRACE(what);
    EXPECT_TRUE(kDamagedInputCodes.count(outcome.code)) << "exit code " << outcome.code;
    EXPECT_EQ(outcome.err, "");
    if (outcome.code != 0) {
      EXPECT_NE(outcome.out, "") << "a failure without a message";
    }
    Names expected = {"game.exe", "game.map", "game.rmap"};
    const Names present = files();
    if (extract) {
      for (const char* name : {"out.map", "out.rmap"}) {
        if (std::count(present.begin(), present.end(), name)) expected.push_back(name);
      }
    } else if (outcome.code == 0) {
      expected.insert(expected.end(), {"game.def", "game.dll"});
      expect_output_reads_back();
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(present, expected);
  }

  // A rebuilt DLL keeps its DOS and PE signatures and is one that dirsmith
  // reads again.
  void expect_output_reads_back() {
    const Bytes dll = read_bytes(dir.file("game.dll"));
    ASSERT_GE(dll.size(), 0x40u);
    EXPECT_EQ(std::string(dll.begin(), dll.begin() + 2), "MZ");
    const uint32_t pe = testing_support::le32(dll, 0x3C);
    ASSERT_LE(uint64_t{pe} + 4, dll.size());
    EXPECT_EQ(std::string(dll.begin() + pe, dll.begin() + pe + 4), std::string("PE\0\0", 4));
    // One record for all the checks: it is several MB, and a fresh one per
    // run would cost more than the run itself.
    static LoadedPe loaded;
    const auto file_read =
        capture_output([&] { return dirsmith::read_file_to_memory(dir.file("game.dll").c_str(), loaded.image); });
    EXPECT_EQ(file_read.out, "");
    ASSERT_GT(file_read.result, 0);
    const auto headers_read =
        capture_output([&] { return dirsmith::read_sections_list(loaded.image, *loaded.peinfo); });
    EXPECT_EQ(headers_read.result, 0);
    EXPECT_EQ(headers_read.out, "");
  }

  TempDir dir;
};

// Lengths at which a cut changes what the reader sees: the DOS header, the
// headers up to NumberOfRvaAndSizes, the data directory, the section table,
// and the start and end of every section body.
std::vector<size_t> interesting_lengths(const Bytes& image) {
  std::set<size_t> lengths = {0, 1, 8, 0x3C, 0x3F, 0x40};
  const uint32_t pe = testing_support::le32(image, 0x3C);
  const uint32_t count = testing_support::le16(image, pe + 6);
  const uint32_t table = pe + 0x78 + 8 * testing_support::le32(image, pe + 0x74);
  for (const size_t mark : {size_t{pe} + 0x18, size_t{pe} + 0x77, size_t{pe} + 0x78, size_t{table}}) {
    lengths.insert({mark - 1, mark, mark + 1});
  }
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t header = table + 40 * i;
    const uint32_t raw_size = testing_support::le32(image, header + 16);
    const uint32_t raw_addr = testing_support::le32(image, header + 20);
    lengths.insert({header + 39, header + 40});
    if (raw_size == 0) continue;
    lengths.insert({raw_addr, raw_addr + 1, raw_addr + 24, raw_addr + raw_size - 1, raw_addr + raw_size});
  }
  lengths.insert({image.size() - 1, image.size()});
  std::vector<size_t> kept;
  for (const size_t length : lengths) {
    if (length <= image.size()) kept.push_back(length);
  }
  return kept;
}

struct ExampleImage {
  std::string name;
  Bytes bytes;
};

// The example DLL: the bundled EXE with relocations, rebuilt by dirsmith
// with the bundled .MAP file and the relocations extracted from it, so that
// it has the export and relocation sections that dirsmith writes.
Bytes rebuilt_example_dll(const fs::path& examples) {
  TempDir work;
  fs::copy_file(examples / "game_reloc.exe", work.path() / "game.exe");
  fs::copy_file(examples / "game.map", work.path() / "game.map");
  const RunResult extracted =
      testing_support::run_program(DIRSMITH_EXE, {"-x", "-r", "game.rmap", "-m", "unused.map", "game.exe"}, work.path());
  EXPECT_EQ(extracted.exit_code, 0) << extracted.out;
  const RunResult rebuilt = testing_support::run_program(DIRSMITH_EXE, {"-r", "game.rmap", "game.exe"}, work.path());
  EXPECT_EQ(rebuilt.exit_code, 0) << rebuilt.out;
  return read_bytes(work.path() / "game.dll");
}

// The example EXE and DLL: the bundled ones when the checkout has them
// (examples/pe), else the built ones.
const std::vector<ExampleImage>& example_images() {
  static const std::vector<ExampleImage> images = [] {
    const fs::path bundled = fs::path(__FILE__).parent_path().parent_path().parent_path() / "examples" / "pe";
    std::error_code ec;
    if (!fs::exists(bundled / "game_reloc.exe", ec) || !fs::exists(bundled / "game.map", ec)) {
      return std::vector<ExampleImage>{{"built example EXE", example_exe()}, {"built example DLL", example_dll()}};
    }
    return std::vector<ExampleImage>{{"examples/pe/game.exe", read_bytes(bundled / "game.exe")},
                                     {"examples/pe/game_reloc.exe rebuilt", rebuilt_example_dll(bundled)}};
  }();
  return images;
}

TEST_F(DamagedFile, TheWholeExamplesRunInBothModes) {
  write_bytes(dir.file("game.exe"), example_dll());
  for (const bool extract : {false, true}) {
    const Outcome outcome = run_real(extract);
    EXPECT_EQ(outcome.code, 0) << outcome.out;
    expect_clean_outcome(outcome, extract, extract ? "DLL, extract" : "DLL, rebuild");
    remove_outputs();
  }
  // The EXE has neither table: rebuilt it gets both, extracted it has none.
  write_bytes(dir.file("game.exe"), example_exe());
  Outcome outcome = run_real(false);
  EXPECT_EQ(outcome.code, 0) << outcome.out;
  expect_clean_outcome(outcome, false, "EXE, rebuild");
  remove_outputs();
  outcome = run_real(true);
  EXPECT_EQ(outcome.code, 9);
  EXPECT_EQ(outcome.out,
            "Cannot locate entry '.reloc' in section headers!\n"
            "Preparing data for Relocations Map file failed.\n"
            "Cannot locate entry '.edata' in section headers!\n");
  EXPECT_EQ(files(), (Names{"game.exe", "game.map", "game.rmap"}));
}

// Every prefix of every example, from no byte to the whole file, in both
// modes, run in this process: thousands of runs through the same code as
// the program, each followed by the checks of what it left behind.
TEST_F(DamagedFile, EveryPrefixOfTheExamplesEndsCleanly) {
  for (const ExampleImage& example : example_images()) {
    for (size_t length = 0; length <= example.bytes.size(); ++length) {
      write_bytes(dir.file("game.exe"), Bytes(example.bytes.begin(), example.bytes.begin() + length));
      for (const bool extract : {false, true}) {
        const Outcome outcome = run_in_process(extract);
        expect_clean_outcome(outcome, extract,
                             example.name + " cut at " + std::to_string(length) + (extract ? ", extract" : ", rebuild"));
        remove_outputs();
        if (HasFailure()) return;  // one report is enough; thousands would bury it
      }
    }
  }
}

// The real program on the prefixes where the reading changes: the same
// exit code and output as the run in this process, and nothing on
// standard error (where a sanitizer would report).
TEST_F(DamagedFile, CutExamplesThroughTheProgramMatchTheRunsInProcess) {
  for (const ExampleImage& example : example_images()) {
    for (const size_t length : interesting_lengths(example.bytes)) {
      write_bytes(dir.file("game.exe"), Bytes(example.bytes.begin(), example.bytes.begin() + length));
      for (const bool extract : {false, true}) {
        const std::string what = example.name + " cut at " + std::to_string(length) + (extract ? ", extract" : ", rebuild");
        const Outcome real = run_real(extract);
        expect_clean_outcome(real, extract, what);
        remove_outputs();
        const Outcome in_process = run_in_process(extract);
        remove_outputs();
        // The in-process run names files by their absolute path.
        std::string out = in_process.out;
        for (size_t at; (at = out.find(dir.file(""))) != std::string::npos;) out.erase(at, dir.file("").size());
        EXPECT_EQ(real.code, in_process.code) << what;
        EXPECT_EQ(real.out, out) << what;
        EXPECT_EQ(real.err, in_process.err) << what;
      }
    }
  }
}

TEST_F(DamagedFile, ShortFilesGetTheirOwnMessages) {
  const Bytes dll = example_dll();
  const struct {
    size_t length;
    int code;
    std::string out;
  } cases[] = {
      {0, 1, "Read error in 'game.exe'.\n"},
      {1, 9, "The .DLL file has no valid 'new header'!\n"},
      {0x40, 9, "The .DLL file has no valid 'new header'!\n"},
      {0x80 + 119, 9, "The .DLL file has no valid 'new header'!\n"},
  };
  for (const auto& c : cases) {
    write_bytes(dir.file("game.exe"), Bytes(dll.begin(), dll.begin() + static_cast<std::ptrdiff_t>(c.length)));
    for (const bool extract : {false, true}) {
      const Outcome outcome = run_real(extract);
      EXPECT_EQ(outcome.code, c.code) << c.length;
      EXPECT_EQ(outcome.out, c.out) << c.length;
      EXPECT_EQ(files(), (Names{"game.exe", "game.map", "game.rmap"}));
    }
  }
}

// One header field of the example set to a value at an edge of its range.
struct FieldEdit {
  std::string field;
  std::function<size_t(const Bytes&)> offset;
  int width;  // 2 or 4 bytes
  std::vector<uint32_t> values;
};

size_t pe_offset(const Bytes& image) { return testing_support::le32(image, 0x3C); }

size_t section_header(const Bytes& image, uint32_t index) {
  const size_t pe = pe_offset(image);
  return pe + 0x78 + 8 * testing_support::le32(image, pe + 0x74) + 40 * index;
}

// Where a field lies that the image does not have (.edata in the EXE).
constexpr size_t kNoField = SIZE_MAX;

// The header of the section named `name`, or kNoField.
size_t section_header_named(const Bytes& image, const std::string& name) {
  const uint32_t count = testing_support::le16(image, pe_offset(image) + 6);
  for (uint32_t i = 0; i < count; ++i) {
    const size_t header = section_header(image, i);
    if (std::string(reinterpret_cast<const char*>(&image[header]), name.size()) == name) return header;
  }
  return kNoField;
}

size_t section_body_named(const Bytes& image, const std::string& name) {
  const size_t header = section_header_named(image, name);
  return header == kNoField ? kNoField : testing_support::le32(image, header + 20);
}

std::vector<FieldEdit> extreme_field_edits() {
  const std::vector<uint32_t> any = {0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
  auto pe_field = [](size_t at) { return [at](const Bytes& image) { return pe_offset(image) + at; }; };
  auto section_field = [](uint32_t index, size_t at) {
    return [index, at](const Bytes& image) { return section_header(image, index) + at; };
  };
  auto named_section_field = [](const std::string& name, size_t at) {
    return [name, at](const Bytes& image) {
      const size_t header = section_header_named(image, name);
      return header == kNoField ? kNoField : header + at;
    };
  };
  auto body_field = [](const std::string& name, size_t at) {
    return [name, at](const Bytes& image) {
      const size_t body = section_body_named(image, name);
      return body == kNoField ? kNoField : body + at;
    };
  };
  std::vector<FieldEdit> edits = {
      {"e_lfanew", [](const Bytes&) { return size_t{0x3C}; }, 4, {0, 0x3F, 0x40, 0x1000, 0x7FFFFFFF, 0xFFFFFFF8, 0xFFFFFFFF}},
      {"NumberOfSections", pe_field(6), 2, {0, 1, 5, 7, 63, 64, 0xFFFF}},
      {"NumberOfRvaAndSizes", pe_field(0x74), 4, {0, 1, 5, 6, 17, 100, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF}},
      {"SectionAlignment", pe_field(0x38), 4, {0, 1, 3, 0x200, 0x1001, 0x80000000, 0xFFFFFFFF}},
      {"FileAlignment", pe_field(0x3C), 4, {0, 1, 3, 0x1000, 0x201, 0x80000000, 0xFFFFFFFF}},
      {"SizeOfImage", pe_field(0x50), 4, {0, 0xFFFFFFFF}},
      {"export directory RVA", pe_field(0x78), 4, any},
      {"export directory size", pe_field(0x7C), 4, any},
      {"relocation directory RVA", pe_field(0x78 + 40), 4, any},
      {"relocation directory size", pe_field(0x7C + 40), 4, any},
      {"debug directory RVA", pe_field(0x78 + 48), 4, any},
      {"debug directory size", pe_field(0x7C + 48), 4, any},
      {"PointerToSymbolTable", pe_field(0x0C), 4, any},
  };
  for (uint32_t index : {0u, 3u}) {
    const std::string which = index == 0 ? "first section " : "fourth section (.bss) ";
    edits.push_back({which + "PointerToRawData", section_field(index, 20), 4, any});
    edits.push_back({which + "SizeOfRawData", section_field(index, 16), 4, any});
    edits.push_back({which + "VirtualSize", section_field(index, 8), 4, any});
    edits.push_back({which + "VirtualAddress", section_field(index, 12), 4, any});
  }
  for (const std::string name : {".edata", ".reloc"}) {
    edits.push_back({name + " PointerToRawData", named_section_field(name, 20), 4, any});
    edits.push_back({name + " SizeOfRawData", named_section_field(name, 16), 4, {0, 1, 8, 0x7FFFFFFF, 0xFFFFFFFF}});
    edits.push_back({name + " VirtualSize", named_section_field(name, 8), 4, {0, 0xFFFFFFFF}});
  }
  edits.push_back({".edata NumberOfFunctions", body_field(".edata", 20), 4, {0, 32767, 32768, 0x7FFFFFFF, 0xFFFFFFFF}});
  edits.push_back({".reloc first block page", body_field(".reloc", 0), 4, {0, 0xFFFFF000}});
  edits.push_back({".reloc first block size", body_field(".reloc", 4), 4, {1, 8, 9, 10, 0x200, 0x201, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF}});
  return edits;
}

// Every edit in both modes, verbose (so that every hint is printed too), in
// this process; the first and the last value of each edit also through the
// real program, which must agree.
TEST_F(DamagedFile, ExtremeHeaderFieldsEndCleanlyInBothModes) {
  for (const Bytes& example : {example_exe(), example_dll()}) {
    for (const FieldEdit& edit : extreme_field_edits()) {
      const size_t at = edit.offset(example);
      if (at == kNoField) continue;
      ASSERT_LE(at + 4, example.size()) << edit.field;
      for (const uint32_t value : edit.values) {
        Bytes image = example;
        if (edit.width == 2) {
          put_le16(image, at, value);
        } else {
          put_le32(image, at, value);
        }
        write_bytes(dir.file("game.exe"), image);
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%X", value);
        for (const bool extract : {false, true}) {
          const std::string what = edit.field + " = " + hex + (extract ? ", extract" : ", rebuild");
          const Outcome in_process = run_in_process(extract, {"-v"});
          expect_clean_outcome(in_process, extract, what + "\n" + in_process.out);
          remove_outputs();
          if (value != edit.values.front() && value != edit.values.back()) continue;
          const Outcome real = run_real(extract, {"-v"});
          expect_clean_outcome(real, extract, what + " (program)\n" + real.out);
          EXPECT_EQ(real.code, in_process.code) << what;
          remove_outputs();
        }
      }
    }
  }
}

TEST_F(DamagedFile, HeaderFieldsBeyondTheFileAreRefusedWithTheirMessage) {
  const Bytes dll = example_dll();
  const struct {
    std::string field;
    size_t at;
    uint32_t value;
    std::string out;
  } cases[] = {
      {"e_lfanew", 0x3C, 0xFFFFFFFF, "The .DLL file has no valid 'new header'!\n"},
      {"e_lfanew", 0x3C, 0x3F, "The .DLL file has no valid 'new header'!\n"},
      {"NumberOfSections", 0x80 + 6, 64, "The PE file has too many sections!\n"},
  };
  for (const auto& c : cases) {
    Bytes image = dll;
    if (c.field == "NumberOfSections") {
      put_le16(image, c.at, c.value);
    } else {
      put_le32(image, c.at, c.value);
    }
    write_bytes(dir.file("game.exe"), image);
    for (const bool extract : {false, true}) {
      const Outcome outcome = run_real(extract);
      EXPECT_EQ(outcome.code, 9) << c.field;
      EXPECT_EQ(outcome.out, c.out) << c.field;
    }
  }
}

// ---- Failing disks ---------------------------------------------------------

// A small tmpfs over a folder, filled to the last byte: the temporary file
// of an output is created there, but its bytes do not fit, as on a full
// disk. Needs Linux and the right to mount (root); `mounted()` says whether
// it could be made.
class FullFolder {
 public:
  explicit FullFolder(const fs::path& where) : path_(where) {
    fs::create_directories(path_);
#ifdef __linux__
    mounted_ = mount("tabulon-test", path_.c_str(), "tmpfs", 0, "size=64k") == 0;
#endif
  }
  ~FullFolder() {
#ifdef __linux__
    if (mounted_) umount2(path_.c_str(), MNT_DETACH);
#endif
  }
  FullFolder(const FullFolder&) = delete;
  FullFolder& operator=(const FullFolder&) = delete;

  bool mounted() const { return mounted_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

  // Writes filler until the file system refuses more.
  void fill() const {
    std::FILE* filler = std::fopen(file("filler").c_str(), "wb");
    ASSERT_NE(filler, nullptr);
    const Bytes block(512, 0xEE);
    while (std::fwrite(block.data(), 1, block.size(), filler) == block.size() && std::fflush(filler) == 0) {
    }
    std::fclose(filler);
  }

  Names files() const {
    Names names;
    for (const auto& item : fs::directory_iterator(path_)) names.push_back(item.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  fs::path path_;
  bool mounted_ = false;
};

class FailingDisk : public DamagedFile {
 protected:
  void SetUp() override {
    DamagedFile::SetUp();
    write_bytes(dir.file("game.exe"), example_exe());
    write_bytes(dir.file("game.dll"), example_dll());
  }

  RunResult run(const std::vector<std::string>& args) {
    return testing_support::run_program(DIRSMITH_EXE, args, dir.path());
  }

  Names inputs() const { return {"game.dll", "game.exe", "game.map", "game.rmap"}; }
};

// What a rebuild of the example EXE prints up to writing the DLL.
const std::string kRebuildLines =
    "Got 3 entries from .MAP file.\n"
    "Export section '.edata' located at RAW 00000E00h.\n"
    "Created 3 function export names in .DLL.\n"
    "Used 101 bytes in the export section; 411 remain free.\n"
    "Got 3 entries from .RMAP file.\n"
    "Relocations section '.reloc' located at RAW 00001000h.\n"
    "Placed 3 relocations in .DLL.\n";

// What an extract of the example DLL prints for its relocations.
const std::string kExtractRelocationLines = "Relocations section '.reloc' located at RAW 00001000h.\n";
const std::string kExtractExportLines =
    "Exports section '.edata' located at RAW 00000E00h.\n"
    "Got 3 exports from .DLL file.\n";

#ifndef _WIN32
TEST_F(FailingDisk, OutputsOnTheFullDeviceFailWithTheirCode) {
  RunResult r = run({"-r", "game.rmap", "-o", "/dev/full", "-f", "game.def", "game.exe"});
  EXPECT_EQ(r.exit_code, 10);
  EXPECT_EQ(r.out, kRebuildLines + "Write error in '/dev/full'.\n");
  EXPECT_EQ(files(), inputs());  // no .DEF file after a failed DLL

  // Extract mode: a failed .RMAP file does not stop the .MAP file.
  r = run({"-x", "-r", "/dev/full", "-m", "out.map", "game.dll"});
  EXPECT_EQ(r.exit_code, 10);
  EXPECT_EQ(r.out, kExtractRelocationLines + "Write error in '/dev/full'.\n"
                   "Creating Relocations Map file failed.\n" + kExtractExportLines +
                   "Written 3 names into .MAP file.\n");
  Names expected = inputs();
  expected.push_back("out.map");
  EXPECT_EQ(files(), expected);
}

// The outputs in a folder whose file system is full: each fails with its
// message and code, the folder keeps nothing but what it held before, and
// an in-place rebuild keeps its input byte for byte.
TEST_F(FailingDisk, OutputsInAFullFolderLeaveNothingBehind) {
  FullFolder full(dir.path() / "full");
  if (!full.mounted()) GTEST_SKIP() << "needs a size-limited tmpfs mount (Linux, root)";
  const Bytes dll = example_dll();
  write_bytes(full.file("game.dll"), dll);
  write_text(full.file("game.map"), kMap);
  full.fill();
  const Names full_before = full.files();

  RunResult r = run({"-r", "game.rmap", "-o", "full/new.dll", "game.exe"});
  EXPECT_EQ(r.exit_code, 10);
  EXPECT_EQ(r.out, kRebuildLines + "Write error in 'full/new.dll'.\n");
  EXPECT_EQ(full.files(), full_before);

  r = run({"-r", "game.rmap", "-o", "game.out", "-f", "full/game.def", "game.exe"});
  EXPECT_EQ(r.exit_code, 10);
  EXPECT_EQ(r.out, kRebuildLines + "Write error in 'full/game.def'.\n");
  EXPECT_EQ(full.files(), full_before);
  EXPECT_TRUE(fs::exists(dir.path() / "game.out"));  // the DLL comes first and was written

  r = run({"-x", "-r", "full/out.rmap", "-m", "full/out.map", "game.dll"});
  EXPECT_EQ(r.exit_code, 11);
  EXPECT_EQ(r.out, kExtractRelocationLines + "Write error in 'full/out.rmap'.\n"
                   "Creating Relocations Map file failed.\n" + kExtractExportLines +
                   "Write error in 'full/out.map'.\nCreating Exports Map file failed.\n");
  EXPECT_EQ(full.files(), full_before);

  // In place: game.dll into game.dll, in the full folder.
  r = run({"full/game.dll"});
  EXPECT_EQ(r.exit_code, 10);
  // Without -r: the export lines only.
  EXPECT_EQ(r.out, kRebuildLines.substr(0, kRebuildLines.find("Got 3 entries from .RMAP")) +
                       "Write error in 'full/game.dll'.\n");
  EXPECT_EQ(full.files(), full_before);
  EXPECT_EQ(read_bytes(full.file("game.dll")), dll);
}
#endif

TEST_F(FailingDisk, OutputsInAMissingFolderAreRefusedWithTheirCode) {
  RunResult r = run({"-r", "game.rmap", "-o", "missing/game.dll", "-f", "game.def", "game.exe"});
  EXPECT_EQ(r.exit_code, 10);
  EXPECT_EQ(r.out, kRebuildLines + "Can't open 'missing/game.dll' for writing!\n");
  EXPECT_EQ(files(), inputs());

  r = run({"-x", "-r", "missing/out.rmap", "-m", "missing/out.map", "game.dll"});
  EXPECT_EQ(r.exit_code, 11);
  EXPECT_EQ(r.out, kExtractRelocationLines + "Can't create file 'missing/out.rmap'!\n"
                   "Creating Relocations Map file failed.\n" + kExtractExportLines +
                   "Can't create file 'missing/out.map'!\nCreating Exports Map file failed.\n");
  EXPECT_EQ(files(), inputs());
}

#ifndef _WIN32
// Permissions do not bind root, so these run only for other users.
TEST_F(FailingDisk, ReadOnlyOutputsAreRefusedAndKept) {
  if (geteuid() == 0) GTEST_SKIP() << "root may write read-only files";
  const Bytes dll = read_bytes(dir.file("game.dll"));
  fs::permissions(dir.path() / "game.dll", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  RunResult r = run({"-v", "-r", "game.rmap", "-o", "game.dll", "-f", "game.def", "game.exe"});
  EXPECT_EQ(r.exit_code, 10);
  EXPECT_EQ(r.out,
            dirsmith_testing::kBanner +
                "Got 3 entries from .MAP file.\n"
                "Entries are now sorted in memory.\n"
                "Header for new PE section no 5, '.edata', created.\n"
                "Body for PE section '.edata', created at RAW address 0x00000E00.\n"
                "PE data directory no 0 set to RVA=00005000h.\n"
                "Export section '.edata' located at RAW 00000E00h.\n"
                "Section size is 512 bytes (00000200h).\n"
                "Created 3 function export names in .DLL.\n"
                "Export section header updated.\n"
                "Created 3 function export ordinals in .DLL.\n"
                "Created 3 function addresses in .DLL.\n"
                "Placed 3 function name offsets in .DLL.\n"
                "Used 101 bytes in the export section; 411 remain free.\n"
                "Got 3 entries from .RMAP file.\n"
                "Header for new PE section no 6, '.reloc', created.\n"
                "Body for PE section '.reloc', created at RAW address 0x00001000.\n"
                "PE data directory no 5 set to RVA=00006000h.\n"
                "Relocations section '.reloc' located at RAW 00001000h.\n"
                "Section size is 512 bytes (00000200h).\n"
                "Placed 3 relocations in .DLL.\n"
                "Can't open 'game.dll' for writing!\n"
                "Check if it's not read-only, and you have rights to write it.\n");
  EXPECT_EQ(read_bytes(dir.file("game.dll")), dll);
  EXPECT_EQ(files(), inputs());

  fs::create_directory(dir.path() / "locked");
  fs::permissions(dir.path() / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  r = run({"-x", "-r", "locked/out.rmap", "-m", "locked/out.map", "game.dll"});
  fs::permissions(dir.path() / "locked", fs::perms::owner_all);
  EXPECT_EQ(r.exit_code, 11);
  EXPECT_EQ(r.out, kExtractRelocationLines + "Can't create file 'locked/out.rmap'!\n"
                   "Creating Relocations Map file failed.\n" + kExtractExportLines +
                   "Can't create file 'locked/out.map'!\nCreating Exports Map file failed.\n");
  EXPECT_TRUE(fs::is_empty(dir.path() / "locked"));
}
#endif

}  // namespace
