// Answers no user should give, at every prompt of both programs: the end of
// input, standard input that cannot be read, an answer without a number where
// a number is asked, and numbers at the edges of what the conversions take.
// A run either completes and writes a file that reads back, or ends with one
// line about that prompt's answer, status 2 and no file; it never crashes or
// hangs. Each extreme number names which of the two it gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/address_space.hpp"
#include "image/pgm.hpp"
#include "tests/run_program.hpp"

namespace {

using test::ends_with;
using test::run_program;
using test::scratch_directory;

struct prompt {
    std::string question;  // the prompt without its padding
    bool numeric;
    std::string answer;  // one that completes the run
};

struct dialogue {
    const char* name;
    std::string program;
    std::vector<prompt> prompts;  // in the order asked, for this choice
};

const prompt input = {"input image:", false, "in.pgm"};
const prompt output = {"output image:", false, "out.pgm"};

const std::vector<dialogue> dialogues = {
    {"gorsel contrast enhancement", GORSEL_EXECUTABLE,
     {input, {"your choice:", true, "7"}, {"size m of (2m+1) * (2m+1) mask:", true, "1"},
      {"enhancement factor (>0)", true, "1.5"}, output}},
    {"tavin affine rescaling", TAVIN_EXECUTABLE,
     {input, {"your choice:", true, "0"}, {"smallest grey value:", true, "0"}, {"largest  grey value:", true, "255"}, output}},
    {"tavin gamma correction", TAVIN_EXECUTABLE, {input, {"your choice:", true, "1"}, {"gamma correction factor:", true, "2.2"}, output}},
};

const long nx = 4, ny = 3;
const std::string image = test::pgm(nx, ny, test::bytes({0, 9, 80, 255, 7, 7, 7, 200, 31, 0, 254, 1}));

// The answers of a completing run, with answer `at` replaced; `count` of them.
std::string answers(const dialogue& d, std::size_t at, const std::string& replacement, std::size_t count) {
    std::string text;
    for (std::size_t p = 0; p < count && p < d.prompts.size(); ++p)
        text += (p == at ? replacement : d.prompts[p].answer) + "\n";
    return text;
}

const std::vector<std::string> only_input = {"in.pgm"};

// The least address space under which the dialogue completes as it does
// with no limit, measured on this run.
rlim_t least_completing_address_space(const dialogue& d) {
    scratch_directory dir;
    test::write_file(dir / "in.pgm", image);
    const rlim_t least = test::least_address_space_for_the_whole_run(
        d.program, {.answers = answers(d, d.prompts.size(), "", d.prompts.size()), .directory = dir.path});
    EXPECT_GT(least, 0u) << d.name << " does not complete even with 1 GiB";
    return least;
}

TEST(HostileAnswers, EndOfInputAtEveryPrompt) {
    for (const dialogue& d : dialogues) {
        for (std::size_t p = 0; p < d.prompts.size(); ++p) {
            scratch_directory dir;
            test::write_file(dir / "in.pgm", image);
            auto run = run_program(d.program, {.answers = answers(d, p, "", p), .directory = dir.path});
            std::string where = std::string(d.name) + ", input ending before \"" + d.prompts[p].question + "\"";
            EXPECT_EQ(run.exit_status, 2) << where;
            // The prompt itself, then the message on a line of its own.
            EXPECT_TRUE(ends_with(run.output, "\nno answer to \"" + d.prompts[p].question + "\": input ended\n"))
                << where << ": " << run.output;
            EXPECT_EQ(test::directory_entries(dir.path), only_input) << where;
        }
    }
}

// Standard input that cannot be read (a directory) ends the dialogue at its
// first prompt with the system's reason, as a script's "prog < /" would see it.
TEST(HostileAnswers, StandardInputThatCannotBeReadEndsTheRun) {
    for (const std::string program : {GORSEL_EXECUTABLE, TAVIN_EXECUTABLE}) {
        scratch_directory dir;
        auto run = run_program("/bin/sh", {.arguments = {"-c", "exec \"$0\" < /", program}, .directory = dir.path});
        EXPECT_EQ(run.exit_status, 2) << program;
        EXPECT_TRUE(ends_with(run.output, "input image:                      \nno answer to \"input image:\": Is a directory\n"))
            << program << ": " << run.output;
        EXPECT_EQ(test::directory_entries(dir.path), std::vector<std::string>{}) << program;
    }
}

TEST(HostileAnswers, NoNumberAtEveryNumericPrompt) {
    for (const dialogue& d : dialogues) {
        for (std::size_t p = 0; p < d.prompts.size(); ++p) {
            if (!d.prompts[p].numeric) continue;
            for (const std::string bad : {"", "   ", "abc", "+", "-", ".", "e5", "-.e1", "(1)"}) {
                scratch_directory dir;
                test::write_file(dir / "in.pgm", image);
                auto run = run_program(d.program, {.answers = answers(d, p, bad, d.prompts.size()), .directory = dir.path});
                std::string where = std::string(d.name) + ", \"" + bad + "\" for \"" + d.prompts[p].question + "\"";
                EXPECT_EQ(run.exit_status, 2) << where;
                EXPECT_TRUE(ends_with(run.output, "the answer to \"" + d.prompts[p].question + "\" is not a number: \"" + bad + "\"\n"))
                    << where << ": " << run.output;
                EXPECT_EQ(test::directory_entries(dir.path), only_input) << where;
            }
        }
    }
}

// What one extreme answer must end in: the file the run writes, or the last
// line of its refusal. A changed choice may take the dialogue elsewhere, so
// the prepared answers land on other questions: the file then has the name
// prepared for another prompt, or a later prompt refuses its answer.
struct outcome {
    std::string written;  // the name of the file written, or empty
    std::string refusal;  // otherwise the end of the transcript, without its line end
};

outcome writes(const std::string& name) { return {name, ""}; }

outcome refused(const std::string& question, const std::string& why, const std::string& answer) {
    return {"", "the answer to \"" + question + "\" " + why + ": \"" + answer + "\""};
}

const std::string choice = "your choice:";
const std::string mask = "size m of (2m+1) * (2m+1) mask:";
const std::string not_a_number = "is not a number";

// The integer prompts take a number as "%ld" does: from the start, digits
// only, saturated at the ends of long; a choice outside the menu keeps the
// image and asks no parameter. The floating-point prompts (the factor, a, b
// and gamma) take every one of these, infinities and NaN included, and the
// run then writes out.pgm as planned.
struct extreme_case {
    std::string answer;
    outcome gorsel_choice;  // the answers after it: 1, 1.5, out.pgm
    outcome gorsel_mask;
    outcome rescale_choice;  // 0, 255, out.pgm
    outcome gamma_choice;    // 2.2, out.pgm
};

std::vector<extreme_case> extreme_cases() {
    const std::string huge = "99999999999999999999", tiny = "-99999999999999999999";
    // Reading 0 sends the gamma dialogue to rescaling, whose b is "out.pgm".
    const outcome b_refused = refused("largest  grey value:", not_a_number, "out.pgm");
    std::vector<extreme_case> cases = {
        {huge, writes("1.5"), refused(mask, "is too large", huge), writes("0"), writes("2.2")},
        {tiny, writes("1.5"), refused(mask, "must be 0 or more", tiny), writes("0"), writes("2.2")},
        {"-0", writes("1.5"), writes("out.pgm"), writes("out.pgm"), b_refused},
        {"1e400", writes("1.5"), writes("out.pgm"), writes("255"), writes("out.pgm")},
        {"-1e400", writes("1.5"), refused(mask, "must be 0 or more", "-1e400"), writes("0"), writes("2.2")},
        {"1e-400", writes("1.5"), writes("out.pgm"), writes("255"), writes("out.pgm")},
        {"0x1p3", writes("1.5"), writes("out.pgm"), writes("out.pgm"), b_refused},
        {"0x1.8p1", writes("1.5"), writes("out.pgm"), writes("out.pgm"), b_refused},
        {"0xffffffffffffffffffff", writes("1.5"), writes("out.pgm"), writes("out.pgm"), b_refused},
        {"1e", writes("1.5"), writes("out.pgm"), writes("255"), writes("out.pgm")},
        {"  +7x", writes("out.pgm"), writes("out.pgm"), writes("0"), writes("2.2")},
    };
    for (const std::string word : {"nan", "-nan", "nan(0x7)", "inf", "-infinity"})
        cases.push_back({word, refused(choice, not_a_number, word), refused(mask, not_a_number, word),
                         refused(choice, not_a_number, word), refused(choice, not_a_number, word)});
    return cases;
}

// The outcome a row names for prompt `p` of dialogue `d`.
outcome expected_outcome(const extreme_case& c, std::size_t d, std::size_t p) {
    if (d == 0 && p == 1) return c.gorsel_choice;
    if (d == 0 && p == 2) return c.gorsel_mask;
    if (d == 1 && p == 1) return c.rescale_choice;
    if (d == 2 && p == 1) return c.gamma_choice;
    return writes("out.pgm");
}

TEST(HostileAnswers, ExtremeNumbersAtEveryNumericPromptCompleteOrAreRefused) {
    for (const extreme_case& c : extreme_cases()) {
        for (std::size_t d = 0; d < dialogues.size(); ++d) {
            for (std::size_t p = 0; p < dialogues[d].prompts.size(); ++p) {
                if (!dialogues[d].prompts[p].numeric) continue;
                scratch_directory dir;
                test::write_file(dir / "in.pgm", image);
                auto run = run_program(dialogues[d].program,
                                       {.answers = answers(dialogues[d], p, c.answer, dialogues[d].prompts.size()),
                                        .directory = dir.path});
                const std::string where = std::string(dialogues[d].name) + ", \"" + c.answer + "\" for \"" +
                                          dialogues[d].prompts[p].question + "\"";
                const outcome expected = expected_outcome(c, d, p);
                EXPECT_EQ(run.signal, 0) << where;
                std::vector<std::string> files = test::directory_entries(dir.path);
                if (expected.written.empty()) {
                    EXPECT_EQ(run.exit_status, 2) << where;
                    EXPECT_TRUE(ends_with(run.output, expected.refusal + "\n")) << where << ": " << run.output;
                    EXPECT_EQ(files, only_input) << where;
                    continue;
                }
                EXPECT_EQ(run.exit_status, 0) << where << ": " << run.output;
                EXPECT_TRUE(ends_with(run.output, "output image " + expected.written + " successfully written\n\n"))
                    << where << ": " << run.output;
                std::vector<std::string> both = {expected.written, "in.pgm"};
                std::sort(both.begin(), both.end());
                ASSERT_EQ(files, both) << where;
                grey::image_matrix<double> u = nullptr;
                long back_nx = 0, back_ny = 0, maxval = 0;
                std::string why;
                ASSERT_TRUE(grey::read_pgm(dir / expected.written, &u, &back_nx, &back_ny, &maxval, &why)) << where << ": " << why;
                EXPECT_EQ(back_nx, nx) << where;
                EXPECT_EQ(back_ny, ny) << where;
                grey::disalloc_matrix(u, back_nx + 2, back_ny + 2);
            }
        }
    }
}

// An answer far longer than the storage the run may have: one line that says
// so, exit status 1 and nothing written, never an abort or "input ended".
TEST(HostileAnswers, AnswerBeyondTheStorageAtEveryPrompt) {
    if (test::under_address_sanitizer) GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit set here";
    const std::string endless(64 << 20, 'a');
    for (const dialogue& d : dialogues) {
        // What the completing run takes, and 16 MiB more: far from enough for the answer.
        const rlim_t limit = least_completing_address_space(d) + 16 * test::mib;
        for (std::size_t p = 0; p < d.prompts.size(); ++p) {
            scratch_directory dir;
            test::write_file(dir / "in.pgm", image);
            auto run = run_program(d.program, {.answers = answers(d, p, endless, p + 1), .directory = dir.path,
                                               .address_space_limit = limit});
            std::string where = std::string(d.name) + ", 64 MiB for \"" + d.prompts[p].question + "\"";
            EXPECT_EQ(run.exit_status, 1) << where;
            EXPECT_TRUE(ends_with(run.output, d.prompts[p].question + std::string(34 - d.prompts[p].question.size(), ' ') +
                                                  "not enough storage available for the answer to \"" +
                                                  d.prompts[p].question + "\"\n"))
                << where << ": " << run.output.substr(run.output.size() < 300 ? 0 : run.output.size() - 300);
            EXPECT_EQ(test::directory_entries(dir.path), only_input) << where;
        }
    }
}

// A long output name that is read whole, under limits that run out at every
// later point (the comment lines, the message that refuses the name): never
// an abort, only one line about storage (status 1) or about the name (2).
TEST(HostileAnswers, LongAnswerUnderEveryMemoryLimitNeverAborts) {
    if (test::under_address_sanitizer) GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit set here";
    const std::string long_name(8 << 20, 'n');
    for (const dialogue& d : dialogues) {
        bool saw_storage_line = false, saw_refusal = false;
        // From what the completing run takes, in steps of 4 MiB, to far more than the name needs.
        const rlim_t least = least_completing_address_space(d);
        for (rlim_t more = 0; more <= 68; more += 4) {
            scratch_directory dir;
            test::write_file(dir / "in.pgm", image);
            auto run = run_program(d.program, {.answers = answers(d, d.prompts.size() - 1, long_name, d.prompts.size()),
                                               .directory = dir.path, .address_space_limit = least + more * test::mib});
            std::string where = std::string(d.name) + ", " + std::to_string(more) + " MiB above the completing run";
            EXPECT_EQ(run.signal, 0) << where;
            std::string last_line = run.output.substr(run.output.rfind('\n', run.output.size() - 2) + 1);
            if (run.exit_status == 1) {
                saw_storage_line = true;
                EXPECT_NE(last_line.find("not enough storage available for "), std::string::npos) << where << ": " << last_line.substr(0, 200);
            } else {
                saw_refusal = true;
                EXPECT_EQ(run.exit_status, 2) << where;
                EXPECT_EQ(last_line.compare(0, 28, "cannot write output image \"n"), 0) << where << ": " << last_line.substr(0, 200);
            }
            EXPECT_EQ(test::directory_entries(dir.path), only_input) << where;
        }
        EXPECT_TRUE(saw_storage_line) << d.name;
        EXPECT_TRUE(saw_refusal) << d.name;
    }
}

struct recorded_case {
    std::string program;
    std::string answers;  // all of them, output name included
    std::string comments;  // the comment lines of the output file
};

// How the extreme answers that complete a run are recorded in the output.
TEST(HostileAnswers, ExtremeNumbersAreRecordedAsTaken) {
    const std::string gorsel = GORSEL_EXECUTABLE, tavin = TAVIN_EXECUTABLE;
    const std::string gorsel_tail = "# initial image:   in.pgm\n# struct. element: square\n";
    const recorded_case cases[] = {
        {gorsel, "in.pgm\n99999999999999999999\n0\nout.pgm\n", gorsel_tail + "# size:            1 * 1\n"},
        {gorsel, "in.pgm\n-0\n-0\nout.pgm\n", "# dilation\n" + gorsel_tail + "# size:            1 * 1\n"},
        {gorsel, "in.pgm\n3\n1e400\nout.pgm\n", "# opening\n" + gorsel_tail + "# size:            3 * 3\n"},
        {gorsel, "in.pgm\n7\n0\nnan\nout.pgm\n", "# contrast enhancement\n" + gorsel_tail + "# size:            1 * 1\n# enhancement:      nan\n"},
        {gorsel, "in.pgm\n7\n0\n1e400\nout.pgm\n", "# contrast enhancement\n" + gorsel_tail + "# size:            1 * 1\n# enhancement:      inf\n"},
        {gorsel, "in.pgm\n7\n0\n0x1p3\nout.pgm\n", "# contrast enhancement\n" + gorsel_tail + "# size:            1 * 1\n# enhancement:     8.00\n"},
        {tavin, "in.pgm\n-99999999999999999999\nout.pgm\n", ""},
        {tavin, "in.pgm\n0\nnan\n-1e400\nout.pgm\n", "# affine rescaling\n# a:    nan\n# b:   -inf\n"},
        {tavin, "in.pgm\n1\n0x1p-1\nout.pgm\n", "# gamma correction\n# gamma: 0.50\n"},
        {tavin, "in.pgm\n1\n1e-400\nout.pgm\n", "# gamma correction\n# gamma: 0.00\n"},
        // Windows line ends: the carriage return before each line feed is dropped.
        {gorsel, "in.pgm\r\n2\r\n1\r\nout.pgm\r\n", "# closing\n" + gorsel_tail + "# size:            3 * 3\n"},
        {tavin, "in.pgm\r\n1\r\n2.2\r\nout.pgm\r\n", "# gamma correction\n# gamma: 2.20\n"},
    };
    for (const recorded_case& c : cases) {
        scratch_directory dir;
        test::write_file(dir / "in.pgm", image);
        auto run = run_program(c.program, {.answers = c.answers, .directory = dir.path});
        EXPECT_EQ(run.exit_status, 0) << c.answers << run.output;
        std::string file = test::read_file(dir / "out.pgm");
        std::string first_line = c.program == gorsel ? "P5 \n" : "P5 \n# input image:  in.pgm\n";
        EXPECT_EQ(file.substr(0, file.find("4 3 \n255\n")), first_line + c.comments) << c.answers;
    }
}

}  // namespace

namespace {

struct name_case {
    std::string input_name;
    std::string recorded;  // as the comment line holds it
};

// An input name is recorded in a comment line with its control bytes
// escaped, so that a reader that ends a comment at a carriage return (or a
// terminal that shows the header) still finds the true size line; every
// other byte is kept, a backslash too, so that a name without control bytes
// is recorded exactly as typed.
TEST(HostileAnswers, ControlBytesOfTheInputNameAreRecordedEscaped) {
    const name_case cases[] = {
        {"x\r2 2 255", "x\\r2 2 255"},
        {"tab\there", "tab\\there"},
        {"title\x1b]0;owned\x07.pgm", "title\\x1b]0;owned\\a.pgm"},
        {"del\x7f\x01.pgm", "del\\x7f\\x01.pgm"},
        {"back\\slash\\r.pgm", "back\\slash\\r.pgm"},
        {"caf\xc3\xa9 \xe9.pgm", "caf\xc3\xa9 \xe9.pgm"},
    };
    const std::string gorsel = GORSEL_EXECUTABLE, tavin = TAVIN_EXECUTABLE;
    for (const std::string& program : {gorsel, tavin}) {
        for (const name_case& c : cases) {
            scratch_directory dir;
            test::write_file(dir / c.input_name, image);
            const std::string choice = program == gorsel ? "1\n1\n" : "2\n";
            auto run = run_program(program, {.answers = c.input_name + "\n" + choice + "out.pgm\n", .directory = dir.path});
            EXPECT_EQ(run.exit_status, 0) << c.recorded << run.output;
            const std::string file = test::read_file(dir / "out.pgm");
            const std::string header = file.substr(0, file.find("4 3 \n255\n"));
            const std::string line = program == gorsel ? "# initial image:   " : "# input image:  ";
            EXPECT_NE(header.find("\n" + line + c.recorded + "\n"), std::string::npos) << c.recorded << ": " << header;
            for (char byte : header)
                EXPECT_TRUE(byte == '\n' || (static_cast<unsigned char>(byte) >= 0x20 && byte != 0x7f)) << c.recorded;
        }
    }
}

// The confirmation names the output with its control bytes escaped the
// same way; the file itself has the name as typed.
TEST(HostileAnswers, ControlBytesOfTheOutputNameAreShownEscaped) {
    const std::string gorsel = GORSEL_EXECUTABLE, tavin = TAVIN_EXECUTABLE;
    const std::string name = "out\x1b]0;owned\x07\r.pgm";
    for (const std::string& program : {gorsel, tavin}) {
        scratch_directory dir;
        test::write_file(dir / "in.pgm", image);
        const std::string choice = program == gorsel ? "1\n1\n" : "2\n";
        auto run = run_program(program, {.answers = "in.pgm\n" + choice + name + "\n", .directory = dir.path});
        EXPECT_EQ(run.exit_status, 0) << run.output;
        EXPECT_TRUE(test::ends_with(run.output, "\noutput image out\\x1b]0;owned\\a\\r.pgm successfully written\n\n"))
            << run.output;
        EXPECT_EQ(test::directory_entries(dir.path), (std::vector<std::string>{"in.pgm", name}));
    }
}

}  // namespace
