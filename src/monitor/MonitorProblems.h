// Problem reports: why a display's bus cannot be used, told once per kind of problem and display.
#pragma once

#include <string>

namespace tintora {

/// Why the selected display's bus cannot be used, or, with no display selected, why the
/// enumeration found none it could use: a DDC_PROBLEM_* value (0 when all is well), with the
/// device or connector concerned in detail.
int MonitorProblem(std::string& detail);
/// Called once per kind of problem and display when the monitor link meets it (after the
/// enumeration, or when a transfer fails); never for a device node udev has not granted yet,
/// which the link waits out. nullptr stops the calls.
using MonitorProblemHandler = void (*)(int problem, const std::string& detail);
void SetMonitorProblemHandler(MonitorProblemHandler handler);
/// Tells the handler about the selected display's problem, if there is one it was not told of.
void ReportMonitorProblem();
/// The library's diagnosis of the display buses, one line each (empty when it gives none).
std::string DisplayBusReport();

/// The n-th corrected display's latest problem (DDC_PROBLEM_*, 0 when none), with its detail;
/// the first is the selected display.
int ProblemOfCorrected(int n, std::string& detail);

/// Forgets which problems were told, as a link that opens again does.
void ForgetReportedProblems();
/// Tells the handler about the n-th corrected display's problem, if there is one it was not
/// told of; the first is the selected display (as ReportMonitorProblem).
void ReportProblemOfCorrected(int n);

} // namespace tintora
