// The check of the downloaded archives: the manifest's text, minisign signatures made by the real
// minisign, and the whole policy through the real chain and the real extraction of a 7z archive
// (a reconfiguration, whose download is a stand-in that leaves the archive). Built where the tests
// can write archives (not for Windows, like the other extraction tests).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>

#include "common/Files.h"
#include "common/Text.h"
#include "installation/ArchiveCheck.h"
#include "installation/ConfFiles.h"
#include "jobs/Jobs.h"
#include "support/TempFolder.h"

namespace fs = std::filesystem;
using namespace bvd;
using bvdtest::TempFolder;

namespace {

// Runs one shell command and fails the current test when its status is not 0. It returns void
// because ASSERT_EQ leaves the function with a plain return, which would not compile in a
// constructor such as MinisignKey's. Only sh itself is left on failure: the caller goes on, with
// the failure already recorded.
void sh(const std::string& command) {
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// Opens the file as a RegularFile and hashes it through that handle. The hex text goes as it is
// into the manifest lines, the job pins and the expected messages further down.
std::string sha256Of(const std::string& path) {
    const RegularFile f(path);
    return Sha256Hex(f);
}

// A minisign key pair made by minisign itself, without a password.
struct MinisignKey {
    // Paths, not contents: publicKey() reads pub when the key text is wanted, and sec is passed by
    // path to the signing command.
    std::string folder, pub, sec;
    // Generates the pair in its own subfolder, so that two keys can live in one TempFolder under
    // different names. -W leaves out the password, without which minisign would stop to ask for
    // one. Paths stand in single quotes for the shell, so they may hold spaces but not a single
    // quote.
    MinisignKey(const TempFolder& tmp, const std::string& name) {
        folder = tmp.makeFolder(name);
        pub = folder + "/k.pub";
        sec = folder + "/k.sec";
        sh("minisign -G -W -p '" + pub + "' -s '" + sec + "' >/dev/null");
    }
    // The signature of `file` in `sigFile`; `legacy` signs the file itself ("Ed") instead of its BLAKE2b.
    void sign(const std::string& file, const std::string& sigFile, bool legacy = false) const {
        // The -t text becomes the trusted comment of the signature file. The signature test alters
        // exactly this text to show that the comment is verified too, so both places must keep the
        // same words.
        sh("minisign -S " + std::string(legacy ? "-l " : "") + "-s '" + sec + "' -m '" + file + "' -x '" + sigFile +
           "' -t 'manifesto de teste' >/dev/null");
    }
    // The whole .pub file: a comment line and then the base64 line. Callers that want the key
    // alone take element [1] of its split lines.
    std::string publicKey() const { return readFileBytes(pub); }
};

}  // namespace

TEST(ArchiveManifest, ReadsSha256sumTextAndRefusesBadLinesByNumber) {
    // Both values have 64 hex digits, b as 63 + 1. Its upper-case B makes the folding visible,
    // since the parsed map must hold lowerAZ(b).
    const std::string a(64, 'a'), b = std::string(63, 'B') + "0";
    // sha256sum's text and binary modes, CR LF, a byte-order mark, blank lines, upper-case hex.
    const auto values = ParseArchiveManifest("\xEF\xBB\xBF" + a + "  Firebird_50_Win64.zip\r\n\r\n" + b +
                                             " *ArqConfFB_50.zip\r\n");
    // The names come back as lower-case keys, which is how a lookup can ignore the case used in
    // the manifest. The mark at the start must not stick to the first value, nor the "*" of binary
    // mode to the second name.
    EXPECT_EQ(values, (std::map<std::string, std::string>{{"firebird_50_win64.zip", a},
                                                          {"arqconffb_50.zip", lowerAZ(b)}}));
    // Windows-1252 names.
    EXPECT_EQ(ParseArchiveManifest(a + "  Configura\xE7\xE3o.zip\n").count("configuração.zip"), 1u);

    const struct {
        std::string text, why;
    } bad[] = {
        {a + "  ok.zip\n" + a.substr(1) + "  short.zip\n", "linha 2 "},
        {a + " one-space.zip\n", "linha 1 "},
        {a + "\tx.zip\n", "linha 1 "},
        {std::string(63, 'a') + "g  x.zip\n", "linha 1 "},
        {a + "  \n", "linha 1 "},
        {"\n" + a + "  ../Firebird_50_Win64.zip\n", "linha 2 "},
        {a + "  pasta/ArqConfFB_50.zip\n", "linha 1 "},
        {a + "  C:ArqConfFB_50.zip\n", "linha 1 "},
        // Two values for one name, whatever its A-Z case (Windows names) and even when equal.
        {a + "  ArqConfFB_50.zip\n" + b + "  x.zip\n" + b + "  arqconffb_50.ZIP\n", "linha 3 "},
        {a + "  x.zip\n" + a + "  x.zip\n", "linha 2 "},
    };
    // A refusal is an exception. Coming back from the parser at all is the failure, and rfind(why,
    // 0) == 0 asks whether the message begins with the expected text.
    for (const auto& c : bad) {
        try {
            ParseArchiveManifest(c.text);
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.why, 0), 0u) << e.what();
        }
    }
}

TEST(ArchiveManifest, MinisignSignaturesAreVerifiedWithTheirTrustedComment) {
    TempFolder tmp("bvd_minisign");
    // Two unrelated pairs: signatures by the second are well formed, so they can be refused for
    // their key and not for their form.
    const MinisignKey key(tmp, "vendor"), other(tmp, "other");
    const std::string manifest = tmp.write("m.sha256", std::string(64, 'c') + "  ArqConfFB_50.zip\n");
    key.sign(manifest, tmp.file("prehashed.minisig"));
    key.sign(manifest, tmp.file("legacy.minisig"), true);
    other.sign(manifest, tmp.file("other.minisig"));
    const std::string text = readFileBytes(manifest);
    const std::string prehashed = readFileBytes(tmp.file("prehashed.minisig"));
    // The base64 line without the comment line above it. Most checks below use this short form,
    // and one uses the whole file to show that both are accepted.
    const std::string keyLine = splitLines(key.publicKey())[1];

    EXPECT_EQ(VerifyMinisign(text, prehashed, key.publicKey()), "");
    EXPECT_EQ(VerifyMinisign(text, prehashed, keyLine), "");  // the setting holds the base64 line alone
    // A signature file whose line ends became CR LF on the way still verifies. The manifest's own
    // text gets no such tolerance, since the signature covers its bytes.
    EXPECT_EQ(VerifyMinisign(text, replaceAll(prehashed, "\n", "\r\n"), keyLine), "");
    EXPECT_EQ(VerifyMinisign(text, readFileBytes(tmp.file("legacy.minisig")), keyLine), "");

    // Only the trusted comment differs here, so the signature of the manifest itself still
    // matches. What catches the change is the second signature of the format, which covers the
    // first one together with the comment.
    std::string changedComment = replaceAll(prehashed, "manifesto de teste", "manifesto de teste2");
    // Each row spoils one input and names a fragment of the reason expected. The first replaces
    // the 64 digits and keeps the length, and the second only appends a line feed. A signature
    // from a different key must be told apart ("outra chave") from a signature that does not fit
    // the text ("não confere").
    const struct {
        std::string what, message, signature, key, why;
    } bad[] = {
        {"one byte of the manifest", std::string(64, 'd') + text.substr(64), prehashed, keyLine, "não confere"},
        {"legacy form, changed manifest", text + "\n", readFileBytes(tmp.file("legacy.minisig")), keyLine, "não confere"},
        {"another key's signature", text, readFileBytes(tmp.file("other.minisig")), keyLine, "outra chave"},
        {"signature checked with another key", text, prehashed, splitLines(other.publicKey())[1], "outra chave"},
        {"trusted comment changed", text, changedComment, keyLine, "comentário confiável"},
        {"not a signature", text, "untrusted comment: x\nAAAA\n", keyLine, "formato"},
        {"not a key", text, prehashed, "RWQ=", "não é uma chave"},
    };
    for (const auto& c : bad) {
        const std::string why = VerifyMinisign(c.message, c.signature, c.key);
        EXPECT_NE(why.find(c.why), std::string::npos) << c.what << ": " << why;
    }
}

// The reconfiguration of an installation whose program folder gets ArqConfFB_50.zip from a
// stand-in download; the archive is unpacked for real.
TEST(ArchiveCheck, PolicyThroughTheChainAndTheRealExtraction) {
    // The POSIX conventions give the script and program names used throughout, in the archive's
    // content as well as in the installation folder.
    const HostConventions host = HostConventions::Posix();
    TempFolder tmp("bvd_archive_check");
    const MinisignKey vendor(tmp, "vendor"), other(tmp, "other");

    // The genuine configuration archive, and one with a single byte changed.
    tmp.makeFolder("content");
    tmp.write("content/firebird.conf", "#RemoteServicePort = 3050\n#ServerMode = Super\n");
    for (const char* s : {"install_service", "uninstall_service", "user_add", "user_alter"})
        tmp.write("content/" + host.script(s), "script");
    tmp.write("content/user_add.txt", "sql");
    tmp.write("content/user_alter.txt", "sql");
    const std::string genuine = tmp.file("genuine.7z");
    // The cd makes the archive hold paths relative to the content folder, so firebird.conf lies at
    // its root, where the chain looks for it. The archive's own path must therefore be absolute.
    // The two -b switches silence 7zz's output.
    sh("cd '" + tmp.file("content") + "' && 7zz a -t7z -bso0 -bsp0 '" + genuine + "' .");
    std::string bytes = readFileBytes(genuine);
    // Flips the lowest bit of the middle byte. The size stays the same, so the hash is what tells
    // the two archives apart.
    bytes[bytes.size() / 2] ^= 1;
    const std::string tampered = tmp.write("tampered.7z", bytes);
    const std::string good = sha256Of(genuine), bad = sha256Of(tampered);
    const std::string goodLine = good + "  ArqConfFB_50.zip\n";

    // One run of the chain. The rows below fill these fields by position, so a new field belongs
    // at the end, with a default, or each row has to be changed.
    struct Case {
        std::string name;
        std::string manifest;  // empty: none
        enum { NoSignature, Signed, SignedByOther } signature = NoSignature;
        // keySet puts the vendor's public key in the settings, after which a signed manifest is
        // demanded. require refuses an archive that has no expected value from either the manifest
        // or a job pin.
        bool keySet = false, require = false;
        std::string pin;            // [Arquivos] of the job file
        std::string download = "genuine";  // what the download leaves
        bool replacedAfterCheck = false;   // the genuine archive swapped for the tampered one before unpacking
        // Compared as a prefix, so a row may give only the start of a long message. Whether it
        // begins with "- ERRO" also decides which results the loop expects.
        std::string verdict;        // the line after "Verifica - Integridade - ArqConfFB_50.zip"
        std::string unpackError;    // the line after "Descompacta - ArqConfFB_50.zip", when it fails
    };
    const std::string refusedBadByte = "- ERRO: O arquivo ArqConfFB_50.zip não confere com o valor esperado (esperado " +
                                       good + ", obtido " + bad + "). Nada foi instalado.";
    // The rows show which source wins. With a key set, a missing manifest is an error even when
    // the job's pin matches. Without a key, a matching pin is enough, even with the check
    // required. When manifest and pin differ, the pin's value is the one reported as expected.
    const std::vector<Case> cases = {
        {"matching manifest", goodLine, Case::NoSignature, false, false, "", "genuine", false, "- OK"},
        {"one byte changed", goodLine, Case::NoSignature, false, false, "", "tampered", false, refusedBadByte},
        {"archive replaced after the check started", goodLine, Case::NoSignature, false, false, "", "genuine", true,
         "- OK"},
        {"no manifest", "", Case::NoSignature, false, false, "", "genuine", false,
         "- AVISO: sem valor esperado para ArqConfFB_50.zip; arquivo não verificado"},
        {"no manifest, check required", "", Case::NoSignature, false, true, "", "genuine", false,
         "- ERRO: Sem valor esperado para ArqConfFB_50.zip"},
        {"valid signature", goodLine, Case::Signed, true, true, "", "genuine", false, "- OK"},
        {"signature by another key", goodLine, Case::SignedByOther, true, false, "", "genuine", false,
         "- ERRO: A assinatura "},
        {"signature missing while a key is set", goodLine, Case::NoSignature, true, false, "", "genuine", false,
         "- ERRO: O manifesto "},
        {"valid signature, archive tampered", goodLine, Case::Signed, true, false, "", "tampered", false,
         refusedBadByte},
        {"manifest missing while a key is set", "", Case::NoSignature, true, false, "", "genuine", false,
         "- ERRO: Falta o manifesto "},
        {"manifest missing while a key is set, job pin matching", "", Case::NoSignature, true, false, good, "genuine",
         false, "- ERRO: Falta o manifesto "},
        {"malformed line", goodLine + "xyz  Firebird_50_Win64.zip\n", Case::NoSignature, false, false, "", "genuine",
         false, "- ERRO: Manifesto "},
        {"two values for one name", goodLine + bad + "  ArqConfFB_50.zip\n", Case::NoSignature, false, false, "",
         "genuine", false, "- ERRO: Manifesto "},
        {"archive not in the manifest", bad + "  Firebird_50_Win64.zip\n", Case::NoSignature, false, false, "",
         "genuine", false, "- ERRO: O arquivo ArqConfFB_50.zip não consta do manifesto "},
        {"job pin matching, no manifest", "", Case::NoSignature, false, true, good, "genuine", false, "- OK"},
        {"job pin matching the manifest", goodLine, Case::NoSignature, false, false, good, "genuine", false, "- OK"},
        {"job pin not matching", goodLine, Case::NoSignature, false, false, bad, "genuine", false,
         "- ERRO: O arquivo ArqConfFB_50.zip não confere com o valor esperado (esperado " + bad + ", obtido " + good +
             "). Nada foi instalado."},
        // Checked while it was unpacked: the unpacking's own failure waits for its step.
        {"damaged archive matching its manifest", bad + "  ArqConfFB_50.zip\n", Case::NoSignature, false, false, "",
         "tampered", false, "- OK", "- ERRO: Não foi possível descompactar \""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so no manifest, signature or archive of an earlier row can
        // influence this one.
        TempFolder run("bvd_archive_check_run");
        const std::string inst = run.makeFolder("inst") + "/";
        const std::string prog = run.makeFolder("prog") + "/";
        // An existing installation of exactly three files. The refused cases count the entries
        // again and expect 3, so a file added here changes that number too.
        run.write("inst/" + host.serverExecutable, "server");
        run.write("inst/" + host.script("uninstall_service"), "old script");
        run.write("inst/firebird.conf", "RemoteServicePort = 1\n");
        run.write("prog/" + host.program("Download_ArqConfFB_50"), "stub");
        if (!c.manifest.empty()) {
            // The manifest must be on disk before it is signed, because minisign reads the file.
            // Both go into the program folder under the names the check looks for.
            const std::string m = run.write("prog/" + std::string(kArchiveManifestFileName), c.manifest);
            if (c.signature != Case::NoSignature)
                (c.signature == Case::Signed ? vendor : other).sign(m, prog + kArchiveSignatureFileName);
        }
        const std::string archive = prog + "ArqConfFB_50.zip";

        JobEnvironment env;
        env.host = host;
        env.programFolder = prog;
        env.logFolder = run.makeFolder("temp");
        ArchiveCheckSettings settings;
        if (c.keySet) settings.publicKey = splitLines(vendor.publicKey())[1];
        settings.requireCheck = c.require;
        env.archiveCheck = settings;
        std::vector<std::string> ran;
        env.adjustServices = [&](InstallationServices& s) {
            s.runCommand = [&](const std::string& program, const std::string&) {
                // Recorded before anything else, so the refused cases can show that the download
                // was the one program run.
                ran.push_back(host.fileNamePart(program));
                if (host.fileNamePart(program) == host.program("Download_ArqConfFB_50"))
                    fs::copy_file(toPath(c.download == "genuine" ? genuine : tampered), toPath(archive),
                                  fs::copy_options::overwrite_existing);
                return true;
            };
            // Keeps the real extraction before the member is overwritten. The wrapper takes it by
            // value: this local ends when adjustServices returns, long before the chain calls the
            // wrapper, and a reference to it would dangle.
            const auto extract = s.extract;
            s.extract = [&, extract](const std::string& dest, const RegularFile& opened, const std::string& staging) {
                // Another file now has the name; the handle checked still reads the one checked.
                if (c.replacedAfterCheck) {
                    // Copying under another name and then renaming gives the archive's name to a
                    // different file and leaves the opened one alone. Copying straight over the
                    // name would change the very bytes that the handle reads.
                    fs::copy_file(toPath(tampered), toPath(archive + ".new"));
                    fs::rename(toPath(archive + ".new"), toPath(archive));
                }
                return extract(dest, opened, staging);
            };
            s.checkCredentials = [] { return std::string(); };
            s.checkClientLibrary = [] { return std::string(); };
            s.listServices = [] { return std::vector<InstalledService>{}; };
            s.checkServer = [](int) { return std::string(); };
            s.setUpServerUsers = [] { return true; };
        };
        ServerJobValues v;
        v.task = ServerTask::Reconfigure;
        v.folder = inst;
        v.port = 3556;
        v.instanceName = "Firebird_50_Brenvold";
        v.architecture = "Super";
        // The pin is stored under the archive's file name, as a job file's section would give it.
        if (!c.pin.empty()) v.archivePins["ArqConfFB_50.zip"] = c.pin;
        JobLog log(host.newline());
        const JobResult r = RunServerJob(v, env, log);
        const auto lines = log.lines();
        std::string all;
        for (const auto& l : lines) all += l + "\n";

        // The other checks are placed relative to this line: its verdict is the next one, and the
        // two before it are the existence check and its "- OK". The asserts come first because
        // step[1] may be read only when that line exists.
        const auto step = std::find(lines.begin(), lines.end(), "Verifica - Integridade - ArqConfFB_50.zip");
        ASSERT_NE(step, lines.end()) << all;
        ASSERT_NE(step + 1, lines.end()) << all;
        EXPECT_EQ(step[1].rfind(c.verdict, 0), 0u) << step[1];
        EXPECT_EQ(*(step - 1), "- OK") << "after Existe - ArqConfFB_50.zip\n" << all;
        EXPECT_EQ(*(step - 2), "Existe - ArqConfFB_50.zip") << all;
        // A warning ("- AVISO") is not a refusal: the job goes on and succeeds with an unverified
        // archive. A run is expected to fail for a refusal or for an unpacking error.
        const bool refused = c.verdict.rfind("- ERRO", 0) == 0;
        EXPECT_EQ(r.ok, !refused && c.unpackError.empty()) << all;
        // Whatever happened, nothing staged is left behind.
        for (const auto& e : fs::directory_iterator(toPath(inst)))
            EXPECT_NE(fromPath(e.path().filename()).rfind(".bvdinst", 0), 0u) << fromPath(e.path());
        // The archive passed its check, so the error has to appear at the unpacking step, which is
        // searched for after the integrity line.
        if (!c.unpackError.empty()) {
            const auto unpack = std::find(step, lines.end(), "Descompacta - ArqConfFB_50.zip");
            ASSERT_NE(unpack, lines.end()) << all;
            ASSERT_NE(unpack + 1, lines.end()) << all;
            EXPECT_EQ(unpack[1].rfind(c.unpackError, 0), 0u) << all;
            // Named as the archive and the installation folder, not the staging folder.
            EXPECT_NE(unpack[1].find("ArqConfFB_50.zip\" na pasta \"" + inst + "\""), std::string::npos) << all;
        } else if (refused) {
            // Nothing changed: no copy of the configuration, no script run, nothing unpacked.
            EXPECT_EQ(step + 2, lines.end() - 1) << all;  // only the job's end line follows
            EXPECT_EQ(ran, std::vector<std::string>{host.program("Download_ArqConfFB_50")});
            EXPECT_EQ(readFileBytes(inst + "firebird.conf"), "RemoteServicePort = 1\n");
            EXPECT_EQ(readFileBytes(inst + host.script("uninstall_service")), "old script");
            // Still the three files set up above: a dated copy of firebird.conf or an unpacked
            // file would raise the count.
            EXPECT_EQ(std::distance(fs::directory_iterator(toPath(inst)), fs::directory_iterator()), 3);
            EXPECT_TRUE(r.archiveHashes.empty());
        } else {
            EXPECT_NE(std::find(step, lines.end(), "Descompacta - ArqConfFB_50.zip"), lines.end()) << all;
            // The old script's text was "old script", so reading "script" shows that the archive's
            // copy took its place.
            EXPECT_EQ(readFileBytes(inst + host.script("uninstall_service")), "script");
            EXPECT_EQ(ReadConfValue(inst + "firebird.conf", "RemoteServicePort"), "3556");
            // What /SAVEINF pins: what was unpacked, the genuine archive also when another took its name.
            EXPECT_EQ(r.archiveHashes, (std::map<std::string, std::string>{{"ArqConfFB_50.zip", good}}));
        }
    }
}
