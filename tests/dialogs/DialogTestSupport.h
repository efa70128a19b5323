// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Driving modal dialogs from Qt Test: act on the next modal window of a type
// once it is open, find controls by object name, and save pictures of
// windows for a person to look at.
#include <QApplication>
#include <QDir>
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

// Runs `act` on the next modal window of type T as soon as it is open (the
// caller then opens it with exec()). Gives up after five seconds, closing
// whatever modal window is open so that the test fails instead of hanging.
template <typename T>
void WhenModal(std::function<void(T*)> act)
{
    auto* timer = new QTimer;
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, started, act] {
        if (auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            act(dialog);
            // A check that failed inside `act` returned early: close the
            // dialog so that the test reports instead of hanging.
            if (QTest::currentTestFailed() && dialog->isVisible())
                dialog->close();
        } else if (started->elapsed() > 5000) {
            timer->stop();
            timer->deleteLater();
            if (QWidget* open = QApplication::activeModalWidget())
                open->close();
            qWarning("no modal %s appeared", T::staticMetaObject.className());
        }
    });
    timer->start();
}

// Saves a picture of `widget` under the test's build folder, for a person to
// look at; the test does not judge it.
inline void SavePicture(QWidget* widget, const QString& name)
{
    QDir().mkpath(QStringLiteral("pictures"));
    widget->grab().save(QStringLiteral("pictures/%1.png").arg(name));
}
