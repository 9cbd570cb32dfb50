// Xlib and RandR, without Xlib's `Status` macro, which would otherwise
// rewrite common::Status in every file that includes both.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#undef Status
