#pragma once
// One QorLogin per user: an exclusive flock on a file in the user's runtime folder, held for the
// life of the process (a killed client's lock dies with it). Linux has no portable search for a
// window by its title, which is how the client used to find a running copy.

#include <string>

#include "platform/single_instance_lock.h"

namespace qor {

// The text a second copy shows before it ends with status 1.
inline constexpr char MSG_ONLY_ONE_CLIENT[] = "只能同时运行一个客户端!";

// $XDG_RUNTIME_DIR/QorLogin.lock; without that folder, QorLogin-<uid>.lock in the temporary folder
// ($TMPDIR, else /tmp), so that users of one machine do not block each other.
std::string LoginLockPath();

enum class LoginInstance { First, Second, Unknown };

// Takes the lock at path. Second when another process (or another lock in this one) holds it;
// Unknown when the file cannot be opened or locked, in which case the caller goes on, since it
// cannot tell.
LoginInstance AcquireLoginInstance(SingleInstanceLock& lock, const std::string& path);

}  // namespace qor
