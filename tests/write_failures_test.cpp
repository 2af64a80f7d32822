// Output that cannot be written, for both programs: a file-size limit at every
// kind of point of the output (inside the header, at its end, inside the
// raster, at the edges of the writer's first strip of rows, one byte short),
// a full device, a directory without write permission, a write-protected
// file, names whose lookup fails, a name that is a directory, a name for a
// descriptor that is not open, a FIFO whose reader has gone, an access
// control list that cannot be carried over, an attribute that cannot be
// read, a failed fsync, a rename that fails once the image is written, and
// every temporary name taken. Each must end the run with one line naming the
// output and the reason, status 2, no confirmation, any existing file byte
// for byte as it was (its attributes too) and no temporary file left beside
// it; a temporary name that exists already is never touched. Any signal that
// ends the run while it writes leaves the same, also when the directory has
// been moved meanwhile. Names of open descriptors, however spelled, are
// written to the descriptor, not over the file behind it, and another
// process's descriptor links reach what that process holds; a replaced file
// keeps its owner (where the user may give it), group, mode, extended
// attributes, ACL and, where they can be set, its security labels, or the run
// is refused; a new file gets what open(O_CREAT, 0666) gives it; an
// allocation that fails anywhere leaves no temporary file. Text that cannot
// be written (to a full disk, a closed descriptor) fails the run, and the
// image stays.
#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "image/raster_transfer.hpp"
#include "tests/run_program.hpp"

namespace {

using test::ends_with;
using test::read_file;
using test::run_program;
using test::scratch_directory;

struct program_case {
    const char* name;
    std::string program;
    std::string answers;  // between the input name and the output name
    std::string interrupted;  // the variant that sends itself a signal while it writes
    std::string failing_calls;  // the variant whose fsync or getrandom fails on request
    std::string failing_new;    // the variant whose k-th operator new fails
};

const program_case programs[] = {
    {"gorsel", GORSEL_EXECUTABLE, "1\n1\n", GORSEL_INTERRUPTED_EXECUTABLE, GORSEL_FAILING_CALLS_EXECUTABLE,
     GORSEL_FAILING_NEW_EXECUTABLE},
    {"tavin", TAVIN_EXECUTABLE, "2\n", TAVIN_INTERRUPTED_EXECUTABLE, TAVIN_FAILING_CALLS_EXECUTABLE,
     TAVIN_FAILING_NEW_EXECUTABLE},
};

// A few rows more than a strip, so that the raster goes out in two writes:
// a whole strip, then the rest.
const long nx = 300;
const long rows_per_strip = static_cast<long>(grey::strip_bytes) / nx;
const long ny = rows_per_strip + 27;
const std::string image = test::pgm(nx, ny, std::string(nx * ny, '\x55'));

// What the program writes from `input` named in.pgm, when nothing interferes.
std::string reference_output(const program_case& p, const std::string& input) {
    scratch_directory dir;
    test::write_file(dir / "in.pgm", input);
    auto run = run_program(p.program, {.answers = "in.pgm\n" + p.answers + "reference.pgm\n", .directory = dir.path});
    return run.exit_status == 0 ? read_file(dir / "reference.pgm") : "no reference: " + run.output;
}

std::string refusal(const std::string& name, const std::string& reason) {
    return "cannot write output image \"" + name + "\": " + reason + "\n";
}

TEST(WriteFailures, FileSizeLimitAnywhereInTheOutputLeavesEveryFileAsItWas) {
    for (const program_case& p : programs) {
        scratch_directory dir;
        test::write_file(dir / "in.pgm", image);
        test::write_file(dir / "old.pgm", "precious");
        auto whole = run_program(p.program, {.answers = "in.pgm\n" + p.answers + "reference.pgm\n", .directory = dir.path});
        ASSERT_EQ(whole.exit_status, 0) << p.name << whole.output;
        const rlim_t total = read_file(dir / "reference.pgm").size();
        const rlim_t header = total - nx * ny;
        symlink("missing.pgm", (dir / "dangling.pgm").c_str());
        const std::vector<std::string> files = test::directory_entries(dir.path);

        const rlim_t first_strip = header + static_cast<rlim_t>(rows_per_strip * nx);
        for (rlim_t limit : {rlim_t{0}, rlim_t{1}, header - 1, header, header + 1, first_strip - 1, first_strip,
                             first_strip + 1, total - 1}) {
            // An existing file, a new name, the input itself, and a link to a
            // file that does not exist yet; SIGXFSZ as a shell leaves it, or
            // ignored from the start.
            for (const std::string name : {"old.pgm", "new.pgm", "in.pgm", "dangling.pgm"}) {
                for (const bool ignored : {false, true}) {
                    auto run = run_program(p.program, {.answers = "in.pgm\n" + p.answers + name + "\n",
                                                       .directory = dir.path, .file_size_limit = limit,
                                                       .ignored_signals = ignored ? std::vector<int>{SIGXFSZ} : std::vector<int>{}});
                    std::string where = std::string(p.name) + " writing " + name + " limited to " + std::to_string(limit) +
                                        (ignored ? ", SIGXFSZ ignored" : "");
                    EXPECT_EQ(run.signal, 0) << where;
                    EXPECT_EQ(run.exit_status, 2) << where;
                    EXPECT_TRUE(ends_with(run.output, refusal(name, "cannot write: File too large"))) << where << run.output;
                    EXPECT_EQ(run.output.find("successfully written"), std::string::npos) << where;
                    EXPECT_EQ(read_file(dir / "old.pgm"), "precious") << where;
                    EXPECT_EQ(read_file(dir / "in.pgm"), image) << where;
                    EXPECT_EQ(test::directory_entries(dir.path), files) << where;
                }
            }
        }
        // Exactly the size of the output is enough.
        auto run = run_program(p.program, {.answers = "in.pgm\n" + p.answers + "old.pgm\n", .directory = dir.path,
                                           .file_size_limit = total});
        EXPECT_EQ(run.exit_status, 0) << p.name << run.output;
        EXPECT_EQ(read_file(dir / "old.pgm"), read_file(dir / "reference.pgm")) << p.name;
        // The link stays a link, and what it names is created.
        run = run_program(p.program, {.answers = "in.pgm\n" + p.answers + "dangling.pgm\n", .directory = dir.path,
                                      .file_size_limit = total});
        EXPECT_EQ(run.exit_status, 0) << p.name << run.output;
        EXPECT_EQ(read_file(dir / "missing.pgm"), read_file(dir / "reference.pgm")) << p.name;
        struct stat link {};
        EXPECT_TRUE(lstat((dir / "dangling.pgm").c_str(), &link) == 0 && S_ISLNK(link.st_mode)) << p.name;
    }
}

struct target_case {
    const char* name;
    std::string output_name;
    std::string reason;
};

TEST(WriteFailures, UnwritableTargetsAreRefusedAndLeaveNothing) {
    const target_case targets[] = {
        {"a full device", "/dev/full", "cannot write: No space left on device"},
        {"an existing file in a directory without write permission", "locked/old.pgm",
         "cannot create a temporary file in \"locked\": Permission denied"},
        {"a new file in a directory without write permission", "locked/new.pgm", "cannot create: Permission denied"},
        {"a write-protected file", "protected.pgm", "cannot open for writing: Permission denied"},
        {"a link to a write-protected file", "to_protected.pgm", "cannot open for writing: Permission denied"},
        {"a loop of links", "loop.pgm", "cannot create: Too many levels of symbolic links"},
        {"a path through a regular file", "in.pgm/new.pgm", "cannot create: Not a directory"},
        {"a name too long", std::string(300, 'n') + ".pgm", "cannot create: File name too long"},
        {"the current directory", ".", "it is a directory"},
        {"a directory", "locked", "it is a directory"},
        {"a directory named with a slash", "locked/", "it is a directory"},
        {"a descriptor that is not open", "/dev/fd/7", "cannot write: Bad file descriptor"},
    };
    // The program starts with only what the test gives it, and 7 is not among it.
    const int flags = fcntl(7, F_GETFD);
    ASSERT_TRUE(flags < 0 || (flags & FD_CLOEXEC) != 0) << "descriptor 7 of the test would reach the program";
    for (const program_case& p : programs) {
        for (const target_case& t : targets) {
            scratch_directory dir;
            test::write_file(dir / "in.pgm", image);
            mkdir((dir / "locked").c_str(), 0755);
            test::write_file(dir / "locked/old.pgm", "precious");
            chmod((dir / "locked").c_str(), 0555);
            test::write_file(dir / "protected.pgm", "precious");
            chmod((dir / "protected.pgm").c_str(), 0444);
            symlink("protected.pgm", (dir / "to_protected.pgm").c_str());
            symlink("loop.pgm", (dir / "loop.pgm").c_str());
            auto run = run_program(p.program, {.answers = "in.pgm\n" + p.answers + t.output_name + "\n",
                                               .directory = dir.path, .obey_permissions = true});
            std::string where = std::string(p.name) + " writing " + t.name;
            EXPECT_EQ(run.exit_status, 2) << where;
            EXPECT_TRUE(ends_with(run.output, refusal(t.output_name, t.reason))) << where << ": " << run.output;
            EXPECT_EQ(run.output.find("successfully written"), std::string::npos) << where;
            EXPECT_EQ(test::directory_entries(dir / "locked"), std::vector<std::string>{"old.pgm"}) << where;
            EXPECT_EQ(read_file(dir / "locked/old.pgm"), "precious") << where;
            EXPECT_EQ(read_file(dir / "protected.pgm"), "precious") << where;
            EXPECT_EQ(test::directory_entries(dir.path),
                      (std::vector<std::string>{"in.pgm", "locked", "loop.pgm", "protected.pgm", "to_protected.pgm"}))
                << where;
        }
    }
}

// Whoever may override permissions (root, as for the shell's ">") still
// replaces a write-protected file, which keeps its mode and group.
TEST(WriteFailures, APrivilegedUserReplacesAWriteProtectedFileKeepingItsModeAndGroup) {
    if (geteuid() != 0) GTEST_SKIP() << "only root may give the file a group of its own choosing";
    for (const program_case& p : programs) {
        scratch_directory dir;
        test::write_file(dir / "in.pgm", image);
        test::write_file(dir / "protected.pgm", "precious");
        chmod((dir / "protected.pgm").c_str(), 0444);
        ASSERT_EQ(chown((dir / "protected.pgm").c_str(), 0, 4242), 0);
        auto run = run_program(p.program, {.answers = "in.pgm\n" + p.answers + "protected.pgm\n", .directory = dir.path});
        EXPECT_EQ(run.exit_status, 0) << p.name << run.output;
        EXPECT_NE(read_file(dir / "protected.pgm"), "precious") << p.name;
        struct stat info {};
        ASSERT_EQ(stat((dir / "protected.pgm").c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0444u) << p.name;
        EXPECT_EQ(info.st_gid, 4242u) << p.name;
        EXPECT_EQ(test::directory_entries(dir.path), (std::vector<std::string>{"in.pgm", "protected.pgm"})) << p.name;
    }
}

// A copy of the program that every user may run: an ordinary user may not
// be able to reach the build tree (a checkout in a private directory).
std::string public_copy(const scratch_directory& bin, const program_case& p) {
    chmod(bin.path.c_str(), 0755);
    const std::string copy = bin / p.name;
    std::filesystem::copy_file(p.program, copy, std::filesystem::copy_options::overwrite_existing);
    chmod(copy.c_str(), 0755);
    return copy;
}

struct ordinary_user_case {
    const char* name;
    std::vector<gid_t> extra_groups;
    std::string refusal;  // empty: the file is replaced
};

// An ordinary user who may not give a file away still keeps its group, when
// the user belongs to it, and its mode; the owner becomes the user. A group
// the user does not belong to cannot be given: the run is refused and the
// old file keeps its bytes, owner, group and mode.
TEST(WriteFailures, AReplacedFileKeepsItsGroupForAnOrdinaryUser) {
    if (geteuid() != 0) GTEST_SKIP() << "only root may run the program as another user in a chosen group";
    const uid_t user = 65534;
    const ordinary_user_case cases[] = {
        {"a member of the file's group", {4242}, ""},
        {"no member of the file's group", {}, "cannot give the new file the group 4242: Operation not permitted"},
    };
    scratch_directory bin;
    for (const program_case& p : programs) {
        const std::string copy = public_copy(bin, p);
        for (const ordinary_user_case& c : cases) {
            scratch_directory dir;
            const std::string where = std::string(p.name) + ", " + c.name;
            chmod(dir.path.c_str(), 0777);
            test::write_file(dir / "in.pgm", image);
            test::write_file(dir / "shared.pgm", "precious");
            ASSERT_EQ(chown((dir / "shared.pgm").c_str(), 0, 4242), 0);
            chmod((dir / "shared.pgm").c_str(), c.refusal.empty() ? 0664 : 0666);
            auto run = run_program(copy, {.answers = "in.pgm\n" + p.answers + "shared.pgm\n", .directory = dir.path,
                                          .user = user, .extra_groups = c.extra_groups});
            struct stat info {};
            ASSERT_EQ(stat((dir / "shared.pgm").c_str(), &info), 0);
            if (c.refusal.empty()) {
                EXPECT_EQ(run.exit_status, 0) << where << run.output;
                EXPECT_NE(read_file(dir / "shared.pgm"), "precious") << where;
                EXPECT_EQ(info.st_uid, user) << where;
                EXPECT_EQ(info.st_mode & 07777, 0664u) << where;
            } else {
                EXPECT_EQ(run.exit_status, 2) << where;
                EXPECT_TRUE(ends_with(run.output, refusal("shared.pgm", c.refusal))) << where << run.output;
                EXPECT_TRUE(read_file(dir / "shared.pgm") == "precious") << where;
                EXPECT_EQ(info.st_uid, 0u) << where;
                EXPECT_EQ(info.st_mode & 07777, 0666u) << where;
            }
            EXPECT_EQ(info.st_gid, 4242u) << where;
            EXPECT_EQ(test::directory_entries(dir.path), (std::vector<std::string>{"in.pgm", "shared.pgm"})) << where;
        }
    }
}

// A file with several hard links is replaced under the name given only, as a
// new file: its other names keep the old image, since writing in place could
// not keep the old contents whole through a failure.
TEST(WriteFailures, AFileWithSeveralLinksIsReplacedUnderTheNameGiven) {
    for (const program_case& p : programs) {
        scratch_directory dir;
        test::write_file(dir / "in.pgm", image);
        test::write_file(dir / "old.pgm", "precious");
        ASSERT_EQ(link((dir / "old.pgm").c_str(), (dir / "other.pgm").c_str()), 0);
        auto run = run_program(p.program, {.answers = "in.pgm\n" + p.answers + "old.pgm\n", .directory = dir.path});
        EXPECT_EQ(run.exit_status, 0) << p.name << run.output;
        EXPECT_TRUE(read_file(dir / "old.pgm") == reference_output(p, image)) << p.name;
        EXPECT_EQ(read_file(dir / "other.pgm"), "precious") << p.name;
        EXPECT_EQ(test::directory_entries(dir.path), (std::vector<std::string>{"in.pgm", "old.pgm", "other.pgm"})) << p.name;
    }
}

// Whether files in a scratch directory can have an attribute of the user's own.
bool keeps_extended_attributes() {
    scratch_directory probe;
    test::write_file(probe / "f", "");
    return setxattr((probe / "f").c_str(), "user.probe", "1", 1, 0) == 0;
}

// The value of an extended attribute, or "none".
std::string attribute_of(const std::string& path, const char* name) {
    char value[4096];
    ssize_t length = lgetxattr(path.c_str(), name, value, sizeof value);
    return length < 0 ? "none" : std::string(value, static_cast<std::size_t>(length));
}

struct attribute_case {
    const char* name;
    std::string acl;                       // setfacl -m of the old file
    std::string directory_acl;             // setfacl -d -m of its directory
    std::vector<int> dropped_capabilities;
    std::string refusal;                   // empty: the file is replaced
    mode_t mode = 0640;                    // of the old file
};

// A file replaced hands its extended attributes on to the new one: its
// access control list (a user it shut out stays shut out), an attribute of
// the user's own, and no ACL it did not have, even where the directory gives
// new files one. Where its ACL cannot be set on the new file (here root
// without CAP_FOWNER, once the new file has the old one's owner), the run is
// refused and the old file stays as it was, since the image would otherwise
// be open to users the old file kept out.
TEST(WriteFailures, AReplacedFileKeepsItsAccessControlListAndAttributes) {
    if (std::system("command -v setfacl > /dev/null") != 0) GTEST_SKIP() << "setfacl is not installed (Debian package acl)";
    if (geteuid() != 0) GTEST_SKIP() << "only root may give the old file an owner of the test's choosing";
    if (!keeps_extended_attributes()) GTEST_SKIP() << "the file system of /tmp keeps no extended attributes";
    const attribute_case cases[] = {
        {"a user shut out", "u:nobody:---", "", {}, ""},
        {"a group let in", "g:4242:rw-", "", {}, ""},
        {"no ACL in a directory that gives new files one", "", "u:nobody:rwx", {}, ""},
        {"an ACL that cannot be set", "u:nobody:---", "", {CAP_FOWNER},
         "cannot carry the attribute system.posix_acl_access over to the new file: Operation not permitted"},
        {"an owner and group that cannot be given", "", "", {CAP_CHOWN},
         "cannot give the new file the group 4243: Operation not permitted"},
        {"a set-group-ID bit that cannot be given", "", "", {CAP_FSETID},
         "cannot give the new file the mode 2640: Operation not permitted", 02640},
    };
    for (const program_case& p : programs) {
        for (const attribute_case& c : cases) {
            scratch_directory dir;
            std::string where = std::string(p.name) + ", " + c.name;
            test::write_file(dir / "in.pgm", image);
            test::write_file(dir / "old.pgm", "precious");
            ASSERT_EQ(chown((dir / "old.pgm").c_str(), 4243, 4243), 0);
            chmod((dir / "old.pgm").c_str(), c.mode);
            ASSERT_EQ(setxattr((dir / "old.pgm").c_str(), "user.origin", "scanner 7", 9, 0), 0);
            if (!c.acl.empty()) {
                ASSERT_EQ(std::system(("setfacl -m " + c.acl + " " + dir / "old.pgm").c_str()), 0) << where;
            }
            if (!c.directory_acl.empty()) {
                ASSERT_EQ(std::system(("setfacl -d -m " + c.directory_acl + " " + dir.path).c_str()), 0) << where;
            }
            struct stat before {};
            stat((dir / "old.pgm").c_str(), &before);
            const std::string acl = attribute_of(dir / "old.pgm", "system.posix_acl_access");
            auto run = run_program(p.program, {.answers = "in.pgm\n" + p.answers + "old.pgm\n", .directory = dir.path,
                                               .dropped_capabilities = c.dropped_capabilities});
            EXPECT_EQ(test::directory_entries(dir.path), (std::vector<std::string>{"in.pgm", "old.pgm"})) << where;
            EXPECT_EQ(attribute_of(dir / "old.pgm", "system.posix_acl_access"), acl) << where;
            EXPECT_EQ(attribute_of(dir / "old.pgm", "user.origin"), "scanner 7") << where;
            struct stat after {};
            stat((dir / "old.pgm").c_str(), &after);
            EXPECT_EQ(after.st_mode, before.st_mode) << where;
            EXPECT_EQ(after.st_uid, 4243u) << where;
            EXPECT_EQ(after.st_gid, 4243u) << where;
            if (c.refusal.empty()) {
                EXPECT_EQ(run.exit_status, 0) << where << run.output;
                EXPECT_NE(read_file(dir / "old.pgm"), "precious") << where;
            } else {
                EXPECT_EQ(run.exit_status, 2) << where;
                EXPECT_TRUE(ends_with(run.output, refusal("old.pgm", c.refusal))) << where << run.output;
                EXPECT_EQ(read_file(dir / "old.pgm"), "precious") << where;
            }
        }
    }
}

// A file this user may write but not read cannot be opened for its
// attributes; they are read through the directory's link in /proc instead.
// A file without any is then replaced, keeping its mode. An attribute of the
// user's own cannot be read from such a file at all (reading one needs the
// right to read the file): that refuses the run, rather than drop it, and
// the old file stays whole. Root is kept from overriding the permissions.
TEST(WriteFailures, AFileThatCannotBeReadIsReplacedWithTheAttributesItGives) {
    if (!keeps_extended_attributes()) GTEST_SKIP() << "the file system of /tmp keeps no extended attributes";
    // As root, the run is an ordinary user too: copies where that user may
    // run them, as for the group test above.
    const bool as_root = geteuid() == 0;
    const uid_t user = 65534;
    scratch_directory bin;
    chmod(bin.path.c_str(), 0755);
    for (const program_case& p : programs) {
        const std::string reference = reference_output(p, image);
        const std::string copy = bin / p.name;
        std::filesystem::copy_file(p.program, copy, std::filesystem::copy_options::overwrite_existing);
        chmod(copy.c_str(), 0755);
        for (const bool other_user : {false, true}) {
            if (other_user && !as_root) continue;
            for (const bool with_attribute : {false, true}) {
                const std::string where = std::string(p.name) + (other_user ? " as an ordinary user" : "") +
                                          (with_attribute ? ", an attribute" : ", no attribute");
                // In a directory of its own, so that its name alone does not reach it.
                scratch_directory dir;
                chmod(dir.path.c_str(), 0755);
                test::write_file(dir / "in.pgm", image);
                mkdir((dir / "out").c_str(), 0700);
                const std::string old = dir / "out/old.pgm";
                test::write_file(old, "precious");
                if (with_attribute) {
                    ASSERT_EQ(setxattr(old.c_str(), "user.origin", "scanner 7", 9, 0), 0);
                }
                chmod(old.c_str(), 0220);
                if (other_user) {
                    ASSERT_EQ(chown((dir / "out").c_str(), user, user), 0);
                    ASSERT_EQ(chown(old.c_str(), user, user), 0);
                }
                auto run = run_program(other_user ? copy : p.program,
                                       {.answers = "in.pgm\n" + p.answers + "out/old.pgm\n", .directory = dir.path,
                                        .obey_permissions = true,
                                        .user = other_user ? std::optional<uid_t>(user) : std::nullopt});
                struct stat after {};
                ASSERT_EQ(stat(old.c_str(), &after), 0);
                EXPECT_EQ(after.st_mode & 07777, 0220u) << where;
                EXPECT_EQ(after.st_uid, other_user ? user : geteuid()) << where;
                chmod(old.c_str(), 0600);  // for the test to read it back, when it runs as an ordinary user
                EXPECT_EQ(test::directory_entries(dir / "out"), std::vector<std::string>{"old.pgm"}) << where;
                if (!with_attribute) {
                    EXPECT_EQ(run.exit_status, 0) << where << run.output;
                    EXPECT_TRUE(read_file(old) == reference) << where;
                } else {
                    EXPECT_EQ(run.exit_status, 2) << where;
                    EXPECT_TRUE(ends_with(run.output,
                                          refusal("out/old.pgm", "cannot read its extended attributes: Permission denied")))
                        << where << run.output;
                    EXPECT_EQ(read_file(old), "precious") << where;
                    EXPECT_EQ(attribute_of(old, "user.origin"), "scanner 7") << where;
                }
            }
        }
    }
}

// A security label goes over to the new file where this user may set it
// (root), and is left behind, without failing the run, where it may not
// (root without CAP_SYS_ADMIN); the other attributes go over either way.
TEST(WriteFailures, ASecurityLabelIsCarriedOverWhereItCanBeSet) {
    if (!keeps_extended_attributes()) GTEST_SKIP() << "the file system of /tmp keeps no extended attributes";
    {
        scratch_directory probe;
        test::write_file(probe / "f", "");
        if (setxattr((probe / "f").c_str(), "security.grey-test", "1", 1, 0) != 0)
            GTEST_SKIP() << "no security label of the test's own can be set here: " << std::strerror(errno);
    }
    for (const program_case& p : programs) {
        const std::string reference = reference_output(p, image);
        for (const bool may_set_labels : {true, false}) {
            const std::string where = std::string(p.name) + (may_set_labels ? ", as root" : ", without CAP_SYS_ADMIN");
            scratch_directory dir;
            test::write_file(dir / "in.pgm", image);
            test::write_file(dir / "old.pgm", "precious");
            ASSERT_EQ(setxattr((dir / "old.pgm").c_str(), "security.grey-test", "label 1", 7, 0), 0);
            ASSERT_EQ(setxattr((dir / "old.pgm").c_str(), "user.origin", "scanner 7", 9, 0), 0);
            auto run = run_program(p.program, {.answers = "in.pgm\n" + p.answers + "old.pgm\n", .directory = dir.path,
                                               .dropped_capabilities = may_set_labels ? std::vector<int>{}
                                                                                      : std::vector<int>{CAP_SYS_ADMIN}});
            EXPECT_EQ(run.exit_status, 0) << where << run.output;
            EXPECT_TRUE(read_file(dir / "old.pgm") == reference) << where;
            EXPECT_EQ(attribute_of(dir / "old.pgm", "security.grey-test"), may_set_labels ? "label 1" : "none") << where;
            EXPECT_EQ(attribute_of(dir / "old.pgm", "user.origin"), "scanner 7") << where;
            EXPECT_EQ(test::directory_entries(dir.path), (std::vector<std::string>{"in.pgm", "old.pgm"})) << where;
        }
    }
}

// The whole image is written, and then the rename fails: here the target
// became a directory while the run was stopped before its last write. The
// run says it cannot replace it, and the temporary file is gone.
TEST(WriteFailures, ARenameThatFailsAfterTheWholeImageLeavesNoTemporaryFile) {
    for (const program_case& p : programs) {
        for (const std::string name : {"old.pgm", "new.pgm"}) {
            scratch_directory dir;
            test::write_file(dir / "in.pgm", image);
            test::write_file(dir / "old.pgm", "precious");
            // This image goes out in two writes; the run stops before the second.
            auto run = run_program(p.interrupted, {.answers = "in.pgm\n" + p.answers + name + "\n", .directory = dir.path,
                                                   .environment = "INTERRUPTING_SIGNAL=" + std::to_string(SIGSTOP) + " 2",
                                                   .while_stopped = [&] {
                                                       unlink((dir / name).c_str());
                                                       mkdir((dir / name).c_str(), 0755);
                                                       test::write_file(dir / (name + "/kept"), "kept");
                                                       return SIGCONT;
                                                   }});
            const std::string where = std::string(p.name) + " writing " + name;
            ASSERT_TRUE(run.stopped) << where;
            EXPECT_EQ(run.exit_status, 2) << where;
            EXPECT_TRUE(ends_with(run.output, refusal(name, "cannot replace: Is a directory"))) << where << run.output;
            EXPECT_EQ(run.output.find("successfully written"), std::string::npos) << where;
            std::vector<std::string> expected = {"in.pgm", name};
            if (name == "new.pgm") expected.push_back("old.pgm");
            EXPECT_EQ(test::directory_entries(dir.path), expected) << where;
            EXPECT_EQ(test::directory_entries(dir / name), std::vector<std::string>{"kept"}) << where;
        }
    }
}

// The image reaches the disk before it takes the name: an fsync of the file
// that fails (a disk that loses data) refuses the run and leaves the old file
// and no temporary one. The fsync of the directory after the rename only
// makes the name durable; its failure leaves the new file in place. A
// close of the file that fails after a good fsync refuses the run as well.
TEST(WriteFailures, AFailedSyncRefusesTheRunBeforeTheRename) {
    struct failing_case {
        const char* setting;
        bool refused;
    };
    const failing_case cases[] = {{"fsync 1", true}, {"fsync 2", false}, {"close 1", true}};
    for (const program_case& p : programs) {
        const std::string reference = reference_output(p, image);
        for (const std::string name : {"old.pgm", "new.pgm"}) {
            for (const failing_case& failing : cases) {
                scratch_directory dir;
                test::write_file(dir / "in.pgm", image);
                test::write_file(dir / "old.pgm", "precious");
                const std::string setting = std::string("FAILING_CALLS=") + failing.setting;
                auto run = run_program(p.failing_calls, {.answers = "in.pgm\n" + p.answers + name + "\n",
                                                         .directory = dir.path, .environment = setting});
                const std::string where = std::string(p.name) + " writing " + name + ", " + setting;
                std::vector<std::string> expected = {"in.pgm", "old.pgm"};
                if (failing.refused) {
                    EXPECT_EQ(run.exit_status, 2) << where;
                    EXPECT_TRUE(ends_with(run.output, refusal(name, "cannot write: Input/output error")))
                        << where << run.output;
                    EXPECT_EQ(read_file(dir / "old.pgm"), "precious") << where;
                } else {
                    EXPECT_EQ(run.exit_status, 0) << where << run.output;
                    EXPECT_TRUE(read_file(dir / name) == reference) << where;
                    if (name == "new.pgm") expected.insert(expected.begin() + 1, "new.pgm");
                }
                EXPECT_EQ(test::directory_entries(dir.path), expected) << where;
            }
        }
    }
}

// The names of a file's attributes are asked for again while their list
// grows between asking for its size and reading it, eight times in all; a
// list that grows every time refuses the run, and so does any other failure
// to read it (here EIO, once), and the old file stays whole. The same holds
// for the value of each attribute.
TEST(WriteFailures, AttributesThatKeepGrowingAreAskedForAgain) {
    if (!keeps_extended_attributes()) GTEST_SKIP() << "the file system of /tmp keeps no extended attributes";
    struct growth_case {
        const char* failing;
        const char* reason;  // of the refusal; none where the run completes
    };
    const growth_case cases[] = {
        {"listxattr 7", nullptr},
        {"listxattr 8", "Numerical result out of range"},
        {"listxattr 1 5", "Input/output error"},
        {"getxattr 7", nullptr},
        {"getxattr 8", "Numerical result out of range"},
        {"getxattr 1 5", "Input/output error"},
    };
    for (const program_case& p : programs) {
        for (const growth_case& c : cases) {
            scratch_directory dir;
            test::write_file(dir / "in.pgm", image);
            test::write_file(dir / "old.pgm", "precious");
            ASSERT_EQ(setxattr((dir / "old.pgm").c_str(), "user.origin", "scanner 7", 9, 0), 0);
            const std::string setting = std::string("FAILING_CALLS=") + c.failing;
            auto run = run_program(p.failing_calls, {.answers = "in.pgm\n" + p.answers + "old.pgm\n",
                                                     .directory = dir.path, .environment = setting});
            const std::string where = std::string(p.name) + ", " + setting;
            if (c.reason == nullptr) {
                EXPECT_EQ(run.exit_status, 0) << where << run.output;
                EXPECT_TRUE(read_file(dir / "old.pgm") == reference_output(p, image)) << where;
            } else {
                EXPECT_EQ(run.exit_status, 2) << where;
                EXPECT_TRUE(ends_with(run.output,
                                      refusal("old.pgm", std::string("cannot read its extended attributes: ") + c.reason)))
                    << where << run.output;
                EXPECT_EQ(read_file(dir / "old.pgm"), "precious") << where;
            }
            EXPECT_EQ(attribute_of(dir / "old.pgm", "user.origin"), "scanner 7") << where;
            EXPECT_EQ(test::directory_entries(dir.path), (std::vector<std::string>{"in.pgm", "old.pgm"})) << where;
        }
    }
}

// A temporary name that exists already (another run's, or anyone's) is
// never opened or removed: another name is drawn, up to 100 in all. Where
// every name drawn is taken, the run is refused.
TEST(WriteFailures, ATemporaryNameThatExistsIsNeverTouched) {
    // Random bytes of 0 only give this name, and so do bytes of 62 only: the
    // letter is the byte's remainder by the count of letters, never the
    // string's terminating zero.
    const std::string taken = ".pgm-AAAAAA";
    for (const program_case& p : programs) {
        const std::string reference = reference_output(p, image);
        for (const std::string name : {"old.pgm", "new.pgm"}) {
            for (const std::string same_names : {"1", "99", "100", "1000", "1000 62"}) {
                scratch_directory dir;
                test::write_file(dir / "in.pgm", image);
                test::write_file(dir / "old.pgm", "precious");
                test::write_file(dir / taken, "someone else's");
                const std::string setting = "FAILING_CALLS=getrandom " + same_names;
                auto run = run_program(p.failing_calls, {.answers = "in.pgm\n" + p.answers + name + "\n",
                                                         .directory = dir.path, .environment = setting});
                const std::string where = std::string(p.name) + " writing " + name + ", " + setting;
                std::vector<std::string> expected = {taken, "in.pgm", "old.pgm"};
                if (same_names == "1" || same_names == "99") {
                    EXPECT_EQ(run.exit_status, 0) << where << run.output;
                    EXPECT_TRUE(read_file(dir / name) == reference) << where;
                    if (name == "new.pgm") expected.insert(expected.begin() + 2, "new.pgm");
                } else {
                    EXPECT_EQ(run.exit_status, 2) << where;
                    const std::string reason = name == "old.pgm" ? "cannot create a temporary file in \".\": File exists"
                                                                 : "cannot create: File exists";
                    EXPECT_TRUE(ends_with(run.output, refusal(name, reason))) << where << run.output;
                    EXPECT_EQ(read_file(dir / "old.pgm"), "precious") << where;
                }
                EXPECT_EQ(read_file(dir / taken), "someone else's") << where;
                EXPECT_EQ(test::directory_entries(dir.path), expected) << where;
            }
        }
    }
}

// Makes `path` as open(O_CREAT, 0666) does, as `user` where one is given.
bool made_by_open(const std::string& path, std::optional<uid_t> user) {
    pid_t child = fork();
    if (child == 0) {
        if (user && (setgroups(0, nullptr) != 0 || setgid(*user) != 0 || setuid(*user) != 0)) _exit(1);
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
        _exit(fd >= 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A new file gets exactly what open(O_CREAT, 0666) gives a file there: the
// directory's default access control list, where it has one, decides its
// permissions and ACL instead of the umask, for root and for an ordinary
// user alike.
TEST(WriteFailures, ANewFileGetsWhatItsDirectoryGivesANewFile) {
    if (std::system("command -v setfacl > /dev/null") != 0) GTEST_SKIP() << "setfacl is not installed (Debian package acl)";
    if (geteuid() != 0) GTEST_SKIP() << "only root may run the program as another user";
    {
        scratch_directory probe;
        if (std::system(("setfacl -d -m o::- " + probe.path + " 2> /dev/null").c_str()) != 0)
            GTEST_SKIP() << "the file system of /tmp keeps no access control lists";
    }
    const char* directory_acls[] = {"o::-", "u:nobody:rw-", "g::-,o::-"};
    scratch_directory bin;
    for (const program_case& p : programs) {
        const std::string copy = public_copy(bin, p);
        for (const char* directory_acl : directory_acls) {
            for (const std::optional<uid_t> user : {std::optional<uid_t>{}, std::optional<uid_t>{65534}}) {
                scratch_directory dir;
                const std::string where = std::string(p.name) + ", default ACL " + directory_acl +
                                          (user ? ", as an ordinary user" : ", as root");
                chmod(dir.path.c_str(), 0777);
                test::write_file(dir / "in.pgm", image);
                chmod((dir / "in.pgm").c_str(), 0644);
                ASSERT_EQ(std::system(("setfacl -d -m " + std::string(directory_acl) + " " + dir.path).c_str()), 0);
                ASSERT_TRUE(made_by_open(dir / "reference.pgm", user)) << where;
                auto run = run_program(copy, {.answers = "in.pgm\n" + p.answers + "new.pgm\n", .directory = dir.path,
                                              .user = user});
                EXPECT_EQ(run.exit_status, 0) << where << run.output;
                struct stat made {}, reference {};
                ASSERT_EQ(stat((dir / "new.pgm").c_str(), &made), 0) << where;
                ASSERT_EQ(stat((dir / "reference.pgm").c_str(), &reference), 0) << where;
                EXPECT_EQ(made.st_mode, reference.st_mode) << where;
                EXPECT_EQ(made.st_uid, reference.st_uid) << where;
                EXPECT_EQ(made.st_gid, reference.st_gid) << where;
                EXPECT_EQ(attribute_of(dir / "new.pgm", "system.posix_acl_access"),
                          attribute_of(dir / "reference.pgm", "system.posix_acl_access"))
                    << where;
                EXPECT_EQ(test::directory_entries(dir.path), (std::vector<std::string>{"in.pgm", "new.pgm", "reference.pgm"}))
                    << where;
            }
        }
    }
}

struct allocation_case {
    const char* name;
    std::string output_name;
    std::string acl;                 // setfacl -m of the old file
    std::vector<int> dropped_capabilities;
    std::string refusal;             // of a run that fails nothing; empty: it writes the image
    bool needs_root;
};

// Storage that runs out at any allocation of the run, also while the
// temporary file exists (the message of a refusal put together, the workers
// started), ends it with exhausted storage, status 1, the old file whole
// and no temporary file left; the same holds where the run is refused.
TEST(WriteFailures, AnAllocationThatFailsAnywhereLeavesNoTemporaryFile) {
    const bool can_set_acl = geteuid() == 0 && std::system("command -v setfacl > /dev/null") == 0;
    const allocation_case cases[] = {
        {"an existing file replaced", "old.pgm", "", {}, "", false},
        {"a new file", "new.pgm", "", {}, "", false},
        {"an ACL that cannot be set", "old.pgm", "u:nobody:---", {CAP_FOWNER},
         "cannot carry the attribute system.posix_acl_access over to the new file: Operation not permitted", true},
        {"a group that cannot be given", "old.pgm", "", {CAP_CHOWN},
         "cannot give the new file the group 4243: Operation not permitted", true},
    };
    bool left_out = false;
    for (const program_case& p : programs) {
        for (const allocation_case& c : cases) {
            if (c.needs_root && !can_set_acl) {
                left_out = true;
                continue;
            }
            scratch_directory log;
            const auto prepared = [&](const scratch_directory& dir) {
                test::write_file(dir / "in.pgm", test::pgm(3, 2, test::bytes({10, 20, 30, 40, 50, 60})));
                test::write_file(dir / "old.pgm", "precious");
                if (c.needs_root) {
                    EXPECT_EQ(chown((dir / "old.pgm").c_str(), 4243, 4243), 0);
                }
                if (!c.acl.empty()) {
                    EXPECT_EQ(std::system(("setfacl -m " + c.acl + " " + dir / "old.pgm").c_str()), 0);
                }
            };
            const auto run_failing = [&](const scratch_directory& dir, long k) {
                return run_program(p.failing_new, {.answers = "in.pgm\n" + p.answers + c.output_name + "\n",
                                                   .directory = dir.path,
                                                   .environment = "FAILING_NEW=" + std::to_string(k) + " " + log / "count",
                                                   .dropped_capabilities = c.dropped_capabilities});
            };
            long allocations = 0;
            std::string written;  // what a run that fails nothing leaves under the output name
            {
                scratch_directory dir;
                prepared(dir);
                auto run = run_failing(dir, 0);
                written = read_file(dir / c.output_name);
                EXPECT_EQ(run.exit_status, c.refusal.empty() ? 0 : 2) << p.name << ", " << c.name << run.output;
                if (!c.refusal.empty()) {
                    EXPECT_TRUE(ends_with(run.output, refusal(c.output_name, c.refusal))) << p.name << ", " << c.name << run.output;
                }
                allocations = std::atol(read_file(log / "count").c_str());
                ASSERT_GT(allocations, 0) << p.name << ", " << c.name;
            }
            for (long k = 1; k <= allocations; ++k) {
                scratch_directory dir;
                prepared(dir);
                auto run = run_failing(dir, k);
                const std::string where = std::string(p.name) + ", " + c.name + ", allocation " + std::to_string(k);
                EXPECT_EQ(run.signal, 0) << where;
                // Scratch that has a slower way without it (the per-thread
                // parts of a histogram) is asked for without an exception:
                // refused, the run takes that way and ends as one that fails
                // nothing.
                if (run.exit_status == (c.refusal.empty() ? 0 : 2)) {
                    if (c.refusal.empty()) {
                        EXPECT_TRUE(read_file(dir / c.output_name) == written) << where;
                    } else {
                        EXPECT_TRUE(ends_with(run.output, refusal(c.output_name, c.refusal))) << where << run.output;
                        EXPECT_EQ(read_file(dir / "old.pgm"), "precious") << where;
                    }
                    EXPECT_EQ(test::directory_entries(dir.path).size(), c.output_name == "old.pgm" ? 2u : 3u) << where;
                    continue;
                }
                EXPECT_EQ(run.exit_status, 1) << where << run.output;
                EXPECT_NE(run.output.find("not enough storage available"), std::string::npos) << where << run.output;
                EXPECT_EQ(read_file(dir / "old.pgm"), "precious") << where;
                EXPECT_EQ(test::directory_entries(dir.path), (std::vector<std::string>{"in.pgm", "old.pgm"})) << where;
            }
        }
    }
    if (left_out) GTEST_SKIP() << "the refusals need root and setfacl (Debian package acl); only the writes ran";
}

// A signal that ends the run at a write of the raster (the first, or the
// second of this image's two) leaves the directory as it was: the temporary
// file is removed, and the program still ends by that signal. This holds for
// every signal whose default action ends a program and that can be caught,
// faults and real-time signals among them. A signal the run was started to
// ignore changes nothing, and the image is written; so does SIGXFSZ, which
// the writer ignores so that a file-size limit is reported as a failure.
TEST(WriteFailures, ASignalWhileWritingLeavesNoTemporaryFile) {
    const std::string image = test::pgm(1000, 300, std::string(1000 * 300, '\x55'));
    const int ending[] = {SIGINT,  SIGTERM, SIGHUP,    SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM,
                          SIGPROF, SIGIO,   SIGPWR,    SIGSYS,  SIGTRAP, SIGABRT, SIGSEGV, SIGBUS,  SIGFPE,
                          SIGILL,  SIGSTKFLT, SIGRTMIN, SIGRTMAX};
    for (const program_case& p : programs) {
        for (int signal_number : ending) {
            for (int write_number : {1, 2}) {
                for (const std::string name : {"old.pgm", "new.pgm", "in.pgm"}) {
                    scratch_directory dir;
                    test::write_file(dir / "in.pgm", image);
                    test::write_file(dir / "old.pgm", "precious");
                    const std::string setting =
                        "INTERRUPTING_SIGNAL=" + std::to_string(signal_number) + " " + std::to_string(write_number);
                    auto run = run_program(p.interrupted, {.answers = "in.pgm\n" + p.answers + name + "\n",
                                                           .directory = dir.path, .environment = setting});
                    std::string where = std::string(p.name) + " writing " + name + ", " + setting;
                    EXPECT_EQ(run.signal, signal_number) << where << run.output;
                    EXPECT_EQ(run.output.find("successfully written"), std::string::npos) << where;
                    EXPECT_EQ(read_file(dir / "old.pgm"), "precious") << where;
                    EXPECT_EQ(read_file(dir / "in.pgm"), image) << where;
                    EXPECT_EQ(test::directory_entries(dir.path), (std::vector<std::string>{"in.pgm", "old.pgm"})) << where;
                }
            }
        }
        const std::string reference = reference_output(p, image);
        const std::vector<int> ignored_from_the_start[] = {{SIGHUP}, {SIGINT}, {SIGUSR1}, {SIGRTMIN}, {}};
        for (const std::vector<int>& ignored : ignored_from_the_start) {
            const int signal_number = ignored.empty() ? SIGXFSZ : ignored[0];
            scratch_directory dir;
            test::write_file(dir / "in.pgm", image);
            test::write_file(dir / "old.pgm", "precious");
            const std::string setting = "INTERRUPTING_SIGNAL=" + std::to_string(signal_number) + " 1";
            auto run = run_program(p.interrupted, {.answers = "in.pgm\n" + p.answers + "old.pgm\n", .directory = dir.path,
                                                   .ignored_signals = ignored, .environment = setting});
            std::string where = std::string(p.name) + (ignored.empty() ? "" : ", ignored from the start") + ": " + setting;
            EXPECT_EQ(run.signal, 0) << where;
            EXPECT_EQ(run.exit_status, 0) << where << run.output;
            EXPECT_TRUE(read_file(dir / "old.pgm") == reference) << where;
            EXPECT_EQ(test::directory_entries(dir.path), (std::vector<std::string>{"in.pgm", "old.pgm"})) << where;
        }
    }
}

// An image wide enough for strip buffers of their own is written, on more
// than one CPU, one strip while the next is filled: a file-size limit within
// any strip and a signal before any write end the run as for a narrow image.
TEST(WriteFailures, AWideImageFailsAndEndsAtEveryStripAsANarrowOne) {
    const long wide = 1100, tall = 600;  // strips of 256, 256 and 88 rows
    ASSERT_GT(grey::strip_bytes_for(wide, tall), grey::strip_bytes);
    const long rows = static_cast<long>(grey::strip_bytes_for(wide, tall)) / wide;
    std::string raster(static_cast<std::size_t>(wide * tall), '\0');
    for (std::size_t k = 0; k < raster.size(); ++k) raster[k] = static_cast<char>(k * 7 % 251);
    const std::string input = test::pgm(wide, tall, raster);
    for (const program_case& p : programs) {
        const std::string reference = reference_output(p, input);
        const rlim_t header = reference.size() - static_cast<rlim_t>(wide * tall);
        const rlim_t strip = static_cast<rlim_t>(rows * wide);
        for (rlim_t limit : {header + 1, header + strip, header + strip + 1, header + 2 * strip + 5,
                             static_cast<rlim_t>(reference.size()) - 1}) {
            scratch_directory dir;
            test::write_file(dir / "in.pgm", input);
            test::write_file(dir / "old.pgm", "precious");
            auto run = run_program(p.program, {.answers = "in.pgm\n" + p.answers + "old.pgm\n", .directory = dir.path,
                                               .file_size_limit = limit});
            const std::string where = std::string(p.name) + " limited to " + std::to_string(limit);
            EXPECT_EQ(run.exit_status, 2) << where;
            EXPECT_TRUE(ends_with(run.output, refusal("old.pgm", "cannot write: File too large"))) << where << run.output;
            EXPECT_EQ(read_file(dir / "old.pgm"), "precious") << where;
            EXPECT_EQ(test::directory_entries(dir.path), (std::vector<std::string>{"in.pgm", "old.pgm"})) << where;
        }
        for (int write_number : {1, 2, 3}) {
            scratch_directory dir;
            test::write_file(dir / "in.pgm", input);
            test::write_file(dir / "old.pgm", "precious");
            const std::string setting = "INTERRUPTING_SIGNAL=" + std::to_string(SIGTERM) + " " + std::to_string(write_number);
            auto run = run_program(p.interrupted, {.answers = "in.pgm\n" + p.answers + "old.pgm\n",
                                                   .directory = dir.path, .environment = setting});
            const std::string where = std::string(p.name) + ", " + setting;
            EXPECT_EQ(run.signal, SIGTERM) << where << run.output;
            EXPECT_EQ(read_file(dir / "old.pgm"), "precious") << where;
            EXPECT_EQ(test::directory_entries(dir.path), (std::vector<std::string>{"in.pgm", "old.pgm"})) << where;
        }
        scratch_directory dir;
        test::write_file(dir / "in.pgm", input);
        auto run = run_program(p.program, {.answers = "in.pgm\n" + p.answers + "out.pgm\n", .directory = dir.path,
                                           .file_size_limit = static_cast<rlim_t>(reference.size())});
        EXPECT_EQ(run.exit_status, 0) << p.name << run.output;
        EXPECT_TRUE(read_file(dir / "out.pgm") == reference) << p.name;
    }
}

// The directory of the output is held from the start: renamed while the
// image is written (the run stops itself at its first raster write), it
// still receives the image under the name given, or, when a signal ends the
// run there, loses the temporary file; nothing is left anywhere else.
TEST(WriteFailures, ADirectoryMovedWhileWritingGetsTheImageOrNothing) {
    for (const program_case& p : programs) {
        const std::string reference = reference_output(p, image);
        for (const int then : {SIGCONT, SIGTERM}) {
            scratch_directory top;
            mkdir((top / "out").c_str(), 0755);
            test::write_file(top / "in.pgm", image);
            test::write_file(top / "out/old.pgm", "precious");
            auto run = run_program(p.interrupted, {.answers = "in.pgm\n" + p.answers + "out/old.pgm\n",
                                                   .directory = top.path,
                                                   .environment = "INTERRUPTING_SIGNAL=" + std::to_string(SIGSTOP) + " 1",
                                                   .while_stopped = [&] {
                                                       rename((top / "out").c_str(), (top / "moved").c_str());
                                                       return then;
                                                   }});
            std::string where = std::string(p.name) + (then == SIGCONT ? " going on" : " ended by SIGTERM");
            ASSERT_TRUE(run.stopped) << where;
            EXPECT_EQ(test::directory_entries(top.path), (std::vector<std::string>{"in.pgm", "moved"})) << where;
            EXPECT_EQ(test::directory_entries(top / "moved"), std::vector<std::string>{"old.pgm"}) << where;
            if (then == SIGCONT) {
                EXPECT_EQ(run.exit_status, 0) << where << run.output;
                EXPECT_TRUE(ends_with(run.output, "output image out/old.pgm successfully written\n\n")) << where << run.output;
                EXPECT_TRUE(read_file(top / "moved/old.pgm") == reference) << where;
            } else {
                EXPECT_EQ(run.signal, SIGTERM) << where;
                EXPECT_EQ(read_file(top / "moved/old.pgm"), "precious") << where;
            }
        }
    }
}

// A FIFO whose reader leaves once the image has begun: the rest of the image
// (more than a pipe holds) cannot be written, and the run says so instead of
// ending silently by SIGPIPE. The reader waits for bytes, not for a time.
// Named as the output, the FIFO is written directly; as standard output,
// through /dev/stdout, and then the line that reports it cannot be read.
void read_until_the_image_begins(const std::string& fifo) {
    int fd = open(fifo.c_str(), O_RDONLY);
    std::string seen;
    char buffer[4096];
    ssize_t n;
    while (seen.find("P5 \n") == std::string::npos && (n = read(fd, buffer, sizeof buffer)) > 0) seen.append(buffer, n);
    _exit(0);
}

TEST(WriteFailures, AReaderThatGoesAwayIsReportedAsABrokenPipe) {
    const std::string image = test::pgm(1000, 300, std::string(1000 * 300, '\x55'));
    for (const program_case& p : programs) {
        for (const bool as_standard_output : {false, true}) {
            scratch_directory dir;
            test::write_file(dir / "in.pgm", image);
            ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
            pid_t reader = fork();
            if (reader == 0) read_until_the_image_begins(dir / "fifo");
            const std::string name = as_standard_output ? "/dev/stdout" : "fifo";
            auto run = run_program(p.program, {.answers = "in.pgm\n" + p.answers + name + "\n", .directory = dir.path,
                                               .output_file = as_standard_output ? dir / "fifo" : ""});
            waitpid(reader, nullptr, 0);
            EXPECT_EQ(run.signal, 0) << p.name << " " << name;
            EXPECT_EQ(run.exit_status, 2) << p.name << " " << name;
            if (!as_standard_output) {
                EXPECT_TRUE(ends_with(run.output, refusal(name, "cannot write: Broken pipe"))) << p.name << run.output;
            }
        }
    }
}

// Names that reach standard output through its descriptor write the image
// where the output stands, after the dialogue, as the shell would; the file
// behind it keeps everything it held. A plain path to that file replaces it.
TEST(WriteFailures, DescriptorNamesWriteIntoTheOpenFile) {
    for (const program_case& p : programs) {
        scratch_directory dir;
        test::write_file(dir / "in.pgm", image);
        auto reference = run_program(p.program, {.answers = "in.pgm\n" + p.answers + "reference.pgm\n", .directory = dir.path});
        ASSERT_EQ(reference.exit_status, 0) << p.name;
        const std::string confirmation = "output image reference.pgm successfully written\n\n";
        ASSERT_TRUE(ends_with(reference.output, confirmation));
        const std::string dialogue = reference.output.substr(0, reference.output.size() - confirmation.size());
        const std::string picture = read_file(dir / "reference.pgm");
        symlink("/dev/stdout", (dir / "to_stdout.pgm").c_str());

        // "PID" stands for the number of the program's own process.
        for (const std::string spelled : {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1", "to_stdout.pgm", "/dev/./fd/1",
                                          "/dev/fd//1", "//dev/fd/1", "/dev/../dev/fd/1", "/proc/self/./fd/1",
                                          "/proc/thread-self/fd/1", "/proc/PID/fd/1", "/proc/PID/task/PID/fd/1"}) {
            test::write_file(dir / "s.log", "LOG\n");
            auto name_for = [&](pid_t child) {
                std::string name = spelled;
                for (std::size_t at; (at = name.find("PID")) != std::string::npos;) name.replace(at, 3, std::to_string(child));
                return name;
            };
            auto run = run_program(p.program, {.directory = dir.path, .output_file = dir / "s.log",
                                               .answers_for = [&](pid_t child) {
                                                   return "in.pgm\n" + p.answers + name_for(child) + "\n";
                                               }});
            const std::string name = name_for(run.pid);
            EXPECT_EQ(run.exit_status, 0) << p.name << " " << name;
            EXPECT_EQ(read_file(dir / "s.log"),
                      "LOG\n" + dialogue + picture + "output image " + name + " successfully written\n\n")
                << p.name << " " << name;
            EXPECT_EQ(test::directory_entries(dir.path),
                      (std::vector<std::string>{"in.pgm", "reference.pgm", "s.log", "to_stdout.pgm"}))
                << p.name << " " << name;
        }
        test::write_file(dir / "s.log", "LOG\n");
        auto run = run_program(p.program, {.answers = "in.pgm\n" + p.answers + "s.log\n", .directory = dir.path,
                                           .output_file = dir / "s.log"});
        EXPECT_EQ(run.exit_status, 0) << p.name;
        EXPECT_EQ(read_file(dir / "s.log"), picture) << p.name;
    }
}

// What another process holds open, named by its descriptor link.
enum class held { deleted_file, named_file, pipe, socket, deleted_directory, running_program };

struct held_case {
    const char* name;
    held what;
    std::string link;            // under /proc/PID: "fd/N", "task/PID/fd/N", "cwd" ("N" stands for the descriptor), or whole
    std::optional<uid_t> user;   // the program, and a process of its own that holds the file, run as this user
    std::string refusal;         // empty: the image reaches what is held
    bool by_symlink = false;     // named through a symbolic link to the /proc link
};

// A link in another process's descriptor directory (here the test's own,
// or a child's cwd) means what that process holds, reached through the link
// as the shell's ">" reaches it: a file, even one deleted since, is emptied
// and gets the image; a pipe gets it; a socket, a directory and a running
// program are refused. The link's text ("held.pgm (deleted)",
// "pipe:[123]") never becomes a file.
TEST(WriteFailures, AnotherProcesssDescriptorMeansWhatItHolds) {
    const held_case cases[] = {
        {"a file deleted since", held::deleted_file, "fd/N", {}, ""},
        {"a file deleted since, through the task directory", held::deleted_file, "task/PID/fd/N", {}, ""},
        {"a file that still has its name", held::named_file, "fd/N", {}, ""},
        {"a file deleted since, named through a symbolic link", held::deleted_file, "fd/N", {}, "", true},
        {"a pipe", held::pipe, "fd/N", {}, ""},
        {"a socket", held::socket, "fd/N", {}, "cannot create: No such device or address"},
        {"a working directory deleted since", held::deleted_directory, "cwd", {}, "it is a directory"},
        {"a file deleted since, held and named by an ordinary user", held::deleted_file, "fd/N", 65534, ""},
        // Last: its own executable is the copy every row runs.
        {"the program's own executable", held::running_program, "/proc/self/exe", {}, "cannot create: Text file busy"},
    };
    const std::string small = test::pgm(3, 2, test::bytes({10, 20, 30, 40, 50, 60}));
    scratch_directory bin;
    for (const program_case& p : programs) {
        const std::string reference = reference_output(p, small);
        const std::string copy = public_copy(bin, p);
        for (const held_case& c : cases) {
            if (c.user && geteuid() != 0) continue;
            scratch_directory dir;
            chmod(dir.path.c_str(), 0777);
            test::write_file(dir / "in.pgm", small);
            chmod((dir / "in.pgm").c_str(), 0644);
            int fd = -1, other_end = -1;
            pid_t holder = getpid();
            if (c.what == held::deleted_file || c.what == held::named_file) {
                fd = open((dir / "held.pgm").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
                const std::string old = "old contents, longer than the image they give way to" + std::string(1000, '.');
                ASSERT_EQ(write(fd, old.data(), old.size()), static_cast<ssize_t>(old.size()));
                if (c.what == held::deleted_file) unlink((dir / "held.pgm").c_str());
                if (c.user) {
                    ASSERT_EQ(fchown(fd, *c.user, *c.user), 0);
                    // The user's own process holds it, at the same number;
                    // the test keeps its descriptor to read what it got.
                    int ready[2];
                    ASSERT_EQ(pipe(ready), 0);
                    holder = fork();
                    if (holder == 0) {
                        // A change of user makes a process undumpable, and
                        // its /proc directory root's; the user's own
                        // processes may look into it again.
                        if (fcntl(fd, F_SETFD, 0) != 0 || setgroups(0, nullptr) != 0 || setgid(*c.user) != 0 ||
                            setuid(*c.user) != 0 || prctl(PR_SET_DUMPABLE, 1, 0, 0, 0) != 0 ||
                            write(ready[1], "", 1) != 1)
                            _exit(1);
                        pause();
                        _exit(0);
                    }
                    close(ready[1]);
                    char byte;
                    ASSERT_EQ(read(ready[0], &byte, 1), 1) << c.name;
                    close(ready[0]);
                }
            } else if (c.what == held::pipe) {
                int ends[2];
                ASSERT_EQ(pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
                other_end = ends[0];
                fd = ends[1];
            } else if (c.what == held::socket) {
                int ends[2];
                ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
                other_end = ends[1];
                fd = ends[0];
            } else if (c.what == held::deleted_directory) {
                mkdir((dir / "gone").c_str(), 0755);
                int ready[2];
                ASSERT_EQ(pipe(ready), 0);
                holder = fork();
                if (holder == 0) {
                    if (chdir((dir / "gone").c_str()) != 0 || write(ready[1], "", 1) != 1) _exit(1);
                    pause();
                    _exit(0);
                }
                close(ready[1]);
                char byte;
                ASSERT_EQ(read(ready[0], &byte, 1), 1) << c.name;
                close(ready[0]);
                rmdir((dir / "gone").c_str());
            }
            std::string link = c.link.front() == '/' ? c.link : "/proc/" + std::to_string(holder) + "/" + c.link;
            for (std::size_t at; (at = link.find("PID")) != std::string::npos;) link.replace(at, 3, std::to_string(holder));
            for (std::size_t at; (at = link.find("/N")) != std::string::npos;) link.replace(at + 1, 1, std::to_string(fd));
            if (c.by_symlink) {
                ASSERT_EQ(symlink(link.c_str(), (dir / "to_held.pgm").c_str()), 0);
                link = "to_held.pgm";
            }
            const std::vector<std::string> files = test::directory_entries(dir.path);
            auto run = run_program(copy, {.answers = "in.pgm\n" + p.answers + link + "\n", .directory = dir.path,
                                          .user = c.user});
            const std::string where = std::string(p.name) + ", " + c.name;
            if (c.refusal.empty()) {
                EXPECT_EQ(run.exit_status, 0) << where << run.output;
                std::string got(4096, '\0');
                const ssize_t n = c.what == held::pipe ? read(other_end, got.data(), got.size())
                                                       : pread(fd, got.data(), got.size(), 0);
                got.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
                EXPECT_TRUE(got == reference) << where << ": " << got;
            } else {
                EXPECT_EQ(run.exit_status, 2) << where;
                EXPECT_TRUE(ends_with(run.output, refusal(link, c.refusal))) << where << run.output;
                if (fd >= 0 && c.what != held::socket) {
                    char old[8] = {};
                    EXPECT_EQ(pread(fd, old, 3, 0), 3) << where;
                    EXPECT_STREQ(old, "old") << where;
                }
                if (c.what == held::running_program) {
                    EXPECT_TRUE(read_file(copy) == read_file(p.program)) << where;
                }
            }
            EXPECT_EQ(test::directory_entries(dir.path), files) << where;
            if (holder != getpid()) {
                kill(holder, SIGKILL);
                waitpid(holder, nullptr, 0);
            }
            if (fd >= 0) close(fd);
            if (other_end >= 0) close(other_end);
        }
    }
}

struct lost_text_case {
    const char* name;
    std::vector<std::string> arguments;  // none: the dialogue, writing out.pgm
    std::string output_file;             // where standard output goes, if not captured
    std::string errors_file;             // where standard error goes, if not captured
    std::vector<int> closed;             // descriptors closed from the start
    std::string said;                    // on standard error, where it is captured
};

// Text that cannot be written (the dialogue, the statistics, the
// confirmation) fails the run with status 2, as a failed write of the image
// does, though the image, complete, has taken its name and stays.
TEST(WriteFailures, TextThatIsLostFailsTheRunAndTheImageStays) {
    const lost_text_case cases[] = {
        {"the dialogue to a full disk", {}, "/dev/full", "", {}, "PROGRAM: cannot write standard output: No space left on device\n"},
        {"the dialogue with standard output closed", {}, "", "", {1}, "PROGRAM: cannot write standard output: Bad file descriptor\n"},
        {"-s with standard error on a full disk", {"erosion", "-s", "in.pgm", "out.pgm"}, "", "/dev/full", {}, ""},
        {"-s with standard error closed", {"erosion", "-s", "in.pgm", "out.pgm"}, "", "", {2}, ""},
        {"--help to a full disk", {"--help"}, "/dev/full", "", {}, "PROGRAM: cannot write standard output: No space left on device\n"},
    };
    for (const program_case& p : programs) {
        const std::string reference = reference_output(p, image);
        for (const lost_text_case& c : cases) {
            if (!c.arguments.empty() && c.arguments[0] == "erosion" && std::string(p.name) != "gorsel") continue;
            scratch_directory dir;
            test::write_file(dir / "in.pgm", image);
            auto run = run_program(p.program, {.arguments = c.arguments, .answers = "in.pgm\n" + p.answers + "out.pgm\n",
                                               .directory = dir.path, .output_file = c.output_file,
                                               .capture_errors = c.errors_file.empty() && c.closed != std::vector<int>{2},
                                               .errors_file = c.errors_file, .closed_descriptors = c.closed});
            const std::string where = std::string(p.name) + ": " + c.name;
            EXPECT_EQ(run.signal, 0) << where;
            EXPECT_EQ(run.exit_status, 2) << where;
            std::string said = c.said;
            if (const std::size_t at = said.find("PROGRAM"); at != std::string::npos) said.replace(at, 7, p.name);
            if (!said.empty()) {
                EXPECT_EQ(run.errors, said) << where;
            }
            if (c.arguments.empty() || c.arguments[0] == "erosion") {
                EXPECT_EQ(test::directory_entries(dir.path), (std::vector<std::string>{"in.pgm", "out.pgm"})) << where;
            }
            if (c.arguments.empty()) {
                EXPECT_TRUE(read_file(dir / "out.pgm") == reference) << where;
            }
        }
    }
}

}  // namespace

namespace {

// Started with standard input closed (as from `<&-`, or by a daemon), and
// standard output and error too, a run on the command line opens its files
// under those numbers: descriptor 0 is a file like any other, for the
// input, the output's folder and the files beside it. Through a link the
// folder is opened again from the first one's descriptor, which is then
// closed, so the temporary file itself is given descriptor 0.
TEST(WriteFailures, FilesTakeTheNumbersOfClosedStandardStreams) {
    const struct {
        const char* name;
        std::string program;
        std::vector<std::string> operation;
    } runs[] = {{"gorsel", GORSEL_EXECUTABLE, {"dilation", "-m", "1"}}, {"tavin", TAVIN_EXECUTABLE, {"equalize"}}};
    std::string raster;
    for (int k = 0; k < 6 * 5; ++k) raster.push_back(static_cast<char>(k * 37 % 256));
    const std::vector<std::vector<int>> closed = {{0}, {0, 1}, {0, 1, 2}};
    // The file replaced is read for its attributes under descriptor 0 too.
    const bool attributes = keeps_extended_attributes();
    for (const auto& r : runs) {
        for (const std::vector<int>& descriptors : closed) {
            for (const std::string name : {"new.pgm", "old.pgm", "link.pgm"}) {
                scratch_directory dir;
                test::write_file(dir / "in.pgm", test::pgm(6, 5, raster));
                test::write_file(dir / "old.pgm", "precious");
                ASSERT_EQ(symlink("old.pgm", (dir / "link.pgm").c_str()), 0);
                if (attributes) {
                    ASSERT_EQ(setxattr((dir / "old.pgm").c_str(), "user.origin", "scanner 7", 9, 0), 0);
                }
                std::vector<std::string> arguments = r.operation;
                arguments.insert(arguments.end(), {"in.pgm", "reference.pgm"});
                const auto reference = run_program(r.program, {.arguments = arguments, .directory = dir.path});
                ASSERT_EQ(reference.exit_status, 0) << r.name << reference.output;
                arguments.back() = name;
                const auto run =
                    run_program(r.program, {.arguments = arguments, .directory = dir.path, .closed_descriptors = descriptors});
                const std::string where = std::string(r.name) + " writing " + name + ", " +
                                          std::to_string(descriptors.size()) + " standard streams closed";
                EXPECT_EQ(run.exit_status, 0) << where;
                EXPECT_TRUE(read_file(dir / name) == read_file(dir / "reference.pgm")) << where;
                // Through the link the file it names is replaced, the link kept.
                const std::string old_now = name == "new.pgm" ? "precious" : read_file(dir / "reference.pgm");
                EXPECT_TRUE(read_file(dir / "old.pgm") == old_now) << where;
                if (attributes) {
                    EXPECT_EQ(attribute_of(dir / "old.pgm", "user.origin"), "scanner 7") << where;
                }
                std::vector<std::string> files = {"in.pgm", "link.pgm", "new.pgm", "old.pgm", "reference.pgm"};
                if (name != "new.pgm") files.erase(files.begin() + 2);
                EXPECT_EQ(test::directory_entries(dir.path), files) << where;
            }
        }
    }
}

// A link whose text cannot be read, where its lookup saw a link (replaced
// by a file meanwhile, or a failing disk), refuses the run and leaves the
// file it named; one read as usual is followed to that file.
TEST(WriteFailures, ALinkThatCannotBeReadRefusesTheRun) {
    struct link_case {
        const char* setting;
        bool refused;
    };
    const link_case cases[] = {{"readlinkat 1 5", true}, {"readlinkat 0 5", false}};
    for (const program_case& p : programs) {
        for (const link_case& c : cases) {
            scratch_directory dir;
            test::write_file(dir / "in.pgm", image);
            test::write_file(dir / "old.pgm", "precious");
            ASSERT_EQ(symlink("old.pgm", (dir / "link.pgm").c_str()), 0);
            const std::string setting = std::string("FAILING_CALLS=") + c.setting;
            auto run = run_program(p.failing_calls, {.answers = "in.pgm\n" + p.answers + "link.pgm\n",
                                                     .directory = dir.path, .environment = setting});
            const std::string where = std::string(p.name) + ", " + setting;
            if (c.refused) {
                EXPECT_EQ(run.exit_status, 2) << where;
                EXPECT_TRUE(ends_with(run.output, refusal("link.pgm", "cannot resolve: Input/output error")))
                    << where << run.output;
                EXPECT_EQ(read_file(dir / "old.pgm"), "precious") << where;
            } else {
                EXPECT_EQ(run.exit_status, 0) << where << run.output;
                EXPECT_TRUE(read_file(dir / "old.pgm") == reference_output(p, image)) << where;
            }
            EXPECT_EQ(test::directory_entries(dir.path), (std::vector<std::string>{"in.pgm", "link.pgm", "old.pgm"}))
                << where;
        }
    }
}

}  // namespace
