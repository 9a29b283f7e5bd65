/*
 * Decides whether an archive may be used by comparing its SHA-256 with the expected values found
 * for its name. CheckArchive drives the rest: it reads the manifest, has VerifyMinisign check
 * those bytes when a public key is set, looks the name up through ParseArchiveManifest and adds a
 * pinned value if there is one. Only then does it hash the file, on a second thread when the
 * caller has work to run meanwhile. Problems with the manifest or its signature come back as a
 * text or an exception, and CheckArchive turns both into a refusal.
 */
#include "installation/ArchiveCheck.h"

#include <sodium.h>

#include <exception>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "common/ProgramSettings.h"
#include "common/Text.h"

namespace bvd {

namespace {

// sodium_init returns 1 when the library is already initialised, so only a negative result is a
// failure and repeated calls are harmless.
void needSodium() {
    if (sodium_init() < 0) throw std::runtime_error("Não foi possível iniciar a biblioteca de criptografia (libsodium).");
}

std::string toHex(const unsigned char* bytes, size_t n) {
    // sodium_bin2hex also writes a terminating NUL, hence the extra character that pop_back
    // removes: 8 bytes need 17 characters and leave 16.
    std::string out(n * 2 + 1, '\0');
    sodium_bin2hex(out.data(), out.size(), bytes, n);
    out.pop_back();
    return out;
}

// Standard base64 of the whole text (no spaces inside), else nothing.
bool fromBase64(const std::string& text, std::vector<unsigned char>& out) {
    if (text.empty()) return false;  // nothing to decode (and no buffer to decode into)
    // Decoded base64 is never longer than its text (4 characters give at most 3 bytes), so the
    // text's size is enough room until the resize below.
    out.assign(text.size(), 0);
    size_t n = 0;
    const char* end = nullptr;
    // Given an end pointer, the decoder stops at the first foreign character without failing.
    // Comparing that pointer with the end of the text is what rejects trailing garbage.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &n, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return false;
    out.resize(n);
    return true;
}

// A name the manifest may hold: a file next to the program, not a path.
bool plainFileName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    // The cast matters where char is signed: bytes of accented UTF-8 letters would be negative
    // there and be taken for control characters. Refusing ':' shuts out drive prefixes such as
    // "C:x".
    for (char c : name)
        if (c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < 0x20) return false;
    return true;
}

// Blank lines are kept so that index + 1 is the line number shown in errors. Text ending in a line
// feed yields a last empty line: "a\n" gives "a" and "".
std::vector<std::string> textLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// Decoded keys and signatures share one layout: 2 algorithm letters, this identifier, then the
// payload. A key is therefore 2 + 8 + 32 = 42 bytes and a signature 2 + 8 + 64 = 74.
constexpr size_t kKeyIdBytes = 8;

}  // namespace

bool IsSha256Hex(const std::string& text) {
    if (text.size() != 64) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}

ArchiveCheckSettings ArchiveCheckSettingsFromProgramSettings() {
    ArchiveCheckSettings s;
    s.publicKey = ProgramSetting("ArchivePublicKey");
    // Only the exact text "1" turns the requirement on; "true" or an absent setting leaves it off.
    s.requireCheck = ProgramSetting("RequireArchiveCheck") == "1";
    return s;
}

std::map<std::string, std::string> ParseArchiveManifest(const std::string& bytes) {
    // A byte order mark left in place would shift the first line and make its hexadecimal test
    // fail.
    std::string text = startsWith(bytes, "\xEF\xBB\xBF") ? bytes.substr(3) : bytes;
    if (!isValidUtf8(text)) text = cp1252ToUtf8(text);
    std::map<std::string, std::string> values;
    const std::vector<std::string> lines = textLines(text);
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (trim(line).empty()) continue;
        const std::string where = "linha " + std::to_string(i + 1) + " do manifesto: ";
        // sha256sum's "<64 hex>  <name>" (text mode) or "<64 hex> *<name>" (binary mode).
        if (line.size() < 67 || !IsSha256Hex(line.substr(0, 64)) || line[64] != ' ' ||
            (line[65] != ' ' && line[65] != '*'))
            throw std::runtime_error(where + "esperado \"<64 dígitos hexadecimais>  <nome do arquivo>\", lido \"" +
                                     line + "\"");
        // The name starts after 64 digits and 2 separator characters, which is why a line needs at
        // least 67. It is not trimmed, so trailing blanks count as part of it.
        const std::string name = line.substr(66);
        if (!plainFileName(name))
            throw std::runtime_error(where + "\"" + name + "\" não é um arquivo da pasta do programa");
        // Keys are lower-cased, so lookups must be too. "A.zip" and "a.zip" are the same entry,
        // and the second is an error even when both values agree.
        if (!values.emplace(lowerAZ(name), lowerAZ(line.substr(0, 64))).second)
            throw std::runtime_error(where + "segundo valor para \"" + name + "\"");
    }
    return values;
}

std::string VerifyMinisign(const std::string& message, const std::string& signature, const std::string& publicKey) {
    needSodium();
    // The key: its base64 line alone, or a .pub file's text (the comment line is passed over).
    std::string keyText;
    // When several lines qualify, the last one is taken as the key.
    for (const std::string& line : textLines(publicKey))
        if (!trim(line).empty() && !startsWith(trim(line), "untrusted comment:")) keyText = trim(line);
    std::vector<unsigned char> key;
    if (!fromBase64(keyText, key) || key.size() != 2 + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES || key[0] != 'E' ||
        key[1] != 'd')
        return "a chave pública ArchivePublicKey não é uma chave do minisign (Ed25519, em base64)";

    std::vector<std::string> lines;
    for (const std::string& line : textLines(signature))
        if (!line.empty()) lines.push_back(line);
    const std::string trustedPrefix = "trusted comment: ";
    std::vector<unsigned char> sig, global;
    if (lines.size() < 4 || !startsWith(lines[0], "untrusted comment:") || !startsWith(lines[2], trustedPrefix) ||
        !fromBase64(trim(lines[1]), sig) || sig.size() != 2 + kKeyIdBytes + crypto_sign_BYTES ||
        !fromBase64(trim(lines[3]), global) || global.size() != crypto_sign_BYTES)
        return "a assinatura não está no formato do minisign";
    const bool prehashed = sig[0] == 'E' && sig[1] == 'D';
    if (!prehashed && !(sig[0] == 'E' && sig[1] == 'd')) return "algoritmo de assinatura desconhecido";
    // Comparing identifiers first lets a signature made with another key be reported as that, not
    // as changed content.
    if (sodium_memcmp(sig.data() + 2, key.data() + 2, kKeyIdBytes) != 0)
        return "a assinatura foi feita com outra chave (identificador " + toHex(sig.data() + 2, kKeyIdBytes) +
               ", esperado " + toHex(key.data() + 2, kKeyIdBytes) + ")";
    const unsigned char* pk = key.data() + 2 + kKeyIdBytes;
    const unsigned char* sigBytes = sig.data() + 2 + kKeyIdBytes;

    // "ED" signs the BLAKE2b-512 of the file, "Ed" the file itself.
    unsigned char digest[crypto_generichash_BYTES_MAX];
    const auto* msg = reinterpret_cast<const unsigned char*>(message.data());
    size_t msgLen = message.size();
    if (prehashed) {
        // The full 64 bytes are required: BLAKE2b's output length enters the hash, so a shorter
        // digest would not be a prefix of this one.
        crypto_generichash(digest, sizeof digest, msg, msgLen, nullptr, 0);
        msg = digest;
        msgLen = sizeof digest;
    }
    if (crypto_sign_verify_detached(sigBytes, msg, msgLen, pk) != 0) return "a assinatura não confere com o conteúdo";

    // The trusted comment is signed with the signature: it cannot be changed or moved to another file.
    std::string signedComment(reinterpret_cast<const char*>(sigBytes), crypto_sign_BYTES);
    // The second signature covers the 64 raw signature bytes followed by the comment without its
    // prefix; a comment of 11 characters makes 75 bytes.
    signedComment += lines[2].substr(trustedPrefix.size());
    if (crypto_sign_verify_detached(global.data(), reinterpret_cast<const unsigned char*>(signedComment.data()),
                                    signedComment.size(), pk) != 0)
        return "o comentário confiável da assinatura foi alterado";
    return {};
}

std::string Sha256Hex(const RegularFile& file) {
    needSodium();
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    constexpr size_t kBlock = 1 << 20;
    const auto block = std::make_unique<unsigned char[]>(kBlock);
    int64_t offset = 0;
    for (;;) {
        // A short read is fine because the offset advances by what was obtained; only 0 ends the
        // loop. A file of 2.5 MiB can take reads of 1, 1 and 0.5 MiB, then the empty one.
        const size_t got = file.readAt(offset, block.get(), kBlock);
        if (got == 0) break;
        crypto_hash_sha256_update(&state, block.get(), got);
        offset += static_cast<int64_t>(got);
    }
    unsigned char out[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&state, out);
    return toHex(out, sizeof out);
}

ArchiveCheckResult CheckArchive(const std::string& programFolder, const std::string& archiveName,
                                const RegularFile& file, const ArchiveCheckSettings& settings,
                                const std::function<void()>& alongside) {
    // The result starts as Refused, so an early return only has to set the text.
    ArchiveCheckResult r;
    if (!file.ok()) {
        r.text = file.failure() + ".";
        return r;
    }
    // Plain concatenation: programFolder must already end with a separator.
    const std::string manifestPath = programFolder + kArchiveManifestFileName;
    std::vector<std::string> expected;  // from the manifest, then from the job file
    try {
        if (fileExists(manifestPath)) {
            // The manifest is read once, and the same bytes are verified and then parsed, so a
            // file replaced in between cannot slip past the signature.
            const std::string manifest = readFileBytes(manifestPath);
            if (!trim(settings.publicKey).empty()) {
                const std::string signaturePath = programFolder + kArchiveSignatureFileName;
                if (!fileExists(signaturePath)) {
                    r.text = "O manifesto " + manifestPath + " não tem a assinatura " + kArchiveSignatureFileName +
                             ", exigida pela chave pública ArchivePublicKey das configurações.";
                    return r;
                }
                const std::string why = VerifyMinisign(manifest, readFileBytes(signaturePath), settings.publicKey);
                if (!why.empty()) {
                    r.text = "A assinatura " + signaturePath + " do manifesto não é válida para a chave pública "
                             "ArchivePublicKey das configurações: " + why + ".";
                    return r;
                }
            }
            const auto values = ParseArchiveManifest(manifest);
            const auto it = values.find(lowerAZ(archiveName));
            if (it == values.end()) {
                r.text = "O arquivo " + archiveName + " não consta do manifesto " + manifestPath + ".";
                return r;
            }
            expected.push_back(it->second);
        } else if (!trim(settings.publicKey).empty()) {
            // A key means the vendor signs its manifest: one that is missing cannot be passed over.
            r.text = "Falta o manifesto " + manifestPath + ", exigido pela chave pública ArchivePublicKey das "
                     "configurações.";
            return r;
        }
    } catch (const std::exception& e) {
        r.text = "Manifesto " + manifestPath + " inválido: " + e.what() + ".";
        return r;
    }
    // A pin adds to the manifest's value and does not replace it. Pins are found only under
    // lower-case names.
    if (const auto pin = settings.pins.find(lowerAZ(archiveName)); pin != settings.pins.end())
        expected.push_back(lowerAZ(pin->second));
    if (expected.empty() && settings.requireCheck) {
        r.text = "Sem valor esperado para " + archiveName + " (falta o manifesto " + manifestPath +
                 ") e RequireArchiveCheck=1 exige a verificação.";
        return r;
    }
    // Positional reads: the hash and whatever runs alongside read the one handle independently.
    std::string failure;
    // An exception leaving a thread's function would end the program, so it is kept as text and
    // examined after the join.
    const auto hash = [&] {
        try {
            r.sha256 = Sha256Hex(file);
        } catch (const std::exception& e) {
            failure = e.what();
        }
    };
    if (alongside) {
        std::thread hasher(hash);
        // Joins when the block is left, even by an exception; destroying a joinable std::thread
        // would terminate the program. The join also makes r.sha256 and failure readable below.
        struct Joiner {
            std::thread& t;
            ~Joiner() { t.join(); }
        } joiner{hasher};
        // This work runs before the verdict is known, so the caller must treat its results as
        // provisional until the returned kind is not Refused.
        alongside();
    } else {
        hash();
    }
    if (!failure.empty()) {
        r.text = failure;
        return r;
    }
    // With both a manifest value and a pin, the archive must match the two; if they differ from
    // each other it is refused.
    for (const std::string& value : expected) {
        if (value != r.sha256) {
            r.text = "O arquivo " + archiveName + " não confere com o valor esperado (esperado " + value + ", obtido " +
                     r.sha256 + ").";
            return r;
        }
    }
    if (expected.empty()) {
        r.kind = ArchiveCheckResult::NotChecked;
        r.text = "sem valor esperado para " + archiveName + "; arquivo não verificado";
        return r;
    }
    r.kind = ArchiveCheckResult::Checked;
    return r;
}

}  // namespace bvd
