#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture_output.h"
#include "options.h"
#include "run_flags.h"
#include "screens.h"

namespace {

using dirsmith::OwnedText;
using dirsmith::ProgramOptions;
using testing_support::capture_output;
using testing_support::Captured;

std::string text_of(const OwnedText& text) { return text == nullptr ? "<absent>" : text.get(); }

// Parses `args` (the program name is added in front) into `opts`; `err`
// holds getopt_long's diagnostics. The argument strings outlive the parse,
// as the borrowed prefix needs.
Captured<int> parse(ProgramOptions& opts, std::vector<std::string>& args) {
  args.insert(args.begin(), "dirsmith");
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  return capture_output(
      [&] { return dirsmith::load_command_line_options(opts, static_cast<int>(args.size()), argv.data()); });
}

struct AcceptedCase {
  std::vector<std::string> args;
  const char* inp;
  const char* out;
  const char* map;
  const char* def;
  const char* rmap;
  const char* modname;
  const char* prefix;
  const char* def_format;
  int verbose;
  int extract;
};

const AcceptedCase kAccepted[] = {
    {{"game.exe"}, "game.exe", "game.dll", "game.map", "game.def", "<absent>", "game", "", "<absent>", 0, 0},
    // In place by default: the output name equals the input name.
    {{"game.dll"}, "game.dll", "game.dll", "game.map", "game.def", "<absent>", "game", "", "<absent>", 0, 0},
    {{"a.exe"}, "a.exe", "a.exe.dll", "a.exe.map", "a.exe.def", "<absent>", "a.exe", "", "<absent>", 0, 0},
    // The .DEF file and module name follow the output, the .MAP file the input.
    {{"-o", "out/lib.dll", "src/game.exe"}, "src/game.exe", "out/lib.dll", "src/game.map", "out/lib.def",
     "<absent>", "lib", "", "<absent>", 0, 0},
    // Arguments glued to the letter, options behind the file name.
    {{"game.exe", "-mx.map", "-fy.def", "-nMod", "-rz.rmap", "-emslib", "-pmy_", "-v", "-x"}, "game.exe",
     "game.dll", "x.map", "y.def", "z.rmap", "Mod", "my_", "mslib", 1, 1},
    // Long options with '=' or the next argument, and unique abbreviations.
    {{"--output=o.dll", "--map", "m.map", "--def=d.def", "--modname", "N", "--rmap=r.rmap", "--deff", "plain",
      "--prefix=pre_", "--verb", "--ext", "in.exe"},
     "in.exe", "o.dll", "m.map", "d.def", "r.rmap", "N", "pre_", "plain", 1, 1},
    // A one-letter body keeps its extension in the derived .DEF name.
    {{"--mod=M", "--out", "q.dll", "in.exe"}, "in.exe", "q.dll", "in.map", "q.dll.def", "<absent>", "M", "",
     "<absent>", 0, 0},
    // A later occurrence replaces an earlier one.
    {{"-p", "one_", "-p", "two_", "-o", "a1.dll", "-o", "a2.dll", "in.exe"}, "in.exe", "a2.dll", "in.map",
     "a2.def", "<absent>", "a2", "two_", "<absent>", 0, 0},
};

TEST(CommandLine, AcceptedLinesGiveTheseNames) {
  auto opts = std::make_unique<ProgramOptions>();
  for (const auto& c : kAccepted) {
    std::vector<std::string> args = c.args;
    SCOPED_TRACE(testing::PrintToString(c.args));
    const auto parsed = parse(*opts, args);
    EXPECT_EQ(parsed.result, 1);
    EXPECT_EQ(parsed.out, "");
    EXPECT_EQ(parsed.err, "");
    EXPECT_EQ(text_of(opts->fname_inp), c.inp);
    EXPECT_EQ(text_of(opts->fname_out), c.out);
    EXPECT_EQ(text_of(opts->fname_map), c.map);
    EXPECT_EQ(text_of(opts->fname_def), c.def);
    EXPECT_EQ(text_of(opts->fname_rmap), c.rmap);
    EXPECT_EQ(text_of(opts->modname), c.modname);
    EXPECT_STREQ(opts->prefix, c.prefix);
    EXPECT_EQ(text_of(opts->def_format), c.def_format);
    EXPECT_EQ(dirsmith::verbose, c.verbose);
    EXPECT_EQ(dirsmith::extract, c.extract);
  }
  dirsmith::free_prog_options(*opts);
}

TEST(CommandLine, ThePrefixIsTheArgumentItselfNotACopy) {
  ProgramOptions opts;
  std::vector<std::string> args = {"-p", "my_", "game.exe"};
  ASSERT_EQ(parse(opts, args).result, 1);
  EXPECT_EQ(opts.prefix, args[2].c_str());
}

// --allow-aliases has no letter; each parse starts without it.
TEST(CommandLine, AllowAliasesIsALongOptionOfItsOwn) {
  const struct {
    std::vector<std::string> args;
    bool allow_aliases;
  } cases[] = {
      {{"game.exe"}, false},
      {{"--allow-aliases", "game.exe"}, true},
      {{"game.exe", "--allow"}, true},  // a unique abbreviation
      {{"-x", "game.dll"}, false},
  };
  ProgramOptions opts;
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    SCOPED_TRACE(testing::PrintToString(c.args));
    const auto parsed = parse(opts, args);
    EXPECT_EQ(parsed.result, 1);
    EXPECT_EQ(parsed.err, "");
    EXPECT_EQ(opts.allow_aliases, c.allow_aliases);
    EXPECT_EQ(text_of(opts.fname_map), "game.map");
  }
  dirsmith::free_prog_options(opts);
}

// How the symbol file is read: long options only, each parse starting
// from auto with neither flag.
TEST(CommandLine, MapReadingOptions) {
  using dirsmith::MapForm;
  const struct {
    std::vector<std::string> args;
    MapForm form;
    bool statics;
    bool strip_underscore;
  } cases[] = {
      {{"game.exe"}, MapForm::kAuto, false, false},
      {{"--map-format=plain", "game.exe"}, MapForm::kPlain, false, false},
      {{"--map-format", "linker", "--map-statics", "game.exe"}, MapForm::kLinker, true, false},
      {{"game.exe", "--map-format=nm", "--strip-underscore"}, MapForm::kNm, false, true},
      {{"--map-format=nm", "--map-format=auto", "game.exe"}, MapForm::kAuto, false, false},  // the last counts
      {{"--map-f=linker", "--map-s", "--strip", "game.exe"}, MapForm::kLinker, true, true},  // abbreviations
      {{"game.exe"}, MapForm::kAuto, false, false},  // nothing left from the parse before
  };
  ProgramOptions opts;
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    SCOPED_TRACE(testing::PrintToString(c.args));
    const auto parsed = parse(opts, args);
    EXPECT_EQ(parsed.result, 1);
    EXPECT_EQ(parsed.out, "");
    EXPECT_EQ(parsed.err, "");
    EXPECT_EQ(opts.map_reading.form, c.form);
    EXPECT_EQ(opts.map_reading.statics, c.statics);
    EXPECT_EQ(opts.map_reading.strip_underscore, c.strip_underscore);
    EXPECT_EQ(text_of(opts.fname_map), "game.map");
  }
  dirsmith::free_prog_options(opts);
}

struct RejectedCase {
  std::vector<std::string> args;
  const char* out;
  const char* err;  // glibc's own wording
};

const RejectedCase kRejected[] = {
    {{}, "Incorrectly specified input file name.\n", ""},
    {{"a.exe", "b.exe"}, "Incorrectly specified input file name.\n", ""},
    {{"-v"}, "Incorrectly specified input file name.\n", ""},
    {{"-z", "a.exe"}, "", "dirsmith: invalid option -- 'z'\n"},
    {{"--bogus", "a.exe"}, "", "dirsmith: unrecognized option '--bogus'\n"},
    {{"a.exe", "-o"}, "", "dirsmith: option requires an argument -- 'o'\n"},
    {{"a.exe", "--map"}, "", "dirsmith: option '--map' requires an argument\n"},
    // --de could be --def or --deff.
    {{"--de=x", "a.exe"}, "", "dirsmith: option '--de=x' is ambiguous; possibilities: '--def' '--deff'\n"},
    // An unknown form is refused by the program itself; the forms are
    // named in full, in lower case.
    {{"--map-format=gnu", "a.exe"}, "Unknown .MAP file form 'gnu': use auto, plain, linker or nm.\n", ""},
    {{"--map-format=NM", "a.exe"}, "Unknown .MAP file form 'NM': use auto, plain, linker or nm.\n", ""},
    {{"--map-format=", "a.exe"}, "Unknown .MAP file form '': use auto, plain, linker or nm.\n", ""},
    {{"a.exe", "--map-format"}, "", "dirsmith: option '--map-format' requires an argument\n"},
    {{"--map-statics=yes", "a.exe"}, "", "dirsmith: option '--map-statics' doesn't allow an argument\n"},
    // --map names its file only in full now: --ma and --map- could be
    // --map-format or --map-statics too.
    {{"--ma=x.map", "a.exe"}, "",
     "dirsmith: option '--ma=x.map' is ambiguous; possibilities: '--map' '--map-format' '--map-statics'\n"},
};

TEST(CommandLine, RejectedLinesReturnZeroWithTheirReason) {
  ProgramOptions opts;
  for (const auto& c : kRejected) {
    std::vector<std::string> args = c.args;
    SCOPED_TRACE(testing::PrintToString(c.args));
    const auto parsed = parse(opts, args);
    EXPECT_EQ(parsed.result, 0);
    EXPECT_EQ(parsed.out, c.out);
#ifdef __GLIBC__
    EXPECT_EQ(parsed.err, c.err);
#else
    EXPECT_EQ(parsed.err.empty(), std::string(c.err).empty());
#endif
  }
}

TEST(CommandLine, ClearingSetsEveryTextAbsentAndThePrefixEmpty) {
  ProgramOptions opts;
  std::vector<std::string> args = {"-p", "x_", "-r", "a.rmap", "-e", "mslib", "a.exe"};
  ASSERT_EQ(parse(opts, args).result, 1);
  dirsmith::clear_prog_options(opts);
  EXPECT_EQ(opts.fname_inp, nullptr);
  EXPECT_EQ(opts.fname_out, nullptr);
  EXPECT_EQ(opts.fname_map, nullptr);
  EXPECT_EQ(opts.fname_def, nullptr);
  EXPECT_EQ(opts.fname_rmap, nullptr);
  EXPECT_EQ(opts.modname, nullptr);
  EXPECT_EQ(opts.def_format, nullptr);
  EXPECT_STREQ(opts.prefix, "");
}

TEST(CommandLine, OnlyTheExactTextMslibSelectsThatFormat) {
  EXPECT_EQ(dirsmith::get_def_format("mslib"), 1);
  for (const char* other : {"MSLIB", "MsLib", "mslib ", "mslib2", "msli", "", "plain"}) {
    EXPECT_EQ(dirsmith::get_def_format(other), 0) << other;
  }
  EXPECT_EQ(dirsmith::get_def_format(nullptr), 0);
}

TEST(CommandLine, BannerAndUsageScreen) {
  const auto shown = capture_output([] {
    dirsmith::show_head();
    dirsmith::show_usage("/usr/local/bin\\tools/dirsmith.exe");
  });
  EXPECT_EQ(shown.err, "");
  EXPECT_EQ(shown.out,
            dirsmith_testing::kBanner + dirsmith_testing::usage_screen("dirsmith.exe"));
}

}  // namespace
