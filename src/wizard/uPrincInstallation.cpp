// Placeholder: the installation job and the archive extraction handlers land here.
#include "wizard/uPrinc.h"

bool TfrmPrinc::RunInstallation() { return false; }
bool TfrmPrinc::ExtractArchive(const QString&, const QString&) { return false; }
void TfrmPrinc::SevenZipExtractFile(const QString&, qint64) {}
void TfrmPrinc::SevenZipPreProgress(qint64) {}
void TfrmPrinc::SevenZipProgress(const QString&, qint64, qint64) {}
void TfrmPrinc::CreateSevenZip() {}
void TfrmPrinc::FreeSevenZip() {}
