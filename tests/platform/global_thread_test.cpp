// A global worker still running when the program ends is stopped by its owner's stop function and
// joined; a bare std::thread would abort the process there.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/global_thread.h"

namespace {

std::atomic<bool> g_stop{false};
void StopWorker();
GlobalThread g_worker("test worker", StopWorker);

void StopWorker() {
  g_stop = true;
  if (g_worker.joinable()) g_worker.join();
}

void RunUntilStopped() {
  while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::fputs("worker stopped\n", stderr);
}

TEST(GlobalThreadDeathTest, AWorkerLeftRunningAtExitIsStoppedAndJoined) {
  EXPECT_EXIT(
      {
        g_worker.Start(RunUntilStopped);
        std::exit(0);
      },
      testing::ExitedWithCode(0), "worker stopped");

  g_stop = false;
  g_worker.Start(RunUntilStopped);
  const auto listed = [] {
    const std::vector<std::string> names = UnjoinedGlobalThreads();
    return std::find(names.begin(), names.end(), "test worker") != names.end();
  };
  EXPECT_TRUE(listed());
  StopWorker();
  EXPECT_FALSE(listed());
}

}  // namespace
