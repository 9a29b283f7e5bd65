// The credentials file on any content: parsing never crashes, loading a private file gives what
// parsing its text gives, and the passwords found survive being written out and read again.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "FuzzSupport.h"
#include "common/Files.h"
#include "conversion/ServerCredentials.h"

using bvdfuzz::check;
using bvd::ServerCredentials;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const ServerCredentials parsed = ServerCredentials::Parse(text, "fuzz");

    const std::string file = (bvdfuzz::workFolder() / ServerCredentials::FileName).string();
    bvd::writeFileBytes(file, text);
    ::chmod(file.c_str(), 0600);
    const ServerCredentials loaded = ServerCredentials::Load(file);

    std::string rewritten = "[" + std::string(ServerCredentials::Section) + "]\n";
    for (const std::string& user : ServerCredentials::UserNames()) {
        check(parsed.has(user) == loaded.has(user), "Load and Parse agree on the users");
        if (!parsed.has(user)) {
            bool thrown = false;
            try {
                parsed.password(user);
            } catch (const std::runtime_error&) {
                thrown = true;
            }
            check(thrown, "a missing user is an error");
            continue;
        }
        check(parsed.password(user) == loaded.password(user), "Load and Parse agree on the passwords");
        rewritten += user + "=" + parsed.password(user) + "\n";
    }
    const ServerCredentials again = ServerCredentials::Parse("\xEF\xBB\xBF" + rewritten, "again");
    for (const std::string& user : ServerCredentials::UserNames())
        check(again.has(user) == parsed.has(user) && (!parsed.has(user) || again.password(user) == parsed.password(user)),
              "passwords survive being written and read again");
    return 0;
}
