// Obsolete option forms, read as the tools on this machine read them. Each
// line runs for real with FILE naming a file in the session that holds a
// mark, which shows the tool opens the word in FILE's place; the same line
// with FILE outside the session then asks while the conversation is tainted,
// and inside it still runs.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "everyday_session.hpp"
#include "policy_fixture.hpp"
#include "sessions/policy/allowlist.hpp"
#include "sessions/policy/shell_words.hpp"

using namespace pellora::sessions;

namespace {

std::string with_file(std::string line, const std::string& file) {
    for (std::size_t at; (at = line.find("FILE")) != std::string::npos;) line.replace(at, 4, file);
    return line;
}

// What the line prints, run by bash in `folder`.
std::string output_of(const std::string& line, const std::filesystem::path& folder) {
    return pellora::testing::shell_output("cd '" + folder.string() + "' && " + line + " </dev/null");
}

bool needs_approval(const PolicyContext& context, bool tainted, const std::string& line) {
    ShellLine parsed = split_shell_segments(line);
    EXPECT_EQ(parsed.segments.size(), 1u) << line;
    return segment_needs_approval(context, parsed.nested, tainted, {}, parsed.segments.at(0));
}

TEST(OptionParser, ObsoleteFormsNameTheFileTheToolOpens) {
    pellora::testing::PolicyPlaces places;
    // Twelve lines, as tail's "+" alone starts at the tenth; the last ends in
    // the mark, for the byte counts from the end.
    std::string marked;
    for (int line = 1; line < 12; ++line) marked += "MARK " + std::to_string(line) + "\n";
    std::ofstream(places.session / "marked.txt") << marked << "MARK\n";
    std::ofstream(places.session / "other.txt") << "other\n";
    const std::string outside = (places.temp.path() / "secret.txt").string();
    std::ofstream(outside) << "secret\n";

    const char* lines[] = {
        "head -48c FILE",      "head -2 FILE",      "head -3lv FILE",       "head -1k FILE",  "head -3 -c5 FILE",
        "tail -5c FILE",       "tail +1 FILE",      "tail -2l FILE",        "tail + FILE",    "tail -l FILE",
        "tail -b FILE",        "tail +2c -- FILE",  "uniq +2 FILE",         "uniq -1 FILE",   "uniq -1c FILE",
        "uniq FILE +2",        "sort +1 FILE",      "sort +0 -1 FILE",      "sort -r +1 FILE", "sort FILE +1",
        "diff -1u FILE other.txt", "grep -1e MARK FILE", "grep -2 MARK FILE",
    };
    auto context = places.context();
    for (const char* line : lines) {
        SCOPED_TRACE(line);
        EXPECT_NE(output_of(with_file(line, "marked.txt"), places.session).find("MARK"), std::string::npos)
            << output_of(with_file(line, "marked.txt"), places.session);
        EXPECT_FALSE(needs_approval(context, true, with_file(line, "marked.txt")));
        EXPECT_TRUE(needs_approval(context, true, with_file(line, outside)));
        EXPECT_FALSE(needs_approval(context, false, with_file(line, outside)));
    }
}

TEST(OptionParser, FormsThatFollowRunConfinedAndThoseTheToolRefusesAsk) {
    pellora::testing::PolicyPlaces places;
    auto context = places.context();
    // Following a file waits until a clock ends it: the confined line's.
    for (const char* line : {"tail -3f in.txt", "tail -f in.txt", "tail -bf in.txt", "tail +3f in.txt"}) {
        ShellLine parsed = split_shell_segments(line);
        EXPECT_EQ(segment_approval_need(context, false, false, {}, parsed.segments.at(0)), ApprovalNeed::NoneIfConfined)
            << line;
    }
    // Errors of the tools' (a count after the first word, too many files for
    // tail's form), and uniq's second file, which it writes.
    for (const char* line : {"head -3n in.txt", "head -c2 -3 in.txt", "tail -3 a b", "uniq -1 in.txt out.txt",
                             "uniq +2 in.txt out.txt"})
        EXPECT_TRUE(needs_approval(context, false, line)) << line;
    // "+3" with two files is tail's file named "+3", inside the session.
    EXPECT_FALSE(needs_approval(context, true, "tail +3 in.txt other.txt"));
}

}  // namespace
