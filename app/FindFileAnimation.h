// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A small animation of a magnifying glass searching a sheet of paper, shown
// while a run searches the drive.
#include <QTimer>
#include <QWidget>

class TFindFileAnimation : public QWidget {
    Q_OBJECT
public:
    explicit TFindFileAnimation(QWidget* parent = nullptr);

    bool Active() const { return timer_.isActive(); }
    void Play();
    void Stop();
    int Frame() const { return frame_; }

    static constexpr int FrameCount = 16;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QTimer timer_;
    int frame_ = 0;
};
