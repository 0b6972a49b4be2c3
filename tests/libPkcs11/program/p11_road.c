/* A C caller of the shipped library: it knows the module only through include/pkcs11.h and the
 * function list. */
#include "p11_road.h"

#include <dlfcn.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

/* The slot the single plugged key is expected in. Every call before the unplug uses this id, and
   the listing with CK_TRUE must return exactly this one slot. */
#define SLOT 0x100UL

/* Ends the walk when a call does not answer `expected`, naming the step. */
#define STEP(road, call, expected)                                                                    \
    do {                                                                                              \
        CK_RV rv_ = (call);                                                                           \
        if (rv_ != (CK_RV)(expected)) {                                                               \
            snprintf((road)->failure, sizeof((road)->failure), "%s answered 0x%lx, not 0x%lx", #call, \
                     (unsigned long)rv_, (unsigned long)(expected));                                  \
            return 1;                                                                                 \
        }                                                                                             \
    } while (0)

/* Like STEP, a false condition writes the failure into the road and returns 1 from the enclosing
   function, so both macros only fit functions that return int. __LINE__ names the line where CHECK
   is written. */
#define CHECK(road, cond)                                                                       \
    do {                                                                                        \
        if (!(cond)) {                                                                          \
            snprintf((road)->failure, sizeof((road)->failure), "line %d: %s", __LINE__, #cond); \
            return 1;                                                                           \
        }                                                                                       \
    } while (0)

static long NowMs(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    /* Monotonic milliseconds, used only to time C_Finalize; for example 3 s and 250000000 ns give
       3000 + 250 = 3250. */
    return (long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

/* True when no byte of the field is a NUL: text fields are blank-padded to their width. */
static int BlankPadded(const CK_UTF8CHAR* field, size_t width) { return memchr(field, 0, width) == NULL; }

/* One attribute of an object into a buffer of `capacity` bytes. */
static CK_RV Read(CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE s, CK_OBJECT_HANDLE o, CK_ATTRIBUTE_TYPE type, CK_BYTE* out,
                  CK_ULONG capacity, CK_ULONG* length) {
    CK_ATTRIBUTE a;
    CK_RV rv;
    a.type = type;
    a.pValue = out;
    a.ulValueLen = capacity;
    /* The length is written back whatever the call answers, so the caller gets whatever the module
       left in ulValueLen even on failure. */
    rv = f->C_GetAttributeValue(s, o, &a, 1);
    *length = a.ulValueLen;
    return rv;
}

/* Runs every step in a fixed order and keeps what it reads in the road's fields for the caller to
   judge. The first step that answers otherwise returns 1 with the failure text set, and the module
   may still be initialised then. */
static int Walk(CK_FUNCTION_LIST_PTR f, P11Road* r) {
    CK_SLOT_ID slots[8];
    CK_ULONG count = 0, length = 0, i;
    CK_SLOT_INFO slotInfo;
    CK_SESSION_INFO sessionInfo;
    CK_SESSION_HANDLE s = 0;
    CK_TOKEN_INFO token;
    CK_OBJECT_CLASS publicKey = CKO_PUBLIC_KEY, data = CKO_DATA;
    CK_ATTRIBUTE search = {CKA_CLASS, &publicKey, sizeof(publicKey)};
    CK_OBJECT_HANDLE found[P11_ROAD_MAX_FOUND], pub = 0, prv = 0, note = 0;
    CK_MECHANISM generate = {CKM_RSA_PKCS_KEY_PAIR_GEN, NULL_PTR, 0};
    CK_ULONG bits = 2048;
    CK_BBOOL yes = CK_TRUE;
    CK_BYTE scratch[64];
    const char text[] = "a note kept for the session";
    CK_BYTE value[64];
    CK_SLOT_ID slot = 0;
    long started;

    STEP(r, f->C_Initialize(NULL_PTR), CKR_OK);

    /* Six slots; the one key plugged in is the token of the first. */
    STEP(r, f->C_GetSlotList(CK_FALSE, NULL_PTR, &count), CKR_OK);
    CHECK(r, count == 6);
    /* C_GetSlotList reads count as the capacity of slots, so it is reset to the array's 8 after
       the size-only call left 6 in it. */
    count = 8;
    STEP(r, f->C_GetSlotList(CK_TRUE, slots, &count), CKR_OK);
    CHECK(r, count == 1 && slots[0] == SLOT);
    STEP(r, f->C_GetSlotInfo(SLOT, &slotInfo), CKR_OK);
    CHECK(r, (slotInfo.flags & CKF_TOKEN_PRESENT) != 0);
    STEP(r, f->C_GetTokenInfo(SLOT, &r->token), CKR_OK);
    /* Only a NUL byte fails this; the text itself is not checked. */
    CHECK(r, BlankPadded(r->token.label, sizeof(r->token.label)));
    CHECK(r, BlankPadded(r->token.manufacturerID, sizeof(r->token.manufacturerID)));
    CHECK(r, BlankPadded(r->token.model, sizeof(r->token.model)));
    CHECK(r, BlankPadded(r->token.serialNumber, sizeof(r->token.serialNumber)));

    /* A session; the wrong PIN is counted, the right one logs the user in. */
    STEP(r, f->C_OpenSession(SLOT, CKF_SERIAL_SESSION | CKF_RW_SESSION, NULL_PTR, NULL_PTR, &s), CKR_OK);
    STEP(r, f->C_Login(s, CKU_USER, (CK_UTF8CHAR_PTR)r->wrongPin, (CK_ULONG)strlen(r->wrongPin)), CKR_PIN_INCORRECT);
    STEP(r, f->C_GetTokenInfo(SLOT, &token), CKR_OK);
    /* The token flags are taken right after the refused PIN, before the right PIN is tried, so the
       caller can see what the failed attempt set. */
    r->flagsAfterWrongPin = token.flags;
    STEP(r, f->C_Login(s, CKU_USER, (CK_UTF8CHAR_PTR)r->userPin, (CK_ULONG)strlen(r->userPin)), CKR_OK);
    STEP(r, f->C_GetSessionInfo(s, &sessionInfo), CKR_OK);
    /* CKS_RW_USER_FUNCTIONS needs both the read-write flag given at opening and the user's login. */
    CHECK(r, sessionInfo.slotID == SLOT && sessionInfo.state == CKS_RW_USER_FUNCTIONS);

    /* The public keys of the key's containers. */
    STEP(r, f->C_FindObjectsInit(s, &search, 1), CKR_OK);
    /* Finds at most P11_ROAD_MAX_FOUND keys, so the loop below never indexes past foundModulus or
       foundModulusLen. */
    STEP(r, f->C_FindObjects(s, found, P11_ROAD_MAX_FOUND, &r->found), CKR_OK);
    STEP(r, f->C_FindObjectsFinal(s), CKR_OK);
    for (i = 0; i < r->found; ++i)
        STEP(r,
             Read(f, s, found[i], CKA_MODULUS, r->foundModulus[i], sizeof(r->foundModulus[i]), &r->foundModulusLen[i]),
             CKR_OK);

    /* An RSA-2048 pair into the container the label names; its private exponent stays inside. */
    {
        /* The private template copies the label and CKA_TOKEN entries, so both templates point at
           the same keyLabel and yes values. Only the private one adds CKA_PRIVATE. */
        CK_ATTRIBUTE pubTemplate[3];
        CK_ATTRIBUTE prvTemplate[3];
        pubTemplate[0].type = CKA_LABEL;
        pubTemplate[0].pValue = (void*)r->keyLabel;
        pubTemplate[0].ulValueLen = (CK_ULONG)strlen(r->keyLabel);
        pubTemplate[1].type = CKA_MODULUS_BITS;
        pubTemplate[1].pValue = &bits;
        pubTemplate[1].ulValueLen = sizeof(bits);
        pubTemplate[2].type = CKA_TOKEN;
        pubTemplate[2].pValue = &yes;
        pubTemplate[2].ulValueLen = sizeof(yes);
        prvTemplate[0] = pubTemplate[0];
        prvTemplate[1].type = CKA_PRIVATE;
        prvTemplate[1].pValue = &yes;
        prvTemplate[1].ulValueLen = sizeof(yes);
        prvTemplate[2] = pubTemplate[2];
        STEP(r, f->C_GenerateKeyPair(s, &generate, pubTemplate, 3, prvTemplate, 3, &pub, &prv), CKR_OK);
    }
    STEP(r, Read(f, s, pub, CKA_MODULUS, r->modulus, sizeof(r->modulus), &r->modulusLen), CKR_OK);
    STEP(r, Read(f, s, pub, CKA_PUBLIC_EXPONENT, r->exponent, sizeof(r->exponent), &r->exponentLen), CKR_OK);
    /* modulusBits is read as raw bytes, with its own size as the capacity; the length is not
       checked. */
    STEP(r, Read(f, s, pub, CKA_MODULUS_BITS, (CK_BYTE*)&r->modulusBits, sizeof(r->modulusBits), &length), CKR_OK);
    /* The private exponent must be refused as sensitive; scratch and length carry nothing used
       afterwards. */
    STEP(r, Read(f, s, prv, CKA_PRIVATE_EXPONENT, scratch, sizeof(scratch), &length), CKR_ATTRIBUTE_SENSITIVE);

    /* A data object lives in the session until it is destroyed. */
    {
        CK_ATTRIBUTE noteTemplate[2];
        noteTemplate[0].type = CKA_CLASS;
        noteTemplate[0].pValue = &data;
        noteTemplate[0].ulValueLen = sizeof(data);
        noteTemplate[1].type = CKA_VALUE;
        noteTemplate[1].pValue = (void*)text;
        /* sizeof(text) counts the trailing NUL: 27 characters + 1 = 28 bytes stored. The check
           below compares the same 28 bytes. */
        noteTemplate[1].ulValueLen = sizeof(text);
        STEP(r, f->C_CreateObject(s, noteTemplate, 2, &note), CKR_OK);
    }
    STEP(r, Read(f, s, note, CKA_VALUE, value, sizeof(value), &length), CKR_OK);
    CHECK(r, length == sizeof(text) && memcmp(value, text, sizeof(text)) == 0);
    STEP(r, f->C_DestroyObject(s, note), CKR_OK);
    /* The destroyed note's handle must now be refused. */
    STEP(r, Read(f, s, note, CKA_VALUE, value, sizeof(value), &length), CKR_OBJECT_HANDLE_INVALID);

    /* Events already reported are consumed; then the key goes and comes back. */
    while (f->C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, NULL_PTR) == CKR_OK) {
    }
    /* The drain above empties the events left by the start. Once this call confirms none are
       pending, each blocking wait below can only return the unplug and then the plug. */
    STEP(r, f->C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, NULL_PTR), CKR_NO_EVENT);
    r->unplug(r->context);
    /* The removed slot is recorded as the module reports it, not assumed to be SLOT. */
    STEP(r, f->C_WaitForSlotEvent(0, &r->unpluggedSlot, NULL_PTR), CKR_OK);
    STEP(r, f->C_GetSlotInfo(r->unpluggedSlot, &slotInfo), CKR_OK);
    CHECK(r, (slotInfo.flags & CKF_TOKEN_PRESENT) == 0);
    /* The key's sessions went with it. */
    STEP(r, f->C_GetSessionInfo(s, &sessionInfo), CKR_SESSION_HANDLE_INVALID);
    count = 8;
    STEP(r, f->C_GetSlotList(CK_TRUE, slots, &count), CKR_OK);
    /* With the key gone, no slot may list a token. */
    CHECK(r, count == 0);
    r->plug(r->context);
    STEP(r, f->C_WaitForSlotEvent(0, &r->pluggedSlot, NULL_PTR), CKR_OK);
    STEP(r, f->C_GetSlotInfo(r->pluggedSlot, &slotInfo), CKR_OK);
    CHECK(r, (slotInfo.flags & CKF_TOKEN_PRESENT) != 0);
    /* The plug must produce exactly one event; a second pending event fails here. */
    STEP(r, f->C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, NULL_PTR), CKR_NO_EVENT);
    /* This session is left open on purpose, so C_Finalize has to close it within the time kept in
       finalizeMs. */
    STEP(r, f->C_OpenSession(r->pluggedSlot, CKF_SERIAL_SESSION, NULL_PTR, NULL_PTR, &s), CKR_OK);

    started = NowMs();
    STEP(r, f->C_Finalize(NULL_PTR), CKR_OK);
    r->finalizeMs = NowMs() - started;
    return 0;
}

/* Clears the failure text first, so an empty text after a return of 0 means the whole walk passed. */
int P11RoadWalk(void* lib, P11Road* road) {
    CK_C_GetFunctionList getList;
    CK_FUNCTION_LIST_PTR f = NULL_PTR;
    int failed;
    road->failure[0] = 0;
    *(void**)(&getList) = dlsym(lib, "C_GetFunctionList");
    if (!getList) {
        snprintf(road->failure, sizeof(road->failure), "no C_GetFunctionList");
        return 1;
    }
    STEP(road, getList(&f), CKR_OK);
    failed = Walk(f, road);
    /* A walk that stopped half-way leaves the module initialised. */
    if (failed) f->C_Finalize(NULL_PTR);
    return failed;
}
