#include "console/pppoe/pppoe_settings.h"

#include <utility>

#include "console/common/net_text.h"

namespace qor {

std::string PppoeSettingsRefusal(const PppoeSettingsValues& v) {
  const std::pair<const std::string*, const char*> fields[] = {
      {&v.rangeStart, "客户机IP地址分配范围的起始IP必须设置有效IP地址!"},
      {&v.rangeEnd, "客户机IP地址分配范围的终止IP必须设置有效IP地址!"},
      {&v.dns1, "上网DNS服务器IP1必须设置有效IP地址!"},
      {&v.dns2, "上网DNS服务器IP2必须设置有效IP地址!"},
  };
  for (const auto& [text, message] : fields) {
    if (!text->empty() && !ParseAddress(*text)) return message;
  }
  return {};
}

}  // namespace qor
