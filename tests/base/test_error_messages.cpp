// The layer's messages: a line that comes again and again (a damaged record read entry after
// entry) is printed once, then once more with the number of times it came.
#include <gtest/gtest.h>

#include <csignal>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include "TError.h"

namespace {

char* volatile gKept = nullptr;  // what was allocated is kept, so that the request is not left out

std::string Capture(void (*emit)()) {
  ::testing::internal::CaptureStderr();
  emit();
  rootlite::EndRepeatedMessages();
  return ::testing::internal::GetCapturedStderr();
}

}  // namespace

TEST(ErrorMessages, RepeatedLinesArePrintedOnceAndThenWithTheirCount) {
  const struct {
    const char* what;
    void (*emit)();
    const char* expected;
  } cases[] = {
      {"a run of one line, ended by another",
       [] {
         for (int i = 0; i < 7982; ++i) Error("TBranch::GetEntry", "basket %d is damaged", 3);
         Error("TBranch::GetEntry", "basket %d is damaged", 4);
       },
       "Error in <TBranch::GetEntry>: basket 3 is damaged\n"
       "Error in <TBranch::GetEntry>: basket 3 is damaged (7982 times)\n"
       "Error in <TBranch::GetEntry>: basket 4 is damaged\n"},
      {"a line that comes once", [] { Warning("TFile::Init", "recovered"); },
       "Warning in <TFile::Init>: recovered\n"},
      {"lines that alternate are each printed",
       [] {
         for (int i = 0; i < 2; ++i) {
           Error("A", "one");
           Error("A", "two");
         }
       },
       "Error in <A>: one\nError in <A>: two\nError in <A>: one\nError in <A>: two\n"},
      {"the same text from another place is another line",
       [] {
         Error("A", "damaged");
         Error("B", "damaged");
         Error("B", "damaged");
       },
       "Error in <A>: damaged\nError in <B>: damaged\nError in <B>: damaged (2 times)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Capture(c.emit), c.expected);
  }
}

// A program that ends in the middle of a run of repeats still says how many there were.
TEST(ErrorMessagesDeathTest, TheCountOfARunIsPrintedAtTheEnd) {
  EXPECT_EXIT(
      {
        for (int i = 0; i < 5; ++i) Error("TKey::ReadObj", "record damaged");
        std::exit(1);
      },
      ::testing::ExitedWithCode(1), "record damaged\n.*record damaged \\(5 times\\)");
}

// Memory that cannot be had ends a program with a message and status 1, not an abort.
TEST(ErrorMessagesDeathTest, RefusedMemoryEndsTheProgramWithAMessage) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reports an impossible request itself";
#endif
  EXPECT_EXIT(
      {
        // A request far beyond any machine's memory, from code that cannot pass the error on.
        const auto allocate = [](size_t n) noexcept { gKept = new char[n]; };
        volatile size_t huge = static_cast<size_t>(1) << 62;
        allocate(huge);
      },
      ::testing::ExitedWithCode(1), "out of memory");
}

// An exception no caller can catch: a thread that cannot be started (its stack could not be had)
// is running out of memory too, and ends the program the same way; any other is named before the
// abort instead of a bare one.
TEST(ErrorMessagesDeathTest, UncaughtExceptionsAreNamed) {
  const auto throwInAThread = [](auto exception) {
    std::thread([&] { throw exception; }).join();
  };
  EXPECT_EXIT(throwInAThread(std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                               "thread creation")),
              ::testing::ExitedWithCode(1), "out of memory \\(a thread could not be started: thread creation");
  // oneTBB starts its workers from inside the scheduler and reports a refused one so.
  EXPECT_EXIT(throwInAThread(std::runtime_error("pthread_create has failed: Resource temporarily unavailable")),
              ::testing::ExitedWithCode(1), "out of memory \\(a thread could not be started: pthread_create has failed");
  EXPECT_EXIT(throwInAThread(std::logic_error("a broken promise")), ::testing::KilledBySignal(SIGABRT),
              "stopped by an unexpected error: a broken promise");
}
