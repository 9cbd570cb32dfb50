// The Windows lines of the diagnostics report: WMI for the system, the
// graphics cards and the antivirus products; the token, the registry and the
// Startup folder for the rest.
#include "platform/platform.h"

#include <windows.h>
#include <wbemidl.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "common/result.h"
#include "platform/win32/com_ref.h"
#include "platform/win32/errors.h"
#include "platform/win32/wide.h"

namespace platform {

namespace {

using win32::ComRef;
using Row = std::vector<std::string>;

// Both keys are read under HKEY_CURRENT_USER with the same value name, kValueName.
constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
// The StartupApproved entry for that name is read as raw bytes and shown in hex by approved_bytes.
constexpr const wchar_t* kApprovedKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
constexpr const wchar_t* kValueName = L"Ravlo";

// Every failure becomes text here; Win32 status codes are first wrapped with HRESULT_FROM_WIN32.
std::string com_error(HRESULT code) { return win32::windows_error_text(code); }

// The text of a property; empty when it is null or not text.
std::string text_property(IWbemClassObject* object, const wchar_t* name) {
  // Initialized so VariantClear below is valid even when Get fails.
  VARIANT value;
  VariantInit(&value);
  std::string text;
  // Only a non-null BSTR counts. Its length comes from SysStringLen, not from the first NUL.
  if (SUCCEEDED(object->Get(name, 0, &value, nullptr, nullptr)) && value.vt == VT_BSTR && value.bstrVal != nullptr) {
    text = win32::from_wide(std::wstring_view(value.bstrVal, SysStringLen(value.bstrVal)));
  }
  VariantClear(&value);
  return text;
}

// Each instance of the class in the namespace, with the named properties.
common::Result<std::vector<Row>> wmi_query(const wchar_t* wmi_namespace, const wchar_t* wmi_class,
                                           std::initializer_list<const wchar_t*> properties) {
  (void)CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  // Any earlier COM initialization on the thread is kept, because the CoInitializeEx result above
  // is ignored.
  ComRef<IWbemLocator> locator;
  HRESULT result = CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                                    reinterpret_cast<void**>(&locator.ptr));
  if (FAILED(result)) return common::error(com_error(result));
  ComRef<IWbemServices> services;
  // ConnectServer takes BSTRs, so the namespace is copied into one and freed right after the call,
  // whatever the result.
  BSTR space = SysAllocString(wmi_namespace);
  result = locator.ptr->ConnectServer(space, nullptr, nullptr, nullptr, 0, nullptr, nullptr, &services.ptr);
  SysFreeString(space);
  if (FAILED(result)) return common::error(com_error(result));
  (void)CoSetProxyBlanket(services.ptr, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                          RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);

  BSTR language = SysAllocString(L"WQL");
  // The class name is pasted into the WQL text as given; the callers in this file pass fixed
  // names.
  BSTR query = SysAllocString((std::wstring(L"SELECT * FROM ") + wmi_class).c_str());
  ComRef<IEnumWbemClassObject> rows;
  // Forward-only and return-immediately: rows are pulled one at a time in the loop below, and the
  // enumerator cannot be rewound.
  result = services.ptr->ExecQuery(language, query, WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY, nullptr,
                                   &rows.ptr);
  SysFreeString(language);
  SysFreeString(query);
  if (FAILED(result)) return common::error(com_error(result));

  std::vector<Row> found;
  for (;;) {
    ComRef<IWbemClassObject> object;
    ULONG returned = 0;
    // Waits without limit for the next object. returned 0 marks the end, and a failing call drops
    // the rows read so far.
    result = rows.ptr->Next(static_cast<LONG>(-1), 1, &object.ptr, &returned);  // WBEM_INFINITE
    if (FAILED(result)) return common::error(com_error(result));
    if (returned == 0) break;
    Row row;
    // One entry per requested property, in the order given, so callers index row[0], row[1] and so
    // on. An unreadable property is an empty string.
    for (const wchar_t* property : properties) row.push_back(text_property(object.ptr, property));
    found.push_back(std::move(row));
  }
  return found;
}

// "error: " and why, in place of a value that cannot be read.
std::string guarded(const common::Result<std::string>& value) {
  // A failure becomes "error: " plus its text, so one unreadable value never drops its report
  // line.
  return value.ok() ? value.value() : "error: " + value.error();
}

common::Result<std::string> os_value() {
  auto rows = wmi_query(L"ROOT\\CIMV2", L"Win32_OperatingSystem", {L"Caption", L"Version", L"BuildNumber"});
  if (!rows.ok()) return common::error(rows.error());
  std::string value;
  // Zero rows give an empty value. Each row appends "Caption Version build BuildNumber".
  for (const auto& row : *rows) value += fmt::format("{} {} build {}", row[0], row[1], row[2]);
  return value;
}

common::Result<std::string> gpu_value() {
  auto rows = wmi_query(L"ROOT\\CIMV2", L"Win32_VideoController", {L"Name", L"DriverVersion"});
  if (!rows.ok()) return common::error(rows.error());
  std::vector<std::string> cards;
  for (const auto& row : *rows) cards.push_back(fmt::format("{} driver {}", row[0], row[1]));
  // Cards are joined with "; "; for example, two rows give "A driver 1; B driver 2".
  return fmt::format("{}", fmt::join(cards, "; "));
}

common::Result<std::string> antivirus_value() {
  // No products found gives an empty string, not an error.
  auto rows = wmi_query(L"ROOT\\SecurityCenter2", L"AntiVirusProduct", {L"displayName"});
  if (!rows.ok()) return common::error(rows.error());
  std::vector<std::string> names;
  for (const auto& row : *rows) names.push_back(row[0]);
  return fmt::format("{}", fmt::join(names, "; "));
}

// As an administrator role test: a token that UAC filtered is not in it.
bool in_administrators() {
  // Builds the SID of the built-in Administrators group from the NT authority and two
  // sub-authorities; the SID is freed with FreeSid below.
  SID_IDENTIFIER_AUTHORITY authority = SECURITY_NT_AUTHORITY;
  PSID administrators = nullptr;
  if (!AllocateAndInitializeSid(&authority, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                                &administrators)) {
    return false;
  }
  BOOL member = FALSE;
  // A null token means the caller's own token. A failed check counts as not a member.
  if (!CheckTokenMembership(nullptr, administrators, &member)) member = FALSE;
  FreeSid(administrators);
  return member != FALSE;
}

common::Result<std::string> run_value() {
  DWORD size = 0;
  // Accepts plain and expandable strings and leaves environment variables unexpanded.
  const DWORD flags = RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND;
  // The first call passes no buffer and only asks for the size in bytes.
  LSTATUS status = RegGetValueW(HKEY_CURRENT_USER, kRunKey, kValueName, flags, nullptr, nullptr, &size);
  if (status != ERROR_SUCCESS) return common::error(com_error(HRESULT_FROM_WIN32(status)));
  // Sized in wide characters with one to spare; for example, 40 bytes give 21 characters, and size
  // becomes 42 bytes.
  std::wstring data(size / sizeof(wchar_t) + 1, L'\0');
  size = static_cast<DWORD>(data.size() * sizeof(wchar_t));
  status = RegGetValueW(HKEY_CURRENT_USER, kRunKey, kValueName, flags, nullptr, data.data(), &size);
  if (status != ERROR_SUCCESS) return common::error(com_error(HRESULT_FROM_WIN32(status)));
  return win32::from_wide_buffer(data.data(), data.size());
}

// Any value type is read. Each byte becomes two upper-case hex digits, joined by dashes, as in
// 02-00-0A.
common::Result<std::string> approved_bytes() {
  DWORD size = 0;
  LSTATUS status = RegGetValueW(HKEY_CURRENT_USER, kApprovedKey, kValueName, RRF_RT_ANY, nullptr, nullptr, &size);
  if (status != ERROR_SUCCESS) return common::error(com_error(HRESULT_FROM_WIN32(status)));
  std::vector<unsigned char> bytes(size);
  status = RegGetValueW(HKEY_CURRENT_USER, kApprovedKey, kValueName, RRF_RT_ANY, nullptr, bytes.data(), &size);
  if (status != ERROR_SUCCESS) return common::error(com_error(HRESULT_FROM_WIN32(status)));
  // Shrinks to the size the second read reported, in case the value got shorter between the reads.
  bytes.resize(size);
  std::vector<std::string> pairs;
  for (unsigned char byte : bytes) pairs.push_back(fmt::format("{:02X}", byte));
  return fmt::format("{}", fmt::join(pairs, "-"));
}

}  // namespace

// Every line is built even when its source fails: failures show as "error: " text, and the
// shortcut check ignores filesystem errors and reports False. The lines come out in this fixed
// order.
std::vector<std::string> system_report_lines() {
  std::error_code ignored;
  return {
      "OS: " + guarded(os_value()),
      "GPU: " + guarded(gpu_value()),
      "Antivirus: " + guarded(antivirus_value()),
      fmt::format("Admin: {}", in_administrators() ? "True" : "False"),
      "HKCU Run: " + guarded(run_value()),
      "StartupApproved: " + guarded(approved_bytes()),
      fmt::format("Startup lnk: {}", std::filesystem::exists(startup_shortcut_path(), ignored) ? "True" : "False"),
  };
}

}  // namespace platform
