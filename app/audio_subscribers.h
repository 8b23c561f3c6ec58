// The sinks registered with a platform, each under a key (an endpoint, or "" for all), and
// the calls to them. No lock is held while a sink runs, so a sink may call back into the
// platform; remove() waits for calls still running on other threads, so that the owner may
// destroy the sink as soon as it returns.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sonvane {

template <typename Sink> class AudioSubscribers {
  public:
    void add(const std::string &key, Sink *sink) {
        std::lock_guard<std::mutex> guard(mutex_);
        auto entry = std::make_shared<Entry>();
        entry->key = key;
        entry->sink = sink;
        entries_.push_back(std::move(entry));
    }

    // Returns false when the sink was not registered under the key.
    bool remove(const std::string &key, Sink *sink) {
        std::unique_lock<std::mutex> lock(mutex_);
        auto it = std::find_if(entries_.begin(), entries_.end(),
                               [&](const auto &e) { return e->key == key && e->sink == sink; });
        if (it == entries_.end()) return false;
        std::shared_ptr<Entry> entry = *it;
        entries_.erase(it);
        entry->removed = true;
        const std::thread::id self = std::this_thread::get_id();
        idle_.wait(lock, [&] {
            return std::all_of(entry->callers.begin(), entry->callers.end(),
                               [&](std::thread::id caller) { return caller == self; });
        });
        return true;
    }

    bool has(const std::string &key) const {
        std::lock_guard<std::mutex> guard(mutex_);
        return std::any_of(entries_.begin(), entries_.end(),
                           [&](const auto &e) { return e->key == key; });
    }

    // Calls fn(sink) once for each distinct sink registered under the key.
    template <typename Fn> void forEach(const std::string &key, Fn &&fn) {
        std::vector<std::shared_ptr<Entry>> targets;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            for (const auto &e : entries_) {
                if (e->key != key) continue;
                bool seen = std::any_of(targets.begin(), targets.end(),
                                        [&](const auto &t) { return t->sink == e->sink; });
                if (!seen) targets.push_back(e);
            }
        }
        for (const auto &target : targets) {
            {
                std::lock_guard<std::mutex> guard(mutex_);
                if (target->removed) continue;
                target->callers.push_back(std::this_thread::get_id());
            }
            CallEnd end{*this, *target};
            fn(target->sink);
        }
    }

  private:
    struct Entry {
        std::string key;
        Sink *sink = nullptr;
        bool removed = false;
        std::vector<std::thread::id> callers;
    };

    struct CallEnd {
        AudioSubscribers &owner;
        Entry &entry;
        ~CallEnd() {
            std::lock_guard<std::mutex> guard(owner.mutex_);
            auto self =
                std::find(entry.callers.begin(), entry.callers.end(), std::this_thread::get_id());
            if (self != entry.callers.end()) entry.callers.erase(self);
            owner.idle_.notify_all();
        }
    };

    mutable std::mutex mutex_;
    std::condition_variable idle_;
    std::vector<std::shared_ptr<Entry>> entries_;
};

} // namespace sonvane
