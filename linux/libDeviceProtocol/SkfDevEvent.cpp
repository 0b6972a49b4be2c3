/*
 * Maps the exported C hot-plug calls onto a CDevEventWaiter: the waiter-less forms act on the
 * default waiter, and each C wrapper turns any exception into -1.
 */
#include "linux/libDeviceProtocol/SkfDevEvent.h"

int CSkfDevEvent::Init(CDevEventWaiter& waiter) {
    waiter.Arm();
    return 0;
}

int CSkfDevEvent::WaitForDevEvent(CDevEventWaiter& waiter, char* name, unsigned int* length, unsigned int* event) {
    // The name capacity is always kNameCapacity rather than a size from the caller, and the
    // waiter's result is returned as an int.
    return static_cast<int>(waiter.Wait(name, CDevEventWaiter::kNameCapacity, length, event));
}

int CSkfDevEvent::CancelWaitForDevEvent(CDevEventWaiter& waiter) {
    // Returns 0 whether or not a wait was running.
    waiter.Cancel();
    return 0;
}

int CSkfDevEvent::Init() { return Init(CDevEventWaiter::Default()); }

int CSkfDevEvent::WaitForDevEvent(char* name, unsigned int* length, unsigned int* event) {
    return WaitForDevEvent(CDevEventWaiter::Default(), name, length, event);
}

int CSkfDevEvent::CancelWaitForDevEvent() { return CancelWaitForDevEvent(CDevEventWaiter::Default()); }

int sg_waitforevent_init(void) {
    try {
        return CSkfDevEvent::Init();
    } catch (...) {
        return -1;
    }
}

int sg_waitfordevevent(char* name, unsigned int* length, unsigned int* event) {
    try {
        return CSkfDevEvent::WaitForDevEvent(name, length, event);
    } catch (...) {
        return -1;
    }
}

int sg_cancelfordevevent(void) {
    try {
        return CSkfDevEvent::CancelWaitForDevEvent();
    } catch (...) {
        return -1;
    }
}
