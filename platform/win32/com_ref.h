// Owns one reference to a COM interface and releases it on every path.
#pragma once

namespace platform::win32 {

template <class T>
struct ComRef {
  T* ptr = nullptr;
  ComRef() = default;
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;
  ComRef(ComRef&& other) noexcept : ptr(other.ptr) { other.ptr = nullptr; }
  ~ComRef() {
    if (ptr != nullptr) ptr->Release();
  }
};

}  // namespace platform::win32
