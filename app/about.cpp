/*
 * Places a 32-pixel icon, one line of text and a default OK button from the template's dialog
 * units, which depend on the font, so the font is set before any size or place is computed.
 */
#include "app/about.h"

#include "app/dialogtemplate.h"
#include "app/icon.h"

#include <QLabel>
#include <QPushButton>

AboutDlg::AboutDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle("About kelvaton");
    setFont(dialogfont());
    setFixedSize(dialogunits(font(), 0, 0, 235, 55).size());
    auto* icon = new QLabel(this);
    icon->setPixmap(kelvatonicon().pixmap(32, 32));
    place(icon, font(), abouttemplate[0]);
    icon->resize(32, 32);
    place(statictext(this, "Kelvaton Version 0.95"), font(), abouttemplate[1]);
    auto* ok = new QPushButton("OK", this);
    place(ok, font(), abouttemplate[2]);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}
