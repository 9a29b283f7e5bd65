#pragma once
// The scripts sent to the calculator page at the end of each load.
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace bvd {

struct LoadEndScripts {
    bool firstLoad = false;                 // fill the page; otherwise "Salvar" is offered
    std::vector<std::string> beforePause;   // sent at once, one call each, in order
    std::vector<std::string> afterPause;    // first load only: sent after the 100 ms pause
};

constexpr int kFillPauseMs = 100;

// `loadCount` is the load-end count including this one (1 for the first load since the window
// was shown). The architecture is compared trimmed and without regard to case with "Super",
// "Classic" and "SuperClassic"; anything else selects no architecture statements. Values of 0 or
// less are not sent.
LoadEndScripts PageFillingStatements(int32_t loadCount, const std::string& architecture, int32_t memoryGiB,
                                     int32_t logicalCores, int32_t pageSize);

// What a calculator window does after a counted load end, in order: the scripts (on the first load
// with the pause between the two groups), on a later load the offer to save, then the loading sign
// hidden.
struct FillStep {
    enum Kind { Script, Wait, OfferSave, HideLoading } kind;
    std::string script;  // Script only
};
std::vector<FillStep> LoadEndSteps(const LoadEndScripts& scripts);

// What a window does for each kind of step. `wait` gets the pause and a function to call when it
// has passed (from the window's event loop).
struct FillActions {
    std::function<void(const std::string& script)> script;
    std::function<void(int ms, std::function<void()> resume)> wait;
    std::function<void()> offerSave;
    std::function<void()> hideLoading;
};

// Runs the steps of the load ends strictly one after the other, in arrival order, even across the
// fill pause and a message box an action shows: steps added meanwhile wait in the queue.
class FillStepRunner {
public:
    explicit FillStepRunner(FillActions actions) : actions_(std::move(actions)) {}
    FillStepRunner(const FillStepRunner&) = delete;
    FillStepRunner& operator=(const FillStepRunner&) = delete;

    // Queues the steps and runs the queue unless it is running already.
    void add(const std::vector<FillStep>& steps);

private:
    void run();

    FillActions actions_;
    std::deque<FillStep> steps_;
    bool running_ = false;
};

// What the browser reports as finished: the page itself (loaded, or replaced by the browser's error
// page) or one of its embedded frames.
enum class LoadEnd { MainFrameLoaded, MainFrameFailed, EmbeddedFrame };

// Whether a load end counts, given the count so far. The first count fills the page, so it must be
// the page itself, really loaded: an error page or a frame that loads with the page is not it.
// Once the page was filled, every load end counts, whatever its frame and outcome.
bool CountsAsLoadEnd(int32_t loadsSoFar, LoadEnd loadEnd);

}  // namespace bvd
