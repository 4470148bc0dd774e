// No key text is left in freed memory: every block the program gives back
// is looked into (freedmemory.cc) while a key goes through the field, its
// recall text, the history and its window.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "interactive/console/console.h"
#include "testing/consoletesting.h"

using namespace consoletesting;

extern const char* watchedtext;
extern size_t freedholding;

namespace {

// Long enough that no string would keep it inside itself.
constexpr char secret[] = "correct horse battery staple 4711 zebra";
constexpr char other[] = "an ordinary text of some length, not the key";

const std::string ENTER = K(key::enter), ESC = K(key::esc), UP = K(key::up), DEL = K(key::del), F3 = K(key::f3),
                  CEND = K(key::ctrlend);

struct KeyTexts : ::testing::Test {
  void SetUp() override { freshconsole(); }
  void TearDown() override { watchedtext = nullptr; }
};

// A key in the field, typed or loaded, then replaced or dropped in one of
// the ways the editor and the history have; no freed block may then hold
// a piece of it.
TEST_F(KeyTexts, FreedMemoryHoldsNoKey) {
  const struct {
    const char* name;
    bool typed;                       // the key is typed in, else the field opens with it
    std::vector<std::string> edits;   // the keys of each edit of the field, in turn
    const char* want;                 // the field's text at the end
    std::vector<std::string> entries;  // the history at the end, newest first
  } cases[] = {
      {"F3 over a typed key", true, {F3 + ENTER}, other, {other}},
      {"F3 over a loaded key", false, {F3 + ENTER}, other, {other}},
      {"a pick from the history over the key", false, {UP + ENTER + ENTER}, other, {other}},
      // The key goes into the history, is deleted there, and the field is emptied.
      {"the key's history entry deleted", false, {ENTER, UP + DEL + ESC + CEND + ENTER}, "", {other}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    freshconsole();
    ASSERT_TRUE(addhistory(other));
    counted text;
    if (c.typed)
      pushkeys(secret);
    else
      text = secret;
    freedholding = 0;
    watchedtext = secret;
    for (const std::string& keys : c.edits) {
      pushscript(keys);
      editline(1, 25, 72, other, text, nullptr);
    }
    watchedtext = nullptr;
    EXPECT_EQ(freedholding, 0u);
    EXPECT_TRUE(text == c.want) << text;
    std::vector<std::string> entries;
    for (int i = 1; i <= history.histcount; i++) entries.emplace_back(history.entries[i].entrytext);
    EXPECT_EQ(entries, c.entries);
  }
}

}  // namespace
