/*
 * Checks the JavaScript statements PageFillingStatements returns for one page load and the order
 * in which FillStepRunner carries them out. Each result is split into two groups: beforePause
 * locks buttons and, on the first load, clicks Radios7; afterPause picks the architecture and
 * fills in the values. LoadEndSteps turns such a result into steps, which the runner takes from
 * its queue one after the other. The expected statements are compared as whole strings, so a
 * change of quoting, spacing or order fails here.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "calculator/PageFilling.h"

using bvd::PageFillingStatements;
using Lines = std::vector<std::string>;

namespace {
// Seven buttons are locked, and Radios7 is the gap in the numbering: the first load clicks it
// after these lines, so locking it here would contradict that click. Each expected beforePause
// below starts with this list.
const Lines kLock = {
    "document.getElementById('Radios1').disabled = true;", "document.getElementById('Radios2').disabled = true;",
    "document.getElementById('Radios3').disabled = true;", "document.getElementById('Radios4').disabled = true;",
    "document.getElementById('Radios5').disabled = true;", "document.getElementById('Radios6').disabled = true;",
    "document.getElementById('Radios8').disabled = true;"};
const std::string kDis1 = "document.getElementById('ArRadios1').disabled = true;";
const std::string kDis2 = "document.getElementById('ArRadios2').disabled = true;";
const std::string kDis3 = "document.getElementById('ArRadios3').disabled = true;";
const std::string kRadios7 = "document.getElementById('Radios7').click();";

Lines concat(Lines a, const Lines& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
}  // namespace

TEST(PageFilling, WorkedExampleSuperFirstLoadSendsSeventeenStatementsInOrder) {
    const auto s = PageFillingStatements(1, "Super", 16, 8, 8192);
    EXPECT_TRUE(s.firstLoad);
    EXPECT_EQ(s.beforePause, concat(kLock, {kDis2, kDis3, kRadios7}));
    // The other architecture buttons are disabled a second time, after the click. The total below
    // is 7 locks + 2 disables + the Radios7 click = 10 before the pause, and 1 click + 2 disables
    // + 4 values = 7 after it.
    EXPECT_EQ(s.afterPause, (Lines{"document.getElementById('ArRadios1').click();", kDis2, kDis3,
                                   "document.getElementById('ram_param').value = 16;",
                                   "document.getElementById('cores_param').value = 8;",
                                   "document.getElementById('pageSizeId').value = 8192;",
                                   "document.getElementById('pageSizeId').selected = 8192;"}));
    EXPECT_EQ(s.beforePause.size() + s.afterPause.size(), 17u);
}

TEST(PageFilling, LaterLoadsOnlyLockThePage) {
    for (int count : {2, 3, 50}) {
        const auto s = PageFillingStatements(count, "Super", 16, 8, 8192);
        EXPECT_FALSE(s.firstLoad) << count;
        EXPECT_EQ(s.beforePause, concat(kLock, {kDis2, kDis3})) << count;
        EXPECT_TRUE(s.afterPause.empty()) << count;
    }
}

TEST(PageFilling, ArchitectureKeySelectsItsButtonAndDisablesTheOthers) {
    struct Case {
        const char* key;
        std::string click;
        Lines disabled;
    };
    // The key is matched without regard to case or outer blanks: "  superclassic " picks ArRadios3
    // and leaves 1 and 2 to be disabled.
    const Case cases[] = {
        {"Classic", "document.getElementById('ArRadios2').click();", {kDis1, kDis3}},
        {"  superclassic ", "document.getElementById('ArRadios3').click();", {kDis1, kDis2}},
        {"SUPER", "document.getElementById('ArRadios1').click();", {kDis2, kDis3}},
    };
    for (const auto& c : cases) {
        const auto s = PageFillingStatements(1, c.key, 4, 2, 8192);
        EXPECT_EQ(s.beforePause, concat(concat(kLock, c.disabled), {kRadios7})) << c.key;
        // An ASSERT, because the next check takes three elements from begin() and would run past
        // the end of a shorter list.
        ASSERT_GE(s.afterPause.size(), 3u) << c.key;
        EXPECT_EQ(Lines(s.afterPause.begin(), s.afterPause.begin() + 3), concat({c.click}, c.disabled)) << c.key;
    }
}

TEST(PageFilling, UnknownOrEmptyArchitectureSendsNoArchitectureStatements) {
    // A blank inside the key is not dropped, so "Super Classic" is as unknown as "Embedded".
    for (const char* key : {"", "  ", "Embedded", "Super Classic"}) {
        const auto first = PageFillingStatements(1, key, 16, 8, 8192);
        EXPECT_EQ(first.beforePause, concat(kLock, {kRadios7})) << key;
        EXPECT_EQ(first.afterPause, (Lines{"document.getElementById('ram_param').value = 16;",
                                           "document.getElementById('cores_param').value = 8;",
                                           "document.getElementById('pageSizeId').value = 8192;",
                                           "document.getElementById('pageSizeId').selected = 8192;"}))
            << key;
        EXPECT_EQ(PageFillingStatements(2, key, 16, 8, 8192).beforePause, kLock) << key;
    }
}

TEST(PageFilling, ValuesOfZeroAreNotSentAndLargeCountsAreNotCapped) {
    const auto none = PageFillingStatements(1, "Super", 0, 0, 8192);
    EXPECT_EQ(none.afterPause, (Lines{"document.getElementById('ArRadios1').click();", kDis2, kDis3,
                                      "document.getElementById('pageSizeId').value = 8192;",
                                      "document.getElementById('pageSizeId').selected = 8192;"}));
    const auto big = PageFillingStatements(1, "", 1024, 256, 0);
    EXPECT_EQ(big.afterPause, (Lines{"document.getElementById('ram_param').value = 1024;",
                                     "document.getElementById('cores_param').value = 256;"}));
}

TEST(PageFilling, Radios7IsNeverDisabled) {
    for (int count : {1, 2})
        for (const char* key : {"Super", "Classic", "SuperClassic", ""}) {
            const auto s = PageFillingStatements(count, key, 16, 8, 8192);
            for (const auto& line : concat(s.beforePause, s.afterPause))
                EXPECT_EQ(line.find("'Radios7').disabled"), std::string::npos) << line;
        }
}

TEST(PageFilling, OnlyThePageReallyLoadedIsFilledAndAfterThatEveryLoadEndCounts) {
    using bvd::LoadEnd;
    struct Case {
        int32_t loadsSoFar;
        LoadEnd loadEnd;
        bool counts;
    };
    // With no load counted yet, only a loaded main frame counts; from 1 on the kind no longer
    // matters, so a failed main frame goes from false at 0 to true at 1.
    const Case cases[] = {
        {0, LoadEnd::MainFrameLoaded, true},  {0, LoadEnd::MainFrameFailed, false},
        {0, LoadEnd::EmbeddedFrame, false},   {1, LoadEnd::MainFrameLoaded, true},
        {1, LoadEnd::MainFrameFailed, true},  {1, LoadEnd::EmbeddedFrame, true},
        {7, LoadEnd::EmbeddedFrame, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(bvd::CountsAsLoadEnd(c.loadsSoFar, c.loadEnd), c.counts)
            << c.loadsSoFar << " " << static_cast<int>(c.loadEnd);
}

// What both calculator windows do after a load end, as one trace: the first load's scripts with
// the pause between the groups, a later load's offer to save, the loading sign hidden last; a load
// end that arrives during the pause or while the offer's message box is open waits its turn.
TEST(PageFilling, LoadEndStepsRunInArrivalOrderAcrossThePauseAndTheOffer) {
    Lines trace;
    std::function<void()> pending;
    // The offer callback needs the runner, but the runner is built from the actions; the pointer
    // is filled in once it exists, before any step runs.
    bvd::FillStepRunner* runner = nullptr;
    bool offerAddsALoadEnd = true;
    bvd::FillActions actions;
    actions.script = [&](const std::string& s) { trace.push_back(s); };
    // Keeps the resume callback instead of sleeping, so the test decides when the pause ends.
    actions.wait = [&](int ms, std::function<void()> resume) {
        trace.push_back("wait " + std::to_string(ms));
        pending = std::move(resume);
    };
    actions.offerSave = [&] {
        trace.push_back("offer");
        // A message box's own event loop: the next load end arrives before the offer returns.
        if (offerAddsALoadEnd) {
            offerAddsALoadEnd = false;
            // A runner that started this step at once would put "third" before "offer done"; the
            // expected trace has it after the hide of the load being handled.
            runner->add({{bvd::FillStep::Script, "third"}});
            trace.push_back("offer done");
        }
    };
    actions.hideLoading = [&] { trace.push_back("hide"); };
    bvd::FillStepRunner steps(actions);
    runner = &steps;

    const auto first = PageFillingStatements(1, "", 0, 0, 0);
    steps.add(bvd::LoadEndSteps(first));
    // Arrives while the first load waits, so its lock lines may show up only after resume().
    steps.add(bvd::LoadEndSteps(PageFillingStatements(2, "", 0, 0, 0)));
    Lines expected = concat(kLock, {kRadios7, "wait 100"});
    EXPECT_EQ(trace, expected) << "nothing runs during the pause";
    ASSERT_TRUE(pending);
    // Moved out first, so a further wait could store its own callback without overwriting the one
    // being run.
    auto resume = std::move(pending);
    resume();
    expected = concat(concat(expected, {"hide"}), concat(kLock, {"offer", "offer done", "hide", "third"}));
    EXPECT_EQ(trace, expected);
    EXPECT_FALSE(pending);
}
