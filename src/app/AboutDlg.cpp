/*
 * Builds the About box from its template and connects the OK button to accept, which closes the
 * dialog with the Accepted result.
 */
#include "app/AboutDlg.h"

#include <QPushButton>

#include "control/ControlIds.h"
#include "ui/DialogBuilder.h"
#include "ui/ProgramIcon.h"

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent)
{
    for (const BuiltControl& built : BuildDialog(AboutDialogTemplate(), *this, ProgramIcon())) {
        if (built.control->id == ids::kOk)
            connect(qobject_cast<QPushButton*>(built.widget), &QPushButton::clicked, this, &QDialog::accept);
    }
}
