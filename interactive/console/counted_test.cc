// Counted texts: every operation gives the text it should, and leaves no
// byte of what it gave up behind the text's end.
#include "interactive/console/counted.h"
#include "testing/countedprint.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// Checks the storage from the text's end up to the capacity; a plain comparison of texts stops at
// the length and would miss leftover bytes.
bool tailclear(const counted& t) {
  for (size_t i = t.size(); i < counted::capacity; i++)
    if (t.chars[i] != 0) return false;
  return true;
}

// Erase in the middle shows both checks at work: abcdef without its characters 1 and 2 is adef,
// and cells 4 and 5, where the old e and f stood, must read zero.
TEST(Counted, OperationsLeaveNothingBehindTheText) {
  // A text of exactly 255 characters, for the cases where growth has to stop at the capacity.
  const std::string full(counted::capacity, 'f');
  const struct {
    const char* name;
    std::string start;
    std::function<void(counted&)> op;
    std::string want;
  } cases[] = {
      {"assign shorter", "a secret text", [](counted& t) { t = counted("ab"); }, "ab"},
      {"assign from inside itself", "0123456789", [](counted& t) { t.assign(t.data() + 4, 3); }, "456"},
      {"assign longer than the capacity", "", [&](counted& t) { t = counted(full + "xyz"); }, full},
      {"clear", "a secret text", [](counted& t) { t.clear(); }, ""},
      {"resize shorter", "a secret text", [](counted& t) { t.resize(3); }, "a s"},
      {"resize longer with a fill", "ab", [](counted& t) { t.resize(5, '_'); }, "ab___"},
      {"erase in the middle", "abcdef", [](counted& t) { t.erase(1, 2); }, "adef"},
      {"erase past the end", "abcdef", [](counted& t) { t.erase(4, 99); }, "abcd"},
      {"erase beyond the text", "abc", [](counted& t) { t.erase(5, 1); }, "abc"},
      {"insert", "abcd", [](counted& t) { t.insert(2, 2, '^'); }, "ab^^cd"},
      {"insert into a full text", full, [](counted& t) { t.insert(0, 1, 'x'); }, "x" + full.substr(1)},
      {"push_back at the capacity", full, [](counted& t) { t.push_back('x'); }, full},
      {"append to the capacity", "ab", [&](counted& t) { t += full; }, "ab" + full.substr(2)},
      {"substr", "abcdef", [](counted& t) { t = t.substr(2, 3); }, "cde"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a text of its own, so no bytes of an earlier operation can hide or cause a
    // failure.
    counted t(c.start);
    c.op(t);
    EXPECT_EQ(std::string(t), c.want);
    EXPECT_TRUE(tailclear(t));
  }
}

}  // namespace
