// Test start-up: a throw-away home, config, state and runtime folder for every test program.
#pragma once

#include <QTemporaryDir>
#include <QtTest>

#include <cstdlib>

namespace tintora::test {

/// Points HOME and the XDG folders at a fresh temporary folder; call before the application.
inline QTemporaryDir& isolateHome()
{
    static QTemporaryDir home;
    const QByteArray root = home.path().toUtf8();
    qputenv("HOME", root);
    qputenv("XDG_CONFIG_HOME", root + "/.config");
    qputenv("XDG_STATE_HOME", root + "/.local/state");
    qputenv("XDG_DATA_HOME", root + "/.local/share");
    qputenv("XDG_CACHE_HOME", root + "/.cache");
    QDir(home.path()).mkpath("runtime");
    QFile::setPermissions(home.path() + "/runtime",
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", root + "/runtime");
    return home;
}

} // namespace tintora::test

/// Like QTEST_MAIN, with an isolated home; APP is QApplication, QGuiApplication or
/// QCoreApplication.
#define TINTORA_TEST_MAIN(TestObject, APP)                                                      \
    int main(int argc, char** argv)                                                            \
    {                                                                                          \
        tintora::test::isolateHome();                                                          \
        APP app(argc, argv);                                                                   \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                               \
        TestObject tc;                                                                         \
        QTEST_SET_MAIN_SOURCE_PATH                                                             \
        return QTest::qExec(&tc, argc, argv);                                                  \
    }
