// The audio platform on Windows Core Audio: the multimedia device enumerator, endpoint
// volume and the system's policy-configuration object.
#include "app/audio_com_error.h"
#include "app/audio_platform.h"
#include "app/win32/audio_com_ref.h"
#include "app/win32/audio_coreaudio_notifications.h"

#include <windows.h>

#include <endpointvolume.h>
#include <mmdeviceapi.h>
#include <ole2.h>
#include <propidl.h>
#include <propvarutil.h>

#include <cstdint>
#include <mutex>
#include <vector>

namespace sonvane {

namespace {

const CLSID kClsidMMDeviceEnumerator = {
    0xBCDE0395, 0xE52F, 0x467C, {0x8E, 0x3D, 0xC4, 0x57, 0x92, 0x91, 0x69, 0x2E}};
const IID kIidMMDeviceEnumerator = {
    0xA95664D2, 0x9614, 0x4F35, {0xA7, 0x46, 0xDE, 0x8D, 0xB6, 0x36, 0x17, 0xE6}};
const IID kIidAudioEndpointVolume = {
    0x5CDF2C82, 0x841E, 0x4546, {0x97, 0x22, 0x0C, 0xF7, 0x40, 0x78, 0x22, 0x9A}};
const IID kIidUnknown = {
    0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const CLSID kClsidPolicyConfig = {
    0x870AF99C, 0x171D, 0x4F9E, {0xAF, 0x0D, 0xE6, 0x3D, 0xF4, 0x0C, 0x2B, 0xC9}};
const IID kIidPolicyConfig = {
    0xF8679F50, 0x850A, 0x41CF, {0x9C, 0x72, 0x43, 0x0F, 0x29, 0x02, 0x90, 0xC8}};
// PKEY_Device_FriendlyName and PKEY_Device_DeviceDesc share the format id.
const GUID kDevicePropertyFormat = {
    0xA45C254E, 0xDF1C, 0x4EFD, {0x80, 0x20, 0x67, 0xD1, 0x46, 0xA8, 0x50, 0xE0}};
// Win32 error 122 (0x7A) as an HRESULT. PropVariantToString returns it when the text had to be cut
// to fit the buffer.
const HRESULT kInsufficientBuffer = static_cast<HRESULT>(0x8007007AL);

// The policy-configuration interface is not declared in the SDK. Its fourteenth method,
// counting IUnknown's three, sets the default endpoint for a role.
using SetDefaultEndpointMethod = HRESULT(STDMETHODCALLTYPE *)(IUnknown *self, LPCWSTR id,
                                                              ERole role);
// Zero-based, so 13 is the fourteenth entry: slots 0 to 2 belong to IUnknown.
constexpr int kSetDefaultEndpointSlot = 13;

// Works because wchar_t is 16 bits wide on Windows, like char16_t. The pointer borrows the
// string's storage and is good only while text lives unchanged.
LPCWSTR wide(const std::u16string &text) {
    return reinterpret_cast<LPCWSTR>(text.c_str());
}

// Wraps one endpoint's volume control. Each registration ties a sink to its own COM callback
// through a key in the shared volumeSinks table, so unregistering has to undo both the Core Audio
// side and the table side.
class CoreAudioVolume final : public AudioPlatformVolume {
  public:
    CoreAudioVolume(ComRef<IAudioEndpointVolume> volume, std::shared_ptr<CoreAudioShared> shared)
        : volume_(std::move(volume)), shared_(std::move(shared)) {}
    ~CoreAudioVolume() override {
        // Each pass picks a sink under the lock and then lets the lock go, because
        // unregisterControlChangeNotify takes the same non-recursive mutex. Every call erases one
        // entry, so the loop ends even when one sink was registered several times.
        for (;;) {
            AudioVolumeNotificationSink *sink;
            {
                std::lock_guard<std::mutex> guard(mutex_);
                if (registrations_.empty()) break;
                sink = registrations_.back().sink;
            }
            unregisterControlChangeNotify(sink);
        }
    }

    AudioResult registerControlChangeNotify(AudioVolumeNotificationSink *sink) override {
        if (sink == nullptr) return E_POINTER;
        std::lock_guard<std::mutex> guard(mutex_);
        Registration registration;
        registration.sink = sink;
        // The table is shared by all volume objects, so the key joins this object's address and a
        // serial number. Registering the same sink twice here gives keys ending in "/1" and "/2",
        // which can be removed independently.
        registration.key = std::to_string(reinterpret_cast<std::uintptr_t>(this)) + "/" +
                           std::to_string(++serial_);
        registration.callback =
            ComRef<CoreAudioVolumeCallback>(new CoreAudioVolumeCallback(shared_, registration.key));
        // The sink goes into the table before Core Audio learns of the callback, so a notification
        // that arrives at once already finds it. A failed registration takes it out again.
        shared_->volumeSinks.add(registration.key, sink);
        HRESULT hr = volume_->RegisterControlChangeNotify(registration.callback.get());
        if (FAILED(hr)) {
            shared_->volumeSinks.remove(registration.key, sink);
            return hr;
        }
        registrations_.push_back(std::move(registration));
        return S_OK;
    }

    // Removes one registration, the oldest for this sink. A sink registered twice needs two calls,
    // and an unknown or null sink gives E_INVALIDARG.
    AudioResult unregisterControlChangeNotify(AudioVolumeNotificationSink *sink) override {
        Registration registration;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            auto it = registrations_.begin();
            while (it != registrations_.end() && it->sink != sink) ++it;
            if (it == registrations_.end()) return E_INVALIDARG;
            // Moving the entry out under the lock makes this call its only owner, so a concurrent
            // call cannot undo it twice. The local also keeps the callback referenced until Core
            // Audio has been told to drop it.
            registration = std::move(*it);
            registrations_.erase(it);
        }
        // Core Audio is told first, to stop new notifications at the source, and then the sink
        // leaves the table.
        volume_->UnregisterControlChangeNotify(registration.callback.get());
        // Outside the lock: this waits for a notification still running on the thread.
        shared_->volumeSinks.remove(registration.key, sink);
        return S_OK;
    }

    AudioResult getMasterVolumeLevelScalar(float *level) override {
        return volume_->GetMasterVolumeLevelScalar(level);
    }
    AudioResult setMasterVolumeLevelScalar(float level) override {
        return volume_->SetMasterVolumeLevelScalar(level, nullptr);
    }
    AudioResult getMute(bool *muted) override {
        // GetMute writes a BOOL, which is an int and larger than bool, so it needs a local. On
        // failure *muted keeps its old value.
        BOOL value = FALSE;
        HRESULT hr = volume_->GetMute(&value);
        if (SUCCEEDED(hr)) *muted = value != FALSE;
        return hr;
    }
    AudioResult setMute(bool muted) override {
        return volume_->SetMute(muted ? TRUE : FALSE, nullptr);
    }

  private:
    struct Registration {
        AudioVolumeNotificationSink *sink = nullptr;
        std::string key;
        ComRef<CoreAudioVolumeCallback> callback;
    };

    ComRef<IAudioEndpointVolume> volume_;
    // Shared ownership keeps the sink tables alive for this object even if the platform is
    // destroyed first.
    std::shared_ptr<CoreAudioShared> shared_;
    // Guards registrations_ and serial_; the level and mute calls do not take it.
    std::mutex mutex_;
    std::vector<Registration> registrations_;
    unsigned serial_ = 0;
};

class CoreAudioDevice final : public AudioPlatformDevice {
  public:
    CoreAudioDevice(ComRef<IMMDevice> device, std::shared_ptr<CoreAudioShared> shared)
        : device_(std::move(device)), shared_(std::move(shared)) {}

    AudioResult getId(std::u16string *id) override {
        LPWSTR text = nullptr;
        HRESULT hr = device_->GetId(&text);
        if (FAILED(hr)) return hr;
        *id = fromWide(text);
        // GetId allocates the string with the COM task allocator and leaves freeing it to the
        // caller. fromWide has made a separate string by now.
        CoTaskMemFree(text);
        return S_OK;
    }

    AudioResult getState(std::uint32_t *state) override {
        DWORD value = 0;
        HRESULT hr = device_->GetState(&value);
        if (SUCCEEDED(hr)) *state = value;
        return hr;
    }

    // On truncation both a failure code and a shortened *value come back, so a caller must check
    // for that code before discarding the value. After other failures *value is untouched.
    AudioResult getProperty(AudioDeviceProperty key, std::u16string *value) override {
        ComRef<IPropertyStore> store;
        HRESULT hr = device_->OpenPropertyStore(STGM_READ, store.put());
        if (FAILED(hr)) return hr;
        PROPERTYKEY propertyKey;
        propertyKey.fmtid = kDevicePropertyFormat;
        // The enumerator's number is used directly as the property id, so AudioDeviceProperty
        // values must match the ids Windows defines under this format id.
        propertyKey.pid = static_cast<DWORD>(key);
        PROPVARIANT variant;
        PropVariantInit(&variant);
        hr = store->GetValue(propertyKey, &variant);
        if (SUCCEEDED(hr)) {
            WCHAR buffer[kAudioPropertyBufferUnits] = {};
            hr = PropVariantToString(variant, buffer, kAudioPropertyBufferUnits);
            // What did fit is kept; the caller decides about the rest.
            if (SUCCEEDED(hr) || hr == kInsufficientBuffer) *value = fromWide(buffer);
        }
        // Runs whether or not the read or the conversion succeeded, as the variant may own memory
        // from GetValue. PropVariantInit above makes it valid to clear in either case.
        PropVariantClear(&variant);
        return hr;
    }

    AudioResult activateVolume(AudioActivation context,
                               std::shared_ptr<AudioPlatformVolume> *volume) override {
        ComRef<IAudioEndpointVolume> control;
        // AllContexts maps to CLSCTX_ALL and any other value to an in-process server only. Each
        // success yields a new volume object with its own registrations, on the same shared sink
        // table.
        HRESULT hr = device_->Activate(
            kIidAudioEndpointVolume,
            context == AudioActivation::AllContexts ? CLSCTX_ALL : CLSCTX_INPROC_SERVER, nullptr,
            control.putVoid());
        if (FAILED(hr)) return hr;
        *volume = std::make_shared<CoreAudioVolume>(std::move(control), shared_);
        return S_OK;
    }

  private:
    ComRef<IMMDevice> device_;
    std::shared_ptr<CoreAudioShared> shared_;
};

class CoreAudioCollection final : public AudioPlatformDeviceCollection {
  public:
    CoreAudioCollection(ComRef<IMMDeviceCollection> collection,
                        std::shared_ptr<CoreAudioShared> shared)
        : collection_(std::move(collection)), shared_(std::move(shared)) {}

    AudioResult getCount(std::uint32_t *count) override {
        UINT value = 0;
        HRESULT hr = collection_->GetCount(&value);
        if (SUCCEEDED(hr)) *count = value;
        return hr;
    }

    // An index that Core Audio rejects returns its error and leaves *device alone. The devices
    // handed out hold their own references and do not depend on the collection staying alive.
    AudioResult item(std::uint32_t index, std::unique_ptr<AudioPlatformDevice> *device) override {
        ComRef<IMMDevice> found;
        HRESULT hr = collection_->Item(index, found.put());
        if (FAILED(hr)) return hr;
        *device = std::make_unique<CoreAudioDevice>(std::move(found), shared_);
        return S_OK;
    }

  private:
    ComRef<IMMDeviceCollection> collection_;
    std::shared_ptr<CoreAudioShared> shared_;
};

// Calls a method of an undeclared interface by its position. config must therefore be the pointer
// obtained for kIidPolicyConfig; with another interface the same slot would be a different method
// or none.
class CoreAudioPolicyConfig final : public AudioPlatformPolicyConfig {
  public:
    explicit CoreAudioPolicyConfig(ComRef<IUnknown> config) : config_(std::move(config)) {}

    AudioResult setDefaultEndpoint(const std::u16string &id, int role) override {
        // A COM object begins with a pointer to its method table. Reading that pointer gives the
        // array, and the object itself is passed explicitly as the first argument.
        void **methods = *reinterpret_cast<void ***>(config_.get());
        auto setDefault =
            reinterpret_cast<SetDefaultEndpointMethod>(methods[kSetDefaultEndpointSlot]);
        return setDefault(config_.get(), wide(id), static_cast<ERole>(role));
    }

  private:
    ComRef<IUnknown> config_;
};

// Many sinks share one COM client, which is registered with Core Audio only while sinks need it.
// createDeviceEnumerator must succeed first; until then the registration and lookup calls return
// E_POINTER.
class CoreAudioPlatform final : public AudioPlatform {
  public:
    CoreAudioPlatform() : shared_(std::make_shared<CoreAudioShared>()) {}

    // Core Audio is disconnected before the notification thread stops, so the source of new work
    // goes first. The shared state itself may live on in devices and volumes.
    ~CoreAudioPlatform() override {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            if (clientRegistered_)
                enumerator_->UnregisterEndpointNotificationCallback(client_.get());
            clientRegistered_ = false;
        }
        shared_->thread.stop();
    }

    // Makes the calling thread a single-threaded apartment. A repeated call returns S_FALSE, which
    // is still a success and needs its own uninitializeThread on the same thread.
    AudioResult initializeThread() override {
        return CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    }
    void uninitializeThread() override { CoUninitialize(); }

    AudioResult createDeviceEnumerator() override {
        std::lock_guard<std::mutex> guard(mutex_);
        if (enumerator_) return S_OK;
        return CoCreateInstance(kClsidMMDeviceEnumerator, nullptr, CLSCTX_ALL,
                                kIidMMDeviceEnumerator, enumerator_.putVoid());
    }

    AudioResult registerEndpointNotificationCallback(AudioEndpointNotificationSink *sink) override {
        if (sink == nullptr) return E_POINTER;
        std::lock_guard<std::mutex> guard(mutex_);
        if (!enumerator_) return E_POINTER;
        shared_->endpointSinks.add("", sink);
        ++sinkCount_;
        // Only the first sink reaches Core Audio; later ones just join the table and the count.
        // client_ is kept after an unregistration and reused by the next one.
        if (clientRegistered_) return S_OK;
        if (!client_)
            client_ = ComRef<CoreAudioEndpointClient>(new CoreAudioEndpointClient(shared_));
        HRESULT hr = enumerator_->RegisterEndpointNotificationCallback(client_.get());
        if (FAILED(hr)) {
            shared_->endpointSinks.remove("", sink);
            --sinkCount_;
            return hr;
        }
        clientRegistered_ = true;
        return S_OK;
    }

    AudioResult
    unregisterEndpointNotificationCallback(AudioEndpointNotificationSink *sink) override {
        // Outside the lock: this waits for a notification still running on the thread.
        if (!shared_->endpointSinks.remove("", sink)) return E_INVALIDARG;
        std::lock_guard<std::mutex> guard(mutex_);
        // The count decides, not the table, since the lock was free after the removal. If sink B
        // registers in that gap, the count goes from 1 to 2 and back to 1 here, and the client
        // stays registered for B.
        if (--sinkCount_ == 0 && clientRegistered_) {
            enumerator_->UnregisterEndpointNotificationCallback(client_.get());
            clientRegistered_ = false;
        }
        return S_OK;
    }

    AudioResult enumAudioEndpoints(int flow, std::uint32_t stateMask,
                                   std::unique_ptr<AudioPlatformDeviceCollection> *out) override {
        if (!enumerator_) return E_POINTER;
        ComRef<IMMDeviceCollection> collection;
        // flow and stateMask pass through unchanged, so they must already be EDataFlow and
        // DEVICE_STATE values.
        HRESULT hr = enumerator_->EnumAudioEndpoints(static_cast<EDataFlow>(flow), stateMask,
                                                     collection.put());
        if (FAILED(hr)) return hr;
        *out = std::make_unique<CoreAudioCollection>(std::move(collection), shared_);
        return S_OK;
    }

    AudioResult getDefaultAudioEndpoint(int flow, int role,
                                        std::unique_ptr<AudioPlatformDevice> *out) override {
        if (!enumerator_) return E_POINTER;
        ComRef<IMMDevice> device;
        HRESULT hr = enumerator_->GetDefaultAudioEndpoint(static_cast<EDataFlow>(flow),
                                                          static_cast<ERole>(role), device.put());
        if (FAILED(hr)) return hr;
        *out = std::make_unique<CoreAudioDevice>(std::move(device), shared_);
        return S_OK;
    }

    AudioResult createPolicyConfig(std::unique_ptr<AudioPlatformPolicyConfig> *out) override {
        ComRef<IUnknown> object;
        // The object is created as a plain IUnknown, put into the running state by OleRun and only
        // then asked for the policy interface. Each step is skipped once hr has failed, so the
        // first error is the one returned.
        HRESULT hr = CoCreateInstance(kClsidPolicyConfig, nullptr, CLSCTX_ALL, kIidUnknown,
                                      object.putVoid());
        ComRef<IUnknown> config;
        if (SUCCEEDED(hr)) hr = OleRun(object.get());
        if (SUCCEEDED(hr)) hr = object->QueryInterface(kIidPolicyConfig, config.putVoid());
        // Drops the creation reference; on success config holds its own, which keeps the object
        // alive.
        object.reset();
        if (FAILED(hr)) return hr;
        *out = std::make_unique<CoreAudioPolicyConfig>(std::move(config));
        return S_OK;
    }

    std::optional<std::u16string> systemErrorText(AudioResult code) override {
        return audioSystemErrorText(code);
    }

  private:
    std::shared_ptr<CoreAudioShared> shared_;
    std::mutex mutex_;
    ComRef<IMMDeviceEnumerator> enumerator_;
    ComRef<CoreAudioEndpointClient> client_;
    // Counts registrations, not distinct sinks, under mutex_.
    int sinkCount_ = 0;
    bool clientRegistered_ = false;
};

} // namespace

std::shared_ptr<AudioPlatform> createSystemAudioPlatform() {
    return std::make_shared<CoreAudioPlatform>();
}

} // namespace sonvane
