/* The whole road of a PKCS#11 caller, walked in C through the packed header (p11_road.c). */
#ifndef TOKEN_TEST_P11_ROAD_H
#define TOKEN_TEST_P11_ROAD_H

#include "pkcs11.h"

#ifdef __cplusplus
extern "C" {
#endif

#define P11_ROAD_MAX_FOUND 8

typedef struct P11Road {
    /* in */
    const char* userPin;
    const char* wrongPin;
    const char* keyLabel;          /* the label of the generated pair: names its container */
    void (*unplug)(void* context); /* takes the key out, once the module waits for events */
    void (*plug)(void* context);   /* puts it back */
    void* context;
    /* out */
    char failure[256];   /* the first step that did not answer as expected, or "" */
    CK_TOKEN_INFO token; /* as read before the log-in */
    CK_FLAGS flagsAfterWrongPin;
    CK_ULONG found; /* public keys the search found before the generation */
    CK_BYTE foundModulus[P11_ROAD_MAX_FOUND][256];
    CK_ULONG foundModulusLen[P11_ROAD_MAX_FOUND];
    CK_BYTE modulus[512]; /* of the generated public key */
    CK_ULONG modulusLen;
    CK_BYTE exponent[16];
    CK_ULONG exponentLen;
    CK_ULONG modulusBits;
    CK_SLOT_ID unpluggedSlot, pluggedSlot;
    long finalizeMs; /* how long C_Finalize took */
} P11Road;

/* Initialises the module, reads the slot list and the token, opens a session, logs in (a wrong
 * PIN, then the right one), finds the public keys, generates an RSA-2048 pair into the container
 * its label names, creates and destroys a data object, follows an unplug and a plug through
 * C_WaitForSlotEvent and finalises the module. 0 when every step answered as expected;
 * otherwise `failure` names the first that did not. */
int P11RoadWalk(void* lib, P11Road* road);

#ifdef __cplusplus
}
#endif

#endif
