# SPDX-License-Identifier: MIT
# The filter module's code, compiled once: plain procedural C++ with no
# exceptions and no RTTI. format/, reader/, writer/ and filter/ add their
# sources. The shared module and the unit tests both link these objects;
# the tests put the IMGCORE test double where the module takes the real one.
add_library(xwdmodule OBJECT)
target_include_directories(xwdmodule PUBLIC ${PROJECT_SOURCE_DIR})
target_compile_options(xwdmodule PRIVATE -fno-exceptions -fno-rtti -fvisibility=hidden)
