#pragma once
// The scripts sent to the calculator page at the end of each load.
#include <cstdint>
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

// What the browser reports as finished: the page itself (loaded, or replaced by the browser's error
// page) or one of its embedded frames.
enum class LoadEnd { MainFrameLoaded, MainFrameFailed, EmbeddedFrame };

// Whether a load end counts, given the count so far. The first count fills the page, so it must be
// the page itself, really loaded: an error page or a frame that loads with the page is not it.
// Once the page was filled, every load end counts, whatever its frame and outcome.
bool CountsAsLoadEnd(int32_t loadsSoFar, LoadEnd loadEnd);

}  // namespace bvd
