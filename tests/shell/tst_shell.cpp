#include <QTest>
class ShellTest : public QObject { Q_OBJECT };
QTEST_GUILESS_MAIN(ShellTest)
#include "tst_shell.moc"
