// Both programs called with arguments, as a script calls them: the file they
// write (or send to standard output) is the one the dialogue writes for the
// same answers, byte for byte; success says nothing; every mistake is one line
// on standard error with exit status 2 (1 for exhausted storage), nothing on
// standard output and no output file. "-" is standard input or output
// itself, read and written through its descriptor.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include <string>
#include <vector>

#include "tests/run_program.hpp"

namespace {

using test::bytes;
using test::pgm;
using test::read_file;
using test::run_program;
using test::scratch_directory;
using test::write_file;

// 4 x 3 pixels with both extremes, a plateau and a step, so that every
// operation and every table changes something.
const std::string image = pgm(4, 3, bytes({0, 200, 35, 10, 255, 90, 7, 7, 128, 64, 3, 250}));

// One operation described twice, as words for the command line and as answers for the dialogue, so
// that the two runs can be compared. Each answer ends with its own newline: the test puts the
// input name before them and the output name after them, so "0\n2\n" becomes
// "in.pgm\n0\n2\ndialogue.pgm\n".
struct same_run_case {
    const char* name;
    std::string program;
    std::vector<std::string> arguments;  // the input is "in.pgm", or standard input where none is named
    std::string answers;                 // the dialogue's, between the input name and the output name
    bool statistics;                     // -s: the dialogue's statistics lines on standard error
};

// The first answer is the operation's number in the menu, the others are its parameters in the
// order the dialogue asks for them. The rows also vary the spelling: a value as the next word
// ("-m", "2"), joined on ("-m3") or after an equals sign ("--mask=1"), and options before the
// operation or after the input. Where a row leaves -m out, as in "erosion with the default m", the
// answer 1 fixes the default that the command line must use.
const std::vector<same_run_case> same_run_cases = {
    {"dilation", GORSEL_EXECUTABLE, {"dilation", "-m", "2", "in.pgm"}, "0\n2\n", false},
    {"erosion with the default m", GORSEL_EXECUTABLE, {"erosion", "in.pgm"}, "1\n1\n", false},
    {"closing", GORSEL_EXECUTABLE, {"closing", "--mask", "0", "in.pgm"}, "2\n0\n", false},
    {"opening", GORSEL_EXECUTABLE, {"opening", "-m3", "in.pgm"}, "3\n3\n", false},
    {"white top hat", GORSEL_EXECUTABLE, {"white-top-hat", "--mask=1", "-s", "in.pgm"}, "4\n1\n", true},
    {"black top hat", GORSEL_EXECUTABLE, {"--statistics", "black-top-hat", "in.pgm", "-m", "1"}, "5\n1\n", true},
    {"selfdual top hat", GORSEL_EXECUTABLE, {"selfdual-top-hat", "-m", "2", "-s"}, "6\n2\n", true},
    {"contrast enhancement", GORSEL_EXECUTABLE, {"contrast-enhancement", "-f", "0.5", "in.pgm"}, "7\n1\n0.5\n", false},
    {"contrast enhancement, a wide factor", GORSEL_EXECUTABLE, {"contrast-enhancement", "--factor=12.25", "-s", "-m", "0"},
     "7\n0\n12.25\n", true},
    {"affine rescaling", TAVIN_EXECUTABLE, {"rescale", "-a", "0", "-b", "160", "in.pgm"}, "0\n0\n160\n", false},
    {"affine rescaling from a negative value", TAVIN_EXECUTABLE, {"rescale", "-b", "255", "-a", "-10.5"},
     "0\n-10.5\n255\n", false},
    {"gamma correction", TAVIN_EXECUTABLE, {"gamma", "-g2.2", "--", "in.pgm"}, "1\n2.2\n", false},
    {"histogram equalization", TAVIN_EXECUTABLE, {"equalize"}, "2\n", false},
};

// The four statistics lines of a gorsel transcript, with the empty line after them.
std::string statistics_of(const std::string& transcript) {
    // The search for "output image " begins at the statistics, so the same words earlier in the
    // transcript do not end the cut too soon. Call this only for a transcript that has statistics:
    // without "minimum:" start is npos and substr throws std::out_of_range, which fails the test.
    const std::size_t start = transcript.find("minimum:");
    return transcript.substr(start, transcript.find("output image ", start) - start);
}

// Decides two things for a row: whether the image is sent on standard input, and whether the
// expected file has to carry "/dev/stdin" as the input's name. Only a whole word equal to "in.pgm"
// counts.
bool names_input(const same_run_case& c) {
    for (const std::string& word : c.arguments)
        if (word == "in.pgm") return true;
    return false;
}

// Each row once through the dialogue into a file, once on the command line to
// standard output: the same bytes, and from standard input the same bytes
// under the name the reader was given.
TEST(CommandLine, EveryOperationWritesWhatTheDialogueWrites) {
    // Each row gets a fresh directory, so the listing at the end of the loop shows what this row's
    // two runs left and nothing from the row before.
    for (const same_run_case& c : same_run_cases) {
        scratch_directory dir;
        write_file(dir / "in.pgm", image);
        // The dialogue's file is the reference for everything below, so a failure here is an
        // ASSERT: it leaves the whole test, and the rows after it are not run.
        auto dialogue = run_program(c.program, {.answers = "in.pgm\n" + c.answers + "dialogue.pgm\n", .directory = dir.path});
        ASSERT_EQ(dialogue.exit_status, 0) << c.name << ": " << dialogue.output;
        std::string expected = read_file(dir / "dialogue.pgm");
        // The output image carries the name of its input, which is the one permitted difference
        // between the two runs. The 6 is the length of "in.pgm", and only the first occurrence is
        // replaced. If the name were not in the file, find would give npos and replace would
        // throw.
        if (!names_input(c)) expected.replace(expected.find("in.pgm"), 6, "/dev/stdin");

        // The field answers is simply what the program gets on standard input: here it holds the
        // image itself when the row names no input, and nothing when it does.
        auto run = run_program(c.program, {.arguments = c.arguments, .answers = names_input(c) ? "" : image,
                                           .directory = dir.path, .capture_errors = true});
        EXPECT_EQ(run.exit_status, 0) << c.name << ": " << run.errors;
        EXPECT_EQ(run.output, expected) << c.name;
        // With -s the command line must give the very lines that the dialogue shows among its
        // prompts; without -s the expected text is empty, which is how silence on success is
        // checked.
        EXPECT_EQ(run.errors, c.statistics ? statistics_of(dialogue.output) : "") << c.name;
        // The command line was given no output name, so the directory must still hold just the
        // input and the dialogue's file. The comparison is of vectors, so the order of the names
        // counts too.
        EXPECT_EQ(test::directory_entries(dir.path), (std::vector<std::string>{"dialogue.pgm", "in.pgm"})) << c.name;
    }
}

// OUTPUT named: the file is written like the dialogue's, and nothing is said.
TEST(CommandLine, AnOutputFileNamedIsWrittenInSilence) {
    scratch_directory dir;
    write_file(dir / "in.pgm", image);
    // The output file exists beforehand with other contents, so the test covers replacing a file
    // as well as making one: bytes of "old" left anywhere in it would break the comparison below.
    write_file(dir / "out.pgm", "old");
    auto run = run_program(GORSEL_EXECUTABLE, {.arguments = {"erosion", "-m", "1", "in.pgm", "out.pgm"},
                                               .directory = dir.path, .capture_errors = true});
    // The answers 1 and 1 are erosion and m = 1, the same as the arguments above. Both runs read
    // the input under the name "in.pgm", so here the files can be compared without replacing a
    // name.
    auto dialogue = run_program(GORSEL_EXECUTABLE, {.answers = "in.pgm\n1\n1\ndialogue.pgm\n", .directory = dir.path});
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(read_file(dir / "out.pgm"), read_file(dir / "dialogue.pgm"));
}

// The input name stands both in the arguments and in a field of its own, because the test has to
// create that file and type its name into the dialogue. Keep the two alike when a row is added.
struct dashed_names_case {
    std::string program;
    std::vector<std::string> arguments;  // the input named `input`, the output "-out.pgm"
    std::string input;
    std::string answers;  // the dialogue's, between the input name and the output name
};

// After "--" every word is a word, however it begins: names that look like
// options, "--help" among them, are read and written as files.
TEST(CommandLine, NamesAfterTheEndOfTheOptionsMayBeginWithADash) {
    // In the second row "--" comes before the operation, so "-m" is the input file and sets no
    // mask size; the dialogue is therefore answered with the default m of 1. In the third,
    // "--help" read as an option would print the help and succeed without writing "-out.pgm",
    // which the comparison of the files would show.
    const dashed_names_case cases[] = {
        {GORSEL_EXECUTABLE, {"erosion", "-m", "1", "--", "-in.pgm", "-out.pgm"}, "-in.pgm", "1\n1\n"},
        {GORSEL_EXECUTABLE, {"--", "dilation", "-m", "-out.pgm"}, "-m", "0\n1\n"},
        {TAVIN_EXECUTABLE, {"equalize", "--", "--help", "-out.pgm"}, "--help", "2\n"},
        {TAVIN_EXECUTABLE, {"gamma", "-g", "2", "--", "-s", "-out.pgm"}, "-s", "1\n2\n"},
    };
    for (const dashed_names_case& c : cases) {
        // The rows have no name, so a failure is labelled with the first two words and the input.
        // This needs at least two arguments in each row.
        const std::string where = c.arguments[0] + " " + c.arguments[1] + " ... " + c.input;
        scratch_directory dir;
        write_file(dir / c.input, image);
        // The dialogue is given the same dashed name, so both output files carry the same input
        // name and must agree as they are.
        auto dialogue = run_program(c.program, {.answers = c.input + "\n" + c.answers + "dialogue.pgm\n", .directory = dir.path});
        ASSERT_EQ(dialogue.exit_status, 0) << where << ": " << dialogue.output;
        auto run = run_program(c.program, {.arguments = c.arguments, .directory = dir.path, .capture_errors = true});
        EXPECT_EQ(run.exit_status, 0) << where << ": " << run.errors;
        EXPECT_EQ(run.errors, "") << where;
        EXPECT_EQ(run.output, "") << where;
        EXPECT_EQ(read_file(dir / "-out.pgm"), read_file(dir / "dialogue.pgm")) << where;
    }
}

// A call that must fail, with the full text expected on standard error. The last two fields have
// defaults, so a row for a plain mistake ends after its error line; the rows for exhausted storage
// give status 1 and the variable that makes their special executable fail.
struct refusal_case {
    const char* name;
    std::string program;
    std::vector<std::string> arguments;
    std::string error;  // the one line on standard error
    int exit_status = 2;
    std::string environment;  // for the variants with failing storage
};

// These two endings must stay above refusal_cases: objects at namespace scope are initialized in
// the order of their definitions within a file, and the table joins them to its messages while it
// is being built.
const std::string gorsel_help = "; gorsel --help tells how to call it\n";
const std::string tavin_help = "; tavin --help tells how to call it\n";

// Some rows mark a border. "-m", "-1" shows that the word after -m is its value even if it begins
// with a dash, so the complaint is about the range and not about an unknown option. The radius
// 4611686018427387904 is 2^62: it fits a 64-bit long, but twice it does not. "-1e999" is beyond
// the range of double and counts as not finite. When adding bytes with \x, remember that C++ takes
// every hex digit that follows into the same escape, so a letter from a to f directly after it
// would be swallowed.
const std::vector<refusal_case> refusal_cases = {
    {"unknown operation", GORSEL_EXECUTABLE, {"erode", "in.pgm", "out.pgm"},
     "gorsel: unknown operation \"erode\"; gorsel --help lists them\n"},
    {"a menu name is no operation word", GORSEL_EXECUTABLE, {"white top hat", "in.pgm", "out.pgm"},
     "gorsel: unknown operation \"white top hat\"; gorsel --help lists them\n"},
    {"unknown operation of tavin", TAVIN_EXECUTABLE, {"histeq", "in.pgm", "out.pgm"},
     "tavin: unknown operation \"histeq\"; tavin --help lists them\n"},
    {"no operation", GORSEL_EXECUTABLE, {"-m", "2"}, "gorsel: no operation is given" + gorsel_help},
    {"unknown option", GORSEL_EXECUTABLE, {"erosion", "-x", "in.pgm", "out.pgm"}, "gorsel: unknown option \"-x\"" + gorsel_help},
    {"unknown long option", GORSEL_EXECUTABLE, {"erosion", "--size=3", "in.pgm", "out.pgm"},
     "gorsel: unknown option \"--size=3\"" + gorsel_help},
    {"an option of the other program", TAVIN_EXECUTABLE, {"gamma", "-g", "2", "-m", "1", "in.pgm", "out.pgm"},
     "tavin: unknown option \"-m\"" + tavin_help},
    {"an option without its value", GORSEL_EXECUTABLE, {"erosion", "in.pgm", "out.pgm", "-m"},
     "gorsel: the option -m needs a value" + gorsel_help},
    {"a switch with a value", GORSEL_EXECUTABLE, {"erosion", "--statistics=yes", "in.pgm", "out.pgm"},
     "gorsel: the option -s takes no value: \"--statistics=yes\"" + gorsel_help},
    {"a word too many", GORSEL_EXECUTABLE, {"erosion", "in.pgm", "out.pgm", "more.pgm"},
     "gorsel: one word too many: \"more.pgm\"" + gorsel_help},
    {"text after the number", GORSEL_EXECUTABLE, {"erosion", "-m", "3x", "in.pgm", "out.pgm"},
     "gorsel: the value of -m is not a number: \"3x\"" + gorsel_help},
    {"a blank before the number", GORSEL_EXECUTABLE, {"erosion", "-m", " 3", "in.pgm", "out.pgm"},
     "gorsel: the value of -m is not a number: \" 3\"" + gorsel_help},
    {"a fraction for an integer", GORSEL_EXECUTABLE, {"erosion", "-m", "2.9", "in.pgm", "out.pgm"},
     "gorsel: the value of -m is not a number: \"2.9\"" + gorsel_help},
    {"m below 0", GORSEL_EXECUTABLE, {"erosion", "-m", "-1", "in.pgm", "out.pgm"},
     "gorsel: the value of -m must be 0 or more: \"-1\"" + gorsel_help},
    {"2m+1 beyond long", GORSEL_EXECUTABLE, {"erosion", "-m", "99999999999999999999", "in.pgm", "out.pgm"},
     "gorsel: the value of -m is too large: \"99999999999999999999\"" + gorsel_help},
    {"a factor that is no number", GORSEL_EXECUTABLE, {"contrast-enhancement", "-f", "much", "in.pgm", "out.pgm"},
     "gorsel: the value of -f is not a number: \"much\"" + gorsel_help},
    {"an empty gamma", TAVIN_EXECUTABLE, {"gamma", "-g", "", "in.pgm", "out.pgm"},
     "tavin: the value of -g is not a number: \"\"" + tavin_help},
    {"text after a rescaling value", TAVIN_EXECUTABLE, {"rescale", "-a", "0", "-b", "1e5x", "in.pgm", "out.pgm"},
     "tavin: the value of -b is not a number: \"1e5x\"" + tavin_help},
    {"no factor", GORSEL_EXECUTABLE, {"contrast-enhancement", "-m", "2", "in.pgm", "out.pgm"},
     "gorsel: contrast-enhancement needs -f FACTOR\n"},
    {"a factor for another operation", GORSEL_EXECUTABLE, {"erosion", "-f", "2", "in.pgm", "out.pgm"},
     "gorsel: -f is for contrast-enhancement only, not for erosion\n"},
    {"no gamma", TAVIN_EXECUTABLE, {"gamma", "in.pgm", "out.pgm"}, "tavin: gamma needs -g GAMMA\n"},
    {"no largest value", TAVIN_EXECUTABLE, {"rescale", "-a", "0", "in.pgm", "out.pgm"}, "tavin: rescale needs -b B\n"},
    {"a gamma for another operation", TAVIN_EXECUTABLE, {"equalize", "-g", "2", "in.pgm", "out.pgm"},
     "tavin: -g is for gamma only, not for equalize\n"},
    {"missing input", GORSEL_EXECUTABLE, {"erosion", "missing.pgm", "out.pgm"},
     "gorsel: cannot read input image \"missing.pgm\": cannot open: No such file or directory\n"},
    {"missing input of tavin", TAVIN_EXECUTABLE, {"equalize", "missing.pgm", "out.pgm"},
     "tavin: cannot read input image \"missing.pgm\": cannot open: No such file or directory\n"},
    {"nothing on standard input", GORSEL_EXECUTABLE, {"erosion", "-", "out.pgm"},
     "gorsel: cannot read input image \"/dev/stdin\": the file ends inside the header\n"},
    {"an output that cannot be made", TAVIN_EXECUTABLE, {"equalize", "in.pgm", "none/out.pgm"},
     "tavin: cannot write output image \"none/out.pgm\": cannot create: No such file or directory\n"},
    // Control bytes of a name or a word are shown escaped, never sent to the terminal.
    {"an input name with control bytes", GORSEL_EXECUTABLE, {"erosion", "x\x1b]0;owned\x07.pgm", "out.pgm"},
     "gorsel: cannot read input image \"x\\x1b]0;owned\\a.pgm\": cannot open: No such file or directory\n"},
    {"an output name with control bytes", TAVIN_EXECUTABLE, {"equalize", "in.pgm", "none\x1b[2J/out.pgm"},
     "tavin: cannot write output image \"none\\x1b[2J/out.pgm\": cannot create: No such file or directory\n"},
    {"a word too many with control bytes", GORSEL_EXECUTABLE, {"erosion", "in.pgm", "out.pgm", "\x1b[2J\r"},
     "gorsel: one word too many: \"\\x1b[2J\\r\"" + gorsel_help},
    {"an operation with control bytes", TAVIN_EXECUTABLE, {"\x9b\x1b[2J", "in.pgm", "out.pgm"},
     "tavin: unknown operation \"\x9b\\x1b[2J\"; tavin --help lists them\n"},
    {"storage for the image", GORSEL_FAILING_STORAGE_EXECUTABLE, {"erosion", "in.pgm", "out.pgm"},
     "gorsel: alloc_matrix: not enough storage available\n", 1, "FAILING_STORAGE=1"},
    {"storage for the table", TAVIN_FAILING_STORAGE_EXECUTABLE, {"equalize", "in.pgm", "out.pgm"},
     "tavin: alloc_vector: not enough storage available\n", 1, "FAILING_STORAGE=8"},
    {"storage for the table's samples", TAVIN_FAILING_STORAGE_EXECUTABLE, {"gamma", "-g", "2", "in.pgm", "out.pgm"},
     "tavin: alloc_vector: not enough storage available\n", 1, "FAILING_STORAGE=9"},
    // Elements that name none.
    {"an unknown element", GORSEL_EXECUTABLE, {"erosion", "-e", "star:3", "in.pgm", "out.pgm"},
     "gorsel: the element \"star:3\" is no element: square:M, rectangle:WxH, disk:R, diamond:R or line:L,A; gorsel "
     "--help lists them\n"},
    {"an element without its colon", GORSEL_EXECUTABLE, {"erosion", "--element=disk", "in.pgm", "out.pgm"},
     "gorsel: the element \"disk\" is no element: square:M, rectangle:WxH, disk:R, diamond:R or line:L,A; gorsel "
     "--help lists them\n"},
    {"an even width", GORSEL_EXECUTABLE, {"erosion", "-e", "rectangle:4x3", "in.pgm", "out.pgm"},
     "gorsel: the element \"rectangle:4x3\" needs odd sizes of at least 1; gorsel --help lists them\n"},
    {"a height of 0", GORSEL_EXECUTABLE, {"erosion", "-e", "rectangle:3x0", "in.pgm", "out.pgm"},
     "gorsel: the element \"rectangle:3x0\" needs odd sizes of at least 1; gorsel --help lists them\n"},
    {"an even line", GORSEL_EXECUTABLE, {"opening", "-e", "line:8,30", "in.pgm", "out.pgm"},
     "gorsel: the element \"line:8,30\" needs odd sizes of at least 1; gorsel --help lists them\n"},
    {"a missing radius", GORSEL_EXECUTABLE, {"erosion", "-e", "disk:", "in.pgm", "out.pgm"},
     "gorsel: the element \"disk:\" needs a whole size; gorsel --help lists them\n"},
    {"a missing height", GORSEL_EXECUTABLE, {"erosion", "-e", "rectangle:3", "in.pgm", "out.pgm"},
     "gorsel: the element \"rectangle:3\" needs its size as WxH; gorsel --help lists them\n"},
    {"a missing angle", GORSEL_EXECUTABLE, {"erosion", "-e", "line:5", "in.pgm", "out.pgm"},
     "gorsel: the element \"line:5\" needs its length and angle as L,A; gorsel --help lists them\n"},
    {"an empty angle", GORSEL_EXECUTABLE, {"erosion", "-e", "line:5,", "in.pgm", "out.pgm"},
     "gorsel: the element \"line:5,\" needs an angle in degrees; gorsel --help lists them\n"},
    {"a negative radius", GORSEL_EXECUTABLE, {"erosion", "-e", "disk:-2", "in.pgm", "out.pgm"},
     "gorsel: the element \"disk:-2\" needs a radius of 0 or more; gorsel --help lists them\n"},
    {"a negative diamond", GORSEL_EXECUTABLE, {"dilation", "-e", "diamond:-1", "in.pgm", "out.pgm"},
     "gorsel: the element \"diamond:-1\" needs a radius of 0 or more; gorsel --help lists them\n"},
    {"an angle that is no number", GORSEL_EXECUTABLE, {"erosion", "-e", "line:5,nan", "in.pgm", "out.pgm"},
     "gorsel: the element \"line:5,nan\" needs an angle that is a finite number; gorsel --help lists them\n"},
    {"an infinite angle", GORSEL_EXECUTABLE, {"erosion", "-e", "line:5,-1e999", "in.pgm", "out.pgm"},
     "gorsel: the element \"line:5,-1e999\" needs an angle that is a finite number; gorsel --help lists them\n"},
    {"a radius too large to hold", GORSEL_EXECUTABLE, {"erosion", "-e", "disk:4611686018427387904", "in.pgm", "out.pgm"},
     "gorsel: the element \"disk:4611686018427387904\" is too large; gorsel --help lists them\n"},
    {"a width beyond long", GORSEL_EXECUTABLE, {"erosion", "-e", "rectangle:99999999999999999999x3", "in.pgm", "out.pgm"},
     "gorsel: the element \"rectangle:99999999999999999999x3\" is too large; gorsel --help lists them\n"},
    {"a square of -m and -e at once", GORSEL_EXECUTABLE, {"erosion", "-m", "2", "-e", "disk:2", "in.pgm", "out.pgm"},
     "gorsel: -m and -e both give the element; give one of them\n"},
    {"an element with control bytes", GORSEL_EXECUTABLE, {"erosion", "-e", "disk:\x1b[2J", "in.pgm", "out.pgm"},
     "gorsel: the element \"disk:\\x1b[2J\" needs a whole size; gorsel --help lists them\n"},
};

// The checks are EXPECTs, so a row that fails is reported and the rows after it still run.
TEST(CommandLine, EveryMistakeIsOneLineOnStandardErrorAndWritesNothing) {
    for (const refusal_case& c : refusal_cases) {
        scratch_directory dir;
        write_file(dir / "in.pgm", image);
        // No answers are given, so standard input holds nothing to read; the row "nothing on
        // standard input" depends on this to reach the end of the file inside the header.
        auto run = run_program(c.program, {.arguments = c.arguments, .directory = dir.path,
                                           .environment = c.environment, .capture_errors = true});
        EXPECT_EQ(run.exit_status, c.exit_status) << c.name;
        // The whole of standard error is compared, not searched for a phrase, so a second line, a
        // prompt or a missing newline fails the row.
        EXPECT_EQ(run.errors, c.error) << c.name;
        EXPECT_EQ(run.output, "") << c.name;
        // Listing the directory catches more than a look for "out.pgm" would: a temporary file
        // left behind or a directory "none" made on the way would show up as well.
        EXPECT_EQ(test::directory_entries(dir.path), std::vector<std::string>{"in.pgm"}) << c.name << ": a file was written";
    }
}

// The options hold only how standard input is provided. The test copies them and adds the
// arguments and the capture of standard error, which are the same for each case.
struct standard_input_case {
    const char* name;
    test::run_options options;   // how standard input is given
    bool needs_root = false;
};

// "-" is standard input read as it stands, through its descriptor, never
// opened again by a name: a socket, a file from the position the shell left
// it at, and a file that only a more privileged parent could open are all
// read as the same image named as a file is read.
TEST(CommandLine, StandardInputIsReadWhereItStands) {
    scratch_directory dir;
    // A small but complete image of 2 x 1 pixels, placed ahead of the real one in the same file. A
    // program that went back to the start, or opened the file afresh, would read this one and
    // produce a different output instead of an error that might be misread.
    const std::string before = pgm(2, 1, bytes({1, 2}));
    // The program runs as another user, from where that user may run it.
    scratch_directory bin;
    // The other user owns neither the directory nor the copy, so it needs the permissions for
    // others: search on the directory here, and read and execute on the program below.
    chmod(bin.path.c_str(), 0755);
    const std::string copy = bin / "gorsel";
    std::filesystem::copy_file(GORSEL_EXECUTABLE, copy);
    chmod(copy.c_str(), 0755);
    const std::string other = dir / "other.pgm";
    // The first byte after the small image, which is where the descriptor stands when the program
    // starts.
    const off_t offset = static_cast<off_t>(before.size());
    write_file(other, before + image);
    // Only the owner may open the file now. A descriptor opened earlier stays readable after the
    // change of user, since permissions are checked on opening; opening the file again by a name
    // such as /dev/stdin would be refused.
    chmod(other.c_str(), 0600);
    write_file(dir / "in.pgm", image);
    auto named = run_program(GORSEL_EXECUTABLE, {.arguments = {"erosion", "in.pgm"}, .directory = dir.path});
    ASSERT_EQ(named.exit_status, 0);
    std::string expected = named.output;
    // Read through "-", the image is recorded under the name "/dev/stdin", so the reference, made
    // from a named file, gets that name before the comparison.
    expected.replace(expected.find("in.pgm"), 6, "/dev/stdin");

    const standard_input_case cases[] = {
        {"a socket", {.answers = image, .answers_through_socket = true}},
        {"a file from where it stands", {.input_file = other, .input_offset = offset}},
        {"a file opened before the run became another user", {.input_file = other, .input_offset = offset, .user = 65534}, true},
    };
    std::string skipped;
    for (const standard_input_case& c : cases) {
        // Only this case is left out. Its reason is collected and the loop goes on, so the cases
        // that need no privilege are still checked for an ordinary user.
        if (c.needs_root && geteuid() != 0) {
            skipped += std::string(c.name) + ": only root may start the program as another user; ";
            continue;
        }
        test::run_options options = c.options;
        // The second "-" sends the image to standard output, where the run's output can be
        // compared directly.
        options.arguments = {"erosion", "-", "-"};
        options.capture_errors = true;
        // Only the case with another user runs the copy, because the built program may lie in a
        // directory that this user cannot enter.
        auto run = run_program(c.needs_root ? copy : GORSEL_EXECUTABLE, options);
        EXPECT_EQ(run.exit_status, 0) << c.name << ": " << run.errors;
        EXPECT_EQ(run.errors, "") << c.name;
        // Comparing inside EXPECT_TRUE keeps the bytes of both images out of the message when they
        // differ.
        EXPECT_TRUE(run.output == expected) << c.name;
    }
    // GTEST_SKIP returns from the test, so it has to wait until the loop is done. A failure
    // recorded before it still makes the test fail.
    if (!skipped.empty()) GTEST_SKIP() << skipped;
}

// One way of using a standard stream while a system directory is hidden. The directory's name is
// handed to the shell script and also decides whether the case can run under the sanitizers.
struct missing_system_case {
    const char* name;
    const char* covered;  // the directory that an empty tmpfs hides
    std::vector<std::string> arguments;
};

// Where /dev or /proc is missing (a minimal container, a chroot), "-" still
// reads and writes the standard streams, and no file named after them
// appears: the directory hidden stays empty. Each case runs in a mount
// namespace of its own, which needs root.
TEST(CommandLine, StandardStreamsNeedNeitherDevNorProc) {
    scratch_directory dir;
    write_file(dir / "in.pgm", image);
    auto reference = run_program(GORSEL_EXECUTABLE, {.arguments = {"erosion", "in.pgm", "out.pgm"}, .directory = dir.path});
    ASSERT_EQ(reference.exit_status, 0);
    const std::string from_file = read_file(dir / "out.pgm");
    // The pixels are the same whether the image came from a file or from standard input; only the
    // recorded name differs, so one reference run serves both kinds of case.
    std::string from_standard_input = from_file;
    from_standard_input.replace(from_standard_input.find("in.pgm"), 6, "/dev/stdin");
    // The cases write to the same name. If this file stayed, a run that wrote nothing could pass
    // on the reference's output.
    std::remove((dir / "out.pgm").c_str());
    const missing_system_case cases[] = {
        {"standard output without /dev", "/dev", {"erosion", "in.pgm"}},
        {"standard input without /dev", "/dev", {"erosion", "-", "out.pgm"}},
        {"standard output without /proc", "/proc", {"erosion", "in.pgm", "-"}},
        {"standard input without /proc", "/proc", {"erosion", "-", "out.pgm"}},
    };
    // The shell hides the directory, runs the program, then lists the
    // directory on standard error. A first run hides both and runs nothing,
    // to tell whether the namespace can be made here at all.
    const std::string script = "mount -t tmpfs none \"$0\" || exit 77; \"$@\"; status=$?; ls -A \"$0\" >&2; exit $status";
    // For sh -c the first word after the script is $0 and the rest are "$@", so here /dev is
    // hidden and "true" is the program run. The script ends with 77 if the mount fails and
    // otherwise with the program's own status. The mount disappears with the namespace, so the
    // /dev of the test itself is untouched.
    auto probe = run_program("/usr/bin/unshare", {.arguments = {"-m", "/bin/sh", "-c", script, "/dev", "true"},
                                                  .capture_errors = true});
    // Any status but 0 leads here, whether unshare was refused or the mount failed, since in both
    // cases none of the runs below could say anything about the program.
    if (probe.exit_status != 0)
        GTEST_SKIP() << "no mount namespace with a tmpfs over /dev can be made here (it needs root): " << probe.errors;
    std::string skipped;
    for (const missing_system_case& c : cases) {
        if (test::under_address_sanitizer && std::string(c.covered) == "/proc") {
            skipped += std::string(c.name) + ": the sanitizers' runtime needs /proc; ";
            continue;
        }
        // The same order as in the probe: the directory to hide becomes $0, the program is the
        // first of "$@", and the case's own words follow it.
        std::vector<std::string> arguments = {"-m", "/bin/sh", "-c", script, c.covered, GORSEL_EXECUTABLE};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        // With fewer than three words no output is named, which also means standard output. That
        // test comes first and keeps arguments[2] from being read beyond the end: {"erosion",
        // "in.pgm"} stops there, while {"erosion", "-", "out.pgm"} gets as far as the comparison
        // and gives false.
        const bool to_standard_output = c.arguments.size() < 3 || c.arguments[2] == "-";
        // In the table, each case that writes to standard output reads a named file, and each that
        // writes a file reads standard input. One flag therefore settles both what is sent in and
        // where the result is looked for. A case using "-" for both would need a second flag.
        auto run = run_program("/usr/bin/unshare", {.arguments = arguments, .answers = to_standard_output ? "" : image,
                                                    .directory = dir.path, .capture_errors = true});
        EXPECT_EQ(run.exit_status, 0) << c.name << ": " << run.errors;
        // The script lists the hidden directory on standard error after the program has ended, so
        // an empty text proves two things at once: no message, and no file created in the tmpfs.
        EXPECT_EQ(run.errors, "") << c.name << ": the program said something, or left a file in " << c.covered;
        if (to_standard_output) {
            EXPECT_TRUE(run.output == from_file) << c.name;
        } else {
            EXPECT_TRUE(read_file(dir / "out.pgm") == from_standard_input) << c.name;
            // Cleared for the next case, which must produce its own file.
            std::remove((dir / "out.pgm").c_str());
        }
    }
    if (!skipped.empty()) GTEST_SKIP() << skipped;
}

TEST(CommandLine, HelpAndVersionNeedNoInput) {
    // The words are compared as they stand, so an entry such as "gamma -g GAMMA" also fixes how
    // the help spells the option beside its operation.
    const struct {
        std::string program;
        std::vector<std::string> words;  // every operation, in --help
    } programs[] = {
        {GORSEL_EXECUTABLE,
         {"dilation", "erosion", "closing", "opening", "white-top-hat", "black-top-hat", "selfdual-top-hat",
          "contrast-enhancement", "--mask", "--factor", "--statistics"}},
        {TAVIN_EXECUTABLE, {"rescale -a A -b B", "gamma -g GAMMA", "equalize"}},
    };
    for (const auto& p : programs) {
        // The program's name without its directory, as it must appear in both texts. Without a
        // slash rfind gives npos, and npos + 1 is 0, so the whole string would be taken.
        const std::string name = p.program.substr(p.program.rfind('/') + 1);
        for (const char* help : {"--help", "--version"}) {
            // Even after an operation, and with standard input at its end.
            for (const std::vector<std::string>& arguments : {std::vector<std::string>{help}, {"equalize", help}}) {
                // "equalize" is an operation of tavin but not of gorsel, so for gorsel this also
                // shows that --help and --version come before the complaint about an unknown
                // operation.
                auto run = run_program(p.program, {.arguments = arguments, .capture_errors = true});
                EXPECT_EQ(run.exit_status, 0) << name << " " << help;
                EXPECT_EQ(run.errors, "") << name << " " << help;
                // The version is one exact line, and the checks for the usage text do not apply to
                // it, hence the continue.
                if (std::string(help) == "--version") {
                    EXPECT_EQ(run.output, name + " " + PROJECT_VERSION + "\n");
                    continue;
                }
                EXPECT_TRUE(run.output.starts_with("usage: " + name + "\n")) << run.output;
                // The blank put before each word makes it begin a word in the help, so a match in
                // the middle of a longer one does not count. What follows it is left open:
                // "--mask" is found whether a blank or an equals sign comes next.
                for (const std::string& word : p.words)
                    EXPECT_NE(run.output.find(" " + word), std::string::npos) << name << " --help lacks " << word;
            }
        }
    }
}

// -h is --help, wherever --help may stand, and prints the same text.
TEST(CommandLine, ShortHelpIsTheLongOne) {
    for (const std::string program : {GORSEL_EXECUTABLE, TAVIN_EXECUTABLE}) {
        // The long form's output is the reference, so the text itself is not repeated here; what
        // it must contain is checked in the test before this one.
        const auto help = run_program(program, {.arguments = {"--help"}, .capture_errors = true});
        ASSERT_EQ(help.exit_status, 0) << program;
        // In the second form -h stands between an operation and an input name. This test writes no
        // "in.pgm", and gorsel has no "equalize", yet both programs must print the help and
        // succeed.
        for (const std::vector<std::string>& arguments : {std::vector<std::string>{"-h"}, {"equalize", "-h", "in.pgm"}}) {
            auto run = run_program(program, {.arguments = arguments, .capture_errors = true});
            // The number of words, 1 or 3, tells in a failure message which of the two forms was
            // run.
            EXPECT_EQ(run.exit_status, 0) << program << " " << arguments.size();
            EXPECT_EQ(run.errors, "") << program;
            EXPECT_EQ(run.output, help.output) << program;
        }
    }
}

}  // namespace
