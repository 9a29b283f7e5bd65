#pragma once
// The check of a downloaded archive before it is unpacked: its SHA-256 against the vendor's list of
// expected values ("BvdInstFB_50_archives.sha256" next to the program, sha256sum's text), that
// list's minisign signature against the public key of the settings, and the values a job file pins.
// Hashing and signatures come from libsodium.
#include <functional>
#include <map>
#include <string>

#include "common/Files.h"

namespace bvd {

constexpr const char* kArchiveManifestFileName = "BvdInstFB_50_archives.sha256";
constexpr const char* kArchiveSignatureFileName = "BvdInstFB_50_archives.sha256.minisig";

// What the settings and the job ask of the check.
struct ArchiveCheckSettings {
    std::string publicKey;     // [Settings] ArchivePublicKey: minisign's public key (base64); empty: none
    bool requireCheck = false;  // [Settings] RequireArchiveCheck=1: an archive without expected value is refused
    std::map<std::string, std::string> pins;  // job file's [Arquivos]: archive name -> SHA-256 (lower-case hex)
};

// From the program settings file (ArchivePublicKey, RequireArchiveCheck), without pins.
ArchiveCheckSettings ArchiveCheckSettingsFromProgramSettings();

// Expected values by file name (lower-case hex), from sha256sum's text (UTF-8 or Windows-1252,
// CR LF or LF). Throws std::runtime_error naming the line of a malformed line, of a name that is
// not a plain file name, or of a second value for one name.
std::map<std::string, std::string> ParseArchiveManifest(const std::string& text);

// Empty when `signature` (a .minisig file's text) is a valid signature of `message` by the key
// `publicKey` (minisign's base64 key, or the text of its .pub file), trusted comment included;
// else why not.
std::string VerifyMinisign(const std::string& message, const std::string& signature, const std::string& publicKey);

// SHA-256 of the whole file as lower-case hex, read once, block by block, through its handle.
// Throws std::runtime_error on a read error.
std::string Sha256Hex(const RegularFile& file);

// Whether `text` is 64 hexadecimal digits.
bool IsSha256Hex(const std::string& text);

// The outcome of the check of one archive: refused (the job ends), checked, or not checked.
struct ArchiveCheckResult {
    enum Kind { Checked, NotChecked, Refused } kind = Refused;
    std::string text;    // the refusal's reason, or the warning of an archive not checked
    std::string sha256;  // what the archive hashed to, when it was hashed
};

// Checks `file` (the archive `archiveName`, opened once and then unpacked through the same handle)
// against the manifest (and its signature) of `programFolder` and the settings' pins. `alongside`,
// when given, runs on the calling thread while the file is hashed on another one (the unpacking
// into a private folder: the hash costs no time of its own); it does not run when the check is
// refused before hashing. It must not throw.
ArchiveCheckResult CheckArchive(const std::string& programFolder, const std::string& archiveName,
                                const RegularFile& file, const ArchiveCheckSettings& settings,
                                const std::function<void()>& alongside = {});

}  // namespace bvd
