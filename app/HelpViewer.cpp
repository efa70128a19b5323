// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/HelpViewer.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QPushButton>
#include <QResource>
#include <QTextBrowser>
#include <QVBoxLayout>

#include "app/Utils.h"

// ShowTopic maps a registered bundle's files under this root, so its pages are addressed as qrc:
// URLs starting with this path.
const char* const THelpViewer::BundleRoot = "/corvalen-help";

THelpWindow::THelpWindow(const QString& contentsUrl) : contentsUrl_(contentsUrl)
{
    setObjectName(QStringLiteral("HelpWindow"));
    setWindowTitle(QStringLiteral("Corvalen Help"));
    // Closing the window deletes it; the viewer's QPointer then reads null, and the next request
    // builds a new window.
    setAttribute(Qt::WA_DeleteOnClose);
    // An open Help window does not keep the program running once the main
    // window has closed.
    setAttribute(Qt::WA_QuitOnClose, false);
    auto* buttons = new QHBoxLayout;
    auto* contents = new QPushButton(QStringLiteral("&Contents"), this);
    auto* back = new QPushButton(QStringLiteral("< &Back"), this);
    buttons->addWidget(contents);
    buttons->addWidget(back);
    buttons->addStretch();
    browser_ = new QTextBrowser(this);
    browser_->setObjectName(QStringLiteral("HelpBrowser"));
    browser_->setOpenExternalLinks(true);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(buttons);
    layout->addWidget(browser_);
    connect(contents, &QPushButton::clicked, this, &THelpWindow::ShowContents);
    connect(back, &QPushButton::clicked, browser_, &QTextBrowser::backward);
    // Back is enabled only while the browser has a page to go back to; it starts disabled because
    // the history is empty.
    connect(browser_, &QTextBrowser::backwardAvailable, back, &QPushButton::setEnabled);
    back->setEnabled(false);
    resize(640, 520);
}

void THelpWindow::ShowContents()
{
    browser_->setSource(QUrl(contentsUrl_));
}

THelpViewer::~THelpViewer()
{
    Close();
}

void THelpViewer::ShowTableOfContents(const QString& helpFile)
{
    ShowTopic(helpFile, QStringLiteral("index.html"));
}

void THelpViewer::ShowTopic(const QString& helpFile, const QString& topic)
{
    const QFileInfo info(helpFile);
    if (!info.isFile())
        return;
    const QString path = info.absoluteFilePath();
    // The same file reuses the open bundle and window. A different file first closes the old
    // window and unregisters the old bundle, so two bundles never share the root.
    if (registered_ != path) {
        Close();
        // On failure registered_ stays empty after Close, so the next request tries to register
        // the file again.
        if (!QResource::registerResource(path, QString::fromLatin1(BundleRoot)))
            return; // not a help bundle
        registered_ = path;
    }
    if (!window_)
        window_ = new THelpWindow(QStringLiteral("qrc:%1/index.html").arg(QString::fromLatin1(BundleRoot)));
    // The contents page goes through ShowContents, which opens the same URL as the Contents
    // button.
    if (topic == QLatin1String("index.html"))
        window_->ShowContents();
    else
        window_->Browser()->setSource(QUrl(QStringLiteral("qrc:%1/%2").arg(QString::fromLatin1(BundleRoot), topic)));
    window_->show();
    window_->raise();
    window_->activateWindow();
}

void THelpViewer::Close()
{
    // The window may already be gone if the user closed it, in which case the QPointer is null and
    // nothing is deleted.
    if (window_)
        delete window_.data();
    if (!registered_.isEmpty()) {
        QResource::unregisterResource(registered_, QString::fromLatin1(BundleRoot));
        registered_.clear();
    }
}

namespace {
std::unique_ptr<THelpViewer>& Viewer()
{
    // The function-local static is created on first use and holds the one registered viewer.
    static std::unique_ptr<THelpViewer> viewer;
    return viewer;
}
} // namespace

void RegisterHelpViewer(std::unique_ptr<THelpViewer> viewer)
{
    Viewer() = std::move(viewer);
}

THelpViewer* RegisteredHelpViewer()
{
    return Viewer().get();
}

void ShutDownHelpViewer()
{
    // Destroying the viewer runs its destructor, which calls Close and so shuts the window and
    // releases the bundle.
    Viewer().reset();
}

void ShowHelpContents()
{
    if (THelpViewer* viewer = RegisteredHelpViewer())
        viewer->ShowTableOfContents(ApplicationHelpFile);
}

void ShowHelpTopic(const QString& topic)
{
    if (THelpViewer* viewer = RegisteredHelpViewer())
        viewer->ShowTopic(ApplicationHelpFile, topic);
}
