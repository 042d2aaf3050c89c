// SPDX-License-Identifier: MIT
#pragma once

namespace mox::cli {

// The whole command-line program: results on stdout, diagnostics on stderr as
// "moxshift-cli: FILE: message". Returns the exit status: 0 when every FILE
// succeeded, 1 when any failed, 2 for a usage error.
int RunCli(int argc, char** argv);

}  // namespace mox::cli
