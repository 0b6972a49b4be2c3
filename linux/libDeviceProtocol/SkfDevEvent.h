#pragma once
#include "linux/libDeviceProtocol/DevEventWaiter.h"
#include "util/export.h"

// Process-wide hot-plug wait (the default waiter, CDevEventWaiter::Default()).
// Init arms it, the wait blocks until an event or a cancel, the cancel ends running waits within
// half a second (and the next wait of a thread that was between two waits; see CDevEventWaiter).
// Results: 0, or -errno of a failing uevent socket.
TOKEN_C_EXPORT int sg_waitforevent_init(void);
// name must hold 64 bytes ("/dev/" + node name + NUL).
TOKEN_C_EXPORT int sg_waitfordevevent(char* name, unsigned int* length, unsigned int* event);
TOKEN_C_EXPORT int sg_cancelfordevevent(void);

// The hot-plug wait as the interfaces use it. Without a waiter argument the operations act on the
// process-wide default waiter; an interface that must not be cancelled by others passes its own.
class CSkfDevEvent {
public:
    static int Init();
    static int WaitForDevEvent(char* name, unsigned int* length, unsigned int* event);
    static int CancelWaitForDevEvent();

    static int Init(CDevEventWaiter& waiter);
    static int WaitForDevEvent(CDevEventWaiter& waiter, char* name, unsigned int* length, unsigned int* event);
    static int CancelWaitForDevEvent(CDevEventWaiter& waiter);
};
