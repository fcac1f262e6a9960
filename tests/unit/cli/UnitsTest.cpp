// The units of a write: what each is called and how its result reads.
#include <gtest/gtest.h>

#include "cli/production/Units.h"

namespace {

TEST(Units, AUnitIsCalledByItsSerialOrElseByItsPath) {
  cli::UnitDevice device{"001:002", "SIM-0002"};
  EXPECT_EQ(device.Label(), "SIM-0002");
  device.serial.clear();
  EXPECT_EQ(device.Label(), "001:002");
}

}  // namespace
