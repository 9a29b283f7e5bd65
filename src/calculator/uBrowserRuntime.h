#pragma once
// Browser runtime start-up, before any window exists.
class IDialogs;

// False on systems whose version description contains "XP" (any case); evaluated at each call.
bool IsBrowserSupported();
// Checks the browser runtime's files; reports a missing runtime folder once. Result ignored by main.
bool StartBrowserRuntime(IDialogs& dialogs);
