// Desktop notifications through libnotify, sent from a thread of their own
// so that no caller waits for the desktop's notification service.
#pragma once

#include <string>
#include <thread>
#include <utility>

#include "common/channel.h"

namespace framework::gtk {

class Notifier {
 public:
  explicit Notifier(const std::string& app_name);
  ~Notifier();
  void show(std::string title, std::string body);

 private:
  common::Sender<std::pair<std::string, std::string>> tx_;
  std::thread thread_;
};

}  // namespace framework::gtk
