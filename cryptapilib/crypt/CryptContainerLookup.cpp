#include "cryptapilib/crypt/CryptContainerLookup.h"

#include <algorithm>
#include <cctype>

#include "cryptapilib/crypt/CryptSkf.h"
#include "include/cryptapi.h"
#include "include/skf.h"
#include "linux/SharedLocks.h"
#include "util/ErrorCodes.h"

using cryptskf::Handle;

namespace {

const char kVirtualContainer[] = "CTAS0002        ";
const char kPfxContainer[] = "Default";
const char kDefaultApp[] = "Default";

std::string Upper(const std::string& text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); });
    return out;
}

// The names of an SKF name list (each followed by a NUL, the list by one more), read only within
// the given length.
std::vector<std::string> SplitNameList(const std::vector<char>& list, size_t len) {
    std::vector<std::string> names;
    size_t at = 0;
    const size_t end = std::min(len, list.size());
    while (at < end && list[at] != '\0') {
        size_t stop = at;
        while (stop < end && list[stop] != '\0') ++stop;
        names.emplace_back(list.data() + at, stop - at);
        at = stop + 1;
    }
    return names;
}

// An SKF name-list export called for the size, then for the names.
template <class Export>
int ReadNameList(Export&& call, std::vector<std::string>& names) {
    ULONG size = 0;
    ULONG rc = call(nullptr, &size);
    if (rc != SAR_OK) return static_cast<int>(rc);
    std::vector<char> list(size);
    rc = call(list.data(), &size);
    if (rc != SAR_OK) return static_cast<int>(rc);
    names = SplitNameList(list, size);
    return SAR_OK;
}

}  // namespace

CCryptContainerLookup::Target CCryptContainerLookup::Parse(const std::string& path) {
    Target t;
    const std::string upper = Upper(path);
    if (upper.rfind("SLOT", 0) == 0 || upper.rfind("SPCIE", 0) == 0) {
        t.device = path;
        t.container = kVirtualContainer;
    } else if (upper.find(".PFX") != std::string::npos) {
        t.device = path;
        t.container = kPfxContainer;
    } else if (const size_t sep = path.find_last_of("\\/"); sep != std::string::npos) {
        t.device = path.substr(0, sep);
        t.container = path.substr(sep + 1);
    } else {
        t.everyDevice = true;
        t.container = path;
    }
    return t;
}

int CCryptContainerLookup::OpenContainerMutex(const char* path, Handles& out) {
    CP11NamedLock named(kNamedLockRetries);
    if (!named.Held()) return CRYPT_ERR_NULL_ARGUMENT;
    return OpenContainer(path, out);
}

int CCryptContainerLookup::OpenContainer(const char* path, Handles& out) {
    const Target target = Parse(path ? path : "");
    std::vector<std::string> devices;
    if (target.everyDevice) {
        const int rc = ReadNameList([](char* list, ULONG* size) { return SKF_EnumDev(TRUE, list, size); }, devices);
        if (rc != SAR_OK) return rc;
    } else {
        devices.push_back(target.device);
    }
    int rc = static_cast<int>(CRYPT_ERR_NO_DEVICE);
    for (const std::string& device : devices) {
        rc = OpenContainer(device, target.container, out);
        if (rc == SAR_OK) break;
    }
    return rc;
}

int CCryptContainerLookup::OpenContainer(const std::string& device, const std::string& container, Handles& out) {
    void* hDev = nullptr;
    ULONG rc = SKF_ConnectDev(device.c_str(), &hDev);
    if (rc != SAR_OK) return static_cast<int>(rc);
    // "Default" is tried before the key is asked for its applications: on a Mass0 or Mass1 key the
    // listing is read from the master file, and selecting it ends every process's log-in on the
    // key (the card's rule), while "Default" opens without it.
    if (OpenContainer_Apps(reinterpret_cast<uintptr_t>(hDev), {kDefaultApp}, container, out) == SAR_OK) return SAR_OK;
    std::vector<std::string> apps;
    int step = ReadNameList([&](char* list, ULONG* size) { return SKF_EnumApplication(hDev, list, size); }, apps);
    if (step == SAR_OK) step = OpenContainer_Apps(reinterpret_cast<uintptr_t>(hDev), apps, container, out);
    if (step != SAR_OK) SKF_DisConnectDev(hDev);
    return step;
}

int CCryptContainerLookup::OpenContainer_Apps(uintptr_t device, const std::vector<std::string>& apps,
                                              const std::string& container, Handles& out) {
    // An application the key could not be asked about may hold the container: then the read
    // failure is the answer, never "no such container" (a caller would make it again).
    ULONG unread = SAR_OK;
    for (const std::string& app : apps) {
        void* hApp = nullptr;
        ULONG rc = SKF_OpenApplication(Handle(device), app.c_str(), &hApp);
        if (rc == SAR_OK) {
            void* hContainer = nullptr;
            rc = SKF_OpenContainer(hApp, container.c_str(), &hContainer);
            if (rc == SAR_OK) {
                out.device = device;
                out.application = reinterpret_cast<uintptr_t>(hApp);
                out.container = reinterpret_cast<uintptr_t>(hContainer);
                return SAR_OK;
            }
            SKF_CloseApplication(hApp);
        }
        if (unread == SAR_OK && IsTransferFailure(rc)) unread = rc;
    }
    return static_cast<int>(unread != SAR_OK ? unread : SAR_CONTAINER_NOT_EXISTS);
}
