#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "export_list.h"
#include "large_block.h"

namespace {

using dirsmith::ExportEntry;
using dirsmith::ExportSlots;

struct Symbol {
  uint16_t segment;
  uint32_t offset;
  std::string name;
};

// The list as the .MAP reader leaves it, with dstname already filled when
// the test is about sorting or checking.
std::unique_ptr<ExportSlots> make_list(const std::vector<Symbol>& symbols) {
  auto slots = std::make_unique<ExportSlots>();
  for (size_t i = 0; i < symbols.size(); ++i) {
    ExportEntry* entry = dirsmith::new_export_entry(*slots, static_cast<int32_t>(i));
    entry->segment = symbols[i].segment;
    entry->offset = symbols[i].offset;
    dirsmith::set_export_names(*slots, *entry, symbols[i].name.c_str(), symbols[i].name.c_str());
  }
  return slots;
}

int32_t count_of(const std::vector<Symbol>& symbols) { return static_cast<int32_t>(symbols.size()); }

std::string with_prefix(const std::string& name, const char* prefix) {
  char dest[256];
  std::memset(dest, 'Z', sizeof dest);
  return dirsmith::get_name_with_prefix(dest, name.c_str(), prefix);
}

TEST(ExportNames, ThePrefixGoesBehindTheDecorationLead) {
  const struct {
    const char* name;
    const char* expected;
  } cases[] = {
      {"Run", "my_Run"},
      {"?Run@@YAXXZ", "?my_Run@@YAXXZ"},
      {"@Run@8", "@my_Run@8"},
      {"??0Obj@@QAE@XZ", "??my_0Obj@@QAE@XZ"},
      {"a@b", "a@my_b"},      // the second character alone decides a two-character lead
      {"_?x", "_?my_x"},
      {"x", "my_x"},          // too short for a lead
      {"?", "my_?"},
      {"", "my_"},
      {"?@", "?@my_"},
  };
  for (const auto& c : cases) EXPECT_EQ(with_prefix(c.name, "my_"), c.expected) << c.name;
}

TEST(ExportNames, TheResultKeepsAtMost254Characters) {
  const std::string longest(255, 'n');
  EXPECT_EQ(with_prefix(longest, ""), std::string(254, 'n'));
  EXPECT_EQ(with_prefix(longest, "my_"), "my_" + std::string(251, 'n'));
  // A prefix longer than the limit is cut too, the lead still in front.
  const std::string huge_prefix(300, 'p');
  EXPECT_EQ(with_prefix("?Run", huge_prefix.c_str()), "?" + std::string(253, 'p'));
}

TEST(ExportNames, FillingSetsEveryDstnameFromItsSrcname) {
  auto slots = make_list({{1, 0, "Run"}, {1, 4, "@Fast@8"}, {2, 0, "x"}});
  for (int i = 0; i < 3; ++i) dirsmith::set_export_dstname(*slots, *(*slots)[i], "stale", 5);
  dirsmith::export_fill_dstnames(*slots, 3, "my_");
  EXPECT_STREQ((*slots)[0]->dstname, "my_Run");
  EXPECT_STREQ((*slots)[1]->dstname, "@my_Fast@8");
  EXPECT_STREQ((*slots)[2]->dstname, "my_x");
  EXPECT_STREQ((*slots)[0]->srcname, "Run");
}

// The writers take a name's bytes by its kept length, so every way of
// setting a name must keep the length of the text it leaves.
TEST(ExportNames, EveryNameKeepsTheLengthOfItsText) {
  auto slots = make_list({{1, 0, "Run"}, {1, 4, ""}, {1, 8, std::string(300, 's')}});
  const auto expect_lengths = [&slots](size_t slot, const char* what) {
    const ExportEntry& entry = *(*slots)[slot];
    EXPECT_EQ(entry.srcname_length, std::strlen(entry.srcname)) << what << " " << slot;
    EXPECT_EQ(entry.dstname_length, std::strlen(entry.dstname)) << what << " " << slot;
  };
  for (size_t slot = 0; slot < 3; ++slot) expect_lengths(slot, "set");
  EXPECT_EQ((*slots)[2]->srcname_length, 255);
  EXPECT_EQ((*slots)[2]->dstname_length, 254);

  dirsmith::export_fill_dstnames(*slots, 3, "");
  for (size_t slot = 0; slot < 3; ++slot) expect_lengths(slot, "without a prefix");
  EXPECT_EQ((*slots)[0]->dstname, (*slots)[0]->srcname);  // shared, not copied
  EXPECT_STREQ((*slots)[2]->dstname, std::string(254, 's').c_str());  // too long to share: cut

  dirsmith::export_fill_dstnames(*slots, 3, "my_");
  for (size_t slot = 0; slot < 3; ++slot) expect_lengths(slot, "with a prefix");
  EXPECT_EQ((*slots)[0]->dstname_length, 6);

  ExportEntry& entry = *(*slots)[1];
  dirsmith::set_export_srcname(*slots, entry, "abcdef", 4);
  dirsmith::share_srcname_as_dstname(entry);
  EXPECT_STREQ(entry.dstname, "abcd");
  EXPECT_EQ(entry.dstname_length, 4);
}

std::vector<std::string> names_and_offsets(const ExportSlots& slots, int32_t count) {
  std::vector<std::string> result;
  for (int32_t i = 0; i < count; ++i) result.push_back(std::string(slots[i]->dstname) + "@" + std::to_string(slots[i]->offset));
  return result;
}

TEST(ExportSort, StrcmpOrderStableForEqualNames) {
  const std::vector<Symbol> symbols = {{1, 0, "foo"}, {1, 1, "Foo"}, {1, 2, "_b"}, {1, 3, "\xC3\xA9t\xC3\xA9"},
                                       {1, 4, "Foo"}, {1, 5, "a"},   {1, 6, "Foo"}, {1, 7, "A"}};
  auto slots = make_list(symbols);
  dirsmith::export_sort(*slots, count_of(symbols));
  // Upper case before '_' before lower case; bytes above 0x7F last.
  EXPECT_EQ(names_and_offsets(*slots, count_of(symbols)),
            (std::vector<std::string>{"A@7", "Foo@1", "Foo@4", "Foo@6", "_b@2", "a@5", "foo@0",
                                      "\xC3\xA9t\xC3\xA9@3"}));
}

TEST(ExportSort, SortsOnlyTheUsedSlots) {
  auto slots = make_list({{1, 0, "b"}, {1, 1, "a"}, {1, 2, "0"}});
  dirsmith::export_sort(*slots, 2);
  EXPECT_EQ(names_and_offsets(*slots, 3), (std::vector<std::string>{"a@1", "b@0", "0@2"}));
  dirsmith::export_sort(*slots, 1);
  dirsmith::export_sort(*slots, 0);
  EXPECT_EQ(names_and_offsets(*slots, 3), (std::vector<std::string>{"a@1", "b@0", "0@2"}));
}

// The sort must give what a stable sort with strcmp gives, and move every
// field with its name.
void expect_stable_strcmp_order(const std::vector<Symbol>& list, int round) {
  std::vector<Symbol> expected = list;
  std::stable_sort(expected.begin(), expected.end(), [](const Symbol& a, const Symbol& b) {
    return std::strcmp(a.name.c_str(), b.name.c_str()) < 0;
  });
  auto slots = make_list(list);
  std::vector<const ExportEntry*> objects;
  for (size_t i = 0; i < list.size(); ++i) objects.push_back((*slots)[i]);
  dirsmith::export_sort(*slots, count_of(list));
  for (size_t i = 0; i < list.size(); ++i) {
    const ExportEntry& entry = *(*slots)[i];
    ASSERT_EQ(entry.dstname, expected[i].name) << round << " " << i;
    ASSERT_EQ(entry.dstname_length, expected[i].name.size());  // the lengths move with the names
    ASSERT_EQ(entry.srcname, expected[i].name);
    ASSERT_EQ(entry.srcname_length, expected[i].name.size());
    ASSERT_EQ(entry.offset, expected[i].offset);  // the offset tells equal names apart
    ASSERT_EQ(entry.segment, expected[i].segment);
    ASSERT_EQ((*slots)[i], objects[i]);  // contents move, each slot keeps its entry
  }
}

// Names that run on past the 16 bytes the sort keys hold, share long
// prefixes, repeat, or carry bytes above 0x7F.
TEST(ExportSort, AgreesWithAStableStrcmpSortOnRandomLists) {
  const std::string stems[] = {"", "a", "_function_", "_function_name_0", "?Long@@Class@@Name@@", "\xC3\xA9"};
  std::mt19937 random(2024);
  for (int round = 0; round < 200; ++round) {
    std::vector<Symbol> list(random() % 60);
    for (size_t i = 0; i < list.size(); ++i) {
      std::string name = stems[random() % std::size(stems)];
      for (int tail = static_cast<int>(random() % 4); tail > 0; --tail) name += "Aa_\x80z"[random() % 5];
      list[i] = {static_cast<uint16_t>(random() % 4), static_cast<uint32_t>(i), name};
    }
    expect_stable_strcmp_order(list, round);
  }
}

// The sort tells names apart by their first 16 bytes as numbers, split
// where the radix passes stop, and by strcmp beyond: names that end at or
// near those places, that run on past them, and that are equal.
TEST(ExportSort, NamesEndingNearTheKeyBoundariesAndEqualNames) {
  const std::string twelve = "_playerSomet";
  const std::string fourteen = "_playerSomethi";  // alike as far as the second numbers go
  const std::string sixteen = "_playerSomething";
  const std::vector<std::string> names = {
      sixteen + "12",  sixteen + "1",   sixteen,         sixteen + "12",  sixteen + "\x80", sixteen + "!",
      twelve + "hinf", twelve + "hin",  twelve + "hing", twelve + "hinh", twelve,           twelve + "h",
      "_player",       "_playe",        "_playerS",      "_playerS\x01",  "_playerR~",       "_playerSo",
      "_",             "",              "_playerSomething12",            sixteen + "12",   "_playerS",
      fourteen + "b",  fourteen + "ab", fourteen,        fourteen + "a",  fourteen + "a",   twelve + "hj",
  };
  std::vector<Symbol> list;
  for (size_t i = 0; i < names.size(); ++i) list.push_back({static_cast<uint16_t>(1 + i % 3), static_cast<uint32_t>(i), names[i]});
  expect_stable_strcmp_order(list, 0);
  // Many members in one run of a shared prefix, in both directions.
  std::vector<Symbol> run;
  for (int i = 0; i < 300; ++i) {
    const std::string name = sixteen + std::to_string((i * 7919) % 100) + (i % 3 == 0 ? "" : "x");
    run.push_back({1, static_cast<uint32_t>(i), name});
  }
  expect_stable_strcmp_order(run, 1);
  std::reverse(run.begin(), run.end());
  expect_stable_strcmp_order(run, 2);
}

// Long lists whose names are the same but for a few bytes at one place:
// the sort reads only the bits in which the names differ, and names alike
// in their first 7 bytes but not in the 8th or later must still come in
// order. Each round varies the bytes from `first` on, over an alphabet
// with bytes above 0x7F, the NUL (a shorter name) and repeats.
TEST(ExportSort, AgreesWithAStableStrcmpSortWhereNamesDifferInFewBytes) {
  const std::string alphabet("\x01 09AZaz\x7F\x80\xFF", 12);
  std::mt19937 random(77);
  for (int round = 0; round < 40; ++round) {
    const size_t first = random() % 20;
    const size_t varied = 1 + random() % 3;
    std::vector<Symbol> list(1 + random() % 3000);
    for (size_t i = 0; i < list.size(); ++i) {
      std::string name(first, '_');
      for (size_t k = 0; k < varied; ++k) name += alphabet[random() % alphabet.size()];
      name += std::string(random() % 3, 'q');
      name.erase(std::find(name.begin(), name.end(), '\0'), name.end());
      list[i] = {static_cast<uint16_t>(random() % 4), static_cast<uint32_t>(i), name};
    }
    expect_stable_strcmp_order(list, round);
  }
}

TEST(ExportSlots, NewEntriesAreEmptyAndReplaceWhatTheSlotHeld) {
  auto slots = std::make_unique<ExportSlots>();
  ExportEntry* first = dirsmith::new_export_entry(*slots, 5);
  EXPECT_EQ((*slots)[5], first);
  first->segment = 2;
  first->offset = 0x10;
  first->name_rva = 0x5000;
  dirsmith::set_export_names(*slots, *first, "Run", "my_Run");
  ExportEntry* again = dirsmith::new_export_entry(*slots, 5);
  EXPECT_EQ((*slots)[5], again);
  EXPECT_EQ(again->segment, 0);
  EXPECT_EQ(again->offset, 0u);
  EXPECT_EQ(again->name_rva, 0u);
  EXPECT_STREQ(again->srcname, "");
  EXPECT_STREQ(again->dstname, "");
  EXPECT_EQ((*slots)[4], nullptr);
  dirsmith::new_export_entry(*slots, dirsmith::MAX_EXPORTS - 1);
  dirsmith::clear_export_slots(*slots);
  for (const ExportEntry* slot : *slots) ASSERT_EQ(slot, nullptr);
}

// A long list announced takes its entries and the first of its names in
// one block; its names go on in blocks of their own once that room is
// full, and a second list after clearing uses the room again. A short one
// announced is made as if unannounced.
TEST(ExportSlots, AnnouncedListsKeepEveryName) {
  const auto name_of = [](int32_t list, int32_t slot) {
    return std::to_string(list) + "_" + std::to_string(slot) + std::string(static_cast<size_t>(slot % 200), 'n');
  };
  const auto fill = [&name_of](ExportSlots& slots, int32_t list, int32_t count) {
    for (int32_t slot = 0; slot < count; ++slot) {
      ExportEntry* entry = dirsmith::new_export_entry(slots, slot);
      const std::string name = name_of(list, slot);
      dirsmith::set_export_srcname(slots, *entry, name.data(), name.size());
    }
  };
  const auto check = [&name_of](const ExportSlots& slots, int32_t list, int32_t count) {
    for (int32_t slot = 0; slot < count; ++slot) {
      const ExportEntry& entry = *slots[static_cast<size_t>(slot)];
      ASSERT_EQ(std::string(entry.srcname, entry.srcname_length), name_of(list, slot)) << slot;
      ASSERT_EQ(entry.srcname[entry.srcname_length], '\0') << slot;
    }
  };
  auto slots = std::make_unique<ExportSlots>();
  dirsmith::expect_export_entries(*slots, dirsmith::MAX_EXPORTS - 1);
  const auto* block = reinterpret_cast<const char*>(slots->store.get());
  // More than 3 MiB of names: the room behind the entries fills up.
  fill(*slots, 1, dirsmith::MAX_EXPORTS - 1);
  EXPECT_GE((*slots)[0]->srcname, block);
  EXPECT_LT((*slots)[0]->srcname, block + dirsmith::kLargePageBytes);
  check(*slots, 1, dirsmith::MAX_EXPORTS - 1);
  dirsmith::clear_export_slots(*slots);
  fill(*slots, 2, 5000);
  check(*slots, 2, 5000);

  auto short_list = std::make_unique<ExportSlots>();
  dirsmith::expect_export_entries(*short_list, 100);
  EXPECT_EQ(short_list->store, nullptr);
  fill(*short_list, 3, 100);
  check(*short_list, 3, 100);
}

TEST(DuplicateNames, NeighboursEqualIgnoringCase) {
  const struct {
    std::vector<Symbol> sorted;
    int32_t expected;
  } cases[] = {
      {{{1, 0, "Foo"}, {1, 1, "foo"}}, 0},
      {{{1, 0, "Foo"}, {1, 1, "Goo"}, {1, 2, "foo"}}, -1},  // Goo sorts between them
      {{{1, 0, "A"}, {1, 1, "B"}, {1, 2, "C"}, {1, 3, "c"}}, 2},
      {{{1, 0, "A"}, {1, 1, "a"}, {1, 2, "C"}, {1, 3, "c"}}, 0},
      {{{1, 0, "ab"}, {1, 1, "abc"}}, -1},
      {{{1, 0, "x["}, {1, 1, "x{"}}, -1},  // only ASCII letters fold
      {{{1, 0, "only"}}, -1},
      {{}, -1},
  };
  for (const auto& c : cases) {
    auto slots = make_list(c.sorted);
    EXPECT_EQ(dirsmith::find_dupename(*slots, count_of(c.sorted)), c.expected);
  }
}

// Two names of one length that differ in one byte, at every place of
// names up to 40 bytes long: only a capital and its small letter make them
// duplicates; '@' and '`', '[' and '{', and bytes above 0x7F that differ
// as those letters do, never.
TEST(DuplicateNames, OneDifferingByteAtEveryPlace) {
  const struct {
    char first, second;
    bool duplicates;
  } pairs[] = {{'A', 'a', true},   {'z', 'Z', true},         {'M', 'm', true},  {'@', '`', false},
               {'[', '{', false},  {'\xC1', '\xE1', false}, {'a', 'b', false}, {'A', 'B', false}};
  for (size_t length = 1; length <= 40; ++length) {
    for (size_t place = 0; place < length; ++place) {
      for (const auto& pair : pairs) {
        std::string first(length, 'q');
        std::string second = first;
        first[place] = pair.first;
        second[place] = pair.second;
        auto slots = make_list({{1, 0, first}, {1, 1, second}});
        EXPECT_EQ(dirsmith::find_dupename(*slots, 2), pair.duplicates ? 0 : -1)
            << "length " << length << ", place " << place << ": " << first << " " << second;
      }
    }
  }
}

TEST(DuplicateOffsets, LowestIndexSharingSegmentAndOffset) {
  const struct {
    std::vector<Symbol> list;
    int32_t expected;
  } cases[] = {
      {{{1, 0x10, "A"}, {1, 0x10, "B"}}, 0},
      {{{1, 0x10, "A"}, {2, 0x10, "B"}}, -1},  // other segment
      {{{1, 0x10, "A"}, {1, 0x20, "B"}, {1, 0x20, "C"}, {1, 0x10, "D"}}, 0},
      {{{1, 0x30, "A"}, {1, 0x20, "B"}, {1, 0x40, "C"}, {1, 0x20, "D"}}, 1},
      {{{3, 0x5, "A"}, {1, 0x9, "B"}, {2, 0x7, "C"}, {1, 0x9, "D"}, {3, 0x5, "E"}}, 0},
      {{{0x41, 0x10, "A"}, {1, 0x10, "B"}}, -1},  // the whole segment number counts
      // The widest numbers: no bit of segment or offset is lost.
      {{{0xFFFF, 0xFFFFFFFF, "A"}, {0x7FFF, 0xFFFFFFFF, "B"}, {0xFFFF, 0x7FFFFFFF, "C"}}, -1},
      {{{1, 0, "A"}, {0xFFFF, 0xFFFFFFFF, "B"}, {0xFFFF, 0xFFFFFFFF, "C"}}, 1},
      {{{1, 0, "only"}}, -1},
      {{}, -1},
  };
  for (const auto& c : cases) {
    auto slots = make_list(c.list);
    EXPECT_EQ(dirsmith::find_dupeoffs(*slots, count_of(c.list)), c.expected);
  }
}

// The pairwise search by definition, to compare against on random lists.
int32_t find_dupeoffs_by_pairs(const std::vector<Symbol>& list) {
  for (size_t i = 0; i < list.size(); ++i) {
    for (size_t j = 0; j < list.size(); ++j) {
      if (i != j && list[i].segment == list[j].segment && list[i].offset == list[j].offset) {
        return static_cast<int32_t>(i);
      }
    }
  }
  return -1;
}

TEST(DuplicateOffsets, AgreesWithThePairwiseSearchOnRandomLists) {
  std::mt19937 random(12345);
  for (int round = 0; round < 300; ++round) {
    std::vector<Symbol> list(random() % 40);
    for (auto& symbol : list) {
      symbol.segment = static_cast<uint16_t>(1 + random() % 3);
      symbol.offset = random() % 60;
      symbol.name = "n";
    }
    auto slots = make_list(list);
    ASSERT_EQ(dirsmith::find_dupeoffs(*slots, count_of(list)), find_dupeoffs_by_pairs(list)) << round;
  }
}

}  // namespace
