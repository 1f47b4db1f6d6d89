/*
 * Checks the directory record codec, the plan that gives records their output paths, and the text
 * of the sound list, all in memory with no file written. The plan tests start from raw records
 * that build_bank turns into a whole bank; decode reads its trailer and then its directory, and
 * plan_unpacking works from that directory and the list's name. The sample data is all zeros, so
 * samples are told apart by where they lie in the bank, not by content.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bank_builder.h"
#include "bank_unpacking.h"
#include "dat_file.h"
#include "sound_list.h"

namespace {

using testing_support::Bytes;
using tonehoard::DatDirectory;
using tonehoard_testing::build_bank;
using tonehoard_testing::RawRecord;

TEST(DatFile, RecordsDecodeAsEncoded) {
  tonehoard::SoundBankSample record;
  // The X lands in the 18th byte, behind nine NULs: the codec must carry it, while
  // stored_name_text stops at the first NUL.
  const char name[] = "boom.wav\0\0\0\0\0\0\0\0\0X";
  std::copy(name, name + 18, record.name.begin());
  record.data_offset = 0x30;
  // Nonzero, so that a codec that skipped this field or wrote a fixed 0 would fail here; zero31
  // does the same below.
  record.zero22 = 0x01020304;
  record.data_size = 0x40;
  record.sfxid = 3;
  record.zero31 = 9;
  uint8_t bytes[32];
  tonehoard::encode_sound_bank_sample(record, bytes);
  EXPECT_EQ(bytes[18], 0x30);
  EXPECT_EQ(bytes[26], 0x40);
  const auto back = tonehoard::decode_sound_bank_sample(bytes);
  EXPECT_EQ(back.name, record.name);
  EXPECT_EQ(back.data_offset, record.data_offset);
  EXPECT_EQ(back.zero22, record.zero22);
  EXPECT_EQ(back.data_size, record.data_size);
  EXPECT_EQ(back.sfxid, record.sfxid);
  EXPECT_EQ(back.zero31, record.zero31);
  EXPECT_EQ(tonehoard::stored_name_text(back.name), "boom.wav");
}

TEST(DatFile, NamesWithoutTheirNulKeepAll18BytesAsStoredAnd17AsBankName) {
  tonehoard::SampleName name;
  std::string full = "abcdefghijklmnopqr";
  std::copy(full.begin(), full.end(), name.begin());
  EXPECT_EQ(tonehoard::stored_name_text(name), full);
  EXPECT_EQ(tonehoard::bank_name_text(name), full.substr(0, 17));
}

// Decodes a bank built by the test builder, as the reader does from a file.
DatDirectory decode(const Bytes& bank) {
  // The trailer check has to come first: it fills data_area_size and size, which tell the second
  // call where the directory starts and how long it is.
  DatDirectory directory;
  uint32_t size = 0;
  EXPECT_EQ(tonehoard::check_dat_trailer(bank.data() + bank.size() - 238, bank.size(), directory, size), "");
  EXPECT_EQ(tonehoard::decode_dat_directory(bank.data() + directory.data_area_size, size, directory), "");
  return directory;
}

std::vector<std::string> paths_of(const std::vector<RawRecord>& records, const std::string& list) {
  const DatDirectory directory = decode(build_bank(Bytes(4096, 0), records));
  const auto plan = tonehoard::plan_unpacking(directory, list);
  std::vector<std::string> paths;
  // Records that share both name and bytes lead to one entry of files and so give the same path
  // twice. Index 0 belongs to record 0, which is no sample.
  for (size_t k = 1; k < plan.file_of_record.size(); ++k) paths.push_back(plan.files[plan.file_of_record[k]].path);
  return paths;
}

TEST(BankPlan, EqualNamesGoIntoNumberedSubfolders) {
  struct Case {
    const char* what;
    std::vector<RawRecord> records;
    std::string list;
    std::vector<std::string> paths;
  };
  // Where a substitute meets a real name, the real one wins whatever the order: "a b" would become
  // "a_b", but record 2 has that name, so it becomes "a_b~2". Record 3 has the same name at
  // another offset and goes into subfolder 2.
  const Case cases[] = {
      {"shared bytes, one file", {{"a.wav", 0, 16}, {"a.wav", 0, 16}}, "l.txt", {"a.wav", "a.wav"}},
      {"same name, other bytes", {{"a.wav", 0, 16}, {"a.wav", 16, 16}, {"a.wav", 32, 16}}, "l.txt",
       {"a.wav", "2/a.wav", "3/a.wav"}},
      {"equal ignoring case", {{"A.wav", 0, 16}, {"a.WAV", 16, 16}}, "l.txt", {"A.wav", "2/a.WAV"}},
      {"named like the list", {{"L.TXT", 0, 16}, {"b", 16, 16}}, "l.txt", {"2/L.TXT", "b"}},
      {"named like a subfolder", {{"a", 0, 16}, {"a", 16, 16}, {"2", 32, 16}}, "l.txt",
       {"a", "2/a", "2/2"}},
      // "2" moves down, which brings subfolder 3 into use, so "3" moves too.
      {"a chain of subfolder names",
       {{"a", 0, 16}, {"a", 16, 16}, {"2", 32, 16}, {"2", 48, 16}, {"3", 64, 16}}, "l.txt",
       {"a", "2/a", "2/2", "3/2", "2/3"}},
      {"a subfolder number that is the list's name", {{"a", 0, 16}, {"a", 16, 16}, {"a", 32, 16}}, "2",
       {"a", "3/a", "4/a"}},
      {"shared under two names", {{"a", 0, 16}, {"b", 0, 16}}, "l.txt", {"a", "b"}},
      {"unsafe names get substitutes", {{"a b", 0, 16}, {"a_b", 16, 16}, {"a b", 32, 16}}, "l.txt",
       {"a_b~2", "a_b", "2/a_b~2"}},
  };
  for (const auto& c : cases) EXPECT_EQ(paths_of(c.records, c.list), c.paths) << c.what;
}

TEST(BankPlan, SubfoldersInUseAreListedInOrder) {
  const DatDirectory directory =
      decode(build_bank(Bytes(64, 0), {{"a", 0, 16}, {"a", 16, 16}, {"a", 32, 16}, {"b", 48, 16}}));
  EXPECT_EQ(tonehoard::plan_unpacking(directory, "l.txt").subfolders, (std::vector<std::string>{"2", "3"}));
}

TEST(BankPlan, ManyUnsafeNamesOfOneSubstituteStayDistinct) {
  std::vector<RawRecord> records;
  // Names are the single bytes 1 to 31, which differ but all become "_". They are told apart by
  // suffix, not by subfolder: the nth gets "~n", and the first stays bare.
  for (int i = 1; i < 32; ++i) records.push_back({std::string(1, static_cast<char>(i)), uint32_t(16 * i), 16});
  const auto paths = paths_of(records, "l.txt");
  EXPECT_EQ(paths[0], "_");
  EXPECT_EQ(paths[1], "_~2");
  EXPECT_EQ(paths[30], "_~31");
}

TEST(SoundListWriter, WritesTheHeaderAndOneLinePerEntry) {
  EXPECT_EQ(tonehoard::encode_soundlist("from x", {{"a.wav", 3}, {"2/a.wav", 255}, {"b", 0}}),
            "from x\na.wav 3\n2/a.wav 255\nb 0\n");
  EXPECT_EQ(tonehoard::encode_soundlist("empty", {}), "empty\n");
}

}  // namespace
