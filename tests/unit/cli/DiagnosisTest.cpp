// The Linux access checks of doctor on files made in the test: the udev rule found or not,
// matching or not, and a device node's owner and mode.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "cli/production/Diagnosis.h"
#include "support/TempDir.h"

namespace cli {
namespace {

using testing::HasSubstr;

// One file text for the check and the result expected from it; detail needs to be only a part of
// the message.
struct RuleCase {
  const char* name;
  const char* text;  // null: no rule file
  bool ok;
  const char* detail;
};

class UdevRule : public testing::TestWithParam<RuleCase> {};

TEST_P(UdevRule, IsFoundAndMatched) {
  testsupport::TempDir dir;
  // The rule goes into the second directory while the first stays empty, so a passing case also
  // shows that the search goes on past a directory without the file.
  const std::string first = dir.File("etc"), second = dir.File("lib");
  mkdir(first.c_str(), 0755);
  // An ofstream creates no directories and fails silently, so without this every case would look
  // like Missing.
  mkdir(second.c_str(), 0755);
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // check reads it.
  if (GetParam().text != nullptr) std::ofstream(second + "/" + UDEV_RULE_NAME) << GetParam().text;
  const DiagnosisCheck check = CheckUdevRule({first, second});
  EXPECT_EQ(check.ok, GetParam().ok) << check.detail;
  EXPECT_THAT(check.detail, HasSubstr(GetParam().detail));
  // A fix is offered exactly when the check fails.
  EXPECT_EQ(check.fix.empty(), check.ok);
  if (!check.ok) {
    EXPECT_THAT(check.fix, HasSubstr("udevadm control --reload"));
  }
}

// OtherDevice differs from Seat's match only in the product, 0003 for 0002. OnlyAComment holds the
// full matching text behind a #, so a search that ignored comments' meaning would wrongly accept
// it.
INSTANTIATE_TEST_SUITE_P(
    Rules, UdevRule,
    testing::Values(
        RuleCase{"Missing", nullptr, false, "is in none of"},
        RuleCase{"Seat",
                 "# the dongle\nSUBSYSTEM==\"usb\", ATTR{idVendor}==\"28e9\", ATTR{idProduct}==\"0002\", "
                 "TAG+=\"uaccess\"\n",
                 true, "lib/60-corvanta-bdm-dongle.rules (matches 28e9:0002)"},
        RuleCase{"Group",
                 "ATTR{idVendor}==\"28e9\", ATTR{idProduct}==\"0002\", GROUP=\"plugdev\", MODE=\"0660\"\n",
                 true, "matches"},
        RuleCase{"OtherDevice", "ATTR{idVendor}==\"28e9\", ATTR{idProduct}==\"0003\", TAG+=\"uaccess\"\n",
                 false, "does not match 28e9:0002"},
        RuleCase{"OnlyAComment", "# ATTR{idVendor}==\"28e9\", ATTR{idProduct}==\"0002\", TAG+=\"uaccess\"\n",
                 false, "does not match"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DeviceNode, OwnerAndModeOfTheNode) {
  testsupport::TempDir dir;
  const std::string node = dir.File("002");
  std::ofstream(node) << "";
  // The mode is set explicitly because the umask decides what a newly created file gets.
  chmod(node.c_str(), 0664);
  const DiagnosisCheck check = CheckDeviceNode(node, true);
  EXPECT_TRUE(check.ok) << check.detail;
  // Owner and group vary with the machine, so the pattern takes any two names; it must match the
  // whole text.
  EXPECT_THAT(check.detail, testing::MatchesRegex("[^ ]+:[^ ]+ 0664, readable and writable by you"));
  EXPECT_EQ(check.name, "access " + node);
}

TEST(DeviceNode, MissingNodeSaysSo) {
  testsupport::TempDir dir;
  // The directory 001 is never made, so nothing exists at this path.
  const DiagnosisCheck check = CheckDeviceNode(dir.File("001/009"), true);
  EXPECT_FALSE(check.ok);
  EXPECT_EQ(check.detail, "the device node is missing");
  EXPECT_THAT(check.fix, HasSubstr("plug the dongle in again"));
}

}  // namespace
}  // namespace cli
