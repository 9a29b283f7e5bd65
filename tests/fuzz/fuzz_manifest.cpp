// The archives' manifest and its minisign signature on any content. The input is the manifest,
// optionally followed by NUL, a signature's text, NUL and a public key (seeds made by minisign).
// Properties: parsing either gives lower-case names and values or names a line that exists; what
// parsed, written out again as sha256sum writes it (LF or CR LF, text or binary mode, with a mark,
// in Windows-1252), parses the same; a signature made here verifies, and neither it nor any
// signature that verifies a manifest verifies that manifest with one byte changed or with its
// trusted comment changed.
#include <sodium.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "common/Text.h"
#include "installation/ArchiveCheck.h"

using bvdfuzz::check;

namespace {

using Manifest = std::map<std::string, std::string>;

std::string base64(const unsigned char* bytes, size_t n) {
    std::string out(sodium_base64_ENCODED_LEN(n, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes, n, sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);
    return out;
}

// One fixed key pair, minisign's framing: "Ed", an 8-byte key id, the key.
struct Signer {
    unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
    const unsigned char keyId[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    Signer() {
        check(sodium_init() >= 0, "libsodium starts");
        unsigned char seed[crypto_sign_SEEDBYTES] = {42};
        crypto_sign_seed_keypair(pk, sk, seed);
    }
    std::string publicKey() const {
        std::string bytes = "Ed" + std::string(reinterpret_cast<const char*>(keyId), 8) +
                            std::string(reinterpret_cast<const char*>(pk), sizeof pk);
        return base64(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    }
    // minisign -S: the Ed25519 signature of the BLAKE2b-512 of the file, and the global signature
    // of that signature followed by the trusted comment.
    std::string sign(const std::string& message, const std::string& comment) const {
        unsigned char digest[crypto_generichash_BYTES_MAX];
        crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(message.data()),
                           message.size(), nullptr, 0);
        unsigned char sig[crypto_sign_BYTES];
        crypto_sign_detached(sig, nullptr, digest, sizeof digest, sk);
        std::string framed = "ED" + std::string(reinterpret_cast<const char*>(keyId), 8) +
                             std::string(reinterpret_cast<const char*>(sig), sizeof sig);
        std::string global = std::string(reinterpret_cast<const char*>(sig), sizeof sig) + comment;
        unsigned char globalSig[crypto_sign_BYTES];
        crypto_sign_detached(globalSig, nullptr, reinterpret_cast<const unsigned char*>(global.data()), global.size(),
                             sk);
        return "untrusted comment: assinatura\n" +
               base64(reinterpret_cast<const unsigned char*>(framed.data()), framed.size()) +
               "\ntrusted comment: " + comment + "\n" + base64(globalSig, sizeof globalSig) + "\n";
    }
};

// What the parser gives, or its message.
bool parse(const std::string& text, Manifest& out, std::string& error) {
    try {
        out = bvd::ParseArchiveManifest(text);
        return true;
    } catch (const std::runtime_error& e) {
        error = e.what();
        return false;
    }
}

void checkNamedLine(const std::string& text, const std::string& error) {
    check(bvd::startsWith(error, "linha "), "a refusal names its line");
    size_t end = 6;
    unsigned long n = 0;
    while (end < error.size() && error[end] >= '0' && error[end] <= '9' && n < 1000000000)
        n = n * 10 + static_cast<unsigned long>(error[end++] - '0');
    check(end > 6 && bvd::startsWith(error.substr(end), " do manifesto: "), "the line number is followed by its text");
    size_t lines = 1;
    for (char c : text) lines += c == '\n';
    check(n >= 1 && n <= lines, "the line named exists");
}

std::string written(const Manifest& m, const char* mode, const char* newline) {
    std::string out;
    for (const auto& [name, value] : m) out += value + " " + mode + name + newline;
    return out;
}

// The same signature text with the trusted comment's last character changed (or one added).
std::string withOtherComment(const std::string& signature) {
    const std::string prefix = "trusted comment: ";
    const size_t at = signature.find("\n" + prefix);
    if (at == std::string::npos) return {};
    size_t end = signature.find('\n', at + 1);
    if (end == std::string::npos) end = signature.size();
    std::string changed = signature;
    if (end > at + 1 + prefix.size() && changed[end - 1] != '\r')
        changed[end - 1] = changed[end - 1] == 'x' ? 'y' : 'x';
    else
        changed.insert(end, "x");
    return changed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Signer signer;
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t nul = input.find('\0');
    const std::string text = input.substr(0, nul);

    Manifest parsed;
    std::string error;
    if (!parse(text, parsed, error)) {
        checkNamedLine(text, error);
    } else {
        for (const auto& [name, value] : parsed) {
            check(bvd::IsSha256Hex(value) && bvd::lowerAZ(value) == value, "values are lower-case hex");
            check(bvd::lowerAZ(name) == name && !name.empty(), "names are kept in lower-case A-Z");
            check(bvd::isValidUtf8(name), "names are UTF-8");
        }
        for (const std::string& again :
             {written(parsed, " ", "\n"), "\xEF\xBB\xBF" + written(parsed, "*", "\r\n"), written(parsed, " ", "\r\n\n")}) {
            Manifest reparsed;
            check(parse(again, reparsed, error), "a manifest written from a parsed one parses");
            check(reparsed == parsed, "a manifest written from a parsed one parses the same");
        }
        // In Windows-1252 when every name has a form there and the text cannot pass for UTF-8.
        const std::string utf8 = written(parsed, " ", "\r\n");
        const std::string cp1252 = bvd::utf8ToCp1252(utf8);
        if (bvd::cp1252ToUtf8(cp1252) == utf8 && !bvd::isValidUtf8(cp1252)) {
            Manifest reparsed;
            check(parse(cp1252, reparsed, error) && reparsed == parsed, "the Windows-1252 form parses the same");
        }
    }

    // A signature made here: it verifies, and nothing changed verifies with it.
    std::string comment;
    for (char c : text.substr(0, 80))
        if (c != '\n' && c != '\r') comment += c;
    const std::string key = signer.publicKey();
    const std::string signature = signer.sign(text, comment);
    check(bvd::VerifyMinisign(text, signature, key).empty(), "a signature by the key verifies");

    // The input's own signature and key, when it has them.
    std::string otherSignature, otherKey;
    if (nul != std::string::npos) {
        const size_t second = input.find('\0', nul + 1);
        otherSignature = input.substr(nul + 1, second == std::string::npos ? std::string::npos : second - nul - 1);
        otherKey = second == std::string::npos ? key : input.substr(second + 1);
    }

    const std::vector<std::pair<std::string, std::string>> pairs = {{signature, key}, {otherSignature, otherKey}};
    for (const auto& [sig, k] : pairs) {
        if (sig.empty() || !bvd::VerifyMinisign(text, sig, k).empty()) continue;
        std::string changed = text;
        const size_t at = text.empty() ? 0 : (size + 7 * static_cast<size_t>(data[0])) % text.size();
        if (changed.empty()) changed = "x";
        else changed[at] = static_cast<char>(changed[at] ^ (1 + data[size - 1] % 255));
        check(!bvd::VerifyMinisign(changed, sig, k).empty(), "a changed manifest never verifies");
        check(!bvd::VerifyMinisign(text + "\n", sig, k).empty(), "a manifest with a line added never verifies");
        const std::string otherComment = withOtherComment(sig);
        if (!otherComment.empty())
            check(!bvd::VerifyMinisign(text, otherComment, k).empty(), "a changed trusted comment never verifies");
    }
    return 0;
}
