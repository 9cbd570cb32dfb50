#include "framework/gtk/input_method.h"

#include <cstdlib>

#include <gtk/gtk.h>

#include <fmt/format.h>

#include "common/log/log.h"
#include "framework/run.h"
#include "platform/platform.h"

namespace framework::gtk {
namespace {

constexpr std::string_view kSimple = "gtk-im-context-simple";
constexpr const char* kNoCompositing = "WEBKIT_DISABLE_COMPOSITING_MODE";

bool names(std::string_view list, std::string_view module) {
  while (!list.empty()) {
    const auto colon = list.find(':');
    if (list.substr(0, colon) == module) return true;
    if (colon == std::string_view::npos) break;
    list.remove_prefix(colon + 1);
  }
  return false;
}

// "@im=fcitx" gives "fcitx"; other modifiers around it are skipped.
std::string_view xim_server_name(std::string_view xmodifiers) {
  const auto at = xmodifiers.find("@im=");
  if (at == std::string_view::npos) return {};
  std::string_view name = xmodifiers.substr(at + 4);
  return name.substr(0, name.find('@'));
}

std::string picked_module() {
  GtkIMContext* context = gtk_im_multicontext_new();
  // A context with a window loads its module, and makes GTK follow later
  // changes of the setting (GTK keeps its first pick until then).
  gtk_im_context_set_client_window(context, gdk_get_default_root_window());
  const char* id = gtk_im_multicontext_get_context_id(GTK_IM_MULTICONTEXT(context));
  std::string picked = id != nullptr ? id : "";
  gtk_im_context_set_client_window(context, nullptr);
  g_object_unref(context);
  return picked;
}

}  // namespace

InputMethodPlan plan_input_method(std::string_view picked, std::string_view named_env,
                                  std::string_view named_setting, std::string_view xmodifiers) {
  if (picked != "xim") return {};
  if (names(named_env, picked) || names(named_setting, picked)) return {.module_instead = std::nullopt, .xim = true};
  const std::string_view server = xim_server_name(xmodifiers);
  // GTK takes the first module of the list that is installed.
  if (server == "ibus") return {.module_instead = fmt::format("ibus:{}", kSimple), .xim = false};
  if (server == "fcitx" || server == "fcitx5") return {.module_instead = fmt::format("fcitx:{}", kSimple), .xim = false};
  return {.module_instead = std::string(kSimple), .xim = false};
}

void choose_input_method() {
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return;
  gchar* setting = nullptr;
  g_object_get(settings, "gtk-im-module", &setting, nullptr);
  const std::string named_setting = setting != nullptr ? setting : "";
  g_free(setting);
  const char* named_env = std::getenv("GTK_IM_MODULE");
  const char* xmodifiers = std::getenv("XMODIFIERS");
  const InputMethodPlan plan = plan_input_method(picked_module(), named_env != nullptr ? named_env : "",
                                                 named_setting, xmodifiers != nullptr ? xmodifiers : "");
  if (plan.xim) {
    // Other threads run by now: the variable is there since the start, so
    // this only swaps its value. WebKit takes any value but "0" as off, a
    // value of the user's too.
    const auto dropped = platform::set_own_variable(kNoCompositing, "0", platform::ExistingValue::Replace);
    std::string line = "输入法：使用指定的 XIM，网页窗口改用合成模式绘制（否则 XIM 下不重绘）";
    if (dropped) line += fmt::format("；本程序不用环境变量 {}={}，它启动的程序照旧得到这个值", kNoCompositing, *dropped);
    common::log_info("ravlo", line);
    return;
  }
  if (!plan.module_instead) return;
  g_object_set(settings, "gtk-im-module", plan.module_instead->c_str(), nullptr);
  common::log_info("ravlo", fmt::format("输入法：XIM 下网页窗口不重绘，改用 {}", picked_module()));
}

}  // namespace framework::gtk

namespace framework {

// The web process needs far less memory without accelerated compositing;
// our pages need none of it, unless XIM is in use (see the header).
void prepare_environment() {
  platform::set_own_variable(gtk::kNoCompositing, "1", platform::ExistingValue::Keep);
}

}  // namespace framework
