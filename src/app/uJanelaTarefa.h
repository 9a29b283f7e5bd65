#pragma once
// The job file and the wizard's window: /LOADINF without /SILENT or /VERYSILENT fills the window's
// fields and opens the job's settings page (nothing runs until "Avançar"); /SAVEINF and /LOG
// receive the job that ran once the window reaches its end page.
#include <QString>

#include "unattended/JobFile.h"

class TfrmPrinc;

// Walks the window from its welcome page to the settings page of the job's task and fills the
// fields the file sets (the window's own defaults and remembered settings fill the others). Call
// after the window was first shown (its showing restores the remembered settings).
void PresetWindowJob(TfrmPrinc& frm, const bvd::JobFile& job);

// The job the window's fields describe: the server task's page (with the archives its last job
// checked), or the conversion page.
bvd::JobFile JobFromWindow(const TfrmPrinc& frm, bool conversion);

// After each job of the window: on success the job file is written to `saveInf` (when not empty);
// the job's log as its files hold it (header, step titles with their time) and the result go to
// `logPath` (when not empty). Write failures are reported
// through the window's dialogs.
void WatchWindowJobs(TfrmPrinc& frm, const QString& saveInf, const QString& logPath);
