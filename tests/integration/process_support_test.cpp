/*
 * Runs real sh and sleep processes to check that exit code, output and added environment come
 * through, and that a child runs until it is stopped.
 */
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <signal.h>

using namespace testsupport;

TEST(ProcessSupport, RunsCommandsAndStopsChildrenByPid) {
    std::string out;
    EXPECT_EQ(runCommand({"sh", "-c", "echo $GREETING; exit 3"}, &out, {"GREETING=hello"}), 3);
    EXPECT_EQ(out, "hello\n");

    ChildProcess sleeper;
    ASSERT_TRUE(sleeper.start({"sleep", "30"}));
    EXPECT_TRUE(sleeper.running());
    // -1 means the child was still running when the 20 ms were over.
    EXPECT_EQ(sleeper.wait(20), -1);
    sleeper.stop();
    EXPECT_FALSE(sleeper.running());
}
