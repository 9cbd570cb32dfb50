// Stands in for one Win32 function this program imports, for the life of the
// object: the program calls system functions through its import table, so
// the code under test reaches the stand-in with exactly the arguments it
// would hand to Windows. The table slot is the linker's `__imp_<name>`:
//   extern "C" decltype(&::LoadLibraryExW) __imp_LoadLibraryExW;
//   win32_test::ImportHook hook(&__imp_LoadLibraryExW, &recording_stand_in);
// No <windows.h> here: files that include libobs's headers use it too.
#pragma once

#include <cstddef>

namespace win32_test {

// Writes `size` bytes of `value` over the import table slot.
void write_import_slot(void* slot, const void* value, std::size_t size);

template <class Function>
class ImportHook {
 public:
  ImportHook(Function* slot, Function stand_in) : slot_(slot), original_(*slot) {
    write_import_slot(slot_, &stand_in, sizeof stand_in);
  }
  ~ImportHook() { write_import_slot(slot_, &original_, sizeof original_); }
  ImportHook(const ImportHook&) = delete;
  ImportHook& operator=(const ImportHook&) = delete;

  // The system's own function, for a stand-in that passes a call on.
  Function original() const { return original_; }

 private:
  Function* slot_ = nullptr;
  Function original_ = nullptr;
};

}  // namespace win32_test
