// Runs a test's body once with each form of the loops that have a wider one chosen at run time:
// AVX2 where the processor has it, then SSE2. Failures name the form; the wider form is allowed
// again afterwards, however the body ended.
#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "rtc/base/cpufeatures.h"

namespace testing_support {

inline void ForEachSimdForm(const std::function<void()>& body) {
  for (const bool widest : {true, false}) {
    SCOPED_TRACE(widest ? "AVX2" : "SSE2");
    if (!rtc::AllowAvx2ForTesting(widest)) continue;  // no AVX2 here
    body();
  }
  rtc::AllowAvx2ForTesting(true);
}

}  // namespace testing_support
