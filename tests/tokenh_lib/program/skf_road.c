/* The road of one request as a C caller walks it: it knows the SKF interface only through
 * include/skf.h and finds the functions in the library it loaded with dlopen. */
#include "skf_road.h"

#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

/* These pointer types repeat the header's declarations of the functions, and the SAME_TYPE asserts
   below stop the build if a header signature no longer matches a type used to call through a dlsym
   pointer. */
typedef ULONG (*EnumDevFn)(BOOL, LPSTR, ULONG*);
typedef ULONG (*ConnectDevFn)(const char*, DEVHANDLE*);
typedef ULONG (*DisConnectDevFn)(DEVHANDLE);
typedef ULONG (*OpenApplicationFn)(DEVHANDLE, const char*, HAPPLICATION*);
typedef ULONG (*CloseApplicationFn)(HAPPLICATION);
typedef ULONG (*VerifyPINFn)(HAPPLICATION, ULONG, const char*, ULONG*);

/* The header declares the functions with these types. */
#define SAME_TYPE(fn, type) _Static_assert(_Generic(&fn, type : 1, default : 0), #fn)
SAME_TYPE(SKF_EnumDev, EnumDevFn);
SAME_TYPE(SKF_ConnectDev, ConnectDevFn);
SAME_TYPE(SKF_DisConnectDev, DisConnectDevFn);
SAME_TYPE(SKF_OpenApplication, OpenApplicationFn);
SAME_TYPE(SKF_CloseApplication, CloseApplicationFn);
SAME_TYPE(SKF_VerifyPIN, VerifyPINFn);

/* Looks up one export. Only the first name not found is recorded, so when several are absent,
   missing holds the earliest in LOAD order. */
static void* Find(void* lib, const char* name, SkfRoad* road) {
    void* p = dlsym(lib, name);
    if (!p && !road->missing[0]) snprintf(road->missing, sizeof(road->missing), "%s", name);
    return p;
}
/* The dlsym result is stored through a void** because C gives no direct conversion from an object
   pointer to a function pointer. */
#define LOAD(type, var, name) \
    type var;                 \
    *(void**)(&var) = Find(lib, name, road)

/* Marks a step that never ran. Every result code starts with this value, so a step skipped after
   an earlier failure keeps it. */
static const ULONG kSkipped = 0xFFFFFFFFu;

/* Whether the name list holds the name. */
static int Listed(const char* list, size_t size, const char* name) {
    /* The list is NUL-terminated names laid end to end, ending at an empty name or at size bytes.
       For example, "a\0bb\0\0" with size 6 checks "a" at 0 and "bb" at 2, then stops at 5. */
    size_t at = 0;
    while (at < size && list[at]) {
        size_t n = strnlen(list + at, size - at);
        if (strcmp(list + at, name) == 0) return 1;
        at += n + 1;
    }
    return 0;
}

int SkfRoadWalk(void* lib, SkfRoad* road) {
    road->rcSizeQuery = road->rcEnum = road->rcConnect = road->rcOpen = kSkipped;
    road->rcVerify = road->rcWrong1 = road->rcWrong2 = road->rcVerifyAgain = kSkipped;
    road->rcClose = road->rcDisconnect = kSkipped;
    road->listed = 0;
    road->missing[0] = '\0';
    LOAD(EnumDevFn, enumDev, "SKF_EnumDev");
    LOAD(ConnectDevFn, connectDev, "SKF_ConnectDev");
    LOAD(DisConnectDevFn, disconnectDev, "SKF_DisConnectDev");
    LOAD(OpenApplicationFn, openApplication, "SKF_OpenApplication");
    LOAD(CloseApplicationFn, closeApplication, "SKF_CloseApplication");
    LOAD(VerifyPINFn, verifyPin, "SKF_VerifyPIN");
    /* If any export is missing, the walk returns 1 before calling into the library. */
    if (road->missing[0]) return 1;

    road->size = 0;
    /* A NULL buffer asks only for the length of the list. A length above the 512 bytes of names
       ends the walk with 0, and the second call is never made. */
    road->rcSizeQuery = enumDev(TRUE, NULL, &road->size);
    if (road->rcSizeQuery != SAR_OK || road->size > sizeof(road->names)) return 0;
    road->rcEnum = enumDev(TRUE, road->names, &road->size);
    if (road->rcEnum != SAR_OK) return 0;
    road->listed = Listed(road->names, road->size, road->device);

    road->dev = NULL;
    road->rcConnect = connectDev(road->device, &road->dev);
    if (road->rcConnect != SAR_OK) return 0;
    road->rcOpen = openApplication(road->dev, road->appName, &road->app);
    /* The PIN steps run only when the application opened. Each call overwrites tries, so the count
       after each wrong PIN is copied before the next call. */
    if (road->rcOpen == SAR_OK) {
        road->rcVerify = verifyPin(road->app, 1, road->pin, &road->tries);
        road->rcWrong1 = verifyPin(road->app, 1, road->wrongPin, &road->tries);
        road->triesAfterWrong1 = road->tries;
        road->rcWrong2 = verifyPin(road->app, 1, road->wrongPin, &road->tries);
        road->triesAfterWrong2 = road->tries;
        road->rcVerifyAgain = verifyPin(road->app, 1, road->pin, &road->tries);
        road->rcClose = closeApplication(road->app);
    }
    /* Disconnect runs whenever connect succeeded, even when opening the application failed. */
    road->rcDisconnect = disconnectDev(road->dev);
    return 0;
}
