// qv70d's man page, its --help and its bash completion name the same
// options, and the same faults of the virtual scanner.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "server_process.h"

namespace {

// The long options named in text: "--name" (roff writes "\-\-name").
std::set<std::string> LongOptions(const std::string& written) {
    std::string text;
    for (size_t i = 0; i < written.size(); ++i)
        if (!(written[i] == '\\' && i + 1 < written.size() && written[i + 1] == '-'))
            text += written[i];
    std::set<std::string> names;
    for (size_t at = text.find("--"); at != std::string::npos; at = text.find("--", at + 2)) {
        size_t end = text.find_first_not_of("abcdefghijklmnopqrstuvwxyz-", at + 2);
        std::string name = text.substr(at + 2, end - at - 2);
        if (!name.empty()) names.insert(name);
    }
    return names;
}

// The text from the first place of from to the first end after it.
std::string Between(const std::string& text, const std::string& from, const std::string& end) {
    size_t at = text.find(from);
    if (at == std::string::npos) return "";
    size_t stop = text.find(end, at + from.size());
    return text.substr(at, stop == std::string::npos ? std::string::npos : stop - at);
}

// The words of text made of lowercase letters and dashes, options left out.
std::set<std::string> Words(const std::string& text) {
    std::string plain;
    for (size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '-'))
            plain +=
                std::islower(static_cast<unsigned char>(text[i])) || text[i] == '-' ? text[i] : ' ';
    std::istringstream in(plain);
    std::set<std::string> words;
    for (std::string word; in >> word;)
        if (word[0] != '-') words.insert(word);
    return words;
}

TEST(Documentation, TheManPageTheHelpAndTheCompletionListTheSameOptions) {
    char pattern[] = "/tmp/qv70d-help-XXXXXX";
    int fd = mkstemp(pattern);
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_EQ(RunProgram({QV70D_PATH, "--help"}, pattern, 20), 0);
    std::string help = ReadFile(pattern);
    std::remove(pattern);
    std::string man = ReadFile(std::string(QV70_SOURCE_DIR) + "/packaging/man/qv70d.1");
    std::string completion =
        ReadFile(std::string(QV70_SOURCE_DIR) + "/packaging/bash-completion/qv70d");

    std::set<std::string> helped = LongOptions(help);
    EXPECT_GT(helped.size(), 15u) << help; // the help was read
    EXPECT_EQ(LongOptions(Between(man, ".SH OPTIONS", ".SH ")), helped);
    EXPECT_EQ(LongOptions(Between(completion, "if [[ $cur == -* ]]", "fi\n")), helped);

    // The faults: as --help lists them after "FAULT:{", in the man page's
    // entry and in the completion's list.
    std::set<std::string> faults = Words(Between(help, "FAULT:{", "}").substr(7));
    EXPECT_GT(faults.size(), 2u) << help;
    std::set<std::string> inMan = Words(Between(man, ".BI \\-\\-virtual\\-fault", ".TP"));
    for (const char* word :
         {"a", "fault", "of", "the", "virtual", "scanner", "or", "bi", "b", "br"})
        inMan.erase(word);
    EXPECT_EQ(inMan, faults);
    std::string completed = Between(Between(completion, "--virtual-fault)", "return"), "-W '", "'");
    EXPECT_EQ(Words(completed.substr(3)), faults);
}

} // namespace
