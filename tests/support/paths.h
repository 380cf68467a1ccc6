#pragma once
// Folders of the source tree and the build, fixed when the tests are built.

#include <string>

namespace qor::test {

inline std::string SourceDir() { return QOR_TEST_SOURCE_DIR; }

}  // namespace qor::test
