#pragma once
// The checks of the rule-list dialogs' "增加" and "修改" buttons, without widgets: each returns the
// operator's message for the first rule an entry breaks, or an empty text when it is accepted.

#include <cstddef>
#include <string>
#include <vector>

#include "console/engine/rule_list_files.h"

namespace qor {

// Refusal texts the dialogs show.
inline constexpr const char* SITES_FULL_TEXT = "最多只能设置20个默认放开的网站!";
inline constexpr const char* SITE_INVALID_TEXT = "非合法IP地址!";
inline constexpr const char* SITE_PRESENT_TEXT = "已有此IP地址!";
inline constexpr const char* PORTS_FULL_TEXT = "最多只能设置20个默认放开的通信端口!";
inline constexpr const char* PORT_INVALID_TEXT = "端口无效!";
inline constexpr const char* PORT_PRESENT_TEXT = "已有此端口!";
inline constexpr const char* BINDING_NO_USER_TEXT = "用户ID不能为空！";
inline constexpr const char* BINDING_NO_VALUE_TEXT = "MAC地址和IP地址不能同时为空！";
inline constexpr const char* BINDING_WORD_TEXT = "用户ID和IP地址不能包含空格，且不能超过99个字节！";
inline constexpr const char* BINDING_PRESENT_TEXT = "列表中已经存在此用户！";
inline constexpr const char* MAC_INVALID_TEXT = "MAC地址非法！";
inline constexpr const char* MAPPINGS_FULL_TEXT = "最多只能设置20个服务映射端口!";
inline constexpr const char* MAPPED_PORT_ZERO_TEXT = "映射端口必须大于0!";
inline constexpr const char* MAPPING_NO_NAME_TEXT = "必须设置服务名称！";
inline constexpr const char* MAPPING_NAME_WORD_TEXT = "服务名称不能包含空格，且不能超过511个字节！";
inline constexpr const char* MAPPING_ADDRESS_TEXT = "映射服务器IP地址无效!";
inline constexpr const char* MAPPING_NO_MAC_TEXT = "必须设置映射服务器的MAC地址!";

// A new default open site: the address control's text ("%d.%d.%d.%d" of its fields) and how many of
// its four fields are filled. Refused when the list is full, the address is incomplete or
// 255.255.255.255, or the same text is listed.
std::string CheckNewDefaultSite(const std::vector<std::string>& sites, int filledFields, const std::string& text);

// A new default open port, as typed: trimmed, it must be a decimal number from 1 to 65534 not yet
// listed as the same text (80 and 080 are two entries). Refused too when the list is full.
std::string CheckNewDefaultPort(const std::vector<std::string>& ports, const std::string& typed);

// A binding about to be added (editedRow -1) or to replace row editedRow, with trimmed texts. The
// user ID must not be empty; MAC and address not both empty; user ID and address single words of at
// most 99 GBK bytes without control characters or characters outside GBK (usermac.txt is GBK, read
// back word by word; the refusal names the field); the user ID not listed on another row,
// letter case aside; the MAC empty or "xx-xx-xx-xx-xx-xx" in lower case.
std::string CheckUserBinding(const UserBindings& bindings, int editedRow, const std::string& userId,
                             const std::string& mac, const std::string& address);

// The first row whose user ID equals userId, ASCII letter case aside; -1 when none.
int FindBindingRow(const UserBindings& bindings, const std::string& userId);

// The checks of a new port mapping that come before its MAC: the list's row count, the mapped port
// field (digits), the service name with every blank already removed (no control character, nothing
// outside GBK, at most 511 GBK bytes), and the address control's filled field count. The server port
// is not checked.
std::string CheckNewPortMapping(std::size_t rows, const std::string& mappedPort, const std::string& name,
                                int filledAddressFields);

// A service name as mapservice.txt keeps it: every blank removed.
std::string RemoveBlanks(const std::string& text);

}  // namespace qor
