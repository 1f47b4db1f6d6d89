#pragma once

#include <string>
#include <type_traits>

namespace testing_support {

// What an operation returned and everything it printed on each stream.
template <typename Result>
struct Captured {
  Result result{};
  std::string out;
  std::string err;
};

template <>
struct Captured<void> {
  std::string out;
  std::string err;
};

// Sends standard output and standard error to buffers while it lives; the
// destructor ends the redirection also when the operation throws, so that
// the next capture can begin.
class OutputCapture {
 public:
  OutputCapture();
  ~OutputCapture();
  OutputCapture(const OutputCapture&) = delete;
  OutputCapture& operator=(const OutputCapture&) = delete;

  // Ends the redirection and hands over what each stream received.
  void finish(std::string& out, std::string& err);

 private:
  bool active_ = true;
};

// Runs `operation` with both streams captured. Check its result after the
// call rather than inside it: a failing check inside would print its
// message into the capture.
template <typename Operation>
Captured<std::invoke_result_t<Operation&>> capture_output(Operation&& operation) {
  using Result = std::invoke_result_t<Operation&>;
  Captured<Result> captured;
  OutputCapture capture;
  if constexpr (std::is_void_v<Result>) {
    operation();
  } else {
    captured.result = operation();
  }
  capture.finish(captured.out, captured.err);
  return captured;
}

}  // namespace testing_support
