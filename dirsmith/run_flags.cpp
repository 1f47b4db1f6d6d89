#include "run_flags.h"

namespace dirsmith {

int verbose = 0;
int extract = 0;

}  // namespace dirsmith
