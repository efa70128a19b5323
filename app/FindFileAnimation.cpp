// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/FindFileAnimation.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>

TFindFileAnimation::TFindFileAnimation(QWidget* parent) : QWidget(parent)
{
    // The timer ticks every 90 ms and each tick moves one frame, so one full turn of the glass
    // takes 16 × 90 = 1440 ms.
    timer_.setInterval(90);
    connect(&timer_, &QTimer::timeout, this, [this] {
        // The modulo wraps frame 15 back to 0, so the glass keeps circling for as long as the
        // timer runs.
        frame_ = (frame_ + 1) % FrameCount;
        update();
    });
}

void TFindFileAnimation::Play()
{
    timer_.start();
}

void TFindFileAnimation::Stop()
{
    timer_.stop();
    // Resetting to frame 0 and repainting leaves a stopped animation with the glass at angle 0, to
    // the right of the sheet's centre.
    frame_ = 0;
    update();
}

void TFindFileAnimation::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal w = width(), h = height();

    // The sheet: a page with a folded corner and a few lines of text.
    const QRectF page(w * 0.12, h * 0.08, w * 0.55, h * 0.84);
    // The corner is cut by this length along both the top and the right edge, so the fold is a 45°
    // edge.
    const qreal fold = page.width() * 0.28;
    QPainterPath sheet;
    sheet.moveTo(page.topLeft());
    sheet.lineTo(page.right() - fold, page.top());
    sheet.lineTo(page.right(), page.top() + fold);
    sheet.lineTo(page.bottomRight());
    sheet.lineTo(page.bottomLeft());
    sheet.closeSubpath();
    p.setPen(QPen(QColor(90, 90, 90), 1));
    p.setBrush(Qt::white);
    p.drawPath(sheet);
    p.setPen(QPen(QColor(150, 170, 200), 1));
    for (int i = 0; i < 5; ++i) {
        // The five lines share the height below the fold, less 3 px margins at each end: each is
        // (page height − fold − 6) / 5 below the last.
        const qreal y = page.top() + fold + 3 + i * (page.height() - fold - 6) / 5;
        p.drawLine(QPointF(page.left() + 3, y), QPointF(page.right() - 3, y));
    }

    // The glass circles over the sheet, one turn every FrameCount frames.
    const qreal angle = 2 * M_PI * frame_ / FrameCount;
    // With y growing downward, frame 4 (angle π/2) puts the glass 0.18 of the page height below
    // the centre.
    const QPointF centre(page.center().x() + std::cos(angle) * page.width() * 0.22,
                         page.center().y() + std::sin(angle) * page.height() * 0.18);
    const qreal r = std::min(w, h) * 0.2;
    p.setPen(QPen(QColor(60, 60, 60), std::max<qreal>(2, r * 0.3), Qt::SolidLine, Qt::RoundCap));
    // The handle runs along the diagonal, from 0.7 r to 1.6 r, and is drawn first, so the
    // translucent lens is painted over its inner end.
    p.drawLine(centre + QPointF(r * 0.7, r * 0.7), centre + QPointF(r * 1.6, r * 1.6));
    p.setPen(QPen(QColor(40, 40, 40), 1.5));
    p.setBrush(QColor(200, 230, 255, 170));
    p.drawEllipse(centre, r, r);
}
