// What differs between a Windows and a POSIX host: folder texts, suffixes, the default install
// root and the temporary folder, each host's rules checked on any host.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/HostConventions.h"

using namespace bvd;

TEST(HostConventions, PathRulesPerHost) {
    struct Case { HostConventions h; std::string folder, name, joined, fileOf, folderOf; };
    // join adds a separator only when the folder text lacks one, and folderPart keeps it:
    // "C:\FB50" and "C:\FB50\" both give "C:\FB50\" back.
    std::vector<Case> cases = {
        {HostConventions::Windows(), "C:\\FB50", "firebird.conf", "C:\\FB50\\firebird.conf", "firebird.conf", "C:\\FB50\\"},
        {HostConventions::Windows(), "C:\\FB50\\", "x.txt", "C:\\FB50\\x.txt", "x.txt", "C:\\FB50\\"},
        {HostConventions::Posix(), "/opt/fb", "firebird.conf", "/opt/fb/firebird.conf", "firebird.conf", "/opt/fb/"},
    };
    for (const auto& c : cases) {
        std::string j = c.h.join(c.folder, c.name);
        EXPECT_EQ(j, c.joined);
        EXPECT_EQ(c.h.fileNamePart(j), c.fileOf);
        EXPECT_EQ(c.h.folderPart(j), c.folderOf);
    }
    // A drive letter without a separator still ends the folder part, so the name starts after the
    // colon.
    EXPECT_EQ(HostConventions::Windows().fileNamePart("C:KOLT.FDB"), "KOLT.FDB");
    EXPECT_EQ(HostConventions::Posix().defaultInstallRoot(""), "/opt");
    EXPECT_EQ(HostConventions::Windows().defaultInstallRoot(""), "");
    // The first argument that is not blank wins, in the order given, and /tmp is the last resort.
    EXPECT_EQ(HostConventions::Posix().temporaryFolder("", "/var/tmp", ""), "/var/tmp");
    EXPECT_EQ(HostConventions::Posix().temporaryFolder("", "", ""), "/tmp");
    // One rule for the log, the work folder and the settings: the session's folder before /tmp.
    EXPECT_EQ(HostConventions::Posix().temporaryFolder("", " ", "/run/user/1000"), "/run/user/1000");
    EXPECT_EQ(HostConventions::Posix().temporaryFolder("", "/var/tmp", "/run/user/1000"), "/var/tmp");
    // Windows looks at the first argument alone: there is no fallback, and an empty result means
    // no folder.
    EXPECT_EQ(HostConventions::Windows().temporaryFolder("", "C:\\Other", "C:\\Run"), "");
}

TEST(HostConventions, TrailingSeparatorsGoButARootKeepsItsOwn) {
    const auto win = HostConventions::Windows(), posix = HostConventions::Posix();
    struct Case {
        const HostConventions& h;
        const char *folder, *bare;
    };
    // Both slashes are separators on Windows, only "/" on POSIX, so "/opt/fb\" stays whole. A text
    // that is nothing but its separator keeps it, while "C:\" does lose its own and becomes "C:".
    const Case cases[] = {
        {win, "C:\\FB50\\", "C:\\FB50"},   {win, "C:\\FB50/\\", "C:\\FB50"}, {win, "C:\\", "C:"},
        {win, "\\", "\\"},                 {posix, "/opt/fb//", "/opt/fb"},   {posix, "/", "/"},
        {posix, "/opt/fb\\", "/opt/fb\\"}, {posix, "", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(c.h.withoutTrailingSeparators(c.folder), c.bare) << c.folder;
}
