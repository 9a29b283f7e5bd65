// The credentials file on any content: parsing never crashes, loading a private file gives what
// parsing its text gives, the passwords found survive being written out and read again, and a file
// that group or others may read or change is refused, with a message that tells nothing of it.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>

#include "FuzzSupport.h"
#include "common/Files.h"
#include "firebird/ServerCredentials.h"

using bvdfuzz::check;
using bvd::ServerCredentials;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const ServerCredentials parsed = ServerCredentials::Parse(text, "fuzz");

    const std::string file = (bvdfuzz::workFolder() / ServerCredentials::FileName).string();
    bvd::writeFileBytes(file, text);

    // Each mode refused or not whatever the content; a refusal says the same for every content.
    static std::map<mode_t, std::string> refusals;
    for (mode_t mode : {0400, 0640, 0604, 0620, 0602, 0660, 0644, 0666, 0700, 0610, 0601}) {
        check(::chmod(file.c_str(), mode) == 0, "the mode can be set");
        const bool open = mode & (S_IRGRP | S_IROTH | S_IWGRP | S_IWOTH);
        std::string refusal;
        try {
            const ServerCredentials fromFile = ServerCredentials::Load(file);
            for (const std::string& user : ServerCredentials::UserNames())
                check(fromFile.has(user) == parsed.has(user), "a private file loads as its text parses");
        } catch (const std::runtime_error& e) {
            refusal = e.what();
        }
        check(open == !refusal.empty(), "a file open to others is refused, a private one is not");
        if (!open) continue;
        const auto [known, added] = refusals.try_emplace(mode, refusal);
        check(added || known->second == refusal, "a refusal tells nothing of the content");
    }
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
