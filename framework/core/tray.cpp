/*
 * MenuItem is a handle over one shared Data block built by its factories: text makes the block,
 * and check and separator reuse it and change its kind. The id, kind and enabled are set only
 * while building and are read without the lock, while text, checked and the listener are guarded
 * by the block's mutex. DoubleClickDetector pairs two activations of the same kind that come close
 * enough in time.
 */
#include "framework/tray.h"

namespace framework {

struct MenuItem::Data {
  std::string id;
  MenuItemKind kind = MenuItemKind::Text;
  bool enabled = true;
  mutable std::mutex mutex;
  std::string text;
  bool checked = false;
  std::function<void()> listener;
};

MenuItem MenuItem::text(std::string id, std::string text, bool enabled) {
  auto data = std::make_shared<Data>();
  data->id = std::move(id);
  data->text = std::move(text);
  data->enabled = enabled;
  return MenuItem(std::move(data));
}

MenuItem MenuItem::check(std::string id, std::string text, bool checked, bool enabled) {
  auto item = MenuItem::text(std::move(id), std::move(text), enabled);
  item.data_->kind = MenuItemKind::Check;
  item.data_->checked = checked;
  return item;
}

MenuItem MenuItem::separator() {
  auto item = MenuItem::text({}, {}, false);
  item.data_->kind = MenuItemKind::Separator;
  return item;
}

const std::string& MenuItem::id() const { return data_->id; }
MenuItemKind MenuItem::kind() const { return data_->kind; }
bool MenuItem::enabled() const { return data_->enabled; }

std::string MenuItem::text() const {
  std::lock_guard lock(data_->mutex);
  return data_->text;
}

bool MenuItem::checked() const {
  std::lock_guard lock(data_->mutex);
  return data_->checked;
}

void MenuItem::set_text(std::string text) {
  std::function<void()> listener;
  {
    std::lock_guard lock(data_->mutex);
    // Setting the same text again returns early, so the listener does not fire.
    if (data_->text == text) return;
    data_->text = std::move(text);
    // The listener is copied out and called after the lock is released, so it may call text() or
    // on_change without deadlocking on the same mutex.
    listener = data_->listener;
  }
  if (listener) listener();
}

void MenuItem::set_checked(bool checked) {
  std::lock_guard lock(data_->mutex);
  data_->checked = checked;
}

void MenuItem::on_change(std::function<void()> listener) {
  std::lock_guard lock(data_->mutex);
  data_->listener = std::move(listener);
}

}  // namespace framework

namespace framework {

bool DoubleClickDetector::activate(int kind, std::uint32_t time_ms, std::uint32_t double_click_ms) {
  // Unsigned subtraction keeps the gap right across wraparound: last 4294967000 and now 100 give
  // 396. With a 400 ms limit, activations at 1000 and 1300 pair; a third at 1500 does not pair,
  // because the pair cleared pending_, and it starts a new one.
  const bool paired = pending_ && kind == last_kind_ && time_ms - last_ms_ <= double_click_ms;
  pending_ = !paired;
  last_kind_ = kind;
  last_ms_ = time_ms;
  return paired;
}

}  // namespace framework
