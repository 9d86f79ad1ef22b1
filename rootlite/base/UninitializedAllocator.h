// An allocator whose containers grow without clearing the new elements: for buffers that are
// written whole right after they are sized (text read from a file, columns decoded from baskets),
// where clearing would touch every page once more, on the thread that sizes them.
#pragma once
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace rootlite {

template <class T> struct UninitializedAllocator : std::allocator<T> {
  template <class U> struct rebind {
    using other = UninitializedAllocator<U>;
  };
  template <class U> void construct(U* p) noexcept { ::new (static_cast<void*>(p)) U; }
  template <class U, class... Args> void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

template <class T> using UninitializedVector = std::vector<T, UninitializedAllocator<T>>;

}  // namespace rootlite
