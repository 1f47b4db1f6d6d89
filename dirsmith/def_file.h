#pragma once

#include "pe/pe_headers.h"

namespace dirsmith {

// Writes the module-definition file from which an import library for the
// rebuilt DLL is made. `mslib` 1 marks the entries of segments 2 and 3 as
// DATA, as Microsoft's lib tool expects for variables. 0 written, -1 cannot
// be created or an entry has no section, -5 write error.
Status create_def(const char* fname_def, const char* fname_out, const PeFileInfo& peinfo, int mslib);

}  // namespace dirsmith
