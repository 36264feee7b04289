// The shell's owners use the base library's task group.
#pragma once

#include "base/task_group.h"

namespace shell {

using TaskGroup = base::TaskGroup;

}  // namespace shell
