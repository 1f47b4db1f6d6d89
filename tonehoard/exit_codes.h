#pragma once

// The exit codes of tonehoard, as the build that runs it sees them.

namespace tonehoard {

inline constexpr int kExitBankWritten = 0;      // the bank was written
inline constexpr int kExitRequestAnswered = 0;  // --help or --version answered
inline constexpr int kExitSampleFailed = 2;     // a sample failed to load; no bank was written
inline constexpr int kExitBankFailed = 8;       // writing the bank failed
inline constexpr int kExitBadCommandLine = 11;  // the command line was rejected, or the list failed to load

// Listing and unpacking a bank (8 and 11 mean the same in every mode).
inline constexpr int kExitBankDone = 0;        // listed or unpacked
inline constexpr int kExitBankUnreadable = 3;  // the bank cannot be opened or read
inline constexpr int kExitBankDamaged = 4;     // a damaged bank, or no sound bank
inline constexpr int kExitOutputFailed = 8;    // an output file could not be written

}  // namespace tonehoard
