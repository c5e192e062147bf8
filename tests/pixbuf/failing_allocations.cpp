// The test program's own operator new, which the module's allocations reach
// too (the module takes the C++ allocator from the program): off unless a
// FailingAllocations is alive on the calling thread.
#ifdef TOLVANE_PIXBUF_MODULE
#include "pixbuf_support.h"

#include <cstdlib>
#include <new>

namespace {

// Of no standard kind, and made without an allocation.
struct InjectedFailure {};

thread_local pixbuf_test::Thrown t_thrown = pixbuf_test::Thrown::Nothing;

void* Allocate(std::size_t bytes)
{
    switch (t_thrown) {
    case pixbuf_test::Thrown::BadAlloc:
        throw std::bad_alloc();
    case pixbuf_test::Thrown::Other:
        throw InjectedFailure{};
    case pixbuf_test::Thrown::Nothing:
        break;
    }
    if (void* block = std::malloc(bytes != 0 ? bytes : 1))
        return block;
    throw std::bad_alloc();
}

}   // namespace

namespace pixbuf_test {

FailingAllocations::FailingAllocations(Thrown thrown) : previous_(t_thrown)
{
    t_thrown = thrown;
}

FailingAllocations::~FailingAllocations()
{
    t_thrown = previous_;
}

}   // namespace pixbuf_test

void* operator new(std::size_t bytes)
{
    return Allocate(bytes);
}

void* operator new[](std::size_t bytes)
{
    return Allocate(bytes);
}

// The nothrow forms too, so that every block of these forms meets the free
// of the same allocator (the sanitizers check it).
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept
{
    try {
        return Allocate(bytes);
    } catch (...) {
        return nullptr;
    }
}

void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept
{
    try {
        return Allocate(bytes);
    } catch (...) {
        return nullptr;
    }
}

void operator delete(void* block, const std::nothrow_t&) noexcept
{
    std::free(block);
}

void operator delete[](void* block, const std::nothrow_t&) noexcept
{
    std::free(block);
}

void operator delete(void* block) noexcept
{
    std::free(block);
}

void operator delete[](void* block) noexcept
{
    std::free(block);
}

void operator delete(void* block, std::size_t) noexcept
{
    std::free(block);
}

void operator delete[](void* block, std::size_t) noexcept
{
    std::free(block);
}
#endif
