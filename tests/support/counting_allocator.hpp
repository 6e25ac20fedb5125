// Counting heap allocations in a test program: replaces the global operator new and delete
// (the block modules the program loads resolve to them too) and, outside sanitizer builds,
// malloc, calloc and realloc by forwarding them to the C library's own allocator.  Include it
// in exactly one source of a test program and read `allocations` (every thread's) or
// `threadAllocations` (the reading thread's own).
#pragma once

#include <atomic>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define HALBLOCKS_COUNT_MALLOC 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HALBLOCKS_COUNT_MALLOC 0
#endif
#endif
#ifndef HALBLOCKS_COUNT_MALLOC
#define HALBLOCKS_COUNT_MALLOC 1
#endif

namespace {
std::atomic<size_t> allocations{0};
thread_local size_t threadAllocations = 0;

void countAllocation() {
    allocations.fetch_add(1, std::memory_order_relaxed);
    ++threadAllocations;
}
}  // namespace

#if HALBLOCKS_COUNT_MALLOC
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void __libc_free(void* p);

void* malloc(size_t size) {
    countAllocation();
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
    countAllocation();
    return __libc_calloc(count, size);
}
void* realloc(void* p, size_t size) {
    countAllocation();
    return __libc_realloc(p, size);
}
void free(void* p) { __libc_free(p); }
}
#endif

namespace {
// Memory for operator new, counted once: by operator new itself, not again by malloc.
void* rawAllocate(size_t size) {
#if HALBLOCKS_COUNT_MALLOC
    return __libc_malloc(size);
#else
    return std::malloc(size);
#endif
}
}  // namespace

void* operator new(size_t size) {
    countAllocation();
    if (void* p = rawAllocate(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    countAllocation();
    return rawAllocate(size == 0 ? 1 : size);
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

