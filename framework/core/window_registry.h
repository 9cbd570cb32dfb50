// Windows by label, as every backend keeps them: the entries, the listeners
// added to them, and the close and destroy events those listeners hear.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/result.h"
#include "framework/app.h"

namespace framework {

inline common::Status no_window(const std::string& label) {
  return common::error(fmt::format("window {} not found", label));
}

// `Entry` is the backend's window record, with a `label` and its `listeners`.
template <class Entry>
class WindowRegistry {
 public:
  Entry* find(const std::string& label) const {
    auto it = entries_.find(label);
    return it == entries_.end() ? nullptr : it->second.get();
  }

  bool empty() const { return entries_.empty(); }

  std::vector<std::string> labels() const {
    std::vector<std::string> labels;
    for (const auto& [label, entry] : entries_) labels.push_back(label);
    return labels;
  }

  // The caller has checked that the label is free.
  void add(std::unique_ptr<Entry> entry) {
    const std::string label = entry->label;
    entries_[label] = std::move(entry);
  }

  common::Status add_listener(const std::string& label, WindowListener listener) {
    Entry* entry = find(label);
    if (entry == nullptr) return no_window(label);
    entry->listeners.push_back(std::move(listener));
    return {};
  }

  // Asks the window's listeners; true when one of them keeps the window.
  // A listener may add listeners while they run.
  static bool close_requested(Entry& entry) { return dispatch(entry, WindowEventKind::CloseRequested).prevent_close; }

  static void dispatch_focus(Entry& entry, bool focused) {
    (void)dispatch(entry, focused ? WindowEventKind::Focused : WindowEventKind::Unfocused);
  }

  // The window is gone: takes its entry out and tells its listeners. None
  // when `entry` is not the one registered under its label (a window that
  // was never registered, or already taken out).
  std::unique_ptr<Entry> take_destroyed(Entry* entry) {
    auto it = entries_.find(entry->label);
    if (it == entries_.end() || it->second.get() != entry) return nullptr;
    std::unique_ptr<Entry> gone = std::move(it->second);
    entries_.erase(it);
    (void)dispatch(*gone, WindowEventKind::Destroyed);
    return gone;
  }

  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

 private:
  static WindowEvent dispatch(Entry& entry, WindowEventKind kind) {
    WindowEvent event{kind, false};
    auto listeners = entry.listeners;
    for (auto& listener : listeners) listener(event);
    return event;
  }

  std::map<std::string, std::unique_ptr<Entry>> entries_;
};

}  // namespace framework
