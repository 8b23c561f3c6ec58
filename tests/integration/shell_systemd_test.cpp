// The systemd backend of the service commands, through the real program, against a stand-in
// systemctl that records its arguments and answers states.
#include "tests/integration/shell_standin.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <filesystem>

using shelltest::sonvaneProgram;
using shelltest::SystemctlStandIn;
using testsupport::readFile;
using testsupport::runCommand;
using testsupport::TempDir;

namespace fs = std::filesystem;

namespace {

const char kUse[] = "Use sonvane -help  for information about all options.\n";

struct Sonvane {
    TempDir root;
    SystemctlStandIn systemctl{root.path()};
    std::string unitPath() const { return root.path() + "/etc/systemd/user/Sonvane.service"; }
    std::string enable() const {
        return "--global --root=" + root.path() + " enable Sonvane.service";
    }
    std::string disable() const {
        return "--global --root=" + root.path() + " disable Sonvane.service";
    }
    // Runs the program with one command; returns what it printed after the "Use" line.
    std::string run(const std::string &command, const std::string &path = "") {
        std::string output;
        int status = runCommand({sonvaneProgram(), command}, &output,
                                {"SONVANE_ROOT=" + root.path(),
                                 path.empty() ? systemctl.pathVariable() : "PATH=" + path});
        EXPECT_EQ(status, 0);
        EXPECT_EQ(output.compare(0, sizeof kUse - 1, kUse), 0) << output;
        // The min keeps the start within the output: substr throws when it starts past the end,
        // which a run that printed too little would cause.
        return output.substr(std::min(output.size(), sizeof kUse - 1));
    }
};

const char kShow[] =
    "--user show --property=ActiveState --property=Job --property=ExecMainStatus Sonvane.service";
// With --no-block systemctl returns once the job is queued, so the program has to ask for the
// state again to learn how the start went.
const char kStart[] = "--user start --no-block Sonvane.service";
const char kStop[] = "--user stop --no-block Sonvane.service";

using Calls = std::vector<std::string>;

} // namespace

TEST(ShellSystemd, InstallStartStopUninstall) {
    Sonvane s;
    EXPECT_EQ(s.run("-install"), "Service installed successfully\n\n");
    EXPECT_EQ(s.systemctl.calls(), Calls{s.enable()});
    EXPECT_EQ(readFile(s.unitPath()),
              "[Unit]\n"
              "Description=Control Windows default audio endpoint through a physical device "
              "based on Tarnwick hardware.\n"
              "\n"
              "[Service]\n"
              "Type=notify\n"
              "ExecStart=\"" +
                  sonvaneProgram() +
                  "\"\n"
                  "NoNewPrivileges=yes\n"
                  "LockPersonality=yes\n"
                  "RestrictRealtime=yes\n"
                  "RestrictSUIDSGID=yes\n"
                  "RestrictNamespaces=yes\n"
                  "MemoryDenyWriteExecute=yes\n"
                  "SystemCallArchitectures=native\n"
                  "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6 AF_NETLINK\n"
                  "\n"
                  "[Install]\n"
                  "WantedBy=default.target\n");

    struct Step {
        const char *command;
        std::string printed;
        Calls calls;
    };
    // The steps build on one another, beginning with the unit installed and stopped. A second
    // install gives 17 because the unit file is there, and commands after the uninstall give 2
    // because it is gone; these are settled without calling systemctl. A start that is needed
    // makes three calls, show, start, show, while one on a running service ends after the first
    // show.
    const Step steps[] = {
        {"-install", "CreateService failed (err=17)\n", {}},
        {"-start",
         "Service start pending...\nService started successfully.\n",
         {kShow, kStart, kShow}},
        {"-start", "Cannot start the service because it is already running\n", {kShow}},
        {"-stop", "Service stopped successfully\n", {kShow, kStop, kShow}},
        {"-stop", "Service is already stopped\n", {kShow}},
        {"-uninstall", "Service deleted successfully\n", {s.disable()}},
        {"-uninstall", "OpenService failed (err=2)\n", {}},
        {"-start", "OpenService failed (err=2)\n", {}},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.command);
        // Without this the record would still hold the calls of earlier steps.
        s.systemctl.clearCalls();
        EXPECT_EQ(s.run(step.command), step.printed);
        EXPECT_EQ(s.systemctl.calls(), step.calls);
    }
    EXPECT_FALSE(fs::exists(s.unitPath()));
}

TEST(ShellSystemd, StartThatEndsAtOnceShowsTheExitCode) {
    Sonvane s;
    s.run("-install");
    // Must come before the start, which copies this text over the state. The first show still says
    // inactive, so the program goes on to start; the next says failed with 13, and that 13 is
    // printed as the exit code.
    s.systemctl.setStateAfterStart("ActiveState=failed\nJob=\nExecMainStatus=13\n");
    EXPECT_EQ(s.run("-start"), "Service start pending...\nService not started. \n"
                               "  Current State:1\n  Exit Code:13\n  Check Point:0\n"
                               "  Wait Hint: 0\n");
}

TEST(ShellSystemd, FailuresOfSystemctlAreReportedWithTheirCode) {
    struct Case {
        const char *name;
        // Null means that no systemctl can be found, and status is then unused.
        const char *failVerb;
        int status;
        bool installFirst;
        const char *command;
        std::string printed;
        // Whether the unit file must exist at the end: an uninstall whose disable fails with 3
        // keeps it.
        bool unitAfter;
    };
    const Case cases[] = {
        // An install that cannot be enabled is taken back.
        {"enable fails", "enable", 1, false, "-install", "CreateService failed (err=1)\n", false},
        {"no systemctl", nullptr, 0, false, "-install", "CreateService failed (err=2)\n", false},
        {"disable fails", "disable", 3, true, "-uninstall", "DeleteService failed (err=3)\n", true},
        {"start fails", "start", 5, true, "-start", "StartService failed (err=5)\n", true},
        {"no user manager", "show", 1, true, "-stop", "QueryServiceStatusEx failed (err=1)\n",
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new root per case, since a fail file stays in place and would spoil later cases.
        Sonvane s;
        if (c.installFirst) {
            ASSERT_EQ(s.run("-install"), "Service installed successfully\n\n");
        }
        if (c.failVerb) s.systemctl.failVerb(c.failVerb, c.status);
        std::string path = c.failVerb ? "" : s.root.path() + "/nowhere";
        EXPECT_EQ(s.run(c.command, path), c.printed);
        EXPECT_EQ(fs::exists(s.unitPath()), c.unitAfter);
    }
}
