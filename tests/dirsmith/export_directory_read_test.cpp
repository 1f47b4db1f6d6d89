// Extract mode's export reader: the directory found as loaders find it,
// its named exports in the list, what a .MAP file cannot carry in the
// unlisted records, and every damaged directory refused with its line.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "capture_output.h"
#include "loaded_pe.h"
#include "map_file.h"
#include "pe/export_section.h"
#include "pe_builder.h"
#include "run_flags.h"
#include "test_files.h"

namespace {

using dirsmith::PeFileInfo;
using dirsmith::Status;
using testing_support::Bytes;
using testing_support::capture_output;
using testing_support::load_pe;
using testing_support::LoadedPe;
using testing_support::PeBuilder;
using testing_support::put_le16;
using testing_support::put_le32;
using testing_support::ScopedFlag;

// An address table value kForward + i stands for the i-th forwarder text
// of the layout.
constexpr uint32_t kForward = 0xFFFF0000;

// An export directory with its tables and texts behind it, laid out as
// linkers of the link.exe family write it into ".rdata": directory,
// address table, name pointers, ordinals, module name, names, forwarder
// texts. Entry 0 of the data directory is to cover all of it.
struct DirectoryLayout {
  // An export's ordinal is this base plus its slot in the address table: with base 1, slot 2 has
  // ordinal 3.
  uint32_t base = 1;
  std::vector<uint32_t> functions;                       // the address table
  std::vector<std::pair<std::string, uint16_t>> names;   // name table order: name, slot
  std::vector<std::string> forwards;                     // texts for kForward + i
};

// Addresses inside the result are counted from rva, so the bytes work only when the caller places
// them at exactly that address. The data directory entry is left to the caller too.
Bytes build_directory(uint32_t rva, const DirectoryLayout& layout) {
  const auto functions = static_cast<uint32_t>(layout.functions.size());
  const auto names = static_cast<uint32_t>(layout.names.size());
  // The fixed part comes first: 40 bytes of directory, 4 per function, and 6 per name, made of a
  // 4-byte name pointer and a 2-byte ordinal. Four functions and three names take 40 + 16 + 18 =
  // 74 bytes, and the module name starts right behind them.
  Bytes data(40 + 4 * functions + 6 * names, 0);
  // Takes the address before appending, so it returns where the text starts. The closing zero is
  // added by hand, as a std::string's end() stops short of it.
  const auto text_at = [&data, rva](const std::string& text) {
    const auto at = rva + static_cast<uint32_t>(data.size());
    data.insert(data.end(), text.begin(), text.end());
    data.push_back(0);
    return at;
  };
  put_le32(data, 12, text_at("lib.dll"));
  put_le32(data, 16, layout.base);
  put_le32(data, 20, functions);
  put_le32(data, 24, names);
  put_le32(data, 28, rva + 40);
  put_le32(data, 32, rva + 40 + 4 * functions);
  put_le32(data, 36, rva + 40 + 4 * functions + 4 * names);
  // The name pointers and the ordinals are two parallel tables: index i in both belongs to the
  // same name. The order of the layout is kept unsorted, which lets a test build a table that is
  // out of order.
  for (uint32_t i = 0; i < names; ++i) {
    put_le32(data, 40 + 4 * functions + 4 * i, text_at(layout.names[i].first));
    put_le16(data, 40 + 4 * functions + 4 * names + 2 * i, layout.names[i].second);
  }
  // The forwarder texts must be placed before the address table is filled, since its kForward
  // values are replaced by their addresses. Those addresses fall inside the directory's own range,
  // which is how the PE format tells a forwarder from a function.
  std::vector<uint32_t> forwards;
  for (const std::string& text : layout.forwards) forwards.push_back(text_at(text));
  for (uint32_t i = 0; i < functions; ++i) {
    const uint32_t value = layout.functions[i];
    put_le32(data, 40 + 4 * i, value >= kForward ? forwards[value - kForward] : value);
  }
  return data;
}

// Where the directory of directory_image() lies.
constexpr uint32_t kDirectoryRva = 0x5100;
// The raw start of .rdata, 0x1A00, plus the 0x100 bytes in front of the directory. Tests that
// patch the finished file use this offset, while addresses stored in the file use kDirectoryRva.
constexpr uint32_t kDirectoryRaw = 0x1B00;
constexpr uint32_t kTableRva = kDirectoryRva + 40;  // the address table

// .text at 0x1000 (raw 0x400), .bss at 0x3000 without a body, .data at
// 0x4000 (raw 0x1800), .rdata at 0x5000 (raw 0x1A00) with the directory at
// 0x5100; entry 0 points at it.
PeBuilder directory_image(const DirectoryLayout& layout) {
  PeBuilder pe;
  // With no body in the file, .bss has addresses that an export may point at, but no bytes that a
  // directory could be read from. The good and the damaged cases use one side each.
  pe.add_section(".text", 0x1234, 0x1400);
  pe.add_section(".bss", 0x800, 0);
  pe.add_section(".data", 0x100, 0x200);
  const Bytes directory = build_directory(kDirectoryRva, layout);
  // The leading 0x100 bytes keep the directory away from the section's start, so a reader that
  // ignores entry 0 and begins at the section reads zeros instead.
  Bytes body(0x100, 0);
  body.insert(body.end(), directory.begin(), directory.end());
  pe.add_section(".rdata", 0x400, 0x400, body);
  pe.data_dirs[0] = {kDirectoryRva, static_cast<uint32_t>(directory.size())};
  return pe;
}

// A PE file with its headers read, as extract mode has it.
struct Extract {
  // Has to be declared before peinfo, which refers to a member of it. That reference would go on
  // pointing into the source if an Extract were copied or moved, so the tests build each one in
  // place.
  LoadedPe loaded;
  std::unique_ptr<PeFileInfo>& peinfo = loaded.peinfo;
  Status status = 0;
  std::string out;

  Extract(const Bytes& file, int verbose) : loaded(load_pe(file)) {
    // Has to be in force before the read starts, as the flag decides which lines the reader
    // prints. With 0 the located line and the totals or the refusal remain; with 1 the section
    // size, the function count and the advice are added.
    ScopedFlag mode(dirsmith::verbose, verbose);
    const auto read = capture_output([&] { return dirsmith::read_exports_section(loaded.image, *peinfo); });
    status = read.result;
    out = read.out;
  }

  // The .MAP file that extract mode writes from what was read.
  std::string map_text() const {
    // Lives until the function returns, so the text has to be read back here and handed out as a
    // string rather than as a path.
    testing_support::TempDir dir;
    const std::string name = dir.file("out.map");
    const auto written = capture_output([&] { return dirsmith::create_map(name.c_str(), "lib.dll", *peinfo); });
    // EXPECT instead of ASSERT, because gtest's fatal checks return without a value and do not
    // compile in a function that returns a string.
    EXPECT_EQ(written.result, 0) << written.out;
    return testing_support::read_text(name);
  }
};

class ExportDirectoryRead : public testing::Test {
 protected:
  // The expected heads contain a clock time, so the zone is fixed before a test writes a .MAP
  // file. The tzset call makes the C library take over the changed variable. Nothing restores TZ
  // afterwards, so it stays set for later tests in the same process.
  void SetUp() override {
#ifdef _WIN32
    _putenv_s("TZ", "UTC0");
    _tzset();
#else
    setenv("TZ", "UTC0", 1);  // the .MAP writer shows local time
    tzset();
#endif
  }
};

// The time is the stamp 5e0f1a2b in UTC. The load address is what the last column of each entry
// adds to the RVA: 0x00400000 + 0x1010 is shown as 00401010.
const std::string kMapHead =
    "lib.dll\n"
    "\n"
    "Timestamp is 5e0f1a2b (Fri Jan  3 10:40:43 2020)\n"
    "Preferred load address is 00400000\n";
// Kept apart from the head because the notes about unlisted exports and changed ordinals stand
// between the two.
const std::string kColumns =
    "\n"
    "  Address         Publics by Name               Rva+Base\n"
    "\n";
// The position is that of the directory, 0x1B00, and not the start of .rdata at 0x1A00, although
// the line names the section.
const std::string kLocated = "Exports section '.rdata' located at RAW 00001B00h.\n";

struct GoodCase {
  const char* title;
  DirectoryLayout layout;
  std::string out;  // after kLocated
  std::string map;  // after kMapHead
};

// Checks both results of a read: the printed totals and the whole .MAP text. An address becomes a
// section number and an offset: 0x4008 lies in .data, the third section at 0x4000, so Beta is
// written as 0003:00000008. Unlisted named exports keep the order of the name table, which is why
// the case of far, gap and hdr shows ordinals 2, 3 and 1.
TEST_F(ExportDirectoryRead, GoodDirectoriesGiveTheirExportsBack) {
  // The ordinals note depends on the listed names alone: sorted, they would be numbered 1, 2 and
  // so on, and the note appears when one differs from base plus slot. Zeta in slot 1 and Alpha in
  // slot 0 have ordinals 2 and 1, just as sorting gives, so there is no note; with the slots
  // exchanged there is. In the forwarder case "own" has ordinal 2 but would become 1, since Sleep
  // is not listed.
  const GoodCase cases[] = {
      {"named exports in name table order, in three sections",
       {1, {0x1010, 0x4008, 0x1200, 0x3004}, {{"Alpha", 0}, {"Beta", 1}, {"Gamma", 2}, {"_bss@4", 3}}, {}},
       "Got 4 exports from .DLL file.\n",
       kColumns +
           "  0001:00000010   Alpha                         00401010\n"
           "  0003:00000008   Beta                          00404008\n"
           "  0001:00000200   Gamma                         00401200\n"
           "  0002:00000004   _bss@4                        00403004\n"},
      {"two names share one slot: both listed, a rebuild numbers them afresh",
       {1, {0x1010}, {{"add_one", 0}, {"plus_one", 0}}, {}},
       "Got 2 exports from .DLL file.\n",
       "\n"
       "; The file's ordinals differ from those of a rebuild, which numbers the sorted names from 1.\n" +
           kColumns +
           "  0001:00000010   add_one                       00401010\n"
           "  0001:00000010   plus_one                      00401010\n"},
      {"exports by ordinal only; a free slot (0) is no export",
       {1, {0x1010, 0, 0x1020}, {{"named", 0}}, {}},
       "Got 1 exports from .DLL file.\n"
       "Left out 1 exports that a .MAP file cannot carry; its header lists them.\n",
       "\n"
       "; Exports not listed below, as a .MAP file cannot carry them: 1\n"
       ";   ordinal 3: by ordinal only, at RVA 00001020\n" +
           kColumns + "  0001:00000010   named                         00401010\n"},
      {"forwarders, named and unnamed",
       {1, {kForward, 0x1010, kForward + 1}, {{"Sleep", 0}, {"own", 1}}, {"KERNEL32.Sleep", "NTDLL.#12"}},
       "Got 1 exports from .DLL file.\n"
       "Left out 2 exports that a .MAP file cannot carry; its header lists them.\n",
       "\n"
       "; Exports not listed below, as a .MAP file cannot carry them: 2\n"
       ";   ordinal 1: Sleep, forwarded to KERNEL32.Sleep\n"
       ";   ordinal 3: by ordinal only, forwarded to NTDLL.#12\n"
       "; The file's ordinals differ from those of a rebuild, which numbers the sorted names from 1.\n" +
           kColumns + "  0001:00000010   own                           00401010\n"},
      {"addresses in no section: in the headers, beyond every section, in a gap",
       {1, {0x10, 0x90000, 0x2400, 0x1010}, {{"far", 1}, {"gap", 2}, {"hdr", 0}, {"ok", 3}}, {}},
       "Got 1 exports from .DLL file.\n"
       "Left out 3 exports that a .MAP file cannot carry; its header lists them.\n",
       "\n"
       "; Exports not listed below, as a .MAP file cannot carry them: 3\n"
       ";   ordinal 2: far, at RVA 00090000 in no section\n"
       ";   ordinal 3: gap, at RVA 00002400 in no section\n"
       ";   ordinal 1: hdr, at RVA 00000010 in no section\n"
       "; The file's ordinals differ from those of a rebuild, which numbers the sorted names from 1.\n" +
           kColumns + "  0001:00000010   ok                            00401010\n"},
      {"names that a .MAP line cannot hold: empty, with blanks, too long",
       {1, {0x1010, 0x1020, 0x1030, 0x1040, 0x1050},
        {{"", 0}, {"a b", 1}, {"tab\there", 2}, {std::string(255, 'n'), 3}, {std::string(254, 'k'), 4}}, {}},
       "Got 1 exports from .DLL file.\n"
       "Left out 4 exports that a .MAP file cannot carry; its header lists them.\n",
       "\n"
       "; Exports not listed below, as a .MAP file cannot carry them: 4\n"
       ";   ordinal 1: by ordinal only, at RVA 00001010, a name that a .MAP line cannot hold\n"
       ";   ordinal 2: a\\x20b, at RVA 00001020, a name that a .MAP line cannot hold\n"
       ";   ordinal 3: tab\\x09here, at RVA 00001030, a name that a .MAP line cannot hold\n"
       ";   ordinal 4: " + std::string(255, 'n') + ", at RVA 00001040, a name that a .MAP line cannot hold\n"
       "; The file's ordinals differ from those of a rebuild, which numbers the sorted names from 1.\n" +
           kColumns + "  0001:00000050   " + std::string(254, 'k') + " 00401050\n"},
      // Every blank of isspace ends a name on reading; other control bytes
      // do not.
      {"names with each blank, and with control bytes that are no blanks",
       {1,
        {0x1010, 0x1020, 0x1030, 0x1040, 0x1050},
        {{"c\x01\x08\x0E\x1F", 0}, {"f\fx", 1}, {"n\nx", 2}, {"r\rx", 3}, {"v\vx", 4}},
        {}},
       "Got 1 exports from .DLL file.\n"
       "Left out 4 exports that a .MAP file cannot carry; its header lists them.\n",
       "\n"
       "; Exports not listed below, as a .MAP file cannot carry them: 4\n"
       ";   ordinal 2: f\\x0Cx, at RVA 00001020, a name that a .MAP line cannot hold\n"
       ";   ordinal 3: n\\x0Ax, at RVA 00001030, a name that a .MAP line cannot hold\n"
       ";   ordinal 4: r\\x0Dx, at RVA 00001040, a name that a .MAP line cannot hold\n"
       ";   ordinal 5: v\\x0Bx, at RVA 00001050, a name that a .MAP line cannot hold\n" +
           kColumns + "  0001:00000010   c\x01\x08\x0E\x1F                         00401010\n"},
      {"ordinals past 32 bits: Base plus slot is not cut",
       {0xFFFFFFFF, {0x1010, 0x1020}, {{"a", 0}}, {}},
       "Got 1 exports from .DLL file.\n"
       "Left out 1 exports that a .MAP file cannot carry; its header lists them.\n",
       "\n"
       "; Exports not listed below, as a .MAP file cannot carry them: 1\n"
       ";   ordinal 4294967296: by ordinal only, at RVA 00001020\n"
       "; The file's ordinals differ from those of a rebuild, which numbers the sorted names from 1.\n" +
           kColumns + "  0001:00000010   a                             00401010\n"},
      // The names of a damaged table out of order: a rebuild sorts them,
      // and only the order the sort gives tells whether the file's ordinals
      // are those a rebuild gives.
      {"names out of order whose ordinals a rebuild keeps",
       {1, {0x1010, 0x1020}, {{"Zeta", 1}, {"Alpha", 0}}, {}},
       "Got 2 exports from .DLL file.\n",
       kColumns +
           "  0001:00000020   Zeta                          00401020\n"
           "  0001:00000010   Alpha                         00401010\n"},
      {"names out of order whose ordinals a rebuild changes",
       {1, {0x1010, 0x1020}, {{"Zeta", 0}, {"Alpha", 1}}, {}},
       "Got 2 exports from .DLL file.\n",
       "\n"
       "; The file's ordinals differ from those of a rebuild, which numbers the sorted names from 1.\n" +
           kColumns +
           "  0001:00000010   Zeta                          00401010\n"
           "  0001:00000020   Alpha                         00401020\n"},
      {"ordinals from a base other than 1",
       {10, {0x1010, 0x1020}, {{"a", 0}, {"b", 1}}, {}},
       "Got 2 exports from .DLL file.\n",
       "\n"
       "; The file's ordinals differ from those of a rebuild, which numbers the sorted names from 1.\n" +
           kColumns +
           "  0001:00000010   a                             00401010\n"
           "  0001:00000020   b                             00401020\n"},
  };
  for (const GoodCase& c : cases) {
    SCOPED_TRACE(c.title);
    const Extract run(directory_image(c.layout).build(), 0);
    // A fatal check, so a refused read ends the test here and map_text is not run on a list that
    // was not filled.
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.out, kLocated + c.out);
    // Compares the file from its first byte to its last, so a note that should be absent fails the
    // case as much as one that is missing.
    EXPECT_EQ(run.map_text(), kMapHead + c.map);
  }
}

// A blank ends a name on reading wherever it stands, at every place of a
// name's first words and of its tail; other bytes below 0x21 and bytes
// above 0x7F stay in it. The functions lie in .text and .data by turns, so
// that the section of each address differs from the one before.
TEST_F(ExportDirectoryRead, ABlankIsFoundAtEveryPlaceOfAName) {
  DirectoryLayout layout;
  std::vector<std::pair<std::string, uint16_t>> listed;  // name, segment
  size_t blanked = 0;
  // Lengths 1 to 17 give 153 places, and eleven bytes at each make 1683 names. Six of the bytes
  // are blanks, so 918 names have to be left out and 765 listed.
  for (size_t length = 1; length <= 17; ++length) {
    for (size_t place = 0; place < length; ++place) {
      for (const char byte : {' ', '\t', '\n', '\v', '\f', '\r', '\x01', '\x1F', '!', '\x80', '\xFF'}) {
        // The fill letter changes with the length, from 'b' for 1 to 'r' for 17, so names of
        // different lengths cannot be mistaken for one another when a check fails.
        std::string name(length, static_cast<char>('a' + length));
        name[place] = byte;
        // Taken before the push, so it is the index of the function added below. Each name has a
        // slot of its own.
        const auto slot = static_cast<uint16_t>(layout.functions.size());
        const bool in_text = slot % 2 == 0;
        // The highest slot, 1682, is 0x692, beyond the 0x200 bytes that either section has in the
        // file but well inside its 0x4000 bytes of memory. Such an address still belongs to the
        // section.
        layout.functions.push_back(in_text ? 0x1000u + slot : 0x5000u + slot);
        layout.names.emplace_back(name, slot);
        // The reader's rule is stated here independently: these six bytes make a name unfit for a
        // .MAP line. The control bytes 0x01 and 0x1F are below the space too, but do not count as
        // blanks.
        if (std::string_view(" \t\n\v\f\r").find(byte) != std::string_view::npos) {
          ++blanked;
        } else {
          listed.emplace_back(name, in_text ? 1 : 2);
        }
      }
    }
  }
  PeBuilder pe;
  // The sizes fix the addresses used above: 0x4000 from 0x1000 reaches 0x5000, and the next 0x4000
  // reaches 0x9000, where the directory is built to lie. Changing one of them means changing those
  // constants as well.
  pe.add_section(".text", 0x4000, 0x200);  // RVA 0x1000
  pe.add_section(".data", 0x4000, 0x200);  // RVA 0x5000
  const Bytes directory = build_directory(0x9000, layout);
  // Rounds up to a multiple of 0x200, so that one number serves as memory size and file size:
  // 0x201 becomes 0x400, and 0x400 stays as it is.
  const auto size = static_cast<uint32_t>((directory.size() + 0x1FF) & ~size_t{0x1FF});
  pe.add_section(".rdata", size, size, directory);  // RVA 0x9000
  pe.data_dirs[0] = {0x9000, static_cast<uint32_t>(directory.size())};

  const Extract run(pe.build(), 0);
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.peinfo->unlisted_exports.exports.size(), blanked);
  // Has to be fatal, as the loop below indexes the exports by the length of the expected list.
  ASSERT_EQ(static_cast<size_t>(run.peinfo->exports_count), listed.size());
  for (size_t i = 0; i < listed.size(); ++i) {
    const auto& entry = *run.peinfo->exports[i];
    // Built from the stored length, so a wrong srcname_length fails even where the characters are
    // right. The list is compared in name table order, which the reader keeps.
    EXPECT_EQ(std::string(entry.srcname, entry.srcname_length), listed[i].first) << i;
    EXPECT_EQ(entry.segment, listed[i].second) << i;
  }
}

// The .MAP file of every good case reads back as the list it was written
// from: the header lines are skipped, every entry line taken whole.
TEST_F(ExportDirectoryRead, TheWrittenMapReadsBackAsTheList) {
  // The forwarder in slot 2 and the unnamed function in slot 3 cannot be listed, so the written
  // file has note lines above its entries for read_map to pass over. Two entries remain.
  DirectoryLayout layout{1, {0x1010, 0x4008, kForward, 0x1020}, {{"Alpha", 0}, {"Beta", 1}, {"Fwd", 2}}, {"K.F"}};
  const Extract run(directory_image(layout).build(), 0);
  ASSERT_EQ(run.status, 0);
  testing_support::TempDir dir;
  testing_support::write_text(dir.file("back.map"), run.map_text());
  auto again = std::make_unique<PeFileInfo>();
  const auto reread = capture_output([&] { return dirsmith::read_map(dir.file("back.map").c_str(), again->exports, 4); });
  EXPECT_EQ(reread.out, "Got 2 entries from .MAP file.\n");
  const int32_t count = reread.result;
  // The counts must agree before the loop dereferences entries of both lists.
  ASSERT_EQ(count, run.peinfo->exports_count);
  for (int32_t i = 0; i < count; ++i) {
    const auto& written = *run.peinfo->exports[static_cast<size_t>(i)];
    const auto& read = *again->exports[static_cast<size_t>(i)];
    EXPECT_EQ(read.segment, written.segment);
    EXPECT_EQ(read.offset, written.offset);
    EXPECT_STREQ(read.srcname, written.srcname);
  }
}

// Names, tables and the directory itself may lie in the headers, which
// loaders map from RVA 0 for SizeOfHeaders bytes.
TEST_F(ExportDirectoryRead, NamesAndTheDirectoryMayLieInTheHeaders) {
  DirectoryLayout layout{1, {0x1010, 0x1020}, {{"first", 0}, {"second", 1}}, {}};
  PeBuilder pe = directory_image(layout);
  Bytes file = pe.build();
  // The name "first" moves into the headers, behind the section table.
  const char name[] = "hdrname";
  // sizeof counts the closing zero, so the name ends properly among the header bytes. In the
  // headers the RVA equals the file offset, so 0x300 serves as both.
  std::copy(name, name + sizeof name, file.begin() + 0x300);
  // Behind the 40 bytes of the directory and two addresses of 4 bytes each stands the first name
  // pointer.
  put_le32(file, kDirectoryRaw + 40 + 8, 0x300);
  Extract in_headers(file, 0);
  ASSERT_EQ(in_headers.status, 0) << in_headers.out;
  EXPECT_STREQ(in_headers.peinfo->exports[0]->srcname, "hdrname");

  // The whole directory in the headers, with entry 0 pointing there.
  const Bytes directory = build_directory(0x300, layout);
  // Overwrites the name placed there before. The directory takes 81 bytes and so ends at 0x351,
  // ahead of the first section's body at 0x400.
  std::copy(directory.begin(), directory.end(), file.begin() + 0x300);
  // Entry 0 of the data directory stands 0x78 bytes into the PE headers, which begin at 0x80. Its
  // size can stay, as the same layout gives a directory of the same length.
  put_le32(file, 0x80 + 0x78, 0x300);
  // Verbose mode shows that no section size is printed here, since there is no section to take it
  // from.
  Extract headers_only(file, 1);
  ASSERT_EQ(headers_only.status, 0) << headers_only.out;
  EXPECT_EQ(headers_only.out,
            "Export directory located in the PE headers at RAW 00000300h.\n"
            "Got 2 function addresses from .DLL.\n"
            "Got 2 exports from .DLL file.\n");
  EXPECT_STREQ(headers_only.peinfo->exports[1]->srcname, "second");
}

// Without entry 0 the directory is read from the start of ".edata", as
// before; without either the file has no exports and nothing is refused.
TEST_F(ExportDirectoryRead, WithoutEntryZeroEdataIsRead) {
  DirectoryLayout layout{1, {0x1010}, {{"Run", 0}}, {}};
  PeBuilder pe;
  pe.add_section(".text", 0x1234, 0x1400);
  // Written in capitals to show that the section is found whatever its case; the message still
  // says '.edata'. The directory is built for 0x3000, the address that follows .text, whose 0x1234
  // bytes from 0x1000 end at 0x2234.
  pe.add_section(".EDATA", 0x200, 0x200, build_directory(0x3000, layout));
  const Extract edata(pe.build(), 1);
  ASSERT_EQ(edata.status, 0) << edata.out;
  EXPECT_EQ(edata.out,
            "Exports section '.edata' located at RAW 00001800h.\n"
            "Section size is 512 bytes (00000200h).\n"
            "Got 1 function addresses from .DLL.\n"
            "Got 1 exports from .DLL file.\n");
  EXPECT_EQ(edata.peinfo->exports_count, 1);

  PeBuilder none;
  none.add_section(".text", 0x1234, 0x1400);
  const Extract missing(none.build(), 1);
  // A file without exports has a status of its own, apart from 0 for an empty directory as checked
  // below.
  EXPECT_EQ(missing.status, -2);
  EXPECT_EQ(missing.out,
            "Cannot locate entry '.edata' in section headers!\n"
            "To fix the problem, create exports section or rename it.\n");

  // A directory that lists nothing is read, and has nothing to write.
  const Extract empty(directory_image({}).build(), 0);
  // The layout has neither functions nor names, so the directory is its 40 bytes and the module
  // name. Zero counts are a success and not damage.
  EXPECT_EQ(empty.status, 0);
  EXPECT_EQ(empty.out, kLocated + "Got 0 exports from .DLL file.\n");
  EXPECT_EQ(empty.peinfo->exports_count, 0);
  EXPECT_TRUE(empty.peinfo->unlisted_exports.exports.empty());
}

// One way of breaking a good file: damage patches the finished bytes, so its offsets are file
// offsets while the values it stores are RVAs.
struct DamageCase {
  const char* title;
  std::function<void(Bytes&)> damage;
  std::string out;  // quiet mode
};

// Replaces both halves of entry 0, the address and the size, without touching the directory
// itself.
void set_entry0(Bytes& file, uint32_t rva, uint32_t size) {
  put_le32(file, 0x80 + 0x78, rva);
  put_le32(file, 0x80 + 0x7C, size);
}

// The field is a byte offset within the 40-byte directory: 20 holds the number of functions, 24
// that of names, and 28, 32 and 36 the addresses of the address, name pointer and ordinal tables.
void set_directory_field(Bytes& file, uint32_t field, uint32_t value) { put_le32(file, kDirectoryRaw + field, value); }

TEST_F(ExportDirectoryRead, DamagedDirectoriesAreRefusedWithTheirLine) {
  // Three names over a four-slot address table, names in .rdata.
  const DirectoryLayout layout{1, {0x1010, 0x1020, 0x1030, kForward}, {{"a", 0}, {"b", 1}, {"c", 2}}, {"K.F"}};
  // The edges are exact. A directory at 0x5400 - 39 has 39 of its 40 bytes in the body, and three
  // name pointers at 0x53F8 end at 0x5404, four bytes too far. The cases with 32767 names and
  // 65537 functions would also run past the image, so their texts show that the counts are checked
  // before the tables. kLocated is missing where the directory itself could not be reached.
  const DamageCase cases[] = {
      {"directory beyond every section and the headers",
       [](Bytes& f) { set_entry0(f, 0x90000, 40); }, "Export directory at RVA 00090000h lies outside the image!\n"},
      {"directory in a section without a body (.bss)",
       [](Bytes& f) { set_entry0(f, 0x3000, 40); }, "Export directory at RVA 00003000h lies outside the image!\n"},
      {"directory cut by the end of its section's body",
       [](Bytes& f) { set_entry0(f, 0x5400 - 39, 40); }, "Export directory at RVA 000053D9h lies outside the image!\n"},
      {"directory wrapping past 4 GiB",
       [](Bytes& f) { set_entry0(f, 0xFFFFFFF0, 16); }, "Export directory at RVA FFFFFFF0h wraps past 4 GiB!\n"},
      {"directory size wrapping past 4 GiB",
       [](Bytes& f) { set_entry0(f, kDirectoryRva, 0xFFFFFFFF); }, "Export directory at RVA 00005100h wraps past 4 GiB!\n"},
      {"32767 names", [](Bytes& f) { set_directory_field(f, 24, 32767); },
       kLocated + "Export directory lists 32767 names, more than the 32766 supported!\n"},
      {"names count with the top bit set", [](Bytes& f) { set_directory_field(f, 24, 0x80000000); },
       kLocated + "Export directory lists 2147483648 names, more than the 32766 supported!\n"},
      {"65537 functions", [](Bytes& f) { set_directory_field(f, 20, 65537); },
       kLocated + "Export directory lists 65537 functions, more than the 65536 that ordinals reach!\n"},
      {"address table running past the section's body", [](Bytes& f) { set_directory_field(f, 20, 0x100); },
       kLocated + "Export address table at RVA 00005128h runs past the image!\n"},
      {"address table wrapping past 4 GiB", [](Bytes& f) { set_directory_field(f, 28, 0xFFFFFFF8); },
       kLocated + "Export address table at RVA FFFFFFF8h wraps past 4 GiB!\n"},
      {"address table outside every section", [](Bytes& f) { set_directory_field(f, 28, 0x90000); },
       kLocated + "Export address table at RVA 00090000h runs past the image!\n"},
      {"name pointer table running past the image", [](Bytes& f) { set_directory_field(f, 32, 0x53F8); },
       kLocated + "Export name pointer table at RVA 000053F8h runs past the image!\n"},
      {"ordinal table wrapping past 4 GiB", [](Bytes& f) { set_directory_field(f, 36, 0xFFFFFFFE); },
       kLocated + "Export ordinal table at RVA FFFFFFFEh wraps past 4 GiB!\n"},
      {"a name outside the image", [](Bytes& f) { put_le32(f, kDirectoryRaw + 40 + 16 + 4, 0x90000); },
       kLocated + "Export name 1 at RVA 00090000h lies outside the image!\n"},
      {"a name without its zero before the body ends",
       [](Bytes& f) {
         // Fills 0x4000 to 0x4100 in memory. The body in the file is 0x200 long, but the name has
         // to end within the section's 0x100 bytes of memory.
         std::fill(f.begin() + 0x1800, f.begin() + 0x1900, 'x');  // .data's 0x100 bytes of memory
         // The third name pointer: 40 bytes of directory, 16 of addresses, then two pointers of 4.
         // The name starts 16 bytes before the end of .data's memory and meets no zero there.
         put_le32(f, kDirectoryRaw + 40 + 16 + 8, 0x4000 + 0xF0);
       },
       kLocated + "Export name 2 at RVA 000040F0h has no terminating zero inside the image!\n"},
      {"a name's ordinal at NumberOfFunctions", [](Bytes& f) { put_le16(f, kDirectoryRaw + 40 + 16 + 12 + 2, 4); },
       kLocated + "Export name 1 points at function 4, but the directory has only 4 functions!\n"},
      {"a name's ordinal far beyond", [](Bytes& f) { put_le16(f, kDirectoryRaw + 40 + 16 + 12, 0xFFFF); },
       kLocated + "Export name 0 points at function 65535, but the directory has only 4 functions!\n"},
      {"a forwarder text without its zero",
       [](Bytes& f) {
         // The range now runs from 0x5100 to 0x5400 and takes in 0x53F0. Outside the range that
         // value would be the address of an ordinary function in .rdata and not of a forwarder
         // text.
         put_le32(f, 0x80 + 0x7C, 0x300);  // the directory's range covers the rest of .rdata
         std::fill(f.begin() + 0x1A00 + 0x3F0, f.begin() + 0x1E00, 'f');
         // Slot 3 of the address table, the layout's one forwarder, now points at the last 16
         // bytes of .rdata, which were just filled without a zero.
         put_le32(f, kDirectoryRaw + 40 + 12, 0x53F0);
       },
       kLocated + "Export forwarder of function 3 at RVA 000053F0h has no terminating zero inside the image!\n"},
  };
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(c.title);
    // Built anew for each case, so that one case's damage does not carry over into the next.
    Bytes file = directory_image(layout).build();
    c.damage(file);
    const Extract run(file, 0);
    EXPECT_EQ(run.status, dirsmith::kDamagedExportDirectory);
    EXPECT_EQ(run.out, c.out);
    // A refusal leaves both lists empty, even when it comes as late as the third name or a
    // forwarder, after good entries were already seen.
    EXPECT_EQ(run.peinfo->exports_count, 0);
    EXPECT_TRUE(run.peinfo->unlisted_exports.exports.empty());
  }
}

TEST_F(ExportDirectoryRead, ARefusalNamesItsFixInVerboseMode) {
  Bytes file = directory_image({1, {0x1010}, {{"a", 0}}, {}}).build();
  // The names count is the one field changed. The expected text then shows the order in verbose
  // mode: place, section size, refusal, advice.
  set_directory_field(file, 24, 40000);
  const Extract run(file, 1);
  EXPECT_EQ(run.status, dirsmith::kDamagedExportDirectory);
  EXPECT_EQ(run.out, kLocated +
                         "Section size is 1024 bytes (00000400h).\n"
                         "Export directory lists 40000 names, more than the 32766 supported!\n"
                         "The export directory is damaged; no .MAP file is written from part of it.\n");

  // ".edata" read without entry 0, cut inside its directory.
  DirectoryLayout layout{1, {0x1010}, {{"Run", 0}}, {}};
  PeBuilder pe;
  pe.add_section(".text", 0x1234, 0x1400);
  pe.add_section(".edata", 0x200, 0x200, build_directory(0x3000, layout));
  Bytes cut = pe.build();
  // Leaves 39 of the directory's 40 bytes, while the section table still promises 512. The size
  // line therefore prints the promised size, and the refusal speaks of the file and not of the
  // image.
  cut.resize(0x1800 + 39);
  const Extract edata(cut, 1);
  EXPECT_EQ(edata.status, dirsmith::kDamagedExportDirectory);
  EXPECT_EQ(edata.out,
            "Exports section '.edata' located at RAW 00001800h.\n"
            "Section size is 512 bytes (00000200h).\n"
            "Export directory in section '.edata' lies outside the file!\n"
            "File is truncated or its section table is damaged.\n");
}

// The most names a rebuild takes come back, and the next one is refused.
TEST_F(ExportDirectoryRead, UpTo32766NamesAreRead) {
  DirectoryLayout layout;
  for (uint32_t i = 0; i < 32766; ++i) {
    char name[8];
    // Zero padding keeps the names in sorted order, f00009 before f00010, so the ordinal i + 1 is
    // also the one a rebuild gives. Six characters and the closing zero fit the eight bytes.
    std::snprintf(name, sizeof name, "f%05u", i);
    // The remainder keeps each address below 0x2000 and thus inside .text, so names that are 4096
    // apart share an address without harm.
    layout.functions.push_back(0x1000 + i % 0x1000);
    layout.names.emplace_back(name, static_cast<uint16_t>(i));
  }
  PeBuilder pe;
  pe.add_section(".text", 0x1234, 0x1400);
  const Bytes directory = build_directory(0x3000, layout);
  // The directory comes to 0x8800E bytes, which the file size of 0x90000 has to cover. Raising the
  // number of names or their length means checking it again.
  pe.add_section(".rdata", static_cast<uint32_t>(directory.size()), 0x90000, directory);
  pe.data_dirs[0] = {0x3000, static_cast<uint32_t>(directory.size())};
  const Extract run(pe.build(), 0);
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.peinfo->exports_count, 32766);
  EXPECT_STREQ(run.peinfo->exports[32765]->srcname, "f32765");
  // Holds only because the base is 1, the names are sorted and each one is listed.
  EXPECT_FALSE(run.peinfo->unlisted_exports.ordinals_renumbered);
}

}  // namespace
