// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Driving modal dialogs from Qt Test: act on the next modal window of a type
// once it is open, find controls by object name, and save pictures of
// windows for a person to look at.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QtTest>
#include <functional>

template <typename T>
T* Control(QWidget* form, const char* name)
{
    T* control = form->findChild<T*>(QString::fromLatin1(name));
    if (!control)
        qFatal("no control named %s", name);
    return control;
}

// Runs `act` on the next window of type T that is shown (the caller then
// opens it with exec()), once it is the modal window and the active one, so
// that keys reach it as a user's would, access keys and shortcuts included.
// The hook follows the window's own show event rather than polling for it,
// so however slowly a busy machine runs the test, the window cannot be missed
// nor taken for another. A check that fails inside `act` closes the window,
// so that the test reports instead of hanging; so does a window of type T
// that has not appeared after 30 seconds while another modal window waits
// (within the same test function only).
template <typename T>
void WhenModal(std::function<void(T*)> act)
{
    class Hook : public QObject {
    public:
        explicit Hook(std::function<void(T*)> act)
            : act_(std::move(act)), testFunction_(QString::fromLatin1(QTest::currentTestFunction()))
        {
            qApp->installEventFilter(this);
            started_.start();
            guard_.setInterval(500);
            QObject::connect(&guard_, &QTimer::timeout, this, [this] { Guard(); });
            guard_.start();
        }

        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (event->type() != QEvent::Show || shown_)
                return false;
            auto* window = qobject_cast<T*>(watched);
            if (!window || !window->isWindow())
                return false;
            shown_ = true;
            guard_.stop();
            qApp->removeEventFilter(this);
            // The show is still under way: act once it is done (inside the
            // window's own event loop) and the window has been activated.
            QTimer::singleShot(0, this, [this, dialog = QPointer<T>(window)] { Act(dialog); });
            return false;
        }

    private:
        void Act(QPointer<T> dialog)
        {
            // Should the window never become the active one, `act` still
            // runs, and a key it sends that needs an active window shows as
            // a failed check rather than a hang.
            const bool active = QTest::qWaitFor(
                [&] { return !dialog || (QApplication::activeModalWidget() == dialog && dialog->isActiveWindow()); },
                30000);
            if (!active)
                qWarning("the %s did not become the active window", T::staticMetaObject.className());
            if (dialog) {
                act_(dialog);
                // A check that failed inside `act` returned early.
                if (QTest::currentTestFailed() && dialog && dialog->isVisible())
                    dialog->close();
            }
            deleteLater();
        }

        void Guard()
        {
            if (QString::fromLatin1(QTest::currentTestFunction()) != testFunction_) {
                qWarning("no %s appeared in %s", T::staticMetaObject.className(), qPrintable(testFunction_));
                qApp->removeEventFilter(this);
                guard_.stop();
                deleteLater();
            } else if (started_.elapsed() > 30000) {
                if (QWidget* open = QApplication::activeModalWidget()) {
                    qWarning("no modal %s appeared; closing the modal %s", T::staticMetaObject.className(),
                             open->metaObject()->className());
                    open->close();
                }
            }
        }

        std::function<void(T*)> act_;
        QString testFunction_;
        QElapsedTimer started_;
        QTimer guard_;
        bool shown_ = false;
    };
    new Hook(std::move(act));
}

// Saves a picture of `widget` under the test's build folder, for a person to
// look at; the test does not judge it.
inline void SavePicture(QWidget* widget, const QString& name)
{
    QDir().mkpath(QStringLiteral("pictures"));
    widget->grab().save(QStringLiteral("pictures/%1.png").arg(name));
}
