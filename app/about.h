// The About box (template 100).
#pragma once

#include <QDialog>

class AboutDlg : public QDialog {
  public:
    explicit AboutDlg(QWidget* parent = nullptr);
};
