#pragma once
// The setup transfer dialog: choose a CC, ask it for its setup or its users, and collect the blocks
// it answers with (see SetupEd30DownloadCore). Its entries in the tree and users editors stay
// disabled, so an operator does not reach it; it is complete all the same.

#include <QDialog>
#include <QTimer>
#include <memory>

#include "setupeditor/SetupEd30DownloadCore.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;

namespace kavlo::setupeditor {

class TDownload : public QDialog {
public:
    // Works on the program's QZFE, Setup, BlockTrans and Main unless given others.
    explicit TDownload(QWidget* parent = nullptr, TQZFE* fe = nullptr, TSetup* setup = nullptr,
                       TBlockTrans* blocktrans = nullptr);
    ~TDownload() override;

    // Mode 0 setup, 1 users; returns when the dialog has closed.
    void opendownload(int mode);
    void Button1Click(QPushButton* sender);
    void PollerTimer();
    void FormKeyPress(int& key);
    void FormCloseQuery(bool& canClose);
    void settexts();

    DownloadCore& core();

    QLabel* Label1;
    QSpinBox* UpDown1;
    QLineEdit* Edit1;
    QPushButton* Button1;
    QPushButton* Button2;
    QPlainTextEdit* Memo1;
    QTimer Poller;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    TQZFE* m_fe;
    TSetup* m_setup;
    TBlockTrans* m_blocktrans;
    std::unique_ptr<DownloadCore> m_core;
};

extern TDownload* Download;

}  // namespace kavlo::setupeditor
