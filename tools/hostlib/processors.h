// SPDX-License-Identifier: MIT
// How many processors this process may run on.
#pragma once

namespace xwdhost {

// The processors of the process's affinity (taskset, a container's CPU
// set), else the machine's; at least 1.
unsigned processorsForThisProcess();

}  // namespace xwdhost
