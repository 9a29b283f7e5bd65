/*
 * Splits a database path into folder, name and extension, using the host's own separator rules.
 */
#include "conversion/ConversionValues.h"

namespace bvd {

DatabasePath SplitDatabasePath(const HostConventions& host, const std::string& path) {
    DatabasePath d;
    d.path = path;
    d.folder = host.folderPart(path);
    const std::string file = host.fileNamePart(path);
    // The last dot counts: "dados.v2.fdb" gives name "dados.v2" and extension "fdb", while a name
    // without a dot leaves the extension empty.
    const size_t dot = file.rfind('.');
    d.name = dot == std::string::npos ? file : file.substr(0, dot);
    d.extension = dot == std::string::npos ? std::string() : file.substr(dot + 1);
    return d;
}

}  // namespace bvd
