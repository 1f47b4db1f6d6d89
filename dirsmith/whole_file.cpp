#include "whole_file.h"

#include <cstdlib>
#include <limits>
#include <new>
#include <utility>

#include "atomic_output.h"
#include "run_flags.h"

namespace dirsmith {

void print_message_line(const char* text) { std::printf("%s\n", text); }

void print_verbose_hint(const char* text) {
  if (verbose) print_message_line(text);
}

void abort_on_memory_error() {
  print_message_line("Memory allocation error!");
  std::fflush(stdout);
  std::abort();
}

long file_length_opened(std::FILE* file) {
  if (file == nullptr) return -1;
  const long position = std::ftell(file);
  if (position < 0 || std::fseek(file, 0, SEEK_END) != 0) return -1;
  const long length = std::ftell(file);
  if (std::fseek(file, position, SEEK_SET) != 0) return -1;
  return length;
}

int32_t read_file_to_memory(const char* fname, FileImage& image) {
  image = FileImage{};
  std::FILE* file = std::fopen(fname, "rb");
  if (file == nullptr) {
    std::printf("Can't open '%s' for reading!\n", fname);
    return -1;
  }
  // The image length is a signed 32-bit count; a longer file is refused
  // before anything is allocated for it.
  const long length = file_length_opened(file);
  if (length <= 0 || length > std::numeric_limits<int32_t>::max()) {
    std::printf("Read error in '%s'.\n", fname);
    std::fclose(file);
    return -4;
  }
  try {
    image.bytes.assign(static_cast<size_t>(length) + kImageSlack, 0);
  } catch (const std::bad_alloc&) {
    std::printf("Cannot reserve memory to load '%s'.\n", fname);
    std::fclose(file);
    return -3;
  }
  if (std::fread(image.data(), 1, static_cast<size_t>(length), file) != static_cast<size_t>(length)) {
    std::printf("Read error in '%s'.\n", fname);
    std::fclose(file);
    image = FileImage{};
    return -4;
  }
  std::fclose(file);
  image.length = static_cast<int32_t>(length);
  return image.length;
}

Status write_file_from_memory(const char* fname, FileImage& image) {
  const FileImage owned = std::exchange(image, FileImage{});
  OutputFile out;
  if (!open_output_file(out, fname)) {
    std::printf("Can't open '%s' for writing!\n", fname);
    print_verbose_hint("Check if it's not read-only, and you have rights to write it.");
    return -1;
  }
  const size_t length = owned.length > 0 ? static_cast<size_t>(owned.length) : 0;
  bool ok = std::fwrite(owned.data(), 1, length, out.stream) == length;
  if (ok) {
    ok = commit_output_file(out);
  } else {
    discard_output_file(out);
  }
  if (!ok) {
    std::printf("Write error in '%s'.\n", fname);
    return -5;
  }
  return 0;
}

}  // namespace dirsmith
