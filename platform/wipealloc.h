// An allocator that wipes what it gives back: for containers that carry
// typed keys, so that no freed block keeps a key's bytes.
#pragma once

#include <string.h>

#include <cstddef>
#include <memory>

template <class T>
struct wipealloc {
  using value_type = T;
  wipealloc() = default;
  template <class U>
  wipealloc(const wipealloc<U>&) {}
  T* allocate(size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* p, size_t n) {
    explicit_bzero(p, n * sizeof(T));
    std::allocator<T>().deallocate(p, n);
  }
  template <class U>
  bool operator==(const wipealloc<U>&) const {
    return true;
  }
};
