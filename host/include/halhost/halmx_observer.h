/* How libhalmx reports to the program that hosts it, without exporting anything but the
 * array API.  The host defines one object of this type named `halmxObserver` in its dynamic
 * symbol table; libhalmx looks it up once, on first use, and reports every array and every
 * mxCalloc block made and freed.  In a program without it nothing is counted. */
#ifndef HALHOST_HALMX_OBSERVER_H
#define HALHOST_HALMX_OBSERVER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#else
#include <stdbool.h>
#endif

#define HALMX_OBSERVER_SYMBOL "halmxObserver"
#define HALMX_OBSERVER_VERSION 2u

/* What libhalmx refused to do (or, for an overrun, found), as it tells the observer. */
#define HALMX_MISUSE_DESTROY_UNKNOWN 1 /* mxDestroyArray of no live array (destroyed already, or never made) */
#define HALMX_MISUSE_DESTROY_HELD 2    /* mxDestroyArray of an array the host holds (a dialog parameter) */
#define HALMX_MISUSE_FREE_UNKNOWN 3    /* mxFree of memory no live mxCalloc gave */
#define HALMX_MISUSE_FREE_OVERRUN 4    /* mxFree of a block written past its end (freed all the same) */

typedef struct HalmxObserver {
    uint32_t version; /* HALMX_OBSERVER_VERSION */
    uint32_t size;    /* sizeof(HalmxObserver) */
    void (*arrays)(int delta);      /* +1 an array made, -1 an array destroyed */
    void (*allocations)(int delta); /* +1 an mxCalloc block, -1 an mxFree */
    bool (*refuseAllocation)(void); /* true: this mxCalloc gives NULL */
    /* Version 2 */
    bool (*held)(const void* array); /* true: the host holds the array; mxDestroyArray leaves it */
    void (*misuse)(int kind);        /* a HALMX_MISUSE_ code: the call was refused and did nothing (an
                                        overrun: the block is freed all the same) */
} HalmxObserver;

#ifdef __cplusplus
}
#endif

#endif
