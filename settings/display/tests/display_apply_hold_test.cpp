/*
 * Tests the DisplayApplyHold counters: started and finished each count every call, while active
 * rises and falls with them but stays at zero when finishes outnumber starts.
 */
#include "settings/display/display_apply_hold.hpp"

#include <gtest/gtest.h>

using zd_shell::DisplayApplyHold;

TEST(DisplayApplyHold, CountsStartsAndEnds)
{
    DisplayApplyHold hold;
    EXPECT_EQ(hold.active, 0);
    zd_shell::apply_hold_started(hold);
    zd_shell::apply_hold_started(hold);
    zd_shell::apply_hold_finished(hold);
    EXPECT_EQ(hold.active, 1);
    EXPECT_EQ(hold.started, 2);
    EXPECT_EQ(hold.finished, 1);
}

TEST(DisplayApplyHold, ActiveNeverBelowZero)
{
    DisplayApplyHold hold;
    zd_shell::apply_hold_finished(hold);
    zd_shell::apply_hold_finished(hold);
    EXPECT_EQ(hold.active, 0);
    EXPECT_EQ(hold.finished, 2);
    // After two surplus finishes, one start still lifts active to 1, so those finishes are not
    // carried as a debt.
    zd_shell::apply_hold_started(hold);
    EXPECT_EQ(hold.active, 1);
}
