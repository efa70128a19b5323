// SPDX-License-Identifier: GPL-3.0-or-later
// The results view: filled from a plain list, filtered by verdict and kind,
// laid out as a grid or a list, and Enter or a double-click opens the file
// through the desktop (a stand-in opener here).
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QLinearGradient>
#include <QListView>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include "app/DialogFont.h"
#include "app/ResultsView.h"

// Takes the URLs the desktop is asked to open.
class StandInOpener : public QObject {
    Q_OBJECT
public:
    // Every URL handed to openUrl, in call order. It is shared by all the tests, so a test clears
    // it before counting and then reads entries by call number.
    QList<QUrl> urls;
public slots:
    // Qt calls this slot by its name, the string "openUrl" given to
    // QDesktopServices::setUrlHandler in initTestCase. Renaming it breaks that link, and file URLs
    // would then go to the real desktop.
    void openUrl(const QUrl& url) { urls << url; }
};

// One object runs every private slot in turn. dir_ and opener_ therefore live for the whole run,
// and the handler is registered once for all the tests.
class ResultsViewTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void showsEveryFileWithItsBadge();
    void filtersByVerdictAndKind();
    void enterAndDoubleClickOpenTheFile();
    void listLayoutAndScreenshots();

private:
    // A stand-in thumbnail: a picture of a scene, in the cache folder.
    QString Thumbnail(const QString& name, QColor a, QColor b, int width, int height);
    // Builds the ten items afresh on each call. It writes their files and thumbnails again under
    // dir_, overwriting the same names each time.
    std::vector<TResultItem> Items();

    // Holds Recovered/ (the item files) and thumbnails/ (the PNGs); it is removed when the test
    // object is destroyed.
    QTemporaryDir dir_;
    // Registered as the handler for the whole run, so it must stay alive until cleanupTestCase
    // unsets it.
    StandInOpener opener_;
};

// Paints a vertical gradient from a (top) to b (bottom), a disc at three quarters of the width,
// and a ground band in b darkened. For 160×90 the disc is centred at (120, 30) with radius 11, and
// the band runs from y 60 with height 30.
QString ResultsViewTest::Thumbnail(const QString& name, QColor a, QColor b, int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient sky(0, 0, 0, height);
    sky.setColorAt(0, a);
    sky.setColorAt(1, b);
    p.fillRect(image.rect(), sky);
    p.setBrush(QColor(255, 230, 120));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPoint(width * 3 / 4, height / 3), height / 8, height / 8);
    p.setBrush(b.darker(160));
    p.drawRect(0, height * 2 / 3, width, height / 3);
    // Painting is finished before the image is written, so the saved PNG holds every stroke.
    p.end();
    const QString path = dir_.filePath(QStringLiteral("thumbnails/") + name + QStringLiteral(".png"));
    // The folder is created first because QImage::save writes only into an existing folder.
    QDir().mkpath(dir_.filePath(QStringLiteral("thumbnails")));
    image.save(path);
    return path;
}

std::vector<TResultItem> ResultsViewTest::Items()
{
    // Creates Recovered/<name> holding four bytes. Every item then has a real local path for the
    // open checks, whatever its Bytes field says.
    auto file = [this](const QString& name) {
        const QString path = dir_.filePath(QStringLiteral("Recovered/") + name);
        QDir().mkpath(dir_.filePath(QStringLiteral("Recovered")));
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write("data");
        return path.toStdString();
    };
    auto item = [&](const char* name, TResultKind kind, TResultVerdict verdict, unsigned flags, double duration, int w,
                    int h, uint64_t bytes, const QString& thumbnail) {
        TResultItem i;
        i.Name = name;
        i.Path = file(QString::fromLatin1(name));
        i.Kind = kind;
        i.Verdict = verdict;
        i.Flags = flags;
        i.Duration = duration;
        i.Width = w;
        i.Height = h;
        i.Bytes = bytes;
        // A photo counts one frame and anything else counts duration × 30, truncated. For example
        // 5.0 s gives 150, and file8.dat's 0 gives 0.
        i.Frames = kind == TResultKind::Photo ? 1 : static_cast<int64_t>(duration * 30);
        // Only video2.mp4 and video7.mts carry the decode-errors flag, so only they report 18
        // decode errors.
        i.DecodeErrors = (flags & ResultFlagDecodeErrors) ? 18 : 0;
        i.ThumbnailPath = thumbnail.toStdString();
        return i;
    };
    using V = TResultVerdict;
    using K = TResultKind;
    // The tests refer to these items by position (0 video1, 2 video3, 3 photo4, 5 video6, 7
    // file8), so the order matters. Three are Complete, eight distinct verdicts occur in all, and
    // three items have no thumbnail.
    return {
        item("video1.mov", K::Video, V::Complete, 0, 125.4, 1920, 1080, 412'300'000,
             Thumbnail("v1", QColor(90, 160, 230), QColor(40, 120, 60), 160, 90)),
        item("video2.mp4", K::Video, V::Complete, ResultFlagDecodeErrors, 5.0, 1280, 720, 18'400'000,
             Thumbnail("v2", QColor(250, 170, 90), QColor(120, 60, 40), 160, 90)),
        item("video3.avi", K::Video, V::Damaged, ResultFlagUnreadableSectors, 61, 640, 480, 96'100'000,
             Thumbnail("v3", QColor(60, 60, 120), QColor(20, 20, 40), 160, 120)),
        item("photo4.jpg", K::Photo, V::Complete, 0, 0, 4000, 3000, 3'200'000,
             Thumbnail("p4", QColor(200, 230, 255), QColor(60, 140, 200), 160, 120)),
        item("photo5.jpg", K::Photo, V::EndUnconfirmed, 0, 0, 3000, 4000, 2'900'000,
             Thumbnail("p5", QColor(255, 220, 230), QColor(160, 90, 120), 90, 120)),
        item("video6.mp4", K::Video, V::Rebuilt, 0, 3725, 3840, 2160, 2'100'000'000,
             Thumbnail("v6", QColor(140, 200, 140), QColor(40, 90, 40), 160, 90)),
        item("video7.mts", K::Video, V::MediumEnd, ResultFlagUnfinishedHeader | ResultFlagDecodeErrors, 12, 1920, 1080,
             30'000'000, QString()),
        item("file8.dat", K::Other, V::Unidentified, 0, 0, 0, 0, 524'288, QString()),
        item("video9.mov", K::Video, V::Repaired, 0, 33, 1920, 1080, 66'000'000,
             Thumbnail("v9", QColor(255, 240, 200), QColor(200, 150, 60), 160, 90)),
        item("video10.avi", K::Video, V::Stopped, 0, 4, 640, 480, 9'000'000, QString()),
    };
}

// Runs once before the first test. It sends every file: URL to opener_, so Enter and double-click
// never start a real application.
void ResultsViewTest::initTestCase()
{
    // Stops the run before any helper writes into a folder that could not be created.
    QVERIFY(dir_.isValid());
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &opener_, "openUrl");
}

void ResultsViewTest::cleanupTestCase()
{
    // Drops the registration before opener_ is destroyed with the test object.
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
}

void ResultsViewTest::showsEveryFileWithItsBadge()
{
    TResultsView view;
    view.SetItems(Items());
    // With no filter set, all ten items show in the order given. The default layout is Grid, which
    // the QListView shows in IconMode.
    QCOMPARE(view.VisibleCount(), 10);
    QCOMPARE(view.VisibleItem(0).Name, std::string("video1.mov"));
    QCOMPARE(view.Layout(), TResultsView::TLayout::Grid);
    QCOMPARE(view.View()->viewMode(), QListView::IconMode);
    // The report's words, and one colour each.
    QCOMPARE(QString::fromLatin1(ResultVerdictName(TResultVerdict::EndUnconfirmed)), QStringLiteral("end-unconfirmed"));
    QCOMPARE(QString::fromLatin1(ResultVerdictName(TResultVerdict::WriteFailed)), QStringLiteral("write-failed"));
    QCOMPARE(QString::fromLatin1(ResultVerdictName(TResultVerdict::NotSaved)), QStringLiteral("not-saved"));
    QSet<uint32_t> colours;
    // Walks the verdicts as the numbers 0 to ResultVerdictCount − 1. Because the set keeps only
    // distinct values, a size equal to the count proves no two verdicts share a colour.
    for (int v = 0; v < ResultVerdictCount; ++v)
        colours << ResultVerdictColour(static_cast<TResultVerdict>(v));
    QCOMPARE(colours.size(), ResultVerdictCount);
    // Set flags are named in this order and joined with ", ".
    QCOMPARE(QString::fromStdString(ResultFlagNames(ResultFlagUnreadableSectors | ResultFlagDecodeErrors)),
             QStringLiteral("unreadable-sectors, decode-errors"));
    // Duration for a video, pixel size for a photo, size on disk.
    QCOMPARE(TResultsView::DetailsText(view.VisibleItem(0)), QStringLiteral("2:05 \u00b7 412.3 MB"));
    // Item 0 traces 125.4 s to 2:05 and 412,300,000 bytes to 412.3 MB, so sizes use units of 1000.
    // Item 5 shows an hour field: 3725 s gives 1:02:05 and 2,100,000,000 bytes gives 2.1 GB. Item
    // 7, of kind Other, shows only its size: 524,288 bytes gives 524.3 kB.
    QCOMPARE(TResultsView::DetailsText(view.VisibleItem(3)), QStringLiteral("4000 \u00d7 3000 \u00b7 3.2 MB"));
    QCOMPARE(TResultsView::DetailsText(view.VisibleItem(5)), QStringLiteral("1:02:05 \u00b7 2.1 GB"));
    QCOMPARE(TResultsView::DetailsText(view.VisibleItem(7)), QStringLiteral("524.3 kB"));
    // The verdict filter lists the verdicts there are, with their counts.
    auto* verdicts = view.findChild<QComboBox*>(QStringLiteral("ResultsVerdictFilter"));
    // The combo box is found by object name; the check stops the test before a null pointer is
    // used.
    QVERIFY(verdicts);
    // The box lists two fixed entries, then one per verdict present with its count. The eight
    // verdicts in Items() give 2 + 8 entries; WriteFailed and NotSaved are absent, so they are not
    // listed.
    QCOMPARE(verdicts->itemText(0), QStringLiteral("All verdicts (10)"));
    QCOMPARE(verdicts->itemText(1), QStringLiteral("Problems (6)"));
    QCOMPARE(verdicts->itemText(2), QStringLiteral("complete (3)"));
    QCOMPARE(verdicts->count(), 2 + 8);
}

void ResultsViewTest::filtersByVerdictAndKind()
{
    TResultsView view;
    view.SetItems(Items());
    // The verdict and kind filters apply together. Complete leaves video1, video2 and photo4;
    // adding Photo then leaves photo4 alone.
    view.SetVerdictFilter(TResultVerdict::Complete);
    QCOMPARE(view.VisibleCount(), 3);
    view.SetKindFilter(TResultKind::Photo);
    QCOMPARE(view.VisibleCount(), 1);
    QCOMPARE(view.VisibleItem(0).Name, std::string("photo4.jpg"));
    // std::nullopt clears the kind filter and leaves the verdict filter as it is.
    view.SetKindFilter(std::nullopt);
    // The problems: the whole files are hidden.
    view.SetProblemsFilter();
    // The expected list shows that the problems filter takes video2.mp4, a Complete file with
    // decode errors. It leaves out the Rebuilt and Repaired videos.
    QStringList names;
    for (int r = 0; r < view.VisibleCount(); ++r)
        names << QString::fromStdString(view.VisibleItem(r).Name);
    QCOMPARE(names, (QStringList{"video2.mp4", "video3.avi", "photo5.jpg", "video7.mts", "file8.dat", "video10.avi"}));
    view.SetKindFilter(TResultKind::Video);
    // Among the six problems, four are videos (video2, video3, video7, video10) and one,
    // file8.dat, is Other.
    QCOMPARE(view.VisibleCount(), 4);
    view.SetKindFilter(TResultKind::Other);
    QCOMPARE(view.VisibleCount(), 1);
    // A verdict no file has shows nothing.
    view.SetKindFilter(std::nullopt);
    // Setting a verdict replaces the problems filter. WriteFailed matches nothing, giving 0, and
    // clearing the verdict brings back all ten rather than the six problems.
    view.SetVerdictFilter(TResultVerdict::WriteFailed);
    QCOMPARE(view.VisibleCount(), 0);
    view.SetVerdictFilter(std::nullopt);
    QCOMPARE(view.VisibleCount(), 10);
}

void ResultsViewTest::enterAndDoubleClickOpenTheFile()
{
    TResultsView view;
    // Key presses and visualRect need a laid-out, exposed widget, so the view is sized and shown
    // first.
    view.resize(760, 480);
    view.SetItems(Items());
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QSignalSpy opened(&view, &TResultsView::FileOpened);
    // opener_ is shared with the earlier tests, so it is cleared to make the counts below start at
    // zero.
    opener_.urls.clear();

    QListView* list = view.View();
    list->setFocus();
    // Focus arrives only once the window is activated, which may take some event processing, so
    // the check is retried.
    QTRY_VERIFY(list->hasFocus());
    // Enter on the third file.
    list->setCurrentIndex(list->model()->index(2, 0));
    // Return on row 2 opens video3.avi. The request must be that file's local URL, and FileOpened
    // must fire once.
    QTest::keyClick(list, Qt::Key_Return);
    QCOMPARE(opener_.urls.size(), 1);
    QCOMPARE(opener_.urls[0], QUrl::fromLocalFile(QString::fromStdString(view.VisibleItem(2).Path)));
    QCOMPARE(opened.size(), 1);

    // After a filter, Enter opens the file shown, not the one in its place before.
    view.SetKindFilter(TResultKind::Photo);
    // Under the Photo filter the rows are photo4 and photo5. Row 1 is photo5 here, where it was
    // video2 without the filter, and the keypad Enter key opens it too.
    list->setCurrentIndex(list->model()->index(1, 0));
    QTest::keyClick(list, Qt::Key_Enter);
    QCOMPARE(opener_.urls.size(), 2);
    QVERIFY(opener_.urls[1].toLocalFile().endsWith(QStringLiteral("/Recovered/photo5.jpg")));

    // A double-click on the first.
    const QRect first = list->visualRect(list->model()->index(0, 0));
    // (The double-click's first press, as a mouse sends it, then the double-click.)
    QTest::mousePress(list->viewport(), Qt::LeftButton, {}, first.center());
    // A real double-click arrives as press, release, then the double-click event. The view
    // receives that same order here.
    QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, first.center());
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, first.center());
    // The open may be delivered only after further events are processed, so the count is awaited.
    // Row 0 under the Photo filter is photo4.jpg.
    QTRY_COMPARE(opener_.urls.size(), 3);
    QVERIFY(opener_.urls[2].toLocalFile().endsWith(QStringLiteral("/Recovered/photo4.jpg")));
}

void ResultsViewTest::listLayoutAndScreenshots()
{
    // The view sits in a parent with the dialog font and an 8-pixel margin, so the saved
    // screenshots show it as a dialog would.
    QWidget window;
    window.setFont(DialogFont());
    window.resize(780, 520);
    auto* view = new TResultsView(&window);
    view->setGeometry(8, 8, 764, 504);
    view->SetItems(Items());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // When this environment variable is empty, no images are saved, but the layout checks still
    // run.
    const QString shotDir = qEnvironmentVariable("CORVALEN_SCREENSHOT_DIR");
    // Grid: rows of cells, every cell the same size, the first ones side by side.
    QListView* list = view->View();
    // In the grid the first two cells share a top edge, and the second starts to the right of the
    // first.
    const QRect a = list->visualRect(list->model()->index(0, 0)), b = list->visualRect(list->model()->index(1, 0));
    QCOMPARE(a.top(), b.top());
    QVERIFY(b.left() > a.right());
    if (!shotDir.isEmpty())
        QVERIFY(window.grab().save(QDir(shotDir).filePath(QStringLiteral("results-grid.png"))));

    // The button found by object name switches the layout. The same QListView stays in use, which
    // is why the list pointer taken earlier still works.
    QTest::mouseClick(view->findChild<QToolButton*>(QStringLiteral("ResultsListButton")), Qt::LeftButton);
    QCOMPARE(view->Layout(), TResultsView::TLayout::List);
    QCOMPARE(list->viewMode(), QListView::ListMode);
    const QRect c = list->visualRect(list->model()->index(0, 0)), d = list->visualRect(list->model()->index(1, 0));
    // QRect::bottom() is top + height − 1, so "top > bottom − 1" lets two list rows touch but not
    // overlap. Both rows start at the same left edge.
    QVERIFY(d.top() > c.bottom() - 1);
    QCOMPARE(c.left(), d.left());
    if (!shotDir.isEmpty())
        QVERIFY(window.grab().save(QDir(shotDir).filePath(QStringLiteral("results-list.png"))));
}

// QTEST_MAIN builds the QApplication and runs the private slots. The .moc include is needed
// because the Q_OBJECT classes are declared in this .cpp.
QTEST_MAIN(ResultsViewTest)
#include "ResultsViewTest.moc"
