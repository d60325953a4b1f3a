#pragma once

#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace caryndel {

// An allocator whose resize() leaves new elements of trivial types
// uninitialised. For volumes that are filled completely right after they are
// sized: the zero fill a plain std::vector does would be a second, serial
// pass over the memory (and would fault its pages in on one thread while the
// fill that follows runs on all of them).
template <typename T, typename Base = std::allocator<T>> class DefaultInitAllocator : public Base {
public:
    template <typename U> struct rebind {
        using other = DefaultInitAllocator<U, typename std::allocator_traits<Base>::template rebind_alloc<U>>;
    };

    using Base::Base;
    DefaultInitAllocator() = default;
    template <typename U, typename B>
    DefaultInitAllocator(const DefaultInitAllocator<U, B>& other) noexcept : Base(other)
    {
    }

    template <typename U> void construct(U* p) noexcept(std::is_nothrow_default_constructible<U>::value)
    {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args> void construct(U* p, Args&&... args)
    {
        std::allocator_traits<Base>::construct(static_cast<Base&>(*this), p, std::forward<Args>(args)...);
    }
};

// A vector whose resize() does not initialise trivial elements.
template <typename T> using BulkVector = std::vector<T, DefaultInitAllocator<T>>;

} // namespace caryndel
