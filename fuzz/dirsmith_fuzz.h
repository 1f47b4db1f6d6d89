#pragma once

#include <cstddef>
#include <cstdint>

#include "file_image.h"
#include "pe/pe_headers.h"

// What the dirsmith targets share: the run's one PeFileInfo and the file
// image, both as a fresh run of the program has them.
namespace fuzz_support {

// The process's PeFileInfo, reset to the state of a program start (no
// sections, empty lists). Allocated once: it holds the relocation list and
// is several MB, too big to build per execution.
dirsmith::PeFileInfo& fresh_peinfo();

// A file image holding the fuzzed bytes, with the zero slack behind them
// that the whole-file read leaves. Inputs too long for the signed length
// are cut, as no file that long reaches the operations.
dirsmith::FileImage image_from(const uint8_t* data, size_t size);

// Puts the fuzzed bytes into `image` and reads its headers into the fresh
// PeFileInfo, as a run of the program does right after loading the file.
// Null when the header reader refuses the image.
dirsmith::PeFileInfo* read_fuzzed_headers(const uint8_t* data, size_t size, dirsmith::FileImage& image);

// Gives `peinfo` `count` plain sections (slot n at RVA n * 0x10000), so
// that list writers find a section for every segment a list may name.
void install_plain_sections(dirsmith::PeFileInfo& peinfo, int32_t count);

}  // namespace fuzz_support
