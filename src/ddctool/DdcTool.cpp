// tintora-ddc commands: detect, sensor, matrix, preset, identity and brightness.
#include "DdcTool.h"

#include "ColourModel.h"
#include "MonitorLink.h"
#include "Presets.h"

#include <QTextStream>

#include <charconv>
#include <cmath>
#include <string>

namespace tintora {

namespace {

// Runs one command line of the monitor tool from its text to an exit status. The target options
// are taken out first and checked against the command, then the command checks its own arguments,
// and after that a LinkSession opens the monitor link. The session must exist before displays are
// looked up or messages sent, and its destructor closes the link on every way out. Commands
// address a display by its place n in the corrected list, which differs from the index that detect
// prints; LinkSession::target translates one into the other. Results go to out, messages about
// failures to err.
const char* const Usage =
    "Usage: tintora-ddc COMMAND [ARGUMENTS] [--display N]\n"
    "\n"
    "Talks to a Varnell monitor over DDC/CI through the same monitor link as Tintora, and\n"
    "writes the same DDC/CI log (IIC_Log.txt in ~/.local/state/tintora, or in a writable\n"
    "program folder such as a build's bin when run from there).\n"
    "\n"
    "Commands:\n"
    "  detect               list every display found (index, handle, manufacturer, product\n"
    "                       code, monitor name, serial number, connector, whether it answers\n"
    "                       DDC/CI); '*' marks the first Varnell display (the one the other\n"
    "                       commands use by default), '+' every other Varnell display that\n"
    "                       Tintora corrects. Displays past the tenth are listed as ignored.\n"
    "                       Then, with real monitors, every display bus looked at: connector,\n"
    "                       bus and adapter name, device, accessible or why not, EDID found,\n"
    "                       DDC/CI answered; and what to do when the monitor's bus cannot be\n"
    "                       used\n"
    "  sensor               read the four ambient sensor channels (R, G, B, luminance) once\n"
    "  matrix R G B L [--write]\n"
    "                       compute the colour matrix for sensor counts R, G, B (0 to 65535)\n"
    "                       and luminance L (0 to 65535, ten counts a lux) at white 200; print\n"
    "                       its rows and the nine values sent; with --write, send them\n"
    "  preset CODE [--all]  write one of the nine presets: 0-2 at 1 lux, 5-7 at 64 lux,\n"
    "                       10-12 at 350 lux, each for illuminant A, D50 and D65 in that order\n"
    "  identity [--all]     write the identity matrix (no colour adaptation)\n"
    "  brightness N         set the brightness (VCP 0x10) to N, 0 to 255\n"
    "  -h, --help           show this text\n"
    "\n"
    "Options:\n"
    "  --display N          talk to display N (the index detect prints; a '*' or '+' display)\n"
    "                       instead of the first Varnell display\n"
    "  --all                preset and identity only: write to every Varnell display\n"
    "\n"
    "Environment: TINTORA_DDC_BACKEND=sim uses simulated displays (TINTORA_SIM_DISPLAYS,\n"
    "TINTORA_SIM_AMBIENT, TINTORA_SIM_SERIALS, TINTORA_SIM_FAULTS); the default talks to real monitors through\n"
    "/dev/i2c-*, which needs the i2c-dev kernel module and access to the devices (Tintora's\n"
    "package sets up both: the active local session, and the group i2c where it exists).\n"
    "\n"
    "Exit status: 0 success; 1 no supported display or a failed transfer; 2 bad arguments.\n";

// Whole-text decimal parsing: no sign, no spaces, no trailing characters.
bool parseInt(const QString& text, long long low, long long high, long long& value)
{
    // from_chars would take a minus sign, so signs are refused up front. It also stops quietly at
    // the first character that does not fit, hence the test that it reached the end: "12x" is
    // refused, though value may already hold 12. A number too big for long long comes back as an
    // error in ec.
    const std::string s = text.toStdString();
    if (s.empty() || s[0] == '+' || s[0] == '-')
        return false;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    return ec == std::errc() && end == s.data() + s.size() && value >= low && value <= high;
}

bool parseNumber(const QString& text, double low, double high, double& value)
{
    const std::string s = text.toStdString();
    if (s.empty() || s[0] == '+' || s[0] == '-')
        return false;
    // The fixed format knows no exponent, so "1e3" stops at the e and is refused. It still reads
    // "inf" and "nan", which the isfinite test below turns away.
    const auto [end, ec] =
        std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::fixed);
    return ec == std::errc() && end == s.data() + s.size() && std::isfinite(value) &&
           value >= low && value <= high;
}

QString hexHandle(DDCHandle handle)
{
    return QString::asprintf("0x%08X", static_cast<unsigned>(handle));
}

void printMatrix(const double m[3][3], QTextStream& out)
{
    for (int i = 0; i < 3; ++i)
        out << QString::fromStdString(GainRowText(m[i])) << '\n';
    // These are the values as the monitor gets them, after scaling, printed in groups of three: a
    // semicolon goes before the values at 3 and 6, where the next output colour begins.
    unsigned short values[9];
    MatrixWireValues(m, MatrixScale, values);
    out << "Values sent (output R, G, B; inputs R, G, B each):";
    for (int i = 0; i < 9; ++i)
        out << (i == 0 ? " " : i % 3 == 0 ? "; " : ", ") << values[i];
    out << '\n';
}

// Why the monitor's display bus cannot be used, and what to do (DDC_PROBLEM_* values).
QString problemText(int problem, const QString& detail)
{
    // An empty result means there is nothing to say, and reportProblem then prints nothing. What
    // detail holds depends on the problem: a device in some sentences, a connector in others.
    switch (problem) {
    case DDC_PROBLEM_NO_PERMISSION:
        return QString("no permission to use %1. Tintora's package installs a udev rule that gives "
                       "the display buses to the user of the active local session, and to the "
                       "group i2c where that group exists (for SSH, a session in the background, "
                       "or a system without logind): 'sudo groupadd --system i2c', 'sudo usermod "
                       "-aG i2c $USER', 'sudo udevadm trigger --subsystem-match=i2c-dev', then "
                       "log out and in again. Without the package, copy its rule "
                       "60-tintora-i2c.rules to /etc/udev/rules.d first.")
            .arg(detail);
    case DDC_PROBLEM_NO_DRIVER:
        return "the i2c-dev kernel module is not loaded: run 'sudo modprobe i2c-dev' (Tintora's "
               "package loads it at every start through /lib/modules-load.d).";
    case DDC_PROBLEM_BUS_BUSY:
        // The wait is kept in milliseconds; the whole-number division drops any part of a second.
        return QString("%1 is in use by another program (gave up after %2 seconds); close the "
                       "other program that controls the monitor, or try again.")
            .arg(detail)
            .arg(BusyWaitMs / 1000);
    case DDC_PROBLEM_NO_BUS:
        return QString("no display bus reaches the monitor on %1 (a dock that does not pass "
                       "DDC/CI, or a DisplayLink dock whose service is not running?); connect it "
                       "directly.")
            .arg(detail);
    case DDC_PROBLEM_NO_ANSWER:
        return QString("the monitor on %1 does not answer DDC/CI: switch DDC/CI on in its "
                       "on-screen menu.")
            .arg(detail);
    case DDC_PROBLEM_ASLEEP:
        return QString("the monitor on %1 is asleep or switched off; wake it and try again.")
            .arg(detail);
    case DDC_PROBLEM_NOT_YET:
        return QString("%1 is not accessible yet: udev has not granted it since it was made a "
                       "moment ago; try again in a few seconds.")
            .arg(detail);
    default:
        return QString();
    }
}

// Says why the monitor's bus cannot be used, when the library knows: the n-th corrected
// display's (each its own), or with n < 0 the selected display's, else the enumeration's.
void reportProblem(QTextStream& err, int n = -1)
{
    std::string detail;
    // Both calls fill detail as they return the problem, so the text can be built only after them.
    const int problem = n < 0 ? MonitorProblem(detail) : ProblemOfCorrected(n, detail);
    const QString text = problemText(problem, QString::fromStdString(detail));
    if (!text.isEmpty())
        err << "tintora-ddc: " << text << '\n';
}

// The monitor link for one command, brought up as the program does it and closed afterwards.
class LinkSession
{
public:
    explicit LinkSession(const QString& logPath)
    {
        // The converted path is a temporary that lives until this statement ends, so its pointer
        // is good for the length of the call only.
        StartMonitorLink(logPath.toLocal8Bit().constData());
    }
    // The displays past the table, listed by detect only: asked for before anything else
    // touches the enumeration.
    std::vector<DDCHandle> pastTable() const
    {
        // With fewer than MaxDisplays in the table nothing can have been left over, so the further
        // lookup is skipped.
        return DisplayCount >= MaxDisplays ? DisplaysPastTable() : std::vector<DDCHandle>{};
    }
    // Fills the shared CorrectedDisplays list that target(), detect and the writes to all displays
    // go through, so it has to run before they read the list.
    void findCorrected() const { FindCorrectedDisplays(DisplayCount); }
    // The corrected display a command goes to: the one detect numbers display (-1: the
    // first); false, with a message, when display is not a corrected display.
    bool target(int display, int& n, QTextStream& err) const
    {
        // Without --display the first corrected display is meant, and the list need not be built.
        // This path succeeds even when no display was found, which is why callers run
        // requireDisplay first.
        n = 0;
        if (display < 0)
            return true;
        findCorrected();
        // n becomes the place in the list, not the number the user typed: if the list holds the
        // displays 1 and 3, then --display 3 gives n = 1.
        for (int i = 0; i < CorrectedDisplays.count(); ++i)
            if (CorrectedDisplays[i].index == display) {
                n = i;
                return true;
            }
        err << "tintora-ddc: display " << display
            << " is not a Varnell display that Tintora corrects (see 'tintora-ddc detect')\n";
        return false;
    }
    // Pairs with the start in the constructor. Copying is deleted below, as a copy would close the
    // same link a second time.
    ~LinkSession() { CloseMonitorLink(); }
    LinkSession(const LinkSession&) = delete;
    LinkSession& operator=(const LinkSession&) = delete;

    bool requireDisplay(QTextStream& err) const
    {
        // A negative SelectedDisplay means that no supported display was found. The message tells
        // apart the case where there are displays but none is supported from the case where there
        // are none at all.
        if (SelectedDisplay >= 0)
            return true;
        err << "tintora-ddc: no supported Varnell display found"
            << (DisplayCount == 0 ? " (no display answered at all)" : "") << '\n';
        reportProblem(err);
        return false;
    }
};

int sendMatrix(const double m[3][3], int n, QTextStream& out, QTextStream& err)
{
    // The matrix is packed into one message of fixed size and sent as a whole. A result other than
    // 0 is a failure, and the problem is then looked up for this same n, so that the advice fits
    // the display that refused.
    unsigned char message[MatrixMessageSize];
    BuildMatrixMessage(m, MatrixScale, message);
    const int result = SendMonitorCommandTo(n, message, MatrixMessageSize);
    if (result != 0) {
        err << "tintora-ddc: the matrix write to display " << CorrectedIndex(n)
            << " failed (helper result " << result << ")\n";
        reportProblem(err, n);
        return DdcToolFailed;
    }
    out << "Matrix written to display " << CorrectedIndex(n) << ".\n";
    return DdcToolOk;
}

// The matrix to the chosen display, or with all to every corrected display (each tried; the
// result fails when one write failed).
int sendMatrixTo(const LinkSession& link, const double m[3][3], int display, bool all,
                 QTextStream& out, QTextStream& err)
{
    // This has to precede target(), which accepts a missing --display without looking whether
    // there is a display.
    if (!link.requireDisplay(err))
        return DdcToolFailed;
    int n = 0;
    if (!link.target(display, n, err))
        return DdcToolFailed;
    if (!all)
        return sendMatrix(m, n, out, err);
    // target() returns early when no --display was given, so the list may not have been built yet;
    // CorrectedCount() is read from here on.
    link.findCorrected();
    // The status can only go from success to failure: when the first of three writes fails and the
    // other two succeed, all three have been tried and the command still fails.
    int status = DdcToolOk;
    for (int i = 0; i < CorrectedCount(); ++i)
        if (sendMatrix(m, i, out, err) != DdcToolOk)
            status = DdcToolFailed;
    return status;
}

int badArguments(QTextStream& err, const QString& message)
{
    err << "tintora-ddc: " << message << "\nTry 'tintora-ddc --help'.\n";
    return DdcToolBadArguments;
}

int detect(const QString& logPath, QTextStream& out, QTextStream& err)
{
    LinkSession link(logPath);
    // Must come before findCorrected() and the probes below, since the handles past the table are
    // asked for while the enumeration is still untouched.
    const std::vector<DDCHandle> ignored = link.pastTable();
    link.findCorrected();
    // Compares against the index stored in each entry, because a place in the corrected list is
    // not a place in the table of displays.
    const auto corrected = [](int i) {
        for (const CorrectedDisplay& display : CorrectedDisplays)
            if (display.index == i)
                return true;
        return false;
    };
    // Counts the ignored displays too: ten in the table and two past it print 12.
    out << "Displays found: " << DisplayCount + static_cast<int>(ignored.size()) << '\n';
    for (int i = 0; i < DisplayCount; ++i) {
        // One Get VCP Feature (brightness) shows whether the display answers DDC/CI at all.
        const bool answers = ProbeDisplay(DisplayHandles[i]) == 0;
        // The EDID goes into the one shared Edid record that the calls below read. Each display's
        // line must therefore be put together before the next display is read, or it would show
        // another display's name and serial number.
        ReadDisplayEDID(DisplayHandles[i]);
        const std::string connector = DisplayConnector(DisplayHandles[i]);
        // The selected display is tested first, so it gets '*' even though it may be in the
        // corrected list as well.
        out << (i == SelectedDisplay ? "* " : corrected(i) ? "+ " : "  ") << i << "  handle "
            << hexHandle(DisplayHandles[i]) << "  manufacturer "
            << QString::fromLatin1(EdidManufacturer(*Edid).c_str()) << "  product "
            << QString::fromLatin1(EdidProductCode(*Edid).c_str()) << "  name \""
            << QString::fromLatin1(EdidMonitorName(*Edid).c_str()) << "\"  serial "
            << QString::fromLatin1(EdidSerialNumber(*Edid).c_str());
        if (!connector.empty())
            out << "  connector " << QString::fromLocal8Bit(connector.c_str());
        out << "  DDC/CI " << (answers ? "answers" : "no answer") << '\n';
    }
    // Tintora keeps ten displays; the others are named so that nobody wonders why they are
    // left alone.
    for (std::size_t k = 0; k < ignored.size(); ++k) {
        ReadDisplayEDID(ignored[k]);
        // The numbering carries on from the table: with ten displays in it, the first ignored one
        // is shown as 10.
        out << "  " << DisplayCount + static_cast<int>(k) << "  handle " << hexHandle(ignored[k])
            << "  name \"" << QString::fromLatin1(EdidMonitorName(*Edid).c_str())
            << "\"  ignored (Tintora handles the first " << MaxDisplays << " displays)\n";
    }
    // What the library saw of every display bus, for a bug report.
    const QString buses = QString::fromStdString(DisplayBusReport());
    // The report may be empty, and its heading is then left out too.
    if (!buses.isEmpty()) {
        out << "Display buses:\n";
        for (const QString& line : buses.split('\n', Qt::SkipEmptyParts))
            out << "  " << line << '\n';
    }
    // Checked only now, unlike in the other commands, so that the list and the bus report are
    // printed even when no supported display was found. That is when they help most.
    if (!link.requireDisplay(err))
        return DdcToolFailed;
    // Runs on success as well: a selected display can have a bus problem worth telling, and the
    // exit status stays 0.
    reportProblem(err);
    out << "Selected display: " << SelectedDisplay << '\n';
    return DdcToolOk;
}

int sensor(const QString& logPath, int display, QTextStream& out, QTextStream& err)
{
    LinkSession link(logPath);
    if (!link.requireDisplay(err))
        return DdcToolFailed;
    int n = 0;
    if (!link.target(display, n, err))
        return DdcToolFailed;
    std::int32_t values[4] = {0, 0, 0, 0};
    // n is the place in the corrected list that target() set. On failure the values are not
    // printed, and the reason is looked up for that display.
    if (ReadAmbientSensorOf(n, values) != 0) {
        err << "tintora-ddc: the sensor read failed (no reply after the retries)\n";
        reportProblem(err, n);
        return DdcToolFailed;
    }
    // The luminance is in tenths of a lux, so L = 3500 is also shown as 350.0 lux.
    out << "R = " << values[0] << ", G = " << values[1] << ", B = " << values[2]
        << ", L = " << values[3] << " (" << QString::number(values[3] / 10.0, 'f', 1) << " lux)\n";
    return DdcToolOk;
}

} // namespace

namespace {

// The display a command is for: --display N (or --display=N) and --all, anywhere after the
// command.
struct Target
{
    int display = -1; ///< as detect numbers them; -1: the selected display
    bool all = false;
};

// Takes the target's options out of rest; the reason when they are bad, else empty.
QString takeTarget(QStringList& rest, Target& target)
{
    // There is no step in the loop header: removing an option moves the next argument to i, so i
    // grows only past arguments that stay. What is left in rest belongs to the command, in its old
    // order.
    for (qsizetype i = 0; i < rest.size();) {
        QString value;
        if (rest[i] == "--display") {
            if (i + 1 >= rest.size())
                return "'--display' needs a display number";
            // The next argument is taken as the value whatever it is. In "--display --all" the
            // text "--all" becomes the value and is refused below as not being a number.
            value = rest[i + 1];
            rest.remove(i, 2);
        } else if (rest[i].startsWith("--display=")) {
            // Ten is the length of "--display=". With nothing after it the value is empty, which
            // parseInt refuses.
            value = rest[i].mid(10);
            rest.remove(i);
        } else if (rest[i] == "--all" && !target.all) {
            // A second --all does not match this branch any more. It stays in rest, where the
            // commands that allow --all refuse it as an argument too many.
            target.all = true;
            rest.remove(i);
            continue;
        } else {
            ++i;
            continue;
        }
        long long number = -1;
        // A display that is already set means the option was given twice. parseInt takes no sign,
        // so the user cannot enter -1 and it keeps its meaning of "not given".
        if (target.display >= 0 || !parseInt(value, 0, 255, number))
            return QString("'--display' takes one display number as detect prints it, not '%1'")
                .arg(value);
        target.display = static_cast<int>(number);
    }
    return {};
}

// Whether the command takes the target it was given; the reason when not, else empty.
QString targetFits(const QString& command, const Target& target)
{
    // These checks need the command and both options together, so they run once takeTarget has
    // seen all the arguments.
    if (target.all && command != "preset" && command != "identity")
        return "'--all' goes with 'preset' and 'identity' only";
    if (target.all && target.display >= 0)
        return "'--all' and '--display' exclude each other";
    if (target.display >= 0 && command == "detect")
        return "'detect' lists every display: it takes no '--display'";
    return {};
}

// matrix R G B L [--write]: the matrix for a reading, sent with --write.
int matrixCommand(QStringList numbers, const Target& target, const QString& logPath,
                  QTextStream& out, QTextStream& err)
{
    // removeAll returns how many it removed, so --write may stand anywhere among the numbers, and
    // giving it twice is still noticed and refused.
    const qsizetype writes = numbers.removeAll("--write");
    const bool write = writes == 1;
    if (numbers.size() != 4 || writes > 1)
        return badArguments(err, "'matrix' needs R G B L and optionally --write");
    // The three colour counts may have decimals, while the luminance below has to be a whole
    // number.
    double rgb[3];
    for (int i = 0; i < 3; ++i)
        if (!parseNumber(numbers[i], 0, 65535, rgb[i]))
            return badArguments(
                err, QString("'%1' is not a sensor count from 0 to 65535").arg(numbers[i]));
    long long luminance = 0;
    if (!parseInt(numbers[3], 0, 65535, luminance))
        return badArguments(err,
                            QString("'%1' is not a luminance from 0 to 65535").arg(numbers[3]));
    double m[3][3];
    ColourMatrixFor(rgb[0], rgb[1], rgb[2], DefaultWhite, static_cast<double>(luminance), m);
    // Printing comes before any link is opened, so without --write the command works with no
    // monitor attached.
    printMatrix(m, out);
    if (!write)
        return DdcToolOk;
    LinkSession link(logPath);
    // The false is for --all, which targetFits has already refused for this command.
    return sendMatrixTo(link, m, target.display, false, out, err);
}

// preset CODE: a preset's reading and matrix, sent.
int presetCommand(const QStringList& rest, const Target& target, const QString& logPath,
                  QTextStream& out, QTextStream& err)
{
    long long code = -1;
    // The range comes first, which makes the narrowing to int harmless; isPresetCode then rules
    // out the gaps, such as 3 and 4.
    if (rest.size() != 1 || !parseInt(rest[0], 0, 12, code) ||
        !isPresetCode(static_cast<int>(code)))
        return badArguments(err, "'preset' needs one code: 0, 1, 2, 5, 6, 7, 10, 11 or 12");
    const PresetValues p = presetValues(static_cast<int>(code));
    out << "Preset " << code << ": " << PresetLux[p.level] << " lux, illuminant "
        << IlluminantNames[p.illuminant] << " (R " << p.r << ", G " << p.g << ", B " << p.b
        << ", L " << p.luminance << ")\n";
    // The preset stands in for a sensor reading: its R, G, B and luminance go through the same
    // calculation as the matrix command's numbers, with the same white.
    double m[3][3];
    ColourMatrixFor(p.r, p.g, p.b, DefaultWhite, p.luminance, m);
    printMatrix(m, out);
    LinkSession link(logPath);
    return sendMatrixTo(link, m, target.display, target.all, out, err);
}

// brightness VALUE: the brightness control (VCP 0x10) set.
int brightnessCommand(const QStringList& rest, const Target& target, const QString& logPath,
                      QTextStream& out, QTextStream& err)
{
    long long value = -1;
    if (rest.size() != 1 || !parseInt(rest[0], 0, 255, value))
        return badArguments(err, "'brightness' needs one value from 0 to 255");
    LinkSession link(logPath);
    if (!link.requireDisplay(err))
        return DdcToolFailed;
    int n = 0;
    if (!link.target(target.display, n, err))
        return DdcToolFailed;
    // The control's value travels as two bytes, high byte first. The range check above allows at
    // most 255, so the high byte is 0 and the cast loses nothing.
    const unsigned char message[SetVcpMessageSize] = {SetVcpFeatureOpcode, BrightnessVcpCode, 0x00,
                                                      static_cast<unsigned char>(value)};
    const int result = SendMonitorCommandTo(n, message, SetVcpMessageSize);
    if (result != 0) {
        err << "tintora-ddc: the brightness write failed (helper result " << result << ")\n";
        reportProblem(err, n);
        return DdcToolFailed;
    }
    out << "Brightness set to " << value << ".\n";
    return DdcToolOk;
}

// The commands that take no arguments besides their target: detect, sensor, identity.
int plainCommand(const QString& command, const Target& target, const QString& logPath,
                 QTextStream& out, QTextStream& err)
{
    // runCommand sends just three commands here, so what is neither detect nor sensor is identity.
    // An added command needs its own test before the write below.
    if (command == "detect")
        return detect(logPath, out, err);
    if (command == "sensor")
        return sensor(logPath, target.display, out, err);
    LinkSession link(logPath);
    // The diagonal holds MatrixScale instead of 1, the same scale that sendMatrix hands on when it
    // builds the message.
    const double identity[3][3] = {{MatrixScale, 0, 0}, {0, MatrixScale, 0}, {0, 0, MatrixScale}};
    return sendMatrixTo(link, identity, target.display, target.all, out, err);
}

int runCommand(const QStringList& arguments, const QString& logPath, QTextStream& out,
               QTextStream& err)
{
    if (arguments.isEmpty())
        return badArguments(err, "no command given");
    // The command has to be the first argument. "--display 1 sensor" takes "--display" as the
    // command and ends as an unknown one.
    const QString command = arguments.first();
    QStringList rest = arguments.mid(1);
    Target target;
    // takeTarget shortens rest in place, so the argument counts checked by the commands no longer
    // include the target options.
    if (const QString why = takeTarget(rest, target); !why.isEmpty())
        return badArguments(err, why);
    if (const QString why = targetFits(command, target); !why.isEmpty())
        return badArguments(err, why);

    // Help comes after the option checks, so a bad --display is reported even next to --help. No
    // link is opened for it.
    if (command == "--help" || command == "-h" || command == "help") {
        out << Usage;
        return DdcToolOk;
    }
    // Leftover arguments are refused here, before plainCommand opens the link, so a mistyped
    // command line never reaches a monitor.
    if (command == "detect" || command == "sensor" || command == "identity") {
        if (!rest.isEmpty())
            return badArguments(err, QString("'%1' takes no arguments").arg(command));
        return plainCommand(command, target, logPath, out, err);
    }
    if (command == "matrix")
        return matrixCommand(rest, target, logPath, out, err);
    if (command == "preset")
        return presetCommand(rest, target, logPath, out, err);
    if (command == "brightness")
        return brightnessCommand(rest, target, logPath, out, err);
    // Still an argument error with status 2, and no link has been opened.
    return badArguments(err, QString("unknown command '%1'").arg(command));
}

} // namespace

int runDdcTool(const QStringList& arguments, const QString& logPath, QTextStream& out,
               QTextStream& err)
{
    // The streams may buffer their text, so both are flushed before the status goes back to the
    // caller. The flush also puts the normal output out ahead of whatever is still held in err.
    const int status = runCommand(arguments, logPath, out, err);
    out.flush();
    err.flush();
    return status;
}

} // namespace tintora
