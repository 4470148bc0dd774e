// How each fast form of the keystream parts a call of any length: the
// plain form finishes the cycle of nine words that an earlier call left
// open and does the words after the last whole cycle; the form itself
// does the whole cycles between.
//
// Like widekernel.h this has no include guard: each file that builds a
// form includes it inside its own namespace and after the pragma that
// chooses its instructions, so that the copy is built for them and can be
// inlined into the form's code.  cipher.h (ngen) comes before it.

// plain(at, bytes) and whole(at, cycles) are handed offsets into the
// call's count bytes, in order.  The keystream's `next` steps round 0 to
// ngen - 1 (engine.cc); any other value is a state no program makes, and
// the plain form, which defines it, takes the whole call.
template <class Plain, class Whole>
[[gnu::always_inline]] inline void splitcycles(int next, size_t count, Plain&& plain, Whole&& whole) {
  constexpr size_t cycle = 2 * ngen;
  if (next < 0 || next >= ngen) {
    plain(size_t{0}, count);
    return;
  }
  size_t k = 0;
  if (next != 0) {
    k = cycle - 2 * static_cast<size_t>(next);
    if (k > count) k = count;
    plain(size_t{0}, k);
  }
  const size_t n = (count - k) / cycle;
  if (n > 0) whole(k, n);
  k += n * cycle;
  plain(k, count - k);
}
