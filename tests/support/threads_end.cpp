// A test run ends with every global worker joined: a test that leaves one running lets it write
// into a home already removed, and a bare std::thread left so ends the process at exit.
#include <gtest/gtest.h>

#include <string>

#include "platform/global_thread.h"

namespace {

class GlobalThreadsEnd : public testing::Environment {
 public:
  void TearDown() override {
    for (const std::string& name : UnjoinedGlobalThreads())
      ADD_FAILURE() << "the " << name << " thread was left running by a test";
  }
};
testing::Environment* const kGlobalThreadsEnd = testing::AddGlobalTestEnvironment(new GlobalThreadsEnd);

}  // namespace
