// The command-line commands to a running copy, over the program's D-Bus interface.
#include "TintoraCommands.h"

#include "DesktopNightLight.h"
#include "TintoraBus.h"
#include "TintoraProxy.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusServiceWatcher>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <cmath>
#include <cstring>

namespace tintora::bus {

namespace {

// A running copy answers at once unless it is in the middle of its start (the greeting alone
// takes 2.5 s) or of a long monitor command; the bus's own limit is 25 s.
constexpr int CallTimeoutMs = 25000;
// A copy that is alive answers a ping at once, also while it writes to its monitors.
constexpr int PingTimeoutMs = 5000;
// Exit waits for a monitor command in progress to return.
constexpr int QuitWaitMs = 30000;

QString service()
{
    return QString::fromLatin1(ServiceName);
}

// The value of an option given as "--name VALUE" or "--name=VALUE" at argv[*i]; *i moves past
// it. Null when argv[*i] is not that option; an empty value when the value is missing.
std::optional<QString> optionValue(int argc, char** argv, int* i, const char* name)
{
    // The name has to match whole. For "--mode" the length is 6, so "--mode=auto" has '=' at index
    // 6 and gives "auto", while "--model" has 'l' there and is left for others. "--mode=" gives an
    // empty value, the same as a missing one.
    const char* arg = argv[*i];
    const std::size_t length = std::strlen(name);
    if (std::strncmp(arg, name, length) != 0)
        return std::nullopt;
    if (arg[length] == '=')
        return QString::fromLocal8Bit(arg + length + 1);
    if (arg[length] != '\0')
        return std::nullopt;
    if (*i + 1 >= argc)
        return QString();
    // The next argument is the value whatever it looks like: "--mode --show" takes "--show" as the
    // mode, and choiceOption then reports it as unknown. *i moves only here, so an argument that
    // does not match can be tried against the next option.
    ++*i;
    return QString::fromLocal8Bit(argv[*i]);
}

// A value shown in a message: bounded, and without control characters that could rewrite the
// terminal.
QString shown(const QString& value, int length = 64)
{
    // Cut before the replacement, which swaps one character for one, so the result never exceeds
    // length. A newline, tab or escape character comes out as '?'.
    QString text = value.left(length);
    for (QChar& c : text)
        if (c.category() == QChar::Other_Control)
            c = QLatin1Char('?');
    return text;
}

// Present (true) or gone (false): waits for the name's owner to become so, up to timeoutMs.
bool waitForName(QDBusConnection bus, bool present, int timeoutMs)
{
    // Only the wanted direction is watched, so of the two signals connected below just the
    // matching one can fire and end the loop.
    QDBusServiceWatcher watcher(service(), bus,
                                present ? QDBusServiceWatcher::WatchForRegistration
                                        : QDBusServiceWatcher::WatchForUnregistration);
    QEventLoop loop;
    QObject::connect(&watcher, &QDBusServiceWatcher::serviceRegistered, &loop, &QEventLoop::quit);
    QObject::connect(&watcher, &QDBusServiceWatcher::serviceUnregistered, &loop, &QEventLoop::quit);
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    // Asked after the watch began, so that a change in between is not missed.
    if (bus.interface()->isServiceRegistered(service()).value() == present)
        return true;
    limit.start(timeoutMs);
    loop.exec();
    // The loop ends on the signal or on the time limit, and neither is taken as the answer: the
    // bus is asked again. A name that was released and taken once more in between therefore counts
    // as present.
    return bus.interface()->isServiceRegistered(service()).value() == present;
}

// A dictionary inside a variant can still be in its marshalled form, as QDBusArgument, or already
// be a map; both are read. A missing key arrives as an invalid variant and gives an empty map.
QVariantMap mapOf(const QVariant& value)
{
    if (value.canConvert<QDBusArgument>())
        return qdbus_cast<QVariantMap>(value.value<QDBusArgument>());
    return value.toMap();
}

// The elements of an array value, widened to uint so that callers handle one type. A value that is
// missing or of another type gives an empty list, which lineFor reads as "no reading yet" and
// statusJson writes as [].
QList<uint> numbers(const QVariant& value)
{
    QList<uint> list;
    if (value.canConvert<QDBusArgument>()) {
        // Being const matters: QDBusArgument has non-const overloads such as endArray that write,
        // and a const object picks the reading ones.
        const QDBusArgument argument = value.value<QDBusArgument>();
        argument.beginArray();
        while (!argument.atEnd()) {
            QVariant element = argument.asVariant();
            list << element.toUInt();
        }
        argument.endArray();
        return list;
    }
    // Lists that are already unpacked are matched by their exact type. A list of ushort needs its
    // own branch because its elements have to be copied one by one into the uint list.
    if (value.metaType() == QMetaType::fromType<QList<uint>>())
        return value.value<QList<uint>>();
    if (value.metaType() == QMetaType::fromType<QList<ushort>>())
        for (ushort n : value.value<QList<ushort>>())
            list << n;
    return list;
}

// One display's line for statusText. Mode and preset come from status, as they are shared by all
// displays; the rest comes from the display's own dictionary. Parts that depend on optional keys
// are dropped or replaced by words, so a sparse dictionary still gives a full sentence.
QString lineFor(const Status& status, const QVariantMap& display)
{
    QStringList parts;
    parts << QStringLiteral("%1, serial %2")
                 .arg(display.value(QStringLiteral("name")).toString(),
                      display.value(QStringLiteral("serial")).toString());
    const QString connector = display.value(QStringLiteral("connector")).toString();
    if (!connector.isEmpty())
        parts << QStringLiteral("on %1").arg(connector);
    parts << QStringLiteral("mode %1").arg(status.mode);
    parts << QStringLiteral("preset %1")
                 .arg(status.preset.isEmpty() ? QStringLiteral("none") : status.preset);
    // The sensor's numbers decide whether there is a reading at all. Without them lux and cct are
    // not looked at, since a missing key would read as 0 and print as a real "0.0 lx".
    const bool read = !numbers(display.value(QStringLiteral("sensor"))).isEmpty();
    if (read) {
        parts << QStringLiteral("%1 lx").arg(display.value(QStringLiteral("lux")).toDouble(), 0,
                                             'f', 1);
        // A cct of 0 or less, which a missing key gives too, stands for unknown. Otherwise it is
        // rounded to whole kelvins: 6503.6 prints as "6504 K".
        const double cct = display.value(QStringLiteral("cct")).toDouble();
        parts << (cct > 0 ? QStringLiteral("%1 K").arg(std::lround(cct))
                          : QStringLiteral("colour temperature unknown"));
    } else {
        parts << QStringLiteral("no reading yet");
    }
    parts << (display.value(QStringLiteral("answering")).toBool()
                  ? QStringLiteral("answering")
                  : QStringLiteral("not answering"));
    const QString written = display.value(QStringLiteral("matrixWritten")).toString();
    parts << (written.isEmpty() ? QStringLiteral("no matrix written yet")
                                : QStringLiteral("matrix written %1").arg(written));
    QString line = QStringLiteral("Display %1: %2")
                       .arg(display.value(QStringLiteral("index")).toUInt())
                       .arg(parts.join(QStringLiteral(", ")));
    // The reason in a clause of its own: its words have commas of their own.
    const QVariantMap last = mapOf(display.value(QStringLiteral("lastWrite")));
    // The time is parsed as ISO text and printed in local time without the day: 10:05 UTC shows as
    // 12:05 at UTC+2. An empty or unreadable time gives an invalid QDateTime, and the clause below
    // is left out.
    const QDateTime when =
        QDateTime::fromString(last.value(QStringLiteral("time")).toString(), Qt::ISODate);
    const QString detail = last.value(QStringLiteral("detail")).toString();
    if (when.isValid() && !detail.isEmpty())
        line += QStringLiteral("; last written %1: %2")
                    .arg(when.toLocalTime().toString(QStringLiteral("HH:mm")), shown(detail, 200));
    // A missing key is kept apart from a count of zero: without the key nothing is added, with 0
    // the line ends in "; 0 writes today".
    if (display.contains(QStringLiteral("writesToday"))) {
        const uint today = display.value(QStringLiteral("writesToday")).toUInt();
        line += today == 1 ? QStringLiteral("; 1 write today")
                           : QStringLiteral("; %1 writes today").arg(today);
    }
    return line;
}

// lastWrite as --status --json gives it: null before the first write.
QJsonValue lastWriteJson(const QVariantMap& display)
{
    // A missing lastWrite gives an empty map and so an empty time, which ends up as null just like
    // a display not written yet. The time is passed on as received, not parsed as lineFor does.
    const QVariantMap last = mapOf(display.value(QStringLiteral("lastWrite")));
    const QString time = last.value(QStringLiteral("time")).toString();
    if (time.isEmpty())
        return QJsonValue(QJsonValue::Null);
    return QJsonObject{{QStringLiteral("time"), time},
                       {QStringLiteral("reason"), last.value(QStringLiteral("reason")).toString()},
                       {QStringLiteral("detail"), last.value(QStringLiteral("detail")).toString()}};
}

// The desktop's night light, when there is one: a line of its own.
QString nightLightLine(const QVariantMap& map)
{
    const core::NightLightState state = core::NightLightState::fromMap(map);
    if (state.desktop == core::NightLightState::Desktop::None)
        return {};
    // None has returned above, so every desktop but Gnome prints as KDE here; a further desktop
    // needs a branch of its own.
    const QString desktop = state.desktop == core::NightLightState::Desktop::Gnome
                                ? QStringLiteral("GNOME")
                                : QStringLiteral("KDE");
    QString what;
    if (state.active)
        what = QStringLiteral("warming the screen too");
    else if (state.paused)
        what = QStringLiteral("paused");
    else
        what = QStringLiteral("not warming the screen");
    // The temperature is added to whichever state was chosen, for example "paused (3500 K)"; 0 or
    // less adds nothing.
    if (state.temperature > 0)
        what += QStringLiteral(" (%1 K)").arg(state.temperature);
    return QStringLiteral("Desktop night light (%1): %2").arg(desktop, what);
}

// The options that choose by name.
struct ChoiceOption
{
    const char* name;
    // A reference to one of the constants in TintoraBus.h, which last as long as the program, so
    // the table can hold it without a copy.
    const NamedChoice& choice;
    Command::Kind kind;
};
// A new row makes an option parse, but its kind also needs a case in both switches of send, and
// its name belongs in the "one command at a time" message of takeCommand.
const ChoiceOption ChoiceOptions[] = {{"--mode", ModeChoice, Command::Mode},
                                      {"--preset", PresetChoice, Command::Preset}};

// The command --mode or --preset at argv[*i] gives (*i moves past its value). Null when argv[*i]
// is neither; a command of kind None, with the error, when the value names no mode or preset.
std::optional<Command> choiceOption(int argc, char** argv, int* i, QString* error)
{
    for (const ChoiceOption& option : ChoiceOptions) {
        const auto value = optionValue(argc, argv, i, option.name);
        if (!value)
            continue;
        const NamedChoice& choice = option.choice;
        const auto chosen = choice.fromName(*value);
        // The json flag stays false here; takeCommand sets it once all arguments are read.
        if (chosen)
            return Command{option.kind, *chosen, false};
        const QString what = QString::fromLatin1(choice.what);
        *error = value->isEmpty()
                     ? QStringLiteral("%1 needs a %2: %3")
                           .arg(QString::fromLatin1(option.name), what, choice.accepted())
                     : QStringLiteral("unknown %1 '%2' (the %1s are %3)")
                           .arg(what, shown(*value), choice.accepted());
        return Command();
    }
    return std::nullopt;
}

} // namespace

// Takes this program's commands out of argv and leaves the other arguments, in their order, for
// later parsing. True with kind None means that no command was given; false means that error holds
// the message.
bool takeCommand(int& argc, char** argv, Command* command, QString* error)
{
    *command = Command();
    bool json = false;
    // The next free slot in argv; argv[0] stays. It never passes i, so moving an argument down
    // cannot overwrite one not yet read. With "prog --mode auto -x", "-x" moves from index 3 to 1,
    // argc becomes 2 and argv[2] is null.
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        Command found;
        if (const auto chosen = choiceOption(argc, argv, &i, error)) {
            // Kind None marks a bad value, and choiceOption has already filled in error.
            if (chosen->kind == Command::None)
                return false;
            found = *chosen;
        } else if (std::strcmp(argv[i], "--show") == 0) {
            found.kind = Command::Show;
        } else if (std::strcmp(argv[i], "--quit") == 0) {
            found.kind = Command::Quit;
        } else if (std::strcmp(argv[i], "--status") == 0) {
            found.kind = Command::Status;
        } else if (std::strcmp(argv[i], "--json") == 0) {
            // Only noted here and checked after the loop, so "--json --status" and "--status
            // --json" mean the same. It is not a command, so it does not count against the limit
            // of one.
            json = true;
            continue;
        } else {
            argv[kept++] = argv[i];
            continue;
        }
        // Any second command is refused, the same one repeated included: "--show --show" fails.
        if (command->kind != Command::None) {
            *error = QStringLiteral("one command at a time (--mode, --preset, --show, --quit or "
                                    "--status)");
            return false;
        }
        *command = found;
    }
    // argc changes only after every argument was accepted. A return from inside the loop leaves
    // the old argc with an argv that may be partly shifted, so parsing should not go on after
    // false.
    argc = kept;
    argv[argc] = nullptr;
    if (json && command->kind != Command::Status) {
        *error = QStringLiteral("--json goes with --status only");
        return false;
    }
    command->json = json;
    return true;
}

// Carries one command to the running copy and blocks until the outcome is known. Quit can take
// longest: up to 5 s for the ping, 25 s for the call and 30 s for the name to go, about a minute
// in all. why is set for NoBus and Failed, not for NotRunning.
Delivery send(const Command& command, QString* why)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        *why = bus.lastError().message();
        return Delivery::NoBus;
    }
    // Asked before any call is made, because a message to a name without an owner can make the bus
    // start a program registered for it.
    if (!bus.interface()->isServiceRegistered(service()).value())
        return Delivery::NotRunning;

    // Kinds that are not sent, None and Status, stop here before anything goes out. The second
    // switch relies on this: its default branch can only be Quit.
    switch (command.kind) {
    case Command::Mode:
    case Command::Preset:
    case Command::Show:
    case Command::Quit:
        break;
    default:
        *why = QStringLiteral("nothing to send");
        return Delivery::Failed;
    }
    // A copy that does not answer (stopped, hung) is told nothing: it would carry the command
    // out once it goes on, long after this start has reported it failed.
    const QDBusMessage ping = bus.call(
        QDBusMessage::createMethodCall(service(), QString::fromLatin1(ObjectPath),
                                       QStringLiteral("org.freedesktop.DBus.Peer"),
                                       QStringLiteral("Ping")),
        QDBus::Block, PingTimeoutMs);
    if (ping.type() == QDBusMessage::ErrorMessage) {
        // The copy can leave the bus between the check above and the ping; that counts as not
        // running, not as a failure.
        if (ping.errorName() == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown"))
            return Delivery::NotRunning;
        *why = QStringLiteral("it does not answer (%1)").arg(ping.errorMessage());
        return Delivery::Failed;
    }
    TintoraProxy running(service(), QString::fromLatin1(ObjectPath), bus);
    running.setTimeout(CallTimeoutMs);
    QDBusPendingReply<> pending;
    switch (command.kind) {
    case Command::Mode:
        // The parsed number is turned back into its word, because the interface takes text. The
        // copy thus gets the standard spelling, whatever case the user typed.
        pending = running.SetMode(modeName(command.value));
        break;
    case Command::Preset:
        pending = running.SetPreset(presetName(command.value));
        break;
    case Command::Show:
        pending = running.ShowWindow();
        break;
    default:
        pending = running.Quit();
        break;
    }
    // Blocks until the answer, an error or the timeout set on the proxy. An error is not acted on
    // yet, since for Quit it may only mean that the copy ended before answering.
    pending.waitForFinished();
    const QDBusMessage reply = pending.reply();
    if (command.kind == Command::Quit) {
        // Exit ends the copy once a monitor command in progress has returned; a copy that went
        // away before its answer reached us has done what was asked as well.
        if (waitForName(bus, false, QuitWaitMs))
            return Delivery::Done;
        *why = reply.type() == QDBusMessage::ErrorMessage
                   ? reply.errorMessage()
                   : QStringLiteral("Tintora took the request but is still running");
        return Delivery::Failed;
    }
    if (reply.type() == QDBusMessage::ErrorMessage) {
        *why = reply.errorMessage();
        // The name's owner vanished after the ping. Other errors, a refusal by the copy among
        // them, are Failed with the copy's own message in why.
        return reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown")
                   ? Delivery::NotRunning
                   : Delivery::Failed;
    }
    return Delivery::Done;
}

// False at once without a session bus, otherwise true as soon as the name has an owner, or false
// after timeoutMs. An owned name does not yet mean that the copy answers calls.
bool waitForRunningCopy(int timeoutMs)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    return bus.isConnected() && waitForName(bus, true, timeoutMs);
}

// Reads all properties with a single GetAll, so they come from one answer. status is written only
// after a good reply and keeps its former content on any other outcome. No ping goes first: a read
// that is carried out late changes nothing in the copy.
Delivery readStatus(Status* status, QString* why)
{
    // Tells QtDBus how to marshal a list of dictionaries, the type of Displays. Registering it
    // again on a later call does no harm.
    qDBusRegisterMetaType<QList<QVariantMap>>();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        *why = bus.lastError().message();
        return Delivery::NoBus;
    }
    if (!bus.interface()->isServiceRegistered(service()).value())
        return Delivery::NotRunning;
    QDBusMessage call = QDBusMessage::createMethodCall(
        service(), QString::fromLatin1(ObjectPath),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("GetAll"));
    call << QString::fromLatin1(TintoraProxy::staticInterfaceName());
    const QDBusMessage reply = bus.call(call, QDBus::Block, CallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        *why = reply.errorMessage();
        return reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown")
                   ? Delivery::NotRunning
                   : Delivery::Failed;
    }
    // A property missing from the reply is no error: it reads as empty text, false or an empty
    // list.
    const QVariantMap all = qdbus_cast<QVariantMap>(reply.arguments().first());
    status->mode = all.value(QStringLiteral("Mode")).toString();
    status->preset = all.value(QStringLiteral("Preset")).toString();
    status->linked = all.value(QStringLiteral("Linked")).toBool();
    const QVariant displays = all.value(QStringLiteral("Displays"));
    // Like mapOf, this accepts the value both still marshalled and already unpacked.
    status->displays = displays.canConvert<QDBusArgument>()
                           ? qdbus_cast<QList<QVariantMap>>(displays.value<QDBusArgument>())
                           : displays.value<QList<QVariantMap>>();
    const QVariant nightLight = all.value(QStringLiteral("DesktopNightLight"));
    status->desktopNightLight = nightLight.canConvert<QDBusArgument>()
                                    ? qdbus_cast<QVariantMap>(nightLight.value<QDBusArgument>())
                                    : nightLight.toMap();
    return Delivery::Done;
}

// The text of --status: a line for each display, then one for the desktop's night light if there
// is one, with a newline at the end. Without displays a single line still gives mode and preset.
// The linked state appears only in the JSON form.
QString statusText(const Status& status)
{
    QStringList lines;
    for (const QVariantMap& display : status.displays)
        lines << lineFor(status, display);
    if (lines.isEmpty())
        lines << QStringLiteral("No corrected display: mode %1, preset %2")
                     .arg(status.mode,
                          status.preset.isEmpty() ? QStringLiteral("none") : status.preset);
    const QString nightLight = nightLightLine(status.desktopNightLight);
    if (!nightLight.isEmpty())
        lines << nightLight;
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

// The JSON of --status --json. Every key is written for every display, so a reader need not test
// for them: absent values become empty text, false, 0, [] or null.
QByteArray statusJson(const Status& status)
{
    QJsonArray displays;
    for (const QVariantMap& display : status.displays) {
        QJsonArray sensor, matrix;
        // The cast is needed: QJsonValue has no constructor for uint, and the conversion would be
        // ambiguous between its int, qint64 and double ones.
        for (uint n : numbers(display.value(QStringLiteral("sensor"))))
            sensor.append(qint64(n));
        for (uint n : numbers(display.value(QStringLiteral("matrix"))))
            matrix.append(qint64(n));
        const QString written = display.value(QStringLiteral("matrixWritten")).toString();
        displays.append(QJsonObject{
            {QStringLiteral("index"), qint64(display.value(QStringLiteral("index")).toUInt())},
            {QStringLiteral("name"), display.value(QStringLiteral("name")).toString()},
            {QStringLiteral("serial"), display.value(QStringLiteral("serial")).toString()},
            {QStringLiteral("connector"), display.value(QStringLiteral("connector")).toString()},
            {QStringLiteral("answering"), display.value(QStringLiteral("answering")).toBool()},
            {QStringLiteral("sensor"), sensor},
            {QStringLiteral("lux"), display.value(QStringLiteral("lux")).toDouble()},
            {QStringLiteral("cct"), display.value(QStringLiteral("cct")).toDouble()},
            {QStringLiteral("matrix"), matrix},
            {QStringLiteral("matrixWritten"),
             written.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(written)},
            {QStringLiteral("lastWrite"), lastWriteJson(display)},
            {QStringLiteral("writesToday"),
             qint64(display.value(QStringLiteral("writesToday")).toUInt())}});
    }
    const core::NightLightState nightLight =
        core::NightLightState::fromMap(status.desktopNightLight);
    const QJsonValue nightLightValue =
        nightLight.desktop == core::NightLightState::Desktop::None
            ? QJsonValue(QJsonValue::Null)
            : QJsonValue(
                  QJsonObject{{QStringLiteral("desktop"), nightLight.desktopName()},
                              {QStringLiteral("active"), nightLight.active},
                              {QStringLiteral("temperature"), qint64(nightLight.temperature)},
                              {QStringLiteral("paused"), nightLight.paused}});
    // QJsonObject keeps its keys sorted, so the output does not follow the order written here.
    const QJsonObject object{{QStringLiteral("mode"), status.mode},
                             {QStringLiteral("preset"), status.preset},
                             {QStringLiteral("linked"), status.linked},
                             {QStringLiteral("displays"), displays},
                             {QStringLiteral("desktopNightLight"), nightLightValue}};
    // The compact form is a single line without an end of its own, so the newline is added.
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

} // namespace tintora::bus
