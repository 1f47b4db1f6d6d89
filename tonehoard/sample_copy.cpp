#include "sample_copy.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/file_length.h"

#ifdef __linux__
#include <unistd.h>
#endif

namespace tonehoard {

namespace {

// Small enough to stay in the processor's cache between the read and the write.
constexpr size_t COPY_PIECE = 128 * 1024;

// Smaller bodies go through the bank's stream buffer, which gathers many of
// them into one write; handing one to the kernel would cost a write of its
// own, and more than it saves.
constexpr uint64_t KERNEL_COPY_FROM = 256 * 1024;

constexpr size_t RIFF_HEADER_SIZE = 8;

#ifdef __linux__
// The bytes that the kernel moves from `in` (from `in_offset`; its stream
// stays where it was) to the end of `out`, `length` at most. It stops at the
// first refusal (another file system, a device, an old kernel) or error, and
// the caller moves the rest.
uint64_t copy_in_kernel(std::FILE* in, uint64_t in_offset, std::FILE* out, uint64_t length) {
  if (std::fflush(out) != 0) return 0;
  loff_t offset = static_cast<loff_t>(in_offset);
  uint64_t done = 0;
  while (done < length) {
    const size_t chunk = static_cast<size_t>(std::min<uint64_t>(length - done, 1u << 30));
    const ssize_t moved = copy_file_range(fileno(in), &offset, fileno(out), nullptr, chunk, 0);
    if (moved <= 0) break;
    done += static_cast<uint64_t>(moved);
  }
  return done;
}
#else
uint64_t copy_in_kernel(std::FILE*, uint64_t, std::FILE*, uint64_t) { return 0; }
#endif

void write_piece(std::FILE* out, const uint8_t* bytes, size_t size, int& write_error) {
  if (out == nullptr || write_error != 0) return;
  errno = 0;
  if (std::fwrite(bytes, 1, size, out) != size) write_error = errno != 0 ? errno : EIO;
}

}  // namespace

bool copy_sample_bytes(const std::string& fname, OpenedSample& sample, std::FILE* out, uint64_t out_position,
                       std::vector<uint8_t>& buffer, int& write_error) {
  write_error = 0;
  const uint64_t length = sample.loaded.length;
  // The bytes of the file that are in the bank so far, its header included.
  // The kernel copies a large sample whole, from its first byte, so that
  // its header does not go out in a write of its own.
  uint64_t done = 0;
  if (out != nullptr && length - RIFF_HEADER_SIZE >= KERNEL_COPY_FROM) {
    done = copy_in_kernel(sample.file, 0, out, length);
    // The bank's stream learns where the kernel left it.
    if (done > 0 && !tabulon::seek_file_to(out, out_position + done)) write_error = errno != 0 ? errno : EIO;
  }
  if (done < RIFF_HEADER_SIZE) {
    write_piece(out, sample.header + done, RIFF_HEADER_SIZE - done, write_error);
    done = RIFF_HEADER_SIZE;
  } else if (done < length && !tabulon::seek_file_to(sample.file, done)) {
    // The sample's stream stands right after its header.
    print_unreadable_sample(fname);
    return false;
  }
  const size_t largest_piece = static_cast<size_t>(std::min<uint64_t>(length - done, COPY_PIECE));
  if (done < length && !grow_sample_buffer(fname, buffer, largest_piece)) return false;
  while (done < length) {
    const size_t piece = static_cast<size_t>(std::min<uint64_t>(length - done, largest_piece));
    if (std::fread(buffer.data(), 1, piece, sample.file) != piece) {
      print_unreadable_sample(fname);
      return false;
    }
    write_piece(out, buffer.data(), piece, write_error);
    done += piece;
  }
  static const uint8_t zeros[16] = {};
  write_piece(out, zeros, sample.loaded.size - length, write_error);
  return true;
}

}  // namespace tonehoard
