// Test-only stand-ins for the C library's file operations (see file_op_hooks.cpp).
#pragma once

// From now on this process counts its disk-changing operations and obeys SIVRA_PROBE_*.
void armFileOpHooks();
