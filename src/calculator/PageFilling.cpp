/*
 * Turns the end of a page load into JavaScript statements and runs them in a fixed order.
 * PageFillingStatements picks the statements from the load count and the machine's figures,
 * LoadEndSteps lays them out as a queue of steps, and FillStepRunner carries the steps out through
 * the actions it was given. Only the runner keeps state between calls; the other functions work
 * from their arguments alone.
 */
#include "calculator/PageFilling.h"

#include "common/Text.h"

namespace bvd {
namespace {

std::string disable(const char* id) { return std::string("document.getElementById('") + id + "').disabled = true;"; }
std::string click(const char* id) { return std::string("document.getElementById('") + id + "').click();"; }
// The id and property go into the script unescaped, so they must hold no quotes.
// assign("ram_param", "value", 16) gives document.getElementById('ram_param').value = 16;
std::string assign(const char* id, const char* property, int32_t value) {
    return std::string("document.getElementById('") + id + "')." + property + " = " + std::to_string(value) + ";";
}

// Index 1..3 of the radio button of the architecture (ArRadios1 Super, 2 Classic, 3 SuperClassic); 0 for none.
int architectureButton(const std::string& architecture) {
    if (sameChoice(architecture, "Super")) return 1;
    if (sameChoice(architecture, "Classic")) return 2;
    if (sameChoice(architecture, "SuperClassic")) return 3;
    return 0;
}

void disableOtherArchitectures(int button, std::vector<std::string>& out) {
    static const char* ids[] = {"ArRadios1", "ArRadios2", "ArRadios3"};
    // Without this return, 0 would match no button and all three would be disabled.
    if (button == 0) return;
    for (int i = 1; i <= 3; ++i)
        if (i != button) out.push_back(disable(ids[i - 1]));
}

}  // namespace

LoadEndScripts PageFillingStatements(int32_t loadCount, const std::string& architecture, int32_t memoryGiB,
                                     int32_t logicalCores, int32_t pageSize) {
    LoadEndScripts r;
    const int button = architectureButton(architecture);
    // Radios7 is left out because the first load clicks it below.
    for (const char* id : {"Radios1", "Radios2", "Radios3", "Radios4", "Radios5", "Radios6", "Radios8"})
        r.beforePause.push_back(disable(id));
    disableOtherArchitectures(button, r.beforePause);

    r.firstLoad = loadCount == 1;
    if (!r.firstLoad) return r;

    r.beforePause.push_back(click("Radios7"));
    if (button != 0) {
        static const char* ids[] = {"ArRadios1", "ArRadios2", "ArRadios3"};
        // Buttons count from 1 and the array from 0: "Classic" is button 2, hence ids[1],
        // "ArRadios2".
        r.afterPause.push_back(click(ids[button - 1]));
        disableOtherArchitectures(button, r.afterPause);
    }
    if (memoryGiB > 0) r.afterPause.push_back(assign("ram_param", "value", memoryGiB));
    if (logicalCores > 0) r.afterPause.push_back(assign("cores_param", "value", logicalCores));
    if (pageSize > 0) {
        r.afterPause.push_back(assign("pageSizeId", "value", pageSize));
        r.afterPause.push_back(assign("pageSizeId", "selected", pageSize));
    }
    return r;
}

std::vector<FillStep> LoadEndSteps(const LoadEndScripts& scripts) {
    std::vector<FillStep> steps;
    for (const std::string& s : scripts.beforePause) steps.push_back({FillStep::Script, s});
    if (scripts.firstLoad) {
        steps.push_back({FillStep::Wait, {}});
        for (const std::string& s : scripts.afterPause) steps.push_back({FillStep::Script, s});
    } else {
        steps.push_back({FillStep::OfferSave, {}});
    }
    steps.push_back({FillStep::HideLoading, {}});
    return steps;
}

void FillStepRunner::add(const std::vector<FillStep>& steps) {
    // When a run is in progress, run() returns at once and the loop already active reaches these
    // steps, as it tests the queue again on each pass.
    steps_.insert(steps_.end(), steps.begin(), steps.end());
    run();
}

void FillStepRunner::run() {
    if (running_) return;
    running_ = true;
    while (!steps_.empty()) {
        // Copied, since pop_front destroys the element and an action may add to the queue while it
        // runs.
        const FillStep step = steps_.front();
        steps_.pop_front();
        switch (step.kind) {
        case FillStep::Script:
            if (actions_.script) actions_.script(step.script);
            break;
        case FillStep::Wait:
            // running_ stays true through the pause, so add() only queues until the callback
            // clears it and starts the loop again. The callback holds this, so the runner must
            // still exist when it fires.
            actions_.wait(kFillPauseMs, [this] {
                running_ = false;
                run();
            });
            return;
        case FillStep::OfferSave:
            if (actions_.offerSave) actions_.offerSave();
            break;
        case FillStep::HideLoading:
            if (actions_.hideLoading) actions_.hideLoading();
            break;
        }
    }
    running_ = false;
}

bool CountsAsLoadEnd(int32_t loadsSoFar, LoadEnd loadEnd) {
    // With a count of 0 an EmbeddedFrame is ignored; with 1 even MainFrameFailed counts.
    return loadsSoFar > 0 || loadEnd == LoadEnd::MainFrameLoaded;
}

}  // namespace bvd
