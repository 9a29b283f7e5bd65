#pragma once
// The conversion's tests write what a user typed on the conversion page; the conversion takes the
// values the validation makes of it (jobs/ValidateConversionJob). This makes them the same way,
// without the validation's checks of what exists on disk: trimmed, folders ending with the
// separator, ports parsed (0 when the text is no port), the database path split once.
#include <string>

#include "common/HostConventions.h"
#include "common/Port.h"
#include "common/Text.h"
#include "conversion/ConversionValues.h"

namespace bvdtest {

struct PageTexts {
    std::string camBD;      // database file
    std::string camFB25;    // old installation folder
    std::string portaFB25;  // old server's port
    std::string camFB50;    // new installation folder
    std::string portaFB50;  // new server's port
};

inline bvd::ConversionJobValues valuesOf(const bvd::HostConventions& host, const PageTexts& t) {
    bvd::ConversionJobValues v;
    v.oldFolder = host.withTrailingSeparator(bvd::trim(t.camFB25));
    v.oldPort = bvd::ParsePort(t.portaFB25);
    v.newFolder = host.withTrailingSeparator(bvd::trim(t.camFB50));
    v.newPort = bvd::ParsePort(t.portaFB50);
    v.database = bvd::SplitDatabasePath(host, bvd::trim(t.camBD));
    return v;
}

}  // namespace bvdtest
