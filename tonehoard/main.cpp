// tonehoard: packs the WAV files named by a sound list into one DAT sound bank.

#include "driver.h"

int main(int argc, char* argv[]) {
  // Both live until the process ends, as the run's results do.
  static tonehoard::ProgramOptions opts;
  static tonehoard::WorkingSet ws;
  return tonehoard::run_tonehoard(opts, ws, argc, argv);
}
