#include <gtest/gtest.h>

#include "tests/unit/fake_host.h"

namespace tamsel::testing {
namespace {

TEST(DriverTest, Placeholder) { HostScope scope; }

}  // namespace
}  // namespace tamsel::testing
