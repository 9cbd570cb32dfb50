// Capture endpoints through the Windows audio device API (WASAPI).
#include <windows.h>
#include <mmdeviceapi.h>
#include <propsys.h>
#include <propvarutil.h>
// Needs PROPERTYKEY from the headers above; no import library defines the
// key, so it is defined here.
#include <initguid.h>
#include <functiondiscoverykeys_devpkey.h>

#include "platform/platform.h"
#include "platform/win32/com_ref.h"
#include "platform/win32/wide.h"

namespace platform {

namespace {

// COM in the multi-threaded model; a thread already in another apartment
// stays there and the calls go on in it.
win32::ComRef<IMMDeviceEnumerator> device_enumerator() {
  (void)CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  // ptr stays null when the enumerator cannot be created; every caller checks for that.
  win32::ComRef<IMMDeviceEnumerator> enumerator;
  if (FAILED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                              reinterpret_cast<void**>(&enumerator.ptr)))) {
    // Reset on failure so whatever the call left there is never used as an enumerator.
    enumerator.ptr = nullptr;
  }
  return enumerator;
}

// No ID when GetId fails or the text does not convert through from_wide_strict. The COM-allocated
// text is freed in both cases.
std::optional<std::string> endpoint_id(IMMDevice* device) {
  wchar_t* id = nullptr;
  if (FAILED(device->GetId(&id)) || id == nullptr) return std::nullopt;
  std::optional<std::string> text = win32::from_wide_strict(id);
  CoTaskMemFree(id);
  return text;
}

// No name when the property store, the value or its conversion to text fails.
std::optional<std::string> friendly_name(IMMDevice* device) {
  win32::ComRef<IPropertyStore> store;
  if (FAILED(device->OpenPropertyStore(STGM_READ, &store.ptr)) || store.ptr == nullptr) return std::nullopt;
  PROPVARIANT value;
  // Initialized first so PropVariantClear below is valid even when GetValue fails.
  PropVariantInit(&value);
  std::optional<std::string> name;
  if (SUCCEEDED(store.ptr->GetValue(PKEY_Device_FriendlyName, &value))) {
    wchar_t* text = nullptr;
    if (SUCCEEDED(PropVariantToStringAlloc(value, &text)) && text != nullptr) {
      name = win32::from_wide_strict(text);
      CoTaskMemFree(text);
    }
  }
  PropVariantClear(&value);
  return name;
}

}  // namespace

// Lists only active capture endpoints. A device whose ID or name cannot be read is skipped, and
// any failure before the loop gives an empty list rather than an error.
std::vector<Microphone> list_microphones() {
  std::vector<Microphone> list;
  win32::ComRef<IMMDeviceEnumerator> enumerator = device_enumerator();
  if (enumerator.ptr == nullptr) return list;
  win32::ComRef<IMMDeviceCollection> collection;
  if (FAILED(enumerator.ptr->EnumAudioEndpoints(eCapture, DEVICE_STATE_ACTIVE, &collection.ptr)) ||
      collection.ptr == nullptr) {
    return list;
  }
  UINT count = 0;
  if (FAILED(collection.ptr->GetCount(&count))) return list;
  for (UINT index = 0; index < count; ++index) {
    win32::ComRef<IMMDevice> device;
    if (FAILED(collection.ptr->Item(index, &device.ptr)) || device.ptr == nullptr) continue;
    auto id = endpoint_id(device.ptr);
    auto name = friendly_name(device.ptr);
    if (!id || !name) continue;
    list.push_back(Microphone{std::move(*id), std::move(*name)});
  }
  return list;
}

// Falls back to the text "default" when the enumerator, the default console capture endpoint or
// its ID is unavailable.
std::string default_microphone_id() {
  win32::ComRef<IMMDeviceEnumerator> enumerator = device_enumerator();
  if (enumerator.ptr == nullptr) return "default";
  win32::ComRef<IMMDevice> device;
  if (FAILED(enumerator.ptr->GetDefaultAudioEndpoint(eCapture, eConsole, &device.ptr)) || device.ptr == nullptr) {
    return "default";
  }
  return endpoint_id(device.ptr).value_or("default");
}

// WASAPI sources follow the system's devices by themselves: nothing to count.
struct SoundServerWatch::State {};

// State holds nothing; it only fills state_.
SoundServerWatch::SoundServerWatch() : state_(std::make_unique<State>()) {}

SoundServerWatch::~SoundServerWatch() = default;

// Always 0, since nothing is counted here.
std::uint64_t SoundServerWatch::returns() const { return 0; }

}  // namespace platform
