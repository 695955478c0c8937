// The program's command line.
#include "CommandLine.h"

#include "TintoraCommands.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <optional>

namespace tintora::app {

// Decides from the raw arguments, before main creates a Qt application object, whether this start
// ends at once or goes on. The order of the passes matters: a help or version word wins over
// everything else, then takeCommand looks for a command to the running copy, and last the
// arguments are held against two tables of Qt option names. The first pass that settles the matter
// gives the exit status, 0 or 2; an empty optional lets main go on. The usage text goes to the
// stream its caller passes, standard output when asked for and standard error after a mistake.
void printUsage(std::FILE* to)
{
    // The whole text is the format string and no values follow it, so a percent sign added here
    // has to be doubled.
    std::fprintf(
        to, "Usage: tintora [--help | --version | Qt options]\n"
            "       tintora --mode auto|manual|disable | --preset NAME|CODE | --show | --quit\n"
            "       tintora --status [--json]\n"
            "\n"
            "Keeps the colour appearance of a Varnell monitor constant while the room light\n"
            "changes. Started without arguments it runs in the system tray (without a tray\n"
            "its window stays on the task bar). A second start while it runs brings the\n"
            "running copy's window to the front and ends; a start beside the calibration\n"
            "program ends at once.\n"
            "\n"
            "  -h, --help       show this help and exit\n"
            "  -V, --version    show the version and exit\n"
            "\n"
            "Commands to the running copy (over the session bus, name com.varnell.Tintora):\n"
            "  --mode MODE      follow the room light (auto), keep the chosen preset (manual)\n"
            "                   or switch the correction off (disable); saved\n"
            "  --preset NAME    manual mode with a preset: A-1, D50-1, D65-1, A-64, D50-64,\n"
            "                   D65-64, A-350, D50-350, D65-350 (illuminant and lux), or its\n"
            "                   code 0-2, 5-7, 10-12; saved\n"
            "  --show           show the main window\n"
            "  --quit           end the running copy, as Exit in the tray menu does\n"
            "  --status         one line per corrected display: name, serial, mode, preset,\n"
            "                   lux, colour temperature, whether it answers, when its matrix\n"
            "                   was last written, why and how often today, and a line on\n"
            "                   the desktop's night light (GNOME, KDE) where there is one;\n"
            "                   with --json one JSON object for scripts\n"
            "Each returns once the running copy has acted; the copy takes them one at a time,\n"
            "and when many come at once the monitors end on the last. A copy that is starting\n"
            "is waited for; one that does not answer is given nothing.\n"
            "With no running copy, --mode and --preset save the choice and start the program\n"
            "with it, --show starts it, and --quit and --status end with 1 and \"Tintora is not\n"
            "running\". Bad arguments end with 2.\n"
            "\n"
            "Qt's own options are accepted, for example -platform wayland, -style NAME or\n"
            "-session ID.\n"
            "\n"
            "Files:\n"
            "  $XDG_CONFIG_HOME/tintora/UserSettings.ini   settings (default ~/.config)\n"
            "  $XDG_CONFIG_HOME/autostart/varnell-tintora.desktop   start at login\n"
            "  ~/.local/state/tintora/tintora.lock   one copy per user, in the home folder of\n"
            "      the password database whatever the environment says\n"
            "\n"
            "Environment:\n"
            "  TINTORA_DDC_BACKEND=sim   talk to simulated monitors instead of i2c-dev\n"
            "  TINTORA_SIM_DISPLAYS      names of the simulated monitors, ';'-separated\n"
            "  DBUS_SESSION_BUS_ADDRESS  the session bus of the interface and the commands\n"
            "\n"
            "Every Varnell monitor is corrected; with two or more, the Color Mode page's\n"
            "\"Same colour on every monitor\" (LinkDisplays in the settings) chooses one\n"
            "matrix for all (the default) or each monitor its own sensor.\n"
            "The System page's \"Pause the desktop's night light while Tintora corrects the\n"
            "colours\" (PauseDesktopNightLight) holds GNOME's or KDE's night light off in\n"
            "auto and manual mode.\n"
            "\n"
            "Exit status: 0 success; 1 Tintora is not running (--quit, --status), it cannot be\n"
            "reached, or no lock against a second copy could be made; 2 bad arguments.\n"
            "SIGTERM, SIGINT and SIGHUP end the program as Exit does.\n");
}

namespace {

// The command-line options of Qt itself and of its X11 and Wayland platforms, which every Qt
// program accepts: those that take a value, and those that stand alone.
constexpr const char* QtValueOptions[] = {"platform",
                                          "platformpluginpath",
                                          "platformtheme",
                                          "plugin",
                                          "qwindowgeometry",
                                          "geometry",
                                          "qwindowicon",
                                          "icon",
                                          "qwindowtitle",
                                          "title",
                                          "session",
                                          "style",
                                          "stylesheet",
                                          "display",
                                          "name",
                                          "dialogs",
                                          "visual",
                                          "ncols",
                                          "cmap",
                                          "im",
                                          "qmljsdebugger"};
// Names in both tables stand without dashes, because the lookup strips them. The table an option
// is in decides whether the word after it is skipped as its value.
constexpr const char* QtFlagOptions[] = {"reverse", "widgetcount", "nograb",     "dograb",
                                         "sync",    "noxim",       "testability"};

} // namespace

// Walks the arguments once and stops at the first one it cannot place. The result points into argv
// and is not a copy.
const char* firstUnknownArgument(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        // Refuses plain words, an empty argument and a lone dash. The second character is read
        // only once the first is known to be a dash.
        if (arg[0] != '-' || arg[1] == '\0')
            return arg;
        // One dash or two are taken alike, so -style and --style both give "style". A bare "--"
        // leaves an empty name, which matches no entry and is refused.
        const char* name = arg + (arg[1] == '-' ? 2 : 1);
        const char* equals = std::strchr(name, '=');
        // Only the part before '=' is the name: "-platform=wayland" gives length 8, which is
        // "platform".
        const std::size_t length = equals ? std::size_t(equals - name) : std::strlen(name);
        // Comparing lengths first keeps a mere prefix from matching: "plat" is not taken for
        // "platform".
        const auto is = [&](const char* option) {
            return std::strlen(option) == length && std::strncmp(option, name, length) == 0;
        };
        // A flag takes no value, so "-sync=1" falls through to the value table, is not found there
        // and is refused.
        if (std::any_of(std::begin(QtFlagOptions), std::end(QtFlagOptions), is) && !equals)
            continue;
        if (!std::any_of(std::begin(QtValueOptions), std::end(QtValueOptions), is))
            return arg;
        // Without '=' the value is the next word, and the increment steps over it unchecked, even
        // if it starts with a dash. With '=' nothing more is consumed.
        if (!equals && ++i >= argc)
            return arg; // the value is missing
    }
    return nullptr;
}

// Status 0 is a decision too: main tests whether the optional holds a value, not whether that
// value is non-zero.
std::optional<int> readCommandLine(int argc, char** argv, tintora::bus::Command* command)
{
    // Looks at every word before anything is checked, so "--bogus --help" still prints the help
    // and ends with 0. Of several such words the first one counts, and one standing as an option's
    // value counts as well.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            printUsage(stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0 || std::strcmp(argv[i], "-V") == 0) {
            std::printf("tintora %s\n", TINTORA_VERSION);
            return 0;
        }
    }

    // Checked before Qt starts, which without a display would end the process first.
    QString commandError;
    if (!tintora::bus::takeCommand(argc, argv, command, &commandError)) {
        std::fprintf(stderr, "tintora: %s\n\n", qPrintable(commandError));
        printUsage(stderr);
        return 2;
    }
    // Neither table holds the command words, so a --mode still in the list here would be refused;
    // takeCommand has to run first.
    if (const char* unknown = firstUnknownArgument(argc, argv)) {
        // An option whose value is missing is reported here too: a final "-style" is named as the
        // unknown argument.
        std::fprintf(stderr,
                     "tintora: unknown argument '%s'\n"
                     "The program takes no arguments besides --help, --version, the commands "
                     "below and Qt's own options.\n\n",
                     unknown);
        printUsage(stderr);
        return 2;
    }
    return std::nullopt;
}

} // namespace tintora::app
