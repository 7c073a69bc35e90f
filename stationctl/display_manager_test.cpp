/*
 * Checks the two pure helpers of the LightDM code: the value that the last logind-check-graphical
 * of the [LightDM] section gives, and from which version LightDM waits for graphics by default.
 */
#include "display_manager.h"

#include <gtest/gtest.h>

namespace station::ctl {
namespace {

TEST(LightdmSetting, ReadsTheLastValueOfItsSection) {
  struct Case {
    const char* text;
    std::optional<bool> value;
  };
  // A later line overrides an earlier one, and spaces and CRLF endings are tolerated; a commented
  // key, a key in another section, an unknown value and an empty text all give nothing.
  const Case cases[] = {
      {"[LightDM]\nlogind-check-graphical=true\n", true},
      {"[LightDM]\n logind-check-graphical = false \n", false},
      {"[LightDM]\nlogind-check-graphical=1\nlogind-check-graphical=0\n",
       false},
      {"# [LightDM]\n[Seat:*]\nlogind-check-graphical=true\n", std::nullopt},
      {"[LightDM]\n#logind-check-graphical=true\n", std::nullopt},
      {"[LightDM]\nlogind-check-graphical=maybe\n", std::nullopt},
      {"[Seat:*]\n[LightDM]\r\nlogind-check-graphical=true\r\n", true},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.value, parse_lightdm_check_graphical(c.text));
  }
}

// Text that is not a version counts as a version before 1.30.
TEST(LightdmSetting, TheDefaultFollowsTheVersion) {
  EXPECT_FALSE(lightdm_checks_graphical_by_default("1.26.0-8"));
  EXPECT_FALSE(lightdm_checks_graphical_by_default("1.29.9"));
  EXPECT_TRUE(lightdm_checks_graphical_by_default("1.30.0-1"));
  EXPECT_TRUE(lightdm_checks_graphical_by_default("1.32.0-6"));
  EXPECT_TRUE(lightdm_checks_graphical_by_default("2.0"));
  EXPECT_FALSE(lightdm_checks_graphical_by_default("garbage"));
}

}  // namespace
}  // namespace station::ctl
