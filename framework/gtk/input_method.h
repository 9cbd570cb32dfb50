// Which GTK input-method module the windows type through, and how the pages
// draw under it.
//
// GTK takes its XIM module by default for Chinese, Japanese, Korean and Thai
// locales, and takes it whenever the user names it. XIM needs an X window for
// its input context, and asking GDK for the web view's window id turns the
// view's client-side window into a native X child. Drawing without
// accelerated compositing, the view then paints nothing more into it: the
// window keeps showing the frame from before the text field had the focus (or
// nothing), while keys and clicks go to the live page underneath. With
// accelerated compositing the view draws into the native child as well.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace framework::gtk {

struct InputMethodPlan {
  // The module list to put in GTK's "gtk-im-module" setting instead of GTK's
  // own pick, or none to keep it.
  std::optional<std::string> module_instead;
  // XIM stays in use, so the pages must draw with accelerated compositing.
  bool xim = false;
  bool operator==(const InputMethodPlan&) const = default;
};

// A module the user named (GTK_IM_MODULE, or the desktop's setting) stays,
// XIM included. XIM taken only for the locale gives way to the GTK module of
// the input method XMODIFIERS names (the same daemon, over D-Bus), else to the
// simple context: both draw without the cost of compositing.
InputMethodPlan plan_input_method(std::string_view picked, std::string_view named_env,
                                  std::string_view named_setting, std::string_view xmodifiers);

// Applies plan_input_method to the running GTK and, under XIM, turns the
// pages' compositing back on (framework::prepare_environment turned it off);
// after gtk_init and before the first web view. Logs one line when it changes
// anything.
void choose_input_method();

}  // namespace framework::gtk
