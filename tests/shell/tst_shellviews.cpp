#include <QTest>
class ShellViewsTest : public QObject { Q_OBJECT };
QTEST_GUILESS_MAIN(ShellViewsTest)
#include "tst_shellviews.moc"
