// Tests of the shell's program launcher.
#include "ProcessHelpers.h"
#include "TestEnv.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

class FormProcessTest : public QObject
{
    Q_OBJECT

private slots:
    void launchesOnlyByAbsolutePath()
    {
        QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/with blank XXXXXX"));
        QVERIFY(dir.isValid());
        // A tiny program that leaves its arguments in a file beside it.
        const QString program = dir.filePath(QStringLiteral("Updater"));
        const QString mark = dir.filePath(QStringLiteral("started.txt"));
        QFile script(program);
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\necho \"$@\" > \"$(dirname \"$0\")/started.txt\"\n");
        script.close();
        QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

        QString error;
        QCOMPARE(
            LaunchExternalProgram(QStringLiteral("\"%1\" --from tintora").arg(program), &error), 0);
        QTRY_VERIFY(QFile::exists(mark));
        QFile started(mark);
        QVERIFY(started.open(QIODevice::ReadOnly));
        QCOMPARE(started.readAll().trimmed(), QByteArray("--from tintora"));

        // A bare name is never looked up in PATH, even when the current folder holds it.
        QFile::remove(mark);
        QDir::setCurrent(dir.path());
        QCOMPARE(LaunchExternalProgram(QStringLiteral("Updater"), &error), -1);
        QVERIFY(!error.isEmpty());
        QCOMPARE(LaunchExternalProgram(QString(), &error), -1);
        QCOMPARE(LaunchExternalProgram(dir.filePath(QStringLiteral("missing")), &error), -1);
        QTest::qWait(200);
        QVERIFY(!QFile::exists(mark));
    }
};

TINTORA_TEST_MAIN(FormProcessTest, QCoreApplication)
#include "tst_processHelpers.moc"
