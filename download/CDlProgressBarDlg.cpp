#include "download/CDlProgressBarDlg.h"

// Skeleton: the full dialog is being written.
CDlProgressBarDlg::CDlProgressBarDlg(QWidget* parent) : QDialog(parent) {}
void CDlProgressBarDlg::Cancel() { emit cancel(); }
