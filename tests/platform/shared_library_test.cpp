#include "platform/shared_library.h"

#include <string>

#include <gtest/gtest.h>

namespace {

enum class Code { kOk,
                  kFailed };
Code Variadic(int, ...) { return Code::kOk; }
const char* Describe(int) { return "real"; }

struct Table {
  decltype(&Variadic) variadic;
  decltype(&Describe) describe;
};

// A missing library is named in the error, and the stand-ins that replace a table fail the way the
// real functions do (variadic ones included) instead of leaving null pointers to call.
TEST(SharedLibrary, MissingLibraryNamesItAndLeavesFailingStandIns) {
  std::wstring error;
  EXPECT_EQ(OpenSharedLibrary("libveldmix-absent.so.7", &error), nullptr);
  EXPECT_NE(error.find(L"libveldmix-absent.so.7 could not be loaded"), std::wstring::npos);

  const LoadedLibrary<Table>& loaded = LoadLibraryOnce<Table>(
      [](Table*) { return std::wstring(L"libveldmix-absent.so.7 could not be loaded"); },
      [](Table* table) {
        UseStandIn<Code::kFailed>(table->variadic);
        UseStandIn<Code::kFailed>(table->describe);
      });
  EXPECT_EQ(loaded.table.variadic(1, 2, "three"), Code::kFailed);
  EXPECT_STREQ(loaded.table.describe(1), "");
  EXPECT_FALSE(loaded.error.empty());
}

}  // namespace
