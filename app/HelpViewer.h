// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The help viewer: shows the compiled help bundle beside the program at its
// table of contents, in a small window of its own. Registered with the
// application's help system at start-up; shut down at exit.
#include <QPointer>
#include <QString>
#include <QWidget>
#include <memory>

class QTextBrowser;

class THelpWindow : public QWidget {
    Q_OBJECT
public:
    explicit THelpWindow(const QString& contentsUrl);
    QTextBrowser* Browser() const { return browser_; }
    void ShowContents();

private:
    QTextBrowser* browser_;
    QString contentsUrl_;
};

class THelpViewer {
public:
    THelpViewer() = default;
    ~THelpViewer();
    THelpViewer(const THelpViewer&) = delete;
    THelpViewer& operator=(const THelpViewer&) = delete;

    // Opens the bundle at `helpFile` and shows its table of contents. Nothing
    // happens when there is no file at that path or it is not a help bundle.
    void ShowTableOfContents(const QString& helpFile);
    // The same, at the page `topic` of the bundle ("pages.html#start").
    void ShowTopic(const QString& helpFile, const QString& topic);
    // Closes the help windows this viewer opened and releases the bundle.
    void Close();
    THelpWindow* Window() const { return window_; }

    // Where the bundle's pages appear once it is open.
    static const char* const BundleRoot;

private:
    QString registered_;
    QPointer<THelpWindow> window_;
};

// The application's help system: the registered viewer answers the requests.
void RegisterHelpViewer(std::unique_ptr<THelpViewer> viewer);
THelpViewer* RegisteredHelpViewer();
// Exit: the viewer closes its windows and is released.
void ShutDownHelpViewer();
// The request of a Help button: the table of contents of
// ApplicationHelpFile. Does nothing without a registered viewer.
void ShowHelpContents();
// The request of a Help button of a page or dialog: its own topic.
void ShowHelpTopic(const QString& topic);
