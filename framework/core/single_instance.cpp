#include "framework/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/error_text.h"
#include "common/log/log.h"
#include "common/path_text.h"
#include "common/utf8.h"

namespace framework {
namespace {

using Clock = std::chrono::steady_clock;

std::string errno_text() { return std::strerror(errno); }

std::atomic<SingleInstance::LockCall> lock_call{&::flock};

int lock_file(int fd, int operation) { return lock_call.load()(fd, operation); }

// Where to bind or connect for the socket file at `path`. A path too long for
// a socket address is reached through this process's own handle on its folder
// ("/proc/self/fd/<n>/<name>"): the same file in the same private folder, and
// no name anyone else can work out and take first. Changing the working folder
// would do the same, but for every thread of the program at once.
class SocketAddress {
 public:
  explicit SocketAddress(const std::filesystem::path& path) {
    address_.sun_family = AF_UNIX;
    std::string text = common::path_to_utf8(path);
    if (text.size() >= sizeof address_.sun_path) {
      const std::filesystem::path folder = path.parent_path();
      folder_fd_ = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (folder_fd_ < 0) {
        problem_ = fmt::format("套接字路径 {} 太长，它的目录又打不开：{}", text, errno_text());
        return;
      }
      text = fmt::format("/proc/self/fd/{}/{}", folder_fd_, common::path_to_utf8(path.filename()));
      if (text.size() >= sizeof address_.sun_path) {
        problem_ = fmt::format("套接字名 {} 太长，放不进套接字地址", common::path_to_utf8(path.filename()));
        return;
      }
      if (!reaches_folder()) {
        problem_ = fmt::format("套接字路径 {} 太长，又没法经 /proc/self/fd 找到它的目录", common::path_to_utf8(path));
        return;
      }
    }
    std::memcpy(address_.sun_path, text.c_str(), text.size() + 1);
  }
  ~SocketAddress() {
    if (folder_fd_ >= 0) ::close(folder_fd_);
  }
  SocketAddress(const SocketAddress&) = delete;
  SocketAddress& operator=(const SocketAddress&) = delete;

  // Why no address can be had (empty when it can).
  const std::string& problem() const { return problem_; }
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&address_); }
  socklen_t size() const { return sizeof address_; }

 private:
  // Whether the short name leads to the folder we hold (without /proc it does not).
  bool reaches_folder() const {
    struct stat held {};
    struct stat reached {};
    const std::string route = fmt::format("/proc/self/fd/{}", folder_fd_);
    return ::fstat(folder_fd_, &held) == 0 && ::stat(route.c_str(), &reached) == 0 && held.st_dev == reached.st_dev &&
           held.st_ino == reached.st_ino;
  }

  sockaddr_un address_{};
  int folder_fd_ = -1;
  std::string problem_;
};

// Reads one line (up to 1 MiB) before the deadline.
bool read_line(int fd, std::string& line, Clock::time_point deadline) {
  line.clear();
  char buffer[4096];
  while (line.size() < (1u << 20)) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd pfd{fd, POLLIN, 0};
    int ready = ::poll(&pfd, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    line.append(buffer, static_cast<std::size_t>(got));
    auto end = line.find('\n');
    if (end != std::string::npos) {
      line.resize(end);
      return true;
    }
  }
  return false;
}

bool write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t wrote = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    done += static_cast<std::size_t>(wrote);
  }
  return true;
}

bool same_user(int fd) {
  ucred peer{};
  socklen_t length = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) return false;
  return peer.uid == ::getuid();
}

// One attempt to hand over; false, with the reason in `why`, when nobody took it.
bool try_hand_over(const SocketAddress& address, const std::string& message, Clock::time_point deadline,
                   std::string& why) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    why = fmt::format("套接字创建失败：{}", errno_text());
    return false;
  }
  const auto started = Clock::now();
  bool taken = false;
  std::string answer;
  if (::connect(fd, address.get(), address.size()) != 0) {
    why = fmt::format("连接失败：{}", errno_text());
  } else if (!same_user(fd)) {
    why = "在那里监听的不是本用户的程序";
  } else if (!write_all(fd, message)) {
    why = fmt::format("发送失败：{}", errno_text());
  } else if (!read_line(fd, answer, deadline)) {
    why = fmt::format("等了 {} 秒没有回答",
                      seconds_text(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started)));
  } else if (answer != "ok") {
    why = "回答不对";
  } else {
    taken = true;
  }
  ::close(fd);
  return taken;
}

// What the holder of the lock beside the settings wrote there: the socket it
// listens on, or why it has none. Neither: it is still starting.
struct HolderRecord {
  std::string socket;
  std::string no_hand_over;
};

// What the lock file beside the settings tells a later start.
struct SettingsLock {
  int fd = -1;  // ours when `held`
  bool held = false;
  HolderRecord holder;
};

// The holder empties the record as it takes the lock and then names its
// socket (or says it has none); a start that comes in between waits this long.
constexpr auto kHolderPathWait = std::chrono::seconds(2);
// A running holder's listener answers at once; this only bounds a wedged one.
constexpr auto kHolderReplyWait = std::chrono::seconds(5);
// Starts the record's line when the holder has no socket; no path starts so.
constexpr std::string_view kNoHandOverMark = "no hand-over: ";

HolderRecord read_holder_record(int fd) {
  char buffer[4096];
  const ssize_t got = ::pread(fd, buffer, sizeof buffer, 0);
  if (got <= 0) return {};
  const std::string text(buffer, static_cast<std::size_t>(got));
  const auto end = text.find('\n');
  if (text.starts_with(kNoHandOverMark)) {
    // A reason longer than what was read is cut, maybe inside a character.
    const std::size_t start = kNoHandOverMark.size();
    const std::string reason = text.substr(start, end == std::string::npos ? end : end - start);
    return {"", common::utf8::replace_invalid(reason.empty() ? "?" : reason)};
  }
  if (end == std::string::npos || end == 0 || text[0] != '/') return {};
  return {text.substr(0, end), ""};
}

std::string socket_record(const std::filesystem::path& socket_path) { return common::path_to_utf8(socket_path) + "\n"; }

std::string no_hand_over_record(std::string reason) {
  std::replace(reason.begin(), reason.end(), '\n', ' ');
  return std::string(kNoHandOverMark) + reason + "\n";
}

// Replaces the whole record; empty `line` empties it.
bool write_record(int fd, const std::string& line) {
  return ::ftruncate(fd, 0) == 0 &&
         (line.empty() || ::pwrite(fd, line.data(), line.size(), 0) == static_cast<ssize_t>(line.size()));
}

common::Result<SettingsLock> lock_settings_folder(const std::filesystem::path& lock_path) {
  std::error_code error;
  std::filesystem::create_directories(lock_path.parent_path(), error);
  if (error) return common::error(fmt::format("设置目录建不了：{}", common::error_message(error)));
  SettingsLock lock;
  lock.fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock.fd < 0) return common::error(fmt::format("设置目录的单实例锁文件打不开：{}", errno_text()));
  if (lock_file(lock.fd, LOCK_EX | LOCK_NB) == 0) {
    lock.held = true;  // a file left by a program that died holds no lock: taken over
    return lock;
  }
  if (errno != EWOULDBLOCK) {
    // Nobody holds it; the system cannot lock it (a network home without a
    // lock service). That is no other instance.
    std::string text = fmt::format("设置目录的单实例锁文件加不了锁：{}", errno_text());
    ::close(lock.fd);
    return common::error(std::move(text));
  }
  const auto deadline = Clock::now() + kHolderPathWait;
  for (;;) {
    lock.holder = read_holder_record(lock.fd);
    if (!lock.holder.socket.empty() || !lock.holder.no_hand_over.empty() || Clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::close(lock.fd);
  lock.fd = -1;
  return lock;
}

// Removes what a process of ours that died left at the socket's name: only a
// socket this user owns, never a link or anything of someone else's.
void remove_stale_socket(const std::filesystem::path& socket_path) {
  struct stat info {};
  if (::lstat(socket_path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode) && info.st_uid == ::geteuid()) {
    ::unlink(socket_path.c_str());
  }
}

// A real folder (not a link) of this user that nobody else may enter.
bool is_private_folder(const std::filesystem::path& folder) {
  struct stat info {};
  return ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
         (info.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

// Whether `folder` is one of the names this user's runtime folder takes under `temp_base`.
bool is_own_temp_name(const std::filesystem::path& folder, const std::filesystem::path& temp_base,
                      const std::string& own_name) {
  if (folder.lexically_normal() != (temp_base / folder.filename()).lexically_normal()) return false;
  const std::string name = common::path_to_utf8(folder.filename());
  return name == own_name || (name.size() == own_name.size() + 7 && name.rfind(own_name + "-", 0) == 0);
}

// The runtime folder the record beside the settings names, when it is ours
// under `temp_base` and still private; an earlier start made it.
std::optional<std::filesystem::path> recorded_folder(const std::filesystem::path& settings_folder,
                                                     const std::filesystem::path& temp_base,
                                                     const std::string& own_name) {
  if (settings_folder.empty()) return std::nullopt;
  const auto record = SingleInstance::settings_lock_path(settings_folder);
  const int fd = ::open(record.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  const std::string socket_text = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) ? read_holder_record(fd).socket : "";
  ::close(fd);
  if (socket_text.empty()) return std::nullopt;
  const std::filesystem::path folder = common::path_from_utf8(socket_text).parent_path();
  if (!is_own_temp_name(folder, temp_base, own_name) || !is_private_folder(folder)) return std::nullopt;
  return folder;
}

std::string hand_over_line(const HandOver& mine) {
  nlohmann::json message = {{"args", mine.args}, {"cwd", mine.cwd}};
  return message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace

common::Result<std::filesystem::path> SingleInstance::default_folder(const std::filesystem::path& settings_folder) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') return common::path_from_utf8(runtime);
  const char* temp = std::getenv("TMPDIR");
  return private_folder(common::path_from_utf8(temp != nullptr && temp[0] == '/' ? temp : "/tmp"), settings_folder);
}

common::Result<std::filesystem::path> SingleInstance::private_folder(const std::filesystem::path& temp_base,
                                                                     const std::filesystem::path& settings_folder) {
  const std::string own_name = fmt::format("ravlo-{}", ::getuid());
  if (auto recorded = recorded_folder(settings_folder, temp_base, own_name)) return *recorded;
  // Anyone may make the usual name first: a folder found there is used only
  // when it is ours alone, and is never changed to make it so.
  const std::filesystem::path usual = temp_base / own_name;
  if ((::mkdir(usual.c_str(), 0700) == 0 || errno == EEXIST) && is_private_folder(usual)) return usual;
  std::string made = common::path_to_utf8(temp_base / (own_name + "-XXXXXX"));
  if (::mkdtemp(made.data()) == nullptr) {
    return common::error(fmt::format("单实例运行目录建不了：{}：{}", made, errno_text()));
  }
  common::log_warn("ravlo", fmt::format("{} 不是本用户独有的目录，单实例改用 {}", common::path_to_utf8(usual), made));
  return common::path_from_utf8(made);
}

std::filesystem::path SingleInstance::settings_lock_path(const std::filesystem::path& settings_folder) {
  return settings_folder / "instance.lock";
}

common::Result<std::unique_ptr<SingleInstance>> SingleInstance::claim(const common::Result<std::filesystem::path>& folder,
                                                                     const std::filesystem::path& settings_folder,
                                                                     const std::string& name, const HandOver& mine,
                                                                     std::function<void(HandOver)> on_hand_over,
                                                                     std::chrono::milliseconds wait) {
  const auto lock_path = folder.ok() ? folder.value() / (name + ".lock") : std::filesystem::path();
  const auto socket_path = folder.ok() ? folder.value() / (name + ".sock") : std::filesystem::path();
  const std::string line = hand_over_line(mine);

  std::unique_ptr<SingleInstance> instance(new SingleInstance());
  if (folder.ok()) instance->lock_fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  std::string runtime_problem;
  const int lock_error = instance->lock_fd_ < 0 || lock_file(instance->lock_fd_, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
  if (!folder.ok()) {
    runtime_problem = folder.error();
  } else if (instance->lock_fd_ < 0) {
    runtime_problem = fmt::format("单实例锁文件打不开：{}", errno_text());
  } else if (lock_error != 0 && lock_error != EWOULDBLOCK) {
    // Only a lock held elsewhere means another instance; this one runs on
    // without the runtime lock (and so without the hand-over socket).
    runtime_problem = fmt::format("单实例锁文件加不了锁：{}", std::strerror(lock_error));
    ::close(instance->lock_fd_);
    instance->lock_fd_ = -1;
  } else if (lock_error == EWOULDBLOCK) {
    // Another instance runs: hand over. It may still be starting up and not
    // listen yet, so keep trying until the deadline.
    instance->role_ = Role::HandOverFailed;
    const SocketAddress address(socket_path);
    if (!address.problem().empty()) {
      instance->failure_ = fmt::format("已有一个 Ravlo 在运行，但交接不了：{}", address.problem());
      return instance;
    }
    const auto deadline = Clock::now() + wait;
    std::string why = "没有尝试";
    while (Clock::now() < deadline) {
      if (try_hand_over(address, line, deadline, why)) {
        instance->role_ = Role::HandedOver;
        return instance;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    instance->failure_ = fmt::format("已有一个 Ravlo 在运行，但它 {} 秒内没有接手这次启动（{}：{}）", seconds_text(wait),
                                     common::path_to_utf8(socket_path), why);
    return instance;
  }

  // This runtime folder is ours (or unusable), but a program started with
  // another one may run on the same settings: its lock file names its socket.
  std::string settings_problem;
  if (!settings_folder.empty()) {
    auto settings = lock_settings_folder(settings_lock_path(settings_folder));
    if (!settings.ok()) {
      settings_problem = settings.error();
    } else if (!settings.value().held) {
      if (instance->lock_fd_ >= 0) ::close(instance->lock_fd_);  // leave this runtime folder to whoever comes next
      instance->lock_fd_ = -1;
      instance->role_ = Role::HandOverFailed;
      const std::string& holder = settings.value().holder.socket;
      const std::string lock_text = common::path_to_utf8(settings_lock_path(settings_folder));
      if (!settings.value().holder.no_hand_over.empty()) {
        instance->failure_ = fmt::format("已有一个 Ravlo 在用同一设置目录运行，但它没有交接用的套接字，接手不了这次启动（{}）",
                                         settings.value().holder.no_hand_over);
        return instance;
      }
      if (holder.empty()) {
        instance->failure_ =
            fmt::format("已有一个 Ravlo 在用同一设置目录运行，但它 {} 秒内没有在 {} 写出交接用的套接字",
                        seconds_text(kHolderPathWait), lock_text);
        return instance;
      }
      const SocketAddress holder_address(common::path_from_utf8(holder));
      if (!holder_address.problem().empty()) {
        instance->failure_ =
            fmt::format("已有一个 Ravlo 在用同一设置目录运行，但交接不了：{}", holder_address.problem());
        return instance;
      }
      const auto reply_wait = std::min<std::chrono::milliseconds>(wait, kHolderReplyWait);
      std::string why;
      if (try_hand_over(holder_address, line, Clock::now() + reply_wait, why)) {
        instance->role_ = Role::HandedOver;
      } else {
        instance->failure_ =
            fmt::format("已有一个 Ravlo 在用同一设置目录运行，但它没有接手这次启动（{}：{}）", holder, why);
      }
      return instance;
    } else {
      instance->settings_lock_fd_ = settings.value().fd;
      // Whatever an earlier run named there is no socket of ours.
      if (!write_record(instance->settings_lock_fd_, "")) {
        settings_problem = fmt::format("设置目录的单实例锁文件写不了：{}", errno_text());
      }
    }
  }

  instance->role_ = Role::First;
  instance->problem_ = runtime_problem;
  if (!settings_problem.empty()) {
    instance->problem_ += (instance->problem_.empty() ? "" : "；") + settings_problem;
  }
  if (instance->lock_fd_ < 0) {
    // Nobody can hand over to us; the lock beside the settings, when held,
    // still keeps a second program out, and tells a later start why.
    if (instance->settings_lock_fd_ < 0) return common::error(instance->problem_);
    instance->publish(no_hand_over_record(runtime_problem));
    return instance;
  }
  if (auto listening = instance->listen_on(socket_path, std::move(on_hand_over)); !listening.ok()) {
    // Both locks stay held: a later start ends instead of running beside us.
    instance->problem_ = listening.error();
    instance->publish(no_hand_over_record(listening.error()));
  } else {
    // Published last: a later start that reads it finds someone listening.
    instance->publish(socket_record(socket_path));
  }
  return instance;
}

void SingleInstance::publish(const std::string& record) {
  if (settings_lock_fd_ < 0 || write_record(settings_lock_fd_, record)) return;
  problem_ += (problem_.empty() ? "" : "；") + fmt::format("设置目录的单实例锁文件写不了：{}", errno_text());
}

common::Status SingleInstance::listen_on(const std::filesystem::path& socket_path,
                                         std::function<void(HandOver)> on_hand_over) {
  const SocketAddress address(socket_path);
  if (!address.problem().empty()) {
    return common::error(fmt::format("单实例套接字用不了，后来的启动无法交接：{}", address.problem()));
  }
  remove_stale_socket(socket_path);  // we hold the lock
  listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) return common::error(fmt::format("单实例套接字创建失败：{}", errno_text()));
  if (::bind(listen_fd_, address.get(), address.size()) != 0 ||
      ::listen(listen_fd_, 8) != 0) {
    return common::error(fmt::format("单实例套接字监听失败：{}", errno_text()));
  }
  ::fchmodat(AT_FDCWD, socket_path.c_str(), 0600, AT_SYMLINK_NOFOLLOW);
  if (::pipe2(wake_fd_, O_CLOEXEC) != 0) return common::error(fmt::format("pipe：{}", errno_text()));
  on_hand_over_ = std::move(on_hand_over);
  thread_ = std::make_unique<std::thread>([this] { listen_loop(); });
  return {};
}

void SingleInstance::listen_loop() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_fd_[0], POLLIN, 0}};
    int ready = ::poll(fds, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || (fds[1].revents & POLLIN) != 0) return;
    int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    std::string line;
    if (same_user(client) && read_line(client, line, Clock::now() + std::chrono::seconds(5))) {
      HandOver hand_over;
      try {
        auto message = nlohmann::json::parse(line);
        hand_over.args = message.at("args").get<std::vector<std::string>>();
        hand_over.cwd = message.at("cwd").get<std::string>();
      } catch (const std::exception&) {
        ::close(client);
        continue;
      }
      write_all(client, "ok\n");
      if (on_hand_over_) on_hand_over_(std::move(hand_over));
    }
    ::close(client);
  }
}

SingleInstance::LockCall SingleInstance::set_lock_call(LockCall call) {
  return lock_call.exchange(call != nullptr ? call : &::flock);
}

SingleInstance::~SingleInstance() {
  if (thread_) {
    char byte = 1;
    [[maybe_unused]] auto ignored = ::write(wake_fd_[1], &byte, 1);
    thread_->join();
  }
  for (int fd : {listen_fd_, wake_fd_[0], wake_fd_[1], settings_lock_fd_, lock_fd_}) {
    if (fd >= 0) ::close(fd);
  }
}

}  // namespace framework
