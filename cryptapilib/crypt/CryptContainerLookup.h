#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Finds the container that a Crypt context names by path, through the SKF exports, and opens
// it. The path (compared in upper case, device names keep their case) is read as:
//   - "SLOT..." or "SPCIE...": the device of that name, container "CTAS0002        " (the virtual
//     container of a Mass0 application: eight characters and eight blanks);
//   - containing ".PFX": the .PFX file as the device, container "Default";
//   - containing "\" or "/": the device before the last separator, the container after it;
//   - anything else: the container of that name on every present device, in SKF_EnumDev's order.
// On a device the applications are tried in the listed order; the first that opens the
// container ends the search.
class CCryptContainerLookup {
public:
    CCryptContainerLookup() = delete;

    struct Handles {
        uintptr_t device = 0;
        uintptr_t application = 0;
        uintptr_t container = 0;
    };

    // The devices to try (empty with `everyDevice`: the present devices) and the container name.
    struct Target {
        bool everyDevice = false;
        std::string device;
        std::string container;
    };
    static Target Parse(const std::string& path);

    // Seconds (less one) the lookup waits for the named lock before it gives up with its code 4.
    static constexpr unsigned long kNamedLockRetries = 60;

    // The lookup under the shared named lock: 0 with the three handles, the lock's 4 when it
    // cannot be taken, 0x8A000002 when there is no device to try, or the code of the last SKF call
    // that failed (0x0A000034 when no application holds the container; the transfer failure when
    // an application or container could not be read from the key).
    static int OpenContainerMutex(const char* path, Handles& out);
    static int OpenContainer(const char* path, Handles& out);
    // One device: connected, its applications listed and tried; released again on failure.
    static int OpenContainer(const std::string& device, const std::string& container, Handles& out);
    static int OpenContainer_Apps(uintptr_t device, const std::vector<std::string>& apps, const std::string& container,
                                  Handles& out);
};
