#include "app/command_line.h"

#include <gtest/gtest.h>

#include <stdexcept>

using sonvane::CommandOutcome;

namespace {

class RecordingCommands : public sonvane::CommandHandlers {
  public:
    void installService() override { calls += "install;"; }
    void uninstallService() override { calls += "uninstall;"; }
    void startService() override { calls += "start;"; }
    void stopService() override { calls += "stop;"; }
    void storeHubAddress(const std::string &address) override {
        calls += "store " + address + ";";
        if (refuse) throw std::invalid_argument("refused");
    }
    std::string calls;
    bool refuse = false;
};

const std::string kUse = "Use sv.exe -help  for information about all options.\n";

std::string unknown(const std::string &word) {
    return kUse + "\nUnknown command : " + word + "\nuse sv.exe -help for available command list\n";
}

} // namespace

TEST(AppCommandLine, CarriesOutCommandsInOrderAndStopsWhereTheLineEnds) {
    struct Case {
        std::vector<std::u16string> args;
        std::string calls;
        std::string output;
        CommandOutcome outcome;
    };
    const Case cases[] = {
        {{}, "", kUse, CommandOutcome::Run},
        {{u"-Install", u"-START"}, "install;start;", kUse, CommandOutcome::End},
        {{u"-uninstall", u"-stop"}, "uninstall;stop;", kUse, CommandOutcome::End},
        {{u"-Hub", u"127.0.0.5"},
         "store 127.0.0.5;",
         kUse + "storing 127.0.0.5 IP address \n",
         CommandOutcome::Run},
        // The address is taken as typed, even when it looks like a command word.
        {{u"-hub", u"-Install"},
         "store -Install;",
         kUse + "storing -Install IP address \n",
         CommandOutcome::Run},
        {{u"-hub", u"A", u"-hub", u"B"},
         "store A;store B;",
         kUse + "storing A IP address \nstoring B IP address \n",
         CommandOutcome::Run},
        {{u"-hub", u"A", u"-install"},
         "store A;install;",
         kUse + "storing A IP address \n",
         CommandOutcome::End},
        {{u"-install", u"-hub"},
         "install;",
         kUse + "\nno address after -hub command\n",
         CommandOutcome::End},
        {{u"-foo", u"-install"}, "", unknown("-FOO"), CommandOutcome::End},
        {{u"-install", u"-foo"}, "install;", unknown("-FOO"), CommandOutcome::End},
        {{u"-helpme"}, "", unknown("-HELPME"), CommandOutcome::End},
        {{u"help"}, "", unknown("HELP"), CommandOutcome::End},
        {{u""}, "", unknown(""), CommandOutcome::End},
        // Only a to z change case: a dotless i or a long s never becomes a command letter,
        // and a unit whose low byte is a letter does not stand for that letter.
        {{u"-\u0131nstall"}, "", unknown("-\x31NSTALL"), CommandOutcome::End},
        {{u"-\u017Ftart"}, "", unknown("-\x7FTART"), CommandOutcome::End},
        {{u"-h\u0155b", u"x"}, "", unknown("-HUB"), CommandOutcome::End},
        {{u"-st\u00E4rt"}, "", unknown("-ST\xE4RT"), CommandOutcome::End},
    };
    for (const Case &c : cases) {
        std::vector<std::u16string> args = {u"C:\\Program Files\\Sonvane/sv.exe"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(testing::PrintToString(c.output));
        std::string output;
        sonvane::Console console(&output);
        RecordingCommands commands;
        EXPECT_EQ(sonvane::processCommandLine(args, console, commands), c.outcome);
        EXPECT_EQ(commands.calls, c.calls);
        EXPECT_EQ(output, c.output);
    }
}

TEST(AppCommandLine, HelpEndsTheLineAfterWhatCameBefore) {
    std::string output;
    sonvane::Console console(&output);
    RecordingCommands commands;
    EXPECT_EQ(sonvane::processCommandLine({u"sv.exe", u"-start", u"-HeLp", u"-install"}, console,
                                          commands),
              CommandOutcome::End);
    EXPECT_EQ(commands.calls, "start;");
    EXPECT_EQ(output, kUse + sonvane::helpText("sv.exe"));
}

TEST(AppCommandLine, RefusedStorePrintsTheReasonAndGoesOn) {
    std::string output;
    sonvane::Console console(&output);
    RecordingCommands commands;
    commands.refuse = true;
    EXPECT_EQ(sonvane::processCommandLine({u"sv", u"-hub", u"A", u"-stop"}, console, commands),
              CommandOutcome::End);
    EXPECT_EQ(commands.calls, "store A;stop;");
    EXPECT_EQ(output, "Use sv -help  for information about all options.\n"
                      "storing A IP address \nrefused\n");
}

TEST(AppCommandLine, ProgramNameIsTheLastPathComponent) {
    EXPECT_EQ(sonvane::programName(u"C:\\x\\y/sonvane.exe"), u"sonvane.exe");
    EXPECT_EQ(sonvane::programName(u"/usr/bin/sonvane"), u"sonvane");
    EXPECT_EQ(sonvane::programName(u"sonvane"), u"sonvane");
}
