// Windows with a web view, the page scheme and the page bridge.
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <libsoup/soup.h>

#include "framework/context.h"
#include "framework/gtk/gtk_app.h"

namespace framework::gtk {
namespace {

const char* content_type_for(std::string_view path) {
  auto ends_with = [&](std::string_view suffix) {
    return path.size() >= suffix.size() && path.substr(path.size() - suffix.size()) == suffix;
  };
  if (ends_with(".html")) return "text/html";
  if (ends_with(".js")) return "text/javascript";
  if (ends_with(".css")) return "text/css";
  if (ends_with(".svg")) return "image/svg+xml";
  if (ends_with(".png")) return "image/png";
  if (ends_with(".json")) return "application/json";
  if (ends_with(".woff2")) return "font/woff2";
  return "application/octet-stream";
}

void serve_page(WebKitURISchemeRequest* request, gpointer data) {
  auto* app = static_cast<GtkApp*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  std::optional<std::vector<std::uint8_t>> body;
  if (is_our_page(uri) && path != nullptr && app->config().context.assets) body = app->config().context.assets->get(path);
  if (!body) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s not found", path != nullptr ? path : "");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const auto size = static_cast<gint64>(body->size());
  GBytes* bytes = g_bytes_new(body->data(), body->size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, content_type_for(path));
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", std::string(kContentSecurityPolicy).c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  // The headers replace the whole set: the content type goes in again.
  soup_message_headers_replace(headers, "Content-Type", content_type_for(path));
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Windows stay on our own pages: any navigation elsewhere, and any new
// window a page asks for, is refused.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    if (!is_our_page(webkit_uri_request_get_uri(request))) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
  return TRUE;  // a desktop program, not a browser
}

// The page's script puts the call's name first in the text it sends, as
// `{"call":"<token>:<number>",`: a call whose text the program cannot read
// (JSON.stringify writes a lone surrogate as an escape no parser takes) is
// still answered, and only that call is.
std::optional<std::string> leading_call_name(std::string_view text) {
  constexpr std::string_view kStart = "{\"call\":\"";
  constexpr std::size_t kMaxNameBytes = 64;
  if (text.substr(0, kStart.size()) != kStart) return std::nullopt;
  const std::size_t end = text.find('"', kStart.size());
  if (end == std::string_view::npos || end == kStart.size() || end - kStart.size() > kMaxNameBytes) {
    return std::nullopt;
  }
  const std::string_view name = text.substr(kStart.size(), end - kStart.size());
  for (const char c : name) {
    const bool allowed = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == ':';
    if (!allowed) return std::nullopt;
  }
  return std::string(name);
}

// A page's call. Its answer goes back to the page as a script we run in it
// (GtkApp::answer_page), never as a script value handed to WebKit: WebKit
// makes such values in a script context of its own that it ends after ten
// idle seconds, and a value that crossed into it from another context (or
// outlived it) leaves that engine with strings it does not own, which its
// end then trips over.
void on_page_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  // Only our own pages may talk to the program; anything else gets nothing.
  if (!is_our_page(webkit_web_view_get_uri(entry->view))) return;
  // The page's script sends its call as JSON text.
  std::string text;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (jsc_value_is_string(value)) {
    char* chars = jsc_value_to_string(value);
    if (chars != nullptr) {
      text = chars;
      g_free(chars);
    }
  }
  const nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
  const bool readable = message.is_object() && message.contains("call") && message.at("call").is_string();
  const std::optional<std::string> call =
      readable ? std::optional<std::string>(message.at("call").get<std::string>()) : leading_call_name(text);
  // A message without its call's name can get no answer.
  if (!call) return;

  auto* app = static_cast<GtkApp*>(g_object_get_data(G_OBJECT(entry->view), "ravlo-app"));
  Responder responder([app, label = entry->label, call = *call](bool ok, std::string answer) {
    // When the loop is gone, the page is gone too.
    (void)app->post([app, label, call, ok, answer = std::move(answer)] { app->answer_page(label, call, ok, answer); });
  });
  if (!readable) {
    responder.reject("malformed message");
    return;
  }
  app->handle_page_message(entry, message, std::move(responder));
}

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  auto* app = static_cast<GtkApp*>(g_object_get_data(G_OBJECT(entry->view), "ravlo-app"));
  return app->on_close_requested(entry) ? TRUE : FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  auto* app = static_cast<GtkApp*>(g_object_get_data(G_OBJECT(entry->view), "ravlo-app"));
  app->on_window_destroyed(entry);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED) return;  // also after a failed load
  auto* entry = static_cast<WindowEntry*>(data);
  auto* app = static_cast<GtkApp*>(g_object_get_data(G_OBJECT(entry->view), "ravlo-app"));
  if (!entry->page_loaded) app->on_page_loaded(entry);
}

void on_web_process_gone(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  auto* app = static_cast<GtkApp*>(g_object_get_data(G_OBJECT(entry->view), "ravlo-app"));
  if (!entry->page_loaded) app->on_page_loaded(entry);
}

void apply_background(GtkWidget* window, const Rgba& colour) {
  GtkCssProvider* provider = gtk_css_provider_new();
  const std::string css = fmt::format("window {{ background-color: rgba({},{},{},{:.3f}); }}", colour.r, colour.g,
                                      colour.b, colour.a / 255.0);
  gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
}

}  // namespace

bool is_our_page(const char* uri) {
  if (uri == nullptr) return false;
  std::string_view text(uri);
  const std::string prefix = std::string(kPageOrigin) + "/";
  return text.substr(0, prefix.size()) == prefix;
}

void register_page_scheme(WebKitWebContext* context, GtkApp* app) {
  webkit_web_context_register_uri_scheme(context, std::string(kPageScheme).c_str(), serve_page, app, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kPageScheme).c_str());
}

common::Result<std::unique_ptr<WindowEntry>> build_window(GtkApp* app, WebKitWebContext* context,
                                                          WebKitWebView* related, const WindowConfig& config) {
  auto entry = std::make_unique<WindowEntry>();
  entry->label = config.label;

  entry->content = webkit_user_content_manager_new();
  const char* allow_list[] = {"ravlo://*/*", nullptr};
  std::string source = kPageScript;
  const std::string placeholder = "__RAVLO_WINDOW_LABEL__";
  source.replace(source.find(placeholder), placeholder.size(), nlohmann::json(config.label).dump());
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(entry->content, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler(entry->content, "ravlo");
  g_signal_connect(entry->content, "script-message-received::ravlo", G_CALLBACK(on_page_message), entry.get());

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_default_charset(settings, "utf-8");

  if (related != nullptr) {
    entry->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
                                               entry->content, "settings", settings, nullptr));
  } else {
    entry->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                               entry->content, "settings", settings, nullptr));
  }
  g_object_unref(settings);
  g_object_set_data(G_OBJECT(entry->view), "ravlo-app", app);

  GdkRGBA background{config.background.r / 255.0, config.background.g / 255.0, config.background.b / 255.0,
                     config.background.a / 255.0};
  webkit_web_view_set_background_color(entry->view, &background);
  g_signal_connect(entry->view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(entry->view, "context-menu", G_CALLBACK(on_context_menu), nullptr);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  entry->window = window;
  gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
  gtk_window_set_decorated(GTK_WINDOW(window), config.decorations ? TRUE : FALSE);
  gtk_window_set_keep_above(GTK_WINDOW(window), config.always_on_top ? TRUE : FALSE);
  gtk_window_set_resizable(GTK_WINDOW(window), config.resizable ? TRUE : FALSE);
  gtk_window_set_default_size(GTK_WINDOW(window), config.width, config.height);
  if (config.resizable) {
    GdkGeometry hints{};
    hints.min_width = config.min_width;
    hints.min_height = config.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  } else {
    // A fixed window takes its size from its content: ask for the inner size.
    gtk_widget_set_size_request(GTK_WIDGET(entry->view), config.width, config.height);
  }
  if (config.centered) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  gtk_window_set_role(GTK_WINDOW(window), config.label.c_str());
  apply_background(window, config.background);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(entry->view));
  gtk_widget_show(GTK_WIDGET(entry->view));
  gtk_widget_realize(window);

  g_signal_connect(entry->view, "load-changed", G_CALLBACK(on_load_changed), entry.get());
  g_signal_connect(entry->view, "web-process-terminated", G_CALLBACK(on_web_process_gone), entry.get());
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete_event), entry.get());
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), entry.get());

  std::string page = config.page;
  while (!page.empty() && page.front() == '/') page.erase(page.begin());
  const std::string uri = fmt::format("{}/{}", kPageOrigin, page);
  webkit_web_view_load_uri(entry->view, uri.c_str());
  if (config.visible) {
    entry->page_loaded = true;  // shown empty, as asked
    gtk_widget_show(window);
  }
  return entry;
}

}  // namespace framework::gtk
