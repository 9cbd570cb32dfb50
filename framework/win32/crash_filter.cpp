// Structured exceptions that nothing handles (access violations and the
// like) are reported before Windows ends the process. The report is made
// without allocating or locking: the crashed thread may hold the heap's
// lock or the log's.
#include <windows.h>

#include "framework/core/crash_report.h"
#include "framework/core/panic_hook.h"

namespace framework {
namespace {

const char* exception_name(DWORD code) {
  switch (code) {
    case EXCEPTION_ACCESS_VIOLATION: return "access violation";
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED: return "array bounds exceeded";
    case EXCEPTION_DATATYPE_MISALIGNMENT: return "datatype misalignment";
    case EXCEPTION_FLT_DIVIDE_BY_ZERO: return "floating-point division by zero";
    case EXCEPTION_ILLEGAL_INSTRUCTION: return "illegal instruction";
    case EXCEPTION_IN_PAGE_ERROR: return "in-page error";
    case EXCEPTION_INT_DIVIDE_BY_ZERO: return "integer division by zero";
    case EXCEPTION_PRIV_INSTRUCTION: return "privileged instruction";
    case EXCEPTION_STACK_OVERFLOW: return "stack overflow";
    default: return "unhandled exception";
  }
}

LPTOP_LEVEL_EXCEPTION_FILTER previous_filter = nullptr;

LONG WINAPI crash_filter(EXCEPTION_POINTERS* exception) {
  const DWORD code = exception != nullptr && exception->ExceptionRecord != nullptr
                         ? exception->ExceptionRecord->ExceptionCode
                         : 0;
  const void* address = code != 0 ? exception->ExceptionRecord->ExceptionAddress : nullptr;
  CrashText report;
  report.add("panicked at <exception 0x");
  report.add_hex(code, 8);
  report.add(">:\n");
  report.add(exception_name(code));
  report.add(" at 0x");
  report.add_hex(reinterpret_cast<std::uintptr_t>(address), 1);
  write_crash_report(report.view());
  if (previous_filter != nullptr) return previous_filter(exception);
  return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

void install_crash_filter() { previous_filter = SetUnhandledExceptionFilter(crash_filter); }

}  // namespace framework
