// The whole program under load: a knob detent on the virtual hub to PulseAudio's change
// event (default sink for knob 1, volume for knob 2), next to the same change made by pactl
// in the same run; the idle cost of the running program (CPU time and wake-ups per second);
// its resident memory over 10,000 knob events.
//
// Starts its own private PulseAudio (three null sinks), a virtual hub and sonvane from the
// build's bin folder, and stops them by their PIDs. PANEL_BENCH_IDLE_S sets the idle
// measurement (default 60 s), PANEL_BENCH_ADDRESS=http reaches the hub over HTTP instead of
// its bare address (WebSocket).
#include <pulse/pulseaudio.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// The children are spawned with this environment, so the setenv and unsetenv calls in main have to
// come before the first spawn.
extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

// The latency loops run kWarmup + kTurns = 220 times and keep the samples from i = 20 on, so at
// most 200 enter a summary.
constexpr int kTurns = 200;
constexpr int kWarmup = 20;
// An even count, because up and down detents alternate and the knob should end where it began. As
// a multiple of 2500 it also gives four memory readings after the one at the start.
constexpr int kMemoryEvents = 10000;

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// A file that can't be opened gives an empty string instead of an error. The start-up polls rely
// on this, since they read the ready file and the log before the other programs have created them.
std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The program's own folder: sonvane and tarn-virtualhub are built beside it.
std::string binFolder() {
    char buffer[4096];
    // readlink writes no terminating zero, so the path is built from the returned length.
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return ".";
    std::string path(buffer, static_cast<size_t>(n));
    return path.substr(0, path.rfind('/'));
}

// Starts a program without waiting and returns its PID, or -1 when it can't be started. The caller
// has to reap it, through run or stop. The argv pointers borrow the strings in args, which outlive
// the spawn call.
pid_t spawn(const std::vector<std::string> &args, const std::string &output = "/dev/null") {
    std::vector<char *> argv;
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0600);
    // File actions run in the order they were added: descriptor 1 has to be open on the output
    // file before 2 is made a copy of it. Both streams then append to the same log.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    // The "p" variant searches PATH for names without a slash, such as pactl and rm, while sonvane
    // and the hub come with the full path of the bin folder.
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Runs a program to its end and returns its exit code. A program that could not be started and one
// that was killed by a signal both give -1, so a caller that compares with 0 treats them as
// failures.
int run(const std::vector<std::string> &args) {
    pid_t pid = spawn(args);
    if (pid < 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void stop(pid_t pid) {
    // A PID of -1 marks a child that was not started. It must not reach kill, where -1 means every
    // process this user may signal.
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    // Gives the child about two seconds (100 waits of 20 ms) to end after SIGTERM. The
    // non-blocking waitpid also reaps it, so it does not stay behind as a zombie; after that
    // SIGKILL ends it, and the last wait can block.
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// Polls the condition about every 20 ms and returns as soon as it holds. The deadline is looked at
// between calls, so a slow condition, such as one that runs pactl, can overrun the time-out.
bool waitFor(const std::function<bool()> &condition, int timeoutMs) {
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// The children to stop when the benchmark itself is stopped.
pid_t children[3] = {-1, -1, -1};

// Runs as a signal handler, hence just kill and _exit, which are allowed there; exit would run
// destructors and stdio clean-up in the middle of whatever was interrupted.
void stopChildren(int) {
    for (pid_t pid : children)
        if (pid > 0) kill(pid, SIGTERM);
    // 130 is the shell's convention for an end by SIGINT, 128 + 2; SIGTERM gets the same code
    // here.
    _exit(130);
}

struct Summary {
    double median, p99;
};

// Takes a copy, because sorting must not disturb the caller's samples. The vector must not be
// empty: size() - 1 would wrap around. main checks this before it calls report.
Summary summarize(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    auto at = [&](double q) {
        // Picks the nearest rank without interpolation. With 200 samples the median is index 0.5 *
        // 199 + 0.5 = 100, and p99 is 0.99 * 199 + 0.5 = 197.51, cut to 197, so the two slowest
        // samples lie above it.
        size_t i = static_cast<size_t>(q * static_cast<double>(samples.size() - 1) + 0.5);
        return samples[std::min(i, samples.size() - 1)];
    };
    return {at(0.5), at(0.99)};
}

// The virtual hub's control channel.
class Control {
  public:
    ~Control() {
        if (fd_ >= 0) close(fd_);
    }
    bool connect(int port) {
        // If socket fails, fd_ stays -1, the connect below fails on it and the destructor has
        // nothing to close.
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return ::connect(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    }
    // Sends a command and reads its reply; false on an error reply or time-out.
    bool command(const std::string &line, std::vector<std::string> *data = nullptr) {
        std::string text = line + "\n";
        // MSG_NOSIGNAL turns a closed connection into an error return; without it SIGPIPE would
        // end the benchmark and leave its children running.
        if (send(fd_, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size()))
            return false;
        std::string head;
        if (!readLine(head) || head.rfind("OK ", 0) != 0) return false;
        // The number after "OK " says how many data lines follow: "OK 1" means one more line. They
        // are read even when the caller passes no vector, since they would otherwise be taken for
        // the reply to the next command.
        for (int n = std::atoi(head.c_str() + 3); n > 0; --n) {
            std::string dataLine;
            if (!readLine(dataLine)) return false;
            if (data) data->push_back(dataLine);
        }
        return true;
    }
    // The virtual decoder's position, "" when unknown.
    std::string position(int knob) {
        std::vector<std::string> data;
        if (!command("get knob.quadratureDecoder" + std::to_string(knob) + ".currentValue",
                     &data) ||
            data.empty())
            return "";
        return data[0];
    }

  private:
    // Returns one line without its newline. A single recv may bring several lines or part of one,
    // so whatever follows the newline stays in pending_ for the next call.
    bool readLine(std::string &line) {
        for (;;) {
            size_t end = pending_.find('\n');
            if (end != std::string::npos) {
                line = pending_.substr(0, end);
                pending_.erase(0, end + 1);
                return true;
            }
            pollfd p = {fd_, POLLIN, 0};
            // The five seconds apply to each wait for more bytes, not to the whole line. A
            // time-out, an error and a closed connection all end in false.
            if (poll(&p, 1, 5000) != 1) return false;
            char buffer[4096];
            ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) return false;
            pending_.append(buffer, static_cast<size_t>(n));
        }
    }

    int fd_ = -1;
    std::string pending_;
};

// A libpulse client that notes when the server reports a change of a facility.
class PulseEvents {
  public:
    // Connects to the server named by PULSE_SERVER, which main has set, and blocks until the
    // context is ready or has failed. The state callback runs on the loop's thread and wakes the
    // wait below; the subscription is requested once the context is ready.
    bool connect() {
        loop_ = pa_threaded_mainloop_new();
        context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "panel-bench");
        pa_context_set_state_callback(
            context_,
            [](pa_context *, void *l) {
                // The callback gets the loop as its user data, because signalling it is all that
                // is needed: connect reads the new state itself.
                pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop *>(l), 0);
            },
            loop_);
        pa_context_set_subscribe_callback(context_, onEvent, this);
        // Without PA_CONTEXT_NOAUTOSPAWN libpulse could start a server of its own when the private
        // one does not answer, and the benchmark would measure the wrong one.
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return false;
        pa_threaded_mainloop_start(loop_);
        pa_threaded_mainloop_lock(loop_);
        // The state is read with the loop locked, and pa_threaded_mainloop_wait releases the lock
        // while it sleeps. A state change therefore can't slip in between the test and the wait.
        while (pa_context_get_state(context_) != PA_CONTEXT_READY) {
            if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) {
                pa_threaded_mainloop_unlock(loop_);
                return false;
            }
            pa_threaded_mainloop_wait(loop_);
        }
        pa_operation *op =
            pa_context_subscribe(context_,
                                 static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK |
                                                                     PA_SUBSCRIPTION_MASK_SERVER),
                                 nullptr, nullptr);
        // Dropping the reference does not cancel the operation. The subscription request still
        // goes out, and its result is not waited for.
        if (op) pa_operation_unref(op);
        pa_threaded_mainloop_unlock(loop_);
        return true;
    }
    ~PulseEvents() {
        // connect may never have been called: main destroys this object on early exits too, and
        // then there is no loop to lock.
        if (!loop_) return;
        pa_threaded_mainloop_lock(loop_);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        pa_threaded_mainloop_unlock(loop_);
        // The loop must be stopped without its lock held, because stop waits for the loop's
        // thread, which may need the lock to finish.
        pa_threaded_mainloop_stop(loop_);
        pa_threaded_mainloop_free(loop_);
    }
    // Arms the next measurement and forgets the last one. Call it before making the change: an
    // event that arrives before expect would be wiped out by seen_ = false, and waitSince would
    // run into its time-out.
    void expect(unsigned facility) {
        std::lock_guard<std::mutex> guard(mutex_);
        awaited_ = facility;
        seen_ = false;
    }
    // Milliseconds from start to the awaited event, or -1 after a bounded wait.
    double waitSince(Clock::time_point start) {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate also covers an event that came before this call, which is common after
        // pactl, since run returns only when pactl has ended.
        if (!arrived_.wait_for(lock, std::chrono::seconds(5), [&] { return seen_; })) return -1;
        return ms(at_ - start);
    }

  private:
    static void onEvent(pa_context *, pa_subscription_event_type_t type, uint32_t, void *self) {
        // The time is taken before the mutex, so that waiting for the lock does not count as
        // latency.
        Clock::time_point now = Clock::now();
        auto &events = *static_cast<PulseEvents *>(self);
        std::lock_guard<std::mutex> guard(events.mutex_);
        // Keeps the first matching change and ignores later ones until expect is called again,
        // because one action may cause several events. New and removed objects are filtered out by
        // the event type.
        if (!events.seen_ && (type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) == events.awaited_ &&
            (type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_CHANGE) {
            events.at_ = now;
            events.seen_ = true;
            events.arrived_.notify_all();
        }
    }

    pa_threaded_mainloop *loop_ = nullptr;
    pa_context *context_ = nullptr;
    std::mutex mutex_;
    std::condition_variable arrived_;
    unsigned awaited_ = 0;
    bool seen_ = false;
    Clock::time_point at_;
};

// CPU ticks and context switches of all threads of a process.
struct ProcessCost {
    long long ticks = 0;
    long long switches = 0;
};

ProcessCost costOf(pid_t pid) {
    ProcessCost cost;
    std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    // The second field of stat is the program's name in parentheses, which may itself hold spaces
    // or parentheses. Searching for the last ')' gives a fixed point to count from; close + 2
    // skips it and the space, so the first word read is field 3.
    size_t close = stat.rfind(')');
    if (close != std::string::npos) {
        std::istringstream fields(stat.substr(close + 2));
        std::string field;
        long long utime = 0, stime = 0;
        // Fields 14 and 15 are the user and system time in clock ticks, for the process as a
        // whole.
        for (int i = 3; i <= 15 && fields >> field; ++i) {
            if (i == 14) utime = std::atoll(field.c_str());
            if (i == 15) stime = std::atoll(field.c_str());
        }
        cost.ticks = utime + stime;
    }
    std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    // Unlike the CPU time, context switches are listed per thread, so they are added up over the
    // task folder. A thread that has ended no longer contributes to the sum.
    if (DIR *dir = opendir(tasks.c_str())) {
        while (dirent *entry = readdir(dir)) {
            if (entry->d_name[0] == '.') continue;
            std::istringstream status(readFile(tasks + "/" + entry->d_name + "/status"));
            for (std::string line; std::getline(status, line);)
                if (line.find("ctxt_switches:") != std::string::npos)
                    cost.switches += std::atoll(line.substr(line.find(':') + 1).c_str());
        }
        closedir(dir);
    }
    return cost;
}

// Resident memory in kB: all of it, and the part that is the process's own (not mapped files).
struct Resident {
    // -1 stays when the line is not found, for example because the process has gone, and is
    // printed as such.
    long total = -1;
    long anonymous = -1;
};

Resident residentOf(pid_t pid) {
    Resident r;
    std::istringstream status(readFile("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) r.total = std::atol(line.substr(6).c_str());
        if (line.rfind("RssAnon:", 0) == 0) r.anonymous = std::atol(line.substr(8).c_str());
    }
    return r;
}

// Value of a name=value line, "" when the name is missing. With "control=4321" on a line,
// field(text, "control") gives "4321". If no newline follows, substr stops at the end of the text.
std::string field(const std::string &text, const std::string &name) {
    size_t at = text.find(name + "=");
    if (at == std::string::npos) return "";
    size_t end = text.find('\n', at);
    return text.substr(at + name.size() + 1, end - at - name.size() - 1);
}

// The ratio compares the p99 values: below 1 the program was faster than pactl. Both vectors must
// hold at least one sample.
void report(const char *what, const std::vector<double> &program, const std::vector<double> &peer) {
    Summary a = summarize(program), b = summarize(peer);
    std::printf("%-34s median %7.3f ms  p99 %7.3f ms   pactl median %7.3f ms  p99 %7.3f ms   "
                "ratio (p99) %.2f\n",
                what, a.median, a.p99, b.median, b.p99, a.p99 / b.p99);
}

} // namespace

int main() {
    // Unbuffered, because the memory line is printed piece by piece over a long run, and
    // stopChildren leaves through _exit, which flushes nothing.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    const std::string bin = binFolder();
    char pattern[] = "/tmp/panel-bench.XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const std::string dir = pattern;
    // Parents come before their subfolders, since mkdir creates one level at a time.
    for (const char *sub : {"/run", "/state", "/root", "/root/etc", "/root/etc/Tarnwick",
                            "/root/etc/Tarnwick/Tarn-Sonvane"})
        mkdir((dir + sub).c_str(), 0700);
    // These settings keep the run apart from the user's own sound server. The daemon, pactl,
    // sonvane and the libpulse client in this process all take them from the environment.
    setenv("PULSE_RUNTIME_PATH", (dir + "/run").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (dir + "/run").c_str(), 1);
    setenv("PULSE_STATE_PATH", (dir + "/state").c_str(), 1);
    setenv("PULSE_SERVER", ("unix:" + dir + "/run/native").c_str(), 1);
    setenv("SONVANE_ROOT", (dir + "/root").c_str(), 1);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    unsetenv("NOTIFY_SOCKET");
    // The temporary stream is closed at the end of this statement, so the script is complete on
    // disk before PulseAudio is started with it.
    std::ofstream(dir + "/sinks.pa") << "load-module module-native-protocol-unix auth-anonymous=1\n"
                                        "load-module module-null-sink sink_name=spk\n"
                                        "load-module module-null-sink sink_name=hp\n"
                                        "load-module module-null-sink sink_name=line\n"
                                        "set-default-sink spk\n";

    pid_t pulse = spawn({"pulseaudio", "-n", "-F", dir + "/sinks.pa", "--daemonize=no",
                         "--exit-idle-time=-1", "--disallow-exit", "--use-pid-file=no"},
                        dir + "/pa.log");
    // With port 0 the ports are not known beforehand; they are read from the ready file, as its
    // http and control entries.
    pid_t hub = spawn({bin + "/tarn-virtualhub", "--port", "0", "--control-port", "0", "--no-tui",
                       "--ready-file", dir + "/hub.ready"},
                      dir + "/hub.log");
    pid_t sonvane = -1;
    children[0] = pulse;
    children[1] = hub;
    signal(SIGINT, stopChildren);
    signal(SIGTERM, stopChildren);
    int status = 1;
    // Stops sonvane first, while the hub and PulseAudio it uses still run, and removes the folder
    // last, when no child writes logs there any more.
    auto finish = [&] {
        stop(sonvane);
        stop(hub);
        stop(pulse);
        run({"rm", "-rf", dir});
    };
    if (!waitFor(
            [] {
                return run({"pactl", "info"}) == 0;
            },
            10000) ||
        !waitFor([&] { return field(readFile(dir + "/hub.ready"), "control") != ""; }, 10000)) {
        std::fprintf(stderr, "PulseAudio or the virtual hub did not come up (%s)\n", dir.c_str());
        finish();
        return 1;
    }
    const std::string ready = readFile(dir + "/hub.ready");
    const char *form = std::getenv("PANEL_BENCH_ADDRESS");
    const std::string address = form && std::string(form) == "http"
                                    ? "http://127.0.0.1:" + field(ready, "http")
                                    : "127.0.0.1:" + field(ready, "http");
    // Has to be written before sonvane is spawned on the next line, and is again closed at the end
    // of the statement.
    std::ofstream(dir + "/root/etc/Tarnwick/Tarn-Sonvane/address") << address;
    sonvane = spawn({bin + "/sonvane"}, dir + "/sonvane.log");
    children[2] = sonvane;
    const std::string log = dir + "/root/var/log/Tarnwick/Sonvane/log.txt";
    Control control;
    PulseEvents events;
    // The order matters: the control channel and the event client are opened only after the log
    // shows that sonvane is running, so no turn is sent to a panel that is not wired yet.
    if (!waitFor([&] { return readFile(log).find("All set, now running...") != std::string::npos; },
                 20000) ||
        !control.connect(std::atoi(field(ready, "control").c_str())) || !events.connect()) {
        std::fprintf(stderr, "sonvane did not wire the panel:\n%s\n", readFile(log).c_str());
        finish();
        return 1;
    }
    std::printf("sonvane reaching the hub at %s; %d turns each after %d warm-up turns\n",
                address.c_str(), kTurns, kWarmup);

    // Knob 1: every detent makes the next sink the default.
    std::vector<double> knob1, knob2, pactlDefault, pactlVolume;
    const char *sinks[] = {"spk", "hp", "line"};
    int current = 0; // the default, as the sinks script sets it
    for (int i = 0; i < kWarmup + kTurns; ++i) {
        // Armed before the clock starts and before the turn is sent. The time then covers the
        // control command, the hub, sonvane and PulseAudio's event.
        events.expect(PA_SUBSCRIPTION_EVENT_SERVER);
        Clock::time_point t0 = Clock::now();
        if (!control.command("turn 1 1")) break;
        // Follows what the detent did, so that pactl then picks the sink after it. Setting the
        // sink that is already the default would change nothing to wait for. From spk, the detent
        // gives hp and pactl gives line; the next turn starts from line.
        current = (current + 1) % 3;
        double latency = events.waitSince(t0);
        if (i >= kWarmup && latency >= 0) knob1.push_back(latency);
        // Lets the program's list follow the new default before the next turn.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));

        events.expect(PA_SUBSCRIPTION_EVENT_SERVER);
        t0 = Clock::now();
        current = (current + 1) % 3;
        // The clock runs while pactl starts, connects and ends, so its figure is the cost of
        // making the change from a script.
        run({"pactl", "set-default-sink", sinks[current]});
        latency = events.waitSince(t0);
        if (i >= kWarmup && latency >= 0) pactlDefault.push_back(latency);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    // Knob 2: one detent up from half volume, then pactl back to half, so that the level
    // never sticks at a limit.
    run({"pactl", "set-sink-volume", "@DEFAULT_SINK@", "50%"});
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (int i = 0; i < kWarmup + kTurns; ++i) {
        events.expect(PA_SUBSCRIPTION_EVENT_SINK);
        Clock::time_point t0 = Clock::now();
        // A failed command ends the loop early; the sample counts are checked after it.
        if (!control.command("turn 2 1")) break;
        double latency = events.waitSince(t0);
        if (i >= kWarmup && latency >= 0) knob2.push_back(latency);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));

        events.expect(PA_SUBSCRIPTION_EVENT_SINK);
        t0 = Clock::now();
        run({"pactl", "set-sink-volume", "@DEFAULT_SINK@", "50%"});
        latency = events.waitSince(t0);
        if (i >= kWarmup && latency >= 0) pactlVolume.push_back(latency);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    // At least 100 of the 200 measured turns must have produced an event for each knob. The check
    // for empty pactl lists protects summarize, which needs a sample.
    if (knob1.size() < kTurns / 2 || knob2.size() < kTurns / 2 || pactlDefault.empty() ||
        pactlVolume.empty()) {
        std::fprintf(stderr, "too few changes arrived (%zu, %zu)\n", knob1.size(), knob2.size());
        finish();
        return 1;
    }
    report("knob 1 detent -> default sink", knob1, pactlDefault);
    report("knob 2 detent -> volume", knob2, pactlVolume);

    // Idle: the panel is wired and nothing happens.
    const char *idleText = std::getenv("PANEL_BENCH_IDLE_S");
    // At least one second, also for text that atoi reads as 0, since the results are divided by
    // the elapsed time.
    const int idleSeconds = idleText ? std::max(1, std::atoi(idleText)) : 60;
    // Lets the work caused by the last volume change die down before the first reading.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ProcessCost before = costOf(sonvane);
    Clock::time_point idleStart = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
    ProcessCost after = costOf(sonvane);
    // Uses the time that really passed, as the sleep may last longer than asked for.
    const double seconds = ms(Clock::now() - idleStart) / 1000.0;
    // Ticks become milliseconds through the system's tick rate. With 100 ticks per second, 30
    // ticks over 60 s are 1000 * 30 / 100 / 60 = 5 ms per second, which the line below prints as
    // 0.5 % of a core.
    const double cpuMsPerSecond =
        1000.0 * static_cast<double>(after.ticks - before.ticks) / sysconf(_SC_CLK_TCK) / seconds;
    std::printf("idle over %.0f s: %.3f ms CPU per second (%.3f %% of one core), %.1f "
                "wake-ups per second\n",
                seconds, cpuMsPerSecond, cpuMsPerSecond / 10.0,
                static_cast<double>(after.switches - before.switches) / seconds);

    // Memory over many knob events, each one waited for, as a user turning fast makes them.
    auto printResident = [&](const char *when) {
        Resident r = residentOf(sonvane);
        std::printf("%s %ld kB (%ld kB not file-backed)", when, r.total, r.anonymous);
    };
    printResident("resident memory: at start");
    int lost = 0;
    for (int i = 1; i <= kMemoryEvents; ++i) {
        events.expect(PA_SUBSCRIPTION_EVENT_SINK);
        Clock::time_point t0 = Clock::now();
        // Odd events turn up and even ones down, so the volume swings around one level and does
        // not reach a limit, where a detent would change nothing.
        if (!control.command(i % 2 ? "turn 2 1" : "turn 2 -1")) break;
        // waitSince gives -1 after five seconds without an event, which counts as one lost.
        lost += events.waitSince(t0) < 0;
        // The next turn must not meet a detent the program has not taken back yet.
        for (int wait = 0; wait < 200 && control.position(2) != "0"; ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (i % 2500 == 0) {
            char when[40];
            std::snprintf(when, sizeof when, ", after %d:", i);
            printResident(when);
        }
    }
    std::printf(" knob events (%d without a change event)\n", lost);
    status = 0;
    finish();
    return status;
}
