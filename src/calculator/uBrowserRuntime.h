#pragma once
// Browser runtime start-up, before any window exists.
#include <QString>
#include <functional>
#include <string>

// False on systems whose version description contains "XP" (any case); evaluated at each call.
bool IsBrowserSupported();
// The engine refuses to run as root with its sandbox on, and takes the whole process down with it.
bool SandboxRefusesUser();

// The OS description consulted by IsBrowserSupported. By default the platform's product description,
// or BVDINST_OS_DESCRIPTION when set (demo of the fallback); tests install their own (empty restores).
void SetOsDescriptionProvider(std::function<std::string()> provider);
QString OsDescription();

// Folder (with trailing separator) of the first runtime file that cannot be found: the helper
// process or the resources; empty when everything is present.
QString MissingBrowserRuntimeFolder();
// A browser may be created: the runtime's files are present and the engine can start for this user
// (as root only with its sandbox disabled). Qt WebEngine ends the process otherwise, so the
// calculator window asks this before every creation.
bool BrowserRuntimeReady();
