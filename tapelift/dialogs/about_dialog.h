#pragma once
// The About box: program name and version, and a link to the maker's web site.

#include <QDialog>

class CAboutDlg : public QDialog {
    Q_OBJECT

  public:
    static constexpr const char* kSiteAddress = "https://tapelift.example.org";

    explicit CAboutDlg(QWidget* parent = nullptr);
};
