#include "common/file_length.h"

namespace tabulon {
namespace {

int64_t tell_position(std::FILE* file) {
#ifdef _WIN32
  return _ftelli64(file);
#else
  return static_cast<int64_t>(ftello(file));
#endif
}

bool seek_position(std::FILE* file, int64_t offset, int whence) {
#ifdef _WIN32
  return _fseeki64(file, offset, whence) == 0;
#else
  return fseeko(file, static_cast<off_t>(offset), whence) == 0;
#endif
}

}  // namespace

int64_t file_length_opened(std::FILE* file) {
  if (file == nullptr) return -1;
  const int64_t position = tell_position(file);
  if (position < 0 || !seek_position(file, 0, SEEK_END)) return -1;
  const int64_t length = tell_position(file);
  if (!seek_position(file, position, SEEK_SET)) return -1;
  return length;
}

}  // namespace tabulon
