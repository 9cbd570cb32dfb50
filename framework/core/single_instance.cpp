#include "framework/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstddef>
#include <cstring>
#include <functional>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace framework {
namespace {

using Clock = std::chrono::steady_clock;

std::string errno_text() { return std::strerror(errno); }

// The socket's file, or, when its path is too long for a socket address, a
// name in the abstract namespace made from the path (the peer check below
// still keeps other users out).
socklen_t fill_address(const std::filesystem::path& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.size() < sizeof address.sun_path) {
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return sizeof address;
  }
  const std::string name = fmt::format("ravlo-{}-{:016x}", ::getuid(), std::hash<std::string>()(text));
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
}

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

// One attempt to hand over; false when nobody took it.
bool try_hand_over(const sockaddr_un& address, socklen_t address_size, const std::string& message,
                   Clock::time_point deadline) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool taken = false;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), address_size) == 0 && same_user(fd) &&
      write_all(fd, message)) {
    std::string answer;
    taken = read_line(fd, answer, deadline) && answer == "ok";
  }
  ::close(fd);
  return taken;
}

}  // namespace

std::filesystem::path SingleInstance::default_folder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') return runtime;
  std::filesystem::path folder = fmt::format("/tmp/ravlo-{}", ::getuid());
  ::mkdir(folder.c_str(), 0700);
  return folder;
}

common::Result<std::unique_ptr<SingleInstance>> SingleInstance::claim(const std::filesystem::path& folder,
                                                                     const std::string& name, const HandOver& mine,
                                                                     std::function<void(HandOver)> on_hand_over,
                                                                     std::chrono::milliseconds wait) {
  const auto lock_path = folder / (name + ".lock");
  const auto socket_path = folder / (name + ".sock");
  sockaddr_un address{};
  const socklen_t address_size = fill_address(socket_path, address);

  std::unique_ptr<SingleInstance> instance(new SingleInstance());
  instance->lock_fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (instance->lock_fd_ < 0) return common::error(fmt::format("单实例锁文件打不开：{}", errno_text()));

  if (::flock(instance->lock_fd_, LOCK_EX | LOCK_NB) != 0) {
    // Another instance runs: hand over. It may still be starting up and not
    // listen yet, so keep trying until the deadline.
    const auto deadline = Clock::now() + wait;
    nlohmann::json message = {{"args", mine.args}, {"cwd", mine.cwd}};
    const std::string line = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    while (Clock::now() < deadline) {
      if (try_hand_over(address, address_size, line, deadline)) {
        instance->role_ = Role::HandedOver;
        return instance;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    instance->role_ = Role::HandOverFailed;
    return instance;
  }

  instance->role_ = Role::First;
  if (address.sun_path[0] != '\0') ::unlink(socket_path.c_str());  // left by a process that died; we hold the lock
  instance->listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (instance->listen_fd_ < 0) return common::error(fmt::format("单实例套接字创建失败：{}", errno_text()));
  if (::bind(instance->listen_fd_, reinterpret_cast<const sockaddr*>(&address), address_size) != 0 ||
      ::listen(instance->listen_fd_, 8) != 0) {
    return common::error(fmt::format("单实例套接字监听失败：{}", errno_text()));
  }
  ::chmod(socket_path.c_str(), 0600);
  if (::pipe2(instance->wake_fd_, O_CLOEXEC) != 0) return common::error(fmt::format("pipe：{}", errno_text()));
  instance->on_hand_over_ = std::move(on_hand_over);
  instance->thread_ = std::make_unique<std::thread>([raw = instance.get()] { raw->listen_loop(); });
  return instance;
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

SingleInstance::~SingleInstance() {
  if (thread_) {
    char byte = 1;
    [[maybe_unused]] auto ignored = ::write(wake_fd_[1], &byte, 1);
    thread_->join();
  }
  for (int fd : {listen_fd_, wake_fd_[0], wake_fd_[1], lock_fd_}) {
    if (fd >= 0) ::close(fd);
  }
}

}  // namespace framework
