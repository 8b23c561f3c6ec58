/*
 * Checks two text conversions that need no running service manager: quoteExecPath, which turns a
 * program path into one word of a unit file, and parseUnitStatus, which reads "key=value" lines
 * into a ServiceStatus. Each test walks a table of inputs and expected results, so a new rule is
 * covered by adding a row.
 */
#include "app/posix/systemd_unit.h"

#include <gtest/gtest.h>

using sonvane::ServiceStatus;

TEST(AppSystemdUnit, ExecPathIsOneQuotedWordWhateverItHolds) {
    struct Case {
        const char *path;
        const char *word;
    };
    // The line feed becomes the four characters \x0a, while the two UTF-8 bytes of the accented
    // letter pass through unchanged.
    const Case cases[] = {
        {"/usr/bin/sonvane", "\"/usr/bin/sonvane\""},
        {"/opt/My Apps/sonvane", "\"/opt/My Apps/sonvane\""},
        // Specifiers and variables would be expanded, quotes and backslashes would end or
        // escape the word, a line feed would end the line.
        {"/opt/%h/$HOME/sonvane", "\"/opt/%%h/$$HOME/sonvane\""},
        {"/opt/a\"b\\c/sonvane", "\"/opt/a\\\"b\\\\c/sonvane\""},
        {"/opt/a\nExecStartPre=/bin/x", "\"/opt/a\\x0aExecStartPre=/bin/x\""},
        {"/opt/\xC3\xBC/sonvane", "\"/opt/\xC3\xBC/sonvane\""},
    };
    for (const Case &c : cases) EXPECT_EQ(sonvane::quoteExecPath(c.path), c.word);
}

TEST(AppSystemdUnit, ShowOutputMapsOntoServiceStates) {
    struct Case {
        const char *show;
        uint32_t state;
        uint32_t exitCode;
    };
    // An empty "Job=" counts as no job, so the first row is running although the key is present.
    // Rows without ExecMainStatus expect exit code 0.
    const Case cases[] = {
        {"ActiveState=active\nJob=\nExecMainStatus=0\n", sonvane::kServiceRunning, 0},
        {"ActiveState=activating\n", sonvane::kServiceStartPending, 0},
        {"ActiveState=deactivating\n", sonvane::kServiceStopPending, 0},
        {"ActiveState=failed\nExecMainStatus=13\n", sonvane::kServiceStopped, 13},
        {"ActiveState=inactive\nExecMainStatus=0\n", sonvane::kServiceStopped, 0},
        // A queued job is the requested change that has not begun yet.
        {"ActiveState=inactive\nJob=812\n", sonvane::kServiceStartPending, 0},
        {"ActiveState=active\nJob=813\n", sonvane::kServiceStopPending, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.show);
        ServiceStatus status;
        ASSERT_TRUE(sonvane::parseUnitStatus(c.show, status));
        EXPECT_EQ(status.currentState, c.state);
        EXPECT_EQ(status.exitCode, c.exitCode);
        EXPECT_EQ(status.checkPoint, 0u);
    }
    ServiceStatus status;
    // Text that holds no unit properties is refused, not taken for a stopped service.
    EXPECT_FALSE(sonvane::parseUnitStatus("Failed to connect to bus\n", status));
}
