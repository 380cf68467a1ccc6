#pragma once
// The edition scripts that create qordb (setup/sql) are run statement by statement: setup executes
// them this way, and the tests build their databases the same way so that both see one schema.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qor {

// The size limit the old installer read edition scripts up to. Setup reads them whole; this only
// keeps the shipped scripts within what older installers could run.
inline constexpr std::size_t EDITION_SCRIPT_MAX_BYTES = 65535;

// Splits a script at every CR LF CR LF. In each piece every CR LF and every TAB becomes a blank and
// blanks at both ends are removed; non-empty pieces are the statements, in order. The text after the
// last separator is one more piece.
std::vector<std::string> SplitEditionScript(std::string_view script);

}  // namespace qor
