// Placeholder: the conversion job, its pre-check and the work folder land here.
#include "wizard/uPrinc.h"

bool TfrmPrinc::RunConversion() { return false; }

bool TfrmPrinc::CheckDatabaseBeforeConversion(int& currentScript, int& recommendedScript) {
    currentScript = -1;
    recommendedScript = -1;
    return true;
}

QString TfrmPrinc::GetWorkFolder(bool) { return _camPastaBat; }
void TfrmPrinc::CleanWorkFolder() {}
bool TfrmPrinc::SetUpServerUsers() { return false; }
