// What our pages may call of the framework's own operations: for the windows
// "settings" and "save", the window operations the title bar uses and event
// listening. Program commands are not listed: both windows may call them all.
#pragma once

#include "framework/context.h"

namespace manifest {

framework::PagePermissions page_permissions();

}  // namespace manifest
