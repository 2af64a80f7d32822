// Both programs at a terminal (a pseudo-terminal): a refused answer or file
// is explained and asked again, so one typo costs one answer; with libedit
// the answer is edited on its line, recalled from earlier answers and
// completed with Tab. The same answers from a pipe end the run at the first
// refusal, exit status 2. No image is ever written to the terminal, and a
// signal that ends the program at a prompt leaves the terminal's modes as
// the program found them.
#include <gtest/gtest.h>
#include <locale.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>

#include <string>
#include <vector>

#include "tests/run_program.hpp"

namespace {

using test::bytes;
using test::keystrokes;
using test::pgm;
using test::read_file;
using test::run_at_terminal;
using test::scratch_directory;
using test::write_file;

const std::string input_prompt = "input image:                      ";
const std::string choice_prompt = "your choice:                      ";
const std::string size_prompt = "size m of (2m+1) * (2m+1) mask:   ";
const std::string factor_prompt = "enhancement factor (>0)           ";
const std::string smallest_prompt = "smallest grey value:              ";
const std::string largest_prompt = "largest  grey value:              ";
const std::string output_prompt = "output image:                     ";
const std::string gorsel_menu =
    "goal:                             \n  (0) dilation                    \n  (1) erosion                     \n"
    "  (2) closing                     \n  (3) opening                     \n  (4) white top hat               \n"
    "  (5) black top hat               \n  (6) selfdual top hat            \n  (7) contrast enhancement        \n";
const std::string tavin_menu =
    "available point transformations:\n(0) affine rescaling\n(1) gamma correction\n(2) histogram equalization\n";

const std::string ramp = pgm(3, 3, bytes({10, 20, 30, 40, 50, 60, 70, 80, 90}));

struct typo_case {
    const char* name;
    std::string program;
    std::vector<keystrokes> typing;  // what the program says from the input prompt on, and the answer typed after it
    std::string ending;              // what it says after the last answer
    std::string written;             // out.pgm afterwards
};

std::string refusal(const std::string& prompt, const std::string& problem, const std::string& answer) {
    std::string question = prompt.substr(0, prompt.find_last_not_of(' ') + 1);
    return "the answer to \"" + question + "\" " + problem + ": \"" + answer + "\"\n";
}

const std::string missing_input = "cannot read input image \"missing.pgm\": cannot open: No such file or directory\n";
const std::string missing_folder = "cannot write output image \"none/out.pgm\": cannot create: No such file or directory\n";

// A typo at every prompt of a dialogue, each followed by the right answer.
const std::vector<typo_case> typo_cases = {
    {"gorsel contrast enhancement", GORSEL_EXECUTABLE,
     {{input_prompt, "missing.pgm\r"},
      {missing_input + input_prompt, "ramp.pgm\r"},
      {gorsel_menu + choice_prompt, "x\r"},
      {refusal(choice_prompt, "is not a number", "x") + choice_prompt, "\r"},
      {refusal(choice_prompt, "is not a number", "") + choice_prompt, "8\r"},
      {refusal(choice_prompt, "is not on the menu", "8") + choice_prompt, "7\r"},
      {size_prompt, "-1\r"},
      {refusal(size_prompt, "must be 0 or more", "-1") + size_prompt, "99999999999999999999\r"},
      {refusal(size_prompt, "is too large", "99999999999999999999") + size_prompt, "1\r"},
      {factor_prompt, ".\r"},
      {refusal(factor_prompt, "is not a number", ".") + factor_prompt, "0.5\r"},
      {output_prompt, "\r"},
      {refusal(output_prompt, "is no file name", "") + output_prompt, "none/out.pgm\r"},
      // The statistics come once, before the first try at writing.
      {"\nminimum:         -10.00 \nmaximum:         110.00 \nmean:             50.00 \nvariance:       1500.00 \n\n" +
           missing_folder + output_prompt,
       "out.pgm\r"}},
     "output image out.pgm successfully written\n\n",
     "P5 \n# contrast enhancement\n# initial image:   ramp.pgm\n# struct. element: square\n# size:            3 * 3\n"
     "# enhancement:     0.50\n3 3 \n255\n" + bytes({0, 5, 20, 35, 50, 65, 80, 95, 110})},
    {"tavin affine rescaling", TAVIN_EXECUTABLE,
     {{input_prompt, "missing.pgm\r"},
      {missing_input + input_prompt, "ramp.pgm\r"},
      {tavin_menu + choice_prompt, "zero\r"},
      {refusal(choice_prompt, "is not a number", "zero") + choice_prompt, "-1\r"},
      {refusal(choice_prompt, "is not on the menu", "-1") + choice_prompt, "0\r"},
      {smallest_prompt, "low\r"},
      {refusal(smallest_prompt, "is not a number", "low") + smallest_prompt, "0\r"},
      {largest_prompt, "\r"},
      {refusal(largest_prompt, "is not a number", "") + largest_prompt, "160\r"},
      {output_prompt, "none/out.pgm\r"},
      {"\n" + missing_folder + output_prompt, "out.pgm\r"}},
     "output image out.pgm successfully written\n\n",
     "P5 \n# input image:  ramp.pgm\n# affine rescaling\n# a:   0.00\n# b: 160.00\n3 3 \n255\n" +
         bytes({0, 20, 40, 60, 80, 100, 120, 140, 160})},
};

// Only standard input is the terminal here, so the transcript is exactly what
// the program wrote, with no echo and no editing. A choice outside the menu
// is a typo like any other there.
TEST(AtTheTerminal, ATypoAtEachPromptIsAskedAgainAndTheRunCompletes) {
    for (const typo_case& c : typo_cases) {
        scratch_directory dir;
        write_file(dir / "ramp.pgm", ramp);
        auto run = run_at_terminal(c.program, {.typing = c.typing, .directory = dir.path, .output_to_terminal = false});
        std::string expected;
        for (const keystrokes& step : c.typing) expected += step.after;
        expected += c.ending;
        EXPECT_FALSE(run.stalled) << c.name << ": " << run.output;
        EXPECT_EQ(run.exit_status, 0) << c.name;
        EXPECT_EQ(run.output.substr(run.output.find(input_prompt)), expected) << c.name;
        EXPECT_EQ(read_file(dir / "out.pgm"), c.written) << c.name;
        EXPECT_EQ(test::directory_entries(dir.path), (std::vector<std::string>{"out.pgm", "ramp.pgm"})) << c.name;
    }
}

// From a pipe the first typo ends the run, as it always has.
TEST(AtTheTerminal, TheSameAnswersFromAPipeEndTheRunAtTheFirstTypo) {
    for (const typo_case& c : typo_cases) {
        scratch_directory dir;
        write_file(dir / "ramp.pgm", ramp);
        std::string answers;
        for (const keystrokes& step : c.typing) answers += step.keys.substr(0, step.keys.size() - 1) + "\n";
        auto run = test::run_program(c.program, {.answers = answers, .directory = dir.path});
        EXPECT_EQ(run.exit_status, 2) << c.name;
        EXPECT_EQ(run.output.substr(run.output.find(input_prompt)), input_prompt + missing_input) << c.name;
        EXPECT_EQ(test::directory_entries(dir.path), std::vector<std::string>{"ramp.pgm"}) << c.name;
    }
}

TEST(AtTheTerminal, EndOfInputStillEndsTheRun) {
    for (bool editing : {false, true}) {
        if (editing && !GREY_HAVE_LIBEDIT) continue;
        scratch_directory dir;
        write_file(dir / "ramp.pgm", ramp);
        // Ctrl-D after a refused answer: no second chance at the end of input.
        auto run = run_at_terminal(GORSEL_EXECUTABLE, {.typing = {{"input image:", "ramp.pgm\r"},
                                                               {"your choice:", "x\r"},
                                                               {"is not a number: \"x\"", ""},
                                                               {"your choice:", "\x04"}},
                                                    .directory = dir.path,
                                                    .output_to_terminal = editing,
                                                    .keys_in_raw_mode = editing});
        const char* where = editing ? "edited" : "not edited";
        EXPECT_FALSE(run.stalled) << where << ": " << run.output;
        EXPECT_EQ(run.exit_status, 2) << where;
        // The terminal turns each line feed into a carriage return and a line feed.
        const std::string line_end = editing ? "\r\n" : "\n";
        EXPECT_TRUE(run.output.ends_with(line_end + "no answer to \"your choice:\": input ended" + line_end))
            << where << ": " << run.output;
        if (!editing) {
            EXPECT_TRUE(run.output.ends_with(choice_prompt + "\nno answer to \"your choice:\": input ended\n"));
        }
        EXPECT_EQ(test::directory_entries(dir.path), std::vector<std::string>{"ramp.pgm"}) << where;
    }
}

struct editing_case {
    const char* name;
    std::vector<std::string> keys;  // at the input, choice, size and output prompt of gorsel
    std::string written;            // the file that the run writes
    std::string comments;           // its comment lines
};

const std::string left = "\x1b[D", up = "\x1b[A", home = "\x1b[H", end = "\x1b[F", backspace = "\x7f";

// Both standard input and output are the terminal, so libedit edits the
// answers. The run starts in a directory of the test's own, where two names
// begin with "c", so that completion must go on from all that was typed,
// and a hidden one that only a typed dot offers; a folder of one name and
// one hidden name, which nothing typed leaves to the first.
TEST(AtTheTerminal, AnswersAreEditedRecalledAndCompleted) {
    if (!GREY_HAVE_LIBEDIT) GTEST_SKIP() << "built without libedit (libedit-dev): answers are not edited";
    scratch_directory dir;
    write_file(dir / "ramp.pgm", ramp);
    ASSERT_EQ(mkdir((dir / "sub").c_str(), 0777), 0);
    ASSERT_EQ(mkdir((dir / "pictures").c_str(), 0777), 0);
    write_file(dir / "pictures/coins.pgm", ramp);
    write_file(dir / "pictures/camera.pgm", "");
    write_file(dir / "pictures/.hidden.pgm", ramp);
    ASSERT_EQ(mkdir((dir / "one").c_str(), 0777), 0);
    write_file(dir / "one/shown.pgm", ramp);
    write_file(dir / "one/.kept.pgm", ramp);
    const std::string ramp_path = dir / "ramp.pgm", out = dir / "out.pgm";
    const std::string ramp_line = "# initial image:   " + ramp_path + "\n# struct. element: square\n";
    const editing_case cases[] = {
        {"Tab completes a file's name, adding no blank", {"pictures/co\t", "0", "1", out}, out,
         "# dilation\n# initial image:   pictures/coins.pgm\n# struct. element: square\n# size:            3 * 3\n"},
        {"Left then a digit goes before the last one", {ramp_path, "0", "1" + left + "2", out}, out,
         "# dilation\n" + ramp_line + "# size:            43 * 43\n"},
        {"Home, End and Backspace mend the answer", {ramp_path, "9" + home + "3" + end + backspace, "1", out}, out,
         "# opening\n" + ramp_line + "# size:            3 * 3\n"},
        {"Up brings back the answer before", {ramp_path, "2", up, out}, out,
         "# closing\n" + ramp_line + "# size:            5 * 5\n"},
        {"Tab completes a folder with its slash at the output prompt", {ramp_path, "0", "0", dir.path + "/su\tout.pgm"},
         dir / "sub/out.pgm", "# dilation\n" + ramp_line + "# size:            1 * 1\n"},
        {"Tab completes a hidden file's name once its dot is typed", {"pictures/.h\t", "0", "1", out}, out,
         "# dilation\n# initial image:   pictures/.hidden.pgm\n# struct. element: square\n# size:            3 * 3\n"},
        {"Tab after a folder's slash offers its one name that is not hidden", {"one/\t", "0", "1", out}, out,
         "# dilation\n# initial image:   one/shown.pgm\n# struct. element: square\n# size:            3 * 3\n"},
    };
    // The editor draws a prompt's padding as a cursor move, so wait for its words.
    const std::string prompts[] = {"input image:", "your choice:", "size m of (2m+1) * (2m+1) mask:", "output image:"};
    // A configuration file that would turn Tab into Backspace, were it read;
    // and the run must leave no history file beside it.
    scratch_directory home;
    write_file(home / ".editrc", "bind ^I ed-delete-prev-char\n");
    for (const editing_case& c : cases) {
        std::vector<keystrokes> typing;
        for (int k = 0; k < 4; ++k) typing.push_back({prompts[k], c.keys[k] + "\r"});
        auto run = run_at_terminal(GORSEL_EXECUTABLE, {.typing = typing, .directory = dir.path, .home = home.path, .keys_in_raw_mode = true});
        EXPECT_FALSE(run.stalled) << c.name << ": " << run.output;
        EXPECT_EQ(run.exit_status, 0) << c.name << ": " << run.output;
        // The editor rings the bell for a key it could not carry out.
        EXPECT_EQ(run.output.find('\a'), std::string::npos) << c.name << ": " << run.output;
        std::string written = read_file(c.written);
        EXPECT_EQ(written.substr(0, 4 + c.comments.size()), "P5 \n" + c.comments) << c.name;
        std::remove(c.written.c_str());
    }
    EXPECT_EQ(test::directory_entries(home.path), std::vector<std::string>{".editrc"});
}

// What a progress line puts on the terminal: the label and each percentage
// drawn over the one before, then blanks over all of it, the cursor back at
// the start of the line.
std::string progress_shown(const std::string& label, const std::vector<int>& percents) {
    std::string drawn;
    for (int percent : percents) {
        std::string number = std::to_string(percent);
        drawn += "\r" + label + "  " + std::string(3 - number.size(), ' ') + number + " %";
    }
    return drawn + "\r" + std::string(label.size() + 7, ' ') + "\r";
}

// Each operation's progress counts its erosions and dilations, then the
// statistics, as steps of one line.
TEST(AtTheTerminal, EachOperationsProgressStepsThroughItsFiltersAndTheStatistics) {
    scratch_directory dir;
    write_file(dir / "ramp.pgm", ramp);
    const struct {
        std::string word, label;
        std::vector<int> percents;
    } operations[] = {
        {"dilation", "dilation", {50, 100}},
        {"erosion", "erosion", {50, 100}},
        {"closing", "closing", {33, 66, 100}},
        {"opening", "opening", {33, 66, 100}},
        {"white-top-hat", "white top hat", {33, 66, 100}},
        {"black-top-hat", "black top hat", {33, 66, 100}},
        {"selfdual-top-hat", "selfdual top hat", {20, 40, 60, 80, 100}},
    };
    for (const auto& op : operations) {
        auto run = run_at_terminal(GORSEL_EAGER_PROGRESS_EXECUTABLE,
                                   {.arguments = {op.word, "ramp.pgm"}, .directory = dir.path, .output_to_terminal = false});
        EXPECT_FALSE(run.stalled) << op.word;
        EXPECT_EQ(run.exit_status, 0) << op.word << ": " << run.screen;
        EXPECT_EQ(run.screen, progress_shown("reading", {100}) + progress_shown(op.label, op.percents) +
                                  progress_shown("writing", {100}))
            << op.word;
    }
}

struct refused_terminal_case {
    const char* name;
    std::vector<std::string> arguments;
    std::string error;
};

// The variants whose progress shows from the first unit of work stand for a
// large image, whose progress shows after half a second: the reading and
// the writing in one strip each, the contrast enhancement in its four
// filters and the statistics.
TEST(AtTheTerminal, ProgressIsShownThereAndErasedAndAnImageIsNeverWrittenThere) {
    scratch_directory dir;
    write_file(dir / "ramp.pgm", ramp);
    const std::vector<std::string> enhancing = {"contrast-enhancement", "-f", "0.5", "-s", "ramp.pgm"};
    const std::string statistics =
        "minimum:         -10.00 \nmaximum:         110.00 \nmean:             50.00 \nvariance:       1500.00 \n\n";
    auto at_terminal = run_at_terminal(GORSEL_EAGER_PROGRESS_EXECUTABLE,
                                       {.arguments = enhancing, .directory = dir.path, .output_to_terminal = false});
    EXPECT_FALSE(at_terminal.stalled);
    EXPECT_EQ(at_terminal.exit_status, 0) << at_terminal.screen;
    // The terminal ends each line with a carriage return as well.
    std::string statistics_on_screen = statistics;
    for (std::size_t at = 0; (at = statistics_on_screen.find('\n', at)) != std::string::npos; at += 2)
        statistics_on_screen.insert(at, "\r");
    EXPECT_EQ(at_terminal.screen, progress_shown("reading", {100}) +
                                      progress_shown("contrast enhancement", {20, 40, 60, 80, 100}) +
                                      statistics_on_screen + progress_shown("writing", {100}));
    EXPECT_TRUE(at_terminal.output.starts_with("P5 \n# contrast enhancement\n")) << at_terminal.output;

    // Standard error a pipe: the statistics alone, and the same image.
    auto piped = test::run_program(GORSEL_EAGER_PROGRESS_EXECUTABLE,
                                   {.arguments = enhancing, .directory = dir.path, .capture_errors = true});
    EXPECT_EQ(piped.exit_status, 0);
    EXPECT_EQ(piped.errors, statistics);
    EXPECT_EQ(piped.output, at_terminal.output);
    // So is tavin's, which then says nothing at all.
    auto tavin_piped = test::run_program(TAVIN_EAGER_PROGRESS_EXECUTABLE, {.arguments = {"equalize", "ramp.pgm"},
                                                                         .directory = dir.path, .capture_errors = true});
    EXPECT_EQ(tavin_piped.exit_status, 0);
    EXPECT_EQ(tavin_piped.errors, "");
    EXPECT_TRUE(tavin_piped.output.starts_with("P5 \n# input image:  ramp.pgm\n")) << tavin_piped.output;

    // The dialogue shows it on the terminal, between the empty line after the
    // last answer and the confirmation; piped, its transcript is the plain
    // program's, byte for byte.
    auto dialogue = run_at_terminal(TAVIN_EAGER_PROGRESS_EXECUTABLE,
                                    {.typing = {{"input image:", "ramp.pgm\r"}, {"your choice:", "2\r"}, {"output image:", "out.pgm\r"}},
                                     .directory = dir.path});
    EXPECT_FALSE(dialogue.stalled) << dialogue.output;
    EXPECT_EQ(dialogue.exit_status, 0) << dialogue.output;
    EXPECT_NE(dialogue.output.find(progress_shown("histogram equalization", {50, 100}) + progress_shown("writing", {100}) +
                                   "output image out.pgm successfully written\r\n"),
              std::string::npos)
        << dialogue.output;
    const std::string answers = "ramp.pgm\n2\nout.pgm\n";
    auto eager = test::run_program(TAVIN_EAGER_PROGRESS_EXECUTABLE, {.answers = answers, .directory = dir.path});
    auto plain = test::run_program(TAVIN_EXECUTABLE, {.answers = answers, .directory = dir.path});
    EXPECT_EQ(eager.output, plain.output);
    EXPECT_EQ(eager.output.find('%'), std::string::npos) << eager.output;

    // An image never goes to the terminal, nor is one read from it.
    const refused_terminal_case refused[] = {
        {"no OUTPUT", {"erosion", "ramp.pgm"},
         "gorsel: an image is not written to a terminal: name an OUTPUT file or redirect standard output (> out.pgm)\r\n"},
        {"the terminal named", {"erosion", "ramp.pgm", "/dev/tty"},
         "gorsel: an image is not written to a terminal: name an OUTPUT file or redirect standard output (> out.pgm)\r\n"},
        {"no INPUT", {"erosion", "-", "out.pgm"},
         "gorsel: standard input is a terminal, and an image is not typed: name an INPUT file or pipe an image in\r\n"},
    };
    for (const refused_terminal_case& c : refused) {
        auto run = run_at_terminal(GORSEL_EXECUTABLE, {.arguments = c.arguments, .directory = dir.path});
        EXPECT_FALSE(run.stalled) << c.name;
        EXPECT_EQ(run.exit_status, 2) << c.name;
        EXPECT_EQ(run.output, c.error) << c.name;
        EXPECT_EQ(test::directory_entries(dir.path), (std::vector<std::string>{"out.pgm", "ramp.pgm"})) << c.name;
    }
}

// Whether the C library of this machine has the locale `name`.
bool locale_installed(const char* name) {
    locale_t locale = newlocale(LC_ALL_MASK, name, nullptr);
    if (locale == nullptr) return false;
    freelocale(locale);
    return true;
}

const char* const utf8_locale = "C.UTF-8";

struct terminal_name_case {
    std::string name;         // answered at the output prompt
    bool output_to_terminal;  // standard output the terminal too, or a pipe
};

// The dialogue never writes an image to a terminal either, however the
// terminal is named: the name is refused with one line and asked for again.
TEST(AtTheTerminal, TheDialogueWritesNoImageToATerminal) {
    const terminal_name_case cases[] = {
        {"/dev/tty", false},
        {"/dev/stdout", true},
        {"/dev/fd/0", false},
        {"/proc/self/fd/1", true},
    };
    for (const terminal_name_case& c : cases) {
        scratch_directory dir;
        write_file(dir / "ramp.pgm", ramp);
        const std::string refusal =
            "cannot write output image \"" + c.name + "\": it is a terminal, and an image is not written to a terminal";
        auto run = run_at_terminal(GORSEL_EXECUTABLE, {.typing = {{"input image:", "ramp.pgm\r"},
                                                                  {"your choice:", "1\r"},
                                                                  {"mask:", "1\r"},
                                                                  {"output image:", c.name + "\r"},
                                                                  {refusal, ""},
                                                                  {"output image:", "out.pgm\r"}},
                                                       .directory = dir.path,
                                                       .output_to_terminal = c.output_to_terminal});
        EXPECT_FALSE(run.stalled) << c.name << ": " << run.output;
        EXPECT_EQ(run.exit_status, 0) << c.name;
        EXPECT_EQ(run.output.find("P5 \n"), std::string::npos) << c.name;
        EXPECT_EQ(run.screen.find("P5 \n"), std::string::npos) << c.name;
        EXPECT_NE(run.output.find("output image out.pgm successfully written"), std::string::npos) << c.name;
        EXPECT_EQ(test::directory_entries(dir.path), (std::vector<std::string>{"out.pgm", "ramp.pgm"})) << c.name;
    }
}

struct undecodable_case {
    const char* name;
    std::string locale;
    std::string typed;  // at the output prompt, before Enter
};

// An empty line typed to the editor is an answer like any other, refused
// and asked for again; only the end of input ends the run.
TEST(AtTheTerminal, AnEmptyEditedAnswerIsAskedAgain) {
    if (!GREY_HAVE_LIBEDIT) GTEST_SKIP() << "built without libedit (libedit-dev): answers are not edited";
    scratch_directory dir;
    write_file(dir / "ramp.pgm", ramp);
    auto run = run_at_terminal(GORSEL_EXECUTABLE, {.typing = {{"input image:", "ramp.pgm\r"},
                                                              {"your choice:", "1\r"},
                                                              {"mask:", "1\r"},
                                                              {"output image:", "\r"},
                                                              {"is no file name", ""},
                                                              {"output image:", "out.pgm\r"}},
                                                   .directory = dir.path});
    EXPECT_FALSE(run.stalled) << run.output;
    EXPECT_EQ(run.exit_status, 0) << run.output;
    EXPECT_EQ(test::directory_entries(dir.path), (std::vector<std::string>{"out.pgm", "ramp.pgm"}));
}

// A name whose bytes the editor cannot hold in the terminal's encoding is
// refused and asked for again, never written under a name with those bytes
// dropped (café.pgm as caf.pgm, 日本.pgm as the hidden .pgm). Bytes that
// decode are kept exactly.
TEST(AtTheTerminal, ANameTheEditorCannotKeepIsAskedAgain) {
    if (!GREY_HAVE_LIBEDIT) GTEST_SKIP() << "built without libedit (libedit-dev): answers are not edited";
    const undecodable_case cases[] = {
        {"UTF-8 in the C locale", "C", "caf\xc3\xa9.pgm"},
        {"Japanese in the C locale", "C", "\xe6\x97\xa5\xe6\x9c\xac.pgm"},
        {"Latin-1 in a UTF-8 locale", utf8_locale, "caf\xe9.pgm"},
    };
    // Without the UTF-8 locale its rows cannot be set up; the others still run.
    const bool have_utf8 = locale_installed(utf8_locale);
    const std::string refusal = "the answer to \"output image:\" holds bytes that the terminal's character encoding cannot keep";
    for (const undecodable_case& c : cases) {
        if (c.locale == utf8_locale && !have_utf8) continue;
        scratch_directory dir;
        write_file(dir / "ramp.pgm", ramp);
        write_file(dir / "caf.pgm", "precious");
        auto run = run_at_terminal(GORSEL_EXECUTABLE, {.typing = {{"input image:", "ramp.pgm\r"},
                                                                  {"your choice:", "1\r"},
                                                                  {"mask:", "1\r"},
                                                                  {"output image:", c.typed + "\r"},
                                                                  {refusal, ""},
                                                                  {"output image:", "good.pgm\r"}},
                                                       .directory = dir.path,
                                                       .locale = c.locale});
        EXPECT_FALSE(run.stalled) << c.name << ": " << run.output;
        EXPECT_EQ(run.exit_status, 0) << c.name << ": " << run.output;
        EXPECT_EQ(test::directory_entries(dir.path), (std::vector<std::string>{"caf.pgm", "good.pgm", "ramp.pgm"})) << c.name;
        EXPECT_EQ(read_file(dir / "caf.pgm"), "precious") << c.name;
    }
    if (!have_utf8)
        GTEST_SKIP() << "the locale " << utf8_locale << " is not installed here: Latin-1 refused in it, and UTF-8 "
                     << "kept in it, are not tried";
    // Where the encoding holds them, the same bytes are the name.
    scratch_directory dir;
    write_file(dir / "ramp.pgm", ramp);
    auto run = run_at_terminal(GORSEL_EXECUTABLE, {.typing = {{"input image:", "ramp.pgm\r"},
                                                              {"your choice:", "1\r"},
                                                              {"mask:", "1\r"},
                                                              {"output image:", "caf\xc3\xa9.pgm\r"}},
                                                   .directory = dir.path,
                                                   .locale = utf8_locale});
    EXPECT_EQ(run.exit_status, 0) << run.output;
    EXPECT_EQ(test::directory_entries(dir.path), (std::vector<std::string>{"caf\xc3\xa9.pgm", "ramp.pgm"}));
}

// Tab lists names that go on from the typed start with their control bytes
// escaped: a name cannot clear the screen or set the terminal's title.
TEST(AtTheTerminal, CompletionListsControlBytesEscaped) {
    if (!GREY_HAVE_LIBEDIT) GTEST_SKIP() << "built without libedit (libedit-dev): answers are not edited";
    scratch_directory dir;
    write_file(dir / "ramp.pgm", ramp);
    write_file(dir / "ax\x1b[2J.pgm", "");
    write_file(dir / "ay\x1b]0;owned\x07.pgm", "");
    auto run = run_at_terminal(GORSEL_EXECUTABLE, {.typing = {{"input image:", "ramp.pgm\r"},
                                                              {"your choice:", "1\r"},
                                                              {"mask:", "1\r"},
                                                              {"output image:", "a\t"},
                                                              {"ay\\x1b]0;owned\\a.pgm", "\x7fgood.pgm\r"}},
                                                   .directory = dir.path});
    EXPECT_FALSE(run.stalled) << run.output;
    EXPECT_EQ(run.exit_status, 0) << run.output;
    EXPECT_NE(run.output.find("ax\\x1b[2J.pgm"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("\x1b[2J"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("\x1b]0;"), std::string::npos) << run.output;
    EXPECT_TRUE(test::file_exists(dir / "good.pgm"));
}

// A signal that ends the program while an answer is edited (the editor
// holds the terminal without echo, a key at a time) first gives the terminal
// back its modes as the program found them, and the program still ends by
// that signal. The editor itself does so for SIGINT, SIGQUIT, SIGHUP and
// SIGTERM; these are all the others it does not know.
TEST(AtTheTerminal, EveryEndingSignalAtThePromptLeavesTheTerminalAsFound) {
    if (!GREY_HAVE_LIBEDIT) GTEST_SKIP() << "built without libedit (libedit-dev): the terminal's modes are not changed";
    const struct {
        int signal_number;
        const char* prompt;
    } cases[] = {
        {SIGALRM, "input image:"},  {SIGUSR1, "input image:"},   {SIGUSR2, "your choice:"},
        {SIGXCPU, "input image:"},  {SIGVTALRM, "input image:"}, {SIGABRT, "output image:"},
        {SIGPROF, "input image:"},  {SIGSEGV, "input image:"},   {SIGRTMIN, "input image:"},
        {SIGRTMAX, "your choice:"},
    };
    for (const auto& c : cases) {
        scratch_directory dir;
        write_file(dir / "ramp.pgm", ramp);
        std::vector<keystrokes> typing = {{"input image:", "ramp.pgm\r"}, {"your choice:", "1\r"},
                                          {"mask:", "1\r"}, {"output image:", ""}};
        while (typing.back().after != c.prompt) typing.pop_back();
        typing.back().keys = "";
        auto run = run_at_terminal(GORSEL_EXECUTABLE, {.typing = typing, .directory = dir.path, .signal_at_end = c.signal_number});
        const std::string where = std::string(strsignal(c.signal_number)) + " at \"" + c.prompt + "\"";
        EXPECT_FALSE(run.stalled) << where << ": " << run.output;
        EXPECT_EQ(run.signal, c.signal_number) << where;
        EXPECT_EQ(run.modes_at_signal.c_lflag & (ECHO | ICANON), 0u) << where << ": the editor had the terminal";
        EXPECT_EQ(run.modes_after.c_lflag & (ECHO | ICANON), tcflag_t{ECHO | ICANON}) << where;
        EXPECT_EQ(test::directory_entries(dir.path), std::vector<std::string>{"ramp.pgm"}) << where;
    }
}

// Where the editing library cannot be loaded, or the library of its name
// lacks its functions, the answers typed at the terminal are read as the
// terminal hands them over, and the run completes.
TEST(AtTheTerminal, WithoutTheEditingLibraryAnswersAreReadAsTyped) {
    for (const char* failing : {"dlopen 1", "dlopen 1 1"}) {
        scratch_directory dir;
        write_file(dir / "ramp.pgm", ramp);
        auto run = run_at_terminal(GORSEL_FAILING_CALLS_EXECUTABLE,
                                   {.typing = {{"input image:", "ramp.pgm\r"},
                                               {"your choice:", "1\r"},
                                               {"mask:", "1\r"},
                                               {"output image:", "out.pgm\r"}},
                                    .directory = dir.path,
                                    .environment = std::string("FAILING_CALLS=") + failing});
        EXPECT_FALSE(run.stalled) << failing << ": " << run.output;
        EXPECT_EQ(run.signal, 0) << failing << ": " << run.output;
        EXPECT_EQ(run.exit_status, 0) << failing << ": " << run.output;
        EXPECT_EQ(test::directory_entries(dir.path), (std::vector<std::string>{"out.pgm", "ramp.pgm"})) << failing;
    }
}

}  // namespace
