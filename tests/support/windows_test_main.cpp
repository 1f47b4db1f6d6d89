// The Windows test programs' main. The tests run on a thread of their own,
// and the program ends only once every other thread of it has ended.
//
// GoogleTest's Windows build keeps each thread's assertion state through a
// watcher thread, started when a thread first needs such state (its first
// SCOPED_TRACE, say), that waits for that thread to end. Wine 8 now and then
// dies of SIGSEGV as it ends a process that still has a second thread (about
// one run in 200 with 15 programs at once, after every test has passed).
// Run on the main thread, the tests would leave the watcher waiting to the
// very end; run on a thread of their own, the watcher ends with it, and the
// process ends alone.
#include <gtest/gtest.h>

#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

namespace {

struct TestRun {
  int argc;
  char** argv;
  int result;
};

DWORD WINAPI run_tests(void* context) {
  TestRun& run = *static_cast<TestRun*>(context);
  testing::InitGoogleTest(&run.argc, run.argv);
  run.result = RUN_ALL_TESTS();
  return 0;
}

// Long enough for a watcher to see its thread end; a thread that outlives
// it (none is known) is left to the process's end as before.
constexpr DWORD kThreadEndWaitMs = 10000;

// Waits for the end of every thread of this process but the calling one,
// looking again after each wait, since a thread may start another. A thread
// that has ended already (the list may still name it) is no reason to look
// again.
void wait_for_the_other_threads() {
  const DWORD process = GetCurrentProcessId();
  const DWORD self = GetCurrentThreadId();
  const ULONGLONG deadline = GetTickCount64() + kThreadEndWaitMs;
  for (bool waited = true; waited && GetTickCount64() < deadline;) {
    waited = false;
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL found = Thread32First(snapshot, &entry); found; found = Thread32Next(snapshot, &entry)) {
      if (entry.th32OwnerProcessID != process || entry.th32ThreadID == self) continue;
      const HANDLE thread = OpenThread(SYNCHRONIZE, FALSE, entry.th32ThreadID);
      if (thread == nullptr) continue;  // gone already
      if (WaitForSingleObject(thread, 0) == WAIT_TIMEOUT) {
        const ULONGLONG now = GetTickCount64();
        WaitForSingleObject(thread, now < deadline ? static_cast<DWORD>(deadline - now) : 0);
        waited = true;
      }
      CloseHandle(thread);
    }
    CloseHandle(snapshot);
  }
}

}  // namespace

int main(int argc, char** argv) {
  TestRun run{argc, argv, 1};
  const HANDLE tests = CreateThread(nullptr, 0, run_tests, &run, 0, nullptr);
  if (tests == nullptr) {
    run_tests(&run);  // on this thread, as GoogleTest's own main would
    return run.result;
  }
  WaitForSingleObject(tests, INFINITE);
  CloseHandle(tests);
  wait_for_the_other_threads();
  return run.result;
}
