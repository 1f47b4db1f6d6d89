#include "capture_output.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>

namespace testing_support {
namespace {

// Both C and C++ streams may hold text not yet handed to the file
// descriptors that the capture redirects.
void flush_both_streams() {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(stdout);
  std::fflush(stderr);
}

}  // namespace

OutputCapture::OutputCapture() {
  flush_both_streams();
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
}

OutputCapture::~OutputCapture() {
  if (!active_) return;
  std::string out;
  std::string err;
  finish(out, err);
}

void OutputCapture::finish(std::string& out, std::string& err) {
  flush_both_streams();
  err = testing::internal::GetCapturedStderr();
  out = testing::internal::GetCapturedStdout();
  active_ = false;
}

}  // namespace testing_support
