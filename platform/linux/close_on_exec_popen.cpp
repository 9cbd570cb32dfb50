// Our popen, in place of the C library's for the whole process.
#include <dlfcn.h>

#include <cerrno>
#include <cstdio>
#include <string>

// popen leaves its own end of the pipe inheritable unless asked otherwise
// ("e"). libobs feeds its muxer helper through such a pipe, and a process
// that another thread starts before the sweep after that libobs call (a web
// view's, a file manager's) would hold that end too: the helper would never
// see the end of its input and the recording would never stop. So every pipe
// popen makes here is close-on-exec from the start; the child still gets its
// own end as its standard input or output. Linked into every program and
// exported from it (see platform/CMakeLists.txt), so libobs, loaded later,
// calls this one. Alone in its file: the link forces it in, never the use of
// something beside it.
extern "C" FILE* popen(const char* command, const char* mode) {
  using Popen = FILE* (*)(const char*, const char*);
  static const auto next = reinterpret_cast<Popen>(::dlsym(RTLD_NEXT, "popen"));
  if (next == nullptr || mode == nullptr) {
    errno = next == nullptr ? ENOSYS : EINVAL;
    return nullptr;
  }
  std::string own_mode = mode;
  if (own_mode.find('e') == std::string::npos) own_mode += 'e';
  return next(command, own_mode.c_str());
}
