/* The road of one request, walked by a C caller of the shipped library (skf_road.c). */
#ifndef TOKEN_TEST_SKF_ROAD_H
#define TOKEN_TEST_SKF_ROAD_H

#include "skf.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The caller's inputs, what each step returned, and the caller's variables whose addresses the
 * library writes into its log lines. */
typedef struct SkfRoad {
    /* in */
    const char* device; /* the node the list must hold, and the name connected */
    const char* appName;
    const char* pin; /* the user PIN */
    const char* wrongPin;
    /* the caller's variables */
    ULONG size;
    char names[512];
    DEVHANDLE dev;
    HAPPLICATION app;
    ULONG tries;
    /* results */
    int listed; /* 1 when the list holds the device */
    ULONG rcSizeQuery, rcEnum, rcConnect, rcOpen;
    ULONG rcVerify, rcWrong1, rcWrong2, rcVerifyAgain, rcClose, rcDisconnect;
    ULONG triesAfterWrong1, triesAfterWrong2;
    char missing[128]; /* the first export not found, if any */
} SkfRoad;

/* Enumerates, connects, opens the application, verifies the user PIN (right, wrong twice, right
 * again), closes and disconnects. 0 when every export was found (each step's code is in the
 * record; a step after a failed one is skipped and keeps the code 0xFFFFFFFF). */
int SkfRoadWalk(void* lib, SkfRoad* road);

#ifdef __cplusplus
}
#endif

#endif
