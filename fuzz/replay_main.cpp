// Runs a fuzz target's entry point once on every file named on the command
// line, or found in a folder named there: the committed seeds and the
// inputs of faults that fuzzing found. Built with any compiler, without
// libFuzzer, so that the ordinary test builds (the sanitizer build among
// them) replay every regression input as a test.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

std::vector<std::filesystem::path> inputs_of(int argc, char** argv) {
  std::vector<std::filesystem::path> inputs;
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path named = argv[i];
    if (!std::filesystem::exists(named)) continue;  // a target without regression inputs yet
    if (!std::filesystem::is_directory(named)) {
      inputs.push_back(named);
      continue;
    }
    std::vector<std::filesystem::path> found;
    for (const auto& item : std::filesystem::directory_iterator(named)) {
      if (item.is_regular_file()) found.push_back(item.path());
    }
    std::sort(found.begin(), found.end());
    inputs.insert(inputs.end(), found.begin(), found.end());
  }
  return inputs;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::filesystem::path> inputs = inputs_of(argc, argv);
  LLVMFuzzerInitialize(&argc, &argv);
  for (const auto& input : inputs) {
    // Standard output is silenced; progress goes to standard error, so that
    // a failing run names the input it failed on.
    std::fprintf(stderr, "replaying %s\n", input.string().c_str());
    const std::string bytes = fuzz_support::read_whole_file(input.string());
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }
  std::fprintf(stderr, "replayed %zu inputs\n", inputs.size());
  return 0;
}
