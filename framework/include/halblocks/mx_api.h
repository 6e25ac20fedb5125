/* The array interface that block modules call.  The embedded host implements it in the
 * shared library halmx, which every module and the host link, so an array made by the
 * host can be read by a module and the other way round. */
#ifndef HALBLOCKS_MX_API_H
#define HALBLOCKS_MX_API_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#else
#include <stdbool.h>
#endif

typedef struct mxArray_tag mxArray;

typedef enum {
    mxUNKNOWN_CLASS = 0,
    mxLOGICAL_CLASS,
    mxCHAR_CLASS,
    mxDOUBLE_CLASS,
    mxSINGLE_CLASS,
    mxINT8_CLASS,
    mxUINT8_CLASS,
    mxINT16_CLASS,
    mxUINT16_CLASS,
    mxINT32_CLASS,
    mxUINT32_CLASS,
    mxINT64_CLASS,
    mxUINT64_CLASS
} mxClassID;

typedef enum { mxREAL = 0, mxCOMPLEX = 1 } mxComplexity;

/* Queries used by the blocks. */
void* mxGetData(const mxArray* array);
size_t mxGetNumberOfElements(const mxArray* array);
size_t mxGetM(const mxArray* array);
size_t mxGetN(const mxArray* array);
mxClassID mxGetClassID(const mxArray* array);
bool mxIsNumeric(const mxArray* array);
bool mxIsLogical(const mxArray* array);
bool mxIsChar(const mxArray* array);
bool mxIsEmpty(const mxArray* array);
bool mxIsSparse(const mxArray* array);
bool mxIsComplex(const mxArray* array);
bool mxIsUint8(const mxArray* array);
double mxGetScalar(const mxArray* array);

/* Creation and release.  A creation call gives NULL when memory runs out. */
mxArray* mxCreateNumericMatrix(size_t rows, size_t cols, mxClassID classId, mxComplexity complexity);
mxArray* mxCreateLogicalMatrix(size_t rows, size_t cols);
mxArray* mxCreateSparse(size_t rows, size_t cols, size_t nonZeroCapacity, mxComplexity complexity);
mxArray* mxCreateString(const char* text);
mxArray* mxCreateCharArrayFromBytes(const char* bytes, size_t count);
mxArray* mxDuplicateArray(const mxArray* array);
void mxDestroyArray(mxArray* array);

/* Block-owned memory.  Goes through the host so that it can count what a block still
 * holds after terminate and, in tests, make an allocation fail on purpose. */
void* mxCalloc(size_t count, size_t size);
void mxFree(void* memory);

#ifdef __cplusplus
}
#endif

#endif
