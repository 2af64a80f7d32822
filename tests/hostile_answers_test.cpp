// Answers no user should give, at every prompt of both programs: the end of
// input, an answer without a number where a number is asked, and numbers at
// the edges of what the conversions take. A run either completes and writes a
// file that reads back, or ends with one line about that prompt's answer,
// status 2 and no file; it never crashes or hangs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pgm.hpp"
#include "run_program.hpp"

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

// Every extreme number at every numeric prompt. A changed choice may take
// the dialogue elsewhere (other prompts, so the prepared answers land on other
// questions): a refusal then may come later, and whatever file a completed
// run names must read back whole.
TEST(HostileAnswers, ExtremeNumbersAtEveryNumericPromptCompleteOrAreRefused) {
    const char* const extremes[] = {"99999999999999999999", "-99999999999999999999", "-0", "1e400", "-1e400",
                                    "1e-400", "nan", "-nan", "nan(0x7)", "inf", "-infinity", "0x1p3", "0x1.8p1",
                                    "0xffffffffffffffffffff", "1e", "  +7x"};
    for (const dialogue& d : dialogues) {
        for (std::size_t p = 0; p < d.prompts.size(); ++p) {
            if (!d.prompts[p].numeric) continue;
            for (const std::string extreme : extremes) {
                scratch_directory dir;
                test::write_file(dir / "in.pgm", image);
                auto run = run_program(d.program, {.answers = answers(d, p, extreme, d.prompts.size()), .directory = dir.path});
                std::string where = std::string(d.name) + ", \"" + extreme + "\" for \"" + d.prompts[p].question + "\"";
                EXPECT_EQ(run.signal, 0) << where;
                std::vector<std::string> files = test::directory_entries(dir.path);
                if (run.exit_status == 2) {
                    // Refused at this prompt, or at a later one that the
                    // changed choice asks and the prepared answer does not fit.
                    std::string last_line = run.output.substr(run.output.rfind('\n', run.output.size() - 2) + 1);
                    EXPECT_NE(last_line.find("answer to \""), std::string::npos) << where << ": " << last_line;
                    EXPECT_EQ(files, only_input) << where;
                    continue;
                }
                EXPECT_EQ(run.exit_status, 0) << where << ": " << run.output;
                EXPECT_TRUE(ends_with(run.output, " successfully written\n\n")) << where;
                ASSERT_EQ(files.size(), 2u) << where;
                const std::string& written = files[0] == "in.pgm" ? files[1] : files[0];
                grey::image_matrix<double> u = nullptr;
                long back_nx = 0, back_ny = 0, maxval = 0;
                std::string why;
                ASSERT_TRUE(grey::read_pgm(dir / written, &u, &back_nx, &back_ny, &maxval, &why)) << where << ": " << why;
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
        for (std::size_t p = 0; p < d.prompts.size(); ++p) {
            scratch_directory dir;
            test::write_file(dir / "in.pgm", image);
            auto run = run_program(d.program, {.answers = answers(d, p, endless, p + 1), .directory = dir.path,
                                               .address_space_limit = rlim_t{32} << 20});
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
        for (rlim_t megabytes = 12; megabytes <= 72; megabytes += 4) {
            scratch_directory dir;
            test::write_file(dir / "in.pgm", image);
            auto run = run_program(d.program, {.answers = answers(d, d.prompts.size() - 1, long_name, d.prompts.size()),
                                               .directory = dir.path, .address_space_limit = megabytes << 20});
            std::string where = std::string(d.name) + ", " + std::to_string(megabytes) + " MiB";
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
// other byte is kept, a backslash too, so that such a name reads as before.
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

}  // namespace
