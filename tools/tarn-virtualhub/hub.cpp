/*
 * Simulates a hub with three ports, to which a knob module and a screen module can be plugged, and
 * tells clients what changes. Writes, uploads and simulated user actions alter the modules and
 * then call sync(), which compares each module with the snapshot last told (told_) and sends a
 * notification line per difference. tick() does the timed work: delayed power-ons, requested
 * reboots and the display's sequence. While off_ is set the hub has no power: nothing is visible,
 * and sync() and notify() do nothing. start() must run first, so that the initial state is not
 * reported as changes.
 */
#include "hub.h"

#include "display.h"
#include "hubfunctions.h"
#include "knobfunctions.h"
#include "ledcluster.h"
#include "notificationlog.h"
#include "recorder.h"

namespace vhub {

Hub::Hub(const HubConfig &config, NotificationLog &notifications, Recorder &recorder)
    : config_(config), notifications_(notifications), recorder_(recorder) {
    // The order of these add() calls matters: the network function comes first and the ports
    // follow, and other methods reach port p (from 0) as functions()[1 + p].
    hub_ = std::make_unique<Module>(ModuleKind::Hub, config.hub);
    hub_->add(std::make_unique<NetworkFunction>(config.address, config.httpPort,
                                                config.userPassword, config.adminPassword));
    for (int p = 1; p <= 3; ++p) hub_->add(std::make_unique<HubPortFunction>(p));

    knob_ = std::make_unique<Module>(ModuleKind::KnobDeck, config.knob);
    for (int k = 1; k <= 2; ++k) knob_->add(std::make_unique<QuadratureDecoder>(k));
    for (int b = 1; b <= 8; ++b) knob_->add(std::make_unique<AnButton>(b));
    knob_->add(std::make_unique<ColorLedCluster>(config.timeScale));

    screen_ = std::make_unique<Module>(ModuleKind::TinyScreen, config.screen);
    screen_->add(std::make_unique<Display>());

    indices_[hub_->serial()] = 0;
    // Any other name leaves the port empty. The module still exists and can be plugged in later
    // with setPort().
    for (int p = 0; p < 3; ++p)
        ports_[p] = config.ports[p] == "knob"     ? knob_.get()
                    : config.ports[p] == "screen" ? screen_.get()
                                                  : nullptr;
    for (const std::string &name : config.disabled) {
        // Splitting at the last dot turns "knob.anButton3" into module "knob" and function
        // "anButton3". The module part may also be a serial number; names that match nothing are
        // ignored.
        size_t dot = name.rfind('.');
        Module *m = dot == std::string::npos ? nullptr : moduleByName(name.substr(0, dot));
        Function *f = m ? m->function(name.substr(dot + 1)) : nullptr;
        if (f) f->disabled = true;
    }
}

Hub::~Hub() = default;

ColorLedCluster &Hub::leds() {
    // The unchecked cast holds because the constructor adds the LED cluster to the knob module;
    // display() relies on the screen module in the same way.
    return static_cast<ColorLedCluster &>(*knob_->function("colorLedCluster"));
}

Display &Hub::display() {
    return static_cast<Display &>(*screen_->function("display"));
}

Module *Hub::moduleByName(const std::string &name) {
    // The short names are tried before the serial numbers, so they win if a serial number is the
    // same.
    if (name == "hub") return hub_.get();
    if (name == "knob") return knob_.get();
    if (name == "screen") return screen_.get();
    for (Module *m : {hub_.get(), knob_.get(), screen_.get()})
        if (m->serial() == name) return m;
    return nullptr;
}

void Hub::setHttpPort(int port) {
    // The port is kept in two places: infoJson() reads the one in config_, the network function
    // has its own.
    config_.httpPort = port;
    static_cast<NetworkFunction &>(*hub_->function("network")).setHttpPort(port);
}

void Hub::start(int64_t now) {
    // Only modules plugged into a port get power. The snapshots come last, once the port states
    // are settled, so that the first sync() finds nothing new.
    hub_->powerOn(now);
    for (int p = 0; p < 3; ++p)
        if (ports_[p]) ports_[p]->powerOn(now);
    updatePorts(now);
    for (Module *m : {hub_.get(), knob_.get(), screen_.get()}) takeSnapshot(*m, told_[m], now);
}

bool Hub::visible(const Module &m) const {
    if (off_) return false;
    if (&m == hub_.get()) return true;
    for (int p = 0; p < 3; ++p) {
        if (ports_[p] != &m) continue;
        // A plugged module is seen only while its port is enabled and it has power itself, so it
        // disappears during its own power cycle as well.
        auto *port = static_cast<HubPortFunction *>(hub_->functions()[1 + p].get());
        return port->enabled() && m.powered();
    }
    return false;
}

Module *Hub::visibleDevice(const std::string &serial) {
    for (Module *m : visibleDevices())
        if (m->serial() == serial) return m;
    return nullptr;
}

std::vector<Module *> Hub::visibleDevices() {
    std::vector<Module *> out;
    if (off_) return out;
    // The hub comes first, then the modules in port order; the white pages list them in this
    // order.
    out.push_back(hub_.get());
    for (Module *m : ports_)
        if (m && visible(*m)) out.push_back(m);
    return out;
}

int Hub::deviceIndex(const Module &m) {
    auto it = indices_.find(m.serial());
    if (it != indices_.end()) return it->second;
    // A module keeps the number it got when the hub first saw it.
    int next = (int)indices_.size();
    // Using the map's size as the next number gives 0 to the hub, set by the constructor, then 1
    // and 2. Numbers stay unique only as long as entries are not removed.
    indices_[m.serial()] = next;
    return next;
}

JsonValue Hub::document(Module &m, int64_t now) {
    JsonValue doc = m.document(now);
    // Only the hub's own document carries the directory of services; other modules end here.
    if (&m != hub_.get()) return doc;
    JsonValue white = JsonValue::array();
    std::vector<std::pair<std::string, JsonValue>> classes;
    for (Module *d : visibleDevices()) {
        JsonValue entry = JsonValue::object();
        entry.add("serialNumber", d->serial());
        entry.add("logicalName", d->logicalName());
        entry.add("productName", d->identity().productName);
        entry.add("productId", d->identity().productId);
        entry.add("networkUrl",
                  d == hub_.get() ? std::string("/api") : "/bySerial/" + d->serial() + "/api");
        entry.add("beacon", d->beacon());
        entry.add("index", deviceIndex(*d));
        white.push(std::move(entry));
        for (const auto &f : d->functions()) {
            if (f->disabled) continue;
            JsonValue fn = JsonValue::object();
            fn.add("baseType", f->baseType());
            fn.add("hardwareId", d->serial() + "." + f->id());
            fn.add("logicalName", f->logicalName());
            fn.add("advertisedValue", f->silent ? std::string("SILENT") : f->advertisedValue(now));
            fn.add("index", f->index());
            // Classes are grouped in a vector searched from the front, which keeps them in the
            // order they first appear. The iterator is taken anew after emplace_back() because
            // growing the vector invalidates it.
            auto it = classes.begin();
            while (it != classes.end() && it->first != f->className()) ++it;
            if (it == classes.end()) {
                classes.emplace_back(f->className(), JsonValue::array());
                it = classes.end() - 1;
            }
            it->second.push(std::move(fn));
        }
    }
    JsonValue yellow = JsonValue::object();
    yellow.keepNamesWhenCompact();
    for (auto &c : classes) yellow.add(c.first, std::move(c.second));
    JsonValue services = JsonValue::object();
    services.add("whitePages", std::move(white));
    services.add("yellowPages", std::move(yellow));
    doc.add("services", std::move(services));
    return doc;
}

std::string Hub::infoJson() const {
    JsonValue info = JsonValue::object();
    info.add("serialNumber", config_.hub.serial);
    info.add("productName", config_.hub.productName);
    info.add("firmwareRelease", config_.hub.firmwareRelease);
    JsonValue ports = JsonValue::array();
    // With port 4444 and no protocols configured the list is "http:4444". An entry "ws" becomes
    // "ws:4444", while one that already has a colon is kept as it is.
    if (config_.infoProtocols.empty())
        ports.push(JsonValue::string("http:" + std::to_string(config_.httpPort)));
    // The port may be chosen by the system at start, so an entry can leave it to the hub.
    for (const std::string &p : config_.infoProtocols)
        ports.push(JsonValue::string(
            p.find(':') == std::string::npos ? p + ":" + std::to_string(config_.httpPort) : p));
    info.add("port", std::move(ports));
    return info.plain();
}

int Hub::writeAttribute(Module &m, const std::string &functionId, const std::string &attribute,
                        const std::string &value, int64_t now, std::string &error) {
    int status;
    if (functionId == "module") {
        status = m.writeModule(attribute, value, now, error);
    } else {
        Function *f = m.function(functionId);
        if (!f || f->disabled) {
            error = "unknown function";
            return kWriteUnknown;
        }
        // Commands are recorded before they run, so refused ones are in the record too.
        if (attribute == "command" && f->className() == "ColorLedCluster")
            recorder_.ledCommand(now, value);
        if (attribute == "command" && f->className() == "Display")
            recorder_.displayCommand(now, value);
        status = f->write(attribute, value, now, error);
        // Only a successful write to an attribute that counts as a setting marks the module as
        // changed and sends the 's' line.
        if (status == kWriteOk && f->isSetting(attribute)) {
            m.settingsChanged();
            notify(shortEventLine('s', deviceIndex(m)));
        }
    }
    // Runs after a failed write too, since a display command may have taken effect up to its
    // faulty part.
    sync(now);
    return status;
}

int Hub::upload(Module &m, const std::string &name, const std::string &content, int64_t now,
                std::string &error) {
    int status = kWriteBad;
    error = "unsupported upload";
    if (name == "logs.txt") {
        size_t start = 0;
        // The last line needs no line feed: "a\nb" logs "a" and "b", and "a\n" logs only "a". An
        // empty line in between is logged as an empty text.
        while (start < content.size()) {
            size_t end = content.find('\n', start);
            if (end == std::string::npos) end = content.size();
            m.log(content.substr(start, end - start));
            start = end + 1;
        }
        status = kWriteOk;
    } else if (&m == knob_.get() &&
               (name.compare(0, 4, "rgb:") == 0 || name.compare(0, 4, "hsl:") == 0)) {
        // The record keeps the name and size of an upload, not its content.
        recorder_.ledCommand(now, "upload " + name + " " + std::to_string(content.size()));
        status = leds().upload(name, content, now, error);
    } else if (&m == screen_.get()) {
        recorder_.displayCommand(now, "upload " + name + " " + std::to_string(content.size()));
        status = display().upload(name, content, now, error);
    }
    sync(now);
    return status;
}

bool Hub::turn(int knob, int detents, int64_t now) {
    auto *f = dynamic_cast<QuadratureDecoder *>(
        knob_->function("quadratureDecoder" + std::to_string(knob)));
    // A knob number without a matching function gives null and is refused. So is any turn while
    // the module cannot be seen; press() follows the same rule.
    if (!f || !visible(*knob_)) return false;
    f->turn(detents);
    sync(now);
    return true;
}

bool Hub::press(int button, bool down, int value, int64_t now) {
    auto *f = dynamic_cast<AnButton *>(knob_->function("anButton" + std::to_string(button)));
    if (!f || !visible(*knob_)) return false;
    if (down)
        f->press(value, knob_->upTime(now));
    else
        f->release(value, knob_->upTime(now));
    sync(now);
    return true;
}

void Hub::powerCycle(Module &m, int offMs, int64_t now) {
    if (&m == hub_.get()) {
        powerCycleHub(offMs, now);
        return;
    }
    // Power goes off at once and tick() restores it when the time is reached. Until then the entry
    // in powerOnAt_ also keeps updatePorts() from booting the module early. The sync() here
    // reports the module as gone.
    m.powerOff();
    powerOnAt_[&m] = now + offMs;
    sync(now);
}

void Hub::powerCycleHub(int offMs, int64_t now) {
    // Every module loses power with the hub. Pending power-ons are dropped because tick() boots
    // all modules on enabled ports when the hub returns. There is no sync(), as it would do
    // nothing with off_ set.
    off_ = true;
    ++boots_;
    hubOnAt_ = now + offMs;
    for (Module *m : {hub_.get(), knob_.get(), screen_.get()}) m->powerOff();
    powerOnAt_.clear();
    notifications_.wakeAll();
}

bool Hub::setPort(int port, const std::string &module, int64_t now) {
    if (port < 1 || port > 3) return false;
    Module *m = module == "knob" ? knob_.get() : module == "screen" ? screen_.get() : nullptr;
    if (!m && module != "none") return false;
    // A module can be in one port only, so it is first pulled out of wherever it is. Plugging it
    // into the same port again therefore finds that port empty and boots the module afresh.
    for (Module *&p : ports_)
        if (m && p == m) p = nullptr;
    Module *old = ports_[port - 1];
    if (old && old != m) old->powerOff();
    ports_[port - 1] = m;
    // This boots the module even if the port is disabled; the updatePorts() inside sync() then
    // cuts its power again. With the hub off, the boot is left to tick().
    if (m && m != old && !off_) m->powerOn(now);
    sync(now);
    return true;
}

bool Hub::setFunctionEnabled(Module &m, const std::string &functionId, bool enabled, int64_t now) {
    Function *f = m.function(functionId);
    if (!f) return false;
    f->disabled = !enabled;
    sync(now);
    return true;
}

void Hub::injectNotification(const std::string &line) {
    notify(line);
}

void Hub::notify(const std::string &line) {
    if (!off_) notifications_.append(line);
}

void Hub::updatePorts(int64_t now) {
    for (int p = 0; p < 3; ++p) {
        auto *port = static_cast<HubPortFunction *>(hub_->functions()[1 + p].get());
        Module *m = ports_[p];
        // A port switched off cuts its module's power; switched on again, the module boots.
        if (m && !port->enabled() && m->powered()) m->powerOff();
        // Boots only when the port goes from disabled to enabled, which portEnabled_ remembers
        // from the previous call. Testing just for an unpowered module would also start one whose
        // power is meant to be off.
        if (m && port->enabled() && !portEnabled_[p] && !m->powered() && !powerOnAt_.count(m))
            m->powerOn(now);
        portEnabled_[p] = port->enabled();
        port->state = !m || !port->enabled() ? kPortOff
                      : m->powered()         ? kPortRunning
                                             : kPortStarting;
        // Comes after the power changes above because visible() depends on them. A port without a
        // visible module has an empty name.
        port->setLogicalName(m && visible(*m) ? m->serial() : "");
    }
}

void Hub::takeSnapshot(Module &m, ModuleSnapshot &s, int64_t now) {
    s.visible = visible(m);
    s.logicalName = m.logicalName();
    s.beacon = m.beacon();
    // Only the log's end position is wanted here, and the returned lines are ignored.
    m.logSince(~0ull, s.logEnd);
    s.functions.clear();
    for (const auto &f : m.functions())
        s.functions[f->id()] = {f->logicalName(), f->advertisedValue(now), !f->disabled};
}

void Hub::sync(int64_t now) {
    if (off_) return;
    // Ports go first because they decide which modules have power and are visible, and the
    // snapshots below record that.
    updatePorts(now);
    const std::string &hubSerial = hub_->serial();
    for (Module *m : {hub_.get(), knob_.get(), screen_.get()}) {
        ModuleSnapshot cur;
        takeSnapshot(*m, cur, now);
        ModuleSnapshot &old = told_[m];
        int index = deviceIndex(*m);
        // A module that appears or disappears gets this one line. Its other differences are not
        // sent but absorbed into the snapshot.
        if (cur.visible != old.visible)
            notify(longLine('2', hubSerial + "," + m->serial() + "," + (cur.visible ? "1" : "0")));
        if (cur.visible && old.visible) {
            if (cur.logicalName != old.logicalName || cur.beacon != old.beacon)
                notify(longLine('0', m->serial() + "," + cur.logicalName + "," +
                                         std::to_string(cur.beacon)));
            if (cur.logEnd != old.logEnd) notify(shortEventLine('w', index));
            for (const auto &f : m->functions()) {
                const FunctionSnapshot &a = old.functions[f->id()];
                const FunctionSnapshot &b = cur.functions[f->id()];
                // Switching a function on or off repeats the module's arrival line, with 1 at the
                // end; a function switched on is then described in an '8' line.
                if (a.enabled != b.enabled) {
                    notify(longLine('2', hubSerial + "," + m->serial() + ",1"));
                    if (b.enabled)
                        notify(longLine('8', m->serial() + "," + f->id() + "," + b.logicalName +
                                                 "," + std::to_string(f->index()) + "," +
                                                 std::to_string(f->baseType())));
                }
                if (!b.enabled) continue;
                if (a.logicalName != b.logicalName)
                    notify(longLine('4', m->serial() + "," + f->id() + "," + b.logicalName));
                // The snapshot takes the new value even while the function is silent. When silence
                // ends, changes made in the meantime are not sent, only later ones.
                if (a.value != b.value && !f->silent)
                    notify(valueLine(config_.encoding, index, f->index(), m->serial(), f->id(),
                                     b.value));
            }
        }
        old = std::move(cur);
    }
}

void Hub::tick(int64_t now) {
    if (off_) {
        if (now < hubOnAt_) return;
        // The log is reset before off_ is cleared, so no line of the new run can be lost in the
        // reset. The hub boots before its ports are asked whether they are enabled.
        notifications_.reset();
        off_ = false;
        hub_->powerOn(now);
        for (int p = 0; p < 3; ++p) {
            auto *port = static_cast<HubPortFunction *>(hub_->functions()[1 + p].get());
            if (ports_[p] && port->enabled()) ports_[p]->powerOn(now);
        }
        updatePorts(now);
        // Fresh snapshots make the state after the boot the starting point, so it is not sent as a
        // series of changes.
        for (Module *m : {hub_.get(), knob_.get(), screen_.get()}) takeSnapshot(*m, told_[m], now);
        return;
    }
    for (auto it = powerOnAt_.begin(); it != powerOnAt_.end();) {
        if (now < it->second) {
            ++it;
            continue;
        }
        // The map is keyed by pointers to const, but they point to the hub's own modules, which
        // are not const, so the cast is valid.
        Module *m = const_cast<Module *>(it->first);
        it = powerOnAt_.erase(it);
        for (int p = 0; p < 3; ++p) {
            auto *port = static_cast<HubPortFunction *>(hub_->functions()[1 + p].get());
            // A module unplugged or cut off by its port in the meantime does not boot. Its entry
            // is gone all the same, so enabling the port later can start it.
            if (ports_[p] == m && port->enabled()) m->powerOn(now);
        }
    }
    for (Module *m : {hub_.get(), knob_.get(), screen_.get()}) {
        // Zero means that no reboot was asked for.
        if (!m->rebootDue() || now < m->rebootDue()) continue;
        // Cleared before the power cycle so that the same request does not fire again at the next
        // tick. A reboot due at 10000 gets its power back from 10500 on.
        m->clearReboot();
        if (m == hub_.get()) {
            powerCycleHub(500, now);
            // The hub is off now and has taken the other modules with it, so the rest of the tick
            // must not run.
            return;
        }
        powerCycle(*m, 500, now);
    }
    // The display moves on before sync(), so what its sequence changes is reported in the same
    // tick.
    display().tick(now);
    sync(now);
}

} // namespace vhub
