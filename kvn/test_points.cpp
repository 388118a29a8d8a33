/*
 * Stores each test point's hook in a table that Reach reads.
 */
#include "kvn/test_points.h"

namespace kvn {

namespace detail {
TestHookSlot testHooks[static_cast<int>(TestPoint::kCount)];
}  // namespace detail

void SetTestPoint(TestPoint point, TestHook hook, void* context) {
  // kCount itself would index one past the table's end.
  if (point < TestPoint{} || point >= TestPoint::kCount) return;
  detail::testHooks[static_cast<int>(point)] = {hook, context};
}

}  // namespace kvn
