/*
 * Runs the desktop application on Win32: a hidden host window on the UI thread drains tasks queued
 * from any thread and takes the tray icon's messages, while top-level windows are kept by label in
 * windows_ and reach window_message through window_procedure. The constructor records its own
 * thread as the UI thread, sets up COM there and creates the host window, so run_loop must be
 * called on that same thread. post runs a task inline on the UI thread and otherwise queues it
 * under tasks_mutex_ with one wake message. When the last registered window is destroyed, an exit
 * is requested, and if exit_allowed agrees, PostQuitMessage ends run_loop.
 */
#include "framework/win32/win32_app.h"

#include <objbase.h>

#include <fmt/format.h>

#include "framework/core/launch.h"
#include "framework/win32/explorer.h"
#include "framework/win32/icon.h"
#include "framework/win32/tray.h"
#include "platform/win32/wide.h"

namespace framework::win32 {
namespace {

// Private message that tells the host window to drain tasks_; ids from WM_APP upward are left to
// the application.
constexpr UINT kRunTasksMessage = WM_APP + 1;
constexpr const wchar_t* kHostClass = L"RavloHost";
constexpr const wchar_t* kWindowClass = L"RavloWindow";

// Stores the Win32App passed as the creation parameter in GWLP_USERDATA on WM_NCCREATE, so that
// later messages can find host_message.
LRESULT CALLBACK host_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* app = reinterpret_cast<Win32App*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // While CreateWindowExW is still running in the constructor, host_ is still null, so messages
  // sent during creation go to DefWindowProcW until the handle is stored.
  if (app != nullptr && app->host_window() == hwnd) return app->host_message(message, wparam, lparam);
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

// lpCreateParams carries only one pointer, so the app and the entry travel together in this
// struct.
struct WindowCreation {
  Win32App* app = nullptr;
  WindowEntry* entry = nullptr;
};

LRESULT CALLBACK window_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* creation = static_cast<WindowCreation*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
    // The entry gets its handle here, before CreateWindowExW returns, so window_message can
    // already use entry->hwnd for messages sent during creation.
    creation->entry->hwnd = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(creation->entry));
    SetPropW(hwnd, L"RavloApp", creation->app);
  }
  auto* entry = reinterpret_cast<WindowEntry*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  auto* app = static_cast<Win32App*>(GetPropW(hwnd, L"RavloApp"));
  // Both slots are cleared on the final message, but the locals above already hold the pointers,
  // so window_message still gets WM_NCDESTROY and any later message falls to DefWindowProcW.
  if (message == WM_NCDESTROY) {
    RemovePropW(hwnd, L"RavloApp");
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
  }
  if (entry != nullptr && app != nullptr) return app->window_message(entry, message, wparam, lparam);
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

void register_classes() {
  // The static's initialiser runs once per process, so a second Win32App does not register either
  // class again.
  static const bool registered = [] {
    WNDCLASSEXW host{};
    host.cbSize = sizeof host;
    host.lpfnWndProc = host_procedure;
    host.hInstance = GetModuleHandleW(nullptr);
    host.lpszClassName = kHostClass;
    RegisterClassExW(&host);
    // No background brush is set on the class; WM_ERASEBKGND fills each window with its entry's
    // own brush.
    WNDCLASSEXW window{};
    window.cbSize = sizeof window;
    window.lpfnWndProc = window_procedure;
    window.hInstance = GetModuleHandleW(nullptr);
    window.hCursor = LoadCursorW(nullptr, reinterpret_cast<const wchar_t*>(IDC_ARROW));
    window.lpszClassName = kWindowClass;
    RegisterClassExW(&window);
    return true;
  }();
  (void)registered;
}

// The shell broadcasts this registered message when the taskbar is recreated, and host_message
// uses it to re-add the tray icon. The id stays the same for the process; a failed registration
// gives 0.
UINT taskbar_created_message() {
  static const UINT message = RegisterWindowMessageW(L"TaskbarCreated");
  return message;
}

// The outer rectangle for an inner size, centred on the primary monitor's work area.
RECT window_rect(const WindowConfig& config, DWORD style, DWORD ex_style) {
  RECT rect{0, 0, config.width, config.height};
  // This turns the client size into an outer size. For example, if the frame adds 8 pixels on each
  // side and a 31-pixel caption, 800×600 becomes 816×639.
  AdjustWindowRectEx(&rect, style, FALSE, ex_style);
  const int width = rect.right - rect.left;
  const int height = rect.bottom - rect.top;
  // The full screen is only the fallback in case SPI_GETWORKAREA fails; the work area leaves out
  // the taskbar.
  RECT work{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  // When the window is not centred, the system picks the position; create_window passes right −
  // left and bottom − top, so the size is still correct with CW_USEDEFAULT.
  int x = CW_USEDEFAULT;
  int y = CW_USEDEFAULT;
  if (config.centered) {
    // With a work area 1920 wide and an outer width of 816, x = (1920 − 816) / 2 = 552. A window
    // wider than the work area gets a negative x.
    x = work.left + (work.right - work.left - width) / 2;
    y = work.top + (work.bottom - work.top - height) / 2;
  }
  return RECT{x, y, x + width, y + height};
}

}  // namespace

// com_ready_ is set for any successful result, S_FALSE included, so the destructor's
// CoUninitialize balances exactly the calls that succeeded.
Win32App::Win32App(AppConfig config) : config_(std::move(config)), ui_thread_(std::this_thread::get_id()) {
  // The folder dialog is a COM object of this (single-threaded) apartment.
  com_ready_ = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE));
  register_classes();
  // A zero-size WS_POPUP tool window that is never shown and stays off the taskbar; this is passed
  // for host_procedure to store.
  host_ = CreateWindowExW(WS_EX_TOOLWINDOW, kHostClass, L"Ravlo", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                          GetModuleHandleW(nullptr), this);
  if (host_ == nullptr) panic("the host window cannot be created");
  // Registers the TaskbarCreated id now, before any tray icon exists.
  taskbar_created_message();

  const AppContext& context = config_.context;
  std::vector<RgbaImage> icons = context.window_icons;
  // closest_image chooses against the system's big and small icon sizes; when it finds nothing,
  // that icon handle stays null and create_window skips WM_SETICON.
  if (icons.empty() && context.default_icon) icons.push_back(*context.default_icon);
  if (const RgbaImage* big = closest_image(icons, GetSystemMetrics(SM_CXICON))) big_icon_ = icon_from_image(*big);
  if (const RgbaImage* small = closest_image(icons, GetSystemMetrics(SM_CXSMICON))) {
    small_icon_ = icon_from_image(*small);
  }
}

Win32App::~Win32App() {
  // The tray icon comes off the taskbar before anything else is torn down.
  remove_tray();
  // Taken out first: a window destroyed here is no longer ours to report.
  WindowRegistry<WindowEntry> windows;
  // With windows_ empty, window_destroyed gets nothing from take_destroyed during the
  // DestroyWindow calls below, so no exit is requested and no brush is deleted twice.
  std::swap(windows, windows_);
  for (auto& [label, entry] : windows) {
    // IsWindow skips handles that are already destroyed; each brush is still deleted here.
    if (IsWindow(entry->hwnd)) DestroyWindow(entry->hwnd);
    if (entry->background != nullptr) DeleteObject(entry->background);
  }
  if (host_ != nullptr) DestroyWindow(host_);
  // The icons are freed only after every window that was given them with WM_SETICON is gone.
  if (big_icon_ != nullptr) DestroyIcon(big_icon_);
  if (small_icon_ != nullptr) DestroyIcon(small_icon_);
  if (com_ready_) CoUninitialize();
}

int Win32App::run_loop() {
  begin_run(*this, config_);
  MSG message{};
  // GetMessageW returns 0 on WM_QUIT and −1 on error, and both end the loop. Tasks still queued at
  // that point are never run.
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  // From here on, post and post_later fail, which exit() uses to end the process directly.
  loop_alive_ = false;
  remove_tray();
  finish_run(*this, config_, exit_code_);
  return exit_code_;
}

common::Status Win32App::post(std::function<void()> task) {
  if (!loop_alive_) return common::error("event loop is gone");
  // On the UI thread the task runs inline, inside the caller's own stack, before post returns.
  if (on_ui_thread()) {
    task();
    return {};
  }
  return post_later(std::move(task));
}

common::Status Win32App::post_later(std::function<void()> task) {
  if (!loop_alive_) return common::error("event loop is gone");
  bool wake = false;
  {
    std::lock_guard lock(tasks_mutex_);
    // Only the task that finds the queue empty posts a wake message. Three tasks queued before the
    // loop drains share one message, and run_posted_tasks runs all three.
    wake = tasks_.empty();
    tasks_.push_back(std::move(task));
  }
  // One message wakes the loop for every task queued before it runs.
  if (wake && !PostMessageW(host_, kRunTasksMessage, 0, 0)) return common::error("event loop is gone");
  return {};
}

void Win32App::run_posted_tasks() {
  std::deque<std::function<void()>> tasks;
  {
    std::lock_guard lock(tasks_mutex_);
    // The tasks run outside the lock, so one of them may queue more. Those land in the emptied
    // tasks_, post a fresh wake message and run in a later message.
    tasks.swap(tasks_);
  }
  for (auto& task : tasks) task();
}

bool Win32App::on_ui_thread() const { return std::this_thread::get_id() == ui_thread_; }

LRESULT Win32App::host_message(UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kRunTasksMessage) {
    run_posted_tasks();
    return 0;
  }
  if (message == kTrayCallbackMessage) {
    if (tray_) tray_->callback(lparam, static_cast<DWORD>(GetMessageTime()));
    return 0;
  }
  // HIWORD 0 marks a menu command, which is how the tray menu's item ids arrive.
  if (message == WM_COMMAND && HIWORD(wparam) == 0) {
    if (tray_) tray_->command(LOWORD(wparam));
    return 0;
  }
  // The check against 0 keeps a failed registration from treating WM_NULL as a taskbar restart.
  if (message == taskbar_created_message() && message != 0) {
    if (tray_) tray_->add_to_shell();
    return 0;
  }
  return DefWindowProcW(host_, message, wparam, lparam);
}

WindowEntry* Win32App::find(const std::string& label) const { return windows_.find(label); }

HWND Win32App::window_handle(const std::string& label) const {
  WindowEntry* entry = find(label);
  return entry != nullptr ? entry->hwnd : nullptr;
}

bool Win32App::has_window(const std::string& label) const { return find(label) != nullptr; }

std::vector<std::string> Win32App::window_labels() const { return windows_.labels(); }

common::Status Win32App::create_window(const WindowConfig& config) {
  if (has_window(config.label)) return common::error(fmt::format("window {} already exists", config.label));
  // Without decorations the window is a borderless popup that still has the system menu and the
  // minimise box.
  DWORD style = WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
  if (config.decorations) style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
  // Non-resizable windows lose the sizing frame and maximise box; resizable ones gain a maximise
  // box, which the popup style lacks.
  if (!config.resizable) style &= ~static_cast<DWORD>(WS_THICKFRAME | WS_MAXIMIZEBOX);
  if (config.resizable) style |= WS_MAXIMIZEBOX;
  const DWORD ex_style = config.always_on_top ? WS_EX_TOPMOST : 0;
  const RECT rect = window_rect(config, style, ex_style);

  auto entry = std::make_unique<WindowEntry>();
  entry->label = config.label;
  // Minimum client sizes are turned into outer sizes with the same styles for WM_GETMINMAXINFO. An
  // axis of 0 stays 0, meaning no limit; for example, a 400-pixel minimum with 8-pixel borders
  // becomes 416.
  if (config.min_width > 0 || config.min_height > 0) {
    RECT min_rect{0, 0, config.min_width, config.min_height};
    AdjustWindowRectEx(&min_rect, style, FALSE, ex_style);
    entry->min_width = config.min_width > 0 ? min_rect.right - min_rect.left : 0;
    entry->min_height = config.min_height > 0 ? min_rect.bottom - min_rect.top : 0;
  }
  // The entry owns the brush: it is deleted on each failure below, in window_destroyed and in the
  // destructor.
  entry->background = CreateSolidBrush(RGB(config.background.r, config.background.g, config.background.b));
  // The struct lives on the stack; window_procedure reads it only during WM_NCCREATE, inside
  // CreateWindowExW.
  WindowCreation creation{this, entry.get()};
  HWND hwnd = CreateWindowExW(ex_style, kWindowClass, platform::win32::to_wide(config.title).c_str(), style, rect.left,
                              rect.top, rect.right - rect.left, rect.bottom - rect.top, nullptr, nullptr,
                              GetModuleHandleW(nullptr), &creation);
  if (hwnd == nullptr) {
    DeleteObject(entry->background);
    return common::error(fmt::format("window {} cannot be created", config.label));
  }
  // Every window shares the app's icon handles, which only the destructor frees.
  if (big_icon_ != nullptr) SendMessageW(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big_icon_));
  if (small_icon_ != nullptr) SendMessageW(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small_icon_));
  if (!config.page.empty()) {
    auto page = create_page_view(hwnd, config);
    if (!page.ok()) {
      // Not registered yet: it goes without listeners or an exit request.
      DestroyWindow(hwnd);
      DeleteObject(entry->background);
      return common::error(page.error());
    }
    entry->page = std::move(page.value());
  }
  // The window is registered only after its page succeeds. The entry sits on the heap, so the
  // pointer stored in GWLP_USERDATA stays valid while the registry owns it.
  windows_.add(std::move(entry));
  // The window is shown last, so it appears only once its icons and page are in place.
  if (config.visible) ShowWindow(hwnd, SW_SHOW);
  return {};
}

common::Status Win32App::show(const std::string& label) {
  auto* entry = find(label);
  if (entry == nullptr) return no_window(label);
  ShowWindow(entry->hwnd, SW_SHOW);
  return {};
}

common::Status Win32App::hide(const std::string& label) {
  auto* entry = find(label);
  if (entry == nullptr) return no_window(label);
  ShowWindow(entry->hwnd, SW_HIDE);
  return {};
}

common::Status Win32App::unminimize(const std::string& label) {
  auto* entry = find(label);
  if (entry == nullptr) return no_window(label);
  // Only a minimised window is restored; a normal or maximised one is left as it is.
  if (IsIconic(entry->hwnd)) ShowWindow(entry->hwnd, SW_RESTORE);
  return {};
}

common::Status Win32App::minimize(const std::string& label) {
  auto* entry = find(label);
  if (entry == nullptr) return no_window(label);
  ShowWindow(entry->hwnd, SW_MINIMIZE);
  return {};
}

common::Status Win32App::set_focus(const std::string& label) {
  auto* entry = find(label);
  if (entry == nullptr) return no_window(label);
  // A hidden window is refused rather than brought forward.
  if (!IsWindowVisible(entry->hwnd)) return common::error("window is hidden");
  SetForegroundWindow(entry->hwnd);
  SetFocus(entry->hwnd);
  return {};
}

common::Result<bool> Win32App::is_visible(const std::string& label) const {
  auto* entry = find(label);
  if (entry == nullptr) return common::error(fmt::format("window {} not found", label));
  return IsWindowVisible(entry->hwnd) != FALSE;
}

common::Result<bool> Win32App::hide_until_gone(const std::string& label, std::chrono::milliseconds) {
  auto* entry = find(label);
  if (entry == nullptr) return common::error(fmt::format("window {} not found", label));
  // Hiding is synchronous here: once ShowWindow returns the window is off
  // the screen as far as the window manager knows.
  ShowWindow(entry->hwnd, SW_HIDE);
  return IsWindowVisible(entry->hwnd) == FALSE;
}

common::Status Win32App::close(const std::string& label) {
  auto* entry = find(label);
  if (entry == nullptr) return no_window(label);
  // This takes the same path as WM_CLOSE: the window is destroyed at once only when
  // close_requested returns false.
  if (!windows_.close_requested(*entry)) DestroyWindow(entry->hwnd);
  return {};
}

common::Status Win32App::add_window_listener(const std::string& label, WindowListener listener) {
  return windows_.add_listener(label, std::move(listener));
}

void Win32App::window_destroyed(WindowEntry* entry) {
  // Gives null for entries never registered, such as a window whose page failed, or entries
  // already swapped out by the destructor, so those cause no exit request.
  std::unique_ptr<WindowEntry> gone = windows_.take_destroyed(entry);
  if (!gone) return;
  if (gone->background != nullptr) DeleteObject(gone->background);
  // No code is given, so an allowed exit ends with code 0.
  if (windows_.empty()) request_exit(std::nullopt);
}

LRESULT Win32App::window_message(WindowEntry* entry, UINT message, WPARAM wparam, LPARAM lparam) {
  // The handle is read first, because WM_NCDESTROY can free the entry.
  HWND hwnd = entry->hwnd;
  switch (message) {
    case WM_CLOSE:
      if (!windows_.close_requested(*entry)) DestroyWindow(hwnd);
      return 0;
    case WM_NCDESTROY:
      window_destroyed(entry);  // may free the entry
      return DefWindowProcW(hwnd, message, wparam, lparam);
    case WM_ACTIVATE:
      // WA_ACTIVE and WA_CLICKACTIVE both count as gaining focus.
      windows_.dispatch_focus(*entry, LOWORD(wparam) != WA_INACTIVE);
      break;
    case WM_GETMINMAXINFO: {
      auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
      // Only the axes that have a limit are overridden; the system's default applies to the
      // others.
      if (entry->min_width > 0) limits->ptMinTrackSize.x = entry->min_width;
      if (entry->min_height > 0) limits->ptMinTrackSize.y = entry->min_height;
      return 0;
    }
    case WM_ERASEBKGND: {
      RECT client{};
      GetClientRect(hwnd, &client);
      FillRect(reinterpret_cast<HDC>(wparam), &client, entry->background);
      // Returning 1 tells the system the background is done, after the whole client area is filled
      // with the entry's brush.
      return 1;
    }
    default:
      break;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

common::Status Win32App::emit_to(const std::string& label, const std::string& event,
                                 const nlohmann::ordered_json& payload) {
  auto* entry = find(label);
  if (entry == nullptr) return no_window(label);
  // A window without a page takes the event silently and still reports success.
  if (entry->page) entry->page->emit(event, payload);
  return {};
}

common::Status Win32App::create_tray(TrayConfig config) {
  if (tray_) return common::error("a tray icon already exists");
  for (std::size_t i = 0; i < config.menu.size(); ++i) {
    // Each item's change callback captures its index and posts the refresh, so refresh_item runs
    // on the UI thread and only while a tray exists.
    config.menu[i].on_change([this, i] {
      (void)post([this, i] {
        if (tray_) tray_->refresh_item(i);
      });
    });
  }
  auto tray = Tray::create(host_, std::move(config));
  if (!tray.ok()) return common::error(tray.error());
  tray_ = std::move(tray.value());
  // tray_id_ is written before the atomic tray_ready_, so another thread that sees has_tray true
  // also sees the id.
  tray_id_ = tray_->id();
  tray_ready_ = true;
  // A balloon asked for before the tray existed is shown now, once.
  if (waiting_balloon_) {
    auto [title, body] = std::move(*waiting_balloon_);
    waiting_balloon_.reset();
    (void)tray_->show_balloon(title, body);
  }
  return {};
}

bool Win32App::has_tray(const std::string& id) const { return tray_ready_ && tray_id_ == id; }

common::Status Win32App::set_tray_image(const std::string& id, RgbaImage image) {
  if (!has_tray(id)) return common::error(fmt::format("tray icon {} not found", id));
  // On the UI thread the tray's own result is returned; from other threads the result only says
  // whether the change was queued.
  if (on_ui_thread()) return tray_->set_image(image);
  return post([this, image = std::move(image)] { (void)tray_->set_image(image); });
}

common::Status Win32App::set_tray_tooltip(const std::string& id, std::string text) {
  if (!has_tray(id)) return common::error(fmt::format("tray icon {} not found", id));
  if (on_ui_thread()) return tray_->set_tooltip(text);
  return post([this, text = std::move(text)] { (void)tray_->set_tooltip(text); });
}

void Win32App::remove_tray() {
  if (tray_) tray_->remove();
}

// Notifications are balloons of the tray icon. On the UI thread the answer is
// the shell's; from other threads it only says whether the balloon was queued.
common::Status Win32App::notify(const std::string& title, const std::string& body) {
  if (!config_.notifications) return common::error("notifications are off");
  // Off the UI thread, notify calls itself again on the UI thread, and the outcome there is
  // discarded.
  if (!on_ui_thread()) return post([this, title, body] { (void)notify(title, body); });
  if (!tray_) {
    // Only one balloon waits; a later request replaces an earlier one.
    waiting_balloon_.emplace(title, body);
    return {};
  }
  return tray_->show_balloon(title, body);
}

void Win32App::open_folder(const std::string& path, std::function<void(common::Status)> done) {
  // Explorer is started on the calling thread. done always runs later on the UI thread, never
  // inside this call, and is dropped if the loop is gone.
  auto started = start_explorer(explorer_folder_arguments(path));
  if (done) (void)post_later([done = std::move(done), started] { done(started); });
}

void Win32App::reveal_file(const std::string& path, std::function<void(common::Status)> done) {
  auto started = start_explorer(explorer_select_arguments(path));
  if (done) (void)post_later([done = std::move(done), started] { done(started); });
}

void Win32App::exit(int code) {
  // On the UI thread, post runs request_exit at once. When the loop is already gone, the process
  // is ended directly instead.
  auto posted = post([this, code] { request_exit(code); });
  if (!posted.ok()) {
    remove_tray();
    end_process(config_, code);
  }
}

void Win32App::request_exit(std::optional<int> code) {
  // exit_allowed may refuse, and then the loop keeps running.
  if (!exit_allowed(*this, config_, code)) return;
  exit_code_ = code.value_or(0);
  PostQuitMessage(exit_code_);
}

}  // namespace framework::win32
