// A stand-in program for the run_program tests: prints its name, its
// arguments and its working folder, one per line, writes one line to
// standard error, and exits with the number given as its first argument.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
  std::printf("name=%s\n", std::filesystem::path(argv[0]).filename().string().c_str());
  for (int i = 1; i < argc; ++i) std::printf("arg=[%s]\n", argv[i]);
  std::printf("cwd=%s\n", std::filesystem::current_path().filename().string().c_str());
  std::fprintf(stderr, "to stderr\n");
  return argc > 1 ? std::atoi(argv[1]) : 0;
}
