/*
 * Turns any failed GoogleTest result, such as the fake firmware reports for a broken rule, into a
 * message and an abort, through a listener the GoogleTest list owns.
 */
#include "tests/fuzz/FuzzSupport.h"

#include <gtest/gtest.h>

namespace {

class ABORT_ON_FAILURE : public ::testing::EmptyTestEventListener {
  void OnTestPartResult(const ::testing::TestPartResult &Result) override {
    if (Result.failed()) {
      std::fprintf(stderr, "fake firmware: %s\n", Result.message());
      std::abort();
    }
  }
};

}  // namespace

// Every target that links the fake firmware starts here.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  ::testing::UnitTest::GetInstance()->listeners().Append(new ABORT_ON_FAILURE);
  return 0;
}
