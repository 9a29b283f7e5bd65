#pragma once
// Walks the wizard's window to a settings page as a user does ("Avançar" and the two choices), for
// the GUI and the integration tests alike: each returns what went wrong, empty when it got there.
#include <QComboBox>
#include <QPushButton>
#include <QStackedWidget>
#include <string>

#include "wizard/uPageFB50.h"
#include "wizard/uPageFB50_Inst.h"
#include "wizard/uPrinc.h"

namespace bvdtest {

inline std::string chooseText(QComboBox* list, const QString& text) {
    const int i = list->findText(text);
    if (i < 0) return "no choice \"" + text.toStdString() + "\" in " + list->objectName().toStdString();
    list->setCurrentIndex(i);
    return {};
}

// Welcome -> question `answer` ("Sim" or "Não") -> the page after it.
inline std::string walkPastQuestion(TfrmPrinc& frm, const QString& answer) {
    if (frm.pcPrinc->currentWidget() == frm.pageIni) frm.btnAvanca->click();
    if (frm.pcPrinc->currentWidget() != frm.pageFB50) return "not on the question page";
    if (std::string e = chooseText(frm.pageFB50->cbFB50, answer); !e.empty()) return e;
    frm.btnAvanca->click();
    return {};
}

// Welcome -> "Não" -> `task` -> the server settings page.
inline std::string walkToServerSettings(TfrmPrinc& frm, const QString& task) {
    if (std::string e = walkPastQuestion(frm, "Não"); !e.empty()) return e;
    if (frm.pcPrinc->currentWidget() != frm.pageFB50_Inst) return "not on the task page";
    if (std::string e = chooseText(frm.pageFB50_Inst->cbFB50_Inst, task); !e.empty()) return e;
    frm.btnAvanca->click();
    if (frm.pcPrinc->currentWidget() != frm.pageConfFB50_Inst) return "not on the server settings page";
    return {};
}

// Welcome -> "Sim" -> introduction -> the conversion settings page.
inline std::string walkToConversionSettings(TfrmPrinc& frm) {
    if (std::string e = walkPastQuestion(frm, "Sim"); !e.empty()) return e;
    if (frm.pcPrinc->currentWidget() != frm.pageFB25pFB50) return "not on the conversion's introduction";
    frm.btnAvanca->click();
    if (frm.pcPrinc->currentWidget() != frm.pageConfFB25pFB50) return "not on the conversion settings page";
    return {};
}

}  // namespace bvdtest
