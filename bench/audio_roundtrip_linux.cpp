// Round trips of the audio directory on a private PulseAudio daemon: from setDefaultEndpoint
// to the kind-1 change callback (list rebuilt), and from a volume change to the kind-2
// callback. Peers measured in the same run: the bare libpulse round trip (request, server
// event on the client's main loop) and the same change made by spawning pactl.
#include "app/audio_endpoint_directory.h"
#include "app/audio_text.h"
#include "app/posix/audio_platform_pulse.h"

#include <pulse/pulseaudio.h>

#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

extern char **environ;

using namespace sonvane;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRounds = 300;
// The first 20 iterations of each loop run in full but leave no sample, so 320 iterations give 300
// samples.
constexpr int kWarmup = 20;

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Starts a program found through PATH, with its three standard streams on /dev/null, and returns
// its pid or -1. argv borrows the characters of args. The caller has to reap the child with
// waitpid.
pid_t spawn(const std::vector<std::string> &args) {
    std::vector<char *> argv;
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

int run(const std::vector<std::string> &args) {
    pid_t pid = spawn(args);
    if (pid < 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Summary {
    double median, p99;
};

// Works on its own copy, so the caller's samples keep their order. A quantile is the sample
// nearest to its rank: with 300 samples the median is index 0.5 * 299 + 0.5 = 150 and p99 is index
// 296, from 296.51 cut down. At least one sample is required, since size() - 1 would wrap on an
// empty vector.
Summary summarize(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    auto at = [&](double q) {
        std::size_t i = static_cast<std::size_t>(q * static_cast<double>(samples.size() - 1) + 0.5);
        return samples[std::min(i, samples.size() - 1)];
    };
    return {at(0.5), at(0.99)};
}

// The directory's change callbacks, with the time each arrived.
class Observer {
  public:
    // The handler has to exist before the directory it is given to, so the directory is filled in
    // afterwards. Until then a kind-1 callback sees no endpoints and marked stays empty.
    void attach(AudioEndpointDirectory *directory) { directory_ = directory; }
    AudioEndpointDirectory::ChangeHandler handler() {
        return [this](int kind) {
            // The time is taken before the endpoint list is read and the mutex is awaited, so
            // neither is part of the measured delay.
            Clock::time_point now = Clock::now();
            std::string marked;
            if (kind == 1 && directory_ != nullptr)
                for (const AudioEndpoint &e : directory_->endpoints())
                    if (e.isDefault) marked = audioTextToUtf8(e.id);
            std::lock_guard<std::mutex> guard(mutex_);
            // A rebuilt list counts only once it shows the expected sink as default; a callback
            // whose list still shows another one is ignored.
            if (kind == 1 && marked == expectedDefault_) kindOne_ = now;
            if (kind == 2) kindTwo_ = now;
            arrived_.notify_all();
        };
    }
    // Arms the observer for the next change. It has to run before the change is requested, because
    // it clears both arrival times and would wipe out a callback that had already come.
    void expectDefault(const std::string &name) {
        std::lock_guard<std::mutex> guard(mutex_);
        expectedDefault_ = name;
        kindOne_ = kindTwo_ = Clock::time_point();
    }
    void reset() { expectDefault(expectedDefault_); }
    // The arrival time of the awaited callback, or the epoch after a bounded wait.
    Clock::time_point waitKindOne() { return wait(&kindOne_); }
    Clock::time_point waitKindTwo() { return wait(&kindTwo_); }

  private:
    // The epoch value stands for not yet arrived, both in the predicate and as the result after
    // five seconds. A callback that came before the wait began is found at once, since the
    // predicate is tested first.
    Clock::time_point wait(Clock::time_point *slot) {
        std::unique_lock<std::mutex> lock(mutex_);
        arrived_.wait_for(lock, std::chrono::seconds(5),
                          [&] { return *slot != Clock::time_point(); });
        return *slot;
    }

    AudioEndpointDirectory *directory_ = nullptr;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::string expectedDefault_;
    Clock::time_point kindOne_, kindTwo_;
};

// A bare libpulse client: a request, then the server's event on the main loop thread.
class RawPulse {
  public:
    bool connect() {
        loop_ = pa_threaded_mainloop_new();
        context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "bench");
        pa_context_set_state_callback(
            context_,
            [](pa_context *, void *l) {
                pa_threaded_mainloop_signal((pa_threaded_mainloop *)l, 0);
            },
            loop_);
        pa_context_set_subscribe_callback(context_, onEvent, this);
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return false;
        pa_threaded_mainloop_start(loop_);
        pa_threaded_mainloop_lock(loop_);
        // The state is tested with the loop locked, and the wait gives the lock up only while
        // sleeping, so a change between test and wait cannot be missed. A failed or ended context
        // leaves through the false return.
        while (pa_context_get_state(context_) != PA_CONTEXT_READY) {
            if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) {
                pa_threaded_mainloop_unlock(loop_);
                return false;
            }
            pa_threaded_mainloop_wait(loop_);
        }
        // Without the subscription no event would reach onEvent. Dropping the reference does not
        // cancel the operation, and its completion is not awaited: requests on one connection are
        // handled in order, so it takes effect before the first change.
        pa_operation *op = pa_context_subscribe(
            context_,
            (pa_subscription_mask_t)(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SERVER),
            nullptr, nullptr);
        if (op) pa_operation_unref(op);
        pa_threaded_mainloop_unlock(loop_);
        return true;
    }
    // The context is released under the loop lock, but the lock has to be given up before the
    // stop, which waits for the loop's thread to finish. Nothing is done if connect never ran.
    ~RawPulse() {
        if (!loop_) return;
        pa_threaded_mainloop_lock(loop_);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        pa_threaded_mainloop_unlock(loop_);
        pa_threaded_mainloop_stop(loop_);
        pa_threaded_mainloop_free(loop_);
    }

    // Milliseconds from the request to the first event of the facility, or -1.
    double setDefault(const std::string &sink) {
        return roundTrip(PA_SUBSCRIPTION_EVENT_SERVER, [&] {
            return pa_context_set_default_sink(context_, sink.c_str(), nullptr, nullptr);
        });
    }
    // A level of 1.0 is PA_VOLUME_NORM, so 0.25 gives 16384 of 65536 on both channels.
    double setVolume(const std::string &sink, double level) {
        pa_cvolume volume;
        pa_cvolume_set(&volume, 2, (pa_volume_t)(level * PA_VOLUME_NORM));
        return roundTrip(PA_SUBSCRIPTION_EVENT_SINK, [&] {
            return pa_context_set_sink_volume_by_name(context_, sink.c_str(), &volume, nullptr,
                                                      nullptr);
        });
    }

  private:
    // Arms the wait before the request goes out, so an event that comes quickly is not lost.
    // mutex_ is released before the loop lock is taken: onEvent runs with the loop locked and then
    // takes mutex_, and the opposite order here could deadlock.
    template <typename Start> double roundTrip(unsigned facility, Start start) {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            awaited_ = facility;
            seen_ = false;
        }
        Clock::time_point t0 = Clock::now();
        pa_threaded_mainloop_lock(loop_);
        pa_operation *op = start();
        if (op) pa_operation_unref(op);
        pa_threaded_mainloop_unlock(loop_);
        std::unique_lock<std::mutex> lock(mutex_);
        if (!arrived_.wait_for(lock, std::chrono::seconds(5), [&] { return seen_; })) return -1.0;
        return ms(at_ - t0);
    }
    static void onEvent(pa_context *, pa_subscription_event_type_t type, uint32_t, void *self) {
        Clock::time_point now = Clock::now();
        auto &raw = *static_cast<RawPulse *>(self);
        std::lock_guard<std::mutex> guard(raw.mutex_);
        if (!raw.seen_ && (type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) == raw.awaited_ &&
            (type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_CHANGE) {
            raw.at_ = now;
            raw.seen_ = true;
            raw.arrived_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable arrived_;
    pa_threaded_mainloop *loop_ = nullptr;
    pa_context *context_ = nullptr;
    unsigned awaited_ = 0;
    bool seen_ = false;
    Clock::time_point at_;
};

void report(const char *what, const std::vector<double> &directory, const std::vector<double> &raw,
            const std::vector<double> &pactl) {
    Summary d = summarize(directory), r = summarize(raw), p = summarize(pactl);
    std::printf("%s (%zu changes each)\n", what, directory.size());
    std::printf("  directory  median %.3f ms  p99 %.3f ms\n", d.median, d.p99);
    std::printf(
        "  libpulse   median %.3f ms  p99 %.3f ms   directory/libpulse: median %.1fx, p99 %.1fx\n",
        r.median, r.p99, d.median / r.median, d.p99 / r.p99);
    std::printf(
        "  pactl      median %.3f ms  p99 %.3f ms   directory/pactl:    median %.3fx, p99 %.3fx\n",
        p.median, p.p99, d.median / p.median, d.p99 / p.p99);
    std::printf("  goal: directory p99 under 1 ms: %s\n", d.p99 < 1.0 ? "met" : "NOT met");
}

} // namespace

int main() {
    char pattern[] = "/tmp/sonvane-audio-bench.XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    const std::string dir = pattern;
    mkdir((dir + "/run").c_str(), 0700);
    mkdir((dir + "/state").c_str(), 0700);
    std::ofstream(dir + "/sinks.pa")
        << "load-module module-native-protocol-unix auth-anonymous=1\n"
           "load-module module-null-sink sink_name=spk "
           "sink_properties='device.description=\"Speakers (USB Audio)\"'\n"
           "load-module module-null-sink sink_name=hp "
           "sink_properties='device.description=\"Headphones\"'\n"
           "set-default-sink spk\n";
    // These have to be set before the daemon and the clients start, since they lead all of them to
    // the private socket and state directory instead of the user's own.
    setenv("PULSE_RUNTIME_PATH", (dir + "/run").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (dir + "/run").c_str(), 1);
    setenv("PULSE_STATE_PATH", (dir + "/state").c_str(), 1);
    setenv("PULSE_SERVER", ("unix:" + dir + "/run/native").c_str(), 1);
    setenv("HOME", dir.c_str(), 1);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    // Kept in the foreground so that this pid is the daemon itself and can be ended below, and
    // kept alive while no client is connected.
    pid_t daemon =
        spawn({"pulseaudio", "-n", "-F", dir + "/sinks.pa", "--daemonize=no", "--exit-idle-time=-1",
               "--disallow-exit", "--use-pid-file=no", "--log-target=file:" + dir + "/pa.log"});
    bool up = false;
    // Up to 200 tries with 25 ms between them, about 5 seconds plus the time pactl takes. A daemon
    // that could not be spawned ends the loop at once.
    for (int i = 0; i < 200 && daemon > 0 && !up; ++i) {
        up = run({"pactl", "info"}) == 0;
        if (!up) usleep(25000);
    }
    int status = 1;
    if (!up) {
        std::fprintf(stderr, "pulseaudio did not come up (log in %s/pa.log)\n", dir.c_str());
    } else {
        try {
            // Declared before the directory, so it is destroyed after it; the handler holds a
            // pointer to it.
            Observer observer;
            AudioEndpointDirectory directory(createPulseAudioPlatform(""), observer.handler());
            observer.attach(&directory);
            RawPulse raw;
            if (!raw.connect()) throw std::runtime_error("bare libpulse client did not connect");
            const char *sinks[] = {"spk", "hp"};

            std::vector<double> dirDefault, rawDefault, pactlDefault;
            std::vector<double> dirVolume, rawVolume, pactlVolume;
            for (int i = 0; i < kWarmup + kRounds; ++i) {
                // The daemon starts on spk and the first target is hp, so each step switches the
                // default. The loop ends on spk after 320 steps, which lets the next two loops
                // start with hp as well.
                const std::string target = sinks[(i + 1) % 2];
                observer.expectDefault(target);
                Clock::time_point t0 = Clock::now();
                directory.setDefaultEndpoint(audioTextFromUtf8(target));
                Clock::time_point t1 = observer.waitKindOne();
                if (t1 == Clock::time_point()) throw std::runtime_error("no kind-1 callback");
                if (i >= kWarmup) dirDefault.push_back(ms(t1 - t0));

                AudioEndpointVolume volume = directory.defaultEndpointVolume();
                // Clears the arrival time of any kind-2 callback that came with the default
                // change, so that the wait below is for the volume.
                observer.reset();
                t0 = Clock::now();
                // Every level differs from the one before on the same sink, so each is a change.
                volume.setMasterVolumeLevelScalar(0.3f + 0.001f * static_cast<float>(i));
                t1 = observer.waitKindTwo();
                if (t1 == Clock::time_point()) throw std::runtime_error("no kind-2 callback");
                if (i >= kWarmup) dirVolume.push_back(ms(t1 - t0));
            }
            for (int i = 0; i < kWarmup + kRounds; ++i) {
                double d = raw.setDefault(sinks[(i + 1) % 2]);
                double v = raw.setVolume(sinks[(i + 1) % 2], 0.25 + 0.001 * i);
                if (d < 0 || v < 0) throw std::runtime_error("no libpulse event");
                if (i >= kWarmup) {
                    rawDefault.push_back(d);
                    rawVolume.push_back(v);
                }
            }
            // The same change made from outside: spawn pactl, wait for the directory's callback.
            for (int i = 0; i < kWarmup + kRounds; ++i) {
                const std::string target = sinks[(i + 1) % 2];
                observer.expectDefault(target);
                Clock::time_point t0 = Clock::now();
                run({"pactl", "set-default-sink", target});
                Clock::time_point t1 = observer.waitKindOne();
                if (t1 == Clock::time_point())
                    throw std::runtime_error("no kind-1 callback (pactl)");
                if (i >= kWarmup) pactlDefault.push_back(ms(t1 - t0));

                observer.reset();
                t0 = Clock::now();
                // A sink gets every second i, so its level moves by 2 percent per visit, for hp
                // 76, 78 and then back to 20 at i = 60, and never repeats the one before.
                run({"pactl", "set-sink-volume", target, std::to_string(20 + i % 60) + "%"});
                t1 = observer.waitKindTwo();
                if (t1 == Clock::time_point())
                    throw std::runtime_error("no kind-2 callback (pactl)");
                if (i >= kWarmup) pactlVolume.push_back(ms(t1 - t0));
            }
            report("setDefaultEndpoint -> kind-1 callback", dirDefault, rawDefault, pactlDefault);
            report("volume change -> kind-2 callback", dirVolume, rawVolume, pactlVolume);
            status = 0;
        } catch (const std::exception &e) {
            std::fprintf(stderr, "benchmark failed: %s\n", e.what());
        }
    }
    // By now the directory and the raw client are gone, on the error path too, as both live inside
    // the try block. The daemon is reaped before its directory is deleted.
    if (daemon > 0) {
        kill(daemon, SIGTERM);
        waitpid(daemon, nullptr, 0);
    }
    run({"rm", "-rf", dir});
    return status;
}
