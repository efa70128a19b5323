#include <QTest>
class AppEnvironmentTest : public QObject {
    Q_OBJECT
};
QTEST_MAIN(AppEnvironmentTest)
#include "AppEnvironmentTest.moc"
