// A Qt object as the context of a continuation: it runs while the object lives and is dropped
// once the object is gone, as a connection to it would be.
#include <gtest/gtest.h>

#include <QObject>
#include <memory>

#include "OrvaneCore/day/Pending.h"
#include "Platform/system/PendingContext.h"

namespace orvane {
namespace {

TEST(PendingContext, RunsWhileTheContextLivesAndIsDroppedOnceItIsGone) {
  for (bool gone : {false, true}) {
    SCOPED_TRACE(gone ? "context gone" : "context alive");
    auto context = std::make_unique<QObject>();
    Pending<int> value, other;
    int seen = 0;
    value.then(context.get(), [&](int v) { seen = v; });
    // A chained step behaves the same: once the context is gone, its result never comes.
    Pending<int> doubled = other.then(context.get(), [](int v) { return Pending<int>(2 * v); });
    if (gone) context.reset();
    value.resolve(21);
    other.resolve(21);
    EXPECT_EQ(seen, gone ? 0 : 21);
    EXPECT_EQ(doubled.done(), !gone);
    if (!gone) {
      EXPECT_EQ(doubled.result(), 42);
    }
  }
}

}  // namespace
}  // namespace orvane
