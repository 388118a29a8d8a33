// Named points in the stand-in's locking where a test can stop an open, a
// restore or a close, so that it can make the other side of a race happen at
// that very moment instead of hoping that random timing will hit it. A hook runs
// in the process that reaches its point, on the thread of the call, with the
// table of open files locked: it must not call the library.
//
// Only kvn's tests set hooks; no setting or environment variable turns them on.
// Unset, a point costs one branch.
#pragma once

#include "kvn/kvn_admin.h"

namespace kvn {

enum class TestPoint {
  // An open that has opened the file (open(2)) and checked that the name still
  // leads to it, before it takes its flock.
  kOpenBeforeLock,
  // An open whose flock was refused, before it looks at the wait mark; every
  // refusal, also each one while it waits.
  kOpenRefused,
  // A restore that has opened FILE, before it marks it and takes its flock.
  kRestoreBeforeLock,
  // A restore that holds FILE (or found none to hold), before it looks for
  // connections that do not come through this library.
  kRestoreHeld,
  // A restore that found no FILE, with its checked copy ready, before it links
  // the copy in.
  kRestoreBeforeLink,
  // The last close of a file in this process, with the file held exclusively
  // (and marked, after a shared open), before it folds the log in.
  kLastCloseBeforeFold,
  kCount
};

using TestHook = void (*)(void* context);

// Runs `hook(context)` each time this process reaches `point` from now on; a
// null hook takes it away. Set while no call of the library is running.
KVN_EXPORT void SetTestPoint(TestPoint point, TestHook hook, void* context);

// The library's side.
namespace detail {

struct TestHookSlot {
  TestHook hook = nullptr;
  void* context = nullptr;
};

extern TestHookSlot testHooks[static_cast<int>(TestPoint::kCount)];

inline void Reach(TestPoint point) {
  const TestHookSlot& slot = testHooks[static_cast<int>(point)];
  if (slot.hook != nullptr) slot.hook(slot.context);
}

}  // namespace detail
}  // namespace kvn
