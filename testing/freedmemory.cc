// Test support: the global allocation functions, made to look into every
// block given back for a watched text before it is freed.  In a file of
// its own, so that nothing inlines them into the code under test.
#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <new>

// Pieces of this many characters of the watched text are looked for.
constexpr size_t watchpiece = 8;

const char* watchedtext = nullptr;
size_t freedholding = 0;  // freed blocks that held a piece of it

namespace {

bool holdspiece(const unsigned char* p, size_t n) {
  const size_t len = watchedtext ? strlen(watchedtext) : 0;
  if (len < watchpiece) return false;
  for (size_t at = 0; at + watchpiece <= len; at++)
    if (memmem(p, n, watchedtext + at, watchpiece)) return true;
  return false;
}

void release(void* p) noexcept {
  if (p && holdspiece(static_cast<const unsigned char*>(p), malloc_usable_size(p))) freedholding++;
  free(p);
}

}  // namespace

void* operator new(size_t n) {
  void* p = malloc(n ? n : 1);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](size_t n) { return operator new(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept { return malloc(n ? n : 1); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return malloc(n ? n : 1); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, size_t) noexcept { release(p); }
void operator delete[](void* p, size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
