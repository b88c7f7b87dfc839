#pragma once
#include "TestSupport/EdsSession.h"

// Skips the test, with the reason, when no EDS could be started for this program.
#define REQUIRE_EDS()                                                                  \
  do {                                                                                 \
    if (!::orvane::test::edsSession().ok()) GTEST_SKIP() << ::orvane::test::edsSession().why(); \
  } while (0)

namespace orvane::test {
EdsSession& edsSession();
}  // namespace orvane::test
