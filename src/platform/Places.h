// Where the program finds its folders and files.
#pragma once

#include <QString>

namespace tintora::platform {

/// $XDG_CONFIG_HOME when it is an absolute path, else $HOME/.config.
QString configHomeDirectory();
/// $XDG_STATE_HOME when it is an absolute path, else $HOME/.local/state.
QString stateHomeDirectory();
/// The public share folder: XDG_PUBLICSHARE_DIR of user-dirs.dirs when that names an absolute
/// path (or one under $HOME), else $HOME/Public.
QString publicShareDirectory();

/// The folder of the running executable; $TINTORA_PROGRAM_DIR instead when it is set.
QString programDirectory();
/// Where the program's data lives: the program folder when it holds Language.ini, else
/// ../share/tintora beside it when that exists, else the program folder.
QString dataDirectory();
/// Where the program's own helper programs (the updater) live: the program folder when it holds
/// Language.ini, else the installed private folder (libexec/tintora) beside it when that
/// exists, else the program folder.
QString helperProgramDirectory();
/// Where the DDC/CI log goes: IIC_Log.txt in the program folder when that is a program folder
/// (it holds Language.ini) and writable; else in $XDG_STATE_HOME/tintora (default
/// ~/.local/state/tintora), which is created. An installed program never writes beside itself,
/// even where it could (root, a prefix the user owns).
QString ddcLogPath();

} // namespace tintora::platform
