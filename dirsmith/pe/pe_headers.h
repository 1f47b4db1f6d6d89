#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "export_list.h"
#include "file_image.h"
#include "relocation_list.h"
#include "segment_rvas.h"
#include "status.h"
#include "unlisted_exports.h"

namespace dirsmith {

// Slot 0 of the section table is a placeholder, so at most 63 sections.
inline constexpr int32_t MAX_SECTIONS_NUM = 64;

// Values of the slot-0 placeholder: a size of 0 keeps it out of every
// lookup by RVA, the empty name out of every lookup by name.
inline constexpr uint32_t kPlaceholderAddress = 0x0F000000;

// Offsets of the header fields we use, from the PE signature (P).
inline constexpr uint32_t kOffNumberOfSections = 0x06;
inline constexpr uint32_t kOffTimeDateStamp = 0x08;
inline constexpr uint32_t kOffPointerToSymbolTable = 0x0C;
inline constexpr uint32_t kOffCharacteristics = 0x16;
inline constexpr uint32_t kOffImageBase = 0x34;
inline constexpr uint32_t kOffSectionAlignment = 0x38;
inline constexpr uint32_t kOffFileAlignment = 0x3C;
inline constexpr uint32_t kOffSizeOfImage = 0x50;
inline constexpr uint32_t kOffSizeOfHeaders = 0x54;
inline constexpr uint32_t kOffNumberOfRvaAndSizes = 0x74;
inline constexpr uint32_t kOffDataDirectory = 0x78;
inline constexpr uint32_t kSectionHeaderSize = 40;
inline constexpr uint32_t kDataDirEntrySize = 8;

// Data directory entries that the program writes or follows up.
inline constexpr int kDirExport = 0;
inline constexpr int kDirCertificate = 4;  // holds a file offset, not an RVA
inline constexpr int kDirBaseRelocation = 5;
inline constexpr int kDirDebug = 6;

// One section header as far as we use it; also describes a section that is
// about to be added.
struct PeSectionInfo {
  uint32_t rva = 0;        // VirtualAddress
  uint32_t virt_size = 0;  // VirtualSize
  uint32_t raw_addr = 0;   // PointerToRawData
  uint32_t raw_size = 0;   // SizeOfRawData
  char name[9] = {};       // up to 8 name bytes, always NUL-terminated
};

// What the program knows of the loaded image. One instance per run; large
// (the relocation list lives inside), so never put one on the stack.
struct PeFileInfo {
  uint32_t pe_header_offset = 0;  // e_lfanew
  uint32_t data_dir_offset = 0;   // pe_header_offset + 0x78
  int32_t data_dir_count = 0;     // NumberOfRvaAndSizes
  uint32_t image_base = 0;
  uint32_t timestamp = 0;         // COFF TimeDateStamp
  // Slot 0: placeholder; slots 1..sections_count: the section table in
  // table order; higher slots are null.
  std::array<std::unique_ptr<PeSectionInfo>, MAX_SECTIONS_NUM> sections;
  int32_t sections_count = 0;
  ExportSlots exports;
  int32_t exports_count = 0;
  UnlistedExports unlisted_exports;  // extract mode: what the .MAP file cannot carry
  RelocationRecords relocations{};
  int32_t relocations_count = 0;
};

// Reads the header facts and the section table. Refuses (-2, one line and a
// verbose hint) every header that would make a later step read or write
// outside the image or divide by zero.
Status read_sections_list(const FileImage& image, PeFileInfo& peinfo);

// First slot 0..sections_count whose name equals `name` ignoring ASCII
// case; -1 if none.
int get_section_index(const char* name, const PeFileInfo& peinfo);

// First slot 0..sections_count with rva <= `rva` < rva + virt_size; -1.
int get_rva_section_index(uint32_t rva, const PeFileInfo& peinfo);

// The section slot whose memory holds `rva` once loaded: VirtualSize
// bytes from VirtualAddress on, or SizeOfRawData bytes when VirtualSize is
// 0, as loaders take it; the first such slot from 1 on, -1 if none.
int get_loaded_section_index(uint32_t rva, const PeFileInfo& peinfo);

// Where the byte at `rva` comes from in the file, as a loader maps the
// image: the body of the section that holds it (as far as the body reaches
// in the file; the zero-filled rest has no bytes in the file), else the
// headers (SizeOfHeaders bytes from RVA 0). `readable` is how many bytes
// from there on lie in that same piece and in the file.
struct FileSpan {
  uint32_t offset = 0;
  uint32_t readable = 0;
};
// False when no byte of the file lies at `rva`.
bool map_rva_to_file(const FileImage& image, const PeFileInfo& peinfo, uint32_t rva, FileSpan& span);

// get_loaded_section_index and map_rva_to_file for many addresses in turn,
// with the same answers: the section of the address before is tried
// first, as an export directory's names lie together and most of its
// functions do too (each kind of address with a finder of its own). Only
// where no two sections share an address once loaded and none runs past
// 4 GiB, since the search takes the first of those that hold an address
// (and its test of a slot wraps around at 4 GiB).
class LoadedSectionFinder {
 public:
  explicit LoadedSectionFinder(const PeFileInfo& peinfo);
  int index_of(uint32_t rva);
  bool map_to_file(const FileImage& image, uint32_t rva, FileSpan& span);

 private:
  const PeFileInfo& peinfo_;
  bool may_remember_;
  int last_slot_ = -1;  // the section remembered, -1 for none
  uint32_t last_rva_ = 0;
  uint32_t last_size_ = 0;
};

// The segment rule shared by every list: a segment selects slot
// (segment AND 63). Null when that slot holds no section.
const PeSectionInfo* section_for_segment(const PeFileInfo& peinfo, uint32_t segment);

// The section RVA of every slot by that rule, for the walks of the lists.
SegmentRvas segment_rvas(const PeFileInfo& peinfo);

// True when the raw data of `section` lies inside the file and behind the
// section table, so that writing it can neither leave the image nor
// overwrite the headers.
bool section_body_inside_image(const FileImage& image, const PeSectionInfo& section, const PeFileInfo& peinfo);

// `size` rounded up to FileAlignment / SectionAlignment as read from the
// image. read_sections_list has made sure both are powers of two.
uint32_t align_file_section_size(const FileImage& image, uint32_t size, const PeFileInfo& peinfo);
uint32_t align_virt_section_size(const FileImage& image, uint32_t size, const PeFileInfo& peinfo);

// Writes data directory entry `index` as `rva` and `size`, the one place
// that sets an entry. Refuses (-2, the image unchanged) an index outside
// NumberOfRvaAndSizes or an entry outside the image. The caller knows the
// size before it writes the table the entry covers.
Status set_pe_data_directory(FileImage& image, const PeFileInfo& peinfo, int index, uint32_t rva,
                             uint32_t size);

// True when data directory entry `index` exists and holds `rva` and `size`.
bool pe_data_directory_holds(const FileImage& image, const PeFileInfo& peinfo, int index, uint32_t rva,
                             uint32_t size);

// Points data directory entry `index` at the whole of `section` (rva,
// virt_size), or clears it when `section` is null.
Status set_pe_data_directory_to_section(FileImage& image, const PeSectionInfo* section, int index,
                                        const PeFileInfo& peinfo);

// Characteristics = (Characteristics OR set_bits) AND NOT clear_bits.
Status pe_file_characteristics_flag_set(FileImage& image, const PeFileInfo& peinfo,
                                        uint16_t set_bits, uint16_t clear_bits);

}  // namespace dirsmith
