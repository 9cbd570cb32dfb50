/*
 * Decides, per identifier, whether this process is the first instance or hands its launch over to
 * one. claim creates the named mutex, and its creator registers a message-only window whose
 * procedure passes WM_COPYDATA to receive. A launch that finds the mutex already there polls for
 * that window and sends its JSON hand-over until the wait runs out. Both sides use same_user to
 * accept only processes whose token user SID matches their own.
 */
#include "framework/win32/single_instance.h"

#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/win32/errors.h"
#include "platform/win32/wide.h"

namespace framework::win32 {
namespace {

using Clock = std::chrono::steady_clock;

// The user of a process's token, copied out; empty when it cannot be read.
std::vector<std::uint8_t> token_user(HANDLE process) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return {};
  DWORD size = 0;
  // This first call only learns the buffer size. A zero size or a failed second call yields an
  // empty vector, which same_user treats as no match.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<std::uint8_t> buffer(size, 0);
  if (size == 0 || !GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) buffer.clear();
  CloseHandle(token);
  return buffer;
}

LRESULT CALLBACK instance_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  // WM_NCCREATE carries the object passed to CreateWindowExW. Storing it in GWLP_USERDATA lets
  // later messages find it, while earlier ones see null and go to DefWindowProcW.
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* instance = reinterpret_cast<SingleInstance*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (message == WM_COPYDATA && instance != nullptr) {
    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
    return instance->receive(reinterpret_cast<HWND>(wparam), *data) ? TRUE : FALSE;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

// A message-only window the later launch names as the sender.
HWND sender_window() {
  // If this fails, the null sender still goes out, and the receiver's same_user check then refuses
  // the hand-over.
  return CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr), nullptr);
}

bool try_hand_over(HWND target, HWND sender, const std::string& message, Clock::time_point deadline) {
  COPYDATASTRUCT data{};
  data.dwData = kHandOverTag;
  data.cbData = static_cast<DWORD>(message.size());
  data.lpData = const_cast<char*>(message.data());
  // Each send may use only the time left before the shared deadline, and never less than 1 ms; 30
  // ms before the deadline it waits at most 30 ms.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  DWORD_PTR answer = FALSE;
  const LRESULT sent = SendMessageTimeoutW(target, WM_COPYDATA, reinterpret_cast<WPARAM>(sender),
                                           reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG | SMTO_BLOCK,
                                           static_cast<UINT>(std::max<long long>(left, 1)), &answer);
  // A timeout, a hung target and a refused hand-over all count as failure; only the receiver's
  // TRUE counts as success.
  return sent != 0 && answer == TRUE;
}

}  // namespace

std::string hand_over_message(const HandOver& hand_over) {
  nlohmann::json message = {{"args", hand_over.args}, {"cwd", hand_over.cwd}};
  // replace turns invalid UTF-8 in the arguments or folder into U+FFFD instead of throwing, so a
  // message is always produced.
  return message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<HandOver> parse_hand_over(std::string_view text) {
  try {
    auto message = nlohmann::json::parse(text);
    HandOver hand_over;
    hand_over.args = message.at("args").get<std::vector<std::string>>();
    hand_over.cwd = message.at("cwd").get<std::string>();
    return hand_over;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool same_user(HWND window) {
  DWORD process_id = 0;
  if (window == nullptr || GetWindowThreadProcessId(window, &process_id) == 0 || process_id == 0) return false;
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id);
  if (process == nullptr) return false;
  const auto theirs = token_user(process);
  CloseHandle(process);
  const auto ours = token_user(GetCurrentProcess());
  if (theirs.empty() || ours.empty()) return false;
  const auto* their_user = reinterpret_cast<const TOKEN_USER*>(theirs.data());
  const auto* our_user = reinterpret_cast<const TOKEN_USER*>(ours.data());
  return EqualSid(their_user->User.Sid, our_user->User.Sid) != FALSE;
}

common::Result<std::unique_ptr<SingleInstance>> SingleInstance::claim(const std::string& identifier,
                                                                     const HandOver& mine,
                                                                     std::function<void(HandOver)> on_hand_over,
                                                                     std::chrono::milliseconds wait) {
  const std::wstring mutex_name = platform::win32::to_wide(identifier + "-sim");
  const std::wstring class_name = platform::win32::to_wide(identifier + "-sic");
  const std::wstring window_title = platform::win32::to_wide(identifier + "-siw");

  std::unique_ptr<SingleInstance> instance(new SingleInstance());
  instance->mutex_ = CreateMutexW(nullptr, FALSE, mutex_name.c_str());
  // Read at once, because CreateMutexW also succeeds for an existing mutex and reports that only
  // through the last error.
  const DWORD mutex_error = GetLastError();
  if (instance->mutex_ == nullptr) {
    return common::error(fmt::format("单实例互斥体创建失败：{}", platform::win32::last_error_text()));
  }
  if (mutex_error == ERROR_ALREADY_EXISTS) {
    CloseHandle(instance->mutex_);
    instance->mutex_ = nullptr;
    // The running instance may still be starting: its window comes a moment
    // after its mutex.
    const std::string message = hand_over_message(mine);
    HWND sender = sender_window();
    const auto deadline = Clock::now() + wait;
    instance->role_ = Role::HandOverFailed;
    // Missing windows and failed sends are retried every 50 ms until the deadline; e.g. a 2 s wait
    // allows about 40 polls when no window ever appears.
    while (Clock::now() < deadline) {
      HWND target = FindWindowExW(HWND_MESSAGE, nullptr, class_name.c_str(), window_title.c_str());
      if (target != nullptr && same_user(target) && try_hand_over(target, sender, message, deadline)) {
        instance->role_ = Role::HandedOver;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (sender != nullptr) DestroyWindow(sender);
    if (instance->role_ == Role::HandOverFailed) {
      // A failed hand-over is still returned as a result, not an error, so the caller reads role()
      // and failure().
      instance->failure_ = fmt::format("已有一个 Ravlo 在运行，但它 {} 秒内没有接手这次启动", seconds_text(wait));
    }
    return instance;
  }

  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = instance_procedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = class_name.c_str();
  RegisterClassExW(&window_class);  // already registered by an earlier claim in this process: fine
  // Set before the window exists, so receive never runs with an unset callback or role.
  instance->on_hand_over_ = std::move(on_hand_over);
  instance->role_ = Role::First;
  instance->window_ = CreateWindowExW(0, class_name.c_str(), window_title.c_str(), 0, 0, 0, 0, 0, HWND_MESSAGE,
                                      nullptr, GetModuleHandleW(nullptr), instance.get());
  if (instance->window_ == nullptr) {
    // The mutex stays held: a later launch waits for us, fails and ends
    // instead of running beside us.
    instance->problem_ = fmt::format("单实例窗口创建失败：{}", platform::win32::last_error_text());
  }
  return instance;
}

bool SingleInstance::receive(HWND sender, const COPYDATASTRUCT& data) {
  // Rejects other tags, null data and anything over 1u << 20 bytes (1 MiB) before parsing. The
  // text has no terminator, so cbData gives its length.
  if (data.dwData != kHandOverTag || data.lpData == nullptr || data.cbData > (1u << 20)) return false;
  if (!same_user(sender)) return false;
  auto hand_over = parse_hand_over(std::string_view(static_cast<const char*>(data.lpData), data.cbData));
  if (!hand_over) return false;
  // Runs on the window's thread while the sender waits in SendMessageTimeoutW, so a slow callback
  // uses up the sender's deadline.
  if (on_hand_over_) on_hand_over_(std::move(*hand_over));
  return true;
}

SingleInstance::~SingleInstance() {
  if (window_ != nullptr) DestroyWindow(window_);
  if (mutex_ != nullptr) CloseHandle(mutex_);
}

}  // namespace framework::win32
