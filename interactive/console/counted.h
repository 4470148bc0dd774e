// Counted texts: byte strings of at most 255 characters, any byte value a
// character.  A text that can hold a key (a field, a recall text, a
// history entry) must never leave a copy of it behind, so a counted text
// keeps its characters in storage of its own that never moves or grows:
// the bytes behind its length are always zero (a text that gets shorter
// wipes what it gave up), and the whole storage is wiped when the text
// ends.  A longer text assigned to one keeps its first 255 characters.
#pragma once

#include <string.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct counted {
  static constexpr size_t capacity = 255;
  static constexpr size_t npos = std::string_view::npos;

  size_t len = 0;
  char chars[capacity] = {};

  counted() = default;
  counted(std::string_view s) { assign(s.data(), s.size()); }
  counted(const char* s) : counted(std::string_view(s)) {}
  counted(const std::string& s) : counted(std::string_view(s)) {}
  counted(const counted& o) { assign(o.chars, o.len); }
  counted& operator=(const counted& o) {
    assign(o.chars, o.len);
    return *this;
  }
  ~counted() { explicit_bzero(chars, sizeof chars); }

  operator std::string_view() const { return {chars, len}; }

  size_t size() const { return len; }
  bool empty() const { return len == 0; }
  char* data() { return chars; }
  const char* data() const { return chars; }
  char& operator[](size_t i) { return chars[i]; }
  char operator[](size_t i) const { return chars[i]; }

  // The first n characters at p (which may lie in this text), cut at the capacity.
  void assign(const char* p, size_t n) {
    n = std::min(n, capacity);
    memmove(chars, p, n);
    if (len > n) explicit_bzero(chars + n, len - n);
    len = n;
  }
  // The first max characters of o: a field takes a text cut to its length.
  void assign(const counted& o, size_t max) { assign(o.chars, std::min(o.len, max)); }
  void clear() { resize(0); }
  void resize(size_t n, char fill = '\0') {
    n = std::min(n, capacity);
    if (n < len)
      explicit_bzero(chars + n, len - n);
    else
      memset(chars + len, fill, n - len);
    len = n;
  }
  void push_back(char c) {
    if (len < capacity) chars[len++] = c;
  }
  void append(std::string_view s) {
    const size_t n = std::min(s.size(), capacity - len);
    memmove(chars + len, s.data(), n);
    len += n;
  }
  counted& operator+=(std::string_view s) {
    append(s);
    return *this;
  }
  // Removes n characters at pos.
  void erase(size_t pos, size_t n = 1) {
    if (pos >= len) return;
    n = std::min(n, len - pos);
    memmove(chars + pos, chars + pos + n, len - pos - n);
    explicit_bzero(chars + len - n, n);
    len -= n;
  }
  // Inserts n copies of c at pos; what would pass the capacity falls off the end.
  void insert(size_t pos, size_t n, char c) {
    pos = std::min(pos, len);
    n = std::min(n, capacity - pos);
    const size_t kept = std::min(len - pos, capacity - pos - n);
    memmove(chars + pos + n, chars + pos, kept);
    memset(chars + pos, c, n);
    len = pos + n + kept;
  }
  counted substr(size_t pos, size_t n = npos) const {
    counted s;
    if (pos < len) s.assign(chars + pos, std::min(n, len - pos));
    return s;
  }
  size_t find(char c) const { return std::string_view(*this).find(c); }
  size_t find_first_of(std::string_view set) const { return std::string_view(*this).find_first_of(set); }
  size_t find_last_not_of(char c) const { return std::string_view(*this).find_last_not_of(c); }

  friend bool operator==(const counted& a, std::string_view b) { return std::string_view(a) == b; }
};
