// Tests of the desktop services: folders, autostart entry, window lookup, lock and launcher.
#include "AtomicFile.h"
#include "Platform.h"

#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <xcb/xcb.h>

#include <grp.h>
#include <memory>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace platform = tintora::platform;

namespace {

// Sets an environment variable for one scope and puts the old value back afterwards.
class EnvGuard
{
public:
    // A null value unsets the variable for the scope, which lets a test tell "not set" apart from
    // "set to something". The old state is read before anything is changed, since the destructor
    // has nothing else to restore from.
    EnvGuard(const char* name, const QByteArray* value) : m_name(name)
    {
        // Whether the variable existed is kept separately because qgetenv() gives an empty array
        // both for an unset variable and for an empty one. Without it, the destructor would turn
        // an unset variable into an empty one.
        m_had = qEnvironmentVariableIsSet(name);
        m_old = qgetenv(name);
        if (value != nullptr)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }
    // Delegating first makes the other constructor save the old value (and unset the variable), so
    // the new value can be written afterwards without losing what was there.
    EnvGuard(const char* name, const QString& value) : EnvGuard(name, nullptr)
    {
        qputenv(m_name, value.toLocal8Bit());
    }
    // Guards on the same variable may be nested: they are destroyed in reverse order, so the inner
    // one puts back the outer one's value and the outer one the original.
    ~EnvGuard()
    {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }
    // A copy would restore the variable a second time, possibly after later code had changed it
    // again.
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

private:
    // Only the pointer is kept, so the name has to outlive the guard; the callers here pass string
    // literals.
    const char* m_name;
    bool m_had = false;
    QByteArray m_old;
};

// Reads an Exec= value back the way a launcher would, written apart from the code under test:
// first the key file's string escapes, then the command line's quoting and field codes.
// Returns nothing for a value a launcher would reject.
std::optional<QStringList> parseExec(const QString& value)
{
    // First pass: undo the key file's escapes over the whole value before looking at any quoting.
    // Four backslashes in the file become two here, and the second pass turns those two into one
    // inside quotes.
    QString unescaped;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] != u'\\') {
            unescaped += value[i];
            continue;
        }
        // Steps on to the character after the backslash. A backslash at the very end has nothing
        // to escape and makes the whole value invalid.
        if (++i == value.size())
            return std::nullopt;
        switch (value[i].unicode()) {
        case u's':
            unescaped += u' ';
            break;
        case u'n':
            unescaped += u'\n';
            break;
        case u't':
            unescaped += u'\t';
            break;
        case u'r':
            unescaped += u'\r';
            break;
        case u'\\':
            unescaped += u'\\';
            break;
        default:
            return std::nullopt;
        }
    }

    // Second pass: split the unescaped text into arguments. It must not run on the raw value,
    // because a backslash means one thing to the key file and another inside a quoted argument.
    QStringList args;
    QString current;
    // Tracks whether an argument has begun, which the text alone cannot tell: a pair of quotes
    // with nothing between them is an empty argument, while a run of several blanks is no
    // argument.
    bool inArg = false;
    bool quoted = false;
    // Characters that may stand only inside quotes. A blank and a double quote are dealt with by
    // earlier branches, so the list takes effect for the others, such as a bare $ or a tab.
    const QString reserved = QStringLiteral("\t\n\"'\\><~|&;$*?#()`");
    for (qsizetype i = 0; i < unescaped.size(); ++i) {
        const QChar c = unescaped[i];
        // Percent signs are looked at before the quoting state, so a doubled one shrinks to a
        // single one inside quotes as well as outside: "/opt/100%%/tintora %%f" in quotes reads
        // back as /opt/100%/tintora %f. A lone percent, also at the end, is rejected.
        if (c == u'%') {
            if (i + 1 < unescaped.size() && unescaped[i + 1] == u'%') {
                current += u'%';
                inArg = true;
                ++i;
                continue;
            }
            return std::nullopt; // a field code: not part of a literal path
        }
        if (quoted) {
            if (c == u'"') {
                quoted = false;
            } else if (c == u'\\') {
                if (++i == unescaped.size())
                    return std::nullopt;
                const QChar e = unescaped[i];
                // Inside quotes a backslash may stand only before these four characters. Accepting
                // others would let an entry pass that was escaped too much or in the wrong place.
                if (e != u'"' && e != u'`' && e != u'$' && e != u'\\')
                    return std::nullopt;
                current += e;
            } else {
                current += c;
            }
        } else if (c == u' ') {
            if (inArg)
                args << current;
            current.clear();
            inArg = false;
        } else if (c == u'"') {
            // The text gathered so far is kept, so a quoted part in the middle of an argument
            // joins up with what surrounds it instead of starting a new argument.
            quoted = true;
            inArg = true;
        } else if (reserved.contains(c)) {
            return std::nullopt; // must have been quoted
        } else {
            current += c;
            inArg = true;
        }
    }
    // A quote that was opened but not closed makes the value invalid. The argument still being
    // gathered is added below, as no blank follows it to end it.
    if (quoted)
        return std::nullopt;
    if (inArg)
        args << current;
    return args;
}

// A file that cannot be opened gives an empty list, just like an empty file, so callers check for
// the lines they expect. Blank lines are dropped and do not count in the line positions.
QStringList linesOf(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Format 8 means the length is counted in bytes, and no terminating zero is sent. The type decides
// how a reader should decode the bytes, so the same property can carry either STRING or
// UTF8_STRING text.
void setUtf8Property(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property, xcb_atom_t type,
                     const QByteArray& value)
{
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, property, type, 8, uint32_t(value.size()),
                        value.constData());
}

// Waits for the server's answer. The 0 asks the server to create the atom if it does not know the
// name yet. The reply is allocated by xcb and belongs to the caller; freeing a null one does no
// harm, and the result is then XCB_ATOM_NONE.
xcb_atom_t atom(xcb_connection_t* c, const char* name)
{
    auto* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = reply != nullptr ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return a;
}

} // namespace

// QtTest calls the private slots one after another, and a slot whose name ends in _data supplies
// the rows for the slot of the same name without it. A failed check returns from the slot at once,
// so anything process-wide, such as the umask or the environment, must be restored by a guard or
// before the next check.
class TestPlatform : public QObject
{
    Q_OBJECT

private:
    // One folder shared by all the tests and deleted with the object. Tests keep apart by using
    // different names beneath it, so a new test should pick a name that no other uses.
    QTemporaryDir m_dir;
    // Started by the first test that needs windows and kept running for the later rows, until
    // cleanupTestCase() ends it.
    std::unique_ptr<QProcess> m_xserver;
    QByteArray m_display;
    // Doubles as the mark that the server is up. It must stay open as long as windows are looked
    // up, because an X server destroys a client's windows when its connection closes.
    xcb_connection_t* m_x = nullptr;

    // Starts a private Xvfb (it picks a free display number itself) and puts test windows on
    // it; returns false when Xvfb is not installed.
    bool startXServerWithWindows()
    {
        if (m_x != nullptr)
            return true;
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty())
            return false;
        m_xserver = std::make_unique<QProcess>();
        // The display number is read from standard output, so the server's messages on standard
        // error must not be mixed into it.
        m_xserver->setProcessChannelMode(QProcess::SeparateChannels);
        // With -displayfd 1 the server writes the number it chose to standard output once it is
        // ready for clients, which avoids both guessing a free number and connecting too early.
        m_xserver->start(xvfb,
                         {"-displayfd", "1", "-screen", "0", "320x240x24", "-nolisten", "tcp"});
        if (!m_xserver->waitForStarted(10000))
            qFatal("Xvfb did not start");
        // One read may bring only part of the line, so this waits until a whole line is there. If
        // nothing more comes within ten seconds the loop ends, and the empty number below stops
        // the test run.
        while (!m_xserver->canReadLine() && m_xserver->waitForReadyRead(10000)) {
        }
        const QByteArray number = m_xserver->readLine().trimmed();
        if (number.isEmpty())
            qFatal("Xvfb gave no display number");
        m_display = ":" + number;

        m_x = xcb_connect(m_display.constData(), nullptr);
        // xcb_connect() returns a connection object even when it fails, so the error state has to
        // be asked for; a null check would not notice.
        if (xcb_connection_has_error(m_x) != 0)
            qFatal("cannot connect to Xvfb on %s", m_display.constData());
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_x)).data;
        const xcb_atom_t netName = atom(m_x, "_NET_WM_NAME");
        const xcb_atom_t utf8 = atom(m_x, "UTF8_STRING");

        // Taking the parent as a parameter is what allows nested windows; passing the root makes a
        // top-level one. No title is set here, so a window without a later property call stays
        // nameless.
        auto window = [&](xcb_window_t parent, bool mapped) {
            const xcb_window_t w = xcb_generate_id(m_x);
            xcb_create_window(m_x, XCB_COPY_FROM_PARENT, w, parent, 0, 0, 50, 50, 0,
                              XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
            if (mapped)
                xcb_map_window(m_x, w);
            return w;
        };
        const xcb_window_t root = screen->root;
        // The calibration program as a plain X client: legacy WM_NAME only.
        setUtf8Property(m_x, window(root, true), XCB_ATOM_WM_NAME, XCB_ATOM_STRING, "Tonewright");
        // A running copy hidden in the tray: unmapped, with both names as toolkits set them.
        const xcb_window_t hidden = window(root, false);
        setUtf8Property(m_x, hidden, netName, utf8, "Varnell - Tintora");
        setUtf8Property(m_x, hidden, XCB_ATOM_WM_NAME, utf8, "Varnell - Tintora");
        setUtf8Property(m_x, window(root, true), netName, utf8, "Varnell - Tintora 2");
        // A client reparented two levels below the root by a window manager's frames.
        const xcb_window_t frame = window(window(root, true), true);
        setUtf8Property(m_x, window(frame, true), netName, utf8,
                        QString::fromUtf8("日本語 ウィンドウ").toUtf8());
        // The two names differ on purpose: looking up "Modern" must succeed and "Legacy" must
        // fail, which shows that WM_NAME does not count when _NET_WM_NAME is there.
        const xcb_window_t both = window(root, true);
        setUtf8Property(m_x, both, netName, utf8, "Modern");
        setUtf8Property(m_x, both, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, "Legacy");
        // The single byte E9 is é in Latin-1, the encoding of the STRING type, but is not valid
        // UTF-8 on its own. Finding "Café" therefore needs decoding by the property's type.
        setUtf8Property(m_x, window(root, true), XCB_ATOM_WM_NAME, XCB_ATOM_STRING,
                        QByteArray("Caf\xE9"));
        // The requests above are only queued. The server handles a connection's requests in order,
        // so once this reply is here all windows and titles exist. Without the wait, a lookup over
        // another connection could come too early.
        std::free(xcb_get_input_focus_reply(m_x, xcb_get_input_focus(m_x), nullptr));
        return true;
    }

    // The probe is built beside this test; a copy run as another user has it beside it too.
    QString probePath() const
    {
        return QCoreApplication::applicationDirPath() + "/" +
               QFileInfo(QStringLiteral(TINTORA_LOCK_PROBE)).fileName();
    }

    // Runs the probe once for the given lock name and returns its exit code, or -1 if it did not
    // finish in time. The tests expect 0 where the lock was free, 3 where another process holds it
    // and 4 where it could not be placed. The places stand in for /run/user and the account's
    // home.
    int runProbe(const QString& name, const QProcessEnvironment& env,
                 const QStringList& places = {})
    {
        QProcess probe;
        probe.setProcessEnvironment(env);
        probe.start(probePath(), QStringList{"probe", name} + places);
        if (!probe.waitForFinished(10000))
            return -1;
        return probe.exitCode();
    }

private slots:
    // Run by QtTest once after the last test. The connection is closed while the server still
    // lives, and the wait keeps the QProcess from being destroyed with its program still running.
    void cleanupTestCase()
    {
        if (m_x != nullptr)
            xcb_disconnect(m_x);
        if (m_xserver) {
            m_xserver->terminate();
            m_xserver->waitForFinished(5000);
        }
    }

    void publicShareFollowsUserDirs()
    {
        const QString config = m_dir.filePath(QStringLiteral("share-config"));
        QVERIFY(QDir().mkpath(config));
        EnvGuard configHome("XDG_CONFIG_HOME", config);
        // The folder exists but holds no user-dirs.dirs yet, so this is the default.
        QCOMPARE(platform::publicShareDirectory(), QDir::homePath() + "/Public");

        QFile dirs(config + "/user-dirs.dirs");
        QVERIFY(dirs.open(QIODevice::WriteOnly));
        // Checks three things at once: the comment line is skipped, $HOME is expanded to the home
        // folder, and the non-ASCII name is read as UTF-8.
        dirs.write("# written by xdg-user-dirs-update\nXDG_PUBLICSHARE_DIR=\"$HOME/Öffentlich\"\n");
        dirs.close();
        QCOMPARE(platform::publicShareDirectory(),
                 QDir::homePath() + QString::fromUtf8("/Öffentlich"));

        // A relative folder is no folder under the XDG rules: the default stands.
        QVERIFY(dirs.open(QIODevice::WriteOnly | QIODevice::Truncate));
        dirs.write("XDG_PUBLICSHARE_DIR=\"Public share\"\n");
        dirs.close();
        QCOMPARE(platform::publicShareDirectory(), QDir::homePath() + "/Public");
        QVERIFY(dirs.open(QIODevice::WriteOnly | QIODevice::Truncate));
        dirs.write("XDG_PUBLICSHARE_DIR=\"/srv/share\"\n");
        dirs.close();
        QCOMPARE(platform::publicShareDirectory(), QStringLiteral("/srv/share"));
    }

    void relativeBaseFoldersAreIgnored()
    {
        EnvGuard config("XDG_CONFIG_HOME", QStringLiteral("conf"));
        EnvGuard state("XDG_STATE_HOME", QStringLiteral("./state"));
        QCOMPARE(platform::configHomeDirectory(), QDir::homePath() + "/.config");
        QCOMPARE(platform::stateHomeDirectory(), QDir::homePath() + "/.local/state");
        QCOMPARE(platform::autostartEntryPath(),
                 QDir::homePath() + "/.config/autostart/varnell-tintora.desktop");
        // A second guard on the same variable: an absolute path is taken as it is. Leaving the
        // function undoes this guard first and then the one with the relative value.
        EnvGuard absolute("XDG_CONFIG_HOME", m_dir.filePath(QStringLiteral("abs")));
        QCOMPARE(platform::configHomeDirectory(), m_dir.filePath(QStringLiteral("abs")));
    }

    // Only regular files are read, and the open never waits: a FIFO would block it for ever.
    void readsOnlyRegularFiles()
    {
        const QString dir = m_dir.filePath(QStringLiteral("odd-files"));
        QVERIFY(QDir().mkpath(dir + "/folder"));
        const QString fifo = dir + "/fifo";
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        QFile plain(dir + "/plain");
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.write("0123456789");
        plain.close();

        QByteArray bytes;
        QString error;
        QCOMPARE(platform::readRegularFile(fifo, 100, &bytes, &error),
                 platform::FileRead::NotRegular);
        QCOMPARE(platform::readRegularFile(dir + "/folder", 100, &bytes, &error),
                 platform::FileRead::NotRegular);
        QCOMPARE(platform::readRegularFile(dir + "/none", 100, &bytes, &error),
                 platform::FileRead::Missing);
        // A limit below the file's size is no error: of the ten bytes the first four come back and
        // the result is still Read, so a caller cannot tell from it that the file was longer.
        QCOMPARE(platform::readRegularFile(dir + "/plain", 4, &bytes, &error),
                 platform::FileRead::Read);
        QCOMPARE(bytes, QByteArray("0123"));
        QCOMPARE(platform::readRegularFile(dir + "/plain", 100, &bytes, &error),
                 platform::FileRead::Read);
        QCOMPARE(bytes, QByteArray("0123456789"));
        if (::geteuid() != 0) { // root reads anything
            // Takes away all permissions, so the file is there and regular but cannot be opened.
            // That must be reported apart from Missing, with a reason.
            QVERIFY(plain.setPermissions(QFile::Permissions()));
            QCOMPARE(platform::readRegularFile(dir + "/plain", 100, &bytes, &error),
                     platform::FileRead::Unreadable);
            QVERIFY(!error.isEmpty());
        }
    }

    void autostartEntrySwitchedOffByTheDesktop_data()
    {
        QTest::addColumn<QByteArray>("entry");
        QTest::addColumn<int>("state");
        const int on = int(platform::AutostartEntry::Enabled);
        const int off = int(platform::AutostartEntry::SwitchedOff);
        QTest::newRow("ours") << QByteArray("[Desktop Entry]\nType=Application\n"
                                            "X-GNOME-Autostart-enabled=true\n")
                              << on;
        QTest::newRow("Hidden") << QByteArray("[Desktop Entry]\nHidden=true\n") << off;
        QTest::newRow("GNOME switch") << QByteArray("[Desktop Entry]\nExec=x\n"
                                                    "X-GNOME-Autostart-enabled=false\n")
                                      << off;
        // Neither switch is set to off here: a present Hidden key counts by its value, and the
        // absence of the GNOME key means enabled.
        QTest::newRow("Hidden=false") << QByteArray("[Desktop Entry]\nHidden=false\n") << on;
        // The Hidden key belongs to the action group, so it says nothing about the entry itself. A
        // reader that ignored group headers would report this one as switched off.
        QTest::newRow("other group") << QByteArray("[Desktop Entry]\nExec=x\n"
                                                   "[Desktop Action x]\nHidden=true\n")
                                     << on;
    }

    void autostartEntrySwitchedOffByTheDesktop()
    {
        QFETCH(QByteArray, entry);
        QFETCH(int, state);
        EnvGuard config("XDG_CONFIG_HOME", m_dir.filePath(QStringLiteral("switch-config")));
        // The rows share one config folder, so the entry left by the row before is removed first.
        // This also checks the Absent state anew for each row.
        QFile::remove(platform::autostartEntryPath());
        QCOMPARE(int(platform::autostartEntryState()), int(platform::AutostartEntry::Absent));
        QVERIFY(QDir().mkpath(QFileInfo(platform::autostartEntryPath()).path()));
        QFile file(platform::autostartEntryPath());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(entry);
        file.close();
        QCOMPARE(int(platform::autostartEntryState()), state);
    }

    void moveFileOnlyWhenNothingIsThere()
    {
        const QString dir = m_dir.filePath(QStringLiteral("move"));
        QVERIFY(QDir().mkpath(dir + "/old"));
        QVERIFY(QDir().mkpath(dir + "/new"));
        // The length is given because the data has zero bytes in it; without it the array would
        // end before the first zero, after three bytes.
        const QByteArray bytes("\xFF\xFE[\0C\0]\0\r\0\n\0", 12); // any bytes, kept as they are
        QFile old(dir + "/old/UserSettings.ini");
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write(bytes);
        old.close();
        QVERIFY(platform::moveFileIfAbsent(old.fileName(), dir + "/new/UserSettings.ini"));
        QVERIFY(!QFileInfo::exists(old.fileName()));
        QFile moved(dir + "/new/UserSettings.ini");
        QVERIFY(moved.open(QIODevice::ReadOnly));
        QCOMPARE(moved.readAll(), bytes);

        // Something at the new place already: both stay as they are.
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old");
        old.close();
        QVERIFY(!platform::moveFileIfAbsent(old.fileName(), moved.fileName()));
        QVERIFY(QFileInfo::exists(old.fileName()));
        // Nothing to move.
        QString reason;
        // False with an empty reason means there was nothing to move, false with a reason means
        // that something went wrong. Callers need both to tell an ordinary first start from a
        // failure.
        QVERIFY(!platform::moveFileIfAbsent(dir + "/none", dir + "/new/other.ini", &reason));
        QVERIFY(reason.isEmpty());
        // The new place cannot be looked at (a file where its folder belongs): said.
        QVERIFY(!platform::moveFileIfAbsent(old.fileName(), moved.fileName() + "/x", &reason));
        QVERIFY(!reason.isEmpty());
        QVERIFY(QFileInfo::exists(old.fileName()));
    }

    // A dotfile manager's link at the old place: its file's content and mode come over, and the
    // link and its file stay as they are.
    void moveFileThroughALink()
    {
        const QString dir = m_dir.filePath(QStringLiteral("move-link"));
        QVERIFY(QDir().mkpath(dir + "/dotfiles"));
        QVERIFY(QDir().mkpath(dir + "/old"));
        QVERIFY(QDir().mkpath(dir + "/new"));
        const QByteArray bytes("[CurrentUserSettings]\nAutoStartEnabled=0\n");
        QFile real(dir + "/dotfiles/UserSettings.ini");
        QVERIFY(real.open(QIODevice::WriteOnly));
        real.write(bytes);
        real.close();
        // A mode narrower than what a usual umask would give a new file, so the check further down
        // fails if the mode is not carried over.
        QCOMPARE(::chmod(QFile::encodeName(real.fileName()).constData(), 0600), 0);
        const QString link = dir + "/old/UserSettings.ini";
        // The relative target is resolved from the folder the link lies in. As "old" and "new" are
        // neighbours, the link would still work if it were moved itself, so reading the content
        // proves too little and the isSymLink() check below is needed.
        QVERIFY(QFile::link("../dotfiles/UserSettings.ini", link));

        QString reason;
        QVERIFY2(platform::moveFileIfAbsent(link, dir + "/new/UserSettings.ini", &reason),
                 qPrintable(reason));
        const QFileInfo moved(dir + "/new/UserSettings.ini");
        QVERIFY(!moved.isSymLink());
        QFile copy(moved.filePath());
        QVERIFY(copy.open(QIODevice::ReadOnly));
        QCOMPARE(copy.readAll(), bytes);
        struct stat st
        {
        };
        QCOMPARE(::stat(QFile::encodeName(moved.filePath()).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, mode_t(0600));
        QVERIFY(QFileInfo(link).isSymLink());
        QVERIFY(real.open(QIODevice::ReadOnly));
        QCOMPARE(real.readAll(), bytes);
        // A link to nothing, or to a folder, is nothing to move.
        QVERIFY(QFile::link(dir + "/nowhere", dir + "/old/dangling.ini"));
        QVERIFY(
            !platform::moveFileIfAbsent(dir + "/old/dangling.ini", dir + "/new/d.ini", &reason));
        QVERIFY(reason.isEmpty());
    }

    // Across file systems the copy keeps the file's mode: a 0600 file arrives 0600.
    void moveFileAcrossFileSystemsKeepsItsMode()
    {
        struct stat here
        {
        }, shm{};
        // A plain rename works only within one file system, and differing device numbers show that
        // the two folders are on different ones. If they are the same, the copying path would not
        // be exercised, so the test is skipped.
        if (::stat(QFile::encodeName(m_dir.path()).constData(), &here) != 0 ||
            ::stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev)
            QSKIP("needs /dev/shm on a file system of its own");
        QTemporaryDir other(QStringLiteral("/dev/shm/tintora-move-XXXXXX"));
        QVERIFY(other.isValid());
        for (const int mode : {0600, 0640}) {
            // The mode goes into the name in decimal, so the two rounds use UserSettings-384.ini
            // for 0600 and UserSettings-416.ini for 0640 and do not meet each other's files.
            const QString from = other.filePath(QStringLiteral("UserSettings-%1.ini").arg(mode));
            const QString to = m_dir.filePath(QStringLiteral("moved-%1.ini").arg(mode));
            QFile file(from);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("[CurrentUserSettings]\nColorMode=97\n");
            file.close();
            QCOMPARE(::chmod(QFile::encodeName(from).constData(), mode_t(mode)), 0);
            // A wide umask must not widen the copy either.
            const mode_t saved = ::umask(0);
            QString reason;
            // The result is kept and checked only after the umask is back. A failing check returns
            // from the function, and the later tests would then run with a umask of 0.
            const bool moved = platform::moveFileIfAbsent(from, to, &reason);
            ::umask(saved);
            QVERIFY2(moved, qPrintable(reason));
            QVERIFY(!QFileInfo::exists(from));
            struct stat st
            {
            };
            QCOMPARE(::stat(QFile::encodeName(to).constData(), &st), 0);
            QCOMPARE(int(st.st_mode & 0777), mode);
        }
    }

    void autostartEntryRoundTrips_data()
    {
        // Each row gives a program path and the exact Exec value expected for it. Two layers
        // apply: quoting for the command line, then the key file's own escapes. The C++ literals
        // double each backslash once more.
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("exec");

        QTest::addRow("plain") << "/opt/tintora/bin/tintora"
                               << "/opt/tintora/bin/tintora";
        QTest::addRow("spaces") << "/home/a b/Tintora App/tintora"
                                << "\"/home/a b/Tintora App/tintora\"";
        // Quoting turns each inner double quote into backslash and quote, and the key file then
        // doubles the backslash, so two backslashes stand before the quote in the file. The
        // apostrophe needs the outer quotes but no backslash.
        QTest::addRow("quotes") << "/opt/it's \"q\"/tintora"
                                << "\"/opt/it's \\\\\"q\\\\\"/tintora\"";
        QTest::addRow("dollar") << "/opt/$HOME/tintora"
                                << "\"/opt/\\\\$HOME/tintora\"";
        QTest::addRow("backtick") << "/opt/`id`/tintora"
                                  << "\"/opt/\\\\`id\\\\`/tintora\"";
        // One backslash in the path becomes two through quoting and four through the key file's
        // escapes, and parseExec() undoes the same steps in the opposite order.
        QTest::addRow("backslash") << "/opt/back\\slash/tintora"
                                   << "\"/opt/back\\\\\\\\slash/tintora\"";
        // The %f is part of the path here. Undoubled, a launcher would take it for a field code
        // and replace it. The outer quotes are due to the blank; the next row shows that a percent
        // sign alone does not call for them.
        QTest::addRow("percent") << "/opt/100%/tintora %f"
                                 << "\"/opt/100%%/tintora %%f\"";
        QTest::addRow("percent alone") << "/opt/100%/tintora"
                                       << "/opt/100%%/tintora";
        // A tab needs the outer quotes, but gets its backslash only from the key file layer, so
        // there is a single one in the file.
        QTest::addRow("tab") << "/opt/a\tb/tintora"
                             << "\"/opt/a\\tb/tintora\"";
        QTest::addRow("non-ASCII") << QString::fromUtf8("/home/jörg/ツール/tintora")
                                   << QString::fromUtf8("/home/jörg/ツール/tintora");
    }

    void autostartEntryRoundTrips()
    {
        QFETCH(QString, program);
        QFETCH(QString, exec);
        QCOMPARE(platform::desktopExecQuote(program), exec);

        // Each row has a config folder of its own, named after its tag, so the entry found is sure
        // to be the one written in this row.
        const QString config =
            m_dir.filePath(QStringLiteral("autostart-%1").arg(QTest::currentDataTag()));
        EnvGuard configHome("XDG_CONFIG_HOME", config);
        const QString path = platform::autostartEntryPath();
        QCOMPARE(path, config + "/autostart/varnell-tintora.desktop");
        QString error;
        QVERIFY2(platform::writeAutostartEntry(program, &error), qPrintable(error));

        const QStringList lines = linesOf(path);
        // value() gives an empty string when the list is empty, so a missing file fails the
        // comparison instead of stopping the program on a bad index.
        QCOMPARE(lines.value(0), "[Desktop Entry]");
        for (const char* expected : {"Type=Application", "Name=Varnell Tintora", "Icon=tintora",
                                     "Terminal=false", "X-GNOME-Autostart-enabled=true"})
            QVERIFY2(lines.contains(QLatin1String(expected)), expected);
        const QStringList execLines = lines.filter(QRegularExpression("^Exec="));
        // Checked before the first element is used, and a second Exec line would leave it open
        // which one a launcher takes.
        QCOMPARE(execLines.size(), 1);
        const auto args = parseExec(execLines[0].mid(5));
        QVERIFY2(args.has_value(), qPrintable(execLines[0]));
        // Cutting off the five characters of "Exec=" leaves the value. It must read back as
        // exactly one argument, the original path: a split at a blank or an added argument would
        // both show here.
        QCOMPARE(*args, QStringList{program});
    }

    void autostartEntryFailuresAndRemoval()
    {
        const QString config = m_dir.filePath(QStringLiteral("autostart-failures"));
        EnvGuard configHome("XDG_CONFIG_HOME", config);
        const QString path = platform::autostartEntryPath();
        QString error;

        QVERIFY(!platform::writeAutostartEntry(QStringLiteral("bin/tintora"), &error));
        QVERIFY(error.contains(QLatin1String("not absolute")));
        // A line break in the path would end the Exec line and let the rest count as a line of its
        // own, so the quoting function refuses it by returning an empty string, and the writer
        // must turn that into an error.
        QVERIFY(platform::desktopExecQuote("/opt/a\nExec=/bin/evil").isEmpty());
        error.clear();
        QVERIFY(!platform::writeAutostartEntry(QStringLiteral("/opt/a\nExec=/bin/evil"), &error));
        QVERIFY(!error.isEmpty());
        // Both refused writes must leave nothing behind, not even an empty entry.
        QVERIFY(!QFileInfo::exists(path));

        // Removing what is not there is no error; replacing keeps a single entry.
        QVERIFY(platform::removeAutostartEntry(&error));
        QVERIFY(platform::writeAutostartEntry(QStringLiteral("/old/place/tintora")));
        QVERIFY(platform::writeAutostartEntry(QStringLiteral("/new/place/tintora")));
        QCOMPARE(linesOf(path).filter(QRegularExpression("^Exec=")),
                 QStringList{"Exec=/new/place/tintora"});
        QVERIFY(platform::removeAutostartEntry(&error));
        QVERIFY(!QFileInfo::exists(path));

        // Something in the way that is no file: both directions fail and say so.
        QVERIFY(QDir().mkpath(path + "/inside"));
        error.clear();
        QVERIFY(!platform::removeAutostartEntry(&error));
        QVERIFY(error.startsWith("Unable to remove " + path));
        QVERIFY(QDir(path).removeRecursively());
        QVERIFY(QDir(config).removeRecursively());
        QVERIFY(QDir().mkpath(config));
        // A plain file now takes the place of the autostart folder, so the folder cannot be made
        // and the write has to fail, with the entry's full path in the message.
        QFile blocker(config + "/autostart");
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        error.clear();
        QVERIFY(!platform::writeAutostartEntry(QStringLiteral("/opt/tintora"), &error));
        QVERIFY(error.startsWith("Unable to write " + path));
    }

    void windowLookup_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("exists");
        QTest::addRow("legacy name") << "Tonewright" << true;
        QTest::addRow("hidden window") << "Varnell - Tintora" << true;
        QTest::addRow("similar title") << "Varnell - Tintora 2" << true;
        // Together with the two rows after it this pins down an exact comparison: a title that is
        // cut short by one letter, has other capitals or has a trailing blank does not match.
        QTest::addRow("prefix of a title") << "Varnell - Tintor" << false;
        QTest::addRow("other case") << "varnell - tintora" << false;
        QTest::addRow("trailing blank") << "Tonewright " << false;
        QTest::addRow("nested UTF-8") << QString::fromUtf8("日本語 ウィンドウ") << true;
        QTest::addRow("_NET_WM_NAME first") << "Modern" << true;
        QTest::addRow("WM_NAME behind _NET_WM_NAME") << "Legacy" << false;
        QTest::addRow("Latin-1 WM_NAME") << QString::fromUtf8("Café") << true;
    }

    void windowLookup()
    {
        QFETCH(QString, title);
        QFETCH(bool, exists);
        if (!startXServerWithWindows())
            QSKIP("Xvfb is not installed");
        // Points the code under test at the private server instead of the user's own desktop,
        // where real windows could change the outcome.
        EnvGuard display("DISPLAY", &m_display);
        QVERIFY(platform::xServerAvailable());
        QCOMPARE(platform::topLevelWindowExists(title), exists);
    }

    void noXServerMeansNoWindows()
    {
        {
            EnvGuard display("DISPLAY", nullptr);
            QVERIFY(!platform::xServerAvailable());
            QVERIFY(!platform::topLevelWindowExists(QStringLiteral("Tonewright")));
        }
        // A display number nobody serves: the connection is refused at once.
        const QByteArray nowhere(":7391");
        EnvGuard display("DISPLAY", &nowhere);
        QVERIFY(!platform::xServerAvailable());
        QVERIFY(!platform::topLevelWindowExists(QStringLiteral("Tonewright")));
    }

    void lockAdmitsOneProcess()
    {
        // The process number in the name keeps test runs that go on side by side from meeting at
        // the same lock.
        const QString name = QStringLiteral("tintora-test-%1").arg(::getpid());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        const QString home = m_dir.filePath(QStringLiteral("one-process-home"));
        const QStringList places{m_dir.filePath(QStringLiteral("no-run-user")), home};
        const QString state = home + QStringLiteral("/.local/state/tintora");
        // Gives this process the same places the probe gets through its arguments; otherwise the
        // two would look for the lock in different folders. The guard on the next line undoes it
        // even when a check fails and returns early.
        platform::testing::setAccountPlaces(places[0], places[1]);
        const auto restore = qScopeGuard([] { platform::testing::setAccountPlaces({}, {}); });

        const auto acquired = platform::InstanceLock::Acquired;
        QCOMPARE(platform::acquireSingleInstanceLock(name), acquired);
        QCOMPARE(platform::acquireSingleInstanceLock(name), acquired); // asking again is harmless
        QCOMPARE(runProbe(name, env, places), 3);
        // The lock goes by name: another name is free although this process holds the first one.
        QCOMPARE(runProbe(name + "-other", env, places), 0);

        // Held by another process: refused until that process ends.
        QProcess holder;
        holder.setProcessEnvironment(env);
        holder.start(probePath(), QStringList{"hold", name + "-held"} + places);
        // The holder writes "held" once it has the lock, so waiting for that line makes sure the
        // checks below do not run too early. It then keeps the lock until its standard input is
        // closed.
        QVERIFY(holder.waitForReadyRead(10000));
        QCOMPARE(holder.readLine().trimmed(), QByteArray("held"));
        // Our lock must not leak into programs we start: they would keep it after we end.
        const QString ourLock = state + "/" + name + ".lock";
        const QDir childFds(QStringLiteral("/proc/%1/fd").arg(holder.processId()));
        QStringList open;
        for (const QFileInfo& fd :
             childFds.entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot))
            open << fd.symLinkTarget();
        // Shows that the listing of open files really works. Without it, an empty list would also
        // satisfy the next check, which wants our own lock to be absent.
        QVERIFY(open.contains(state + "/" + name + "-held.lock"));
        QVERIFY(!open.contains(ourLock));
        QCOMPARE(platform::acquireSingleInstanceLock(name + "-held"),
                 platform::InstanceLock::HeldByAnother);
        // The holder names its socket in the lock, for starts whose environment differs.
        QCOMPARE(platform::runningInstanceSocketPath(name + "-held"),
                 qEnvironmentVariable("XDG_RUNTIME_DIR") + "/" + name + "-held.socket");
        // Closing its input is the signal for the holder to end. Its lock must then be free, as
        // the last check shows by taking it in this process.
        holder.closeWriteChannel();
        QVERIFY(holder.waitForFinished(10000));
        QCOMPARE(holder.exitCode(), 0);
        QCOMPARE(platform::acquireSingleInstanceLock(name + "-held"), acquired);
    }

    // The lock lies in the state folder in the password database's home whatever the runtime
    // folders say (never in $XDG_RUNTIME_DIR, /run/user/UID, $HOME or $XDG_STATE_HOME, which
    // differ between sessions or come and go), and never in a folder that others can write;
    // where no such place exists, no copy starts.
    void lockStaysInPrivateFolder()
    {
        const QString name = QStringLiteral("tintora-private-%1").arg(::getpid());
        const QString runUser = m_dir.filePath(QStringLiteral("run-user")); // for /run/user
        const QString userRuntime = runUser + QStringLiteral("/%1").arg(::geteuid());
        const QString home = m_dir.filePath(QStringLiteral("account-home"));
        const QString shared = m_dir.filePath(QStringLiteral("shared"));
        QVERIFY(QDir().mkpath(shared));
        // Qt keeps permissions as four hex digits: owner, current user, group and others. So
        // 0x7777 gives mode 0777, 0x7770 gives 0770 and 0x7000 gives 0700.
        QVERIFY(QFile::setPermissions(shared, QFile::Permissions(0x7777)));
        QVERIFY(QDir().mkpath(runUser));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Both variables point to decoy folders. The lock must go by the account's home given in
        // the places, so anything that turns up under these would show that the environment was
        // followed.
        env.insert(QStringLiteral("XDG_STATE_HOME"), m_dir.filePath(QStringLiteral("state-env")));
        env.insert(QStringLiteral("HOME"), m_dir.filePath(QStringLiteral("home-env")));
        const QString state = home + QStringLiteral("/.local/state/tintora");
        const QString lockFile = state + "/" + name + ".lock";
        const QStringList places{runUser, home};
        // Captures the environment by reference, so each call starts the probe with whatever the
        // loops below have set up by then.
        auto probe = [&] {
            QProcess p;
            p.setProcessEnvironment(env);
            p.start(probePath(), QStringList{"probe", name} + places);
            return p.waitForFinished(10000) ? p.exitCode() : -1;
        };
        // Uses lstat(), so a link is reported as itself and not as its target. The mask keeps the
        // special bits too, and a missing path gives a value that equals none of the expected
        // modes.
        auto modeOf = [](const QString& path) {
            struct stat st
            {
            };
            return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777
                                                                          : mode_t(-1);
        };

        // Unset, relative, or writable by others: the runtime folder is passed over; so is a
        // /run/user/UID that is missing or that others can write.
        for (const QString& runtime : {QString(), QStringLiteral("runtime"), shared}) {
            for (const bool sharedRunUser : {false, true}) {
                if (sharedRunUser) {
                    QVERIFY(QDir().mkpath(userRuntime));
                    QVERIFY(QFile::setPermissions(userRuntime, QFile::Permissions(0x7777)));
                }
                if (runtime.isEmpty())
                    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
                else
                    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
                QProcess holder;
                holder.setProcessEnvironment(env);
                holder.start(probePath(), QStringList{"hold", name} + places);
                QVERIFY(holder.waitForReadyRead(10000));
                QCOMPARE(modeOf(lockFile), mode_t(0600));
                // Every folder made on the way is the user's alone.
                for (const QString& folder :
                     {state, home + "/.local/state", home + "/.local", home})
                    QCOMPARE(modeOf(folder), mode_t(0700));
                QCOMPARE(probe(), 3);
                QVERIFY(!QFileInfo::exists(shared + "/" + name + ".lock"));
                QVERIFY(!QFileInfo::exists(userRuntime + "/" + name + ".lock"));
                QVERIFY(!QFileInfo::exists(env.value("XDG_STATE_HOME") + "/tintora"));
                holder.closeWriteChannel();
                QVERIFY(holder.waitForFinished(10000));
                // Removed so that the next runtime setting begins without this folder again;
                // removing one that is not there counts as success.
                QVERIFY(QDir(userRuntime).removeRecursively());
            }
        }

        // Whatever runtime folders a start has, and whichever appear later, every copy meets
        // at the one lock: the holder's environment, then the second start's.
        const QString otherRuntime = m_dir.filePath(QStringLiteral("other-runtime"));
        QVERIFY(QDir().mkpath(otherRuntime));
        QVERIFY(QFile::setPermissions(otherRuntime, QFile::Permissions(0x7000)));
        const QString sessionRuntime = QStringLiteral("/run/user/UID");
        const QString none;
        const QList<QPair<QString, QString>> rows{{sessionRuntime, none},
                                                  {sessionRuntime, otherRuntime},
                                                  {otherRuntime, sessionRuntime},
                                                  {otherRuntime, none},
                                                  {none, sessionRuntime}, // made after the start
                                                  {none, otherRuntime}};
        for (const auto& [first, second] : rows) {
            const auto setRuntime = [&](const QString& runtime) {
                if (runtime.isEmpty())
                    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
                else
                    env.insert(QStringLiteral("XDG_RUNTIME_DIR"),
                               runtime == sessionRuntime ? userRuntime : runtime);
            };
            QVERIFY(QDir(userRuntime).removeRecursively());
            if (first == sessionRuntime) {
                QVERIFY(QDir().mkpath(userRuntime));
                QVERIFY(QFile::setPermissions(userRuntime, QFile::Permissions(0x7000)));
            }
            setRuntime(first);
            QProcess holder;
            holder.setProcessEnvironment(env);
            holder.start(probePath(), QStringList{"hold", name} + places);
            QVERIFY(holder.waitForReadyRead(10000));
            QVERIFY(QFileInfo::exists(lockFile));
            QVERIFY(!QFileInfo::exists(userRuntime + "/" + name + ".lock"));
            // The folder is missing here only if the first start did not use it. It is then made
            // while the holder runs, as when a login session begins later. In the row {none,
            // sessionRuntime} the second start sees a folder the first could not have seen, and
            // must still get exit code 3.
            if (second == sessionRuntime && !QFileInfo::exists(userRuntime)) {
                QVERIFY(QDir().mkpath(userRuntime));
                QVERIFY(QFile::setPermissions(userRuntime, QFile::Permissions(0x7000)));
            }
            setRuntime(second);
            QVERIFY2(probe() == 3, qPrintable(first + " then " + second));
            holder.closeWriteChannel();
            QVERIFY(holder.waitForFinished(10000));
        }
        env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        QVERIFY(QDir(userRuntime).removeRecursively());

        // A planted link is never followed, and is no reason to start anyway.
        QVERIFY(QFile::remove(lockFile));
        const QString target = m_dir.filePath(QStringLiteral("victim"));
        // The link's target does not exist, so following it while creating the lock file would
        // create the target. The check two lines down would then find it.
        QVERIFY(QFile::link(target, lockFile));
        QCOMPARE(probe(), 4);
        QVERIFY(!QFileInfo::exists(target));
        QVERIFY(QFile::remove(lockFile));

        // The state folder's place taken: by a file, or by another user's folder.
        QVERIFY(QDir(state).removeRecursively());
        {
            QFile inTheWay(state);
            QVERIFY(inTheWay.open(QIODevice::WriteOnly));
        }
        QCOMPARE(probe(), 4);
        QVERIFY(QFile::remove(state));
        // Giving a folder to another user needs root, so this part is left out for ordinary users.
        if (::geteuid() == 0) {
            QVERIFY(QDir().mkpath(state));
            QCOMPARE(::chown(QFile::encodeName(state).constData(), 65534, 65534), 0);
            QCOMPARE(probe(), 4);
            QString error;
            EnvGuard noRuntime("XDG_RUNTIME_DIR", static_cast<const QByteArray*>(nullptr));
            // Repeated inside this process because the probe's exit code does not carry the error
            // text. The name is a new one, as asking for a lock already held here would succeed.
            // The places are reset before the checks, which may return early.
            platform::testing::setAccountPlaces(runUser, home);
            const auto lock = platform::acquireSingleInstanceLock(name + "-in-process", &error);
            platform::testing::setAccountPlaces({}, {});
            QCOMPARE(lock, platform::InstanceLock::Failed);
            QVERIFY2(error.contains("belongs to another user"), qPrintable(error));
            QVERIFY(QDir(state).removeRecursively());
        }
    }

    // A folder of the user's own that only the user's private group may write as well (made
    // under umask 002) is mended to 0700; one that a group of others may write is refused.
    void groupWritableFolders()
    {
        const QString name = QStringLiteral("tintora-group-%1").arg(::getpid());
        const QString home = m_dir.filePath(QStringLiteral("group-home"));
        const QString state = home + QStringLiteral("/.local/state/tintora");
        QVERIFY(QDir().mkpath(state));
        QVERIFY(QFile::setPermissions(state, QFile::Permissions(0x7770)));
        // Is the user's primary group a private one here (root's is; nobody's "nogroup" is not)?
        const passwd* user = ::getpwuid(::geteuid());
        QVERIFY(user != nullptr);
        const group* primary = ::getgrgid(user->pw_gid);
        // A group counts as private when it has the user's own name and lists no members. Which of
        // the two outcomes below is expected depends on the machine, so it is worked out here
        // instead of assumed.
        const bool privateGroup = primary != nullptr &&
                                  QByteArray(primary->gr_name) == QByteArray(user->pw_name) &&
                                  (primary->gr_mem == nullptr || primary->gr_mem[0] == nullptr);
        // Sets the group explicitly, since a new folder takes over its parent's group where the
        // parent has the set-group-ID bit.
        QCOMPARE(::chown(QFile::encodeName(state).constData(), ::geteuid(), user->pw_gid), 0);

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        const QStringList args{"probe", name, m_dir.filePath(QStringLiteral("no-run-user")), home};
        QProcess probe;
        probe.setProcessEnvironment(env);
        probe.start(probePath(), args);
        QVERIFY(probe.waitForFinished(10000));
        struct stat st
        {
        };
        QCOMPARE(::stat(QFile::encodeName(state).constData(), &st), 0);
        if (privateGroup) {
            QCOMPARE(probe.exitCode(), 0);
            // The folder itself was changed, not just accepted. In the refused case its mode has
            // to stay as it was.
            QCOMPARE(st.st_mode & 0777, mode_t(0700));
        } else {
            QCOMPARE(probe.exitCode(), 4);
            QCOMPARE(st.st_mode & 0777, mode_t(0770));
        }

        // A group with other members (or another name) is never taken for the user's own.
        if (::geteuid() == 0) {
            // The first probe may have narrowed the folder to 0700, so it is opened to the group
            // again before the group is changed to a foreign one.
            QVERIFY(QFile::setPermissions(state, QFile::Permissions(0x7770)));
            QCOMPARE(::chown(QFile::encodeName(state).constData(), 0, 65534), 0);
            probe.start(probePath(), args);
            QVERIFY(probe.waitForFinished(10000));
            QCOMPARE(probe.exitCode(), 4);
            QCOMPARE(::stat(QFile::encodeName(state).constData(), &st), 0);
            QCOMPARE(st.st_mode & 0777, mode_t(0770));
        }
    }

    // Under umask 002 every folder the program makes is 0700 all the same: the log's state
    // folder (which the lock may share) and the autostart folder.
    void foldersArePrivateWhateverTheUmask()
    {
        const QString base = m_dir.filePath(QStringLiteral("umask"));
        EnvGuard state("XDG_STATE_HOME", base + "/state");
        EnvGuard config("XDG_CONFIG_HOME", base + "/config");
        EnvGuard program("TINTORA_PROGRAM_DIR", base + "/installed/bin"); // no Language.ini
        const mode_t saved = ::umask(002);
        // Asking for the log path also creates the folder it lies in, which is why a mere query is
        // run under the changed umask. The three results are checked only after the umask is
        // restored, because a failing check returns.
        const QString log = platform::ddcLogPath();
        const bool written = platform::writeAutostartEntry(QStringLiteral("/usr/bin/tintora"));
        const bool made = platform::makePrivatePath(base + "/deep/er/folder");
        ::umask(saved);
        QCOMPARE(log, base + "/state/tintora/IIC_Log.txt");
        QVERIFY(written);
        QVERIFY(made);
        // The parents are in the list too: making only the last folder private would leave the
        // ones created on the way writable by the group.
        for (const QString& folder :
             {base + "/state/tintora", base + "/state", base + "/config/autostart",
              base + "/deep/er/folder", base + "/deep"}) {
            struct stat st
            {
            };
            QCOMPARE(::stat(QFile::encodeName(folder).constData(), &st), 0);
            QCOMPARE(st.st_mode & 0777, mode_t(0700));
        }
        // A file in the way is said, not taken for a folder.
        QVERIFY(!platform::makePrivatePath(platform::autostartEntryPath()));
    }

    void secondStartReachesTheRunningCopy()
    {
        QLocalServer server;
        const QString path = m_dir.filePath(QStringLiteral("copy.socket"));
        QVERIFY(server.listen(path));
        // Server and sender share one thread. That works because the system completes a local
        // connection as soon as the server listens; it is picked up and read afterwards.
        QVERIFY(platform::sendToRunningInstance(path, "show\n"));
        QVERIFY(server.waitForNewConnection(5000));
        QLocalSocket* socket = server.nextPendingConnection();
        // Data may not be there at the first look, so the check is repeated, each time waiting a
        // little for more, until a whole line can be read.
        QTRY_VERIFY(socket->canReadLine() || socket->waitForReadyRead(100));
        QCOMPARE(socket->readLine(), QByteArray("show\n"));
        // Nobody listening: no answer, and no wait.
        QVERIFY(!platform::sendToRunningInstance(m_dir.filePath(QStringLiteral("none.socket")),
                                                 "show\n"));
    }

    void launcherTakesOnlyAbsoluteExecutables_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("reason");
        const QString plain = m_dir.filePath(QStringLiteral("plain.txt"));
        QFile file(plain);
        if (file.open(QIODevice::WriteOnly))
            file.write("#!/bin/sh\n");
        // A bare name would have to be searched for in PATH, so it is refused even though a
        // program of that name usually exists.
        QTest::addRow("bare name") << "touch"
                                   << "not an absolute path";
        QTest::addRow("relative path") << "./Updater"
                                       << "not an absolute path";
        QTest::addRow("missing file") << m_dir.filePath("Updater") << "no such file";
        QTest::addRow("not executable") << plain << "not an executable file";
        // A folder normally has the execute bit as well, where it means permission to enter, so
        // looking at that bit alone would let it through.
        QTest::addRow("folder") << m_dir.path() << "not an executable file";
        QTest::addRow("empty") << ""
                               << "not an absolute path";
    }

    void launcherTakesOnlyAbsoluteExecutables()
    {
        QFETCH(QString, program);
        QFETCH(QString, reason);
        QString error;
        QVERIFY(!platform::launchDetached(program, {}, &error));
        QCOMPARE(error, QStringLiteral("Unable to start %1: %2").arg(program, reason));
    }

    void launcherStartsAbsoluteProgram()
    {
        const QString touch = QStandardPaths::findExecutable(QStringLiteral("touch"));
        if (touch.isEmpty())
            QSKIP("touch is not installed");
        // The blank in the name shows that arguments arrive whole: if they were joined and split
        // again, touch would create two other files and the marker would not appear.
        const QString marker = m_dir.filePath(QStringLiteral("started marker"));
        QString error;
        QVERIFY2(platform::launchDetached(touch, {marker}, &error), qPrintable(error));
        // The program runs on its own after launchDetached() returns, so the file may appear a
        // moment later and is polled for.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(marker), 10000);
    }

    void programAndDataFolders()
    {
        {
            EnvGuard unset("TINTORA_PROGRAM_DIR", nullptr);
            QCOMPARE(platform::programDirectory(), QCoreApplication::applicationDirPath());
        }
        const QString root = m_dir.filePath(QStringLiteral("install"));
        const QString bin = root + "/bin";
        QVERIFY(QDir().mkpath(bin));
        // The trailing slash must be gone from the result, so that the paths built from it compare
        // equal.
        EnvGuard program("TINTORA_PROGRAM_DIR", bin + "/");
        QCOMPARE(platform::programDirectory(), bin);
        // The same calls give other answers once folders are made below, so the places have to be
        // looked up anew each time and not remembered from the first call.
        QCOMPARE(platform::dataDirectory(), bin); // neither place has data yet
        QCOMPARE(platform::helperProgramDirectory(), bin);

        // The installed layout: data and helper programs in their own places under the prefix.
        const QString helpers = QDir::cleanPath(bin + "/" TINTORA_LIBEXEC_FROM_BIN);
        QVERIFY(helpers.startsWith(root + "/"));
        QVERIFY(QDir().mkpath(root + "/share/tintora"));
        QVERIFY(QDir().mkpath(helpers));
        QCOMPARE(platform::dataDirectory(), root + "/share/tintora");
        QCOMPARE(platform::helperProgramDirectory(), helpers);
        // An installed program logs to the user's state folder even where it could write beside
        // itself (root, a prefix the user owns): nothing of its own lands in bin.
        const QString state = m_dir.filePath(QStringLiteral("state"));
        EnvGuard stateHome("XDG_STATE_HOME", state);
        // Confirms that bin could take the log, so the state folder in the next check is a choice
        // and not a fallback after a failed write.
        QVERIFY(QFileInfo(bin).isWritable());
        QCOMPARE(platform::ddcLogPath(), state + "/tintora/IIC_Log.txt");
        QVERIFY(QFileInfo(state + "/tintora").isDir());

        // A program folder holds everything itself.
        QFile language(bin + "/Language.ini");
        // The file is left empty: its presence in bin is enough to make the program folder win,
        // although the installed data and helper folders still exist.
        QVERIFY(language.open(QIODevice::WriteOnly));
        language.close();
        QCOMPARE(platform::dataDirectory(), bin);
        QCOMPARE(platform::helperProgramDirectory(), bin);
        QCOMPARE(platform::ddcLogPath(), bin + "/IIC_Log.txt");
    }
};

// A core application is enough, as the test windows are made directly through xcb. The moc output
// has to follow because the class with Q_OBJECT is defined in this source file and not in a
// header.
TINTORA_TEST_MAIN(TestPlatform, QCoreApplication)
#include "tst_platform.moc"
