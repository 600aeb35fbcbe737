#pragma once

// Merges rapid changes into one write: one pending action, named by a key,
// runs once after a quiet delay on the default GLib main context.
// Scheduling another key first runs the pending one; destruction runs
// whatever is still pending.

#include <functional>
#include <string>

class WriteDebouncer
{
  public:
    explicit WriteDebouncer(int delay_ms);
    ~WriteDebouncer();

    // The armed timer holds this object's address.
    WriteDebouncer(const WriteDebouncer&) = delete;
    WriteDebouncer& operator =(const WriteDebouncer&) = delete;

    void schedule(const std::string& key, std::function<void()> action);
    void flush();
    void cancel(const std::string& key);
    void on_timeout();

    int delay_ms;
    unsigned int source_id = 0;
    std::string key;
    std::function<void()> action;
};
