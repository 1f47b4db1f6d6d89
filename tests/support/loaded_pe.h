#pragma once

#include <memory>

#include "file_image.h"
#include "pe/pe_headers.h"
#include "test_files.h"

namespace testing_support {

// A PE file as dirsmith holds it during a run: the file image and what the
// header reader learned of it. PeFileInfo is large (the relocation list
// lives inside), so it lives on the heap, never on the stack.
struct LoadedPe {
  dirsmith::FileImage image;
  std::unique_ptr<dirsmith::PeFileInfo> peinfo = std::make_unique<dirsmith::PeFileInfo>();

  LoadedPe() = default;
  // The image of `file` with nothing read from it yet.
  explicit LoadedPe(const Bytes& file);

  // The file bytes without the slack.
  Bytes file() const;
};

// `file` with its headers and section table read as the program reads them.
// A file the header reader refuses fails the calling test, with the message.
LoadedPe load_pe(const Bytes& file);

}  // namespace testing_support
