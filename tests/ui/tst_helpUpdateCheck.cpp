// The update check against a real HTTP server on loopback, and what it starts afterwards.
#include "IniFile.h"
#include "Platform.h"
#include "TMemo.h"
#include "TTintoraForm.h"
#include "TTintoraFrame.h"
#include "TTintoraFrameHelp.h"
#include "TestEnv.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <functional>
#include <memory>

namespace {

// The server looks up paths byte for byte, so this must equal the path the program requests; any
// difference would turn the answers into 404.
const QString VersionPath = QStringLiteral("/images/download_area/VarnellTLX/UserSettings.ini");

/// A version line with `version` in characters 35 to 42.
QByteArray versionLine(const QByteArray& version)
{
    // The text already fills 34 characters, so the padding adds nothing now; it would keep the
    // version at character 35 if the text became shorter. With "20140916" the digits fill
    // characters 35 to 42.
    return QByteArray("VersionInfo of the monitor utility") // 34 characters
               .leftJustified(34, ' ') +
           version;
}

/// What the test server answers for one path.
struct Answer
{
    // Reply sends a complete answer and closes. Silent takes the request and writes nothing.
    // Trickle begins a body that it does not finish. The last two make the client's own time-out
    // decide.
    enum class Kind
    {
        Reply,
        Silent,
        Trickle
    };
    Kind kind = Kind::Reply;
    int status = 200;
    QByteArray body;
    // A list of pairs keeps the order and allows a name to occur twice, which a hash would not.
    QList<QPair<QByteArray, QByteArray>> headers;
};

// HTTP header names ignore case, so lower-case keys let a test look one up however the client
// spelt it. If a header is repeated, its last value stays.
struct Request
{
    QByteArray path;
    QHash<QByteArray, QByteArray> headers; // names in lower case
};

/// A small HTTP/1.1 server on 127.0.0.1, served by whatever event loop is running.
class LoopbackHttpServer
{
public:
    // No port is given, so the system picks a free one, and baseUrl() is meaningful only after
    // this constructor has run. Server and client share one thread: requests are answered while
    // the program waits in its own event loop.
    LoopbackHttpServer()
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection())
                serve(socket);
        });
        QVERIFY(m_server.listen(QHostAddress::LocalHost));
    }

    QString baseUrl() const
    {
        return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort());
    }
    // A later answer for the same path replaces the earlier one. The lookup happens when a request
    // arrives, so a test can change the reply between two checks.
    void answer(const QString& path, const Answer& answer) { m_answers[path.toUtf8()] = answer; }
    void answerVersionFile(const Answer& answer) { m_answers[VersionPath.toUtf8()] = answer; }
    const QList<Request>& requests() const { return m_requests; }
    int hangUpsDuringTrickle() const { return m_hangUpsDuringTrickle; }

private:
    void serve(QTcpSocket* socket)
    {
        // A request may arrive in several pieces. The shared buffer is held by the lambda, so it
        // lives as long as the connection and collects them.
        auto received = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, received] {
            *received += socket->readAll();
            // The blank line ends the headers. Until it has arrived the handler just returns and
            // waits for more.
            const qsizetype end = received->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            QList<QByteArray> lines = received->left(end).split('\n');
            received->clear();
            Request request;
            // "GET /hop1 HTTP/1.1" splits at the blanks into three parts, and part 1 is the path.
            // A malformed line gives an empty path instead of a failure, because value() tolerates
            // a missing index.
            request.path = lines.takeFirst().split(' ').value(1);
            for (const QByteArray& line : lines) {
                const qsizetype colon = line.indexOf(':');
                request.headers[line.left(colon).trimmed().toLower()] =
                    line.mid(colon + 1).trimmed();
            }
            // Noted before it is answered, so silent requests count too. The tests of the second
            // click and of the exit depend on that.
            m_requests << request;
            respond(socket,
                    m_answers.value(request.path, Answer{Answer::Kind::Reply, 404, {}, {}}));
        });
    }

    void respond(QTcpSocket* socket, const Answer& answer)
    {
        // The socket stays open without a byte sent, so the client sees an accepted connection and
        // has to give up by itself.
        if (answer.kind == Answer::Kind::Silent)
            return;
        QByteArray head = "HTTP/1.1 " + QByteArray::number(answer.status) + " Test\r\n";
        for (const auto& [name, value] : answer.headers)
            head += name + ": " + value + "\r\n";
        if (answer.kind == Answer::Kind::Trickle) {
            // Promises a large body and sends it a byte at a time for a minute, far longer than
            // any time-out a test sets; a client that hangs up meanwhile is counted.
            socket->write(head + "Content-Length: 1000000\r\n\r\n");
            // The timer is a child of the socket and goes with it, so no byte is written to a
            // deleted socket.
            auto* drip = new QTimer(socket);
            QObject::connect(drip, &QTimer::timeout, socket, [socket] { socket->write("x"); });
            // deleteLater waits for the event loop, so the timer still exists when this handler
            // runs. If it is still active, the client left in the middle of the body; after the
            // minute is over a disconnect is not counted.
            QObject::connect(socket, &QTcpSocket::disconnected, drip, [this, drip] {
                if (drip->isActive())
                    ++m_hangUpsDuringTrickle;
            });
            QTimer::singleShot(60000, drip, &QTimer::stop);
            // One byte every 50 ms makes about 1200 bytes in the minute, far from the promised
            // 1000000, so the body cannot complete. The gaps are also too short for a time-out
            // that measures idle time.
            drip->start(50);
            return;
        }
        socket->write(head + "Content-Length: " + QByteArray::number(answer.body.size()) +
                      "\r\nConnection: close\r\n\r\n" + answer.body);
        // Closes only after the pending bytes are written, so the body is not cut off. Each
        // request therefore needs a new connection, redirects included.
        socket->disconnectFromHost();
    }

    QTcpServer m_server;
    QHash<QByteArray, Answer> m_answers;
    QList<Request> m_requests;
    int m_hangUpsDuringTrickle = 0;
};

/// Answers every modal message box that comes up with one button, noting its text.
class BoxAnswerer
{
public:
    // Has to exist before the call that opens a box, because that call blocks; the timer then
    // fires in the box's own event loop.
    explicit BoxAnswerer(QMessageBox::StandardButton button) : m_button(button)
    {
        QObject::connect(&m_poll, &QTimer::timeout, &m_poll, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            // A clicked box can still be the active one at the next tick; without this comparison
            // it would be noted and clicked twice.
            if (box == nullptr || box == m_last)
                return;
            m_last = box;
            m_texts << box->text();
            m_icons << box->icon();
            // A box without the wanted button is answered with OK. One answerer can thus say Yes
            // to the question and still dismiss an error box that follows it.
            QAbstractButton* b = box->button(m_button);
            if (b == nullptr)
                b = box->button(QMessageBox::Ok);
            b->click();
        });
        m_poll.start(10);
    }
    QStringList texts() const { return m_texts; }
    QList<QMessageBox::Icon> icons() const { return m_icons; }

private:
    QMessageBox::StandardButton m_button;
    QTimer m_poll;
    QPointer<QMessageBox> m_last;
    QStringList m_texts;
    QList<QMessageBox::Icon> m_icons;
};

// Expected texts come from the same table the program reads, so the tests do not depend on its
// wording. In the tests below 2 reports a failed check, 3 no newer version and 5 a newer one.
QString message(int number)
{
    return TintoraTexts::MessageText(number);
}

} // namespace

// A click on the real panel sends a request to the loopback server, and the outcome is read from
// the boxes, the settings file and the memo. Hooks stand in for launching and quitting, so no
// updater starts and the form survives. Form and settings are shared by the tests, so init()
// restores what a check changes.
class TestHelpUpdateCheck : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TTintoraForm> m_form; // the panel as the program runs it, in its window
    // Points into m_form, which owns the frame, and has to be set again whenever the form is
    // rebuilt.
    TTintoraFrame* m_frame = nullptr;
    std::unique_ptr<LoopbackHttpServer> m_server;
    QStringList m_launched; // program, then its arguments
    QString m_launchError;  // when set, the launch fails with it
    int m_quits = 0;

    // The form is built before any server listens, so this works only because the address is read
    // at each check.
    void useServer(const QString& baseUrl) { qputenv("TINTORA_UPDATE_BASE_URL", baseUrl.toUtf8()); }

    // What a language pass leaves in the memo: exactly one line.
    void clearLineBuffer() { m_frame->InformationMemo->setLines({QStringLiteral("About")}); }

    // Plants a value that is no date. checkTimeWritten() can then tell a time written by this
    // check from one left by an earlier test.
    void markCheckTime()
    {
        QVERIFY(m_frame->SettingsFile->writeString("CurrentUserSettings", "LastUpdateCheckTime",
                                                   "never"));
    }
    bool checkTimeWritten() const
    {
        const QString value =
            m_frame->SettingsFile->readString("CurrentUserSettings", "LastUpdateCheckTime", "");
        // Both parts are needed: the planted value must be gone, and what replaced it must parse
        // as an ISO date. A missing key reads as empty and counts as not written.
        return value != QLatin1String("never") &&
               QDateTime::fromString(value, Qt::ISODate).isValid();
    }

    /// Runs one check; returns the texts of the boxes it showed.
    QStringList check(QMessageBox::StandardButton answer = QMessageBox::Cancel)
    {
        // Lives just as long as the click, so it does not answer boxes of later code. The click
        // returns after the check is over, and by then the list of texts is complete.
        BoxAnswerer boxes(answer);
        m_frame->CheckForUpdateButtonClick(m_frame);
        return boxes.texts();
    }

private slots:
    void initTestCase()
    {
        m_form = std::make_unique<TTintoraForm>(nullptr, 0);
        m_frame = m_form->TintoraFrame1;
        QVERIFY(m_frame->SettingsFile);
        auto& hooks = tintora::ui::helpAndUpdateHooks();
        // The attempt is recorded before success is decided, so a test can also see which path a
        // failed launch tried.
        hooks.launch = [this](const QString& program, const QStringList& args, QString* error) {
            m_launched = QStringList{program} + args;
            if (m_launchError.isEmpty())
                return true;
            *error = m_launchError;
            return false;
        };
        // Only counts, because really quitting would end the form that the remaining tests use.
        hooks.quitApplication = [this](QWidget* panel) {
            QCOMPARE(panel, m_frame);
            ++m_quits;
        };
        hooks.openUrl = [](const QUrl&) { return true; };
    }

    void init()
    {
        // A new server brings an empty request log, no answers and another port, so the base URL
        // must be set after it and not before.
        m_server = std::make_unique<LoopbackHttpServer>();
        useServer(m_server->baseUrl());
        // The check reads the version from this memo, so lines left by an earlier test would
        // decide the next one.
        clearLineBuffer();
        markCheckTime();
        m_launched.clear();
        m_launchError.clear();
        m_quits = 0;
        tintora::ui::helpAndUpdateHooks().requestTimeoutMs = 10000;
    }

    // The form goes first, while the hooks it may call still exist. The hooks capture this object,
    // so they are then put back.
    void cleanupTestCase()
    {
        m_form.reset();
        tintora::ui::resetHelpAndUpdateHooks();
    }

    void decidesFromTheVersionFile_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("expectedMessage");
        QTest::addColumn<bool>("timeWritten");

        // The rows treat 20140915 as the program's own version: the same date gives message 3, one
        // day later gives 5.
        const QByteArray newer = versionLine("20140916");
        const QByteArray same = versionLine("20140915");
        QTest::addRow("newer on the second line") << 200 << "header\n" + newer + "\n" << 5 << true;
        QTest::addRow("same on the second line") << 200 << "header\n" + same << 3 << true;
        QTest::addRow("CRLF line ends") << 200 << "header\r\n" + newer + "\r\n" << 5 << true;
        QTest::addRow("one line: the first is read") << 200 << newer << 5 << true;
        QTest::addRow("second line wins over the first") << 200 << newer + "\n" + same << 3 << true;
        // An empty second line falls back to the first, which is newer. The third line holds the
        // same version and would give 3 if it were read.
        QTest::addRow("empty second line: the first is read")
            << 200 << newer + "\n\n" + same << 5 << true;
        // With 34 characters nothing stands at position 35. The download still counts as a check
        // that succeeded, so the time is written and message 3 appears.
        QTest::addRow("line shorter than 35")
            << 200 << "header\n" + QByteArray(34, 'v') << 3 << true;
        // Four digits do not make a version, although 2099 would look later than 2014 in a
        // comparison of texts.
        QTest::addRow("field cut short by the line end")
            << 200 << "header\n" + versionLine("2099") << 3 << true;
        QTest::addRow("letter among the digits")
            << 200 << "header\n" + versionLine("2099a916") << 3 << true;
        // Reading past character 42 would give 2014091599, a larger number, and a false report of
        // a newer version.
        QTest::addRow("later characters are not read")
            << 200 << "header\n" + versionLine("20140915") + "99" << 3 << true;
        QTest::addRow("empty body") << 200 << QByteArray() << 2 << false;
        // The newer version stands on the third line, which is not consulted when the first two
        // are empty.
        QTest::addRow("two empty lines") << 200 << "\n\n" + newer << 2 << false;
        // The body is a valid newer version, so only the status can cause the failure.
        QTest::addRow("status 404") << 404 << "header\n" + newer << 2 << false;
        QTest::addRow("status 500") << 500 << "header\n" + newer << 2 << false;
        QTest::addRow("status 204") << 204 << QByteArray() << 2 << false;
        // The limit is inclusive: 65536 bytes pass and the next row's 65537 fail. The padding
        // follows the last line feed and forms a third line, so the version on the second stays
        // intact.
        QTest::addRow("body of exactly 64 KiB")
            << 200 << ("header\n" + newer + "\n").leftJustified(64 * 1024, 'z') << 5 << true;
        QTest::addRow("body over 64 KiB")
            << 200 << ("header\n" + newer + "\n").leftJustified(64 * 1024 + 1, 'z') << 2 << false;
    }

    void decidesFromTheVersionFile()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, expectedMessage);
        QFETCH(bool, timeWritten);
        m_server->answerVersionFile({Answer::Kind::Reply, status, body, {}});

        // Comparing the whole list proves that exactly one box came up.
        QCOMPARE(check(QMessageBox::Cancel), QStringList{message(expectedMessage)});
        QCOMPARE(checkTimeWritten(), timeWritten);
        QCOMPARE(m_server->requests().size(), 1);
        QVERIFY(m_launched.isEmpty());
        // A failed request leaves the line buffer as it was.
        if (status >= 400 || body.size() > 64 * 1024)
            QCOMPARE(m_frame->InformationMemo->lineCount(), 1);
    }

    void sendsTheHeadersAndBypassesProxies()
    {
        m_server->answerVersionFile({Answer::Kind::Reply, 200, versionLine("20140915"), {}});
        const QStringList texts = check();

        // Qt never proxies loopback requests, so the server cannot see this: look at the client.
        QVERIFY(m_frame->AutoUpdateIdHTTP);
        QCOMPARE(m_frame->AutoUpdateIdHTTP->proxy().type(), QNetworkProxy::NoProxy);
        QCOMPARE(texts, QStringList{message(3)});
        QCOMPARE(m_server->requests().size(), 1);
        const Request& request = m_server->requests().first();
        QCOMPARE(request.path, VersionPath.toUtf8());
        QCOMPARE(request.headers.value("accept"),
                 QByteArray("text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8"));
        QCOMPARE(request.headers.value("user-agent"),
                 QByteArray("Mozilla/3.0 (compatible; Indy Library)"));
    }

    void followsRedirectsButNotEndlessly_data()
    {
        QTest::addColumn<int>("hops");
        QTest::addColumn<int>("expectedMessage");
        QTest::addRow("one redirect") << 1 << 5;
        QTest::addRow("five redirects") << 5 << 5;
        // Five redirects are followed and the sixth is not, although /hop6 would answer with a
        // newer version.
        QTest::addRow("six redirects") << 6 << 2;
    }

    void followsRedirectsButNotEndlessly()
    {
        QFETCH(int, hops);
        QFETCH(int, expectedMessage);
        // The version file redirects to /hop1, /hop1 to /hop2, ... and the last hop answers.
        for (int i = 0; i < hops; ++i) {
            const QString from = i == 0 ? VersionPath : QStringLiteral("/hop%1").arg(i);
            m_server->answer(
                from,
                {Answer::Kind::Reply, 302, {}, {{"Location", "/hop" + QByteArray::number(i + 1)}}});
        }
        m_server->answer(QStringLiteral("/hop%1").arg(hops),
                         {Answer::Kind::Reply, 200, "header\n" + versionLine("20140916"), {}});

        QCOMPARE(check(QMessageBox::Cancel), QStringList{message(expectedMessage)});
    }

    void failsCleanlyWithoutAnAnswer_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addRow("refused connection") << "refused";
        QTest::addRow("server never answers") << "silent";
        QTest::addRow("body trickles in forever") << "trickle";
    }

    void failsCleanlyWithoutAnAnswer()
    {
        QFETCH(QString, situation);
        if (situation == QLatin1String("refused")) {
            // A port that was free a moment ago and that nobody listens on now.
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost));
            // Read before close(), after which the server no longer reports a port.
            const quint16 port = probe.serverPort();
            probe.close();
            useServer(QStringLiteral("http://127.0.0.1:%1").arg(port));
        } else {
            m_server->answerVersionFile({situation == QLatin1String("silent")
                                             ? Answer::Kind::Silent
                                             : Answer::Kind::Trickle,
                                         200,
                                         {},
                                         {}});
        }
        // Replaces the 10 seconds from init(). It has to stay well below the minute that the
        // trickle lasts, or the body would stop before the client gives up.
        tintora::ui::helpAndUpdateHooks().requestTimeoutMs = 1000;

        QCOMPARE(check(), QStringList{message(2)});
        // The time-out is the whole request's, not the idle time between two packets: the
        // check gave up while the body was still coming in.
        if (situation == QLatin1String("trickle"))
            QTRY_COMPARE(m_server->hangUpsDuringTrickle(), 1);
        // A check that failed must not pass for one that took place, so the planted value is still
        // there.
        QVERIFY(!checkTimeWritten());
    }

    void aSecondClickDuringACheckIsIgnored()
    {
        m_server->answerVersionFile({Answer::Kind::Silent, 200, {}, {}});
        tintora::ui::helpAndUpdateHooks().requestTimeoutMs = 1000;
        bool secondReturned = false;
        // At 200 ms the first check is still waiting for its 1000 ms to pass, so this click
        // arrives inside the event loop of the first. The captured locals are still alive because
        // check() has not returned.
        QTimer::singleShot(200, m_frame, [&] {
            m_frame->CheckForUpdateButtonClick(m_frame);
            secondReturned = true;
        });

        // A single message belongs to the first check; together with the single request below it
        // shows that the second click neither reported nor sent anything.
        QCOMPARE(check(), QStringList{message(2)});
        QVERIFY(secondReturned);
        QCOMPARE(m_server->requests().size(), 1);

        // Once over, the next click checks again.
        m_server->answerVersionFile({Answer::Kind::Reply, 200, versionLine("20140915"), {}});
        // The block on further clicks must also be lifted after a check that failed, not just
        // after a good one.
        QCOMPARE(check(), QStringList{message(3)});
    }

    void aSecondCheckReadsTheFirstBodyUntilALanguagePass()
    {
        m_server->answerVersionFile({Answer::Kind::Reply,
                                     200,
                                     "header\n" + versionLine("20140916"),
                                     {{"Set-Cookie", "visit=1; Path=/"}}});
        QCOMPARE(check(QMessageBox::Cancel), QStringList{message(5)});

        m_server->answerVersionFile(
            {Answer::Kind::Reply, 200, "header\n" + versionLine("20140915"), {}});
        // The memo holds "About" and then the two lines of each body, 1 + 2 + 2 = 5. The version
        // is taken from the first body, so the answer is still 5 although the server now offers
        // 20140915.
        QCOMPARE(check(QMessageBox::Cancel), QStringList{message(5)});
        // The second body went below the first one.
        QCOMPARE(m_frame->InformationMemo->lineCount(), 5);
        QVERIFY(m_frame->InformationMemo->lines().last().endsWith("20140915"));

        // The language pass refills the memo with its one line, so the next body comes right after
        // it and its 20140915 gives message 3.
        m_frame->UpdateInterfaceByPreviousLanguage(m_frame);
        QCOMPARE(m_frame->InformationMemo->lineCount(), 1);
        QCOMPARE(check(QMessageBox::Cancel), QStringList{message(3)});

        // Cookies the server set come back with the later requests.
        QCOMPARE(m_server->requests().size(), 3);
        QVERIFY(m_server->requests().at(0).headers.value("cookie").isEmpty());
        // Only name and value travel back; the Path attribute is for the client and is not sent.
        QCOMPARE(m_server->requests().at(1).headers.value("cookie"), QByteArray("visit=1"));
    }

    void yesStartsTheUpdaterByItsPathAndEndsTheProgram()
    {
        m_server->answerVersionFile(
            {Answer::Kind::Reply, 200, "header\n" + versionLine("20150301"), {}});
        // The value is 0x51, and the comparison with 2 at the end shows that the exit replaces all
        // of it, the high bits included.
        m_frame->CurrentColorMode = 0x50 | 1;

        const QStringList texts = check(QMessageBox::Yes);

        QCOMPARE(texts, QStringList{message(5)});
        const QString expected =
            QDir(tintora::platform::helperProgramDirectory()).filePath("Updater");
        QVERIFY(QDir::isAbsolutePath(m_launched.value(0)));
        // The version read from the file is passed on as the single argument, and the program is
        // named by its full path, so the current folder plays no part.
        QCOMPARE(m_launched, (QStringList{expected, QStringLiteral("20150301")}));
        QCOMPARE(m_quits, 1);
        // As with the tray's exit item, a running auto loop gets to end.
        QCOMPARE(m_frame->CurrentColorMode, 2);
    }

    void anUpdaterThatCannotStartIsReportedAndTheProgramStays()
    {
        m_server->answerVersionFile(
            {Answer::Kind::Reply, 200, "header\n" + versionLine("20150301"), {}});
        // Makes the launch hook return false and hand over this text, which must reach the user.
        m_launchError = QStringLiteral("No such file or directory");
        m_frame->CurrentColorMode = 1;

        const QStringList texts = check(QMessageBox::Yes);

        // Yes answers the question, and the failed launch then brings a second box. That one must
        // name both the program, in the platform's spelling of paths, and the reason.
        QCOMPARE(texts.size(), 2);
        QCOMPARE(texts.at(0), message(5));
        QVERIFY2(texts.at(1).contains(QDir::toNativeSeparators(m_launched.value(0))) &&
                     texts.at(1).contains(m_launchError),
                 qPrintable(texts.at(1)));
        QCOMPARE(m_quits, 0);
        // The colour mode is still 1, so the auto loop is told to end only after a launch that
        // worked.
        QCOMPARE(m_frame->CurrentColorMode, 1);
    }

    void cancelStartsNothing()
    {
        m_server->answerVersionFile(
            {Answer::Kind::Reply, 200, "header\n" + versionLine("20150301"), {}});
        QCOMPARE(check(QMessageBox::Cancel), QStringList{message(5)});
        QVERIFY(m_launched.isEmpty());
        QCOMPARE(m_quits, 0);
    }

    // Exit while the server keeps silent: the check ends at once, without its message, and the
    // program finishes (the window is built afresh for the tests after this one).
    void exitEndsARunningCheck()
    {
        m_server->answerVersionFile({Answer::Kind::Silent, 200, {}, {}});
        // Far longer than the test may take: a check that ran into it would show message 2.
        tintora::ui::helpAndUpdateHooks().requestTimeoutMs = 600000;
        QSignalSpy finished(m_form.get(), &TTintoraForm::finished);
        // Queued before check() blocks and run by the event loop inside it. QTRY_COMPARE keeps
        // processing events until the server has the request, so the exit meets a check that is
        // really waiting.
        QTimer::singleShot(0, m_form.get(), [this] {
            // Once the request is on its way.
            QTRY_COMPARE(m_server->requests().size(), 1);
            m_form->CloseMenuItemClick(m_form.get());
        });

        QCOMPARE(check(), QStringList{});
        QTRY_COMPARE(finished.count(), 1);
        QVERIFY(!checkTimeWritten());

        // The ended form is destroyed before its successor is built. m_frame has to follow, since
        // init(), check() and the quit hook all go through it.
        m_form.reset();
        m_form = std::make_unique<TTintoraForm>(nullptr, 0);
        m_frame = m_form->TintoraFrame1;
    }

    // Last: the program really ends here.
    void yesEndsTheProgramThroughTheMainWindowsExit()
    {
        m_server->answerVersionFile(
            {Answer::Kind::Reply, 200, "header\n" + versionLine("20150301"), {}});
        // The reset brings back the real way of quitting, which this test is about. The launch
        // hook is replaced afterwards, because the reset would wipe it and a real updater would be
        // started.
        tintora::ui::resetHelpAndUpdateHooks();
        auto& hooks = tintora::ui::helpAndUpdateHooks();
        hooks.launch = [this](const QString& program, const QStringList& args, QString*) {
            m_launched = QStringList{program} + args;
            return true;
        };
        QSignalSpy finished(m_form.get(), &TTintoraForm::finished);

        QCOMPARE(check(QMessageBox::Yes), QStringList{message(5)});
        QCOMPARE(m_launched.size(), 2);
        QVERIFY(!m_form->isEnding()); // posted: the click handler returns first
        // Keeps the event loop turning until the posted exit has run, which cannot happen while
        // the test just goes on.
        QTRY_COMPARE(finished.count(), 1);
        QVERIFY(m_form->isEnding());
    }
};

TINTORA_TEST_MAIN(TestHelpUpdateCheck, QApplication)
#include "tst_helpUpdateCheck.moc"
