// The manual page describes every command and every option that --help
// lists, so that it cannot fall behind the program.
#include "run_program.hpp"
#include "test_files.hpp"

#include <gtest/gtest.h>
#include <regex>
#include <set>

namespace {

// The page's source with roff's escaped hyphens ("\-") as plain ones.
std::string ManPageText()
{
    const auto bytes = ReadAll(TESSARAN_CLI_MAN);
    std::string text(bytes.begin(), bytes.end());
    for (std::size_t at; (at = text.find("\\-")) != std::string::npos;) text.erase(at, 1);
    return text;
}

// The options a --help text lists: "--long" and "-s" at the start of an
// option line or after a comma.
std::set<std::string> OptionsIn(const std::string& help)
{
    std::set<std::string> options;
    const std::regex option(R"((?:^|[\s,])(--?[A-Za-z][A-Za-z0-9-]*))");
    for (auto it = std::sregex_iterator(help.begin(), help.end(), option); it != std::sregex_iterator(); ++it)
        options.insert((*it)[1]);
    return options;
}

// Whether `page` describes `option` under OPTIONS: an entry's first line
// (".B" or ".BR") that names it, alone or beside its other spelling.
bool HasEntry(const std::string& page, const std::string& option)
{
    return std::regex_search(page, std::regex("\n\\.BR? ([^\n]*[ \"])?" + option + "([ ,\"][^\n]*)?\n"));
}

} // namespace

TEST(CliManPage, DescribesEveryCommandAndEveryOptionThatHelpLists)
{
    const std::string page = ManPageText();
    const std::vector<std::string> commands = {"info", "convert", "tile", "merge", "preview"};
    const TProgramRun top = RunProgram(TESSARAN_CLI, {"--help"});
    ASSERT_EQ(top.ExitCode, 0);
    std::size_t checked = 0;
    for (const std::string& command : commands) {
        ASSERT_NE(top.Out.find(command), std::string::npos) << command;
        EXPECT_TRUE(std::regex_search(page, std::regex("\n\\.BI \"?" + command + "[ \"]")))
            << command << " has no entry under COMMANDS";
        const TProgramRun help = RunProgram(TESSARAN_CLI, {command, "--help"});
        ASSERT_EQ(help.ExitCode, 0) << command;
        for (const std::string& option : OptionsIn(help.Out)) {
            ++checked;
            EXPECT_TRUE(HasEntry(page, option)) << command << " " << option << " is not in the manual page";
        }
    }
    for (const std::string& option : OptionsIn(top.Out)) {
        ++checked;
        EXPECT_TRUE(HasEntry(page, option)) << option << " is not in the manual page";
    }
    // The listing was read: every command has options (--help at least).
    EXPECT_GE(checked, commands.size() + 2);
}
