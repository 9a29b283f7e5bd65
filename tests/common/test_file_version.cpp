// The program's version text, from its version resource on Windows.
#include <gtest/gtest.h>

#include "common/FileVersion.h"

TEST(FileVersion, FourPartsFromTheFixedBlock) {
    EXPECT_EQ(bvd::FormatFileVersion(0x00010032u, 0x001D001Cu), "1.50.29.28");
    EXPECT_EQ(bvd::FormatFileVersion(0xFFFF0000u, 0x0000FFFFu), "65535.0.0.65535");
#ifdef _WIN32
    // The Windows test program carries a version resource of its own (test_version.rc), unlike
    // the compiled-in project version: the text must come from the resource.
    EXPECT_EQ(bvd::GetFileVersionText(), "9.8.7.6");
#else
    // No version resource: the compiled-in project version is used.
    EXPECT_EQ(bvd::GetFileVersionText(), BVDINST_VERSION_TEXT);
#endif
}
