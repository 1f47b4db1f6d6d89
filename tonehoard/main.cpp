// tonehoard: packs the WAV files named by a sound list into one DAT sound bank.

#include "driver.h"

int main(int argc, char* argv[]) {
  // Both live until the process ends, as the run's results do. The list is
  // never destroyed: the system takes its memory back at exit at once, where
  // a destructor would free it one entry at a time, 100,000 of them in a
  // long list.
  static tonehoard::ProgramOptions& opts = *new tonehoard::ProgramOptions;
  static tonehoard::WorkingSet ws;
  return tonehoard::run_tonehoard(opts, ws, argc, argv);
}
