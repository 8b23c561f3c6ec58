#include "app/win32/audio_coreaudio_notifications.h"

namespace sonvane {

namespace {

const IID kIidUnknown = {
    0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID kIidMMNotificationClient = {
    0x7991EEC9, 0x7E89, 0x4D85, {0x83, 0x90, 0x6C, 0x70, 0x3C, 0xEC, 0x60, 0xC0}};
const IID kIidAudioEndpointVolumeCallback = {
    0x657804FA, 0xD6AD, 0x4496, {0x8A, 0x60, 0x35, 0x27, 0x52, 0xAF, 0x4F, 0x89}};

// The notification thread joins the multithreaded apartment: the enumerator and the devices
// are free-threaded objects that it calls directly.
void enterApartment() {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
}
void leaveApartment() {
    CoUninitialize();
}

} // namespace

CoreAudioShared::CoreAudioShared() : thread(enterApartment, leaveApartment) {}

std::u16string fromWide(LPCWSTR text) {
    return text != nullptr ? std::u16string(reinterpret_cast<const char16_t *>(text))
                           : std::u16string();
}

HRESULT CoreAudioEndpointClient::QueryInterface(REFIID iid, void **object) {
    if (object == nullptr) return E_POINTER;
    if (IsEqualIID(iid, kIidUnknown) || IsEqualIID(iid, kIidMMNotificationClient)) {
        *object = static_cast<IMMNotificationClient *>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG CoreAudioEndpointClient::Release() {
    ULONG left = --references_;
    if (left == 0) delete this;
    return left;
}

void CoreAudioEndpointClient::post(std::function<void(AudioEndpointNotificationSink *)> call) {
    std::shared_ptr<CoreAudioShared> shared = shared_.lock();
    if (!shared) return;
    shared->thread.post([weak = shared_, call = std::move(call)] {
        if (auto target = weak.lock()) target->endpointSinks.forEach("", call);
    });
}

HRESULT CoreAudioEndpointClient::OnDeviceStateChanged(LPCWSTR id, DWORD state) {
    post([id = fromWide(id), state](AudioEndpointNotificationSink *sink) {
        sink->onDeviceStateChanged(id, state);
    });
    return S_OK;
}

HRESULT CoreAudioEndpointClient::OnDeviceAdded(LPCWSTR id) {
    post([id = fromWide(id)](AudioEndpointNotificationSink *sink) { sink->onDeviceAdded(id); });
    return S_OK;
}

HRESULT CoreAudioEndpointClient::OnDeviceRemoved(LPCWSTR id) {
    post([id = fromWide(id)](AudioEndpointNotificationSink *sink) { sink->onDeviceRemoved(id); });
    return S_OK;
}

HRESULT CoreAudioEndpointClient::OnDefaultDeviceChanged(EDataFlow flow, ERole role, LPCWSTR id) {
    post([flow, role, id = fromWide(id)](AudioEndpointNotificationSink *sink) {
        sink->onDefaultDeviceChanged(static_cast<int>(flow), static_cast<int>(role), id);
    });
    return S_OK;
}

HRESULT CoreAudioEndpointClient::OnPropertyValueChanged(LPCWSTR id, const PROPERTYKEY key) {
    post([id = fromWide(id), pid = key.pid](AudioEndpointNotificationSink *sink) {
        sink->onPropertyValueChanged(id, pid);
    });
    return S_OK;
}

HRESULT CoreAudioVolumeCallback::QueryInterface(REFIID iid, void **object) {
    if (object == nullptr) return E_POINTER;
    if (IsEqualIID(iid, kIidUnknown) || IsEqualIID(iid, kIidAudioEndpointVolumeCallback)) {
        *object = static_cast<IAudioEndpointVolumeCallback *>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG CoreAudioVolumeCallback::Release() {
    ULONG left = --references_;
    if (left == 0) delete this;
    return left;
}

HRESULT CoreAudioVolumeCallback::OnNotify(PAUDIO_VOLUME_NOTIFICATION_DATA data) {
    if (data == nullptr) return E_INVALIDARG;
    AudioVolumeNotificationData copy;
    copy.muted = data->bMuted != FALSE;
    copy.masterVolume = data->fMasterVolume;
    std::shared_ptr<CoreAudioShared> shared = shared_.lock();
    if (!shared) return S_OK;
    shared->thread.post([weak = shared_, key = key_, copy] {
        if (auto target = weak.lock())
            target->volumeSinks.forEach(
                key, [&](AudioVolumeNotificationSink *sink) { sink->onNotify(&copy); });
    });
    return S_OK;
}

} // namespace sonvane
