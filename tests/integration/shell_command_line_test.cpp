// The command line of the real program, run with a private SONVANE_ROOT and a stand-in
// systemctl: what it prints, what it logs, what it stores, what it asks the manager.
#include "tests/integration/shell_standin.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <sstream>
#include <unistd.h>

using shelltest::sonvaneProgram;
using shelltest::SystemctlStandIn;
using testsupport::ChildProcess;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

namespace fs = std::filesystem;

namespace {

// Expected at the head of the output for each row of the table, which therefore leaves it out.
const char kUse[] = "Use sonvane -help  for information about all options.\n";

// Compared byte for byte, including the spaces before some line ends.
const char kHelp[] =
    "This program controls Windows default audio endpoint selection though a \n"
    "physical device made of a TarnHub, a Tarn-KnobDeck and a Tarn-TinyScreen.\n"
    "\n"
    "\n"
    "usage: sonvane [commands]\n"
    "\n"
    "available commands\n"
    " -help : show help\n"
    " -install : install program as a Windows service\n"
    " -uninstall : remove service\n"
    " -start : start service\n"
    " -stop : stop service\n"
    " -hub ipaddress : save Hub ip address in the registry (may require admin privileges)\n"
    "\n"
    "Make sure you use the -hub command at least once\n"
    "\n"
    "Examples\n"
    "sonvane -hub 192.168.0.12 (save the hub address and run)\n"
    "sonvane  (run with a previous saved address)\n"
    "sonvane -install -start (install and run as a service) \n"
    "sonvane -stop (stop the service)\n"
    "sonvane -uninstall (remove the service)\n";

const char kNoAddress[] = "** ERROR ** No IP address set for the hub yet.\n"
                          "            start the executable with  -hub  ipaddress command\n"
                          "            start the executable with  -help  command for more info\n";

// The lines the run prints, which are also its log lines; LOG stands for the log's path.
std::string runLines(const std::string &rest) {
    // The rows are built before their temporary folders exist, so the log's path is filled in
    // later. That replacement covers the whole expected text, so no row may contain "LOG" for
    // another purpose.
    return "Log file is LOG\nRunning in command line mode.\n" + rest;
}

// The search resumes behind the inserted text, so a replacement that contains the searched text
// cannot loop. The searched text must not be empty.
std::string replaceAll(std::string text, const std::string &from, const std::string &to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Empty lines are kept, but a final newline adds none: "a\n\nb\n" gives three entries.
std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Counts the pauses, not the clock: 10000 gives 501 looks at the file, 20 ms apart, and the
// reading time comes on top.
bool waitForText(const std::string &path, const std::string &text, int timeoutMs) {
    for (int waited = 0; waited <= timeoutMs; waited += 20) {
        if (readFile(path).find(text) != std::string::npos) return true;
        usleep(20000);
    }
    return false;
}

// The table fills these by position, so a new field belongs at the end. An empty storedAfter means
// the settings file must not exist after the run; an empty storedBefore means the run starts
// without one.
struct Row {
    std::vector<std::string> args;
    std::string output; // after the "Use" line
    std::optional<std::string> storedAfter;
    bool keepsRunning = false;
    bool installedAfter = false;
    std::optional<std::string> storedBefore = std::nullopt;
};

} // namespace

// A console run's output or log as far as the shell writes it: the panel controller's own
// lines, between the address line and "Starting...", and everything after, are left out.
std::string upToStarting(const std::string &text) {
    // Without a "Starting..." line there are no panel lines to cut, and the text is returned
    // whole.
    size_t at = text.find("Starting...\n");
    if (at == std::string::npos) return text;
    // Finds the start of the line that holds "Starting...". In the log that line begins with a
    // time stamp, which has to be kept with it.
    size_t line = text.rfind('\n', at);
    line = line == std::string::npos ? 0 : line + 1;
    size_t address = text.rfind("Hub ip address is set to ", at);
    // The cut begins behind the address line. If there is no such line, it begins and ends at the
    // same place and nothing is removed.
    size_t panel = address == std::string::npos ? line : text.find('\n', address) + 1;
    // 12 is the length of "Starting...\n". For "address line, panel line, Starting..., more" the
    // result is the address line followed directly by the "Starting..." line.
    return text.substr(0, panel) + text.substr(line, at + 12 - line);
}

TEST(ShellCommandLine, RealProgramFollowsTheCommandTable) {
    const std::string longAddress(2000, '7');
    // Shell syntax in an address must be stored and printed as plain text. If a shell ran it, a
    // file named pwned would appear, which the end of the loop looks for.
    const std::string hostile = "127.0.0.5;touch pwned $(touch pwned) `touch pwned`";
    const std::string installed = "Service installed successfully\n\n";
    // Commands take effect from left to right. An unknown one ends the run but does not undo what
    // came before: "-install -foo" leaves the service installed, "-foo -install" does not. -help
    // ends it too, so the -install behind it is not carried out. With -hub alone the program goes
    // on to run, while a following -install or -help makes it exit. The last row starts with a
    // stored address of 2000 characters: the program reports that none is set, yet leaves the file
    // as it was.
    const Row rows[] = {
        {{}, runLines(kNoAddress), std::nullopt},
        {{"-help"}, kHelp, std::nullopt},
        {{"-Hub", "127.0.0.5"},
         "storing 127.0.0.5 IP address \n" +
             runLines("Hub ip address is set to 127.0.0.5\nStarting...\n"),
         "127.0.0.5",
         true},
        {{"-hub", "127.0.0.5", "-hub", "127.0.0.6"},
         "storing 127.0.0.5 IP address \nstoring 127.0.0.6 IP address \n" +
             runLines("Hub ip address is set to 127.0.0.6\nStarting...\n"),
         "127.0.0.6",
         true},
        {{},
         runLines("Hub ip address is set to 127.0.0.7\nStarting...\n"),
         "127.0.0.7",
         true,
         false,
         "127.0.0.7"},
        {{"-install", "-hub"},
         installed + "\nno address after -hub command\n",
         std::nullopt,
         false,
         true},
        {{"-hub", "127.0.0.5", "-install"},
         "storing 127.0.0.5 IP address \n" + installed,
         "127.0.0.5",
         false,
         true},
        {{"-install", "-start"},
         installed + "Service start pending...\nService started successfully.\n",
         std::nullopt,
         false,
         true},
        {{"-start", "-help", "-install"},
         std::string("OpenService failed (err=2)\n") + kHelp,
         std::nullopt},
        {{"-foo", "-install"},
         "\nUnknown command : -FOO\nuse sonvane -help for available "
         "command list\n",
         std::nullopt},
        {{"-install", "-foo"},
         installed + "\nUnknown command : -FOO\nuse sonvane -help for available command list\n",
         std::nullopt,
         false,
         true},
        {{"-helpme"},
         "\nUnknown command : -HELPME\nuse sonvane -help for available command list\n",
         std::nullopt},
        {{"help"},
         "\nUnknown command : HELP\nuse sonvane -help for available command list\n",
         std::nullopt},
        // Only a to z change case; other bytes pass through as typed.
        {{"-st\xC3\xA4rt"},
         "\nUnknown command : -ST\xC3\xA4RT\nuse sonvane -help for available command list\n",
         std::nullopt},
        {{"-hub", hostile, "-help"}, "storing " + hostile + " IP address \n" + kHelp, hostile},
        {{"-hub", longAddress, "-help"},
         "storing " + longAddress + " IP address \n" + kHelp,
         longAddress},
        {{}, runLines(kNoAddress), longAddress, false, false, longAddress},
    };

    for (const Row &row : rows) {
        std::string name;
        // Cut to 40 characters so that the 2000-character address does not flood the failure
        // messages.
        for (const std::string &a : row.args) name += a.substr(0, 40) + " ";
        SCOPED_TRACE("args: " + name);
        // Each row has its own root, so no stored address, log or service file carries over to the
        // next.
        TempDir root;
        SystemctlStandIn systemctl(root.path());
        std::string settings = root.path() + "/etc/Tarnwick/Tarn-Sonvane/address";
        std::string logPath = root.path() + "/var/log/Tarnwick/Sonvane/log.txt";
        if (row.storedBefore) writeFile(settings, *row.storedBefore);

        std::vector<std::string> argv = {sonvaneProgram()};
        argv.insert(argv.end(), row.args.begin(), row.args.end());
        std::string outPath = root.path() + "/out";
        ChildProcess program;
        ASSERT_TRUE(program.start(argv, {"SONVANE_ROOT=" + root.path(), systemctl.pathVariable()},
                                  outPath, outPath));
        // A run that should go on is given time to print "Starting..." before it is stopped, or
        // its output could be cut short. It must then still be alive 300 ms later. The other rows
        // must exit with 0, even those with an unknown command or a failed service start.
        if (row.keepsRunning) {
            EXPECT_TRUE(waitForText(outPath, "Starting...\n", 10000));
            EXPECT_EQ(program.wait(300), -1) << "the console run ended by itself";
            program.stop();
        } else {
            EXPECT_EQ(program.wait(20000), 0);
        }

        std::string expected = replaceAll(kUse + row.output, "LOG", logPath);
        // What a console run prints after "Starting..." is the panel's, not the shell's.
        EXPECT_EQ(upToStarting(readFile(outPath)), expected);

        // The log holds the run's lines, each behind a UTC time stamp.
        size_t logStart = expected.find("Log file is ");
        // What is printed before "Log file is ", such as the "storing" lines, is not expected in
        // the log. A run that never prints that line must not create a log at all.
        std::vector<std::string> logged = lines(upToStarting(readFile(logPath)));
        if (logStart == std::string::npos) {
            EXPECT_FALSE(fs::exists(logPath));
        } else {
            std::vector<std::string> messages = lines(expected.substr(logStart));
            // Stops the test on a mismatch, because the loop uses one index for both lists.
            ASSERT_EQ(logged.size(), messages.size());
            for (size_t i = 0; i < logged.size(); ++i) {
                EXPECT_TRUE(std::regex_match(
                    logged[i], std::regex("[0-9]{4}-[01][0-9]-[0-3][0-9]Z[0-2][0-9]:[0-5][0-9]:"
                                          "[0-5][0-9] .*")))
                    << logged[i];
                // The stamp takes 20 characters: ten for the day, one for the Z, eight for the
                // time and one space.
                EXPECT_EQ(logged[i].substr(20), messages[i]);
            }
        }

        if (row.storedAfter)
            EXPECT_EQ(readFile(settings), *row.storedAfter);
        else
            EXPECT_FALSE(fs::exists(settings));
        // Checked in both directions: the service file must be there after an install and absent
        // in the other rows.
        EXPECT_EQ(fs::exists(root.path() + "/etc/systemd/user/Sonvane.service"),
                  row.installedAfter);
        // Looks in the test's own working directory as well as in the root, as a relative path
        // could end up in either.
        EXPECT_FALSE(fs::exists("pwned"));
        EXPECT_FALSE(fs::exists(root.path() + "/pwned"));
    }
}

TEST(ShellCommandLine, StoringWithoutRootRightsPrintsTheAdministratorMessage) {
    TempDir root;
    // The unprivileged user must reach the program and the settings, but not change them.
    fs::permissions(root.path(), fs::perms(0755));
    std::string program = root.path() + "/sonvane";
    // The copy sits in the opened-up root because the unprivileged user may have no access to the
    // build folder.
    fs::copy_file(sonvaneProgram(), program);
    std::string settings = root.path() + "/etc/Tarnwick/Tarn-Sonvane/address";
    std::string output;
    // This first run keeps the test's own rights and stores the address that the later runs must
    // fail to change. The -help makes the program exit instead of going on to run the panel.
    ASSERT_EQ(testsupport::runCommand({program, "-hub", "127.0.0.5", "-help"}, &output,
                                      {"SONVANE_ROOT=" + root.path()}),
              0);
    ASSERT_EQ(readFile(settings), "127.0.0.5");

    // Drops user, group and supplementary groups before the program starts. Switching to another
    // user needs root rights, so the test itself has to run as root.
    const std::vector<std::string> unprivileged = {"setpriv", "--reuid=65534", "--regid=65534",
                                                   "--clear-groups", program};
    struct Case {
        const char *name;
        std::vector<std::string> args;
    };
    // The order matters: the second case deletes the folders that hold the address the first one
    // checks.
    const Case cases[] = {
        {"existing folders", {"-hub", "127.0.0.9", "-help"}},
        {"missing folders", {"-hub", "127.0.0.9", "-install"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Chosen by the case's name, so renaming the case means changing this comparison too.
        if (std::string(c.name) == "missing folders") fs::remove_all(root.path() + "/etc");
        std::vector<std::string> argv = unprivileged;
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        // The exit code is 0 although storing fails; only the printed message tells of the
        // failure.
        ASSERT_EQ(testsupport::runCommand(argv, &output, {"SONVANE_ROOT=" + root.path()}), 0);
        EXPECT_NE(output.find("storing 127.0.0.9 IP address \nCannot store Hub address in "
                              "registry, retry with Administrator rights.\n"),
                  std::string::npos)
            << output;
        if (fs::exists(root.path() + "/etc"))
            EXPECT_EQ(readFile(settings), "127.0.0.5");
        else
            EXPECT_FALSE(fs::exists(settings));
    }
}
