// The free and forbidden MAC lists as billing start sends them.
#include <QJsonArray>
#include <QJsonObject>

#include "console/engine/driver_api.h"
#include "console/engine/rule_lists.h"
#include "tests/engine/refresh_fixture.h"

namespace qor::test {
namespace {

TEST(MacLists, TextsTheDriverTakes) {
  struct Case {
    int line;
    const char* text;
    bool valid;
  };
  const Case cases[] = {
      {__LINE__, "00-1a-2b-3c-4d-5e", true},  {__LINE__, "00-1A-2B-3C-4D-5E", true},   // upper case
      {__LINE__, "00-1a-2b-3c-4d", false},    {__LINE__, "00-1a-2b-3c-4d-5", false},   // short
      {__LINE__, "00:1a:2b:3c:4d:5e", false}, {__LINE__, "00-1a-2b-3c-4d_5e", false},  // separators
      {__LINE__, "00-1g-2b-3c-4d-5e", false}, {__LINE__, "", false},                   // non-hex, empty
      {__LINE__, "00-1a-2b-3c-4d-5e-", false},                                         // trailing text
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const auto mac = MacBytesOfText(c.text);
    EXPECT_EQ(mac.has_value(), c.valid);
    if (mac) {
      EXPECT_EQ(*mac, (std::array<std::uint8_t, 6>{0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e}));
    }
  }
}

TEST_F(RefreshTest, AnEmptyListClearsTheDriversList) {
  const std::uint8_t macs[12] = {2, 0, 0, 0, 0, 1, 2, 0, 0, 0, 0, 2};
  ASSERT_NE(Dll().DLL_FUNC_30(view_->DriverHandle(), macs, 2), 0u);
  ASSERT_NE(Dll().DLL_FUNC_56(view_->DriverHandle(), macs, 2), 0u);
  auto list = [this](const char* name) {
    return sim_.Dump().value("lists").toObject().value(name).toArray().size();
  };
  ASSERT_EQ(list("freeMacs"), 2);
  // Without a database both lists are empty, and still sent.
  view_->SendFreeMacsToDriver();
  view_->SendForbiddenMacsToDriver();
  EXPECT_EQ(list("freeMacs"), 0);
  EXPECT_EQ(list("forbiddenMacs"), 0);
  EXPECT_TRUE(notifier_.messages.empty());
}

}  // namespace
}  // namespace qor::test
