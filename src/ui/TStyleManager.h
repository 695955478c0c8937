// Named application styles: a style sheet and palette embedded as resources, chosen by name.
#pragma once

#include <QString>
#include <QStringList>

class TStyleManager
{
public:
    /// The program's own style, which the window and the auto loop keep in force.
    static constexpr const char* ProgramStyle = "Varnell TLX";

    /// Switches the whole application to the style called name (matched without regard to
    /// case). Asking for the style already in force does nothing. When no such style exists and
    /// showErrorDialog is set, tells the user "Style '%s' not found". Returns true on success.
    static bool TrySetStyle(const QString& name, bool showErrorDialog = true);
    /// The name of the style in force, empty for the toolkit's default look.
    static QString ActiveStyleName();
    /// The names of the embedded styles.
    static QStringList StyleNames();
};
