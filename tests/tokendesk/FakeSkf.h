#pragma once
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tokendesk/ISKFModule.h"

// A test double of the tool's SKF interface: keys held in plain structs, the GM/T 0016 buffer
// rules, a queue of device events for the hot-plug wait, and a record of the calls.
namespace deskfake {

struct Container {
    std::string name;
    bool openFails = false;
    std::vector<unsigned char> sign, enc, ca;
};

struct App {
    std::string name;
    bool enumContainersFails = false;
    std::vector<Container> containers;
    std::string userPin = "12345678";
    ULONG remaining = 6;
};

struct Key {
    std::string name;
    DEVINFO info{};
    bool connectFails = false;
    bool infoFails = false;
    std::vector<App> apps;
    bool enumApplicationsFails = false;
    // Refuses a connection while another one to it is open.
    bool oneConnectionAtATime = false;
};

struct Event {
    ULONG result = 0;
    std::string name;
    ULONG event = 0;
};

// A key named `name` with the label, serial number, sizes and versions the tests read back.
Key MakeKey(const std::string& name, const std::string& label);

class FakeSkf : public ISKFModule {
public:
    void AddKey(const Key& key);
    void RemoveKey(const std::string& name);
    // The PIN and tries left of an application (after a change).
    App GetApp(const std::string& key, const std::string& app);

    void PostEvent(const Event& event);
    // Every wait returns `result` at once (0 restores the queue).
    void FailWaits(ULONG result);
    int WaitCalls();

    // Runs, outside the fake's lock, at the start of every connection to a key.
    void SetConnectHook(std::function<void(const std::string&)> hook);
    // Runs, outside the fake's lock, at the start of every enumeration of the keys.
    void SetEnumDevHook(std::function<void()> hook);

    std::vector<std::string> Calls();
    void ClearCalls();
    // Handles handed out and not closed yet.
    size_t OpenHandles();
    // The PIN bytes of the last SKF_ChangePIN call.
    std::string LastOldPin();
    std::string LastNewPin();

    ULONG SKF_WaitForDevEvent(LPSTR name, ULONG* nameLength, ULONG* event) override;
    ULONG SKF_CancelWaitForDevEvent() override;
    ULONG SKF_EnumDev(BOOL present, LPSTR nameList, ULONG* size) override;
    ULONG SKF_ConnectDev(const char* name, DEVHANDLE* device) override;
    ULONG SKF_DisConnectDev(DEVHANDLE device) override;
    ULONG SKF_GetDevState(const char* name, ULONG* state) override;
    ULONG SKF_SetLabel(DEVHANDLE device, const char* label) override;
    ULONG SKF_GetDevInfo(DEVHANDLE device, DEVINFO* info) override;
    ULONG SKF_ChangePIN(HAPPLICATION application, ULONG pinType, const char* oldPin, const char* newPin,
                        ULONG* retryCount) override;
    ULONG SKF_GetPINInfo(HAPPLICATION application, ULONG pinType, ULONG* maxRetryCount, ULONG* remainRetryCount,
                         BOOL* defaultPin) override;
    ULONG SKF_EnumApplication(DEVHANDLE device, LPSTR nameList, ULONG* size) override;
    ULONG SKF_OpenApplication(DEVHANDLE device, const char* name, HAPPLICATION* application) override;
    ULONG SKF_CloseApplication(HAPPLICATION application) override;
    ULONG SKF_OpenContainer(HAPPLICATION application, const char* name, HCONTAINER* container) override;
    ULONG SKF_CloseContainer(HCONTAINER container) override;
    ULONG SKF_EnumContainer(HAPPLICATION application, LPSTR nameList, ULONG* size) override;
    ULONG SKF_ExportCertificate(HCONTAINER container, BOOL signFlag, BYTE* cert, ULONG* certLength) override;
    ULONG SKF_ExportCACertificate(HCONTAINER container, BYTE* cert, ULONG* certLength) override;

private:
    struct Handle {
        std::string key, app, container;
    };
    Key* FindKey(const std::string& name);
    App* FindApp(const Handle& h);
    Container* FindContainer(const Handle& h);
    bool Lookup(void* handle, Handle& out);
    void* NewHandle(const Handle& h);
    bool CloseHandle(void* handle);
    ULONG Export(const std::vector<unsigned char>& bytes, BYTE* out, ULONG* length);
    void Log(const std::string& call);

    std::mutex m_mutex;
    std::condition_variable m_eventCv;
    std::vector<Key> m_keys;
    std::map<uintptr_t, Handle> m_handles;
    uintptr_t m_nextHandle = 0x01000000;
    std::deque<Event> m_events;
    bool m_cancelled = false;
    ULONG m_failWaits = 0;
    int m_waitCalls = 0;
    std::function<void(const std::string&)> m_connectHook;
    std::function<void()> m_enumDevHook;
    std::vector<std::string> m_calls;
    std::string m_lastOldPin, m_lastNewPin;
};

}  // namespace deskfake
