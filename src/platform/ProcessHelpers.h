// The two process helpers of the shell: the calibration program check and the program launcher.
#pragma once

#include <QString>

/// The title of the maker's calibration program's window; this program must not run beside it.
inline constexpr const char* CalibrationProgramTitle = "Tonewright";

/// 1 when a top-level window titled exactly "Tonewright" exists (shown or hidden), else 0.
int IsCalibrationProgramRunning();

/// Starts commandLine detached: its first word (quoted when it holds blanks) is the program,
/// which must be an absolute path (it is never looked up in PATH); the rest are its arguments.
/// Returns 0 when the program was started, -1 otherwise with the reason in error.
int LaunchExternalProgram(const QString& commandLine, QString* error = nullptr);
