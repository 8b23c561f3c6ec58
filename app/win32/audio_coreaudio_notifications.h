// The COM objects Core Audio calls on its own threads. They copy what they are told and hand
// it to the platform's notification thread, which calls the directory's notification
// objects: Core Audio's threads must not wait for the directory's rebuild.
#pragma once

#include "app/audio_notification_thread.h"
#include "app/audio_platform.h"
#include "app/audio_subscribers.h"

#include <windows.h>

#include <endpointvolume.h>
#include <mmdeviceapi.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace sonvane {

// What the COM objects reach through a weak reference: they may outlive the platform.
struct CoreAudioShared {
    CoreAudioShared();
    AudioSubscribers<AudioEndpointNotificationSink> endpointSinks;
    AudioSubscribers<AudioVolumeNotificationSink> volumeSinks; // under a registration key
    AudioNotificationThread thread;
};

class CoreAudioEndpointClient final : public IMMNotificationClient {
  public:
    explicit CoreAudioEndpointClient(std::weak_ptr<CoreAudioShared> shared)
        : shared_(std::move(shared)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **object) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override;

    HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR id, DWORD state) override;
    HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR id) override;
    HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR id) override;
    HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow flow, ERole role,
                                                     LPCWSTR id) override;
    HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR id, const PROPERTYKEY key) override;

  private:
    void post(std::function<void(AudioEndpointNotificationSink *)> call);

    std::weak_ptr<CoreAudioShared> shared_;
    std::atomic<ULONG> references_{1};
};

class CoreAudioVolumeCallback final : public IAudioEndpointVolumeCallback {
  public:
    CoreAudioVolumeCallback(std::weak_ptr<CoreAudioShared> shared, std::string key)
        : shared_(std::move(shared)), key_(std::move(key)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **object) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override;

    HRESULT STDMETHODCALLTYPE OnNotify(PAUDIO_VOLUME_NOTIFICATION_DATA data) override;

  private:
    std::weak_ptr<CoreAudioShared> shared_;
    std::string key_;
    std::atomic<ULONG> references_{1};
};

std::u16string fromWide(LPCWSTR text);

} // namespace sonvane
