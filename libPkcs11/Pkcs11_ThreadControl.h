#pragma once
#include <list>
#include <string>

#include "linux/BaseObject.h"

// The PKCS#11 device-event thread and its controller. Built at library load (they take the
// first handles of the process); the thread is started by C_Initialize.
class CPkcsThread : public CBaseObject {
public:
    CPkcsThread() = default;
    ~CPkcsThread() override = default;

    struct DeviceRecord {
        std::string name;
    };

private:
    std::list<DeviceRecord> m_devices;
    CCriticalSectionObject m_devicesLock;
};

class CPkcsThreadControl {
public:
    CPkcsThreadControl() = default;
    ~CPkcsThreadControl() = default;

    CPkcsThread& Thread() { return m_thread; }

private:
    CPkcsThread m_thread;
};

extern CPkcsThreadControl g_p11_ThreadControl;
