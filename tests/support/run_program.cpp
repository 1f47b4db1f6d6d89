#include "run_program.h"

#include <stdexcept>

#include "test_files.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace testing_support {

#ifndef _WIN32
RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const std::filesystem::path& cwd) {
  TempDir capture;
  const std::string out_path = capture.file("stdout");
  const std::string err_path = capture.file("stderr");
  std::vector<char*> argv;
  std::vector<std::string> storage = {program};
  storage.insert(storage.end(), args.begin(), args.end());
  for (auto& arg : storage) argv.push_back(arg.data());
  argv.push_back(nullptr);

  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0 || chdir(cwd.c_str()) != 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  RunResult result;
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = read_text(out_path);
  result.err = read_text(err_path);
  return result;
}
#else
// Windows: quote each argument for the C runtime's command-line parser.
namespace {
std::string quote_argument(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
  std::string quoted = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') quoted.append(backslashes * 2 + 1, '\\');
    else quoted.append(backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, '\\');
  return quoted + "\"";
}

HANDLE open_inheritable(const std::string& path, bool for_write) {
  SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
  return CreateFileA(path.c_str(), for_write ? GENERIC_WRITE : GENERIC_READ,
                     FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                     for_write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The C runtime writes console text with "\r\n" line ends; the tests compare
// it with the "\n" text of the POSIX build.
std::string drop_carriage_returns(const std::string& text) {
  std::string plain;
  plain.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    plain += text[i];
  }
  return plain;
}
}  // namespace

RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const std::filesystem::path& cwd) {
  TempDir capture;
  const std::string out_path = capture.file("stdout");
  const std::string err_path = capture.file("stderr");
  // A program path without a drive ("/work/build/x.exe", as a POSIX-hosted
  // build under Wine names it) is taken on the current drive; make it whole
  // before the child starts in `cwd`, which may lie on another drive.
  const std::string application = std::filesystem::absolute(program).string();
  // The program sees itself named as a user at the command prompt names it,
  // without ".exe", so its own name in messages matches the POSIX build.
  std::filesystem::path invoked = application;
  if (invoked.extension() == ".exe") invoked.replace_extension();
  std::string command = quote_argument(invoked.string());
  for (const auto& arg : args) {
    command += ' ';
    command += quote_argument(arg);
  }

  STARTUPINFOA si{};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = open_inheritable("NUL", false);
  si.hStdOutput = open_inheritable(out_path, true);
  si.hStdError = open_inheritable(err_path, true);
  PROCESS_INFORMATION pi{};
  const std::string dir = cwd.string();
  if (!CreateProcessA(application.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                      dir.c_str(), &si, &pi)) {
    throw std::runtime_error("CreateProcess failed for " + program);
  }
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  CloseHandle(si.hStdInput);
  CloseHandle(si.hStdOutput);
  CloseHandle(si.hStdError);
  RunResult result;
  result.exit_code = static_cast<int>(code);
  result.out = drop_carriage_returns(read_text(out_path));
  result.err = drop_carriage_returns(read_text(err_path));
  return result;
}
#endif

}  // namespace testing_support
