// Which GTK input-method module the windows type through.
//
// GTK takes its XIM module by default for Chinese, Japanese, Korean and Thai
// locales. XIM needs an X window for its input context, and asking GDK for the
// web view's window id turns the view's client-side window into a native X
// child; GTK 3 then paints no more of the page into it, so the window keeps
// showing the frame from before the text field had the focus, while keys and
// clicks go to the live page underneath. This holds with or without an XIM
// server behind it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace framework::gtk {

// The module list to put in GTK's "gtk-im-module" setting instead of GTK's
// own pick, or none to keep it. A module the user named (GTK_IM_MODULE, or the
// desktop's setting) stays; XIM taken only for the locale gives way to the
// GTK module of the input method XMODIFIERS names (the same daemon, over
// D-Bus), else to the simple context.
std::optional<std::string> input_method_instead(std::string_view picked, std::string_view named_env,
                                                std::string_view named_setting, std::string_view xmodifiers);

// Applies input_method_instead to the running GTK; after gtk_init.
void choose_input_method();

}  // namespace framework::gtk
