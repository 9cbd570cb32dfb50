/*
 * Sends desktop notifications through libnotify from one worker thread: show queues a title and
 * body into a channel, and the thread shows each pair in arrival order, logging a failure at most
 * once.
 */
#include "framework/gtk/notifier.h"

#include <libnotify/notify.h>

#include <fmt/format.h>

#include "common/log/log.h"

namespace framework::gtk {

Notifier::Notifier(const std::string& app_name) {
  notify_init(app_name.c_str());
  auto [tx, rx] = common::make_channel<std::pair<std::string, std::string>>();
  tx_ = std::move(tx);
  thread_ = std::thread([rx = std::move(rx)]() mutable {
    bool told = false;
    std::pair<std::string, std::string> message;
    while (rx.recv(message) == common::RecvStatus::Value) {
      NotifyNotification* note = notify_notification_new(message.first.c_str(), message.second.c_str(), nullptr);
      GError* error = nullptr;
      if (!notify_notification_show(note, &error) && !told) {
        // Said once: a desktop without a notification service says no every time.
        told = true;
        common::log_warn("ravlo", fmt::format("桌面通知发送失败：{}", error != nullptr ? error->message : "?"));
      }
      if (error != nullptr) g_error_free(error);
      g_object_unref(note);
    }
  });
}

Notifier::~Notifier() {
  // Releasing the sender before joining lets the thread's receive loop end; joining first would
  // wait on a channel that still has a sender.
  tx_ = {};
  if (thread_.joinable()) thread_.join();
}

void Notifier::show(std::string title, std::string body) { tx_.send({std::move(title), std::move(body)}); }

}  // namespace framework::gtk
