// The .deb files of this build: what each holds, its control data, what
// lintian says, the programs run from the unpacked package, and the service
// unit and the tmpfiles rule as systemd reads them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/packaging/package_support.h"
#include "tests/support/support.h"

namespace {

using namespace testsupport;

// Exact string equality, so each path in the cases must be written in the same form as the
// listing: a "./" prefix, and a trailing "/" for the directories.
bool holds(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// dpkg-deb -f prints the field's value. Only its first line is kept, so "zelvan\n" becomes
// "zelvan", and a folded multi-line field is cut to its first line. Output without a newline comes
// back whole.
std::string field(const std::string& deb, const std::string& name) {
    std::string out = run({"/usr/bin/dpkg-deb", "-f", deb, name}).out;
    return out.substr(0, out.find('\n'));
}

// The raw text of one control member as dpkg-deb --info prints it. Callers compare it whole, so
// line order and the final newline count.
std::string controlFile(const std::string& deb, const std::string& name) {
    return run({"/usr/bin/dpkg-deb", "--info", deb, name}).out;
}

TEST(Packages, HoldWhatTheyShip) {
    const struct {
        const char* package;
        std::vector<std::string> has, hasNot;
    } cases[] = {
        {"zelvan",
         {"./usr/bin/zelvan-server", "./usr/bin/zelvan-cli", "./usr/bin/zelvan-journal",
          "./usr/lib/zelvan/zelvan-server-start", "./lib/systemd/system/zelvan-server.service",
          "./usr/lib/tmpfiles.d/zelvan.conf", "./etc/opt/zelvan/zelvan.conf",
          "./etc/logrotate.d/zelvan", "./var/opt/zelvan/db/", "./var/opt/zelvan/log/",
          "./var/opt/zelvan/run/", "./usr/share/doc/zelvan/copyright",
          "./usr/share/doc/zelvan/changelog.gz", "./usr/share/zelvan/prometheus/zelvan-alerts.yml",
          "./usr/share/zelvan/prometheus/zelvan-alerts.test.yml"},
         {"./usr/bin/zelvan-crm-sim"}},
        {"zelvan-crm-sim",
         {"./usr/bin/zelvan-crm-sim", "./usr/share/doc/zelvan-crm-sim/copyright",
          "./usr/share/doc/zelvan-crm-sim/changelog.gz"},
         {"./usr/bin/zelvan-server", "./etc/opt/zelvan/zelvan.conf", "./var/opt/zelvan/db/"}},
    };
    // Each package gets the same checks. The checks that only the zelvan package must pass follow
    // after the loop.
    for (const auto& c : cases) {
        // Labels every failure in this iteration with the package name, because both packages
        // share the same expectations.
        SCOPED_TRACE(c.package);
        const std::string deb = debFile(c.package);
        // A failed ASSERT leaves the whole test, not just this iteration. A missing first .deb
        // therefore also skips the second package and the zelvan checks below.
        ASSERT_TRUE(fileExists(deb));
        auto contents = debContents(deb);
        for (const std::string& path : c.has) EXPECT_TRUE(holds(contents, path)) << path;
        for (const std::string& path : c.hasNot) EXPECT_FALSE(holds(contents, path)) << path;
        EXPECT_EQ(c.package, field(deb, "Package"));
        // The Version field must match the version the build was configured with exactly.
        EXPECT_EQ(ZELVAN_VERSION, field(deb, "Version"));
        // Library dependencies come from the binaries.
        const std::string depends = field(deb, "Depends");
        // Substring search, so a name followed by a version constraint, such as "libc6 (>= ...)",
        // still matches.
        for (const char* lib : {"libc6", "libstdc++6", "libjsoncpp25", "libgsoap-2.8"})
            EXPECT_NE(std::string::npos, depends.find(lib)) << depends;
    }

    const std::string deb = debFile("zelvan");
    // Only the zelvan package needs these: adduser for its service user, and the SQLite library
    // for the journal.
    EXPECT_NE(std::string::npos, field(deb, "Depends").find("adduser"));
    EXPECT_NE(std::string::npos, field(deb, "Depends").find("libsqlite3-0"));
    // Both the listed order and the trailing newline have to match exactly.
    EXPECT_EQ("/etc/opt/zelvan/zelvan.conf\n/etc/logrotate.d/zelvan\n",
              controlFile(deb, "conffiles"));
    // sh -n parses a maintainer script without running it, so a status of 0 only shows the syntax
    // is accepted.
    for (const char* script : {"postinst", "prerm", "postrm"})
        EXPECT_EQ(
            0, run({"/bin/sh", "-n", ZELVAN_SOURCE_DIR "/packaging/" + std::string(script)}).status)
            << script;

    // The files come as they are in the tree.
    TempDir root;
    ASSERT_TRUE(unpackDeb(deb, root.path()));
    // Each installed file must be byte-for-byte the same as its source under packaging/.
    for (const auto& [packaged, source] : {
             std::pair<const char*, const char*>{"/etc/opt/zelvan/zelvan.conf", "zelvan.conf"},
             {"/etc/logrotate.d/zelvan", "zelvan.logrotate"},
             {"/lib/systemd/system/zelvan-server.service", "zelvan-server.service"},
             {"/usr/share/zelvan/prometheus/zelvan-alerts.yml", "prometheus/zelvan-alerts.yml"},
         })
        EXPECT_EQ(readFile(ZELVAN_SOURCE_DIR "/packaging/" + std::string(source)),
                  readFile(root.path() + packaged))
            << packaged;
}

TEST(Packages, LintianFindsNoErrors) {
    RunResult r = run({"/usr/bin/lintian", "--tag-display-limit", "0", debFile("zelvan"),
                       debFile("zelvan-crm-sim")},
                      "", {}, 120000ms);
    EXPECT_EQ(0, r.status) << r.out << r.err;
    // A status of 0 alone is not enough: any error tag also fails the test, while warnings pass.
    EXPECT_EQ(std::string::npos, r.out.find("E: ")) << r.out;
}

TEST(Packages, ProgramsRunFromTheUnpackedPackages) {
    TempDir root;
    // Both packages are unpacked into one root, so all four programs sit in the same usr/bin.
    ASSERT_TRUE(unpackDeb(debFile("zelvan"), root.path()));
    ASSERT_TRUE(unpackDeb(debFile("zelvan-crm-sim"), root.path()));
    const struct {
        const char* program;
        const char* help;
    } cases[] = {
        {"zelvan-server", "-h"},
        {"zelvan-cli", "-h"},
        {"zelvan-journal", "-h"},
        {"zelvan-crm-sim", "--help"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        const std::string path = root.path() + "/usr/bin/" + c.program;
        RunResult r = run({path, c.help});
        EXPECT_EQ(0, r.status) << r.err;
        // The help text must name the program, which shows the right binary was run and printed
        // its own usage.
        EXPECT_NE(std::string::npos, r.out.find(c.program)) << r.out;
        // Stripped: no debugging sections left in the packaged binary.
        EXPECT_EQ(std::string::npos, run({"/usr/bin/objdump", "-h", path}).out.find(".debug_info"));
    }
    // The version output is compared exactly, including its two trailing newlines.
    RunResult r = run({root.path() + "/usr/bin/zelvan-server", "-v"});
    EXPECT_EQ(std::string("zelvan : Версия - ") + ZELVAN_VERSION + "\n\n", r.out);
}

// The package's unit written into `units`, with its programs where the
// package was unpacked into `root` (systemd checks that they exist and are
// executable); its path.
std::string unpackedUnit(const TempDir& root, const TempDir& units) {
    EXPECT_TRUE(unpackDeb(debFile("zelvan"), root.path()));
    std::string unit = readFile(root.path() + "/lib/systemd/system/zelvan-server.service");
    // A program path follows either "=" (as in ExecStart=) or a blank. The root is inserted after
    // that character, so "ExecStart=/usr/bin/x" becomes "ExecStart=<root>/usr/bin/x". The next
    // search starts one character on, which falls inside the inserted text.
    for (const std::string dir : {"/usr/lib/zelvan/", "/usr/bin/"}) {
        for (size_t at = unit.find("=" + dir); at != std::string::npos;
             at = unit.find("=" + dir, at + 1))
            unit.insert(at + 1, root.path());
        for (size_t at = unit.find(" " + dir); at != std::string::npos;
             at = unit.find(" " + dir, at + 1))
            unit.insert(at + 1, root.path());
    }
    // Returns the path of the rewritten unit, which the verify and security checks are given.
    return units.write("zelvan-server.service", unit);
}

TEST(Packages, ServiceUnitPassesSystemdVerification) {
    if (!fileExists("/usr/bin/systemd-analyze"))
        ZELVAN_SKIP_WITHOUT("systemd-analyze is not installed");
    TempDir root, units;
    const std::string path = unpackedUnit(root, units);
    RunResult r = run({"/usr/bin/systemd-analyze", "verify", path}, "", {}, 60000ms);
    EXPECT_EQ(0, r.status) << r.err;
    // Empty stderr is required as well, so a warning from systemd-analyze fails the test even when
    // its status is 0.
    EXPECT_EQ("", r.err);
}

// The service runs sandboxed: systemd's own rating of its exposure is at
// most 2.5 (of 10; "--threshold" counts tenths).
TEST(Packages, ServiceUnitIsSandboxed) {
    if (!fileExists("/usr/bin/systemd-analyze"))
        ZELVAN_SKIP_WITHOUT("systemd-analyze is not installed");
    TempDir root, units;
    const std::string path = unpackedUnit(root, units);
    // With --offline=yes the unit file is rated without a running service manager. Above the
    // threshold, the command exits non-zero.
    RunResult r = run({"/usr/bin/systemd-analyze", "security", "--offline=yes", "--threshold=25",
                       "--no-pager", path},
                      "", {}, 60000ms);
    EXPECT_EQ(0, r.status) << r.out << r.err;
    // This summary line shows the unit was actually rated, rather than the command exiting 0
    // without rating it.
    EXPECT_NE(std::string::npos, r.out.find("Overall exposure level for zelvan-server.service: "))
        << r.out;
}

// A pid file left by a power loss may name a process of the next boot; the
// package's tmpfiles rule removes it at boot, and only then.
TEST(Packages, StalePidFileGoesAtBootOnly) {
    if (!fileExists("/usr/bin/systemd-tmpfiles")) ZELVAN_SKIP_WITHOUT("systemd is not installed");
    TempDir root;
    // Unpacking puts the package's tmpfiles rule under the root, where --root makes
    // systemd-tmpfiles look for both the rule and the paths it names.
    ASSERT_TRUE(unpackDeb(debFile("zelvan"), root.path()));
    const std::string pidFile = root.path() + "/var/opt/zelvan/run/zelvan-server.pid";
    writeFile(pidFile, "4242");
    // The order matters: the run without --boot must leave the file in place first, and then the
    // boot run removes it. Reversing the order would make the first check pass for the wrong
    // reason.
    for (bool boot : {false, true}) {
        SCOPED_TRACE(boot ? "at boot" : "while running");
        std::vector<std::string> args = {"/usr/bin/systemd-tmpfiles", "--remove",
                                         "--root=" + root.path(), "zelvan.conf"};
        // Position 2 puts --boot right after --remove, ahead of --root and the rule name.
        if (boot) args.insert(args.begin() + 2, "--boot");
        RunResult r = run(args);
        EXPECT_EQ(0, r.status) << r.err;
        // The pid file must exist exactly when --boot was not given.
        EXPECT_EQ(!boot, fileExists(pidFile));
    }
}

}  // namespace
