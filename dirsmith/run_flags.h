#pragma once

namespace dirsmith {

// Program-wide flags, set only by load_command_line_options.
extern int verbose;  // nonzero: print hints and progress lines
extern int extract;  // nonzero: extract mode instead of rebuild mode

}  // namespace dirsmith
