#include "support/win32_import_hook.h"

#include <windows.h>

#include <cstring>

namespace win32_test {

void write_import_slot(void* slot, const void* value, std::size_t size) {
  // The loader may leave the table read-only once it has filled it.
  DWORD old_protection = 0;
  VirtualProtect(slot, size, PAGE_READWRITE, &old_protection);
  std::memcpy(slot, value, size);
  VirtualProtect(slot, size, old_protection, &old_protection);
}

}  // namespace win32_test
