// The manual page describes every command and every option that --help
// lists, so that it cannot fall behind the program.
#include "run_program.hpp"
#include "test_files.hpp"

#include <gtest/gtest.h>

#include <algorithm>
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

// The commands that `page`'s entries of `option` say they are for: the
// words of the parenthesis each entry's text starts with, "(convert, merge;
// pyramids only)"; "*" for an entry that names none (it is for all).
std::set<std::string> CommandsOfEntries(const std::string& page, const std::string& option)
{
    std::set<std::string> commands;
    const std::regex entry("\n\\.BR? ([^\n]*[ \"])?" + option + "([ ,\"][^\n]*)?\n");
    for (auto it = std::sregex_iterator(page.begin(), page.end(), entry); it != std::sregex_iterator(); ++it) {
        const std::size_t start = std::size_t(it->position() + it->length());
        const std::size_t end = std::min(page.find("\n.TP", start), page.size());
        std::string text = std::regex_replace(page.substr(start, end - start), std::regex("\\.[A-Z]+ "), "");
        const std::size_t open = text.find_first_not_of(" \n");
        if (open == std::string::npos || text[open] != '(') {
            commands.insert("*");
            continue;
        }
        const std::string named = text.substr(open, text.find(')', open) - open);
        const std::regex word("[a-z]+");
        for (auto w = std::sregex_iterator(named.begin(), named.end(), word); w != std::sregex_iterator(); ++w)
            commands.insert(w->str());
    }
    return commands;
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
            // And its entry is for this command too.
            const std::set<std::string> named = CommandsOfEntries(page, option);
            EXPECT_TRUE(named.contains("*") || named.contains(command))
                << command << " " << option << ": the manual page's entries are for " << testing::PrintToString(named);
        }
    }
    for (const std::string& option : OptionsIn(top.Out)) {
        ++checked;
        EXPECT_TRUE(HasEntry(page, option)) << option << " is not in the manual page";
    }
    // The listing was read: every command has options (--help at least).
    EXPECT_GE(checked, commands.size() + 2);
}
