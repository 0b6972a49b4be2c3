#pragma once
#include <mutex>
#include <string>

// The one device name that device enumeration reports when an application fixed it; empty means
// "enumerate the nodes". Written and read from any thread.
class CDevicePathConfig {
public:
    CDevicePathConfig() = default;

    std::string GetName() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_name;
    }
    void SetName(const std::string& name) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_name = name;
    }

    // Around a fork of the process: the child finds the name whole and free.
    void LockForFork() const { m_mutex.lock(); }
    void UnlockAfterFork() const { m_mutex.unlock(); }

private:
    mutable std::mutex m_mutex;
    std::string m_name;
};

extern CDevicePathConfig& g_deviceConfig;
