// A conversion killed while its script ran: the journal it wrote tells the next check where it was
// cut, on real files. Before the exchange only the script's leftovers go; during it the original
// comes back under the database's name; after it the check refuses, naming the original.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>

#include "common/Files.h"
#include "common/HostConventions.h"
#include "common/Journal.h"
#include "conversion/ConversionJournal.h"
#include "jobs/JobValidation.h"
#include "jobs/Jobs.h"
#include "support/EnvGuard.h"
#include "support/TempFolder.h"

using namespace bvd;
namespace fs = std::filesystem;

namespace {

// Answers each question with nothing, as a user who cancels would; these tests must get through
// without an answer.
class NoQuestions : public JobQuestions {
public:
    std::optional<std::string> ask(const std::string&, const std::string&, bool) override { return std::nullopt; }
};

// One point at which the script may be killed. `cut` changes the files by hand to what the script
// would have left there, after the journal has been written.
struct Case {
    const char* name;
    bool previousBefore;  // a copy kept by an earlier conversion lies there already
    // What the killed script had done when it was cut: (database, previous, temporary copy)
    std::function<void(const std::string& db, const std::string& previous, const std::string& tmp)> cut;
    const char* expectedNote;  // the line after "Concluindo…", or null when the check refuses
};

}  // namespace

TEST(ConversionJournal, TheNextCheckFinishesAKilledConversionWhereverItWasCut) {
    const HostConventions host = HostConventions::Native();
    const Case cases[] = {
        {"before the exchange", false, [](auto&, auto&, auto&) {}, "Apagado - "},
        {"before, an earlier original kept", true, [](auto&, auto&, auto&) {}, "Apagado - "},
        {"during the exchange", true,
         [](const std::string& db, const std::string& previous, const std::string&) {
             // Leaves nothing under the database's name: the copy kept earlier is gone and the
             // original exists only as `previous`. The next check has to rename it back.
             fs::remove(toPath(previous));
             fs::rename(toPath(db), toPath(previous));
         },
         "Restaurando - "},
        {"after the exchange", false,
         [](const std::string& db, const std::string& previous, const std::string& tmp) {
             // Both renames are done, so the converted file has the database's name and the
             // temporary copy no longer exists. Restoring now would throw away a finished
             // conversion, hence the refusal.
             fs::rename(toPath(db), toPath(previous));
             fs::rename(toPath(tmp), toPath(db));
         },
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bvdtest::TempFolder t("bvd-journal");
        bvdtest::EnvGuard state("BVDINST_STATE_FOLDER", t.file("estado"));
        const std::string db = t.write("dados/KOLT2023.FDB", "original");
        const std::string previous = t.file("dados/KOLT2023ANTERIOR.FDB");
        if (c.previousBefore) t.write("dados/KOLT2023ANTERIOR.FDB", "conversão de antes");
        // This name also begins with the temporary prefix "KOLT2023NOVO.", so a clean-up that went
        // by the prefix alone would delete it. It must survive in all cases.
        const std::string other = t.write("dados/KOLT2023NOVO.txt", "não é da conversão");

        ConversionJournalFacts facts;
        facts.database = db;
        facts.previous = previous;
        // The database itself is listed last on purpose: the journal naming it as a leftover must
        // not get it deleted.
        facts.leftovers = {t.write("fb25/KOLT2023.FDB", "cópia"), t.write("fb50/KOLT2023.FBK", "backup"),
                           t.write("fb50/KOLT2023NOVO.FDB", "novo"), db};
        facts.temporaryPrefix = t.file("dados/KOLT2023NOVO.");
        facts.oldPort = 3050;
        facts.newPort = 3555;
        // An empty text means that the journal was written; anything else ends the test, as the
        // steps below depend on it.
        ASSERT_EQ(WriteConversionJournal(host, facts), "");
        // The journal holds only this file's prefix, not its name: the six characters after the
        // dot have to be recognised on disk by the next check.
        const std::string tmp = t.write("dados/KOLT2023NOVO.aB3xY9", "convertido");
        c.cut(db, previous, tmp);

        // The job's fields pass even with the database's name empty: the check below finishes the cut run.
        t.write("fb25/" + host.serverExecutable, "servidor");
        t.write("fb50/" + host.serverExecutable, "servidor");
        const auto fields =
            ValidateConversionJob(host, {t.file("fb25"), "3050", t.file("fb50"), "3555", db});
        EXPECT_FALSE(fields.failure) << fields.failure->message;

        ConversionJobValues values;
        values.database = SplitDatabasePath(host, db);
        NoQuestions q;
        // Set by the callback below, which takes the place of the usual check of the database. It
        // shows whether the check went on after finishing the cut run or stopped before.
        bool checked = false;
        const DatabaseCheck r = CheckConversionDatabase(values, q, "/prog/",
                                                        [&](const ConversionJobValues&, JobQuestions&, std::string& user,
                                                            std::string&, int&, int&) {
                                                            checked = true;
                                                            user = "DONO";
                                                            return true;
                                                        });
        ASSERT_FALSE(r.notes.empty());
        EXPECT_EQ(r.notes[0].rfind("Concluindo execução interrompida de ", 0), 0u) << r.notes[0];
        const std::string task = " - Conversão";
        // Compares only the end of the line, as the one above compares only its beginning; the
        // text between them is left open.
        EXPECT_EQ(r.notes[0].substr(r.notes[0].size() - task.size()), task);
        // Once the cut run is dealt with the journal must go, even when the check then refuses, or
        // the next check would try to finish the same run again.
        EXPECT_FALSE(JournalExists(ConversionJournalPath(host, db))) << "finished either way";
        EXPECT_EQ(readFileBytes(other), "não é da conversão");
        // The case cut after the exchange: both files must stay as they are, and the usual check
        // must not be reached. The rest of the loop is about a restored original, so it is
        // skipped.
        if (!c.expectedNote) {
            ASSERT_TRUE(r.failure);
            EXPECT_FALSE(checked);
            EXPECT_NE(r.failure->message.find("já foi convertido para o Firebird 5.0"), std::string::npos);
            EXPECT_NE(r.failure->message.find("o original está em " + previous), std::string::npos);
            EXPECT_EQ(readFileBytes(db), "convertido");
            EXPECT_EQ(readFileBytes(previous), "original");
            continue;
        }
        ASSERT_GE(r.notes.size(), 2u);
        EXPECT_EQ(r.notes[1].rfind(c.expectedNote, 0), 0u) << r.notes[1];
        EXPECT_TRUE(checked) << "the usual check follows";
        EXPECT_TRUE(r.owner);
        // The database is the original again; the script's leftovers and its temporary copy are gone.
        EXPECT_EQ(readFileBytes(db), "original");
        // Stops one short of the end: of the four entries, 0 to 2 must be gone, while entry 3 is
        // the database, whose contents were compared just above.
        for (size_t i = 0; i + 1 < facts.leftovers.size(); ++i) EXPECT_FALSE(fileExists(facts.leftovers[i])) << i;
        EXPECT_FALSE(fileExists(tmp));
        // A kept copy is still there only if it existed before and the exchange had not begun. In
        // the "during" case previousBefore is true, but the file now under that name was the
        // original, which has moved back, so nothing is left there.
        EXPECT_EQ(fileExists(previous), c.previousBefore && std::string(c.name).find("during") == std::string::npos);
    }
}

TEST(ConversionJournal, AJournalThatCannotBeReadRefusesTheCheckAndStays) {
    const HostConventions host = HostConventions::Native();
    bvdtest::TempFolder t("bvd-journal");
    bvdtest::EnvGuard state("BVDINST_STATE_FOLDER", t.file("estado"));
    const std::string db = t.write("KOLT2023.FDB", "original");
    // The path is asked for rather than spelled out, so the damaged journal lies exactly where the
    // check will look for this database.
    const std::string journal = ConversionJournalPath(host, db);
    // Has the first line and the task but none of the files or ports, so the check cannot know how
    // far the conversion had got.
    writeFileBytes(journal, "BvdInstFB_50 diario 1\ntarefa=Conversão\n");
    ConversionJobValues values;
    values.database = SplitDatabasePath(host, db);
    NoQuestions q;
    // The callback accepts everything, so a failure can only come from the journal.
    const DatabaseCheck r = CheckConversionDatabase(values, q, "/prog/",
                                                    [](const ConversionJobValues&, JobQuestions&, std::string&,
                                                       std::string&, int&, int&) { return true; });
    ASSERT_TRUE(r.failure);
    EXPECT_EQ(r.failure->message.rfind("O diário de uma conversão interrompida, " + journal, 0), 0u)
        << r.failure->message;
    // The journal is kept and the database left alone: deleting it would let the next check pass
    // as if no conversion had been cut.
    EXPECT_TRUE(JournalExists(journal));
    EXPECT_EQ(readFileBytes(db), "original");
}
