// The host's array library: plain heap arrays with a class, a shape and flags.
#include "halblocks/mx_api.h"

#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_set>

struct mxArray_tag {
    mxClassID classId = mxUNKNOWN_CLASS;
    size_t rows = 0;
    size_t cols = 0;
    bool complex = false;
    bool sparse = false;
    unsigned char* data = nullptr;  // real parts, element size by class
};

#include "halhost/array_layout.hpp"
#include "halhost/halmx_observer.h"

namespace {

// The hosting program's observer, if it has one (see halmx_observer.h).
const HalmxObserver* observer() {
    static const HalmxObserver* const found = [] {
        const auto* candidate = static_cast<const HalmxObserver*>(dlsym(RTLD_DEFAULT, HALMX_OBSERVER_SYMBOL));
        const bool usable = candidate != nullptr && candidate->version == HALMX_OBSERVER_VERSION &&
                            candidate->size >= sizeof(HalmxObserver);
        return usable ? candidate : nullptr;
    }();
    return found;
}

void reportArrays(int delta) {
    if (const HalmxObserver* o = observer(); o != nullptr && o->arrays != nullptr) o->arrays(delta);
}

void reportAllocations(int delta) {
    if (const HalmxObserver* o = observer(); o != nullptr && o->allocations != nullptr) o->allocations(delta);
}

bool heldByHost(const void* array) {
    const HalmxObserver* o = observer();
    return o != nullptr && o->held != nullptr && o->held(array);
}

void reportMisuse(int kind) {
    if (const HalmxObserver* o = observer(); o != nullptr && o->misuse != nullptr) o->misuse(kind);
}

// Every live array and mxCalloc block, so that a second destroy or free, or one of an address
// this library never gave, is refused instead of corrupting the heap.
struct Live {
    std::mutex lock;
    std::unordered_set<const void*> arrays;
    std::unordered_set<const void*> blocks;
};
Live& live() {
    static Live* const registry = new Live;  // never destroyed: modules may free from their destructors
    return *registry;
}
// Adds `p` to `set`; false when the set cannot grow (the caller then gives nothing back).
bool track(std::unordered_set<const void*>& set, const void* p) {
    try {
        const std::lock_guard<std::mutex> hold(live().lock);
        set.insert(p);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}
// Removes `p` from `set`; false when it was not there.
bool untrack(std::unordered_set<const void*>& set, const void* p) {
    const std::lock_guard<std::mutex> hold(live().lock);
    return set.erase(p) == 1;
}
// Takes a live array off the registry for its destruction; else the misuse it would be (and
// the array stays where it was).
int takeArray(const mxArray* array) {
    const std::lock_guard<std::mutex> hold(live().lock);
    const auto found = live().arrays.find(array);
    if (found == live().arrays.end()) return HALMX_MISUSE_DESTROY_UNKNOWN;
    if (heldByHost(array)) return HALMX_MISUSE_DESTROY_HELD;
    live().arrays.erase(found);
    return 0;
}

bool allocationRefused() {
    const HalmxObserver* o = observer();
    return o != nullptr && o->refuseAllocation != nullptr && o->refuseAllocation();
}

mxArray* makeArray(size_t rows, size_t cols, mxClassID classId, bool complex, bool sparse) {
    auto* array = new (std::nothrow) mxArray_tag;
    if (array == nullptr) return nullptr;
    array->classId = classId;
    array->rows = rows;
    array->cols = cols;
    array->complex = complex;
    array->sparse = sparse;
    const size_t count = rows * cols;
    const size_t bytes = halhost::arrayDataBytes(count, classId, complex);
    array->data = static_cast<unsigned char*>(std::calloc(halhost::arrayDataWords(bytes), 8));
    if (array->data == nullptr || !track(live().arrays, array)) {
        std::free(array->data);
        delete array;
        return nullptr;
    }
    reportArrays(+1);
    return array;
}

template <typename T>
double elementAsDouble(const unsigned char* data) {
    T value;
    std::memcpy(&value, data, sizeof value);
    return static_cast<double>(value);
}

}  // namespace

extern "C" {

void* mxGetData(const mxArray* array) { return array == nullptr ? nullptr : array->data; }
size_t mxGetNumberOfElements(const mxArray* array) { return array == nullptr ? 0 : array->rows * array->cols; }
size_t mxGetM(const mxArray* array) { return array == nullptr ? 0 : array->rows; }
size_t mxGetN(const mxArray* array) { return array == nullptr ? 0 : array->cols; }
mxClassID mxGetClassID(const mxArray* array) { return array == nullptr ? mxUNKNOWN_CLASS : array->classId; }

bool mxIsNumeric(const mxArray* array) {
    if (array == nullptr) return false;
    switch (array->classId) {
    case mxDOUBLE_CLASS:
    case mxSINGLE_CLASS:
    case mxINT8_CLASS:
    case mxUINT8_CLASS:
    case mxINT16_CLASS:
    case mxUINT16_CLASS:
    case mxINT32_CLASS:
    case mxUINT32_CLASS:
    case mxINT64_CLASS:
    case mxUINT64_CLASS: return true;
    default: return false;
    }
}
bool mxIsLogical(const mxArray* array) { return array != nullptr && array->classId == mxLOGICAL_CLASS; }
bool mxIsChar(const mxArray* array) { return array != nullptr && array->classId == mxCHAR_CLASS; }
bool mxIsEmpty(const mxArray* array) { return array == nullptr || array->rows * array->cols == 0; }
bool mxIsSparse(const mxArray* array) { return array != nullptr && array->sparse; }
bool mxIsComplex(const mxArray* array) { return array != nullptr && array->complex; }
bool mxIsUint8(const mxArray* array) { return array != nullptr && array->classId == mxUINT8_CLASS; }

double mxGetScalar(const mxArray* array) {
    if (array == nullptr || mxIsEmpty(array)) return 0.0;
    const unsigned char* data = array->data;
    switch (array->classId) {
    case mxDOUBLE_CLASS: return elementAsDouble<double>(data);
    case mxSINGLE_CLASS: return elementAsDouble<float>(data);
    case mxINT8_CLASS: return elementAsDouble<int8_t>(data);
    case mxUINT8_CLASS: return elementAsDouble<uint8_t>(data);
    case mxINT16_CLASS: return elementAsDouble<int16_t>(data);
    case mxUINT16_CLASS:
    case mxCHAR_CLASS: return elementAsDouble<uint16_t>(data);
    case mxINT32_CLASS: return elementAsDouble<int32_t>(data);
    case mxUINT32_CLASS: return elementAsDouble<uint32_t>(data);
    case mxINT64_CLASS: return elementAsDouble<int64_t>(data);
    case mxUINT64_CLASS: return elementAsDouble<uint64_t>(data);
    case mxLOGICAL_CLASS: return data[0] != 0 ? 1.0 : 0.0;
    default: return 0.0;
    }
}

mxArray* mxCreateNumericMatrix(size_t rows, size_t cols, mxClassID classId, mxComplexity complexity) {
    return makeArray(rows, cols, classId, complexity == mxCOMPLEX, false);
}

mxArray* mxCreateLogicalMatrix(size_t rows, size_t cols) {
    return makeArray(rows, cols, mxLOGICAL_CLASS, false, false);
}

mxArray* mxCreateSparse(size_t rows, size_t cols, size_t /*nonZeroCapacity*/, mxComplexity complexity) {
    // Held dense: only the flag matters to the blocks, which never read sparse data.
    return makeArray(rows, cols, mxDOUBLE_CLASS, complexity == mxCOMPLEX, true);
}

mxArray* mxCreateCharArrayFromBytes(const char* bytes, size_t count) {
    mxArray* array = makeArray(count == 0 ? 0 : 1, count, mxCHAR_CLASS, false, false);
    if (array == nullptr) return nullptr;
    auto* chars = reinterpret_cast<uint16_t*>(array->data);
    for (size_t i = 0; i < count; ++i) chars[i] = static_cast<unsigned char>(bytes[i]);
    return array;
}

mxArray* mxCreateString(const char* text) {
    return mxCreateCharArrayFromBytes(text == nullptr ? "" : text, text == nullptr ? 0 : std::strlen(text));
}

mxArray* mxDuplicateArray(const mxArray* array) {
    if (array == nullptr) return nullptr;
    mxArray* copy = makeArray(array->rows, array->cols, array->classId, array->complex, array->sparse);
    if (copy == nullptr) return nullptr;
    const size_t bytes = halhost::arrayDataBytes(array->rows * array->cols, array->classId, array->complex);
    if (bytes > 0) std::memcpy(copy->data, array->data, bytes);
    return copy;
}

void mxDestroyArray(mxArray* array) {
    if (array == nullptr) return;
    if (const int misuse = takeArray(array); misuse != 0) {
        reportMisuse(misuse);
        return;
    }
    std::free(array->data);
    delete array;
    reportArrays(-1);
}

// An mxCalloc block is its size, the block's bytes and a patterned guard: a write past the end
// of the block lands in the guard (not in the heap's own records) and is seen when it is freed.
constexpr size_t kBlockHeader = 16;  // the size, padded so the block is as aligned as calloc's
constexpr size_t kBlockGuard = 16;
constexpr unsigned char kBlockGuardByte = 0xA5;

void* mxCalloc(size_t count, size_t size) {
    if (allocationRefused()) return nullptr;
    size_t bytes = 0;
    if (__builtin_mul_overflow(count == 0 ? 1 : count, size == 0 ? 1 : size, &bytes) ||
        bytes > SIZE_MAX - kBlockHeader - kBlockGuard) {
        return nullptr;
    }
    auto* base = static_cast<unsigned char*>(std::calloc(kBlockHeader + bytes + kBlockGuard, 1));
    if (base == nullptr) return nullptr;
    std::memcpy(base, &bytes, sizeof bytes);
    std::memset(base + kBlockHeader + bytes, kBlockGuardByte, kBlockGuard);
    void* memory = base + kBlockHeader;
    if (!track(live().blocks, memory)) {
        std::free(base);
        return nullptr;
    }
    reportAllocations(+1);
    return memory;
}

void mxFree(void* memory) {
    if (memory == nullptr) return;
    if (!untrack(live().blocks, memory)) {
        reportMisuse(HALMX_MISUSE_FREE_UNKNOWN);
        return;
    }
    auto* base = static_cast<unsigned char*>(memory) - kBlockHeader;
    size_t bytes = 0;
    std::memcpy(&bytes, base, sizeof bytes);
    const unsigned char* guard = base + kBlockHeader + bytes;
    for (size_t i = 0; i < kBlockGuard; ++i) {
        if (guard[i] != kBlockGuardByte) {
            reportMisuse(HALMX_MISUSE_FREE_OVERRUN);
            break;
        }
    }
    std::free(base);
    reportAllocations(-1);
}

}  // extern "C"
