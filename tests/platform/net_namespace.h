#pragma once
// Tests that need real interfaces, routes and neighbour rows run in a network namespace of their own:
// the test process moves into a fresh one, made with iproute2's `ip`, which vanishes with the process.

#include <string>

#include <gtest/gtest.h>

namespace qor::test {

// Moves the calling (main) thread into a new network namespace and a private mount namespace with
// a sysfs of that network namespace on /sys, and brings "lo" up. Later child processes (`ip`)
// inherit both. Empty on success, else why the test cannot run (not root, no `ip`, no unshare).
std::string EnterPrivateNetwork();

// Runs command through /bin/sh; its exit status (-1 when it could not run). With output, the
// command's standard output is stored there.
int Shell(const std::string& command, std::string* output = nullptr);

// Runs command and fails the current test with its text when the command fails.
void MustRun(const std::string& command);

}  // namespace qor::test

// Enters a private network namespace or skips the test with the reason.
#define QOR_ENTER_NETNS_OR_SKIP()                                                \
  do {                                                                           \
    const std::string qorNetnsReason = ::qor::test::EnterPrivateNetwork();       \
    if (!qorNetnsReason.empty()) GTEST_SKIP() << qorNetnsReason;                 \
  } while (0)
