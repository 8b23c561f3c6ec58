/*
 * Turns the asynchronous Pulse client library into blocking calls. connect comes first and works
 * once per object; it starts the library's loop thread, waits for the context to become ready and
 * subscribes to events. Each request method then takes the loop lock, checks the state, passes a
 * Request on its own stack to the library and sleeps in wait until a callback on the loop thread
 * marks it done. Events reach the handler on that same thread, so the handler must not make
 * requests itself.
 */
#include "app/posix/audio_pulse_connection.h"

#include "app/posix/audio_pulse_result.h"

#include <pulse/rtclock.h>

namespace sonvane {

namespace {

// Longer than any answer of a live local server; short enough that a server that accepted
// the connection and then hangs cannot stall the program's start for long.
constexpr pa_usec_t kConnectTimeoutUsec = 10 * PA_USEC_PER_SEC;

// Once the loop thread runs, the context may only be touched under this lock; the destructor
// releases it on every early return. Not to be taken on the loop thread itself, where callbacks
// run with the lock already held.
class LoopLock {
  public:
    explicit LoopLock(pa_threaded_mainloop *loop) : loop_(loop) {
        pa_threaded_mainloop_lock(loop_);
    }
    ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
    LoopLock(const LoopLock &) = delete;
    LoopLock &operator=(const LoopLock &) = delete;

  private:
    pa_threaded_mainloop *loop_;
};

// The library's structure and its strings are valid only during the callback, so everything needed
// is copied. A sink without a description goes by its name.
PulseSinkInfo copySink(const pa_sink_info &info) {
    PulseSinkInfo sink;
    sink.index = info.index;
    sink.name = info.name != nullptr ? info.name : "";
    sink.description = info.description != nullptr ? info.description : sink.name;
    sink.volume = info.volume;
    sink.mute = info.mute != 0;
    return sink;
}

} // namespace

// One question to the server and the place for its answer. It sits on the stack of the waiting
// method, and the callbacks get its address, so that method may not return while the operation is
// running. Only the pointer for the wanted kind of answer is set; the others stay null.
struct PulseConnection::Request {
    pa_threaded_mainloop *loop = nullptr;
    bool done = false;
    int error = 0;
    std::vector<PulseSinkInfo> *sinks = nullptr;
    PulseSinkInfo *sink = nullptr;
    // Tells a sink that was delivered from an answer that ended without one.
    bool found = false;
    std::string *serverDefault = nullptr;

    // Reads the error inside the callback, before another request can replace the context's last
    // error. The signal wakes every waiting thread, and each checks its own done flag.
    void finish(pa_context *context, bool ok) {
        if (!ok && error == 0) error = pa_context_errno(context);
        done = true;
        pa_threaded_mainloop_signal(loop, 0);
    }

    // Called once per sink with eol 0, then a last time without a sink: eol above zero ends the
    // list, below zero reports a failure. Two sinks therefore make three calls, and only the third
    // finishes the request.
    static void onSink(pa_context *context, const pa_sink_info *info, int eol, void *self) {
        auto &request = *static_cast<Request *>(self);
        if (eol != 0) {
            request.finish(context, eol > 0);
            return;
        }
        if (info == nullptr) return;
        if (request.sinks != nullptr) request.sinks->push_back(copySink(*info));
        if (request.sink != nullptr) {
            *request.sink = copySink(*info);
            request.found = true;
        }
    }

    // A null info means that the request failed; a server without a default sink yields an empty
    // name and success.
    static void onServer(pa_context *context, const pa_server_info *info, void *self) {
        auto &request = *static_cast<Request *>(self);
        if (info != nullptr && request.serverDefault != nullptr)
            *request.serverDefault =
                info->default_sink_name != nullptr ? info->default_sink_name : "";
        request.finish(context, info != nullptr);
    }

    static void onSuccess(pa_context *context, int success, void *self) {
        static_cast<Request *>(self)->finish(context, success != 0);
    }
};

// Also cleans up after a connect that failed part-way, which leaves loop_ and perhaps context_
// set.
PulseConnection::~PulseConnection() {
    if (loop_ == nullptr) return;
    if (context_ != nullptr) {
        LoopLock lock(loop_);
        // Callbacks come off before the disconnect, which is itself a state change and would
        // otherwise call back into this object.
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_set_subscribe_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        context_ = nullptr;
    }
    // Outside the block above, because stopping waits for the loop thread to end, and that thread
    // may need the lock to get there.
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
}

void PulseConnection::onStateChanged(pa_context *, void *self) {
    // Wakes every waiter: a request of a connection that failed is cancelled, not answered.
    pa_threaded_mainloop_signal(static_cast<PulseConnection *>(self)->loop_, 0);
}

// Runs on the loop thread with the lock held, so clearEventHandler cannot empty onEvent_ between
// the test and the call.
void PulseConnection::onSubscription(pa_context *, pa_subscription_event_type_t type,
                                     std::uint32_t index, void *self) {
    auto &connection = *static_cast<PulseConnection *>(self);
    if (connection.onEvent_) connection.onEvent_(type, index);
}

// Gives a failure even when the context has no error recorded: a missing context counts as a
// refused connection, an error of 0 as a bad state.
AudioResult PulseConnection::contextError() const {
    int error = context_ != nullptr ? pa_context_errno(context_) : PA_ERR_CONNECTIONREFUSED;
    return audioResultFromPulse(error != 0 ? error : PA_ERR_BADSTATE);
}

// Needs the loop lock, as the state changes on the loop thread. A connection lost after connect is
// not rebuilt, so every later request ends here with an error.
AudioResult PulseConnection::readyOrError() const {
    if (context_ == nullptr || pa_context_get_state(context_) != PA_CONTEXT_READY)
        return contextError();
    if (pa_threaded_mainloop_in_thread(loop_)) return kAudioErrorFail;
    return kAudioOk;
}

// The caller holds the loop lock from sending the request until here, so the answer's signal
// cannot come before the wait begins. Waiting releases the lock while asleep and takes it again on
// waking.
AudioResult PulseConnection::wait(pa_operation *operation, Request &request) {
    if (operation == nullptr) return contextError();
    // A wake-up may belong to another request or to a state change, hence the loop. An operation
    // cancelled by a lost connection stops running without its callback, which leaves done false
    // and leads to contextError below.
    while (!request.done && pa_operation_get_state(operation) == PA_OPERATION_RUNNING)
        pa_threaded_mainloop_wait(loop_);
    pa_operation_unref(operation);
    if (request.error != 0) return audioResultFromPulse(request.error);
    if (!request.done) return contextError();
    return kAudioOk;
}

AudioResult PulseConnection::connect(const std::string &server, EventHandler onEvent) {
    // A second call is refused even after a failed first one; a new attempt needs a new object.
    if (loop_ != nullptr) return kAudioErrorFail;
    loop_ = pa_threaded_mainloop_new();
    if (loop_ == nullptr) return kAudioErrorOutOfMemory;
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Sonvane");
    if (context_ == nullptr) return kAudioErrorOutOfMemory;
    // Up to the start of the loop thread nothing else touches the context, so these calls need no
    // lock.
    pa_context_set_state_callback(context_, onStateChanged, this);
    if (pa_context_connect(context_, server.empty() ? nullptr : server.c_str(),
                           PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return contextError();
    if (pa_threaded_mainloop_start(loop_) < 0) return kAudioErrorFail;

    LoopLock lock(loop_);
    bool timedOut = false;
    pa_time_event *timer = pa_context_rttime_new(
        context_, pa_rtclock_now() + kConnectTimeoutUsec,
        [](pa_mainloop_api *, pa_time_event *, const struct timeval *, void *flag) {
            *static_cast<bool *>(flag) = true;
        },
        &timedOut);
    AudioResult result = kAudioOk;
    for (;;) {
        // Looked at before the first wait: the loop thread has been running since the start above
        // and may have reached the final state already.
        pa_context_state_t state = pa_context_get_state(context_);
        if (state == PA_CONTEXT_READY) break;
        // The good states include those on the way to ready, such as connecting and authorizing;
        // failed and terminated end the attempt.
        if (!PA_CONTEXT_IS_GOOD(state)) {
            result = contextError();
            break;
        }
        if (timedOut) {
            result = audioResultFromPulse(PA_ERR_TIMEOUT);
            break;
        }
        pa_threaded_mainloop_wait(loop_);
    }
    if (timer != nullptr) pa_threaded_mainloop_get_api(loop_)->time_free(timer);
    if (audioFailed(result)) return result;

    // Stored before the subscription is sent, so that the very first event finds its handler.
    onEvent_ = std::move(onEvent);
    pa_context_set_subscribe_callback(context_, onSubscription, this);
    Request request;
    request.loop = loop_;
    // Returns success only once the server has confirmed the subscription, so state read
    // afterwards misses no later change.
    return wait(pa_context_subscribe(context_,
                                     static_cast<pa_subscription_mask_t>(
                                         PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SERVER),
                                     Request::onSuccess, &request),
                request);
}

// Taking the lock waits out a handler call in progress, so after the return the handler is neither
// running nor called again. Requests keep working; further events are dropped in onSubscription.
void PulseConnection::clearEventHandler() {
    if (loop_ == nullptr) return;
    LoopLock lock(loop_);
    onEvent_ = nullptr;
}

// An empty list is a success. After a failure part-way the sinks received so far remain in out, so
// the result has to be checked first.
AudioResult PulseConnection::sinks(std::vector<PulseSinkInfo> *out) {
    out->clear();
    if (loop_ == nullptr) return contextError();
    LoopLock lock(loop_);
    AudioResult ready = readyOrError();
    if (audioFailed(ready)) return ready;
    Request request;
    request.loop = loop_;
    request.sinks = out;
    return wait(pa_context_get_sink_info_list(context_, Request::onSink, &request), request);
}

// Accepts a sink name or an alias the server resolves, such as "@DEFAULT_SINK@". out is written
// only when a sink arrives.
AudioResult PulseConnection::sinkByName(const std::string &name, PulseSinkInfo *out) {
    if (loop_ == nullptr) return contextError();
    LoopLock lock(loop_);
    AudioResult ready = readyOrError();
    if (audioFailed(ready)) return ready;
    Request request;
    request.loop = loop_;
    request.sink = out;
    AudioResult result =
        wait(pa_context_get_sink_info_by_name(context_, name.c_str(), Request::onSink, &request),
             request);
    // Turns an answer that ended without a sink into an error, so that success means out is
    // filled.
    if (!audioFailed(result) && !request.found) return audioResultFromPulse(PA_ERR_NOENTITY);
    return result;
}

// The index is the server's own number for the sink, as carried by events, and not a position in
// the list from sinks().
AudioResult PulseConnection::sinkByIndex(std::uint32_t index, PulseSinkInfo *out) {
    if (loop_ == nullptr) return contextError();
    LoopLock lock(loop_);
    AudioResult ready = readyOrError();
    if (audioFailed(ready)) return ready;
    Request request;
    request.loop = loop_;
    request.sink = out;
    AudioResult result = wait(
        pa_context_get_sink_info_by_index(context_, index, Request::onSink, &request), request);
    if (!audioFailed(result) && !request.found) return audioResultFromPulse(PA_ERR_NOENTITY);
    return result;
}

// Cleared first, so that a failure never leaves an earlier name behind.
AudioResult PulseConnection::defaultSinkName(std::string *name) {
    name->clear();
    if (loop_ == nullptr) return contextError();
    LoopLock lock(loop_);
    AudioResult ready = readyOrError();
    if (audioFailed(ready)) return ready;
    Request request;
    request.loop = loop_;
    request.serverDefault = name;
    return wait(pa_context_get_server_info(context_, Request::onServer, &request), request);
}

AudioResult PulseConnection::setDefaultSink(const std::string &name) {
    if (loop_ == nullptr) return contextError();
    LoopLock lock(loop_);
    AudioResult ready = readyOrError();
    if (audioFailed(ready)) return ready;
    Request request;
    request.loop = loop_;
    return wait(pa_context_set_default_sink(context_, name.c_str(), Request::onSuccess, &request),
                request);
}

// The volume has to suit the sink's channels; the server's refusal comes back as the result, from
// which the caller can tell that its channel count is out of date.
AudioResult PulseConnection::setSinkVolume(const std::string &name, const pa_cvolume &volume) {
    if (loop_ == nullptr) return contextError();
    LoopLock lock(loop_);
    AudioResult ready = readyOrError();
    if (audioFailed(ready)) return ready;
    Request request;
    request.loop = loop_;
    return wait(pa_context_set_sink_volume_by_name(context_, name.c_str(), &volume,
                                                   Request::onSuccess, &request),
                request);
}

AudioResult PulseConnection::setSinkMute(const std::string &name, bool mute) {
    if (loop_ == nullptr) return contextError();
    LoopLock lock(loop_);
    AudioResult ready = readyOrError();
    if (audioFailed(ready)) return ready;
    Request request;
    request.loop = loop_;
    return wait(pa_context_set_sink_mute_by_name(context_, name.c_str(), mute ? 1 : 0,
                                                 Request::onSuccess, &request),
                request);
}

} // namespace sonvane
