// Placeholder until the browser start-up lands.
#include "calculator/uBrowserRuntime.h"

bool IsBrowserSupported() { return true; }
bool StartBrowserRuntime(IDialogs&) { return true; }
