// The harness must see what a terminal shows and notice a program that
// leaves the terminal in raw mode; otherwise the end-to-end tests built on
// it would pass on a broken screen.
#include "testing/vtermharness.h"

#include <gtest/gtest.h>
#include <signal.h>

namespace {

TEST(VtermHarness, ReadsTextColoursCursorAndExitStatus) {
  vtsession t;
  ASSERT_TRUE(vtstart(t, {"/bin/sh", "-c",
                          "printf '\\033[2;5H\\033[31;44mred\\033[0m \\342\\225\\224\\033[5mB\\033[0m\\033[96m!\\033[10;3H';"
                          " read x; exit 7"}))
      << t.error;
  ASSERT_TRUE(vtwaittext(t, "red")) << vtdump(t);
  ASSERT_TRUE(vtwaitfor(t, [&] { return vtcursorrow(t) == 10; })) << vtdump(t);
  EXPECT_EQ(vtcursorcol(t), 3);
  const vtcell r = vtcellat(t, 5, 2);
  EXPECT_EQ(r.ch, U'r');
  EXPECT_EQ(r.fg, 1);
  EXPECT_EQ(r.bg, 4);
  const vtcell blank = vtcellat(t, 8, 2);
  EXPECT_EQ(blank.fg, -1);
  EXPECT_EQ(blank.bg, -1);
  EXPECT_EQ(vtcellat(t, 9, 2).ch, U'\u2554');
  EXPECT_TRUE(vtcellat(t, 10, 2).blink);
  EXPECT_FALSE(vtcellat(t, 9, 2).blink);
  EXPECT_EQ(vtcellat(t, 11, 2).fg, 14);
  // Back in PC terms: red on blue is 4 on 1; blink bit 7.
  EXPECT_EQ(vtpcattr(r), 0x14);
  EXPECT_EQ(vtpcattr(vtcellat(t, 11, 2)), -1);  // bright cyan on the default background
  EXPECT_EQ(vtpcattr(vtcellat(t, 10, 2)), -1);  // default colours
  vtcell blinking;
  blinking.fg = 3 + 8;
  blinking.bg = 6;
  blinking.blink = true;
  EXPECT_EQ(vtpcattr(blinking), 0xBE);  // yellow (PC 14) on cyan (PC 3), blinking
  EXPECT_EQ(vtrowtext(t, 2).substr(0, 13), "    red \u2554B!");
  vtsend(t, "\r");
  ASSERT_TRUE(vtwaitexit(t)) << vtdump(t);
  EXPECT_EQ(vtexitcode(t), 7);
  EXPECT_EQ(vtexitsignal(t), 0);
  EXPECT_TRUE(vtmoderestored(t));
}

TEST(VtermHarness, NoticesLineSettingsLeftChanged) {
  vtsession t;
  ASSERT_TRUE(vtstart(t, {"/bin/sh", "-c", "stty -icanon -echo -icrnl; exit 0"})) << t.error;
  ASSERT_TRUE(vtwaitexit(t)) << vtdump(t);
  std::string why;
  EXPECT_FALSE(vtmoderestored(t, &why));
  EXPECT_NE(why.find("ICANON off"), std::string::npos) << why;
  EXPECT_NE(why.find("ECHO off"), std::string::npos) << why;
  EXPECT_NE(why.find("ICRNL off"), std::string::npos) << why;
}

TEST(VtermHarness, ResizeReachesTheProgramAndSignalsAreReported) {
  vtsession t;
  ASSERT_TRUE(vtstart(t, {"/bin/sh", "-c", "trap 'stty size' WINCH; echo ready; while :; do sleep 0.05; done"},
                      "/", {}, 80, 25))
      << t.error;
  ASSERT_TRUE(vtwaittext(t, "ready")) << vtdump(t);
  vtresize(t, 60, 20);
  ASSERT_TRUE(vtwaittext(t, "20 60")) << vtdump(t);
  kill(t.pid, SIGTERM);
  ASSERT_TRUE(vtwaitexit(t)) << vtdump(t);
  EXPECT_EQ(vtexitsignal(t), SIGTERM);
  EXPECT_EQ(vtexitcode(t), -1);
}

TEST(VtermHarness, ReportsAProgramThatCannotStart) {
  vtsession t;
  ASSERT_TRUE(vtstart(t, {"/nonexistent/program"})) << t.error;
  ASSERT_TRUE(vtwaitexit(t)) << vtdump(t);
  EXPECT_EQ(vtexitcode(t), 127);
  EXPECT_TRUE(vtwaittext(t, "cannot start /nonexistent/program")) << vtdump(t);
}

}  // namespace
