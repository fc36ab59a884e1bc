// SPDX-License-Identifier: MIT
// The host side of imgcore. It lives in host/ with the rest of what a host
// includes; this name stays for the code that already uses it.
#pragma once

#include "host/imgcore_host.h"
